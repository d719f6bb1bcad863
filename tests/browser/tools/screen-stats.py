#!/usr/bin/python3
"""Reads the whole screen of the X display in $DISPLAY and prints, as one JSON line, how many of
its pixels have the page's background colour (#08090C, within 2 per channel), how many are lit
(mean channel above 60) and how many of those are coloured (channels more than 30 apart).
With a file name as argument it also saves the screen there as PNG (to look at a failure).
Runs with Debian's Python and its python3-gi and gir1.2-gtk-3.0."""
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
if len(sys.argv) > 1:
    shot.savev(sys.argv[1], "png", [], [])
data, stride, step = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
background = lit = coloured = 0
for y in range(height):
    row = data[y * stride:y * stride + width * step]
    for x in range(0, width * step, step):
        r, g, b = row[x], row[x + 1], row[x + 2]
        if abs(r - 8) <= 2 and abs(g - 9) <= 2 and abs(b - 12) <= 2:
            background += 1
        elif r + g + b > 180:
            lit += 1
            if max(r, g, b) - min(r, g, b) > 30:
                coloured += 1
print(json.dumps({"width": width, "height": height, "background": background, "lit": lit, "coloured": coloured}))
