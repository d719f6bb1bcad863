// Faders, knobs and tooltips: the messages a drag, a wheel burst and a double-click send, values
// kept against the processor's while held, and when and where tooltips appear.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, sent, clearSent, fire, sleep, settle } from './harness.mjs';

const suite = browserSuite();

const actions = async page => (await sent(page)).filter(m => m.type !== 'hb').map(({ v, ...m }) => m);
const allP = (v, text) => Object.fromEntries(['ampWeight', 'variation', 'inDecay', 'inHpf', 'inLpf', 'mix', 'inputGain',
  'outputGain', 'particles', 'polyphony', 'stickiness', 'spectWeight'].map(id => [id, [v, text]]));

// The footer fader of an id: its centre in page pixels (the window is the stage's size, so one
// stage unit is one pixel).
async function faderCentre(page, id) {
  const order = ['ampWeight', 'variation', 'inDecay', 'inHpf', 'inLpf', 'mix'];
  const box = await page.locator('#fd .fd').nth(order.indexOf(id)).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}
const fill = (page, i) => page.locator('#fd .fd').nth(i).locator('.fill').evaluate(f => parseFloat(f.style.width));

async function nativePage() {
  const opened = await suite.open({ native: true });
  await fire(opened.page, 'state', { p: allP(0.5, '50 %'), frozen: false, undoOk: false, redoOk: false, preset: '', latencyMs: 0 });
  await clearSent(opened.page);
  return opened;
}

test('fader drag: one gesture around its values, held against arriving values, shows its value while held', async () => {
  const { page, context } = await nativePage();
  const [x, y] = await faderCentre(page, 'mix');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 30, { steps: 3 });
  await settle(page);
  assert.equal(await page.locator('#fd .fd').nth(5).evaluate(f => f.classList.contains('held')), true);
  await fire(page, 'viz', { p: { mix: [0.1, '0.10'] } });
  assert.equal(await fill(page, 5), 75, 'the dragged value stays');
  assert.equal(await page.textContent('#fd .fd >> nth=5 >> .vt'), '10%', 'the text follows the processor');
  await page.mouse.move(x, y - 90, { steps: 3 });
  // The times of the release and of the end of the held state, taken in the page.
  await page.evaluate(() => {
    const mix = document.querySelectorAll('#fd .fd')[5];
    document.addEventListener('pointerup', () => { window.__released = performance.now(); }, { capture: true, once: true });
    new MutationObserver((_, observer) => {
      if (mix.classList.contains('held')) return;
      window.__heldEnded = performance.now();
      observer.disconnect();
    }).observe(mix, { attributes: true });
  });
  await page.mouse.up();
  const msgs = await actions(page);
  assert.deepEqual(msgs[0], { type: 'gesture', id: 'mix', begin: true });
  assert.deepEqual(msgs.at(-1), { type: 'gesture', id: 'mix', begin: false });
  const values = msgs.slice(1, -1).map(m => (assert.equal(m.type, 'setParam'), assert.equal(m.id, 'mix'), m.value));
  assert.deepEqual(values.slice(0, 3).map(v => +v.toFixed(4)), [0.5833, 0.6667, 0.75], '120 units per full travel');
  assert.equal(values.at(-1), 1, 'clamped at the top');
  assert.equal(msgs.filter(m => m.type === 'gesture').length, 2);
  await page.waitForFunction(() => window.__heldEnded !== undefined);
  const heldFor = await page.evaluate(() => window.__heldEnded - window.__released);
  assert.ok(heldFor >= 445, `held ends 450 ms after release (${heldFor} ms)`);
  await fire(page, 'viz', { p: { mix: [0.1, '0.10'] } });
  assert.equal(await fill(page, 5), 10, 'afterwards the processor value shows again');

  // Shift makes the change a quarter; a wide fader follows horizontal movement over its width.
  await clearSent(page);
  await page.keyboard.down('Shift');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 60, { steps: 2 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  assert.equal(+(await actions(page)).at(-2).value.toFixed(4), 0.225);

  await page.click('#set');
  await fire(page, 'viz', { p: { inputGain: [0.5, '0.0 dB'] } });
  const wide = await page.locator('#sp .fd.wide').first().boundingBox();
  await clearSent(page);
  await page.mouse.move(wide.x + wide.width / 2, wide.y + wide.height / 2);
  await page.mouse.down();
  await page.mouse.move(wide.x + wide.width * 0.75, wide.y + wide.height / 2, { steps: 2 });
  await page.mouse.up();
  assert.equal(+(await actions(page)).at(-2).value.toFixed(3), 0.75);
  await context.close();
});

