// The product's page in the real Linux web view (WebKitGTK in the page host's window) on a virtual
// display of the test's own: it reports ready and beats, draws the globe, and colours the dots of
// a map; the screen itself is read back, so "drawn" means pixels on the display.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { pagePath, sleep } from './harness.mjs';
import { LineProgram, buildDir, isUi } from './programs.mjs';
import { startDisplay, screenStats } from './display.mjs';

let display, program;
after(async () => {
  await program?.close(30000);
  await display?.close();
});

// A map of 600 clusters on a disk, tones across the colour map, over three files.
function mapEvent() {
  const n = 600, map = { n, x: [], y: [], b: [], f: [], l: [], m: [] };
  for (let i = 0; i < n; i++) {
    const a = i * 2.399963, r = Math.sqrt((i + 0.5) / n);
    map.x.push(+(r * Math.cos(a)).toFixed(4));
    map.y.push(+(r * Math.sin(a)).toFixed(4));
    map.b.push(+(i / n).toFixed(3));
    map.f.push(i % 3);
    map.l.push(1 + (i % 4));
    map.m.push(0);
  }
  return map;
}

test('WebKitGTK shows the page: the window colour, the globe, then coloured dots', async () => {
  display = await startDisplay();
  program = new LineProgram(`${buildDir}/tests/plugin/page_bridge_harness`,
    [pagePath, '--web-view'], { env: display.env });
  await program.waitFor(l => l.startsWith('URL ') || l.startsWith('ERROR '), 0, 30000);
  assert.ok(!program.lines.some(l => l.startsWith('ERROR ')), program.lines.join('\n'));
  await program.waitFor(isUi('ready'), 0, 60000);
  await program.waitFor(isUi('hb'), 0, 5000);
  await sleep(1000);
  const globe = await screenStats(display);
  assert.ok(globe.background > 100000, `the window colour fills the window: ${JSON.stringify(globe)}`);
  assert.ok(globe.lit > 1000, `the globe is drawn: ${JSON.stringify(globe)}`);

  const files = [0, 1, 2].map(i => ({ name: `f${i}.wav`, path: `/s/f${i}.wav`, st: 'done', muted: false, soloed: false, sec: 2, ci: i, msg: '', b: 0.5 }));
  program.send(`emit corpus ${JSON.stringify({ files, dis: [0, 0, 0], summary: '3 files / 6.0 s', loading: false, progress: 0, mapping: false, factory: false })}`);
  program.send(`emit map ${JSON.stringify(mapEvent())}`);
  await sleep(2500);
  const mapped = await screenStats(display);
  // Before the map only the footer's faders and the knobs' names are coloured.
  assert.ok(mapped.coloured > globe.coloured + 300, `the map's dots are coloured: ${JSON.stringify([globe, mapped])}`);
});
