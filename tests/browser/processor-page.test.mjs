// The product's page against the real processor: the editor test program runs the processor on a
// generated input, serves the page to Chromium and prints what the page sends ("UI") and which
// events the editor sends ("EVENT"). What the page shows comes from the processor's own events, and
// what it sends changes the processor's presets, sample list, parameters and settings.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, sleep } from './harness.mjs';
import { LineProgram, buildDir, isUi, uiMessages } from './programs.mjs';
import { writeToneWav } from './wav.mjs';

let program, browser, page, dataFolder, samples;
const dialogs = [];
const errors = [];

before(async () => {
  samples = fs.mkdtempSync(path.join(os.tmpdir(), 'quorin-page-samples-'));
  browser = await launchBrowser();
  program = new LineProgram(`${buildDir}/tests/plugin/editor_harness`, []);
  const url = (await program.waitFor(l => l.startsWith('URL '), 0, 60000)).slice(4);
  // The editor counts as hidden, so its watchdog (tested in editor.test.mjs) cannot reload the
  // page in the middle of a test on a loaded machine; the answer to "home" shows it took effect.
  program.send('hide');
  program.send('home');
  dataFolder = (await program.waitFor(l => l.startsWith('DATA '), 0, 30000)).slice(5);
  const context = await browser.newContext({ viewport: { width: 600, height: 640 } });
  page = await context.newPage();
  page.on('dialog', d => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  page.on('pageerror', e => errors.push(String(e)));
  // The bridge reports a listener that throws on the console.
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(url);
});

after(async () => {
  await browser?.close();
  await program?.close(30000);
  if (samples) fs.rmSync(samples, { recursive: true, force: true });
});

// Polls check (async, returning a value or a falsy one) until it gives a truthy value.
async function until(check, what, timeoutMs = 30000) {
  let last;
  for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(100)) {
    last = await check();
    if (last) return last;
  }
  assert.fail(`${what} within ${timeoutMs} ms`);
}

// The lines one command prints, up to its "END".
async function ask(command) {
  const from = program.mark();
  program.send(command);
  await program.waitFor(l => l === 'END', from);
  return program.lines.slice(from, program.lines.indexOf('END', from));
}

async function parameter(id) {
  const from = program.mark();
  program.send(`get ${id}`);
  return Number((await program.waitFor(l => l.startsWith(`PARAM ${id} `), from)).split(' ')[2]);
}

const waitForParameter = (id, value) =>
  until(async () => Math.abs((await parameter(id)) - value) < 0.02, `${id} at ${value}`, 10000);

// The rows of the presets ("pp") or samples ("cp") panel.
const rowSelector = panel => `#${panel} .${panel === 'pp' ? 'pr' : 'fr'}`;

const rowsOf = panel => page.$$eval(rowSelector(panel), rows => rows.map(r => ({
  name: r.querySelector('.nm').textContent,
  cls: [...r.classList].filter(c => !['fr', 'pr', 'armed'].includes(c)).join(' '),
  mark: r.querySelector('.st')?.textContent,
  coloured: r.querySelector('.sw')?.style.background !== '',
})));

// Waits until the rows of a panel satisfy predicate; returns them.
async function rowsUntil(panel, predicate, what, timeoutMs = 30000) {
  let rows;
  try {
    return await until(async () => predicate(rows = await rowsOf(panel)) && rows, what, timeoutMs);
  } catch (error) {
    assert.fail(`${error.message}: ${JSON.stringify(rows)}`);
  }
}

const rowNamed = (panel, name) =>
  page.locator(rowSelector(panel)).filter({ has: page.getByText(name, { exact: true }) });

