// Measures how long a page of `lindecode decode --format html` takes to open in Chromium:
// from the start of navigation until its script has drawn the view, median of five loads.
// Not a test: speed is measured, not asserted.
//
// node measure_open.mjs PAGE.html
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const page = path.resolve(process.argv[2]);
const chromiumPath = process.env.PATH.split(path.delimiter).map((dir) => path.join(dir, 'chromium'))
  .find((file) => fs.existsSync(file));
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lindecode-open-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: chromiumPath, headless: true, args, viewport: { width: 1400, height: 1000 },
});
const times = [];
try {
  for (let k = 0; k < 5; k++) {
    const tab = await context.newPage();
    await tab.goto(pathToFileURL(page).href, { waitUntil: 'load' });
    await tab.waitForFunction(() => window.lindecode !== undefined);
    // The first frame drawn after the script ran.
    times.push(await tab.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(performance.now())))));
    await tab.close();
  }
} finally {
  await context.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
times.sort((a, b) => a - b);
console.log(`${path.basename(page)}: ${(fs.statSync(page).size / 1e6).toFixed(2)} MB, opened in ` +
            `${(times[2] / 1000).toFixed(2)} s (median of 5; ${times.map((t) => (t / 1000).toFixed(2)).join(', ')})`);
