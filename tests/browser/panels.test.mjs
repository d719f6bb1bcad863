// The top bar and its three panels, the keyboard and hostile texts, with the page in native mode
// against a stand-in bridge that records what the page sends and plays the processor's events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, sent, clearSent, fire, sleep, violations } from './harness.mjs';

const suite = browserSuite();

const file = (name, fields = {}) => ({
  name, path: '/Samples/' + name, st: 'done', muted: false, soloed: false, sec: 2.5, ci: 0, msg: '', b: 0.5, ...fields,
});
const corpusEvent = (files, fields = {}) => ({
  files, dis: [], summary: '', loading: false, progress: 0, mapping: false, factory: false, ...fields,
});
const actions = async page => (await sent(page)).filter(m => m.type !== 'hb');

// A page the editor has answered: its "ready" got "state", so it says ready no more.
async function nativePage() {
  const opened = await suite.open({ native: true });
  await fire(opened.page, 'state', { p: {}, frozen: false, undoOk: false, redoOk: false, preset: '', latencyMs: 0 });
  await sleep(100);
  await clearSent(opened.page);
  return opened;
}

test('one panel at a time: each button opens its own and asks for its data; Escape and outside presses close', async () => {
  const { page, context, errors } = await nativePage();
  const shown = () => page.evaluate(() => ['pp', 'cp', 'sp'].filter(id => document.getElementById(id).classList.contains('show')));

  await page.click('#pre');
  assert.deepEqual(await shown(), ['pp']);
  assert.ok(await page.evaluate(() => document.getElementById('pre').classList.contains('open')));
  await page.click('#cor');
  assert.deepEqual(await shown(), ['cp']);
  assert.equal(await page.evaluate(() => document.getElementById('pre').classList.contains('open')), false);
  await page.click('#set');
  assert.deepEqual(await shown(), ['sp']);
  assert.deepEqual((await actions(page)).map(m => m.type), ['presets', 'corpus', 'settings']);

  await page.click('#sp .ph');
  assert.deepEqual(await shown(), ['sp'], 'a press inside the panel keeps it');
  await page.keyboard.press('Escape');
  assert.deepEqual(await shown(), []);
  await page.click('#set');
  await page.mouse.click(20, 320);
  assert.deepEqual(await shown(), [], 'a press on the canvas closes it');
  await page.click('#cor');
  await page.mouse.click(120, 320, { button: 'right' });
  assert.deepEqual(await shown(), ['cp'], 'the right button on the canvas does not');
  await page.click('.wm', { force: true });
  assert.deepEqual(await shown(), [], 'nor does any other press outside it');
  await page.click('#cor');
  await page.click('#cor');
  assert.deepEqual(await shown(), [], 'its own button toggles it');
  assert.deepEqual(errors, []);
  await context.close();
});

