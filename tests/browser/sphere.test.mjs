// The corpus sphere: its random sources and colour map, the map-to-sphere placement, hits, heat,
// audition and ring targets (evaluated in the page), and what the canvas actually shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, sleep } from './harness.mjs';

const suite = browserSuite();

// An independent 32-bit xorshift (13, 17, 5) in BigInt arithmetic, the reference for the page's.
function reference(seed, count) {
  let x = BigInt(seed >>> 0 || 1);
  const mask = 0xffffffffn, out = [];
  for (let i = 0; i < count; i++) {
    x ^= (x << 13n) & mask;
    x ^= x >> 17n;
    x ^= (x << 5n) & mask;
    out.push(Number(x) / 2 ** 32);
  }
  return out;
}

// Waits until the debug overlay (address word "dbg") reports a state, e.g. / colour 1\.00 /:
// the easing runs on frame time, which a loaded machine stretches.
const overlayShows = (page, pattern) => page.waitForFunction(
  source => window.__texts.some(t => t.startsWith('dots ') && new RegExp(source).test(t)), pattern.source, { timeout: 20000 });

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__quo.emit(n, p), [name, payload]);

test('random sources: the seeds of the globe, the map and the mock data, and 0 taken as 1', async () => {
  const { page, context } = await suite.open();
  const sequences = await page.evaluate(() => [0x8F3A11, 0x51F00D, 0xC0FFEE, 1, 0].map(seed => {
    const r = window.__quo.fn.xorshift(seed);
    return Array.from({ length: 1000 }, r);
  }));
  [0x8F3A11, 0x51F00D, 0xC0FFEE, 1].forEach((seed, i) => assert.deepEqual(sequences[i], reference(seed, 1000), `seed ${seed}`));
  assert.equal(sequences[3][0], 270369 / 2 ** 32, 'the first value from seed 1');
  assert.deepEqual(sequences[4], sequences[3], 'seed 0 is seed 1');
  assert.ok(sequences.flat().every(v => v >= 0 && v < 1));

  // The placeholder globe: 1800 dots on the unit sphere from pole to pole, sized by the first seed.
  const ghost = await page.evaluate(() => window.__quo.ghost().map(d => [d.x, d.y, d.z, d.s, d.b, d.f]));
  assert.equal(ghost.length, 1800);
  for (const [x, y, z] of ghost) assert.ok(Math.abs(Math.hypot(x, y, z) - 1) < 1e-9);
  assert.deepEqual(ghost[0].slice(0, 3).map(v => +v.toFixed(9)), [0, 1, 0]);
  assert.equal(+ghost[1799][1].toFixed(9), -1);
  assert.equal(ghost[0][3], 0.8 + 0.8 * reference(0x8F3A11, 1)[0]);
  assert.ok(ghost.every(d => d[3] >= 0.8 && d[3] < 1.6 && d[4] === -1 && d[5] === -1));
  await context.close();
});

test('colour map: end points, the middle stop, clamping and interpolation', async () => {
  const { page, context } = await suite.open();
  const got = await page.evaluate(() => [0, 1, 0.5, -3, NaN, 7, 1 / 12, 1 / 24].map(t => window.__quo.fn.plasma(t).map(v => +v.toFixed(6))));
  assert.deepEqual(got, [
    [13, 8, 135], [240, 249, 33], [204, 71, 120], [13, 8, 135], [13, 8, 135], [240, 249, 33], [58, 4, 154], [35.5, 6, 144.5],
  ]);
  await context.close();
});

