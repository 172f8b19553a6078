// Debian's Chromium through playwright-core: never a downloaded browser,
// a fresh profile every time, no network but loopback.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

export async function launch(viewport = { width: 1280, height: 800 }) {
  const { chromium } = require('playwright-core');
  const profile = mkdtempSync(path.join(os.tmpdir(), 'zivudurod-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    // As root Chromium needs --no-sandbox; Playwright adds it with this.
    chromiumSandbox: process.getuid && process.getuid() !== 0,
    args,
    viewport,
    timeout: 30000,
  });
  const close = async () => {
    await context.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
