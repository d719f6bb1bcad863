#!/usr/bin/env node
// Frame time of the page in headless Chromium with the mock demo running (1500 map dots over the
// 1800-dot globe, hits, heat and ring): mean and 95th percentile of the work of each animation
// frame, and the frame period achieved. Usage: node bench/page/chromium-frames.mjs [seconds]
// (run from the source folder after scripts/install-deps; QUORIN_CHROMIUM names the browser).
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startStaticServer, launchBrowser } from '../../tests/browser/harness.mjs';

const seconds = Number(process.argv[2] || 10);
const timer = fs.readFileSync(fileURLToPath(new URL('frame-timer.js', import.meta.url)), 'utf8');
const server = await startStaticServer();
const browser = await launchBrowser();
const brief = s => `${s.mean.toFixed(2)}/${s.p95.toFixed(2)}`;
const fmt = s => `${s.mean.toFixed(2)} ms mean, ${s.p95.toFixed(2)} ms p95 over ${s.frames} frames`;
for (const [viewport, deviceScaleFactor] of [[{ width: 600, height: 640 }, 1], [{ width: 600, height: 640 }, 2]]) {
  const context = await browser.newContext({ viewport, deviceScaleFactor });
  await context.addInitScript(timer);
  const page = await context.newPage();
  await page.goto(server.base + '?demo');
  await page.waitForTimeout(seconds * 1000);
  const r = await page.evaluate(() => window.__frameSummary(60));
  console.log(`Chromium ${viewport.width}x${viewport.height} at ${deviceScaleFactor}x (${r.dots} dots): work ${fmt(r.work)} (script ${brief(r.script)}, raster ${brief(r.raster)}); period ${fmt(r.period)}`);
  await context.close();
}
await browser.close();
await server.close();