test('map to sphere: the front pole, the rim, equal-area radii, sizes, tones and marks', async () => {
  const { page, context } = await suite.open();
  // Three clusters: one at the origin, one at the largest radius, one between.
  await emit(page, 'map', { n: 3, x: [0, 1, 0.5], y: [0, 0, 0], b: [0.5, 'x', 7], f: [0, 1, 2], l: [1, 2, 9], m: [0, 1, 0] });
  const three = await page.evaluate(() => window.__quo.dots().map(d => ({ ...d, c: d.c && d.c.map(v => +v.toFixed(6)) })));
  const r = reference(0x51F00D, 12);
  const zPole = 1 - 2 * 0.006 ** 2;
  assert.ok(Math.abs(three[0].z - zPole) < 1e-12, 'the origin cluster moves only by its jitter: the front pole');
  assert.ok(Math.abs(three[0].x - Math.cos(r[0] * 6.2832) * Math.sqrt(1 - zPole ** 2)) < 1e-12);
  assert.ok(Math.abs(three[0].y - Math.sin(r[0] * 6.2832) * Math.sqrt(1 - zPole ** 2)) < 1e-12);
  assert.deepEqual([three[0].p1, three[0].p2, three[0].p3], [r[1] * 6.28, r[2] * 6.28, r[3] * 6.28], 'jitter, then the phases');
  const rho = d => Math.sqrt((1 - d.z) / 2);
  // The largest radius ranks last (sqrt(2.5/3)), the middle one second (sqrt(1.5/3)).
  assert.ok(Math.abs(rho(three[1]) - (0.45 + 0.55 * Math.sqrt(2.5 / 3))) <= 0.0061);
  assert.ok(Math.abs(rho(three[2]) - (0.5 * 0.45 + 0.55 * Math.sqrt(1.5 / 3))) <= 0.0061);
  for (const d of three) assert.ok(Math.abs(Math.hypot(d.x, d.y, d.z) - 1) < 1e-9, 'on the unit sphere');
  assert.deepEqual(three.map(d => +d.s.toFixed(6)), [0.9625, 1.175, 2.11], 'sizes from the lengths over their mean, capped at 1.6');
  assert.deepEqual(three.map(d => [d.b, d.f, d.m]), [[0.5, 0, 0], [0, 1, 1], [1, 2, 0]], 'tones clamped, wrong types as 0');
  assert.deepEqual(three.map(d => d.c), [[204, 71, 120], [13, 8, 135], [240, 249, 33]]);

  // A thousand clusters on a disk: the farthest ends just short of the back pole.
  const n = 1000;
  const ring = { n, x: [], y: [], b: [], f: [], l: [] };
  for (let i = 0; i < n; i++) {
    const a = i * 2.399963, rad = Math.sqrt((i + 0.5) / n);
    ring.x.push(rad * Math.cos(a));
    ring.y.push(rad * Math.sin(a));
    ring.b.push(0.5);
    ring.f.push(0);
    ring.l.push(0);
  }
  await emit(page, 'map', ring);
  const zs = await page.evaluate(() => window.__quo.dots().map(d => [d.z, d.s, d.m]));
  const zMin = 1 - 2 * 0.9995 ** 2;
  assert.ok(zs.every(([z]) => z >= zMin - 1e-12), 'no dot beyond rho 0.9995');
  const rimRho = Math.sqrt((1 - zs[n - 1][0]) / 2);
  assert.ok(rimRho > 0.45 + 0.55 * Math.sqrt(999.5 / 1000) - 0.0061, `the rim reaches round to the back: rho ${rimRho}`);
  assert.ok(zs.every(([, s, m]) => s === 0.75 && m === 0), 'lengths of 0 give the smallest size; no marks without "m"');
  await context.close();
});

test('hits with equal gains all flare fully; neighbours shiver; a heat list that leaves a dot out clears it', async () => {
  const { page, context } = await suite.open();
  await emit(page, 'viz', { hits: [[0, 1]], heat: [[0, 1]] });
  assert.equal(await page.evaluate(() => window.__quo.dots().length), 0, 'before a map, hits and heat are ignored');
  // Clusters along a line, close enough for neighbours to shiver.
  const n = 40, line = { n, x: [], y: [], b: [], f: [], l: [] };
  for (let i = 0; i < n; i++) {
    line.x.push(-0.4 + 0.004 * i);
    line.y.push(0.3);
    line.b.push(0.3);
    line.f.push(0);
    line.l.push(1);
  }
  await emit(page, 'map', line);
  const after = await page.evaluate(() => {
    const q = window.__quo;
    q.emit('viz', { hits: [[5, 0.5], [30, 0.5], [99, 0.5], ['x', 0.5], 3] });
    const d = q.dots();
    const g = d.map(x => x.g), g2 = d.map(x => x.g2);
    const dist = (a, b) => Math.hypot(d[a].x - d[b].x, d[a].y - d[b].y, d[a].z - d[b].z);
    const shiver = d.map((_, j) => Math.max(...[5, 30].map(h => (j !== h && dist(j, h) < 0.12 ? (1 - dist(j, h) / 0.12) ** 2 * 0.6 : 0))));
    q.emit('viz', { hits: [[12, 1], [20, 0.25]] });
    return { g, g2, shiver, g12: q.dots()[12].g, g20: q.dots()[20].g };
  });
  assert.equal(after.g[5], 1);
  assert.equal(after.g[30], 1);
  assert.equal(after.g.filter(v => v > 0).length, 2, 'invalid pairs are skipped');
  after.g2.forEach((v, j) => assert.ok(Math.abs(v - after.shiver[j]) < 1e-12, `shiver of dot ${j}`));
  const shivering = after.g2.filter(v => v > 0).length;
  assert.ok(shivering > 4 && shivering < n - 2, `neighbours within 0.12 shiver, the rest not: ${shivering}`);
  assert.equal(after.g12, 1);
  assert.ok(Math.abs(after.g20 - (0.3 + 0.7 * 0.25 ** 0.6)) < 1e-12, 'a quiet grain glimmers');

  const heat = await page.evaluate(async () => {
    const q = window.__quo;
    q.emit('viz', { heat: [[1, 0.5], [2, 1.7], [3, -1], [500, 1]] });
    const first = q.dots().slice(0, 4).map(d => d.ht);
    q.emit('viz', { energy: 0 });
    const kept = q.dots().slice(0, 4).map(d => d.ht);
    q.emit('viz', { heat: [[2, 0.3]] });
    const second = q.dots().slice(0, 4).map(d => d.ht);
    // The shimmer eases by min(1, 6 dt) in each drawn frame, dt at most 0.05 s.
    q.dots()[1].h = 0.5;
    const from = window.__draws;
    await new Promise(function wait(resolve) {
      if (window.__draws >= from + 10) resolve();
      else requestAnimationFrame(() => wait(resolve));
    });
    return { first, kept, second, eased: q.dots()[1].h, frames: window.__draws - from };
  });
  assert.deepEqual(heat.first, [0, 0.5, 1, 0]);
  assert.deepEqual(heat.kept, heat.first, 'a "viz" without "heat" keeps the targets');
  assert.deepEqual(heat.second, [0, 0, 0.3, 0]);
  const slowest = 0.5 * (1 - 6 * 0.008) ** heat.frames, fastest = 0.5 * (1 - 6 * 0.05) ** heat.frames;
  assert.ok(heat.eased <= slowest + 1e-9 && heat.eased >= fastest - 1e-9, `eased out at 6 per second: ${heat.eased} after ${heat.frames} frames`);
  await context.close();
});

