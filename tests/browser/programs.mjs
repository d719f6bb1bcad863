// Shared by the browser tests that drive test programs: programs that speak a line protocol on
// standard input and output (the page host's test programs print "UI <json>" per "ui" message).
import {spawn} from "node:child_process";
import net from "node:net";
import {createInterface} from "node:readline";

export const buildDir = process.env.QUORIN_BUILD_DIR;
export const sourceDir = process.env.QUORIN_SOURCE_DIR;

// Ends every process of the process group led by a program started with detached: true (the
// program and whatever it started: page programs, WebKit's processes), if any is left.
export function endProcessGroup(child) {
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // Nothing left in the group.
  }
}

// A running test program, in a process group of its own that close() ends. Every line it prints
// is kept; tests wait for lines that match.
export class LineProgram {
  constructor(command, args, options = {}) {
    this.lines = [];
    this.times = []; // when each line arrived (Date.now())
    this.waiters = [];
    this.errors = "";
    this.process = spawn(command, args, {stdio: ["pipe", "pipe", "pipe"], detached: true, ...options});
    this.exited = new Promise((resolve) => this.process.on("exit", (code, signal) => resolve({code, signal})));
    createInterface({input: this.process.stdout}).on("line", (line) => {
      this.lines.push(line);
      this.times.push(Date.now());
      for (const waiter of [...this.waiters]) waiter();
    });
    this.process.stderr.on("data", (chunk) => {
      this.errors += chunk;
    });
  }

  // The number of lines so far: a later waitFor(…, mark) sees only lines printed after this point.
  mark() {
    return this.lines.length;
  }

  // The first line from index `from` on that satisfies predicate.
  waitFor(predicate, from = 0, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      // Each line is tested once: a burst of thousands of lines must not cost their square.
      let next = from;
      const check = () => {
        while (next < this.lines.length) {
          const line = this.lines[next++];
          if (!predicate(line)) continue;
          this.waiters = this.waiters.filter((w) => w !== check);
          clearTimeout(timer);
          resolve(line);
          return true;
        }
        return false;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`no matching line within ${timeoutMs} ms; lines:\n${this.lines.slice(from).join("\n")}\n${this.errors}`));
      }, timeoutMs);
      if (!check()) this.waiters.push(check);
    });
  }

  // Resolves once the program has printed nothing for quietMs (at most timeoutMs), so that lines
  // still in flight from pages a test closed cannot land after a later mark.
  async settle(quietMs = 500, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    let count = -1;
    while (count !== this.lines.length && Date.now() < end) {
      count = this.lines.length;
      await new Promise((resolve) => setTimeout(resolve, quietMs));
    }
  }

  // The arrival times of the lines from index `from` on that satisfy predicate.
  timesOf(predicate, from = 0) {
    return this.lines.map((line, i) => ({line, at: this.times[i], i}))
      .filter(({line, i}) => i >= from && predicate(line)).map(({at}) => at);
  }

  send(line) {
    this.process.stdin.write(line + "\n");
  }

  // Ends the program through its standard input; kills it when it does not end in time. Then ends
  // whatever of its process group is left.
  async close(timeoutMs = 10000) {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      this.process.stdin.end();
      const timer = setTimeout(() => this.process.kill("SIGKILL"), timeoutMs);
      await this.exited;
      clearTimeout(timer);
    }
    endProcessGroup(this.process);
    return this.exited;
  }
}

// The "ui" messages a page-host program printed ("UI <json>"), from line index `from` on.
export function uiMessages(program, from = 0) {
  return program.lines.slice(from).filter((l) => l.startsWith("UI ")).map((l) => JSON.parse(l.slice(3)));
}

export function isUi(type, extra = () => true) {
  return (line) => {
    if (!line.startsWith("UI ")) return false;
    const message = JSON.parse(line.slice(3));
    return message.type === type && extra(message);
  };
}

// Whether a connection to the port on 127.0.0.1 is refused (nothing listens there any more).
export function connectionRefused(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.on("connect", () => {
      socket.destroy();
      resolve(false);
    });
    socket.on("error", (e) => resolve(e.code === "ECONNREFUSED"));
  });
}
