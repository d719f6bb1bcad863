#!/usr/bin/env python3
"""Draws the maker's logotype ("ORVELANT" in condensed stroke letters) as a PNG and prints it as
base64, ready for the data address of the brand image in page.html. Standard library only."""
import base64
import math
import struct
import sys
import zlib

HEIGHT = 54  # three times the 18 px the page shows, so it stays sharp on dense displays and zoom
STROKE = 0.15  # stroke width in letter heights
LETTER_W = 0.46
GAP = 0.17


def arc(cx, cy, rx, ry, a0, a1, steps=24):
    return [(cx + rx * math.cos(a0 + (a1 - a0) * i / steps), cy + ry * math.sin(a0 + (a1 - a0) * i / steps))
            for i in range(steps + 1)]


# Centre lines of each letter in a box LETTER_W wide and 1 high (y downwards).
W = LETTER_W
GLYPHS = {
    "O": [arc(W / 2, 0.5, W / 2, 0.5, 0, 2 * math.pi, 40)],
    "R": [[(0, 1), (0, 0), (W * 0.55, 0)] + arc(W * 0.55, 0.25, W * 0.45, 0.25, -math.pi / 2, math.pi / 2)
          + [(0, 0.5)], [(W * 0.45, 0.5), (W, 1)]],
    "V": [[(0, 0), (W / 2, 1), (W, 0)]],
    "E": [[(W, 0), (0, 0), (0, 1), (W, 1)], [(0, 0.5), (W * 0.82, 0.5)]],
    "L": [[(0, 0), (0, 1), (W, 1)]],
    "A": [[(0, 1), (W / 2, 0), (W, 1)], [(W * 0.2, 0.64), (W * 0.8, 0.64)]],
    "N": [[(0, 1), (0, 0), (W, 1), (W, 0)]],
    "T": [[(0, 0), (W, 0)], [(W / 2, 0), (W / 2, 1)]],
}


def segments(word):
    out = []
    for k, ch in enumerate(word):
        ox = STROKE / 2 + k * (LETTER_W + GAP)
        for line in GLYPHS[ch]:
            pts = [(ox + x, STROKE / 2 + y) for x, y in line]
            out += list(zip(pts, pts[1:]))
    return out


def distance(px, py, seg):
    (ax, ay), (bx, by) = seg
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def render(word):
    scale = HEIGHT / (1 + STROKE)
    width = math.ceil(scale * (len(word) * LETTER_W + (len(word) - 1) * GAP + STROKE))
    segs = [tuple((x * scale, y * scale) for x, y in s) for s in segments(word)]
    half = STROKE * scale / 2
    sub = 4
    rows = []
    for j in range(HEIGHT):
        row = bytearray([0])
        for i in range(width):
            near = [s for s in segs if min(s[0][0], s[1][0]) - half - 1 <= i + 1 and max(s[0][0], s[1][0]) + half + 1 >= i]
            hits = sum(1 for a in range(sub) for b in range(sub)
                       if any(distance(i + (a + 0.5) / sub, j + (b + 0.5) / sub, s) <= half for s in near))
            row += bytes([255, 255, 255, round(255 * hits / (sub * sub))])
        rows.append(bytes(row))
    return width, b"".join(rows)


def png(width, height, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    w, raw = render("ORVELANT")
    data = png(w, HEIGHT, raw)
    if len(sys.argv) > 1:
        open(sys.argv[1], "wb").write(data)
    print(base64.b64encode(data).decode())