test('audition lights the dot under the playhead; ring targets sit in a 50 dB window under the peak', async () => {
  const { page, context } = await suite.open();
  await emit(page, 'map', { n: 10, x: Array.from({ length: 10 }, (_, i) => i / 10), y: Array(10).fill(0), b: Array(10).fill(0.5), f: Array(10).fill(0), l: Array(10).fill(1) });
  const lit = await page.evaluate(() => {
    const q = window.__quo;
    q.emit('viz', { aud: { i: 0, on: true, ci: 4 } });
    q.emit('viz', { aud: { i: 0, on: true, ci: 40 } });
    q.emit('viz', { aud: { i: 0, on: false, ci: 6 } });
    return q.dots().map(d => d.g);
  });
  assert.deepEqual(lit.map(g => (g >= 0.9 ? 1 : 0)), [0, 0, 0, 0, 1, 0, 0, 0, 0, 0]);

  const targets = await page.evaluate(() => {
    const q = window.__quo, out = [];
    q.emit('viz', { bands: Array(64).fill(1e-12) });
    out.push(q.bands());
    q.emit('viz', { bands: [1, ...Array(62).fill(0.01)] });
    out.push(q.bands());
    q.emit('viz', { bands: Array(64).fill(0.01) });
    out.push(q.bands());
    return out.map(b => b.map(v => +v.toFixed(4)));
  });
  assert.deepEqual(targets[0], Array(64).fill(0), 'all targets 0 under the -50 dB floor');
  assert.deepEqual(targets[1], [1, ...Array(62).fill(0.2), 0], 'the loudest band at the top, -40 dB at 0.2, a missing value at 0');
  assert.equal(targets[2][0], +((-40 - (-0.12 - 50)) / 50).toFixed(4), 'the peak falls by 0.12 dB per "viz"');
  await context.close();
});

test('dots go with a map of no clusters or a sample list with no files; a new map fades its colour in again', async () => {
  const { page, context } = await suite.open({ query: '?dbg' });
  await page.evaluate(() => window.mockAddFiles());
  assert.equal(await page.evaluate(() => window.__quo.dots().length), 1500);
  await overlayShows(page, /colour 1\.00/);
  await page.evaluate(() => { window.__texts.length = 0; window.mockAddFiles(); });
  await overlayShows(page, /colour 0\.[0-4]\d/);
  await emit(page, 'map', { n: 0 });
  assert.equal(await page.evaluate(() => window.__quo.dots().length), 0);
  await page.evaluate(() => window.mockAddFiles());
  await emit(page, 'corpus', { files: [] });
  assert.equal(await page.evaluate(() => window.__quo.dots().length), 0);
  await context.close();
});

