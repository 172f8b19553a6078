// The viewer as a process over loopback: its one output line, access checks
// on real sockets, malformed traffic, a burst of requests, clean stops.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { synth, startViewer, tool, tmp } from './viewer-process.mjs';

let file;
let v;

// Viewers a test starts beside `v`: stopped at the end even when the test fails.
const others = [];
async function startOther(...args) {
  const other = await startViewer(...args);
  others.push(other);
  return other;
}

before(async () => {
  file = synth('loopback.krf', ['--kind', 'fusion', '--frames', '12', '--size', '160x128']);
  v = await startViewer(file);
});
after(async () => {
  for (const o of others) if (o.proc.exitCode === null && o.proc.signalCode === null) o.proc.kill('SIGKILL');
  if (v) await v.stop();
});

function request(pathAndQuery, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: v.port, path: pathAndQuery, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.setTimeout(10000, () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end();
  });
}

// Raw bytes on a socket; resolves with whatever came back before the
// server closed or 1.5 s passed.
function rawExchange(bytes) {
  return new Promise((resolve) => {
    const s = net.connect(v.port, '127.0.0.1');
    let got = '';
    const done = () => { s.destroy(); resolve(got); };
    s.setTimeout(1500, done);
    s.on('data', (d) => { got += d.toString('latin1'); });
    s.on('end', done);
    s.on('error', done);
    s.on('connect', () => s.write(bytes));
  });
}

test('one address line on standard output, messages on standard error', async () => {
  assert.match(v.output(), /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}\n$/);
  // The two pipes are read apart: give standard error a moment.
  for (let i = 0; i < 20 && !v.errors(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.match(v.errors(), /viewing .*loopback\.krf/);
});

test('token, cookie and Host are checked on the wire', async () => {
  const t = `token=${v.token}`;
  assert.equal((await request('/api/info')).status, 403);
  assert.equal((await request(`/api/info?token=${'0'.repeat(32)}`)).status, 403);
  assert.equal((await request(`/api/info?${t}`, { Host: `evil.example:${v.port}` })).status, 403);
  const page = await request(`/?${t}`);
  assert.equal(page.status, 200);
  const cookie = page.headers['set-cookie'][0];
  assert.match(cookie, /HttpOnly/);
  assert.match(cookie, /SameSite=Strict/);
  const info = await request('/api/info', { Cookie: cookie.split(';')[0] });
  assert.equal(info.status, 200);
  assert.equal(JSON.parse(info.body).frames, 12);
  const raw = await request(`/api/frame/12/raw?${t}`);
  assert.equal(raw.status, 200);
  assert.equal(raw.body.length, 160 * 128 * 2);
  assert.equal(raw.headers['x-width'], '160');
  assert.equal((await request(`/api/frame/13/raw?${t}`)).status, 404);
});

test('only the loopback address is served', async () => {
  const refused = await new Promise((resolve) => {
    const s = net.connect(v.port, '::1');
    s.on('connect', () => { s.destroy(); resolve(false); });
    s.on('error', () => resolve(true));
  });
  assert.ok(refused, 'the IPv6 loopback address should not be served without --host');
});

test('malformed traffic is answered or dropped, and the server goes on', async () => {
  const t = `token=${v.token}`;
  const host = `Host: 127.0.0.1:${v.port}\r\nConnection: close\r\n`;
  const exchanges = [
    'HELLO\r\n\r\n',
    `GET /${'a'.repeat(10000)} HTTP/1.1\r\n${host}\r\n`,
    `GET /api/info?${t} HTTP/1.1\r\n${host}X-Big: ${'b'.repeat(9000)}\r\n\r\n`,
    `POST /api/info?${t} HTTP/1.1\r\n${host}Content-Length: 100000\r\n\r\n${'c'.repeat(1000)}`,
    `GET /api/frame/%00/raw?${t} HTTP/1.1\r\n${host}\r\n`,
    `GET /api/series?roi=rect:%ff%fe&${t} HTTP/1.1\r\n${host}\r\n`,
    '\x00\x01\x02\xff\r\n\r\n',
  ];
  for (const bytes of exchanges) {
    const answer = await rawExchange(bytes);
    assert.doesNotMatch(answer, /^HTTP\/1\.1 200/, `accepted: ${JSON.stringify(bytes.slice(0, 60))}…${JSON.stringify(bytes.slice(-40))}`);
  }
  assert.equal((await request(`/api/info?${t}`)).status, 200);
});

test('a burst of concurrent requests is served completely', async () => {
  const t = `token=${v.token}`;
  const started = Date.now();
  const paths = [];
  for (let i = 0; i < 64; i++) {
    const n = (i % 12) + 1;
    paths.push(i % 2 ? `/api/frame/${n}/image?palette=iron&${t}` : `/api/frame/${n}/raw?${t}`);
  }
  const answers = await Promise.all(paths.map((p) => request(p)));
  for (const [i, a] of answers.entries()) {
    assert.equal(a.status, 200, paths[i]);
    if (i % 2 === 0) assert.equal(a.body.length, 160 * 128 * 2);
    else assert.equal(a.body.subarray(1, 4).toString(), 'PNG');
  }
  assert.ok(Date.now() - started < 30000);
});

test('SIGTERM and SIGINT stop it cleanly', async () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const other = await startViewer(file);
    other.proc.kill(signal);
    const end = await other.exited;
    assert.equal(end.code, 0, `${signal}: ${end.err}`);
    assert.equal(end.out.split('\n').filter(Boolean).length, 1);
  }
});

