#!/usr/bin/env node
// Whether a change of the page changed what the canvas shows: two page documents (before and after
// the change, each made by a build) are driven, side by side in headless Chromium, through the same
// fixed sequence (the mock map of 1500 dots, an idle turn, hits, heat and ring bands, a knob
// hovered, bypass), with animation frames at fixed times; at each still the two canvases are
// compared pixel by pixel. Usage, from the source folder:
// node bench/page/still-frames.mjs BEFORE.html [AFTER.html] (default: the release build's page).
import fs from 'node:fs';
import http from 'node:http';
import { launchBrowser, pagePath } from '../../tests/browser/harness.mjs';

if (!process.argv[2]) {
  console.error('usage: node bench/page/still-frames.mjs BEFORE.html [AFTER.html]');
  process.exit(2);
}
const pages = {
  before: fs.readFileSync(process.argv[2], 'utf8'),
  after: fs.readFileSync(process.argv[3] || pagePath, 'utf8'),
};
const server = http.createServer((req, res) => {
  const html = pages[req.url.slice(1)];
  res.writeHead(html ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
  res.end(html || '');
});
await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));

// Animation frames run only when the script pumps them, with the time it gives.
function pumpedFrames() {
  let queue = [];
  window.requestAnimationFrame = callback => queue.push(callback);
  window.__pump = now => {
    const due = queue;
    queue = [];
    for (const callback of due) callback(now);
  };
}

const browser = await launchBrowser();
const opened = {};
for (const name of Object.keys(pages)) {
  const context = await browser.newContext({ viewport: { width: 600, height: 640 }, deviceScaleFactor: 1 });
  await context.addInitScript(pumpedFrames);
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/${name}`);
  opened[name] = page;
}

let time = 1000;
const frames = count => Promise.all(Object.values(opened).map(page => page.evaluate(([from, n]) => {
  for (let i = 0; i < n; i++) window.__pump(from + i * 1000 / 60);
}, [time, count]))).then(() => { time += count * 1000 / 60; });
const both = run => Promise.all(Object.values(opened).map(page => page.evaluate(run)));
const pixels = page => page.evaluate(() => {
  const cv = document.getElementById('cv');
  return Array.from(cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data);
});

async function still(name) {
  const [a, b] = await Promise.all([pixels(opened.before), pixels(opened.after)]);
  let differing = 0, largest = 0;
  for (let i = 0; i < a.length; i += 4) {
    const d = Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]));
    if (d > 0) differing++;
    largest = Math.max(largest, d);
  }
  console.log(`${name}: ${differing} of ${a.length / 4} pixels differ, by at most ${largest} of 255`);
}

await frames(4);
await still('the placeholder globe');
await both(() => window.mockAddFiles());
await frames(120);
await still('1500 dots after 2 s of idle turn');
await both(() => {
  const q = window.__quo;
  q.emit('viz', {
    energy: 0.6, bands: Array.from({ length: 64 }, (_, i) => 10 ** (-3 * Math.abs(i - 20) / 20)),
    hits: [[10, 1], [200, 0.5], [900, 0.8], [1400, 0.2]], heat: Array.from({ length: 60 }, (_, i) => [i * 7, 1 - i / 60]),
  });
});
await frames(9);
await still('hits, heat and ring bands, 150 ms on');
await Promise.all(Object.values(opened).map(page => page.mouse.move(62, 102)));
await frames(12);
await still('the PARTICLES knob hovered');
await both(() => window.__quo.bypass());
await frames(15);
await still('bypass, 250 ms on');
await browser.close();
server.close();
