// The viewer under sustained load on loopback: 20,000 requests from 16
// clients at once, valid and malformed mixed. Every valid request gets the
// answer it got alone, every malformed one a JSON error, the resident memory
// stays flat, the recording cut short underneath the server gives errors and
// not a crash, and SIGTERM still ends it with status 0. Bounded in count and
// time; prints its figures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { readFileSync, writeFileSync, truncateSync } from 'node:fs';
import { synth, startViewer } from './viewer-process.mjs';

const TOTAL = 20000;
const CLIENTS = 16;
const WARM_UP = 2000;
const DEADLINE_MS = 40000;
const FRAMES = 12;
const W = 160;
const H = 128;

// A sanitized build keeps freed memory in quarantine, which reads as growth.
process.env.ASAN_OPTIONS = `${process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : ''}quarantine_size_mb=1`;

let file;
let v;
let original;
const agent = new http.Agent({ keepAlive: true, maxSockets: CLIENTS });

before(async () => {
  file = synth('soak.krf', ['--kind', 'fusion', '--frames', String(FRAMES), '--size', `${W}x${H}`]);
  original = readFileSync(file);
  v = await startViewer(file);
});
after(async () => {
  agent.destroy();
  if (v && v.proc.exitCode === null) await v.stop();
});

let slowest = 0;
function request(path, { headers = {}, method = 'GET' } = {}) {
  const sent = Date.now();
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port: v.port, path, method, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => { slowest = Math.max(slowest, Date.now() - sent); });
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'] || '', body: Buffer.concat(chunks) }));
      res.on('error', (e) => resolve({ status: 0, error: e.message }));
    });
    req.setTimeout(15000, () => req.destroy(new Error('timed out')));
    req.on('error', (e) => resolve({ status: 0, error: e.message }));
    req.end();
  });
}

// Bytes that are not HTTP; whatever comes back must not be a success.
function garbage(bytes) {
  return new Promise((resolve) => {
    const s = net.connect(v.port, '127.0.0.1');
    let got = '';
    const done = () => { s.destroy(); resolve(got); };
    s.setTimeout(2000, done);
    s.on('data', (d) => { got += d.toString('latin1'); });
    s.on('end', done);
    s.on('error', done);
    s.on('connect', () => s.write(bytes));
  });
}

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

function isJsonError(a) {
  if (!a.type.startsWith('application/json')) return false;
  try {
    const j = JSON.parse(a.body.toString('utf8'));
    return typeof j.error === 'string' && j.error.length > 0;
  } catch {
    return false;
  }
}

const cookieOf = (t) => ({ Cookie: `zivudurod_token_${v.port}=${t}` });

// The valid requests, answered once alone before the load: those answers
// are what every later one must equal.
function validTargets(t) {
  const list = ['/api/info', '/api/frames', `/?token=${t}`];
  for (let n = 1; n <= FRAMES; n++) {
    list.push(`/api/frame/${n}/raw`, `/api/frame/${n}/visible`);
    if (n % 3 === 0) list.push(`/api/frame/${n}/image?palette=${['iron', 'gray', 'turbo', 'white-hot'][n % 4]}&contrast=percentile:1,99`);
  }
  for (const roi of ['rect:10,10,30,20', 'spot:80,64', 'ellipse:50,40,12,8']) list.push(`/api/series?roi=${encodeURIComponent(roi)}`);
  return list;
}

function malformed(t) {
  const auth = `token=${t}`;
  return [
    ['wrong token', { path: `/api/info?token=${'0'.repeat(32)}` }, 403],
    ['foreign Host', { path: `/api/info?${auth}`, headers: { Host: `evil.example:${v.port}` } }, 403],
    ['no token', { path: '/api/frame/1/raw' }, 403],
    ['frame not a number', { path: `/api/frame/x1/raw?${auth}` }, 400],
    ['frame past the end', { path: `/api/frame/${FRAMES + 1}/raw?${auth}` }, 404],
    ['unknown palette', { path: `/api/frame/2/image?palette=nope&${auth}` }, 400],
    ['bad contrast', { path: `/api/frame/2/image?contrast=range:9,1&${auth}` }, 400],
    ['region outside', { path: `/api/series?roi=rect:900,900,5,5&${auth}` }, 400],
    ['bad percent escape', { path: `/api/info?a=%zz&${auth}` }, 400],
    ['POST', { path: `/api/info?${auth}`, method: 'POST' }, 405],
    ['unknown address', { path: `/api/nothing?${auth}` }, 404],
    ['target too long', { path: `/api/info?x=${'a'.repeat(5000)}&${auth}` }, 414],
  ];
}

