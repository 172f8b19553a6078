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
// first or takes longer than `ms`.
export function startViewer(file, extra = [], ms = 15000) {
  return new Promise((resolve, reject) => {
    const proc = spawn(tool, ['view', file, '--no-browser', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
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
