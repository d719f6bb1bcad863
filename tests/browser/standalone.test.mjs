// The standalone program on a virtual X display shows the page in its real web view (WebKitGTK):
// the page is served to WebKit, reports ready, and its heartbeats keep arriving over the bridge,
// so the editor's watchdog never reloads it, and the screen, read back, shows it drawn. Clicked on
// the screen as a new user would, it loads the factory samples and the sphere shows their map. The
// program writes its log in a fresh data folder.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {execFile, execFileSync, spawn} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {fileURLToPath} from "node:url";
import {screenStats, startDisplay} from "./display.mjs";
import {sleep} from "./harness.mjs";
import {buildDir, endProcessGroup, sourceDir} from "./programs.mjs";

const stageTool = fileURLToPath(new URL("tools/stage.py", import.meta.url));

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

// Runs tools/stage.py on the display: a click at a stage point, or the coloured pixels around one.
function stage(...args) {
  return new Promise((resolve, reject) => {
    execFile("/usr/bin/python3", [stageTool, ...args.map(String)], {env: {...process.env, DISPLAY: display.display}},
             (error, stdout, stderr) => (error ? reject(new Error(stderr || String(error))) : resolve(stdout.trim())));
  });
}

// The map's coloured dots on the sphere (the empty globe's dots are grey).
const colouredOnSphere = async () => Number(await stage("coloured", 300, 320, 182));

before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), "quorin-standalone-"));
  // The factory samples as the set-up's factory step lays them out, in the data folder's fallback
  // place (where scripts/install-deps has made the machine-wide folder, that one wins: the same sounds).
  const root = path.join(home, "root");
  execFileSync(path.join(sourceDir, "scripts", "factory-corpus"), [root], {stdio: "ignore"});
  const dataFolder = path.join(home, ".config", "Orvelant", "Orvelant Vimra");
  fs.mkdirSync(dataFolder, {recursive: true});
  fs.symlinkSync(path.join(root, "opt", "Orvelant", "Orvelant Vimra", "Factory Corpus"),
                 path.join(dataFolder, "Factory Corpus"));
  // Tall enough for the whole window, the framework's muted-input bar included.
  display = await startDisplay("900x800x24");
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

test("the factory samples load from the samples panel, and the sphere shows their map", async () => {
  await waitForLog(/page ready$/, 60000);
  const empty = await colouredOnSphere();
  await stage("click", 300, 320); // the empty sphere opens the samples panel
  await sleep(1500);
  await stage("click", 424, 325); // its LOAD THE FACTORY SAMPLES link
  const shot = path.join(os.tmpdir(), `quorin-standalone-factory-${process.pid}.png`);
  try {
    await waitForLog(/corpus rebuilt: \d+ files/, 240000);
  } catch (error) {
    await screenStats(display, shot);
    throw new Error(`${error.message}\nthe screen: ${shot}`);
  }
  const files = Number(logLines().find((l) => /corpus rebuilt: /.test(l)).match(/corpus rebuilt: (\d+) files/)[1]);
  assert.ok(files >= 100, `the factory samples: ${files} files`);

  await stage("click", 40, 300); // a press on the canvas closes the panel
  let shown = empty;
  for (const end = Date.now() + 120000; Date.now() < end && shown < empty + 300; await sleep(1000))
    shown = await colouredOnSphere();
  if (shown < empty + 300) await screenStats(display, shot);
  assert.ok(shown >= empty + 300, `the map's coloured dots: ${shown} pixels, ${empty} on the empty globe (${shot})`);
  assert.equal(standalone.exitCode, null, "the standalone is still running");
});