test('presets: rows, stepping with wrap-around, the 40-character name field, blank names, two-click delete', async () => {
  const { page, context } = await nativePage();
  await fire(page, 'presets', { factory: ['Default', 'Freeze'], user: ['Mine', 'Yours'], current: 'Freeze' });
  assert.equal(await page.textContent('#pre .nm'), 'FREEZE');
  await page.click('#pre');
  const rows = await page.$$eval('#pp .pr', rs => rs.map(r => [r.querySelector('.nm').textContent, r.classList.contains('cur'), !!r.querySelector('.del')]));
  assert.deepEqual(rows, [['DEFAULT', false, false], ['FREEZE', true, false], ['MINE', false, true], ['YOURS', false, true]]);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'pname');

  // Stepping follows the current name that the processor reports, and wraps at both ends.
  await clearSent(page);
  const steps = [['Freeze', '#pnext', 'Mine'], ['Yours', '#pnext', 'Default'], ['Default', '#pprev', 'Yours'],
    ['Gone', '#pnext', 'Default'], ['Gone', '#pprev', 'Yours']];
  for (const [current, buttonId, expected] of steps) {
    await fire(page, 'presets', { factory: ['Default', 'Freeze'], user: ['Mine', 'Yours'], current });
    await clearSent(page);
    await page.click(buttonId);
    assert.deepEqual(await actions(page), [{ type: 'loadPreset', name: expected, v: 1 }], `${buttonId} from ${current}`);
  }
  await fire(page, 'presets', { factory: ['Default', 'Freeze'], user: [], current: 'Gone' });
  await clearSent(page);
  await page.click('#pprev');
  assert.deepEqual(await actions(page), [{ type: 'loadPreset', name: 'Freeze', v: 1 }], 'previous without user presets');
  await fire(page, 'presets', { factory: [], user: [], current: '' });
  await clearSent(page);
  await page.click('#pnext');
  assert.deepEqual(await actions(page), [], 'an empty list steps nowhere');
  assert.equal(await page.textContent('#pre .nm'), 'PRESETS');
  assert.equal(await page.evaluate(() => document.getElementById('pp').classList.contains('show')), false,
    'the arrows are outside the panel: pressing them closed it');
  await page.click('#pre');
  assert.match(await page.textContent('#pp'), /NOTHING SAVED YET · A SAVED PRESET KEEPS THESE SETTINGS AND THE LOADED SAMPLES/);

  // The name field: 40 characters at most, trimmed, blanks not saved, shortcuts not taken.
  await fire(page, 'presets', { factory: ['Default'], user: ['Mine', 'Yours'], current: 'Default' });
  await clearSent(page);
  await page.fill('#pname', '');
  await page.type('#pname', 'x'.repeat(45));
  assert.equal((await page.inputValue('#pname')).length, 40);
  await page.fill('#pname', '   ');
  await page.press('#pname', 'Enter');
  await page.click('#psave');
  await page.fill('#pname', '');
  await page.type('#pname', 'fbr');
  assert.deepEqual(await actions(page), [], 'blank names are not saved and typed letters are no shortcuts');
  await page.fill('#pname', '  Night Drive  ');
  await page.press('#pname', 'Enter');
  await page.fill('#pname', 'Dawn');
  await page.click('#psave');
  assert.deepEqual(await actions(page), [{ type: 'savePreset', name: 'Night Drive', v: 1 }, { type: 'savePreset', name: 'Dawn', v: 1 }]);
  assert.equal(await page.inputValue('#pname'), 'Dawn');
  await fire(page, 'presets', { factory: ['Default'], user: ['Mine', 'Yours', 'Dawn'], current: 'Dawn' });
  assert.equal(await page.inputValue('#pname'), 'Dawn', 're-rendering keeps what is typed');

  // Delete: the first click arms, arming another disarms the first, the second click deletes.
  await clearSent(page);
  const del = i => page.locator('#pp .pr').nth(i).locator('.del');
  await page.hover('#pp .pr >> nth=1');
  await del(1).click();
  assert.equal(await del(1).textContent(), 'DELETE?');
  await page.hover('#pp .pr >> nth=2');
  await del(2).click();
  assert.equal(await del(1).textContent(), '×');
  assert.deepEqual(await actions(page), []);
  await del(2).click();
  assert.deepEqual(await actions(page), [{ type: 'deletePreset', name: 'Yours', v: 1 }]);
  await clearSent(page);
  await page.click('#pp .pr >> nth=0');
  assert.deepEqual(await actions(page), [{ type: 'loadPreset', name: 'Default', v: 1 }]);
  await page.press('#pname', 'Escape');
  assert.equal(await page.evaluate(() => document.getElementById('pp').classList.contains('show')), false);
  await context.close();
});

