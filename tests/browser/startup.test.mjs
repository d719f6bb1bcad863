// Start-up of the page: mock mode from a plain static server, and the bridge side of the protocol
// (what the page registers and sends before and after the processor's "state").
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, startStaticServer, openPage, sent, fire, sleep, violations } from './harness.mjs';

const suite = browserSuite();

test('without the bridge the page runs on mock data from a plain static server and asks nothing of anyone', async () => {
  const plain = await startStaticServer({ policy: false });
  const { page, context, outside, errors } = await openPage(suite.browser, plain);
  await sleep(1300);
  assert.equal(await page.title(), 'Orvelant Vimra');
  assert.deepEqual(plain.requests, ['/'], 'only the page itself is fetched');
  assert.deepEqual(outside, [], 'no request leaves the page server');
  assert.deepEqual(errors, []);
  const mock = await page.evaluate(() => ({
    hooks: typeof window.__quo, preset: document.querySelector('#pre .nm').textContent, juce: typeof window.__JUCE__,
  }));
  assert.deepEqual(mock, { hooks: 'object', preset: 'DEFAULT', juce: 'undefined' });
  await context.close();
  await plain.close();
});

test('with the bridge: "ready" until "state" answers, listeners for every processor event, heartbeats each second', async () => {
  const { page, context, errors } = await suite.open({ native: true });
  await sleep(3300);
  const msgs = await sent(page);
  // Unanswered, "ready" goes again 2 s after the first.
  const readies = await page.evaluate(() => window.__sent.filter(s => s.msg.type === 'ready').map(s => s.at));
  assert.equal(readies.length, 2);
  assert.ok(Math.abs(readies[1] - readies[0] - 2000) < 300, `${readies}`);
  assert.equal(msgs[0].type, 'ready', 'nothing goes out before "ready"');
  assert.ok(msgs.every(m => m.v === 1), 'every message carries v: 1');
  const beats = await page.evaluate(() => window.__sent.filter(s => s.msg.type === 'hb').map(s => s.at));
  assert.ok(beats.length >= 2 && beats.length <= 4, `heartbeats in 3.3 s: ${beats.length}`);
  // A beat the page's timer runs late is followed by a shorter gap, as the timer keeps its schedule:
  // the beats keep one second apart on average and never come twice at once.
  const meanGap = (beats[beats.length - 1] - beats[0]) / (beats.length - 1);
  assert.ok(Math.abs(meanGap - 1000) < 400, `${beats}`);
  for (let i = 1; i < beats.length; i++) assert.ok(beats[i] - beats[i - 1] > 400, `${beats}`);
  const names = await page.evaluate(() => Object.keys(window.__listeners).sort());
  assert.deepEqual(names, ['corpus', 'drop', 'locateRefused', 'map', 'presetSave', 'presets', 'ptext', 'settings', 'state', 'viz']);
  assert.equal(await page.evaluate(() => typeof window.__quo), 'undefined', 'no development hooks in native mode');
  assert.deepEqual(msgs.filter(m => !['ready', 'hb'].includes(m.type)), [], 'nothing else unasked');
  assert.deepEqual(errors, []);
  assert.deepEqual(await violations(page), [], 'the page runs under a policy that allows only its own blocks');

  await fire(page, 'state', { p: {}, frozen: false, undoOk: false, redoOk: false, preset: 'Smooth Pad', latencyMs: 83.3 });
  const after = (await sent(page)).filter(m => m.type !== 'hb').map(m => m.type);
  assert.deepEqual(after, ['ready', 'ready', 'presets', 'corpus', 'settings']);
  assert.equal(await page.textContent('#pre .nm'), 'SMOOTH PAD');
  // Answered, it goes no more (the next would have gone 4 s after the second).
  await sleep(4500);
  assert.equal((await sent(page)).filter(m => m.type === 'ready').length, 2);
  await context.close();
});
