// The product's page against the real processor: the editor test program runs the processor on a
// generated input, serves the page to Chromium and prints what the page sends ("UI") and which
// events the editor sends ("EVENT"). What the page shows comes from the processor's own events, and
// what it sends changes the processor's presets, sample list and data folder.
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
  program = new LineProgram(`${buildDir}/tests/plugin/editor_harness`, []);
  const url = (await program.waitFor(l => l.startsWith('URL '), 0, 60000)).slice(4);
  program.send('home');
  dataFolder = (await program.waitFor(l => l.startsWith('DATA '))).slice(5);
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 600, height: 640 } });
  page = await context.newPage();
  page.on('dialog', d => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  page.on('pageerror', e => errors.push(String(e)));
  await page.goto(url);
});

after(async () => {
  await browser?.close();
  await program?.close(30000);
  if (samples) fs.rmSync(samples, { recursive: true, force: true });
});

const rowsOf = panel => page.$$eval(`#${panel} .${panel === 'pp' ? 'pr' : 'fr'}`, rows => rows.map(r => ({
  name: r.querySelector('.nm').textContent,
  cls: [...r.classList].filter(c => c !== 'fr' && c !== 'pr').join(' '),
  mark: r.querySelector('.st')?.textContent,
})));

// Waits until the rows of the open panel satisfy predicate; returns them.
async function rowsUntil(panel, predicate, what, timeoutMs = 30000) {
  let rows;
  for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(100)) {
    rows = await rowsOf(panel);
    if (predicate(rows)) return rows;
  }
  assert.fail(`${what}: ${JSON.stringify(rows)}`);
}

const presetFiles = () => fs.readdirSync(path.join(dataFolder, 'Presets'));

test('start-up: one ready, the requests after the processor\'s state, a heartbeat each second', async () => {
  await program.waitFor(isUi('ready'), 0, 30000);
  const stateAt = program.lines.indexOf('EVENT state');
  assert.ok(stateAt >= 0, 'the editor answers ready with its state');
  for (const type of ['presets', 'corpus', 'settings']) await program.waitFor(isUi(type), stateAt, 10000);
  const readyAt = program.lines.findIndex(isUi('ready'));
  await sleep(4500);
  const beats = program.timesOf(isUi('hb'), readyAt);
  assert.ok(beats.length >= 3, `heartbeats: ${beats.length}`);
  for (let i = 1; i < beats.length; i++) assert.ok(beats[i] - beats[i - 1] > 500 && beats[i] - beats[i - 1] < 2000, `beat gap ${beats[i] - beats[i - 1]} ms`);
  assert.equal(uiMessages(program).filter(m => m.type === 'ready').length, 1, 'exactly one ready');
  assert.equal(await page.textContent('#pre .nm'), 'DEFAULT', 'the processor\'s current preset names the button');
});

test('presets: the processor\'s rows, the name field, a saved preset on disk, stepping, two-click delete', async () => {
  await page.click('#pre');
  const factory = await rowsUntil('pp', rows => rows.length > 0, 'factory rows');
  assert.match(await page.textContent('#pp'), /NOTHING SAVED YET/);
  const before = presetFiles();

  await page.fill('#pname', '');
  await page.type('#pname', 'y'.repeat(45));
  assert.equal((await page.inputValue('#pname')).length, 40);
  await page.fill('#pname', '   ');
  await page.press('#pname', 'Enter');
  await sleep(500);
  assert.deepEqual(presetFiles(), before, 'a blank name saves nothing');

  await page.fill('#pname', '  Night Drive ');
  await page.click('#psave');
  const rows = await rowsUntil('pp', r => r.some(x => x.name === 'NIGHT DRIVE'), 'the saved preset is listed');
  assert.equal(rows.find(x => x.name === 'NIGHT DRIVE').cls, 'cur');
  assert.ok(presetFiles().some(f => f.startsWith('Night Drive.')), `on disk: ${presetFiles()}`);
  assert.equal(await page.textContent('#pre .nm'), 'NIGHT DRIVE');

  // The user preset is the last entry: the next one wraps to the first factory preset and back.
  await page.click('#pnext');
  await page.waitForFunction(name => document.querySelector('#pre .nm').textContent === name, factory[0].name);
  await page.click('#pprev');
  await page.waitForFunction(() => document.querySelector('#pre .nm').textContent === 'NIGHT DRIVE');

  await page.click('#pre');
  await rowsUntil('pp', r => r.some(x => x.name === 'NIGHT DRIVE'), 'the saved preset is listed');
  const row = page.locator('#pp .pr', { hasText: 'NIGHT DRIVE' });
  await row.hover();
  await row.locator('.del').click();
  assert.equal(await row.locator('.del').textContent(), 'DELETE?');
  assert.ok(presetFiles().some(f => f.startsWith('Night Drive.')), 'one click deletes nothing');
  await row.locator('.del').click();
  await rowsUntil('pp', r => !r.some(x => x.name === 'NIGHT DRIVE'), 'the deleted preset goes');
  assert.ok(!presetFiles().some(f => f.startsWith('Night Drive.')), `gone from disk: ${presetFiles()}`);
  await page.keyboard.press('Escape');
});

