#!/usr/bin/python3
"""Time from the standalone program's window opening to its page drawn, and any light flash between.

Starts each given standalone program in a fresh home folder on a virtual display (Xvfb), several times,
alternating between the programs (each in turn first), and reads the window from the screen as fast as
the display gives it out (Xlib through ctypes):
  - open: the program's window is on screen,
  - drawn: the page has drawn (its globe and labels: lit pixels on the page's dark background),
  - flash: for how long the window showed a light colour over most of its page area in between (GTK's
    window colour #F6F5F4 before WebKit draws).
Prints each opening, then per program the median, least and most time from open to drawn and the
flash, with the core count and the load before and after. Usage, from the source folder:

    bench/page/window-open.py [--runs 5] LABEL=PROGRAM [LABEL=PROGRAM ...]

for instance: bench/page/window-open.py "after=build/release/Standalone/Orvelant Vimra" "before=..."
"""
import argparse
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

from standalone_runs import Display, log_lines, start_display

# Every STEP-th pixel of every STEP-th row is looked at.
STEP = 6
# The top of the window: the standalone's title bar and its muted input's notice.
TOP_BAR = 64


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


Z_PIXMAP = 2


class Screen(Display):
    """The display's top-level windows and their pixels."""

    def __init__(self, display):
        super().__init__(display)
        self.xlib.XGetImage.restype = ctypes.POINTER(XImage)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        # A window may go between listing and asking about it: its error is passed over, not fatal.
        self.ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda *_: 0)
        self.xlib.XSetErrorHandler(self.ignore_errors)

    def program_window(self, width, height):
        """(x, y, width, height) of a shown top-level window at least this large, or None."""
        found = None
        for box in self.shown_windows():
            if box[2] >= width and box[3] >= height:
                found = box
        return found

    def look(self, area):
        """(lit, light, points) over a grid of the area: lit pixels are the page's drawing on its dark
        background (mean channel above 60), light ones a window colour (every channel above 0xC0)."""
        left, top, width, height = area
        image = self.xlib.XGetImage(self.connection, self.root, left, top, width, height, 0xffffffff, Z_PIXMAP)
        if not image:
            return 0, 0, 0
        stride = image.contents.bytes_per_line
        data = ctypes.string_at(image.contents.data, stride * height)
        self.xlib.XDestroyImage(image)
        lit = light = points = 0
        for y in range(0, height, STEP):
            row = y * stride
            for offset in range(row, row + 4 * width, 4 * STEP):
                b, g, r = data[offset], data[offset + 1], data[offset + 2]
                points += 1
                if r > 0xC0 and g > 0xC0 and b > 0xC0:
                    light += 1
                if r + g + b > 180:
                    lit += 1
        return lit, light, points


def open_once(label, program, server_display, work, screen):
    home = tempfile.mkdtemp(dir=work)
    os.makedirs(os.path.join(home, ".config"))
    env = dict(os.environ, HOME=home, DISPLAY=server_display)
    started = time.monotonic()
    host = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        window = None
        while window is None:
            if time.monotonic() - started > 60:
                raise RuntimeError(f"{label}: no window within 60 s")
            window = screen.program_window(600, 640)
        opened = time.monotonic()
        x, y, width, height = window
        page = (x, y + TOP_BAR, width, height - TOP_BAR)
        flash = 0.0
        previous = opened
        while True:
            now = time.monotonic()
            if now - opened > 120:
                raise RuntimeError(f"{label}: the page was not drawn within 120 s")
            lit, light, points = screen.look(page)
            if 2 * light > points:
                flash += now - previous
            elif lit > points // 100:
                drawn = now
                break
            previous = now
        log = log_lines(home)
        return {"label": label, "start": opened - started, "drawn": drawn - opened, "flash": flash,
                "reloads": sum("page reloaded" in line for line in log),
                "replaced": sum("web process ended" in line for line in log)}
    finally:
        os.killpg(host.pid, signal.SIGKILL)
        host.wait()
        shutil.rmtree(home, ignore_errors=True)
        # What the killed group drew must be gone before the next program opens.
        time.sleep(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("programs", nargs="+", metavar="LABEL=PROGRAM")
    args = parser.parse_args()
    programs = [p.split("=", 1) for p in args.programs]
    print(f"cores: {os.cpu_count()}; load before: {' '.join(f'{l:.2f}' for l in os.getloadavg())}")
    work = tempfile.mkdtemp(prefix="quorin-window-open-")
    server, display = start_display()
    screen = Screen(display)
    results = []
    try:
        for run in range(args.runs):
            # Each in turn first: a program may start slower right after another has been killed.
            for label, program in programs if run % 2 == 0 else programs[::-1]:
                r = open_once(label, os.path.abspath(program), display, work, screen)
                results.append(r)
                print(f"{r['label']:>8} | run {run + 1} | window after {1000 * r['start']:6.0f} ms | page drawn "
                      f"{1000 * r['drawn']:6.0f} ms after the window | light flash {1000 * r['flash']:5.0f} ms | "
                      f"reloads {r['reloads']} | web processes replaced {r['replaced']}", flush=True)
    finally:
        screen.close()
        os.killpg(server.pid, signal.SIGTERM)
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    for label, _ in programs:
        mine = [r for r in results if r["label"] == label]
        drawn = [1000 * r["drawn"] for r in mine]
        flash = [1000 * r["flash"] for r in mine]
        print(f"{label:>8} | window open to page drawn: median {statistics.median(drawn):6.0f} ms "
              f"(least {min(drawn):.0f}, most {max(drawn):.0f}) | light flash: median "
              f"{statistics.median(flash):4.0f} ms (most {max(flash):.0f}) | {len(mine)} openings")
    print(f"load after: {' '.join(f'{l:.2f}' for l in os.getloadavg())}")


if __name__ == "__main__":
    main()
