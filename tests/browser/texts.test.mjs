// The page's text rules, evaluated in the page itself (mock mode's development hooks reach them).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite } from './harness.mjs';

const suite = browserSuite();
let opened;
const inPage = async (name, cases) => {
  opened ??= await suite.open();
  return opened.page.evaluate(([n, c]) => c.map(args => window.__quo.fn[n](...args)), [name, cases]);
};

test('value texts on controls from the processor\'s texts', async () => {
  const cases = [
    ['particles', '1000', '1000'], ['particles', '316.6', '317'], ['particles', 'off', 'off'],
    ['polyphony', '5', '5'], ['variation', '3', '3'],
    ['stickiness', '0.950', '95.0%'], ['stickiness', '0.999', '99.9%'], ['stickiness', '0.0001', '0.0%'],
    ['spectWeight', '10.00', '10'], ['spectWeight', '9.99', '10.0'], ['spectWeight', '2.50', '2.5'], ['spectWeight', '100.00', '100'],
    ['ampWeight', '0.50', '50%'], ['inDecay', '0.99', '99%'], ['mix', '1.00', '100%'], ['mix', '0.005', '1%'],
    ['inHpf', '20 Hz', '20 Hz'], ['inHpf', '1234.57 Hz', '1.2 kHz'], ['inLpf', '8000 Hz', '8.0 kHz'], ['inLpf', '999.6 Hz', '1000 Hz'],
    ['inputGain', '0.0 dB', '+0.0 dB'], ['outputGain', '-0.0 dB', '+0.0 dB'], ['inputGain', '-24.0 dB', '-24.0 dB'],
    ['outputGain', '6.25 dB', '+6.3 dB'],
    ['bypass', 'on 1', '1'], ['other', 'x-3.5y', '-3.5'], ['mix', '', ''], ['mix', undefined, ''],
  ];
  assert.deepEqual(await inPage('fmtVal', cases.map(([id, t]) => [id, t])), cases.map(c => c[2]));
});

test('durations in the sample list', async () => {
  const cases = [[0, ''], [-1, ''], [NaN, ''], [0.42, '0.4s'], [59.96, '60.0s'], [60, '1.0m'], [3599, '60.0m'], [3600, '1.0h'], [9000, '2.5h']];
  assert.deepEqual(await inPage('fmtDur', cases.map(c => [c[0]])), cases.map(c => c[1]));
});

test('mock value texts from normalised values', async () => {
  const cases = [
    ['particles', 0, '10'], ['particles', 1, '10000'], ['particles', 0.667, '1002'], ['polyphony', 0.267, '5'],
    ['polyphony', 1, '16'], ['stickiness', 0.9, '0.899'], ['spectWeight', 0.4, '10.12'], ['ampWeight', 1, '0.99'],
    ['inDecay', 0, '0.00'], ['variation', 0.094, '3'], ['inHpf', 0, '20 Hz'], ['inHpf', 0.5, '200 Hz'],
    ['inLpf', 1, '8000 Hz'], ['mix', 1, '1.00'], ['inputGain', 0.5, '0.0 dB'], ['outputGain', 0, '-24.0 dB'],
  ];
  assert.deepEqual(await inPage('mockText', cases.map(([id, v]) => [id, v])), cases.map(c => c[2]));
});

test('the cache folder with the home folder shortened to ~', async () => {
  const cases = [
    ['/Users/me/Library/Application Support/Orvelant/Orvelant Vimra/cache', '~/Library/Application Support/Orvelant/Orvelant Vimra/cache'],
    ['/home/ann/.cache/Orvelant', '~/.cache/Orvelant'], ['/home/ann', '~'], ['/root/cache', '~/cache'],
    ['/rooted/cache', '/rooted/cache'], ['/homework/x', '/homework/x'], ['/data/home/ann/x', '/data/home/ann/x'],
    ['/Users', '/Users'], ['', ''],
  ];
  assert.deepEqual(await inPage('shortPath', cases.map(c => [c[0]])), cases.map(c => c[1]));
});