// A two-click action (delete, remove, clear all). Every event from the processor renders the open
// panel again and so disarms its marks, as it should; a second real click could then land on the
// new mark and only arm it. So the first click is real and the second is dispatched in the page,
// in the same task that checks the mark is still the armed one; whileArmed runs in between.
async function clickTwice(hover, mark, armedText, whileArmed = async () => {}) {
  for (let attempt = 1; attempt <= 20; attempt++) {
    try {
      if (hover) await hover.hover({ timeout: 5000 });
      await mark.click({ timeout: 5000 });
    } catch {
      continue;
    }
    const armed = await mark.elementHandle({ timeout: 5000 }).catch(() => null);
    if (!armed || (await armed.textContent()) !== armedText) continue;
    await whileArmed();
    const fired = await armed.evaluate((e, text) => {
      if (!e.isConnected || !e.classList.contains('armed') || e.textContent !== text) return false;
      e.click();
      return true;
    }, armedText);
    if (fired) return;
  }
  assert.fail(`${armedText} never confirmed`);
}

const presetFiles = () => fs.readdirSync(path.join(dataFolder, 'Presets')).filter(f => f.endsWith('.json'));

test('start-up: ready until answered, the requests after the processor\'s state, a heartbeat each second', async () => {
  await program.waitFor(isUi('ready'), 0, 30000);
  const readyAt = program.lines.findIndex(isUi('ready'));
  await program.waitFor(l => l === 'EVENT corpus', readyAt);
  const firstAfterReady = name => program.lines.indexOf(`EVENT ${name}`, readyAt);
  const answers = ['state', 'map', 'corpus'].map(firstAfterReady);
  assert.deepEqual([...answers].sort((a, b) => a - b), answers, 'state, then map, then corpus');
  await program.waitFor(isUi('settings'), program.lines.indexOf('EVENT state', readyAt), 10000);
  // A page that has no state 2 s after its ready says it again (less often each time); a loaded machine
  // may answer that late, so repeats may come first; none follows the answer.
  const asked = uiMessages(program).filter(m => m.type !== 'hb').map(m => m.type);
  const readies = asked.findIndex(type => type !== 'ready');
  assert.ok(readies >= 1, asked.join(' '));
  assert.deepEqual(asked.slice(readies, readies + 3), ['presets', 'corpus', 'settings']);
  assert.equal(await page.textContent('#pre .nm'), 'DEFAULT', 'the processor\'s current preset names the button');

  await until(() => program.timesOf(isUi('hb'), readyAt).length >= 5, 'five heartbeats');
  const beats = program.timesOf(isUi('hb'), readyAt);
  // Arrival times: a slow post carries the beats that waited behind it together, so only the mean
  // interval says how often the page beats.
  const mean = (beats.at(-1) - beats[0]) / (beats.length - 1);
  assert.ok(mean > 600 && mean < 1600, `a beat about every second: ${beats.map(at => at - beats[0])}`);
  // The editor's timer sends "viz" every other 16 ms tick: about 62 in two seconds. A loaded
  // machine delays the message thread and so drops ticks; the busiest two seconds show the rate.
  const vizTimes = program.timesOf(l => l === 'EVENT viz', readyAt);
  const inTwoSeconds = vizTimes.map(start => vizTimes.filter(at => at >= start && at < start + 2000).length);
  const busiest = Math.max(...inTwoSeconds);
  assert.ok(busiest >= 36 && busiest <= 80, `at most ${busiest} "viz" in 2 s`);
  assert.equal(uiMessages(program).filter(m => m.type === 'ready').length, readies, 'no ready once answered');
  assert.ok(uiMessages(program).every(m => m.v === 1), 'every message carries v: 1');
});