test('a signal ignored at start stays ignored; SIGHUP stops it like SIGTERM', async () => {
  // Signals pending together arrive lowest number first: SIGINT (2) before
  // SIGTERM (15), so a viewer that took the SIGINT says so.
  const deaf = await startOther(file, [], 15000, { ignore: ['SIGINT'] });
  deaf.proc.kill('SIGINT');
  deaf.proc.kill('SIGTERM');
  let end = await deaf.exited;
  assert.equal(end.code, 0, end.err);
  assert.match(end.err, /stopping \(terminate\)/);
  assert.doesNotMatch(end.err, /interrupt/);

  const hup = await startOther(file);
  hup.proc.kill('SIGHUP');
  end = await hup.exited;
  assert.equal(end.code, 0, end.err);
  assert.match(end.err, /stopping \(hang-up\)/);
});

async function until(what, ms = 15000) {
  for (let waited = 0; !what(); waited += 20) {
    if (waited > ms) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
}

test('the browser opens a private page, never the tokened address on a command line', async () => {
  const bin = path.join(tmp, 'fake-bin');
  rmSync(bin, { recursive: true, force: true });
  mkdirSync(bin, { recursive: true });
  const record = path.join(bin, 'record');
  const fake = path.join(bin, 'xdg-open');
  const env = { PATH: bin, HOME: process.env.HOME || '/', TMPDIR: tmp };

  // An xdg-open that notes its arguments, the page's mode and text.
  writeFileSync(fake, `#!/bin/sh\n{ echo "$#|$*"; /usr/bin/stat -c %a "$1"; /bin/cat "$1"; } > ${record}.part\n` +
    `/bin/mv ${record}.part ${record}\n`);
  chmodSync(fake, 0o755);
  const opened = await startOther(file, [], 15000, { browser: true, env });
  assert.ok(await until(() => existsSync(record)), `xdg-open was not started: ${opened.errors()}`);
  const [args, mode, ...page] = readFileSync(record, 'utf8').split('\n');
  const pagePath = args.replace(/^1\|/, '');
  assert.match(args, /^1\|\/.*\.html$/);
  assert.ok(!args.includes(opened.token), 'the token is on the command line');
  assert.equal(mode, '600');
  assert.ok(page.join('\n').includes(`content="0;url=${opened.url}"`), page.join('\n'));
  assert.ok(existsSync(pagePath));
  let end = await opened.stop();
  assert.equal(end.code, 0, end.err);
  assert.ok(!existsSync(pagePath), 'the page outlives the viewer');
  assert.ok(!existsSync(path.dirname(pagePath)), 'its folder outlives the viewer');
  assert.doesNotMatch(end.err, /no browser/);

  // An xdg-open that fails noisily, then none at all: one line each, with the address.
  writeFileSync(fake, '#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8; do echo "xdg-open: no method available" >&2; done\nexit 3\n');
  for (const remove of [false, true]) {
    if (remove) rmSync(fake);
    const v2 = await startOther(file, [], 15000, { browser: true, env });
    assert.ok(await until(() => v2.errors().includes('no browser')), v2.errors());
    end = await v2.stop();
    const lines = end.err.split('\n').filter((l) => l.includes('browser') || l.includes('xdg-open'));
    assert.equal(lines.length, 1, end.err);
    assert.ok(lines[0].includes(v2.url), lines[0]);
    assert.match(lines[0], remove ? /xdg-open not found/ : /status 3/);
  }
});

test('errors and bad usage end with 1 and 2, naming what was wrong', () => {
  const cases = [
    [['view', '/nonexistent/rec.krf', '--no-browser'], 1, /nonexistent\/rec\.krf/],
    [['view', file, '--no-browser', '--port', '70000'], 2, /port/],
    [['view', file, '--no-browser', '--calibration', 'linear:0,1'], 2, /calibration/],
    [['view', file, '--no-browser', '--calibration', '/nonexistent/cal.json'], 2, /cal\.json/],
    [['view'], 2, /FILE/],
    // Two viewers never share a port: the kernel would hand each some of the other's requests.
    [['view', file, '--no-browser', '--port', String(v.port)], 1, new RegExp(`port ${v.port}: the port is in use`)],
  ];
  for (const [args, status, message] of cases) {
    const r = spawnSync(tool, args, { encoding: 'utf8', timeout: 10000 });
    assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, message);
    assert.equal(r.stdout, '');
  }
});
