// The page bridge in Chromium: the injected backend, its stream and post route, its security
// policy, and what pages of other origins can and cannot do. A test program serves a test page
// through the page host without a web view (bridge-only) and prints the "ui" messages it receives.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import {launchBrowser, pagePath, sleep} from "./harness.mjs";
import {LineProgram, buildDir, connectionRefused, isUi, sourceDir, uiMessages} from "./programs.mjs";

let harness;
let browser;
let context;
let url;

before(async () => {
  harness = new LineProgram(`${buildDir}/tests/plugin/page_bridge_harness`,
                            [`${sourceDir}/tests/browser/fixtures/bridge-page.html`]);
  url = (await harness.waitFor((l) => l.startsWith("URL "))).slice(4);
  browser = await launchBrowser();
  context = await browser.newContext();
});

after(async () => {
  await browser?.close();
  await harness?.close();
});

// Opens the page in a new tab, recording the paths it requests.
async function openPage(address = url) {
  const page = await context.newPage();
  const requests = [];
  page.on("request", (r) => {
    const path = new URL(r.url()).pathname;
    if (path !== "/favicon.ico") requests.push(`${r.method()} ${path}`);
  });
  await page.goto(address);
  return {page, requests};
}

// Sends count "seq" messages from the page, 20 ms apart.
const sendSpaced = (page, count) => page.evaluate(async (n) => {
  for (let i = 0; i < n; i++) {
    window.send({type: "seq", i});
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}, count);

// Waits for the last of count "seq" messages and checks that each arrived once and in order.
async function seqArrivedInOrder(from, count) {
  await harness.waitFor(isUi("seq", (m) => m.i === count - 1), from, 20000);
  await sleep(300);
  const sequence = uiMessages(harness, from).filter((m) => m.type === "seq").map((m) => m.i);
  assert.deepEqual(sequence, Array.from({length: count}, (_, i) => i));
}

test("a page with the token gets the backend and says ready once, after its stream opened", async () => {
  const from = harness.mark();
  const {page, requests} = await openPage();
  await harness.waitFor(isUi("ready"), from);
  await harness.waitFor(isUi("hb"), from);
  await sleep(300);
  assert.equal(uiMessages(harness, from).filter((m) => m.type === "ready").length, 1);
  assert.equal(await page.textContent("#mode"), "native");
  assert.deepEqual(await page.evaluate(() => Object.keys(window.__JUCE__.backend).sort()),
                   ["addEventListener", "emitByBackend", "emitEvent", "removeEventListener"]);
  assert.equal(requests[0], "GET /");
  assert.ok(requests.indexOf("GET /events") < requests.indexOf("POST /ui"), requests.join(", "));
  await page.close();
});

test("without the token the page runs in its mock mode and sends nothing", async () => {
  await harness.settle();
  const from = harness.mark();
  const {page, requests} = await openPage(url.slice(0, url.indexOf("#")));
  await sleep(500);
  assert.equal(await page.textContent("#mode"), "mock");
  assert.equal(await page.evaluate(() => typeof window.__JUCE__), "undefined");
  assert.deepEqual(requests, ["GET /"]);
  assert.deepEqual(uiMessages(harness, from), []);
  await page.close();
});

test("events reach the page's listeners and its messages arrive in order, however many", async () => {
  let from = harness.mark();
  const {page} = await openPage();
  await harness.waitFor(isUi("ready"), from);
  from = harness.mark();
  harness.send('emit echo {"n": 1, "text": "é \\" <b>"}');
  const echo = JSON.parse((await harness.waitFor(isUi("echo"), from)).slice(3));
  assert.deepEqual(echo.back, {n: 1, text: "é \" <b>"});

  from = harness.mark();
  // About 600 KB in all: more than one post may carry, so the bridge splits them.
  await page.evaluate(() => {
    for (let i = 0; i < 3000; i++) window.send({type: "seq", i, pad: "x".repeat(180)});
  });
  await seqArrivedInOrder(from, 3000);
  await page.close();
});

test("a post lost on the way is sent again: each message arrives once and in order", async () => {
  let from = harness.mark();
  const {page} = await openPage();
  await harness.waitFor(isUi("ready"), from);
  // The first posts fail before they reach the editor, or after it took them but before the
  // answer came back; then the way is clear.
  let posts = 0;
  await page.route("**/ui", async (route) => {
    posts++;
    if (posts > 8) return route.continue();
    if (posts % 2) return route.abort();
    await route.fetch();
    return route.abort();
  });
  from = harness.mark();
  await sendSpaced(page, 40);
  await seqArrivedInOrder(from, 40);
  assert.ok(posts > 8, `${posts} posts`);
  await page.close();
});

test("while posts fail, new messages wait for the next try instead of posting at once", async () => {
  let from = harness.mark();
  const {page} = await openPage();
  await harness.waitFor(isUi("ready"), from);
  let failing = true;
  let posts = 0;
  await page.route("**/ui", (route) => {
    if (!failing) return route.continue();
    posts++;
    return route.abort();
  });
  from = harness.mark();
  // 50 messages over a second while every post fails: the tries come after 0.1, 0.2, 0.4 s ...,
  // not once per message.
  await sendSpaced(page, 50);
  failing = false;
  assert.ok(posts >= 3 && posts <= 6, `${posts} posts in a second of failures`);
  await seqArrivedInOrder(from, 50);
  await page.close();
});

test("a reload from the editor starts the page again with ready", async () => {
  const {page} = await openPage();
  await page.waitForFunction(() => window.loads === 1);
  const from = harness.mark();
  await sleep(300);
  harness.send("reload");
  const ready = JSON.parse((await harness.waitFor(isUi("ready"), from)).slice(3));
  assert.equal(ready.load, 2);
  await page.close();
});

test("a newer page takes the editor over and the older one goes quiet", async () => {
  const older = await openPage();
  await older.page.waitForFunction(() => window.loads === 1);
  await sleep(300);
  const from = harness.mark();
  const newer = await openPage();
  await harness.waitFor(isUi("ready"), from);
  await sleep(300);
  harness.send('emit echo {"to": "newest"}');
  await harness.waitFor(isUi("echo"), from);
  await older.page.evaluate(() => window.send({type: "fromOlder"}));
  await sleep(500);
  assert.equal(uiMessages(harness, from).filter((m) => m.type === "fromOlder").length, 0);
  assert.equal(await older.page.evaluate(() => window.received.length), 0);
  assert.equal(await older.page.evaluate(() => window.loads), 1, "the older page must not reload");
  await older.page.close();
  await newer.page.close();
});

test("the page's policy blocks inline handlers, eval, unnonced scripts and outside connections", async () => {
  const {page} = await openPage();
  // Run from a timer: code that the test driver evaluates directly is exempt from the policy.
  const outcome = await page.evaluate(() => new Promise((resolve) => setTimeout(async () => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
    let evalRan = true;
    try {
      eval("1");
    } catch (e) {
      evalRan = false;
    }
    const img = document.createElement("img");
    img.setAttribute("onerror", "window.handlerRan = true");
    img.src = "data:,broken";
    document.body.append(img);
    const script = document.createElement("script");
    script.textContent = "window.unnoncedRan = true";
    document.body.append(script);
    let outside = "fetched";
    try {
      await fetch("http://127.0.0.1:9/");
    } catch (e) {
      outside = "blocked";
    }
    const own = (await fetch("/")).status;
    await new Promise((r) => setTimeout(r, 300));
    resolve({evalRan, handlerRan: !!window.handlerRan, unnoncedRan: !!window.unnoncedRan, outside, own, violations});
  }, 0)));
  assert.equal(outcome.evalRan, false);
  assert.equal(outcome.handlerRan, false);
  assert.equal(outcome.unnoncedRan, false);
  assert.equal(outcome.outside, "blocked");
  assert.equal(outcome.own, 200);
  for (const directive of ["script-src", "connect-src"])
    assert.ok(outcome.violations.some((v) => v.startsWith(directive)), outcome.violations.join(", "));
  await page.close();
});

