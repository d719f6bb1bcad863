// A virtual X display of the test's own (Xvfb picks a free number and reports it), and what its
// screen shows, for the tests of the real web view.
import { spawn, execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const statsTool = fileURLToPath(new URL('tools/screen-stats.py', import.meta.url));

export function startDisplay(size = '800x700x24') {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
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