test('presets: the processor\'s rows, the name field, a saved preset on disk, stepping, two-click delete', async () => {
  await page.click('#pre');
  const factory = await rowsUntil('pp', rows => rows.length > 0, 'factory rows');
  assert.match(await page.textContent('#pp'), /NOTHING SAVED YET/);
  assert.deepEqual(presetFiles(), [], 'no user preset in a fresh data folder');

  await page.fill('#pname', '');
  await page.type('#pname', 'y'.repeat(45));
  assert.equal((await page.inputValue('#pname')).length, 40, 'the field takes 40 characters');
  await page.fill('#pname', '   ');
  await page.press('#pname', 'Enter');

  await page.fill('#pname', '  Night Drive ');
  await page.click('#psave');
  const rows = await rowsUntil('pp', r => r.some(x => x.name === 'NIGHT DRIVE' && x.cls === 'cur'),
    'the saved preset is listed as the current one');
  assert.deepEqual(uiMessages(program).filter(m => m.type === 'savePreset').map(m => m.name), ['Night Drive'],
    'a blank name saves nothing; the name goes out trimmed');
  assert.equal(rows.at(-1).name, 'NIGHT DRIVE', 'a user preset follows the factory ones');
  assert.deepEqual(presetFiles(), ['Night Drive.json']);
  assert.equal(await page.textContent('#pre .nm'), 'NIGHT DRIVE');

  // The user preset is the last entry: the next one wraps to the first factory preset and back.
  await page.click('#pnext');
  await page.waitForFunction(name => document.querySelector('#pre .nm').textContent === name, factory[0].name);
  await page.click('#pprev');
  await page.waitForFunction(() => document.querySelector('#pre .nm').textContent === 'NIGHT DRIVE');

  await page.click('#pre');
  await rowsUntil('pp', r => r.some(x => x.name === 'NIGHT DRIVE'), 'the saved preset is listed');
  const row = rowNamed('pp', 'NIGHT DRIVE');
  await clickTwice(row, row.locator('.del'), 'DELETE?', async () => {
    assert.deepEqual(presetFiles(), ['Night Drive.json'], 'one click deletes nothing');
  });
  await rowsUntil('pp', r => !r.some(x => x.name === 'NIGHT DRIVE'), 'the deleted preset goes');
  assert.deepEqual(presetFiles(), [], 'gone from disk');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('pp').classList.contains('show'));
});

test('samples: rows load to done, hostile names stay text, mute, solo, unsolo, locate, remove, clear', async () => {
  const names = ['tone.wav', '<img src=x onerror=alert(1)>.wav', 'say "hi" it\'s.wav'];
  names.forEach((name, i) => writeToneWav(path.join(samples, name), { seconds: 3, hz: 220 * (i + 1) }));
  await page.click('#cor');
  program.send(`add ${[...names, 'gone.wav'].map(n => path.join(samples, n)).join('\t')}`);
  let rows = await rowsUntil('cp', r => r.length === 4 && r.slice(0, 3).every(x => x.mark === '') && r[3].mark === 'MISSING',
    'three rows done and one missing', 60000);
  assert.deepEqual(rows.map(r => r.name), [...names, 'gone.wav'], 'names shown literally');
  assert.equal(rows[3].cls, 'bad');
  assert.equal(await page.$$eval('#cp img, #cp [onerror]', e => e.length), 0, 'no markup from a name');
  assert.deepEqual(dialogs, [], 'no script from a name');
  assert.match(await page.textContent('#cp .ph .tx'), /^SAMPLES · 3 FILES \/ 9\.0 S/);
  // The processor's map gives each loaded file its tone colour.
  await rowsUntil('cp', r => r.slice(0, 3).every(x => x.coloured) && !r[3].coloured, 'tone colours from the map', 60000);

  await rowNamed('cp', names[0]).locator('.rb.m').click();
  await rowsUntil('cp', r => r[0].cls === 'mu', 'the first row muted by the processor');
  await rowNamed('cp', names[1]).locator('.rb.s').click();
  await page.waitForSelector('#cp .fr:nth-child(2) .rb.s.on');
  await page.click('#cunsolo');
  await page.waitForFunction(() => !document.querySelector('#cp .rb.s.on') && !document.getElementById('cunsolo'));

  // A double-click on the missing row opens the locate chooser; the chosen file takes its place.
  const from = program.mark();
  await until(async () => {
    await rowNamed('cp', 'gone.wav').locator('.nm').dblclick();
    return program.waitFor(isUi('locate', m => m.index === 3), from, 3000).catch(() => false);
  }, 'a locate request');
  await program.waitFor(l => l === 'CHOOSER Locate gone.wav', from);
  writeToneWav(path.join(samples, 'found.wav'), { seconds: 2 });
  program.send(`choose ${path.join(samples, 'found.wav')}`);
  rows = await rowsUntil('cp', r => r.length === 4 && r[3].name === 'found.wav' && r[3].mark === '', 'the located file loads');

  const second = rowNamed('cp', names[1]);
  await clickTwice(second, second.locator('.rm'), 'REMOVE?', async () => {
    assert.equal((await rowsOf('cp')).length, 4, 'one click removes nothing');
  });
  rows = await rowsUntil('cp', r => r.length === 3, 'one row removed');
  assert.deepEqual(rows.map(r => r.name), [names[0], names[2], 'found.wav']);

  await clickTwice(null, page.locator('#cclear'), 'CLEAR ALL?');
  await page.waitForFunction(() => /NO SAMPLES YET/.test(document.getElementById('cp').textContent));
  assert.deepEqual(errors, []);
});

