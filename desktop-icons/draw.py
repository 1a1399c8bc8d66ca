#!/usr/bin/env python3
"""Draws the application icon and writes the five icon files of this folder.

The picture: a cream square with curved-off, transparent corners; a golden gift box tied with a cyan
ribbon and bow; at the lower right a small dark circular badge with a cyan rim.
Standard library only (PNG via zlib). Run it from anywhere: python3 desktop-icons/draw.py
"""
import math
import os
import struct
import zlib

CREAM = (250, 240, 214)
GOLD = (232, 178, 48)
GOLD_DARK = (196, 138, 28)
CYAN = (38, 198, 218)
DARK = (34, 40, 52)


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(u, v):
    """Colour (r, g, b, a) of the point (u, v) in the unit square, or None when transparent."""
    if not inside_round_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.2):
        return None
    c = CREAM
    # Gift box: lid and body.
    if inside_round_rect(u, v, 0.20, 0.36, 0.80, 0.48, 0.02):
        c = GOLD_DARK
    if inside_round_rect(u, v, 0.24, 0.48, 0.76, 0.84, 0.02):
        c = GOLD
    # Ribbon: vertical and horizontal bands.
    if 0.46 <= u <= 0.54 and 0.36 <= v <= 0.84:
        c = CYAN
    if 0.24 <= u <= 0.76 and 0.60 <= v <= 0.67:
        c = CYAN
    # Bow: two loops above the lid.
    for cx in (0.42, 0.58):
        d = math.hypot((u - cx) / 0.09, (v - 0.29) / 0.06)
        if 0.55 <= d <= 1.0:
            c = CYAN
    # Badge at the lower right, with a cyan rim.
    d = math.hypot(u - 0.80, v - 0.80)
    if d <= 0.15:
        c = CYAN
    if d <= 0.115:
        c = DARK
    return c + (255,)


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / size
                    v = (y + (sy + 0.5) / samples) / size
                    c = colour_at(u, v)
                    if c:
                        for i in range(3):
                            acc[i] += c[i] * c[3]
                        acc[3] += c[3]
            n = samples * samples
            a = acc[3] / n
            if a == 0:
                row += bytes(4)
            else:
                row += bytes(round(acc[i] / acc[3]) for i in range(3)) + bytes([round(a)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    made = {size: png(size, render(size)) for size in (16, 32, 48, 128, 256, 512)}
    files = {"32x32.png": made[32], "128x128.png": made[128], "128x128@2x.png": made[256],
             "icon.png": made[512], "icon.ico": ico([(s, made[s]) for s in (16, 32, 48, 256)])}
    for name, data in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