test("a page of another local origin can neither read the stream nor post, even with the token", async () => {
  const legit = await openPage();
  await legit.page.waitForFunction(() => window.loads === 1);
  await sleep(300);
  const target = url.slice(0, url.indexOf("/#"));
  const token = url.slice(url.indexOf("#token=") + 7);
  const hostile = http.createServer((request, response) => {
    response.setHeader("Content-Type", "text/html");
    response.end("<!DOCTYPE html><iframe id=f></iframe>");
  });
  await new Promise((resolve) => hostile.listen(0, "127.0.0.1", resolve));
  const from = harness.mark();
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${hostile.address().port}/`);
  const attempts = await page.evaluate(async ({target, token}) => {
    const results = {};
    const attempt = async (name, run) => {
      try {
        const response = await run();
        results[name] = response.type === "opaque" ? "opaque" : `read ${response.status}`;
      } catch (e) {
        results[name] = "blocked";
      }
    };
    const auth = {"Authorization": "Bearer " + token};
    await attempt("stream", () => fetch(target + "/events", {headers: auth}));
    for (const stream of ["1", "2", "3", "4", "5", "6"]) {
      await attempt("post" + stream, () => fetch(target + "/ui", {
        method: "POST",
        headers: {...auth, "Content-Type": "application/json", "X-Page-Stream": stream},
        body: '[{"type":"evil"}]',
      }));
    }
    await attempt("simple post", () => fetch(target + "/ui", {
      method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"}, body: '[{"type":"evil"}]'}));
    results.eventSource = await new Promise((resolve) => {
      const source = new EventSource(target + "/events");
      source.onopen = () => resolve("open");
      source.onerror = () => resolve("error");
    });
    const frame = document.getElementById("f");
    frame.src = target + "/";
    await new Promise((r) => setTimeout(r, 500));
    try {
      results.frame = frame.contentDocument && frame.contentDocument.body ? "readable" : "closed";
    } catch (e) {
      results.frame = "closed";
    }
    return results;
  }, {target, token});
  for (const [name, result] of Object.entries(attempts))
    assert.ok(["blocked", "opaque", "error", "closed"].includes(result), `${name}: ${result}`);
  assert.equal(uiMessages(harness, from).filter((m) => m.type === "evil").length, 0);
  // The legitimate page still holds the stream.
  harness.send('emit echo {"still": "here"}');
  await harness.waitFor(isUi("echo", (m) => m.back.still === "here"), from);
  await page.close();
  hostile.close();
  await legit.page.close();
});

test("after the host stops, the page stays quiet and the port refuses connections", async () => {
  const {page} = await openPage();
  await page.waitForFunction(() => window.loads === 1);
  await sleep(300);
  const from = harness.mark();
  harness.send("stop");
  await harness.waitFor((l) => l === "STOPPED", from);
  await sleep(1500);
  assert.equal(await page.evaluate(() => window.loads), 1);
  const port = Number(new URL(url).port);
  assert.ok(await connectionRefused(port));
  await page.close();
});

test("the product's page runs natively through the bridge with no error and no policy violation", async () => {
  const program = new LineProgram(`${buildDir}/tests/plugin/page_bridge_harness`, [pagePath]);
  try {
    const address = (await program.waitFor((l) => l.startsWith("URL "))).slice(4);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => {
      if (m.type() === "error" || m.type() === "warning") errors.push(m.text());
    });
    await page.goto(address);
    await program.waitFor(isUi("ready"));
    await program.waitFor(isUi("hb"), 0, 3000);
    const from = program.mark();
    program.send('emit state {"p": {}, "frozen": false, "undoOk": false, "redoOk": false, "preset": "Default", ' +
                 '"latencyMs": 85.3}');
    for (const type of ["presets", "corpus", "settings"]) await program.waitFor(isUi(type), from);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await program.close();
  }
});