test('a mouse move without the button down, or the window losing focus, ends a drag', async () => {
  const { page, context } = await nativePage();
  const [x, y] = await faderCentre(page, 'inHpf');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 12);
  await settle(page);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.mouse.move(x, y - 40);
  await page.mouse.up();
  const msgs = await actions(page);
  assert.deepEqual(msgs.map(m => m.type), ['gesture', 'setParam', 'gesture']);
  await clearSent(page);
  await page.mouse.move(62, 102);
  await page.mouse.down();
  await page.locator('#cv').dispatchEvent('pointermove', { clientX: 62, clientY: 60, buttons: 0, pointerId: 1 });
  assert.deepEqual((await actions(page)).map(m => [m.type, m.begin]), [['gesture', true], ['gesture', false]]);
  await page.mouse.up();
  await context.close();
});

test('wheel bursts: one gesture begun at the first notch, ended 400 ms after the last', async () => {
  const { page, context } = await nativePage();
  for (const [what, x, y] of [['fader', ...(await faderCentre(page, 'variation'))], ['knob', 538, 540]]) {
    await clearSent(page);
    // The notches are sent from within the page, 50 ms apart, so that their spacing does not
    // depend on how fast this process reaches the browser.
    await page.evaluate(async ([px, py]) => {
      const target = document.elementFromPoint(px, py);
      const notch = (deltaY, shiftKey) => target.dispatchEvent(new WheelEvent('wheel',
        { deltaY, deltaMode: 0, shiftKey, clientX: px, clientY: py, bubbles: true, cancelable: true }));
      for (let i = 0; i < 4; i++) {
        notch(-100, false);
        await new Promise(resolve => setTimeout(resolve, 50));
      }
      notch(100, true);
    }, [x, y]);
    await page.waitForFunction(() => window.__sent.filter(s => s.msg.type === 'gesture').length >= 2);
    await sleep(300);
    const stamped = await page.evaluate(() => window.__sent.filter(s => s.msg.type !== 'hb'));
    const msgs = stamped.map(s => s.msg);
    assert.deepEqual(msgs.filter(m => m.type === 'gesture').map(m => m.begin), [true, false], what);
    assert.equal(msgs[0].type, 'gesture');
    const values = msgs.filter(m => m.type === 'setParam').map(m => +m.value.toFixed(4));
    assert.deepEqual(values, [0.51, 0.52, 0.53, 0.54, 0.5375], `${what}: 0.01 a notch, a quarter with Shift`);
    const lastStep = stamped.filter(s => s.msg.type === 'setParam').at(-1).at;
    const gap = stamped.at(-1).at - lastStep;
    assert.ok(gap >= 395 && gap < 1000, `${what}: the end came ${gap} ms after the last notch`);
  }
  await context.close();
});

test('double-click resets; knobs drag by 140 units and take double-clicks too', async () => {
  const { page, context } = await nativePage();
  const [x, y] = await faderCentre(page, 'ampWeight');
  await page.mouse.dblclick(x, y);
  await page.mouse.dblclick(62, 540);
  const resets = (await actions(page)).filter(m => m.type === 'resetParam');
  assert.deepEqual(resets, [{ type: 'resetParam', id: 'ampWeight' }, { type: 'resetParam', id: 'spectWeight' }]);

  await clearSent(page);
  await page.mouse.move(538 + 30, 102);
  await page.mouse.down();
  await page.mouse.move(538 + 30, 102 - 35, { steps: 2 });
  await fire(page, 'viz', { p: { polyphony: [0.2, '4'] } });
  await page.mouse.move(538 + 30, 102 - 70, { steps: 2 });
  await page.mouse.up();
  const msgs = await actions(page);
  assert.deepEqual(msgs[0], { type: 'gesture', id: 'polyphony', begin: true });
  assert.deepEqual(msgs.at(-1), { type: 'gesture', id: 'polyphony', begin: false });
  assert.equal(msgs.at(-2).value, 1, 'the knob kept its own value while dragged: 0.5 + 70/140');
  await context.close();
});

