// The standalone program on a virtual X display shows the page in its real web view (WebKitGTK):
// the page is served to WebKit, reports ready, and its heartbeats keep arriving over the bridge,
// so the editor's watchdog never reloads it, and the screen, read back, shows it drawn. The program
// writes its log in a fresh data folder.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {screenStats, startDisplay} from "./display.mjs";
import {sleep} from "./harness.mjs";
import {buildDir, endProcessGroup} from "./programs.mjs";

let home;
let display;
let standalone;

function logLines() {
  const file = path.join(home, ".config", "Orvelant", "Orvelant Vimra", "Log.txt");
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\r\n").filter((l) => l !== "") : [];
}

async function waitForLog(pattern, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (logLines().some((l) => pattern.test(l))) return;
    await sleep(250);
  }
  assert.fail(`no log line matching ${pattern}:\n${logLines().join("\n")}`);
}

before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), "quorin-standalone-"));
  display = await startDisplay();
  standalone = spawn(path.join(buildDir, "Standalone", "Orvelant Vimra"), [],
                     {env: {...display.env, HOME: home}, stdio: "ignore", detached: true});
});

after(async () => {
  if (standalone && standalone.exitCode === null) {
    const exited = new Promise((resolve) => standalone.once("exit", resolve));
    standalone.kill("SIGINT");
    const timer = setTimeout(() => standalone.kill("SIGKILL"), 15000);
    await exited;
    clearTimeout(timer);
  }
  if (standalone) endProcessGroup(standalone);
  await display?.close();
  fs.rmSync(home, {recursive: true, force: true});
});

test("the standalone shows the page in WebKitGTK and keeps it live", async () => {
  await waitForLog(/page served to .*AppleWebKit\/605/, 60000);
  await waitForLog(/page ready$/, 30000);
  const readyAt = logLines().length;
  // Past the heartbeat watchdog's 4 s: a page whose heartbeats or stream failed would be reloaded.
  // (A reload before "ready" is the watchdog's answer to a web view that took long to start.)
  await sleep(6000);
  const lines = logLines();
  assert.ok(!lines.slice(readyAt).some((l) => /page (reloaded|served)/.test(l)), lines.join("\n"));
  assert.equal(standalone.exitCode, null, "the standalone is still running");
});

test("the standalone's window shows the page: its background colour and the globe's dots", async () => {
  await waitForLog(/page ready$/, 60000);
  // Ready means the script ran; the first frames reach the screen a little later.
  let shown;
  for (const end = Date.now() + 30000; Date.now() < end; await sleep(500)) {
    shown = await screenStats(display);
    if (shown.background > 100000 && shown.lit > 1000) break;
  }
  assert.ok(shown.background > 100000, `the page's background fills the window: ${JSON.stringify(shown)}`);
  assert.ok(shown.lit > 1000, `the globe is drawn: ${JSON.stringify(shown)}`);
});
