// Round trips between the product's page in Chromium and the real processor behind the editor:
// a knob drag is one host gesture and one undo step, a wheel burst on a fader one gesture, a
// double-click resets, and the RAM setting lands in settings.xml. The test program feeds the
// processor at real-time pace and serves the page without a web view.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {launchBrowser, settle, sleep} from "./harness.mjs";
import {LineProgram, buildDir, isUi} from "./programs.mjs";

let program;
let browser;
let page;

// Lines printed by one command, up to its "END", that match its answer's pattern: the program's own
// "EVENT" and "UI" lines arrive in between at any moment.
async function ask(command, answer) {
  const from = program.mark();
  program.send(command);
  await program.waitFor((l) => l === "END", from);
  return program.lines.slice(from, program.lines.indexOf("END", from)).filter((l) => answer.test(l));
}

// Begun and ended host gestures per parameter id.
async function gestures() {
  const counts = {};
  for (const line of await ask("gestures", /^\S+ \d+ \d+$/)) {
    const [id, begun, ended] = line.split(" ");
    counts[id] = {begun: Number(begun), ended: Number(ended)};
  }
  return counts;
}

const undoList = async () => (await ask("undo", /^UNDO /)).map((l) => l.slice(5));

async function parameter(id) {
  const from = program.mark();
  program.send(`get ${id}`);
  const line = await program.waitFor((l) => l.startsWith(`PARAM ${id} `), from);
  return Number(line.split(" ")[2]);
}

// Waits until the program's gesture counts for id reach the given numbers.
async function waitForGestures(id, begun, ended) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const counts = (await gestures())[id] ?? {begun: 0, ended: 0};
    if (counts.begun === begun && counts.ended === ended) return;
    if (Date.now() > deadline) assert.deepEqual(counts, {begun, ended}, id);
    await sleep(100);
  }
}

before(async () => {
  // The browser first: a page that is not ready within 3 s of the editor's start is loaded again.
  browser = await launchBrowser();
  const context = await browser.newContext({viewport: {width: 600, height: 640}});
  page = await context.newPage();
  program = new LineProgram(`${buildDir}/tests/plugin/editor_harness`, []);
  const url = (await program.waitFor((l) => l.startsWith("URL "), 0, 60000)).slice(4);
  const from = program.mark();
  await page.goto(url);
  await program.waitFor(isUi("ready"), from, 15000);
  // The page has the processor's values once "state" arrived and it asked for the rest.
  await program.waitFor(isUi("settings"), from, 15000);
  await settle(page);
});

after(async () => {
  await browser?.close();
  await program?.close();
});

test("dragging a knob is one host gesture and one undo step", async () => {
  const undoBefore = (await undoList()).length;
  const before = await parameter("polyphony");
  await page.mouse.move(538 + 30, 102);
  await page.mouse.down();
  await page.mouse.move(538 + 30, 102 - 35, {steps: 5});
  await page.mouse.up();
  await waitForGestures("polyphony", 1, 1);
  assert.ok((await parameter("polyphony")) > before);
  // The parameter tree records the value on its own timer.
  const deadline = Date.now() + 10000;
  let undo = await undoList();
  while (undo.length === undoBefore && Date.now() < deadline) {
    await sleep(100);
    undo = await undoList();
  }
  await sleep(500);
  undo = await undoList();
  assert.equal(undo.length, undoBefore + 1, undo.join("\n"));
  assert.equal(undo[0], "Polyphony");
});

test("a wheel burst on a fader is one begin and one end; a double-click resets", async () => {
  const fader = page.locator("#fd .fd").nth(1);
  const box = await fader.boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  const before = await parameter("variation");
  await page.mouse.move(x, y);
  // A loaded machine may hold a notch back for longer than the page's 400 ms between notches of one
  // burst; such a burst is two, so it is sent again (a few times at most) until its notches came close.
  let earlier = 0;
  let close = false;
  for (let attempt = 0; attempt < 4 && !close; attempt++) {
    let longestGap = 0;
    let last = Date.now();
    for (let i = 0; i < 4; i++) {
      await page.mouse.wheel(0, -100);
      const now = Date.now();
      if (i > 0) longestGap = Math.max(longestGap, now - last);
      last = now;
      await sleep(50);
    }
    close = longestGap < 300;
    if (!close) {
      earlier = ((await gestures()).variation ?? {begun: 0}).begun;
      await waitForGestures("variation", earlier, earlier);
    }
  }
  assert.ok(close, "no burst of four notches came within 300 ms of each other in four tries");
  await waitForGestures("variation", earlier + 1, earlier + 1);
  assert.ok((await parameter("variation")) > before);

  await page.mouse.dblclick(x, y);
  const deadline = Date.now() + 10000;
  while ((await parameter("variation")) !== before && Date.now() < deadline) await sleep(100);
  assert.equal(await parameter("variation"), before, "back to the default");
});

test("the RAM setting chosen on the page lands in settings.xml", async () => {
  await page.click("#set");
  await page.click('#sp .seg:text-is("4")');
  const deadline = Date.now() + 10000;
  let stored;
  do {
    const line = (await ask("settings", /^SETTING /)).find((l) => l.startsWith("SETTING ramBudgetGB "));
    stored = line === undefined ? undefined : Number(line.split(" ")[2]);
    if (stored === 4) break;
    await sleep(100);
  } while (Date.now() < deadline);
  assert.equal(stored, 4);
  // The page shows what the processor answered.
  await page.waitForFunction(() => [...document.querySelectorAll("#sp .seg.lit")].some((e) => e.textContent === "4"));
});
