#!/usr/bin/env python3
"""Draws the program icon (id 144) as PNG files, one per size.

    tools/icons/make_icon.py Mirevale/resources

writes icon144-16.png ... icon144-128.png: an intercom panel (a rounded
slate-blue plate with a speaker grille and a call button) drawn with
supersampling, standard library only, so the pictures can be made again
anywhere.
"""
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128)
SUPER = 4  # samples per pixel along each axis

PLATE = (46, 84, 128)
EDGE = (28, 52, 84)
GRILLE = (226, 234, 242)
BUTTON = (88, 196, 120)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """True when (x, y) lies inside the rounded rectangle."""
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def sample(u, v):
    """Colour and coverage of the unit-square point (u, v)."""
    if not rounded_rect(u, v, 0.14, 0.04, 0.86, 0.96, 0.12):
        return None
    if not rounded_rect(u, v, 0.19, 0.09, 0.81, 0.91, 0.08):
        return EDGE
    # Speaker grille: three rows of three holes.
    for row in range(3):
        for col in range(3):
            cx, cy = 0.36 + col * 0.14, 0.24 + row * 0.13
            if (u - cx) ** 2 + (v - cy) ** 2 <= 0.045 ** 2:
                return GRILLE
    # Call button.
    if (u - 0.5) ** 2 + (v - 0.73) ** 2 <= 0.1 ** 2:
        return BUTTON
    return PLATE


def render(size):
    rows = []
    n = SUPER * SUPER
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SUPER):
                for sx in range(SUPER):
                    c = sample((x + (sx + 0.5) / SUPER) / size, (y + (sy + 0.5) / SUPER) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes([acc[0] // hits, acc[1] // hits, acc[2] // hits, 255 * hits // n])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for size in SIZES:
        path = os.path.join(out, "icon144-%d.png" % size)
        with open(path, "wb") as f:
            f.write(png(size, render(size)))
        print(path)


if __name__ == "__main__":
    main()