test('samples: row states, marks and durations, the header, progress, playing, drops', async () => {
  const { page, context } = await nativePage();
  await page.click('#cor');
  const files = [
    file('kick.wav', { sec: 0.42 }),
    file('pad.wav', { st: 'loading', sec: 0 }),
    file('rain.wav', { st: 'pending', sec: 75 }),
    file('gone.aif', { st: 'missing', msg: 'file not found or unreadable', b: -1 }),
    file('bad.mp3', { st: 'failed', msg: 'read error', b: -1 }),
    file('huge.wav', { st: 'rejected', msg: 'sample RAM budget exceeded', b: -1, sec: 7200 }),
    file('quiet.wav', { muted: true, soloed: true }),
  ];
  await fire(page, 'corpus', corpusEvent(files, { summary: '3 files / 2.5 min', mapping: true }));
  assert.equal(await page.textContent('#cp .ph .tx'), 'SAMPLES · 3 FILES / 2.5 MIN · MAPPING');
  const rows = await page.$$eval('#cp .fr', rs => rs.map(r => ({
    cls: [...r.classList].filter(c => c !== 'fr').join(' '), name: r.querySelector('.nm').textContent,
    mark: r.querySelector('.st').textContent, dur: r.querySelector('.du').textContent, title: r.title,
    playable: !r.querySelector('.play').disabled, red: getComputedStyle(r.querySelector('.st')).color,
  })));
  const red = 'rgb(228, 122, 106)';
  assert.deepEqual(rows.map(r => [r.cls, r.mark, r.dur, r.playable]), [
    ['', '', '0.4s', true],
    ['ld', '…', '', false],
    ['ld', '…', '1.3m', false],
    ['bad', 'MISSING', '2.5s', true],
    ['bad', 'FAILED', '2.5s', true],
    ['bad', 'RAM', '2.0h', true],
    ['mu', '', '2.5s', true],
  ]);
  assert.equal(rows[5].red, red, 'a rejected row shows RAM in red');
  assert.equal(rows[3].title, '/Samples/gone.aif · file not found or unreadable');
  assert.equal(rows[0].title, '/Samples/kick.wav');
  const swatches = await page.$$eval('#cp .fr .sw', s => s.map(e => e.style.background));
  assert.equal(swatches[0], 'rgb(204, 71, 120)', 'the swatch takes the tone colour');
  assert.equal(swatches[3], '', 'no tone, no colour');
  assert.deepEqual(await page.$$eval('#cp .rb.m.on, #cp .rb.s.on', b => b.length), 2);

  // Row buttons: mute and solo send the opposite of the row's flag; UNSOLO, REVEAL, adding.
  await clearSent(page);
  await page.click('#cp .fr >> nth=0 >> .rb.m');
  await page.click('#cp .fr >> nth=6 >> .rb.s');
  await page.click('#cp .fr >> nth=0 >> .play');
  await page.click('#cunsolo');
  await page.click('#creveal');
  await page.click('#cadd');
  await page.click('#cdir');
  await page.dblclick('#cp .fr >> nth=3 >> .nm');
  await page.dblclick('#cp .fr >> nth=4 >> .nm');
  assert.deepEqual((await actions(page)).map(({ v, ...m }) => m), [
    { type: 'mute', index: 0, on: true }, { type: 'solo', index: 6, on: false }, { type: 'audition', index: 0 },
    { type: 'unsoloAll' }, { type: 'revealFile', index: 0 }, { type: 'addFiles' }, { type: 'addFolder' },
    { type: 'locate', index: 3 },
  ]);
  assert.equal(await page.getAttribute('#creveal', 'title'), 'Reveal the first file in Finder');

  // Remove and clear each need two clicks; another armed mark disarms the first.
  await clearSent(page);
  await page.hover('#cp .fr >> nth=1');
  await page.click('#cp .fr >> nth=1 >> .rm');
  assert.equal(await page.textContent('#cp .fr >> nth=1 >> .rm'), 'REMOVE?');
  await page.click('#cclear');
  assert.equal(await page.textContent('#cclear'), 'CLEAR ALL?');
  assert.equal(await page.textContent('#cp .fr >> nth=1 >> .rm'), '×');
  await page.click('#cclear');
  await page.hover('#cp .fr >> nth=2');
  await page.click('#cp .fr >> nth=2 >> .rm');
  await page.click('#cp .fr >> nth=2 >> .rm');
  assert.deepEqual((await actions(page)).map(m => [m.type, m.index]), [['clearCorpus', undefined], ['removeFile', 2]]);

  // Progress in place from "viz"; rows go from loading to done with the next "corpus".
  const list = await page.$('#cp .scr');
  await fire(page, 'viz', { loading: true, progress: 0.42, mapping: false });
  assert.equal(await page.$eval('#cp .prog', p => p.classList.contains('on') && p.firstChild.style.width), '42%');
  assert.equal(await page.evaluate(l => l.isConnected, list), true, 'the list is not rebuilt for progress');
  assert.ok(await page.evaluate(() => document.getElementById('cor').classList.contains('busy')));
  await fire(page, 'corpus', corpusEvent(files.map(f => ({ ...f, st: 'done' })), { summary: '7 files / 2.2 h' }));
  assert.deepEqual(await page.$$eval('#cp .fr.ld', r => r.length), 0);
  assert.equal(await page.evaluate(() => document.getElementById('cor').className), 'tb open has');
  assert.equal(await page.$eval('#cp .prog', p => p.classList.contains('on')), false);

  // Playing follows "aud" on the play buttons alone.
  const row = await page.$('#cp .fr >> nth=1');
  await fire(page, 'viz', { aud: { i: 1, on: true, ci: -1 } });
  assert.deepEqual(await page.$$eval('#cp .play', b => b.map(e => e.classList.contains('on'))), [false, true, false, false, false, false, false]);
  assert.equal(await page.evaluate(r => r.isConnected, row), true);
  await fire(page, 'viz', { aud: { i: 1, on: false, ci: -1 } });
  assert.equal(await page.$$eval('#cp .play.on', b => b.length), 0);

  await fire(page, 'drop', { over: true });
  assert.ok(await page.evaluate(() => document.getElementById('cp').classList.contains('drop')));
  await fire(page, 'drop', { over: false });
  assert.equal(await page.evaluate(() => document.getElementById('cp').classList.contains('drop')), false);
  await context.close();
});

