// Mock mode, for development in an ordinary browser: its made-up state, the twelve mock files and
// their map, editing them through the panels, the demo and the address-line hooks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, sleep } from './harness.mjs';

const suite = browserSuite({ policy: false });

const NAMES = ['kick_01.wav', 'snare_02.wav', 'hat_closed_01.wav', 'pad_02.wav', 'bell_03.wav', 'pluck_05.wav',
  'vowel_a_01.wav', 'vowel_o_03.wav', 'rain_01.wav', 'crackle_burst_02.wav', 'tom_01.wav', 'pad_04.wav'];
const shownPanels = page => page.evaluate(() => ['pp', 'cp', 'sp'].filter(id => document.getElementById(id).classList.contains('show')));
const mutedFiles = page => page.evaluate(() => [...new Set(window.__quo.dots().filter(d => d.m).map(d => d.f))].sort((a, b) => a - b));

test('the made-up start: presets, settings, status, values and their texts', async () => {
  const { page, context, errors } = await suite.open();
  await sleep(300);
  assert.equal(await page.textContent('#pre .nm'), 'DEFAULT');
  await page.click('#pre');
  assert.deepEqual(await page.$$eval('#pp .pr .nm', n => n.map(e => e.textContent)), ['DEFAULT', 'FREEZE', 'STUTTER', 'SMOOTH PAD',
    'DRUM REPLACE', 'VOCAL CHOIR', 'GLITCH QUORIN', 'INFINITE TEXTURE', 'TIGHT FOLLOW', 'LOOSE DRIFT', 'MY VOCAL SAMPLES']);
  await page.click('#set');
  assert.deepEqual(await page.$$eval('#sp .seg.lit', b => b.map(e => e.textContent)), ['MEL', 'STEREO', '2048', 'ON', '2']);
  assert.deepEqual(await page.$$eval('#sp .seg.off', b => b.map(e => e.textContent)), ['REDO'], 'undo possible');
  assert.equal(await page.textContent('#sp .sr:has-text("ANALYSIS CACHE") small'), '~/Library/Application Support/Orvelant/Orvelant Vimra/cache');
  assert.equal(await page.textContent('#sst'), 'NO SAMPLES · LATENCY 95 MS · CPU 12% · 0 DROPS');
  assert.equal(await page.getAttribute('#sp .ph', 'title'), 'Orvelant Vimra 1.0.0 · build dev');
  const knobs = await page.evaluate(() => {
    const texts = window.__texts;
    return ['PARTICLES', 'POLYPHONY', 'SIMILARITY', 'STICKY'].map(name => texts[texts.lastIndexOf(name) - 1]);
  });
  assert.deepEqual(knobs, ['1002', '5', '10', '89.9%']);
  const faders = await page.$$eval('#fd .fd', f => f.map(e => [e.querySelector('.nm').textContent, e.querySelector('.vt').textContent, e.querySelector('.fill').style.width]));
  assert.deepEqual(faders, [['AMP WEIGHT', '50%', '50.5%'], ['VARIATION', '3', '9.4%'], ['DECAY', '0%', '0%'],
    ['HPF', '20 Hz', '0%'], ['LPF', '8.0 kHz', '100%'], ['MIX', '100%', '100%']]);
  assert.deepEqual(await page.$$eval('#sp .fd.wide .vt', f => f.map(e => e.textContent)), ['+0.0 dB', '+0.0 dB']);
  const hooks = await page.evaluate(() => [Object.keys(window.__quo).filter(k => typeof window.__quo[k] === 'function').sort(),
    typeof window.mockAddFiles, typeof window.mockMuted, window.__quoForce]);
  assert.deepEqual(hooks[0], ['bands', 'bypass', 'close', 'demo', 'dots', 'emit', 'freeze', 'ghost', 'hits', 'open', 'repaint']);
  assert.deepEqual(hooks.slice(1), ['function', 'function', false]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the twelve mock files, their summary and their map of 1500 dots; editing them in the samples panel', async () => {
  const { page, context } = await suite.open();
  await page.click('#cor');
  await page.click('#cadd');
  const rows = await page.$$eval('#cp .fr', r => r.map(e => [e.querySelector('.nm').textContent, e.title, e.querySelector('.st').textContent, e.querySelector('.du').textContent]));
  assert.deepEqual(rows.map(r => r[0]), NAMES);
  assert.deepEqual(rows.map(r => r[1]), NAMES.map(n => '/Users/me/Samples/' + n));
  assert.ok(rows.every(r => r[2] === '' && /^\d\.\ds$/.test(r[3]) && +r[3].slice(0, -1) >= 0.2 && +r[3].slice(0, -1) <= 4.2), 'all done, 0.2 to 4.2 s');
  assert.equal(await page.textContent('#cp .ph .tx'), 'SAMPLES · 12 FILES / 18.4 S');
  const dots = await page.evaluate(() => {
    const d = window.__quo.dots();
    const perFile = Array(12).fill(0);
    d.forEach(x => perFile[x.f]++);
    return { n: d.length, perFile, tones: d.every(x => x.b >= 0 && x.b <= 1), sizes: d.every(x => x.s >= 0.75 && x.s <= 2.11 + 1e-9) };
  });
  assert.deepEqual(dots, { n: 1500, perFile: Array(12).fill(125), tones: true, sizes: true });

  // Mute, solo and unsolo re-mark the dots; remove and clear edit the list.
  await page.click('#cp .fr >> nth=0 >> .rb.m');
  assert.deepEqual(await mutedFiles(page), [0]);
  await page.click('#cp .fr >> nth=2 >> .rb.s');
  assert.deepEqual(await mutedFiles(page), [0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
  await page.click('#cunsolo');
  assert.deepEqual(await mutedFiles(page), [0]);
  assert.equal(await page.$$eval('#cunsolo', e => e.length), 0);
  await page.hover('#cp .fr >> nth=1');
  await page.click('#cp .fr >> nth=1 >> .rm');
  await page.click('#cp .fr >> nth=1 >> .rm');
  assert.equal(await page.$$eval('#cp .fr', r => r.length), 11);
  assert.equal(await page.evaluate(() => window.__quo.dots().filter(d => d.f === 1).length), 0);
  await page.click('#cp .fr >> nth=0 >> .play');
  assert.equal(await page.$$eval('#cp .play.on', b => b.length), 1);
  await page.click('#cp .fr >> nth=0 >> .play');
  assert.equal(await page.$$eval('#cp .play.on', b => b.length), 0);
  await page.click('#cclear');
  await page.click('#cclear');
  assert.equal(await page.$$eval('#cp .fr', r => r.length), 0);
  assert.equal(await page.evaluate(() => window.__quo.dots().length), 0);
  await page.click('#cfact');
  assert.equal(await page.$$eval('#cp .fr', r => r.length), 12, 'the factory link loads them again');
  await context.close();
});

test('the Samples button rests once the mock files are in, however often they are added, removed or cleared', async () => {
  const { page, context } = await suite.open();
  const busy = () => page.evaluate(() => document.getElementById('cor').classList.contains('busy'));
  await page.click('#cor');
  for (const step of ['+ FILES', '+ FILES again', '+ FOLDER']) {
    await page.click(step === '+ FOLDER' ? '#cdir' : '#cadd');
    assert.equal(await busy(), false, step);
  }
  await page.hover('#cp .fr >> nth=0');
  await page.click('#cp .fr >> nth=0 >> .rm');
  await page.click('#cp .fr >> nth=0 >> .rm');
  assert.equal(await busy(), false, 'a file removed');
  await page.click('#cclear');
  await page.click('#cclear');
  assert.equal(await busy(), false, 'the list cleared');
  await page.click('#cadd');
  assert.equal(await busy(), false, '+ FILES after clearing');
  await context.close();
});

test('mock presets: saving adds and selects, stepping moves, deleting removes', async () => {
  const { page, context } = await suite.open();
  await page.click('#pnext');
  assert.equal(await page.textContent('#pre .nm'), 'FREEZE');
  await page.click('#pprev');
  await page.click('#pprev');
  assert.equal(await page.textContent('#pre .nm'), 'MY VOCAL SAMPLES');
  await page.click('#pre');
  await page.fill('#pname', ' Late Night ');
  await page.press('#pname', 'Enter');
  assert.equal(await page.textContent('#pre .nm'), 'LATE NIGHT');
  assert.deepEqual(await page.$$eval('#pp .pr .del', d => d.length), 2);
  await page.hover('#pp .pr:has-text("LATE NIGHT")');
  await page.click('#pp .pr:has-text("LATE NIGHT") .del');
  await page.click('#pp .pr:has-text("LATE NIGHT") .del');
  assert.deepEqual(await page.$$eval('#pp .pr .del', d => d.length), 1);
  await page.click('#pp .pr:has-text("STUTTER")');
  assert.equal(await page.textContent('#pre .nm'), 'STUTTER');
  await context.close();
});

test('address-line words: ?cp, ?pp and ?sp open a panel, ?byp shows bypass, ?dbg the overlay', async () => {
  for (const [query, panels] of [['?cp', ['cp']], ['?pp', ['pp']], ['?sp', ['sp']], ['?byp&dbg', []], ['?cpx', []]]) {
    const { page, context } = await suite.open({ query });
    await page.waitForTimeout(700);
    assert.deepEqual(await shownPanels(page), panels, query);
    const state = await page.evaluate(() => [document.getElementById('byp').classList.contains('on'),
      window.__texts.some(t => t.endsWith(' mock'))]);
    assert.deepEqual(state, [query === '?byp&dbg', query === '?byp&dbg'], query);
    await context.close();
  }
});

test('?demo loads the mock files and plays: energy, ring, hits, heat, and the auditioned file walked', async () => {
  const { page, context, errors } = await suite.open({ query: '?demo&dbg' });
  await sleep(1200);
  const first = await page.evaluate(() => {
    const d = window.__quo.dots();
    return { n: d.length, lit: d.filter(x => x.g > 0.05).length, heat: d.filter(x => x.ht > 0).length, bands: window.__quo.bands().filter(b => b > 0).length };
  });
  assert.equal(first.n, 1500);
  assert.ok(first.lit > 0 && first.bands > 10, JSON.stringify(first));
  await page.waitForFunction(() => window.__quo.dots().some(d => d.ht > 0), null, { timeout: 3000 });
  const overlay = await page.evaluate(() => window.__texts.filter(t => t.startsWith('dots ')).at(-1));
  assert.match(overlay, /^dots 1500 · map yes · colour \d\.\d\d · energyS \d\.\d{3}$/);

  // Auditioning file 3 (dots 375 to 499) walks its own dots, one per step, from the first: every
  // raise of a dot of that file to 0.9 or more is recorded as it is written.
  await page.evaluate(() => {
    window.__raised = [];
    window.__quo.dots().forEach((dot, j) => {
      if (dot.f !== 3) return;
      let g = dot.g;
      Object.defineProperty(dot, 'g', { get: () => g, set: v => { if (v >= 0.9 && v > g) window.__raised.push(j); g = v; } });
    });
  });
  await page.click('#cor');
  await page.click('#cp .fr >> nth=3 >> .play');
  await page.waitForFunction(() => [375, 376, 377, 378, 379, 380].every(j => window.__raised.includes(j)), null, { timeout: 10000 });
  assert.deepEqual(errors, []);
  await context.close();
});