// Pixels of the sphere's disk (the centre word's band left out): how many are lit, how many are
// coloured, and their summed light above the background; computed in the page.
const sphereStats = page => page.evaluate(() => {
  const cv = document.getElementById('cv'), k = cv.width / 600;
  const { width, data } = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height);
  let lit = 0, coloured = 0, light = 0;
  for (let y = Math.round(140 * k); y < Math.round(500 * k); y++) {
    for (let x = Math.round(120 * k); x < Math.round(480 * k); x++) {
      if (Math.hypot(x / k - 300, y / k - 320) > 175 || Math.abs(y / k - 320) < 16) continue;
      const i = 4 * (y * width + x), r = data[i], g = data[i + 1], b = data[i + 2];
      const l = (r + g + b) / 3;
      light += Math.max(0, l - 12);
      if (l > 40) lit++;
      if (Math.max(r, g, b) - Math.min(r, g, b) > 30) coloured++;
    }
  }
  return { lit, coloured, light };
});
const canvasImage = page => page.$eval('#cv', c => c.toDataURL());

test('pixels: the grey globe before a map, coloured dots after, bypass dims them', async () => {
  const { page, context } = await suite.open({ reducedMotion: 'reduce', query: '?dbg' });
  await overlayShows(page, /dots 0/);
  const globe = await sphereStats(page);
  assert.ok(globe.lit > 1000, `the globe is drawn: ${globe.lit} lit pixels`);
  assert.equal(globe.coloured, 0, 'and grey');
  // The canvas is the page's background colour, darkened towards its edges by the vignette.
  const edge = await page.evaluate(() => Array.from(document.getElementById('cv').getContext('2d').getImageData(2, 320, 1, 1).data));
  assert.ok(edge[0] <= 8 && edge[1] <= 9 && edge[2] <= 12 && edge[2] >= 7, `edge pixel ${edge}`);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(8, 9, 12)');

  await page.evaluate(() => window.mockAddFiles());
  await overlayShows(page, /colour 1\.00/);
  const mapped = await sphereStats(page);
  assert.ok(mapped.coloured > 300, `coloured dots after the map: ${mapped.coloured}`);

  await page.evaluate(() => { window.__texts.length = 0; window.__quo.bypass(); });
  await overlayShows(page, /colour 0\.00/);
  await sleep(100);
  const bypassed = await sphereStats(page);
  assert.ok(bypassed.light < 0.7 * mapped.light, `bypass dims: ${bypassed.light} against ${mapped.light}`);
  assert.ok(bypassed.coloured < mapped.coloured / 4, `and fades the colour out: ${bypassed.coloured}`);
  await context.close();
});

test('reduced motion with no input: identical frames a second apart (and without it the sphere turns)', async () => {
  for (const reducedMotion of ['reduce', 'no-preference']) {
    const { page, context } = await suite.open({ reducedMotion, query: '?dbg' });
    await page.evaluate(() => window.mockAddFiles());
    await overlayShows(page, /colour 1\.00/);
    await sleep(300);
    const a = await canvasImage(page);
    await sleep(1000);
    const b = await canvasImage(page);
    if (reducedMotion === 'reduce') assert.ok(a === b, 'no pixel changed');
    else assert.ok(a !== b, 'the turn changes the picture');
    await context.close();
  }
});

test('an idle page draws every second frame until the pointer is over the sphere', async () => {
  const { page, context } = await suite.open({ native: true });
  await page.evaluate(() => {
    window.__frames = 0;
    const raf = window.requestAnimationFrame;
    (function count() { window.__frames++; raf(count); })();
  });
  const rate = async () => {
    const start = await page.evaluate(() => [window.__frames, window.__draws]);
    await sleep(1000);
    const end = await page.evaluate(() => [window.__frames, window.__draws]);
    return (end[1] - start[1]) / (end[0] - start[0]);
  };
  const idle = await rate();
  await page.mouse.move(300, 330);
  const hovering = await rate();
  assert.ok(idle > 0.4 && idle < 0.6, `idle: ${idle} draws per frame`);
  assert.ok(hovering > 0.9, `over the sphere: ${hovering} draws per frame`);
  await context.close();
});

