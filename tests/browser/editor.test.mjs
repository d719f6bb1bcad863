// The editor with the real processor and the product's page in Chromium: the page reaches the
// editor through its page host, the watchdog reloads a page that never reports ready or goes
// silent, and closing the editor ends the page's connection. The test program feeds the
// processor a generated input at real-time pace and serves the page without a web view.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {launchBrowser, sleep} from "./harness.mjs";
import {LineProgram, buildDir, connectionRefused, isUi} from "./programs.mjs";

let program;
let browser;
let context;
let url;

const isNavigate = (l) => l === "NAVIGATE";

before(async () => {
  program = new LineProgram(`${buildDir}/tests/plugin/editor_harness`, []);
  url = (await program.waitFor((l) => l.startsWith("URL "), 0, 60000)).slice(4);
  browser = await launchBrowser();
  context = await browser.newContext({viewport: {width: 600, height: 640}});
});

after(async () => {
  await browser?.close();
  await program?.close();
});

// Closes the editor and opens a new one, so a test starts from a freshly constructed window.
async function freshEditor() {
  const from = program.mark();
  program.send("close");
  program.send("open");
  url = (await program.waitFor((l) => l.startsWith("URL "), from)).slice(4);
  return url;
}

// The last n log lines of the program's data folder.
async function logTail(n = 40) {
  const from = program.mark();
  program.send(`log ${n}`);
  await program.waitFor((l) => l === "END", from);
  return program.lines.slice(from).filter((l) => l.startsWith("LOG ")).map((l) => l.slice(4));
}

test("the product's page reaches the editor, which keeps it while its heartbeat runs", async () => {
  const page = await context.newPage();
  await freshEditor();
  // The editor's events to the page fill the lines too, so look from before the page loads.
  const loaded = program.mark();
  await page.goto(url);
  await program.waitFor(isUi("ready"), loaded, 15000);
  const from = program.lines.findLastIndex(isUi("ready"));
  await sleep(5000);
  assert.ok(program.timesOf(isUi("hb"), from).length >= 4);
  assert.equal(program.timesOf(isNavigate, from).length, 0, "no reload of a live page");
  const log = await logTail();
  assert.ok(log.some((l) => /page served to .*HeadlessChrome/.test(l)), log.join("\n"));
  assert.ok(log.some((l) => l.endsWith("page ready")), log.join("\n"));
  await page.close();
});

test("a page whose messages never arrive is reloaded three times, 3 s apart, then left until shown again",
     async () => {
  const notReady = (lines) => lines.filter((l) => l.endsWith("page reloaded: not ready within 3 s")).length;
  const loggedBefore = notReady(await logTail(400));
  const page = await context.newPage();
  await page.route("**/ui", (route) => route.abort());
  await freshEditor();
  const from = program.mark();
  await page.goto(url);
  await sleep(13000);
  const reloads = program.timesOf(isNavigate, from);
  assert.equal(reloads.length, 3, program.lines.slice(from).join("\n"));
  for (let i = 1; i < reloads.length; i++) {
    const gap = reloads[i] - reloads[i - 1];
    assert.ok(gap > 2800 && gap < 3800, `gap ${gap} ms`);
  }
  assert.equal(notReady(await logTail(400)) - loggedBefore, 3);

  // Shown again: the budget is back, and a page that can talk says ready after the next reload.
  await page.unroute("**/ui");
  const shown = program.mark();
  program.send("hide");
  await sleep(100);
  program.send("show");
  await program.waitFor(isNavigate, shown, 6000);
  await program.waitFor(isUi("ready"), shown, 15000);
  await page.close();
});

test("a ready page whose heartbeat stops is reloaded about 4 s after the last one", async () => {
  const page = await context.newPage();
  await freshEditor();
  const from = program.mark();
  await page.goto(url);
  await program.waitFor(isUi("ready"), from, 15000);
  await program.waitFor(isUi("hb"), from, 5000);
  await page.route("**/ui", (route) => route.abort());
  // A page slow to start under load may have been reloaded before it said ready: only the reload
  // after the heartbeats stopped counts.
  const silenced = program.mark();
  await program.waitFor(isNavigate, silenced, 10000);
  const reload = program.timesOf(isNavigate, silenced)[0];
  const lastBeat = program.timesOf(isUi("hb"), from).filter((t) => t <= reload).pop();
  assert.ok(reload - lastBeat > 3500 && reload - lastBeat < 5500, `${reload - lastBeat} ms`);
  assert.ok((await logTail()).some((l) => l.endsWith("page reloaded: no heartbeat for 4 s")));
  await page.close();
});

test("the test program reads and sets parameters and lists gestures and the undo history", async () => {
  let from = program.mark();
  program.send("set mix 0.25");
  program.send("get mix");
  const line = await program.waitFor((l) => l.startsWith("PARAM mix"), from);
  assert.match(line, /^PARAM mix 0\.25/);
  from = program.mark();
  program.send("gestures");
  await program.waitFor((l) => l === "END", from);
  assert.equal(program.lines[from], "GESTURES");
  from = program.mark();
  program.send("undo");
  await program.waitFor((l) => l === "END", from);
});

test("closing the editor ends the page's connection and closes its port; a new editor serves again", async () => {
  const page = await context.newPage();
  await freshEditor();
  let from = program.mark();
  await page.goto(url);
  await program.waitFor(isUi("ready"), from, 15000);
  from = program.mark();
  program.send("close");
  await program.waitFor((l) => l === "CLOSED", from);
  const port = Number(new URL(url).port);
  assert.ok(await connectionRefused(port));

  program.send("open");
  url = (await program.waitFor((l) => l.startsWith("URL "), from)).slice(4);
  await page.goto(url);
  await program.waitFor(isUi("ready"), from, 15000);
  await page.close();
});
