// Shared by the browser tests: serves the page from a tiny static server, starts the system's
// Chromium through playwright-core, and opens the page either in mock mode (no bridge) or with a
// recording stand-in for the bridge that lets a test play the processor's side of the protocol.
import http from 'node:http';
import fs from 'node:fs';
import crypto from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

// The page as the build makes it from its sources under resources/page/; run outside CTest (the
// benches), the release build's.
const sourceDir = process.env.QUORIN_SOURCE_DIR || fileURLToPath(new URL('../..', import.meta.url));
const buildDir = process.env.QUORIN_BUILD_DIR || path.join(sourceDir, 'build/release');
export const pagePath = path.join(buildDir, 'resources/page/index.html');

// A policy as strict as the editor's: only the page's own inline script and style blocks (by
// hash), images from data: addresses, nothing else. Inline handlers, style attributes, eval and
// outside requests are refused and reported.
function strictPolicy(html) {
  const hashes = tag => [...html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'g'))]
    .map(m => `'sha256-${crypto.createHash('sha256').update(m[1]).digest('base64')}'`).join(' ');
  return `default-src 'none'; script-src ${hashes('script')}; style-src ${hashes('style')}; img-src data:; ` +
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

// Serves the page at "/" and "/index.html" and nothing else; every request is recorded. With
// { policy: false } it is a plain static server.
export async function startStaticServer({ policy = true } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/' || url.pathname === '/index.html') {
      const html = fs.readFileSync(pagePath, 'utf8');
      const headers = { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' };
      if (policy) headers['content-security-policy'] = strictPolicy(html);
      res.writeHead(200, headers);
      res.end(html);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}/`;
  return { base, requests, close: () => new Promise(resolve => server.close(resolve)) };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QUORIN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

// The stand-in bridge: what the page emits lands in window.__sent (with a time stamp), and
// window.__fire(name, object) calls the listeners the page registered, as the bridge would.
function fakeBridge() {
  const listeners = {};
  window.__sent = [];
  window.__fire = (name, payload) => (listeners[name] || []).forEach(fn => fn(payload));
  window.__listeners = listeners;
  window.__JUCE__ = {
    backend: {
      emitEvent(name, payload) {
        window.__sent.push({ name, at: performance.now(), msg: JSON.parse(JSON.stringify(payload)) });
      },
      addEventListener(name, fn) {
        (listeners[name] = listeners[name] || []).push(fn);
      },
      removeEventListener() {},
    },
  };
}

// Records every canvas text the page draws, so tests can read the canvas' words, and every
// refusal of the page's security policy.
function recordCanvasText() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', e => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
  window.__texts = [];
  window.__draws = 0;
  // A frame the page draws copies what changed to the screen (the canvas on the page): the frames
  // with such a copy are counted, once each.
  let copiedFrame = null;
  const copy = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    if (this.canvas.id === 'cv' && document.timeline.currentTime !== copiedFrame) {
      copiedFrame = document.timeline.currentTime;
      window.__draws++;
    }
    return copy.apply(this, args);
  };
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    window.__texts.push(String(text));
    if (window.__texts.length > 4000) window.__texts.splice(0, 2000);
    return fill.call(this, text, ...rest);
  };
}

// One server and one browser for a test file, started before its tests and closed after them:
// suite.open(options) opens the page (see openPage); suite.server is the server.
export function browserSuite(serverOptions) {
  const suite = { open: options => openPage(suite.browser, suite.server, options) };
  before(async () => {
    suite.server = await startStaticServer(serverOptions);
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser.close();
    await suite.server.close();
  });
  return suite;
}

export const violations = page => page.evaluate(() => window.__violations);

// Opens the page. options: native (use the stand-in bridge), query (e.g. "?demo"), viewport,
// reducedMotion ("reduce"), deviceScaleFactor. Returns { context, page, outside, errors, dialogs }.
export async function openPage(browser, server, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 600, height: 640 },
    deviceScaleFactor: options.deviceScaleFactor || 1,
    reducedMotion: options.reducedMotion || 'no-preference',
  });
  const outside = [];
  await context.route('**/*', route => {
    const url = route.request().url();
    if (url.startsWith(server.base) || url.startsWith('data:')) return route.continue();
    outside.push(url);
    return route.abort();
  });
  await context.addInitScript(recordCanvasText);
  if (options.native) await context.addInitScript(fakeBridge);
  const page = await context.newPage();
  const errors = [];
  const dialogs = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('dialog', d => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  await page.goto(server.base + (options.query || ''));
  return { context, page, outside, errors, dialogs };
}

// Messages the page sent through the stand-in bridge (type and fields), optionally of one type.
export async function sent(page, type) {
  const all = await page.evaluate(() => window.__sent.map(s => s.msg));
  return type ? all.filter(m => m.type === type) : all;
}

export async function clearSent(page) {
  await page.evaluate(() => { window.__sent.length = 0; });
}

export function fire(page, name, payload) {
  return page.evaluate(([n, p]) => window.__fire(n, p), [name, payload]);
}

// Waits until the page has drawn two more animation frames: pointer moves are delivered in step
// with frames, so after this every move sent before has been handled.
export const settle = page => page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve))));

export const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));