test('samples: the empty list, with and without the factory folder', async () => {
  const { page, context } = await nativePage();
  await page.click('#cor');
  await fire(page, 'corpus', corpusEvent([], { factory: false }));
  const lines = await page.$$eval('#cp .empty > *', e => e.map(x => x.textContent));
  assert.deepEqual(lines, ['NO SAMPLES YET', 'DROP FILES OR FOLDERS HERE, OR ADD THEM BELOW', 'SIMILAR SOUNDS SIT CLOSE TOGETHER ON THE SPHERE']);
  assert.deepEqual(await page.$$eval('#cclear, #creveal, #cunsolo, #cfact', e => e.length), 0);
  await fire(page, 'corpus', corpusEvent([], { factory: true }));
  await clearSent(page);
  await page.click('#cfact');
  assert.deepEqual(await actions(page), [{ type: 'loadFactory', v: 1 }]);
  assert.equal(await page.textContent('#cfact'), 'LOAD THE FACTORY SAMPLES');
  await context.close();
});

test('settings: switches, block, live controls, RAM, cache and log, updated in place', async () => {
  const { page, context } = await nativePage();
  await fire(page, 'settings', { autoThrottle: true, ramGB: 4, cache: '/home/ann/.cache/Orvelant', version: '1.0.1', build: 'abc1234' });
  await page.click('#set');
  const lit = () => page.$$eval('#sp .seg.lit', b => b.map(e => e.textContent));
  assert.deepEqual(await lit(), ['MEL', 'STEREO', '2048', 'ON', '4']);
  assert.equal(await page.textContent('#sp .sr:has-text("ANALYSIS CACHE") small'), '~/.cache/Orvelant');
  assert.equal(await page.getAttribute('#sp .sr:has-text("ANALYSIS CACHE") small', 'title'), '/home/ann/.cache/Orvelant');
  assert.equal(await page.getAttribute('#sp .seg:text-is("MEL")', 'title'), 'Mel · Match on 64 Perceptual Bands (On) or 513 Linear Bins (Off: Sharper, More CPU)');

  await clearSent(page);
  for (const label of ['ONESHOT', 'MEL', 'STEREO', '1024', '4096', 'FREEZE', 'RESET', 'UNDO', 'REDO', 'OFF', '8 GB', 'FOLDER…', 'OPEN FOLDER']) {
    await page.click(`#sp .seg:text-is("${label}")`);
  }
  await page.click('#sp .sr:has-text("ANALYSIS CACHE") .seg:text-is("CLEAR")');
  assert.deepEqual((await actions(page)).map(({ v, ...m }) => m), [
    { type: 'setParam', id: 'oneShot', value: 1 }, { type: 'setParam', id: 'useMel', value: 0 },
    { type: 'setParam', id: 'stereoLink', value: 0 }, { type: 'setParam', id: 'internalBlock', value: 0 },
    { type: 'setParam', id: 'internalBlock', value: 1 }, { type: 'freeze', on: true }, { type: 'reset' },
    { type: 'setParam', id: 'autoThrottle', value: 0 }, { type: 'setSetting', key: 'ramGB', value: 8 },
    { type: 'chooseCache' }, { type: 'openLogs' }, { type: 'clearCache' },
  ], 'UNDO and REDO send nothing while not possible');
  assert.deepEqual(await lit(), ['ONESHOT', '4096', 'FREEZE', 'OFF', '4'], 'the RAM choice waits for "settings"');
  assert.equal(await page.textContent('#sp .sr:has-text("SWITCHES") .seg >> nth=2'), 'DUAL');
  assert.equal(await page.textContent('#sp .sr:has-text("ANALYSIS CACHE") .seg >> nth=1'), 'CLEARED');
  await page.waitForFunction(() => [...document.querySelectorAll('#sp .seg')].some(b => b.textContent === 'CLEAR'), null, { timeout: 5000 });

  // Values that arrive while the panel is open change it in place, without a rebuild.
  const mel = await page.$('#sp .seg:text-is("MEL")');
  await fire(page, 'viz', { p: { useMel: [1, 'on'], stereoLink: [1, 'on'], internalBlock: [0.5, '2048'] }, frozen: false, undoOk: true, redoOk: false });
  assert.deepEqual(await lit(), ['ONESHOT', 'MEL', 'STEREO', '2048', 'OFF', '4']);
  assert.equal(await page.evaluate(b => b.isConnected, mel), true);
  assert.deepEqual(await page.$$eval('#sp .seg.off', b => b.map(e => e.textContent)), ['REDO']);
  await clearSent(page);
  await page.click('#sp .seg:text-is("UNDO")');
  await page.click('#sp .seg:text-is("REDO")');
  assert.deepEqual(await actions(page), [{ type: 'undo', v: 1 }]);
  await fire(page, 'settings', { autoThrottle: false, ramGB: 3, cache: '/Users/me/cache' });
  assert.deepEqual(await lit(), ['ONESHOT', 'MEL', 'STEREO', '2048', 'OFF'], 'a RAM budget not offered lights none');
  assert.equal(await page.textContent('#sp .sr:has-text("ANALYSIS CACHE") small'), '~/cache');
  await context.close();
});

