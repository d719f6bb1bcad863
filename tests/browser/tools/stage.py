#!/usr/bin/python3
"""Acts on the page's stage (600 x 640 CSS pixels, scaled to the window) as the X display in $DISPLAY
shows it, in one window on a black screen. The stage's top edge is the first row holding a run of at
least 300 of the page's near-black pixels (each channel 3 to 16: its background #08090C, darkened at the
edges): the run's start is the stage's left edge, and its length over 600 the scale.

  stage.py click X Y        moves the pointer to stage point (X, Y) and clicks the left button (XTest)
  stage.py coloured X Y R   prints how many pixels within stage radius R of (X, Y) are lit and coloured
                            (channels more than 30 apart: the map's tones, not the empty globe's grey)

Runs with Debian's Python and its python3-gi and gir1.2-gtk-3.0, and libxtst6."""
import ctypes
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

STAGE_WIDTH = 600


def screen():
    root = Gdk.get_default_root_window()
    width, height = root.get_width(), root.get_height()
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    return width, height, shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()


def stage_box(width, height, data, stride, step):
    """(left, top, scale) of the stage on the screen."""
    for y in range(height):
        row = data[y * stride:y * stride + width * step]
        longest, longest_start, run_start = 0, 0, None
        for x in range(width + 1):
            pixel = row[x * step:x * step + 3]
            if x < width and min(pixel) >= 3 and max(pixel) <= 16:
                if run_start is None:
                    run_start = x
            elif run_start is not None:
                if x - run_start > longest:
                    longest, longest_start = x - run_start, run_start
                run_start = None
        if longest >= 300:
            return longest_start, y, longest / STAGE_WIDTH
    sys.exit("stage.py: the page is nowhere on the screen")


def click(x, y):
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = ctypes.c_void_p(x11.XOpenDisplay(None))
    if not display:
        sys.exit("stage.py: cannot open the display")
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    x11.XFlush(display)
    time.sleep(0.1)
    for pressed in (1, 0):
        xtst.XTestFakeButtonEvent(display, 1, pressed, 0)
        x11.XFlush(display)
        time.sleep(0.05)
    x11.XCloseDisplay(display)


def coloured(width, height, data, stride, step, cx, cy, radius):
    count = 0
    for y in range(max(0, int(cy - radius)), min(height, int(cy + radius) + 1)):
        for x in range(max(0, int(cx - radius)), min(width, int(cx + radius) + 1)):
            if (x - cx) ** 2 + (y - cy) ** 2 > radius ** 2:
                continue
            i = y * stride + x * step
            r, g, b = data[i], data[i + 1], data[i + 2]
            if r + g + b > 180 and max(r, g, b) - min(r, g, b) > 30:
                count += 1
    return count


def main():
    command, *numbers = sys.argv[1:]
    width, height, data, stride, step = screen()
    left, top, scale = stage_box(width, height, data, stride, step)
    x, y = left + float(numbers[0]) * scale, top + float(numbers[1]) * scale
    if command == "click":
        click(round(x), round(y))
    elif command == "coloured":
        print(coloured(width, height, data, stride, step, x, y, float(numbers[2]) * scale))
    else:
        sys.exit(__doc__)


main()
