// A virtual X display of the test's own, and what its screen shows, for the tests of the real web
// view.
import { spawn, execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const statsTool = fileURLToPath(new URL('tools/screen-stats.py', import.meta.url));

// Never display 0: a program started without DISPLAY (every test program but these) opens ":0.0"
// through the framework, and would die with this display when the test closes it. So the number
// is drawn from 1000 up, and another is tried when the drawn one is taken.
export async function startDisplay(size = '800x700x24') {
  for (let attempt = 1; ; attempt++) {
    const number = 1000 + Math.floor(Math.random() * 30000);
    try {
      return await startDisplayAt(number, size);
    } catch (error) {
      if (attempt === 20) throw error;
    }
  }
}

function startDisplayAt(number, size) {
  const server = spawn('Xvfb', [`:${number}`, '-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'], detached: true });
  return new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', chunk => {
      text += chunk;
      if (!text.includes('\n')) return;
      const display = `:${text.trim()}`;
      resolve({
        display,
        env: { ...process.env, DISPLAY: display },
        close: () => new Promise(done => {
          if (server.exitCode !== null || server.signalCode !== null) return done();
          server.once('exit', done);
          server.kill('SIGTERM');
        }),
      });
    });
    server.once('exit', code => reject(new Error(`Xvfb ended (${code}) before reporting its display`)));
  });
}

// { width, height, background, lit, coloured } of the display's screen (see the tool); saveAs
// keeps the screen as a PNG file.
export function screenStats(display, saveAs) {
  return new Promise((resolve, reject) => {
    execFile('/usr/bin/python3', [statsTool, ...(saveAs ? [saveAs] : [])], { env: { ...process.env, DISPLAY: display.display } },
      (error, stdout, stderr) => (error ? reject(new Error(stderr || String(error))) : resolve(JSON.parse(stdout))));
  });
}