test('tooltips: after 600 ms of rest on one target, placed above it inside the stage', async () => {
  const { page, context } = await nativePage();
  const tip = () => page.$eval('#tip', t => ({
    shown: t.classList.contains('show'), text: t.textContent, left: t.offsetLeft, top: t.offsetTop, width: t.offsetWidth,
    height: t.offsetHeight,
  }));
  // Times are taken in the page: the wait runs from the pointer's arrival to the tip's showing.
  await page.evaluate(() => {
    window.__moves = [];
    window.__shown = [];
    document.addEventListener('pointermove', () => window.__moves.push(performance.now()), true);
    new MutationObserver(() => {
      if (document.getElementById('tip').classList.contains('show')) window.__shown.push(performance.now());
    }).observe(document.getElementById('tip'), { attributes: true });
  });
  await page.mouse.move(572, 28);
  await page.waitForFunction(() => window.__shown.length === 1);
  const wait = await page.evaluate(() => window.__shown[0] - window.__moves.at(-1));
  assert.ok(wait >= 595 && wait < 3000, `shown ${wait} ms after the pointer came to rest`);
  const byp = await tip();
  assert.equal(byp.text, 'Bypass (B) · Hear the Dry Signal');
  assert.equal(byp.top, 36, 'one line of tip sits with its top 30 above y 66');
  assert.ok(byp.left + byp.width <= 592, 'kept 8 inside the right edge');

  const shownTip = text => page.waitForFunction(t => {
    const e = document.getElementById('tip');
    return e.classList.contains('show') && e.textContent.startsWith(t);
  }, text);
  await page.mouse.move(62, 102);
  await settle(page);
  // On a loaded machine the settling may outlast the new target's own 600 ms.
  const moved = await tip();
  assert.ok(!moved.shown || !moved.text.startsWith('Bypass'), 'another target hides it at once');
  await shownTip('Particles');
  const knob = await tip();
  assert.match(knob.text, /^Particles 10–10000 · Hypotheses the Matcher Keeps Alive/);
  assert.equal(knob.left, 8, 'kept 8 inside the left edge');

  await page.mouse.move(300, 330);
  await shownTip('Click to Load Samples');
  assert.equal(await page.$eval('#cv', c => c.style.cursor), 'pointer');
  await fire(page, 'corpus', { files: [{ name: 'a.wav', path: '/a.wav', st: 'done', sec: 1, b: 0.2 }], summary: '1 file / 1.0 s' });
  await page.mouse.move(20, 330);
  await page.mouse.move(300, 320);
  await shownTip('The Samples · Every Dot Is a Group of Grains');
  assert.equal(await page.$eval('#cv', c => c.style.cursor), 'default');

  const [fx, fy] = await faderCentre(page, 'inLpf');
  await page.mouse.move(fx, fy);
  await shownTip('Input LPF');
  const f = await tip();
  assert.equal(f.text, 'Input LPF 1–8 kHz · The Matcher Ignores What Is Above · Dry Signal Untouched');
  assert.equal(f.top + f.height, 610 - 8, 'above the fader');
  await page.mouse.move(fx, 300);
  await settle(page);
  assert.equal((await tip()).shown, false, 'leaving hides it');
  await context.close();
});

test('the settings tip has one line, 8 inside the right edge, whichever top-bar tip came before', async () => {
  const { page, context } = await nativePage();
  const shownTip = async (button, text) => {
    await page.hover(button);
    await page.waitForFunction(t => {
      const e = document.getElementById('tip');
      return e.classList.contains('show') && e.textContent.startsWith(t);
    }, text);
    return page.$eval('#tip', t => ({ right: t.offsetLeft + t.offsetWidth, top: t.offsetTop, height: t.offsetHeight }));
  };
  const first = await shownTip('#set', 'Settings');
  assert.deepEqual([first.right, first.top], [592, 36], 'one line, 8 inside the right edge');
  for (const [button, text] of [['#cor', 'Samples'], ['#byp', 'Bypass'], ['#pre', 'Presets']]) {
    await shownTip(button, text);
    assert.deepEqual(await shownTip('#set', 'Settings'), first, `after the ${text} tip`);
  }
  await context.close();
});

test('pressing the sphere opens the samples panel while the list is empty, and only then', async () => {
  const { page, context } = await nativePage();
  // (150, 320) is on the sphere and left of the open panel.
  await page.mouse.click(150, 320);
  assert.ok(await page.evaluate(() => document.getElementById('cp').classList.contains('show')));
  await page.mouse.click(150, 320);
  assert.ok(await page.evaluate(() => document.getElementById('cp').classList.contains('show')));
  await fire(page, 'corpus', { files: [{ name: 'a.wav', path: '/a.wav', st: 'done' }] });
  await page.mouse.click(150, 320);
  assert.equal(await page.evaluate(() => document.getElementById('cp').classList.contains('show')), false);
  await context.close();
});