test('a file beyond the sample RAM budget is refused in red; a budget chosen on the page lets it load', async () => {
  const big = path.join(samples, 'big.wav');
  writeToneWav(big, { seconds: 4 });
  program.send('budget 1000');
  program.send(`add ${big}`);
  let rows = await rowsUntil('cp', r => r.length === 1 && r[0].mark === 'RAM', 'the refused row', 60000);
  assert.equal(rows[0].cls, 'bad');
  assert.equal(await page.$eval('#cp .fr .st', e => getComputedStyle(e).color), 'rgb(228, 122, 106)');
  assert.match(await page.getAttribute('#cp .fr', 'title'), /· sample RAM budget exceeded$/);

  // The processor's "settings" answer lights the chosen budget.
  await page.click('#set');
  await page.locator('#sp .seg', { hasText: /^4$/ }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('#sp .seg.lit')].some(b => b.textContent === '4'));

  await page.click('#cor');
  await clickTwice(null, page.locator('#cclear'), 'CLEAR ALL?');
  await page.waitForFunction(() => /NO SAMPLES YET/.test(document.getElementById('cp').textContent));
  program.send(`add ${big}`);
  rows = await rowsUntil('cp', r => r.length === 1 && r[0].mark === '' && r[0].cls === '', 'the file loads', 60000);
  await clickTwice(null, page.locator('#cclear'), 'CLEAR ALL?');
  await page.keyboard.press('Escape');
  assert.deepEqual(errors, []);
});

test('a fader drag sets the processor\'s parameter in one step that the keyboard undoes and redoes', async () => {
  assert.equal(await parameter('mix'), 1);
  // The MIX fader: 60 px down from full is half.
  const box = await page.locator('#fd .fd >> nth=5').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 60, { steps: 6 });
  await page.mouse.up();
  await waitForParameter('mix', 0.5);
  await until(async () => (await ask('undo'))[0] === 'UNDO Mix', 'the drag as the newest undo step');

  // The settings panel shows when the processor can undo or redo; the keys act only then.
  await page.click('#set');
  const available = name => page.waitForFunction(
    text => [...document.querySelectorAll('#sp .seg')].some(b => b.textContent === text && !b.classList.contains('off')), name);
  await available('UNDO');
  await page.keyboard.press('Control+z');
  await waitForParameter('mix', 1);
  await available('REDO');
  await page.keyboard.press('Control+Shift+z');
  await waitForParameter('mix', 0.5);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('sp').classList.contains('show'));
  assert.deepEqual(errors, []);
});