test('status line: texts, rounding and the warning colour', async () => {
  const { page, context } = await nativePage();
  await page.click('#set');
  // The line is re-rendered only by a "viz" that arrives on every fifteenth animation frame, so
  // the same "viz" is sent until the line shows it (or fifteen seconds pass: a page starved by a
  // loaded machine draws few frames).
  const expectLine = async (viz, expected) => {
    const until = Date.now() + 15000;
    let got;
    do {
      await fire(page, 'viz', viz);
      await sleep(8);
      got = await page.$eval('#sst', s => [s.textContent, s.classList.contains('warn')]);
    } while (got[0] !== expected[0] && Date.now() < until);
    assert.deepEqual(got, expected);
  };
  await expectLine({ cpu: 0.234, drops: 0, throttled: false, effP: 1000, latencyMs: 0 }, ['NO SAMPLES · CPU 23% · 0 DROPS', false]);
  await expectLine({ cpu: 1.7, drops: 1, throttled: true, effP: 2500, latencyMs: 83.33 }, ['NO SAMPLES · LATENCY 83 MS · CPU 100% · 1 DROP · THROTTLED TO 2500', true]);
  await fire(page, 'corpus', corpusEvent([file('a.wav')], { summary: '1 file / 2.5 s' }));
  await expectLine({ cpu: 0, drops: 2, throttled: false, effP: 0 }, ['1 FILE / 2.5 S · LATENCY 83 MS · CPU 0% · 2 DROPS', true]);
  await expectLine({ cpu: 0.05, drops: 0, loading: true, progress: 0.376 }, ['ANALYSING 38% · LATENCY 83 MS · CPU 5% · 0 DROPS', false]);
  // The standalone program's missing device leads the line, in the warning colour, until it is open.
  const settings = { autoThrottle: true, ramGB: 2, cache: '/c', version: '1.0.1', build: 'abcdef0' };
  await fire(page, 'settings', { ...settings, audio: 'no audio input or output device is open (Options > Audio/MIDI Settings)' });
  await expectLine({ cpu: 0.05, drops: 0, loading: true, progress: 0.5 },
    ['NO AUDIO INPUT OR OUTPUT DEVICE IS OPEN (OPTIONS > AUDIO/MIDI SETTINGS) · ANALYSING 50% · LATENCY 83 MS · CPU 5% · 0 DROPS', true]);
  await fire(page, 'settings', settings);
  await expectLine({ cpu: 0.05, drops: 0, loading: true, progress: 0.5 }, ['ANALYSING 50% · LATENCY 83 MS · CPU 5% · 0 DROPS', false]);
  await context.close();
});

