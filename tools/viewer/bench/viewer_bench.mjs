// Benchmark of the viewer in headless Chromium on a 640x512 recording:
// time to the first frame on screen, playback rate, slider latency.
//   ZIVUDUROD=build/tools/cli/zivudurod node viewer_bench.mjs [FRAMES]
// FRAMES (default 7400, just under 2 GiB) frames are written to $TMPDIR once and
// removed at the end. Prints one table; measures, asserts nothing.
import { appendFileSync, closeSync, openSync, readSync, mkdtempSync, rmSync, statSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const frames = Number(process.argv[2] || 7400);
const dir = mkdtempSync(path.join(os.tmpdir(), 'zivudurod-viewer-bench-'));
process.env.ZIVUDUROD_TEST_TMP = dir;
const { synth, startViewer } = await import('../tests/viewer-process.mjs');
const { launch } = await import('../tests/browser-launch.mjs');

const rows = [];
const row = (what, value) => { rows.push([what, value]); };
let v;
let browser;
try {
  const t0 = Date.now();
  // synth stops short of 2 GiB; a movie recording is frames back to back,
  // so copies of a shorter one joined make the long one.
  const copies = Math.ceil(frames / 1850);
  const piece = synth('piece.krm', ['--kind', 'movie', '--frames', String(Math.ceil(frames / copies)), '--size', '640x512']);
  const file = path.join(dir, 'bench.krm');
  const pieceBytes = readFileSync(piece);
  rmSync(piece);
  for (let i = 0; i < copies; i++) appendFileSync(file, pieceBytes);
  const bytes = statSync(file).size;
  row('recording', `${Math.ceil(frames / copies) * copies} frames of 640x512, ${(bytes / 2 ** 30).toFixed(2)} GiB (written in ${((Date.now() - t0) / 1000).toFixed(0)} s)`);
  // Warm the page cache, as a recording just copied or looked at would be.
  const fd = openSync(file, 'r');
  const chunk = Buffer.alloc(16 << 20);
  while (readSync(fd, chunk, 0, chunk.length, null) > 0);
  closeSync(fd);

  browser = await launch();
  const page = await browser.context.newPage();
  page.setDefaultTimeout(60000);

  const start = performance.now();
  v = await startViewer(file, [], 60000);
  const urlAt = performance.now() - start;
  await page.goto(v.url);
  await page.waitForSelector('#thermal[data-frame="1"]');
  const firstAt = performance.now() - start;
  const indexing = await page.evaluate(() => document.getElementById('frame-count').textContent.endsWith('+'));
  row('address printed', `${urlAt.toFixed(0)} ms after start`);
  row('first frame on screen', `${firstAt.toFixed(0)} ms after start${indexing ? ' (index still growing)' : ''}`);
  await page.waitForFunction(() => window.zivudurodViewer.state.info && !document.getElementById('frame-count').textContent.endsWith('+'));
  row('index complete', `${(performance.now() - start).toFixed(0)} ms after start`);

  for (const speed of ['30', 'max']) {
    await page.selectOption('#speed', speed);
    const a = await page.evaluate(() => ({ n: window.zivudurodViewer.stats.drawn, t: performance.now() }));
    await page.click('#play');
    await page.waitForTimeout(6000);
    const b = await page.evaluate(() => ({ n: window.zivudurodViewer.stats.drawn, t: performance.now() }));
    await page.click('#play');
    await page.waitForFunction(() => !window.zivudurodViewer.state.playing);
    row(`playback at ${speed === 'max' ? 'full speed' : `${speed} fps`}`, `${(((b.n - a.n) * 1000) / (b.t - a.t)).toFixed(1)} frames/s drawn`);
  }

  // The slider moved to a far frame: time until that frame is drawn.
  const latencies = [];
  for (let i = 0; i < 40; i++) {
    const target = 1 + ((i * 7919) % frames);
    const ms = await page.evaluate(async (n) => {
      const slider = document.getElementById('frame');
      const canvas = document.getElementById('thermal');
      const t = performance.now();
      slider.value = String(n);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      while (canvas.dataset.frame !== String(n)) await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t;
    }, target);
    latencies.push(ms);
  }
  latencies.sort((x, y) => x - y);
  row('slider to frame drawn', `median ${latencies[20].toFixed(1)} ms, 95th percentile ${latencies[37].toFixed(1)} ms (40 jumps)`);
  const shot = process.env.ZIVUDUROD_BENCH_SCREENSHOT;
  if (shot) writeFileSync(shot, await page.screenshot());
} finally {
  if (browser) await browser.close();
  if (v) await v.stop();
  rmSync(dir, { recursive: true, force: true });
}

const width = Math.max(...rows.map((r) => r[0].length));
console.log('zivudurod view in headless Chromium');
for (const [what, value] of rows) console.log(`  ${what.padEnd(width)}  ${value}`);