test('presets: a factory name is refused with a message, a saved name is replaced only once the user says so', async () => {
  await page.click('#pre');
  await rowsUntil('pp', rows => rows.length > 0, 'the preset rows');
  const save = async name => {
    await page.fill('#pname', name);
    await page.click('#psave');
  };
  const answered = text => page.waitForFunction(t => document.getElementById('pask')?.textContent === t, text);

  await save('Air and Hiss');
  await answered('“AIR AND HISS” IS A FACTORY PRESET · CHOOSE ANOTHER NAME');
  // Read in the page as it is now: every "presets" event renders the panel, and its message, anew.
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('pask')).color), 'rgb(228, 122, 106)');
  await save('..');
  await answered('THIS NAME CANNOT BE A FILE NAME · CHOOSE ANOTHER');
  assert.deepEqual(presetFiles(), [], 'neither was written');
  // Typing a new name takes the message away.
  await page.type('#pname', 'x');
  assert.equal(await page.$('#pask'), null);

  const file = path.join(dataFolder, 'Presets', 'Night Drive.json');
  const mixSaved = () => JSON.parse(fs.readFileSync(file, 'utf8')).params.mix;
  await save('Night Drive');
  await rowsUntil('pp', r => r.some(x => x.name === 'NIGHT DRIVE'), 'the saved preset listed');
  assert.equal(await page.$('#pask'), null, 'a new name asks nothing');
  const before = mixSaved();
  program.send('set mix 0.3');
  await waitForParameter('mix', 0.3);

  await save('Night Drive');
  await answered('REPLACE THE SAVED “NIGHT DRIVE”?CANCELREPLACE');
  assert.equal(mixSaved(), before, 'nothing written before the user answers');
  await page.click('#pcancel');
  await page.waitForFunction(() => !document.getElementById('pask'));
  assert.equal(mixSaved(), before, 'nor after CANCEL');
  await save('Night Drive');
  await page.click('#preplace');
  await until(() => Math.abs(mixSaved() - 0.3) < 1e-6, 'the preset replaced on disk');
  assert.deepEqual(uiMessages(program).filter(m => m.type === 'savePreset' && m.replace === true).map(m => m.name),
    ['Night Drive'], 'only the confirmed save asks to replace');
  fs.rmSync(file);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('pp').classList.contains('show'));
  assert.deepEqual(errors, []);
});

// Double-clicks the missing row of name until the editor opens its locate chooser.
async function locate(name, index) {
  const from = program.mark();
  await until(async () => {
    await rowNamed('cp', name).locator('.nm').dblclick();
    return program.waitFor(isUi('locate', m => m.index === index), from, 3000).catch(() => false);
  }, `a locate request for ${name}`);
  await program.waitFor(l => l === `CHOOSER Locate ${name}`, from);
}

const newestUndo = async () => (await ask('undo')).find(l => l.startsWith('UNDO '));