test('keyboard: undo and redo only when possible, Escape, R, F, B and D in either case', async () => {
  const { page, context } = await nativePage();
  await page.mouse.move(5, 300);
  for (const keys of ['Control+z', 'Control+Shift+z', 'Control+a', 'Meta+z']) await page.keyboard.press(keys);
  assert.deepEqual(await actions(page), [], 'nothing while undo and redo are not possible');
  await fire(page, 'viz', { undoOk: true, redoOk: true });
  for (const keys of ['Control+z', 'Control+Shift+Z', 'Meta+z', 'Meta+Shift+z', 'Control+r']) await page.keyboard.press(keys);
  assert.deepEqual((await actions(page)).map(m => m.type), ['undo', 'redo', 'undo', 'redo']);
  await clearSent(page);
  for (const key of ['r', 'F', 'f', 'B', 'x']) await page.keyboard.press(key);
  assert.deepEqual((await actions(page)).map(({ v, ...m }) => m), [
    { type: 'reset' }, { type: 'freeze', on: true }, { type: 'freeze', on: false }, { type: 'setParam', id: 'bypass', value: 1 },
  ]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('byp').classList.contains('on'),
    document.getElementById('stage').classList.contains('byp')]), [true, true]);
  await page.click('#byp');
  assert.deepEqual((await actions(page)).pop(), { type: 'setParam', id: 'bypass', value: 0, v: 1 });
  await fire(page, 'viz', { p: { bypass: [1, 'on'] } });
  assert.ok(await page.evaluate(() => document.getElementById('byp').classList.contains('on')), '"p" shows bypass without sending');
  assert.equal((await actions(page)).length, 5);

  await page.evaluate(() => { window.__texts.length = 0; });
  await page.keyboard.press('d');
  await page.waitForFunction(() => window.__texts.some(t => t.endsWith('native')));
  await page.keyboard.press('D');
  await page.evaluate(() => new Promise(requestAnimationFrame));
  const draws = await page.evaluate(() => { window.__texts.length = 0; return window.__draws; });
  await page.waitForFunction(n => window.__draws >= n + 2, draws);
  assert.equal(await page.evaluate(() => window.__texts.some(t => t.endsWith('native'))), false, 'D again hides it');

  await page.click('#cor');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('cp').classList.contains('show')), false);
  await context.close();
});

