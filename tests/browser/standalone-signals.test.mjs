// The standalone program takes SIGTERM, SIGHUP and SIGINT as a request to quit that saves its state as
// closing its window does, so the next start has the same sample list. Each start runs on a virtual
// display of the test's own, in a process group of its own that the test ends.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {startDisplay} from "./display.mjs";
import {sleep} from "./harness.mjs";
import {buildDir} from "./programs.mjs";
import {writeToneWav} from "./wav.mjs";

const program = path.join(buildDir, "Standalone", "Orvelant Vimra");
let home;
let display;
let samples;

// The framework's text form of a block of bytes (MemoryBlock::toBase64Encoding): the byte count, a
// dot, then six bits a character from its own table, lowest bits first.
const table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

function toFrameworkBase64(bytes) {
  let value = 0n;
  for (let i = bytes.length - 1; i >= 0; i--) value = (value << 8n) | BigInt(bytes[i]);
  let text = `${bytes.length}.`;
  for (let i = 0; i < Math.ceil((bytes.length * 8) / 6); i++) text += table[Number((value >> BigInt(6 * i)) & 63n)];
  return text;
}

function fromFrameworkBase64(text) {
  // The table holds the dot too: only the first one ends the count.
  const dot = text.indexOf(".");
  const count = text.slice(0, dot);
  const chars = text.slice(dot + 1);
  let value = 0n;
  for (let i = chars.length - 1; i >= 0; i--) value = (value << 6n) | BigInt(table.indexOf(chars[i]));
  const bytes = Buffer.alloc(Number(count));
  for (let i = 0; i < bytes.length; i++) bytes[i] = Number((value >> BigInt(8 * i)) & 255n);
  return bytes;
}

// The plug-in's state as the standalone keeps it: the framework's binary wrapper around the XML text,
// in the "filterState" value of its settings file.
const settingsFile = () => path.join(home, ".config", "Orvelant Vimra.settings");

function writeSavedState(xml) {
  const text = Buffer.from(xml, "utf8");
  const header = Buffer.alloc(8);
  header.writeUInt32LE(0x21324356, 0);
  header.writeUInt32LE(text.length, 4);
  const block = Buffer.concat([header, text, Buffer.from([0])]);
  fs.mkdirSync(path.dirname(settingsFile()), {recursive: true});
  fs.writeFileSync(settingsFile(), `<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n` +
    `  <VALUE name="filterState" val="${toFrameworkBase64(block)}"/>\n</PROPERTIES>\n`);
}

function savedState() {
  const match = /name="filterState" val="([^"]*)"/.exec(fs.readFileSync(settingsFile(), "utf8"));
  assert.ok(match, "the settings file holds a saved state");
  const block = fromFrameworkBase64(match[1]);
  return block.subarray(8, 8 + block.readUInt32LE(4)).toString("utf8");
}

// A state that names the samples and nothing else: the program, saving, writes all of its own.
function sampleListState() {
  const files = samples.map((file) => `<File path="${file}" muted="0" soloed="0" selected="0"/>`).join("");
  return `<QuorinState version="1" pluginVersion="1.0.1" presetName="Default"><Corpus>${files}</Corpus></QuorinState>`;
}

const rebuiltLines = () => {
  const log = path.join(home, ".config", "Orvelant", "Orvelant Vimra", "Log.txt");
  return fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\r\n").filter((l) => l.includes("corpus rebuilt: 2 files")).length : 0;
};

// Starts the program, waits until it has loaded the two samples of its saved state, sends the signal
// and returns how it ended. The process group is ended whatever happens.
async function runUntilSignal(signal) {
  const loadedBefore = rebuiltLines();
  const child = spawn(program, [], {env: {...display.env, HOME: home}, stdio: "ignore", detached: true});
  const exited = new Promise((resolve) => child.once("exit", (code, signalName) => resolve({code, signal: signalName})));
  try {
    for (const end = Date.now() + 90000; rebuiltLines() === loadedBefore; await sleep(200)) {
      assert.ok(Date.now() < end, "the program loaded its saved samples within 90 s");
      assert.equal(child.exitCode, null, "the program is running");
    }
    child.kill(signal);
    const ended = await Promise.race([exited, sleep(30000).then(() => "still running")]);
    assert.notEqual(ended, "still running", `the program ended within 30 s of ${signal}`);
    return ended;
  } finally {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // The group has ended already.
    }
  }
}

before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), "quorin-signals-"));
  samples = ["low.wav", "high.wav"].map((name, i) => {
    const file = path.join(home, name);
    writeToneWav(file, {seconds: 1, hz: 220 * (i + 1)});
    return file;
  });
  display = await startDisplay();
});

after(async () => {
  await display?.close();
  fs.rmSync(home, {recursive: true, force: true});
});

// The whole state, written by the program, not the bare list it was given; with both samples.
function expectSavedByTheProgram() {
  const saved = savedState();
  assert.match(saved, /<QuorinParams/);
  for (const file of samples) assert.ok(saved.includes(`path="${file}"`), `${file} is in ${saved}`);
}

test("SIGTERM quits normally after saving the sample list, which the next start loads", async () => {
  writeSavedState(sampleListState());
  assert.deepEqual(await runUntilSignal("SIGTERM"), {code: 0, signal: null});
  expectSavedByTheProgram();
  // The next start finds the two samples in what the program saved (runUntilSignal waits for them).
  assert.deepEqual(await runUntilSignal("SIGTERM"), {code: 0, signal: null});
});

for (const signal of ["SIGHUP", "SIGINT"]) {
  test(`${signal} quits normally after saving the sample list`, async () => {
    writeSavedState(sampleListState());
    assert.deepEqual(await runUntilSignal(signal), {code: 0, signal: null});
    expectSavedByTheProgram();
  });
}