test('sustained mixed load: right answers, flat memory', { timeout: 55000 }, async () => {
  const t = v.token;
  const targets = validTargets(t);
  const expected = new Map();
  for (const path of targets) {
    let a = await request(path, { headers: cookieOf(t) });
    // Tables and series are built in steps: ask until complete.
    for (let i = 0; i < 50 && a.status === 200 && /"complete":false/.test(a.body.toString()); i++) {
      a = await request(path, { headers: cookieOf(t) });
    }
    assert.equal(a.status, 200, `${path}: ${a.body}`);
    expected.set(path, a);
  }
  assert.equal(expected.get(`/api/frame/${FRAMES}/raw`).body.length, W * H * 2);
  assert.equal(JSON.parse(expected.get('/api/info').body).frames, FRAMES);

  const bad = malformed(t);
  const counts = { valid: 0, wrong: 0, transport: 0, garbage: 0, damped: 0 };
  const errorKinds = {};
  const failures = [];
  let next = 0;
  slowest = 0;
  let rssWarm = 0;
  let rssPeak = 0;
  const started = Date.now();

  async function client(id) {
    for (;;) {
      const i = next++;
      if (i >= TOTAL || Date.now() - started > DEADLINE_MS) return;
      if (i === WARM_UP) rssWarm = rssKiB(v.proc.pid);
      if (i % 1000 === 0) rssPeak = Math.max(rssPeak, rssKiB(v.proc.pid));
      const pick = i % 10;
      if (i % 997 === 0) {
        const answer = await garbage('\x00\x01GARBAGE\xff\r\n\r\n');
        counts.garbage++;
        if (/^HTTP\/1\.1 2/.test(answer)) failures.push(`garbage accepted: ${answer.slice(0, 40)}`);
      } else if (pick < 4) {
        const [kind, req, status] = bad[i % bad.length];
        const a = await request(req.path, { headers: req.headers, method: req.method });
        errorKinds[`${status} ${kind}`] = (errorKinds[`${status} ${kind}`] || 0) + 1;
        if (a.status === 0) counts.transport++;
        if (a.status !== status || !isJsonError(a)) failures.push(`${kind}: ${a.status} ${a.error || a.body.subarray(0, 80)}`);
      } else if (pick === 4) {
        // Damping follows this client's own sequence: the range depends on
        // the order, so the answer is checked for its form only.
        const a = await request(`/api/frame/${(i % FRAMES) + 1}/image?damping=0.5&sequence=c${id}&token=${t}`);
        counts.damped++;
        if (a.status !== 200 || a.body.subarray(1, 4).toString() !== 'PNG') failures.push(`damped: ${a.status} ${a.error || ''}`);
      } else {
        const path = targets[i % targets.length];
        // Alternately the token in the query and in the cookie.
        const a = i % 2 || path.includes("token=") ? await request(path, { headers: cookieOf(t) })
          : await request(path + (path.includes('?') ? '&' : '?') + `token=${t}`);
        counts.valid++;
        const want = expected.get(path);
        if (a.status === 0) counts.transport++;
        if (a.status !== want.status || !a.body.equals(want.body)) {
          counts.wrong++;
          failures.push(`${path}: ${a.status} ${a.error || a.body.subarray(0, 80)}`);
        }
      }
    }
  }
  await Promise.all(Array.from({ length: CLIENTS }, (_, id) => client(id)));
  const seconds = (Date.now() - started) / 1000;
  const done = Math.min(next, TOTAL);
  const rssEnd = rssKiB(v.proc.pid);
  rssPeak = Math.max(rssPeak, rssEnd);

  console.log(`soak: ${done} requests in ${seconds.toFixed(1)} s (${Math.round(done / seconds)}/s) from ${CLIENTS} clients`);
  console.log(`soak: ${counts.valid} valid checked against their answers alone (${counts.wrong} wrong), ${counts.damped} damped pictures, ${counts.garbage} garbage connections, ${counts.transport} transport errors`);
  console.log(`soak: refusals by kind: ${JSON.stringify(errorKinds)}`);
  console.log(`soak: slowest answer ${slowest} ms`);
  console.log(`soak: resident memory after warm-up ${rssWarm} KiB, at the end ${rssEnd} KiB, peak ${rssPeak} KiB`);

  assert.deepEqual(failures.slice(0, 10), []);
  assert.equal(counts.transport, 0);
  // No connection waits for others to finish theirs.
  assert.ok(slowest < 5000, `an answer took ${slowest} ms`);
  assert.ok(done >= WARM_UP * 2, `only ${done} requests within ${DEADLINE_MS} ms`);
  // Flat: caches are bounded, so after warm-up growth is the allocator's slack.
  assert.ok(rssEnd <= rssWarm + Math.max(8192, rssWarm * 0.1), `resident memory grew from ${rssWarm} to ${rssEnd} KiB`);
});

