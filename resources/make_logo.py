#!/usr/bin/env python3
"""Draws the Vardeen emblem, a 128 x 128 RGBA PNG: a teal disc with a white ring,
a wound outline and a ruler with centimetre ticks. Standard library only, so the
picture can be remade anywhere: python3 resources/make_logo.py"""

import math
import os
import struct
import zlib

SIZE = 128
SAMPLES = 4  # supersampling per axis, for smooth edges

TEAL = (22, 122, 138)
TEAL_DARK = (12, 84, 98)
WHITE = (255, 255, 255)
CORAL = (236, 112, 99)


def inside_disc(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_ellipse_ring(x, y, cx, cy, rx, ry, width, tilt):
    c, s = math.cos(tilt), math.sin(tilt)
    dx, dy = x - cx, y - cy
    u, v = dx * c + dy * s, -dx * s + dy * c
    outer = (u / (rx + width / 2)) ** 2 + (v / (ry + width / 2)) ** 2 <= 1
    inner = (u / (rx - width / 2)) ** 2 + (v / (ry - width / 2)) ** 2 <= 1
    return outer and not inner


def inside_rect(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def colour_at(x, y):
    """Colour and opacity of one sample point, painted back to front."""
    centre = SIZE / 2
    if not inside_disc(x, y, centre, centre, 62):
        return None
    if not inside_disc(x, y, centre, centre, 57):
        return WHITE
    # A gentle vertical shade on the disc.
    t = y / SIZE
    colour = tuple(round(a * (1 - t) + b * t) for a, b in zip(TEAL, TEAL_DARK))
    if inside_ellipse_ring(x, y, 64, 52, 28, 19, 7, -0.35):
        colour = CORAL
    # The ruler: a white bar with ticks every 10 pixels, longer every 50.
    if inside_rect(x, y, 26, 84, 102, 100):
        colour = WHITE
        for tick in range(30, 101, 10):
            long_tick = (tick - 30) % 40 == 0
            if inside_rect(x, y, tick - 1, 84, tick + 1, 84 + (11 if long_tick else 6)):
                colour = TEAL_DARK
    return colour


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            total = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += c[i]
            if covered:
                row += bytes(round(v / covered) for v in total)
                row.append(round(255 * covered / SAMPLES ** 2))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8 bits, colour type 6
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "logo_icon.png")
    with open(target, "wb") as out:
        out.write(png(render()))


if __name__ == "__main__":
    main()