test('locate: the chosen file goes to the row the dialog was opened for, whatever was removed meanwhile', async () => {
  writeToneWav(path.join(samples, 'lead.wav'), { seconds: 1 });
  writeToneWav(path.join(samples, 'found kick.wav'), { seconds: 1, hz: 330 });
  await page.click('#cor');
  program.send(`add ${['lead.wav', 'Kick.wav', 'Snare.wav'].map(n => path.join(samples, n)).join('\t')}`);
  await rowsUntil('cp', r => r.length === 3 && r[0].mark === '' && r[1].mark === 'MISSING' && r[2].mark === 'MISSING',
    'one row done and two missing', 60000);

  // The row above goes while the dialog for Kick.wav is open.
  await locate('Kick.wav', 1);
  const lead = rowNamed('cp', 'lead.wav');
  await clickTwice(lead, lead.locator('.rm'), 'REMOVE?');
  await rowsUntil('cp', r => r.length === 2, 'the row above removed');
  program.send(`choose ${path.join(samples, 'found kick.wav')}`);
  const rows = await rowsUntil('cp', r => r.length === 2 && r[0].name === 'found kick.wav' && r[0].mark === '',
    'the chosen file in the row of Kick.wav', 60000);
  assert.deepEqual([rows[1].name, rows[1].mark], ['Snare.wav', 'MISSING'], 'Snare.wav untouched');
  await until(async () => (await newestUndo()) === 'UNDO Locate file', 'the locate as one undo step');

  // A file the list already names is refused in red, and the list stays as it was.
  await locate('Snare.wav', 1);
  program.send(`choose ${path.join(samples, 'found kick.wav')}`);
  await page.waitForFunction(() => document.getElementById('crefused')?.textContent ===
    '“FOUND KICK.WAV” IS IN THE LIST ALREADY · NOTHING CHANGED');
  assert.equal(await page.$eval('#crefused', e => getComputedStyle(e).color), 'rgb(228, 122, 106)');
  assert.deepEqual((await rowsOf('cp')).map(r => [r.name, r.mark]), [['found kick.wav', ''], ['Snare.wav', 'MISSING']]);
  assert.equal(await newestUndo(), 'UNDO Locate file');

  // A dialog whose row is gone by the time it closes changes nothing.
  await locate('Snare.wav', 1);
  assert.equal(await page.$('#crefused'), null, 'a new locate takes the refusal away');
  const snare = rowNamed('cp', 'Snare.wav');
  await clickTwice(snare, snare.locator('.rm'), 'REMOVE?');
  await rowsUntil('cp', r => r.length === 1, 'the row removed');
  program.send(`choose ${path.join(samples, 'lead.wav')}`);
  await sleep(500);
  assert.deepEqual((await rowsOf('cp')).map(r => r.name), ['found kick.wav']);
  assert.equal(await newestUndo(), 'UNDO Remove files');

  await clickTwice(null, page.locator('#cclear'), 'CLEAR ALL?');
  await page.waitForFunction(() => /NO SAMPLES YET/.test(document.getElementById('cp').textContent));
  assert.deepEqual(errors, []);
});

test('+ FOLDER: the folder is walked off the message thread while the page shows the scan', async () => {
  const folder = path.join(samples, 'folder');
  fs.mkdirSync(path.join(folder, 'inner'), { recursive: true });
  for (const name of ['one.wav', 'inner/two.wav', 'inner/three.wav']) writeToneWav(path.join(folder, name), { seconds: 0.5 });
  program.send('holdscan');
  const from = program.mark();
  await page.click('#cdir');
  await program.waitFor(l => l === 'CHOOSER Add a folder of samples', from);
  program.send(`choose ${folder}`);
  await program.waitFor(l => l === 'SCAN HELD', from);
  await page.waitForFunction(() => document.getElementById('cor').classList.contains('busy') &&
    / · SCANNING$/.test(document.querySelector('#cp .ph .tx').textContent));

  // The message thread goes on while the walk waits: it answers and sends "viz" at its pace.
  const held = program.mark();
  assert.ok(Number.isFinite(await parameter('mix')), 'a parameter read while the walk waits');
  await sleep(1000);
  const viz = program.lines.slice(held).filter(l => l === 'EVENT viz').length;
  assert.ok(viz >= 10, `${viz} "viz" in a second while the walk waits`);
  assert.equal((await rowsOf('cp')).length, 0);

  program.send('releasescan');
  const rows = await rowsUntil('cp', r => r.length === 3 && r.every(x => x.mark === ''), 'the folder\'s files loaded', 60000);
  assert.deepEqual(rows.map(r => r.name), ['three.wav', 'two.wav', 'one.wav'], 'in the order of their paths');
  await page.waitForFunction(() => !/SCANNING/.test(document.querySelector('#cp .ph .tx').textContent) &&
    !document.getElementById('cor').classList.contains('busy'));
  await clickTwice(null, page.locator('#cclear'), 'CLEAR ALL?');
  await page.keyboard.press('Escape');
  assert.deepEqual(errors, []);
});
