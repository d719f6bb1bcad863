// The real Linux web view (WebKitGTK, embedded through X11) showing a page through the page host,
// under a virtual X display: the page is requested by WebKit, gets its backend, reports ready,
// sends heartbeats over a live bridge, reloads on request, and the program closes cleanly.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {startDisplay} from "./display.mjs";
import {sleep} from "./harness.mjs";
import {LineProgram, buildDir, isUi, sourceDir, uiMessages} from "./programs.mjs";

let display;
let harness;

before(async () => {
  display = await startDisplay();
  harness = new LineProgram(`${buildDir}/tests/plugin/page_bridge_harness`,
                            [`${sourceDir}/tests/browser/fixtures/bridge-page.html`, "--web-view"], {env: display.env});
});

after(async () => {
  await harness?.close();
  await display?.close();
});

test("WebKitGTK loads the page through the bridge, which stays live until the program ends", async () => {
  await harness.waitFor((l) => l.startsWith("URL ") || l.startsWith("ERROR "), 0, 30000);
  assert.ok(!harness.lines.some((l) => l.startsWith("ERROR ")), harness.lines.join("\n"));

  const ready = JSON.parse((await harness.waitFor(isUi("ready"), 0, 60000)).slice(3));
  assert.match(ready.ua, /AppleWebKit\/605/);
  assert.doesNotMatch(ready.ua, /Chrome/);
  assert.equal(ready.load, 1);

  let from = harness.mark();
  await sleep(1500);
  assert.ok(uiMessages(harness, from).filter((m) => m.type === "hb").length >= 3);

  from = harness.mark();
  harness.send('emit echo {"n": 7}');
  const echo = JSON.parse((await harness.waitFor(isUi("echo"), from, 10000)).slice(3));
  assert.deepEqual(echo.back, {n: 7});

  from = harness.mark();
  harness.send("reload");
  const reloaded = JSON.parse((await harness.waitFor(isUi("ready"), from, 30000)).slice(3));
  assert.equal(reloaded.load, 2);

  harness.send("quit");
  const {code} = await harness.close(30000);
  assert.equal(code, 0);
});