test('the backing store follows the display pixels up to four times; the stage is centred', async () => {
  const cases = [
    [{ width: 600, height: 640 }, 1, [600, 640]], [{ width: 600, height: 640 }, 2, [1200, 1280]],
    [{ width: 1200, height: 1280 }, 3, [2400, 2560]], [{ width: 300, height: 320 }, 1, [300, 320]],
  ];
  for (const [viewport, deviceScaleFactor, size] of cases) {
    const { page, context } = await suite.open({ viewport, deviceScaleFactor });
    assert.deepEqual(await page.$eval('#cv', c => [c.width, c.height]), size, JSON.stringify([viewport, deviceScaleFactor]));
    await context.close();
  }
  const { page, context } = await suite.open({ viewport: { width: 1000, height: 700 } });
  const box = await page.$eval('#stage', s => s.getBoundingClientRect().toJSON());
  assert.deepEqual([box.x, box.y, box.width, box.height], [171.875, 0, 656.25, 700]);
  assert.deepEqual(await page.$eval('#cv', c => [c.width, c.height]), [656, 700]);
  // A loaded machine may take a while to deliver the resize: wait for it rather than a fixed time.
  const backingStore = size => page.waitForFunction(([w, h]) => {
    const c = document.getElementById('cv');
    return c.width === w && c.height === h;
  }, size, { timeout: 10000 });
  await page.setViewportSize({ width: 600, height: 1280 });
  await backingStore([600, 640]);
  // Presses land in stage units whatever the zoom: the PARTICLES knob at (62, 102) of the stage.
  await page.setViewportSize({ width: 1200, height: 1280 });
  await backingStore([1200, 1280]);
  await page.evaluate(() => { window.__texts.length = 0; });
  await page.mouse.dblclick(62 * 2, 102 * 2);
  // The reset value shows in the next drawn frame; the mock's text of 0.5 is 316.
  await page.waitForFunction(() => window.__texts.includes('316'), null, { timeout: 10000 })
    .catch(() => assert.fail('the double-click reset PARTICLES (mock: to the middle)'));
  await context.close();
});

test('the debug overlay names the mode', async () => {
  for (const native of [false, true]) {
    const { page, context } = await suite.open({ native, query: '?dbg' });
    await sleep(300);
    const line = await page.evaluate(() => window.__texts.find(t => t.startsWith('hits ')));
    assert.match(line, native ? /native$/ : /mock$/);
    await context.close();
  }
});

// Records the size of every copy of the picture to the screen (the canvas on the page).
const recordCopies = page => page.evaluate(() => {
  window.__copies = [];
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    if (this.canvas.id === 'cv') window.__copies.push(args.slice(3, 5));
    return draw.apply(this, args);
  };
});
const takeCopies = page => page.evaluate(() => window.__copies.splice(0));

test('the screen shows the whole picture though each frame copies only the places that changed', async () => {
  const { page, context } = await suite.open({ query: '?dbg' });
  // In an animation frame after the page's own: how many pixels of the screen change when the
  // whole picture, as this frame laid it out, is shown over it.
  const stale = () => page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => {
    const cv = document.getElementById('cv'), c = cv.getContext('2d');
    const before = c.getImageData(0, 0, cv.width, cv.height).data;
    window.__quo.repaint();
    const after = c.getImageData(0, 0, cv.width, cv.height).data;
    let changed = 0;
    for (let i = 0; i < before.length; i++) if (before[i] !== after[i]) changed++;
    resolve(changed);
  })));
  await recordCopies(page);
  await page.evaluate(() => window.mockAddFiles());
  await overlayShows(page, /colour 1\.00/);
  // Idle, the sphere turns: only its square is shown anew (the debug lines go first).
  await page.keyboard.press('d');
  await sleep(300);
  await takeCopies(page);
  await sleep(500);
  const idle = await takeCopies(page);
  assert.ok(idle.length > 0, 'the turn is shown');
  assert.ok(idle.every(([w, h]) => w < 400 && h < 400), `copies while idle: ${JSON.stringify(idle.slice(0, 8))}`);
  for (let i = 0; i < 3; i++) {
    assert.equal(await stale(), 0, `idle, still ${i}`);
    await sleep(150);
  }

  // Input, hits, heat and ring, with the pointer on the sphere, then on a knob, then in bypass.
  await page.evaluate(() => window.__quo.demo());
  const steps = {
    'on the sphere': () => page.mouse.move(300, 330),
    'on a knob': () => page.mouse.move(62, 102),
    'in bypass': () => page.evaluate(() => window.__quo.bypass()),
  };
  for (const [name, step] of Object.entries(steps)) {
    await step();
    for (let i = 0; i < 4; i++) {
      assert.equal(await stale(), 0, `${name}, still ${i}`);
      await sleep(120);
    }
  }
  await context.close();

  // With reduced motion and nothing going on, nothing is shown anew.
  const still = await suite.open({ reducedMotion: 'reduce' });
  await still.page.evaluate(() => window.mockAddFiles());
  await sleep(2500);
  await recordCopies(still.page);
  await sleep(500);
  assert.deepEqual(await takeCopies(still.page), []);
  await still.context.close();
});