test('hostile names are shown as literal text and run nothing', async () => {
  const { page, context, errors, dialogs } = await nativePage();
  const tag = '<img src=x onerror=alert(1)>.wav';
  const quotes = 'it\'s "quoted" & <b>bold</b>.wav';
  await fire(page, 'corpus', corpusEvent([
    file(tag, { path: '/x/' + tag, msg: '"><svg onload=alert(2)>' }),
    file(quotes, { path: '/x/' + quotes, st: 'failed', msg: 'it\'s "bad"' }),
  ], { summary: '<script>alert(3)</script>' }));
  await fire(page, 'presets', { factory: ['<b onmouseover=alert(4)>x</b>'], user: ['"\'><img src=y onerror=alert(5)>'], current: '<i>now</i>' });
  await fire(page, 'settings', { autoThrottle: true, ramGB: 2, cache: '/home/a/"><img src=z onerror=alert(6)>' });
  for (const id of ['#cor', '#pre', '#set']) {
    await page.click(id);
    await page.hover('#stage .pp.show .scr');
    await sleep(50);
  }
  await page.click('#cor');
  const seen = await page.evaluate(() => ({
    names: [...document.querySelectorAll('#cp .fr .nm')].map(e => e.textContent),
    titles: [...document.querySelectorAll('#cp .fr')].map(e => e.title),
    header: document.querySelector('#cp .ph .tx').textContent,
    button: document.querySelector('#pre .nm').textContent,
    elements: document.querySelectorAll('#stage img, #stage svg, #stage b, #stage script').length,
    handlers: document.querySelectorAll('[onerror], [onload], [onmouseover]').length,
  }));
  assert.deepEqual(seen.names, [tag, quotes]);
  assert.deepEqual(seen.titles, ['/x/' + tag + ' · "><svg onload=alert(2)>', '/x/' + quotes + ' · it\'s "bad"']);
  assert.equal(seen.header, 'SAMPLES · <SCRIPT>ALERT(3)</SCRIPT>');
  assert.equal(seen.button, '<I>NOW</I>');
  assert.equal(seen.elements, 4, 'only the logo and the three icons: nothing was made from a name');
  assert.equal(seen.handlers, 0);
  await page.click('#pre');
  assert.deepEqual(await page.$$eval('#pp .pr .nm', n => n.map(e => e.textContent)), ['<B ONMOUSEOVER=ALERT(4)>X</B>', '"\'><IMG SRC=Y ONERROR=ALERT(5)>']);
  await page.click('#set');
  assert.equal(await page.getAttribute('#sp .sr:has-text("ANALYSIS CACHE") small', 'title'), '/home/a/"><img src=z onerror=alert(6)>');
  await sleep(300);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(errors, []);
  assert.deepEqual(await violations(page), []);
  await context.close();
});

test('events with missing or wrong-typed fields fall back and break nothing', async () => {
  const { page, context, errors } = await nativePage();
  const garbage = [null, 7, 'text', [], { p: 5, hits: 'x', heat: [[1]], bands: [null, 'a'], aud: 3 },
    { files: [null, 4, { name: 5, st: [], sec: 'long', b: '0.3' }], dis: 'x' }, { n: 1e9, x: [0], y: [] },
    { n: 2, x: [0, 'a'], y: [0, 0.5], b: ['x', 7] }, { factory: 'x', user: [1, 'ok'], current: 3 }, { id: '__proto__', t: 'x' }];
  for (const name of ['state', 'viz', 'map', 'corpus', 'presets', 'settings', 'ptext', 'drop']) {
    for (const payload of garbage) await fire(page, name, payload);
  }
  await fire(page, 'presets', { factory: 'x', user: [1, 'ok'], current: 3 });
  await page.click('#cor');
  await page.click('#pre');
  await page.click('#set');
  await sleep(200);
  assert.deepEqual(errors, []);
  assert.equal(await page.textContent('#pre .nm'), 'PRESETS');
  assert.deepEqual(await page.$$eval('#pp .pr .nm', n => n.map(e => e.textContent)), ['OK']);
  assert.deepEqual(await page.$$eval('#sp .seg.lit', b => b.map(e => e.textContent)).then(l => l.slice(-1)), ['2'], 'ramGB falls back to 2');
  await context.close();
});
