// The page in headless Chromium on a synthetic fusion recording: keyboard
// stepping, pixels against the server's PNG and the export tool's, the
// readout against the raw values, palettes, a region and its chart, the
// visible picture, playback; a screenshot is left in the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { synth, startViewer, tool, tmp } from './viewer-process.mjs';
import { launch } from './browser-launch.mjs';

const W = 160;
const H = 128;
let file;
let v;
let browser;
let page;

before(async () => {
  file = synth('browser.krf', ['--kind', 'fusion', '--frames', '20', '--size', `${W}x${H}`]);
  v = await startViewer(file);
  browser = await launch();
  page = await browser.context.newPage();
  page.setDefaultTimeout(15000);
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(v.url);
  await page.waitForSelector('#thermal[data-frame="1"]');
  assert.deepEqual(problems, []);
});

after(async () => {
  if (browser) await browser.close();
  if (v) await v.stop();
});

const api = async (p) => {
  const r = await fetch(`${v.origin}${p}${p.includes('?') ? '&' : '?'}token=${v.token}`);
  assert.equal(r.status, 200, p);
  return r;
};

// The export tool's picture of one frame, as a data URL.
function exported(frame, palette) {
  const dir = path.join(tmp, `export-${palette}`);
  mkdirSync(dir, { recursive: true });
  execFileSync(tool, ['export', file, '-o', dir, '--palette', palette, '--frames', String(frame), '--force', '--quiet']);
  const png = readFileSync(path.join(dir, `browser-${String(frame).padStart(4, '0')}.png`));
  return `data:image/png;base64,${png.toString('base64')}`;
}

// Pixels of canvas#thermal that differ from the picture at `src` (-1 when
// the sizes differ).
function canvasDiff(src) {
  return page.evaluate(async (url) => {
    const c = document.getElementById('thermal');
    const a = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const img = new Image();
    img.src = url;
    await img.decode();
    if (img.naturalWidth !== c.width || img.naturalHeight !== c.height) return -1;
    const o = new OffscreenCanvas(c.width, c.height);
    const g = o.getContext('2d');
    g.drawImage(img, 0, 0);
    const b = g.getImageData(0, 0, c.width, c.height).data;
    let diff = 0;
    for (let i = 0; i < a.length; i += 4) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) diff++;
    return diff;
  }, src);
}

// The page position of the centre of picture pixel x, y.
async function pixelPosition(x, y) {
  const box = await page.locator('#thermal').boundingBox();
  return { x: box.x + ((x + 0.5) * box.width) / W, y: box.y + ((y + 0.5) * box.height) / H };
}

const shown = (n) => page.waitForSelector(`#thermal[data-frame="${n}"]`);

test('the keyboard steps frames; slider and number follow, 1-based', async () => {
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await shown(3);
  assert.equal(await page.inputValue('#frame'), '3');
  assert.equal(await page.textContent('#frame-number'), '3');
  await page.keyboard.press('End');
  await shown(20);
  await page.keyboard.press('ArrowRight'); // stays on the last
  await page.keyboard.press('Home');
  await shown(1);
  await page.keyboard.press('ArrowLeft'); // stays on the first
  assert.equal(await page.inputValue('#frame'), '1');
  for (let i = 0; i < 2; i++) await page.keyboard.press('ArrowRight');
  await shown(3);
});

test('canvas pixels are the server PNG and the export tool picture', async () => {
  await shown(3);
  const size = await page.evaluate(() => [document.getElementById('thermal').width, document.getElementById('thermal').height]);
  assert.deepEqual(size, [W, H]);
  assert.equal(await canvasDiff('/api/frame/3/image?palette=fusion&contrast=minmax'), 0);
  assert.equal(await canvasDiff(exported(3, 'fusion')), 0);
  assert.ok((await canvasDiff('/api/frame/4/image')) > 0, 'another frame must differ');
});