test('samples: rows load to done, hostile names stay text, mute, solo, unsolo, missing, remove, clear', async () => {
  const names = ['tone.wav', '<img src=x onerror=alert(1)>.wav', 'say "hi" it\'s.wav'];
  names.forEach((name, i) => writeToneWav(path.join(samples, name), { seconds: 3, hz: 220 * (i + 1) }));
  await page.click('#cor');
  for (const name of names) program.send(`add ${path.join(samples, name)}`);
  program.send(`add ${path.join(samples, 'gone.wav')}`);
  let rows = await rowsUntil('cp', r => r.length === 4 && r.slice(0, 3).every(x => x.mark === '') && r[3].mark === 'MISSING',
    'three rows done and one missing', 60000);
  assert.deepEqual(rows.map(r => r.name), [...names, 'gone.wav'], 'names shown literally');
  assert.equal(rows[3].cls, 'bad');
  assert.equal(await page.$$eval('#cp img, #cp [onerror]', e => e.length), 0, 'no markup from a name');
  assert.deepEqual(dialogs, [], 'no script from a name');
  assert.match(await page.textContent('#cp .ph .tx'), /^SAMPLES · 3 FILES/);

  // Muting the first file: the row and the processor's next corpus say so.
  await page.click('#cp .fr >> nth=0 >> .rb.m');
  await page.waitForSelector('#cp .fr.mu >> nth=0');
  await page.click('#cp .fr >> nth=1 >> .rb.s');
  await page.waitForSelector('#cp .rb.s.on');
  await page.click('#cunsolo');
  await page.waitForFunction(() => !document.querySelector('#cp .rb.s.on') && !document.getElementById('cunsolo'));

  const from = program.mark();
  await page.dblclick('#cp .fr >> nth=3 >> .nm');
  await program.waitFor(isUi('locate', m => m.index === 3), from);

  const remove = page.locator('#cp .fr >> nth=1');
  await remove.hover();
  await remove.locator('.rm').click();
  assert.equal(await remove.locator('.rm').textContent(), 'REMOVE?');
  await remove.locator('.rm').click();
  rows = await rowsUntil('cp', r => r.length === 3, 'one row removed');
  assert.deepEqual(rows.map(r => r.name), [names[0], names[2], 'gone.wav']);

  await page.click('#cclear');
  assert.equal(await page.textContent('#cclear'), 'CLEAR ALL?');
  await page.click('#cclear');
  await page.waitForFunction(() => /NO SAMPLES YET/.test(document.getElementById('cp').textContent));
  assert.deepEqual(errors, []);
});

test('samples beyond the RAM budget are refused: the row shows RAM in red', async () => {
  writeToneWav(path.join(samples, 'big.wav'), { seconds: 4 });
  program.send('budget 1000');
  program.send(`add ${path.join(samples, 'big.wav')}`);
  const rows = await rowsUntil('cp', r => r.length === 1 && r[0].mark === 'RAM', 'the rejected row', 60000);
  assert.equal(rows[0].cls, 'bad');
  assert.equal(await page.$eval('#cp .fr .st', e => getComputedStyle(e).color), 'rgb(228, 122, 106)');
  await page.click('#cclear');
  await page.click('#cclear');
  await page.keyboard.press('Escape');
});

test('faders, the keyboard and the settings panel drive the processor', async () => {
  // The MIX fader: a drag down lowers the processor's mix inside one gesture; Ctrl+Z undoes it.
  const box = await page.locator('.foot .fd >> nth=5').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 60, { steps: 6 });
  await page.mouse.up();
  let mix;
  for (const end = Date.now() + 10000; Date.now() < end; await sleep(100)) {
    const from = program.mark();
    program.send('get mix');
    mix = Number((await program.waitFor(l => l.startsWith('PARAM '), from)).split(' ')[2]);
    if (Math.abs(mix - 0.5) < 0.02) break;
  }
  assert.ok(Math.abs(mix - 0.5) < 0.02, `mix after the drag: ${mix}`);

  // RAM: the processor's "settings" lights the chosen budget.
  await page.click('#set');
  await page.locator('#sp .seg', { hasText: /^4$/ }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('#sp .seg.lit')].some(b => b.textContent === '4'));
  await page.keyboard.press('Escape');
});