test('the recording cut short underneath: errors, not a crash', { timeout: 30000 }, async () => {
  const t = v.token;
  const auth = `token=${t}`;
  const kinds = {};
  const failures = [];
  let stop = false;
  let k = 0;
  const reference = new Map();
  for (const n of [1, 6, FRAMES]) reference.set(n, (await request(`/api/frame/${n}/raw?${auth}`)).body);

  async function client() {
    while (!stop) {
      const n = (k++ % FRAMES) + 1;
      const path = [
        `/api/frame/${n}/raw?${auth}`,
        `/api/frame/${n}/image?palette=iron&${auth}`,
        `/api/frame/${n}/visible?${auth}`,
        `/api/series?roi=spot:${k % W},${k % H}&${auth}`, // a new region: every frame is read again
      ][k % 4];
      const a = await request(path);
      // Kinds of answer: the message without the path and numbers.
      const message = a.status && isJsonError(a) ? JSON.parse(a.body).error.replace(file, 'FILE').replace(/\d+/g, 'N') : 'not JSON';
      const kind = a.status === 200 ? '200' : `${a.status} ${a.status ? message : a.error}`;
      kinds[kind] = (kinds[kind] || 0) + 1;
      if (a.status === 0 || (a.status !== 200 && (a.status < 400 || !isJsonError(a)))) failures.push(`${path}: ${kind}`);
      if (a.status === 200 && path.includes('/raw') && reference.has(n) && !a.body.equals(reference.get(n))) {
        failures.push(`${path}: wrong values from a cut file`);
      }
    }
  }
  const clients = Array.from({ length: 8 }, () => client());
  for (const fraction of [0.75, 0.5, 0.2, 0]) {
    await new Promise((r) => setTimeout(r, 300));
    truncateSync(file, Math.floor(original.length * fraction));
  }
  await new Promise((r) => setTimeout(r, 500));
  stop = true;
  await Promise.all(clients);
  console.log(`cut short: answers by kind: ${JSON.stringify(kinds)}`);
  assert.deepEqual(failures.slice(0, 10), []);
  assert.ok(Object.keys(kinds).some((x) => x !== '200'), 'no request met the cut file');
  assert.equal(v.proc.exitCode, null, 'the server ended');

  // Still serving; and once the file is whole again, reading it again.
  assert.equal((await request(`/?${auth}`)).status, 200);
  writeFileSync(file, original);
  const again = await request(`/api/frame/${FRAMES}/raw?${auth}`);
  assert.equal(again.status, 200, String(again.body));
  assert.ok(again.body.equals(reference.get(FRAMES)));
});

test('SIGTERM after the load ends it with status 0', { timeout: 15000 }, async () => {
  agent.destroy();
  const end = await v.stop();
  assert.equal(end.code, 0, end.err);
  assert.equal(end.signal, null);
});