test('the readout shows the raw value under the pointer', async () => {
  const raw = Buffer.from(await (await api('/api/frame/3/raw')).arrayBuffer());
  for (const [x, y] of [[37, 21], [0, 0], [W - 1, H - 1], [80, 64]]) {
    const p = await pixelPosition(x, y);
    await page.mouse.move(p.x, p.y);
    const value = raw.readUInt16LE(2 * (y * W + x));
    await page.waitForFunction((t) => document.getElementById('readout').textContent.includes(t),
      `x ${x}, y ${y}: raw ${value}`);
  }
});

test('palette changes give the library pixels for that palette', async () => {
  await page.selectOption('#palette', 'gray');
  await page.waitForSelector('#thermal[data-query*="palette=gray"]');
  assert.equal(await canvasDiff(exported(3, 'gray')), 0);
  await page.selectOption('#palette', 'iron');
  await page.waitForSelector('#thermal[data-query*="palette=iron"]');
  assert.equal(await canvasDiff('/api/frame/3/image?palette=iron'), 0);
  assert.ok((await canvasDiff(exported(3, 'gray'))) > 0);
  await page.selectOption('#contrast', 'percentile');
  await page.waitForSelector('#thermal[data-query*="percentile"]');
  assert.equal(await canvasDiff('/api/frame/3/image?palette=iron&contrast=percentile%3A1%2C99'), 0);
  await page.selectOption('#contrast', 'minmax');
});

test('a drawn rectangle gets a chart of one point per frame', async () => {
  await page.click('#tool-rect');
  const a = await pixelPosition(10, 12);
  const b = await pixelPosition(39, 31);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 5 });
  // The readout follows the pointer while drawing, not only before and after.
  const raw = Buffer.from(await (await api('/api/frame/3/raw')).arrayBuffer());
  await page.waitForFunction((t) => document.getElementById('readout').textContent.includes(t),
    `x 39, y 31: raw ${raw.readUInt16LE(2 * (31 * W + 39))}`);
  await page.mouse.up();
  assert.equal(await page.textContent('#region-text'), 'rect:10,12,30,20');
  await page.waitForSelector('#chart[data-points="20"]');
  const series = await (await api('/api/series?roi=rect:10,12,30,20')).json();
  const inPage = await page.evaluate(() => window.zivudurodViewer.state.series);
  assert.deepEqual(inPage.mean, series.mean);
  assert.equal(series.frame.length, 20);
  assert.match(await page.textContent('#region-stats'), new RegExp(`mean${series.mean[2].toFixed(2)}`));
});

test('the visible picture of the fusion frame loads', async () => {
  await page.waitForFunction(() => {
    const img = document.getElementById('visible');
    return img.complete && img.naturalWidth > 0 && img.src.includes('/api/frame/3/visible');
  });
  assert.equal(await page.isVisible('#visible'), true);
});

// Playback wraps around at the end, so it is still playing when the second
// click comes however slow the machine; the label turns back only once the
// loop has stopped, which takes a picture's round trip.
test('play runs through frames and pause stops', async () => {
  await page.selectOption('#speed', '30');
  const before = await page.evaluate(() => window.zivudurodViewer.stats.drawn);
  await page.click('#play');
  await page.waitForFunction((n) => window.zivudurodViewer.state.playing &&
    document.getElementById('play').textContent === 'Pause' &&
    window.zivudurodViewer.stats.drawn >= n + 10, before);
  await page.click('#play');
  await page.waitForFunction(() => !window.zivudurodViewer.state.playing &&
    document.getElementById('play').textContent === 'Play');
  const frame = Number(await page.inputValue('#frame'));
  await shown(frame);
});

test('screenshot of the page at 1280x800', async () => {
  await page.keyboard.press('Home');
  for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowRight');
  await shown(7);
  await page.check('#hotspot');
  const p = await pixelPosition(100, 60);
  await page.mouse.move(p.x, p.y);
  await page.waitForFunction(() => document.getElementById('table-panel').querySelectorAll('tbody tr').length === 20);
  const out = path.join(tmp, 'viewer-screenshot.png');
  await page.screenshot({ path: out });
  assert.ok(readFileSync(out).length > 10000);
});
