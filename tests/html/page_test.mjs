// The page of `lindecode decode --format html`, opened from a file in Debian's Chromium (headless,
// driven by playwright-core): no request leaves the page and nothing goes to the console as an
// error; its elements are those of the jsonl output of the same run; the wheel zooms, a drag
// pans, a click in the frame table centres the view on the frame; and the screenshot shows
// something. The screenshot is written to SCREENSHOT (the README's picture: docs/images/page.png).
//
// node page_test.mjs LINDECODE LINSIM EXAMPLES_DIR WORK_DIR SCREENSHOT
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [lindecode, linsim, examples, work, screenshot] = process.argv.slice(2);
fs.mkdirSync(work, { recursive: true });
const ldf = path.join(examples, 'example_network.ldf');
const capture = path.join(work, 'example.vcd');
const page = path.join(work, 'example.html');
execFileSync(linsim, [path.join(examples, 'example_network.lin'), '--ldf', ldf, '-o', capture]);
execFileSync(lindecode, ['decode', capture, '--ldf', ldf, '--format', 'html', '-o', page, '--quiet'],
             { stdio: ['ignore', 'ignore', 'ignore'] });
const jsonl = execFileSync(lindecode, ['decode', capture, '--ldf', ldf, '--format', 'jsonl',
                                       '--layers', '1,2,3', '--quiet'], { stdio: ['ignore', 'pipe', 'ignore'] })
  .toString().split('\n').filter((line) => line).map((line) => JSON.parse(line));

const chromiumPath = process.env.PATH.split(path.delimiter).map((dir) => path.join(dir, 'chromium'))
  .find((file) => fs.existsSync(file));
assert.ok(chromiumPath, 'chromium is on the PATH');
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lindecode-page-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) {
  args.push('--no-sandbox'); // Chromium refuses to start its sandbox as root
}
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: chromiumPath, headless: true, args, viewport: { width: 1400, height: 1000 },
});
const failures = [];
const check = async (name, body) => {
  try {
    await body();
    console.log('ok   ' + name);
  } catch (error) {
    failures.push(name);
    console.log('FAIL ' + name + '\n' + error.stack);
  }
};

try {
  const tab = await context.newPage();
  const pageUrl = pathToFileURL(page).href;
  const requests = [];
  const consoleErrors = [];
  tab.on('request', (request) => { if (request.url() !== pageUrl) requests.push(request.url()); });
  tab.on('console', (message) => { if (message.type() === 'error') consoleErrors.push(message.text()); });
  tab.on('pageerror', (error) => consoleErrors.push(String(error)));
  await tab.goto(pageUrl, { waitUntil: 'load' });
  await tab.waitForFunction(() => window.lindecode !== undefined);
  const view = () => tab.evaluate(() => window.lindecode.view());
  const settle = () => tab.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await settle();

  await check('loads from the file with no request and no console error', async () => {
    assert.deepEqual(requests, []);
    assert.deepEqual(consoleErrors, []);
  });

  await check('the elements of each layer are the jsonl records of the same run', async () => {
    const elements = await tab.evaluate(() => window.lindecode.elements);
    for (const layer of [1, 2, 3]) {
      const expected = jsonl.filter((e) => e.layer === layer);
      const actual = elements.filter((e) => e.layer === layer);
      assert.ok(expected.length > 0, `layer ${layer} has elements`);
      assert.deepEqual(actual, expected, `layer ${layer}`);
    }
    assert.deepEqual(elements, jsonl, 'in the order of the jsonl output');
  });

  const box = await tab.locator('#main').boundingBox();
  await check('the wheel zooms in around the pointer, and a drag moves the view', async () => {
    const before = await view();
    const x = box.x + box.width * 0.6;
    const y = box.y + 40;
    const ratio = (x - box.x - 74) / (box.width - 74); // the canvas keeps 74 px for row names
    const pointed = before.start + ratio * (before.end - before.start);
    await tab.mouse.move(x, y);
    await tab.mouse.wheel(0, -400);
    await settle();
    const zoomed = await view();
    assert.ok(zoomed.end - zoomed.start < (before.end - before.start) * 0.7, 'narrower');
    const pointedAfter = zoomed.start + ratio * (zoomed.end - zoomed.start);
    assert.ok(Math.abs(pointedAfter - pointed) < (zoomed.end - zoomed.start) * 0.01, 'the time under the pointer stays');
    await tab.mouse.down();
    await tab.mouse.move(x - 200, y, { steps: 5 });
    await tab.mouse.up();
    await settle();
    const dragged = await view();
    const width = zoomed.end - zoomed.start;
    assert.ok(Math.abs(dragged.end - dragged.start - width) < width * 1e-9, 'as wide as before');
    const expected = 200 / (box.width - 74) * width;
    assert.ok(Math.abs(dragged.start - zoomed.start - expected) < expected * 0.05, 'moved by the drag');
  });

  await check('a click in the frame table centres the waveform on the frame', async () => {
    await tab.click('#fit');
    await tab.fill('#frame-filter', 'Display_Text');
    const row = tab.locator('#frame-rows .row').nth(1);
    const index = Number(await row.getAttribute('data-frame'));
    const frame = await tab.evaluate((i) => window.lindecode.frames[i], index);
    assert.equal(frame[3], 'Display_Text');
    await row.click();
    await settle();
    const v = await view();
    const width = v.end - v.start;
    assert.ok(Math.abs((v.start + v.end) / 2 - (frame[0] + frame[1]) / 2) < width * 1e-6, 'centred');
    assert.ok(width >= frame[1] - frame[0], 'the frame is in view');
    // Errors only leaves the faulty frames.
    await tab.fill('#frame-filter', '');
    await tab.check('#errors-only');
    const statuses = await tab.locator('#frame-rows .row > div:nth-child(6)').allTextContents();
    assert.ok(statuses.length > 0 && statuses.every((s) => s !== 'ok'), statuses.join('|'));
  });

  await check('a screenshot of the page is not blank', async () => {
    await tab.uncheck('#errors-only');
    await tab.click('#fit');
    // The first frames, near enough for their texts to show.
    await tab.mouse.move(box.x + 74 + (box.width - 74) * 0.005, box.y + 40);
    for (let k = 0; k < 5; k++) {
      await tab.mouse.wheel(0, -300);
      await settle();
    }
    const png = await tab.screenshot({ fullPage: true });
    fs.mkdirSync(path.dirname(screenshot), { recursive: true });
    fs.writeFileSync(screenshot, png);
    // Counted in a page of its own: the share of pixels that are not the background, and the
    // colours among them.
    const blank = await context.newPage();
    const counts = await blank.evaluate(async (url) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width; canvas.height = image.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      const pixels = ctx.getImageData(0, 0, image.width, image.height).data;
      let ink = 0;
      const colours = new Set();
      for (let i = 0; i < pixels.length; i += 4 * 7) {
        if (pixels[i] < 240 || pixels[i + 1] < 240 || pixels[i + 2] < 240) ink++;
        colours.add((pixels[i] >> 4) * 256 + (pixels[i + 1] >> 4) * 16 + (pixels[i + 2] >> 4));
      }
      return { ink: ink / (pixels.length / 28), colours: colours.size };
    }, 'data:image/png;base64,' + png.toString('base64'));
    await blank.close();
    assert.ok(counts.ink > 0.03, `ink ${counts.ink}`);
    assert.ok(counts.colours > 20, `colours ${counts.colours}`);
  });
} finally {
  await context.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.log(`${failures.length} failed: ${failures.join('; ')}`);
  process.exit(1);
}
