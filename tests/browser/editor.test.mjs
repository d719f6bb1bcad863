// The editor with the real processor and the product's page in Chromium: the page reaches the
// editor through its page host, the watchdog reloads a page that never reports ready or goes
// silent, the page gets through lost posts and a local program crowding the server, and closing
// the editor ends the page's connection. The test program feeds the processor a generated input
// at real-time pace and serves the page without a web view.
import net from "node:net";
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

async function parameterValue(id) {
  const from = program.mark();
  program.send(`get ${id}`);
  return Number((await program.waitFor((l) => l.startsWith(`PARAM ${id} `), from)).split(" ")[2]);
}

// Turns the PARTICLES knob up with the wheel: the processor takes the change and the editor
// answers the page with the knob's new text.
async function knobChangeIsAnswered(page) {
  const before = await parameterValue("particles");
  const from = program.mark();
  const turned = async () => (await parameterValue("particles")) >= before + 0.04;
  // Under load a page that has just said ready may still be taking in its state and miss a turn; a
  // page that does not answer misses every one.
  for (let attempt = 0; attempt < 4 && !(await turned()); attempt++) {
    await page.mouse.move(62, 102);
    for (let notch = 0; notch < 5; notch++) await page.mouse.wheel(0, -100);
    const deadline = Date.now() + 5000;
    while (!(await turned()) && Date.now() < deadline) await sleep(100);
  }
  assert.ok(await turned(), "the knob's turn reached the processor");
  await program.waitFor((l) => l === "EVENT ptext", from, 10000);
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

test("a page whose messages never arrive is reloaded after 3 s, then 6 s, and says ready once they do",
     async () => {
  const notReady = (lines, seconds) => lines.filter((l) => l.endsWith(`page reloaded: not ready within ${seconds} s`)).length;
  const loggedBefore = await logTail(400);
  const page = await context.newPage();
  let blocked = true;
  await page.route("**/ui", (route) => (blocked ? route.abort() : route.continue()));
  await freshEditor();
  const from = program.mark();
  await page.goto(url);
  await sleep(10500);
  const reloads = program.timesOf(isNavigate, from);
  assert.equal(reloads.length, 2, program.lines.slice(from).join("\n"));
  const gap = reloads[1] - reloads[0];
  assert.ok(gap > 5800 && gap < 6800, `gap ${gap} ms`);
  const logged = await logTail(400);
  assert.equal(notReady(logged, 3) - notReady(loggedBefore, 3), 1);
  assert.equal(notReady(logged, 6) - notReady(loggedBefore, 6), 1);

  // The page kept what it could not post and sends it now, without waiting for another reload.
  const open = program.mark();
  blocked = false;
  await program.waitFor(isUi("ready"), open, 5000);
  assert.equal(program.timesOf(isNavigate, open).length, 0);
  await knobChangeIsAnswered(page);
  await page.close();
});

// A local program holds 32 connections open, each trickling one header line every 5 s and
// reconnecting a second after the server closes it (a "slowloris").
function trickleConnections(port, count = 32) {
  const sockets = new Set();
  let stopped = false;
  const open = () => {
    if (stopped) return;
    const socket = net.connect(port, "127.0.0.1");
    sockets.add(socket);
    let line = 0;
    socket.on("connect", () => socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`));
    const timer = setInterval(() => socket.write(`X-Trickle-${line++}: 1\r\n`), 5000);
    socket.on("error", () => {});
    socket.on("close", () => {
      clearInterval(timer);
      sockets.delete(socket);
      setTimeout(open, 1000);
    });
  };
  for (let i = 0; i < count; i++) open();
  return () => {
    stopped = true;
    for (const socket of sockets) socket.destroy();
  };
}

test("a local program trickling half-sent requests on 32 connections does not keep the page out", async () => {
  await freshEditor();
  const stop = trickleConnections(Number(new URL(url).port));
  try {
    await sleep(1000);
    const page = await context.newPage();
    const from = program.mark();
    await page.goto(url).catch(() => {});
    await program.waitFor(isUi("ready"), from, 30000);
    await knobChangeIsAnswered(page);
    await page.close();
  } finally {
    stop();
  }
});

test("a page whose ready posts are lost for 12 s reaches ready when they get through", async () => {
  const page = await context.newPage();
  let losing = true;
  await page.route("**/ui", (route) =>
    (losing && route.request().postData().includes('"type":"ready"') ? route.abort() : route.continue()));
  await freshEditor();
  const from = program.mark();
  await page.goto(url);
  await sleep(12000);
  assert.equal(program.timesOf(isUi("ready"), from).length, 0);
  losing = false;
  await program.waitFor(isUi("ready"), from, 20000);
  await knobChangeIsAnswered(page);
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
  // The editor's event lines may come in between.
  assert.equal(program.lines.slice(from).find((l) => !/^(EVENT |UI |NAVIGATE$)/.test(l)), "GESTURES");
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
