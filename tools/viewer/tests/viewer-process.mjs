// Starting `zivudurod view` for the tests and the benchmark: a recording made
// with `synth`, the one address line read from standard output.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

export const tool = process.env.ZIVUDUROD;
export const tmp = process.env.ZIVUDUROD_TEST_TMP || '/tmp';

export function synth(name, args) {
  mkdirSync(tmp, { recursive: true });
  const file = path.join(tmp, name);
  execFileSync(tool, ['synth', '-o', file, '--force', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  return file;
}

// Resolves once the address line is out; rejects when the process ends
// first or takes longer than `ms`. `how.browser` leaves out --no-browser,
// `how.env` replaces the environment, `how.ignore` names signals the viewer
// starts with ignored (as under nohup).
export function startViewer(file, extra = [], ms = 15000, how = {}) {
  return new Promise((resolve, reject) => {
    const args = ['view', file, ...(how.browser ? [] : ['--no-browser']), ...extra];
    const ignore = (how.ignore || []).map((s) => s.replace(/^SIG/, '')).join(' ');
    // The shell execs the tool, so the pid is the viewer's.
    const proc = ignore
      ? spawn('/bin/sh', ['-c', `trap '' ${ignore}; exec "$0" "$@"`, tool, ...args],
          { stdio: ['ignore', 'pipe', 'pipe'], env: how.env })
      : spawn(tool, args, { stdio: ['ignore', 'pipe', 'pipe'], env: how.env });
    let out = '';
    let err = '';
    const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal, out, err })));
    const timer = setTimeout(() => { proc.kill('SIGKILL'); reject(new Error(`no address within ${ms} ms: ${err}`)); }, ms);
    proc.stderr.on('data', (d) => { err += d; });
    proc.stdout.on('data', (d) => {
      const first = !out.includes('\n');
      out += d;
      if (first && out.includes('\n')) {
        clearTimeout(timer);
        const url = new URL(out.split('\n')[0]);
        resolve({
          proc, exited, url: url.href, port: Number(url.port), token: url.searchParams.get('token'),
          origin: url.origin, output: () => out, errors: () => err,
          stop: async () => { proc.kill('SIGTERM'); return exited; },
        });
      }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`viewer ended with ${code}: ${err}`)); });
  });
}
