// Files dragged onto the page program's window over XDND, as a file manager drags them, reach the
// editor and its sample list: the editor in its window (the test program with --web-view) on a
// virtual display of the test's own, the drag made by tools/xdnd-drop.py.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {execFile} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {fileURLToPath} from "node:url";
import {startDisplay} from "./display.mjs";
import {sleep} from "./harness.mjs";
import {LineProgram, buildDir, isUi} from "./programs.mjs";

const dragTool = fileURLToPath(new URL("tools/xdnd-drop.py", import.meta.url));
let display;
let program;
let samples;

// The process id of the page program the test program started.
function pageProgramOf(parent) {
  for (const name of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === parent && stat.includes("(vimra-page-view)")) return Number(name);
    } catch {
      // The process ended meanwhile.
    }
  }
  return null;
}

function drag(mode, paths) {
  const pid = pageProgramOf(program.process.pid);
  assert.ok(pid, "the page program runs");
  return new Promise((resolve, reject) => {
    execFile("/usr/bin/python3", [dragTool, String(pid), mode, ...paths], {env: display.env, timeout: 60000},
             (error, stdout, stderr) => (error ? reject(new Error(`${error}\n${stdout}${stderr}`)) : resolve(JSON.parse(stdout))));
  });
}

async function entries() {
  const from = program.mark();
  program.send("entries");
  await program.waitFor((l) => l === "END", from);
  return program.lines.slice(from).filter((l) => l.startsWith("ENTRY ")).map((l) => l.slice(6));
}

before(async () => {
  samples = fs.mkdtempSync(path.join(os.tmpdir(), "quorin-drop-"));
  for (const name of ["kick one.wav", "snare%.aif", "folder/loop.flac", "folder/notes.txt", "folder/deep/hat.wav"]) {
    fs.mkdirSync(path.dirname(path.join(samples, name)), {recursive: true});
    fs.writeFileSync(path.join(samples, name), "not really audio");
  }
  display = await startDisplay();
  program = new LineProgram(`${buildDir}/tests/plugin/editor_harness`, ["--web-view"], {env: display.env});
  await program.waitFor((l) => l.startsWith("URL "), 0, 60000);
  await program.waitFor(isUi("ready"), 0, 60000);
});

after(async () => {
  await program?.close(30000);
  await display?.close();
  fs.rmSync(samples, {recursive: true, force: true});
});

test("a drag that leaves the window only lights the page's drop area and adds nothing", async () => {
  const from = program.mark();
  const answer = await drag("leave", [path.join(samples, "kick one.wav")]);
  assert.equal(answer.accepted, true);
  await program.waitFor((l) => l === "EVENT drop", from, 10000);
  await sleep(1000);
  assert.equal(program.lines.slice(from).filter((l) => l === "EVENT drop").length, 2, "highlight on, then off");
  assert.deepEqual(await entries(), []);
});

test("two files and a folder dropped on the window reach the sample list", async () => {
  const dropped = ["kick one.wav", "snare%.aif", "folder"].map((name) => path.join(samples, name));
  const answer = await drag("drop", dropped);
  assert.deepEqual(answer, {accepted: true, finished: true});
  const expected = ["kick one.wav", "snare%.aif", "folder/deep/hat.wav", "folder/loop.flac"].map((n) => path.join(samples, n));
  let listed = [];
  for (const end = Date.now() + 10000; Date.now() < end && listed.length < expected.length;)
    listed = await entries();
  assert.deepEqual(listed, expected);
});
