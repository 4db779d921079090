#!/usr/bin/env python3
"""Draws the launcher icon (the shapes of tovek-launcher.svg) as PNG files in the hicolor sizes.

    make-icons.py OUT_DIR      writes OUT_DIR/<n>x<n>.png for every size below

No imaging library is needed: the few shapes are sampled 4x4 per pixel and written with zlib.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 128, 256)
NAVY = (0x1D, 0x2A, 0x44)
GOLD = (0xE0, 0xA5, 0x26)
SHIELD = ((128, 32), (212, 62), (204, 150), (128, 224), (52, 150), (44, 62))
BARS = ((84, 78, 172, 104), (115, 78, 141, 186))


def in_rounded_square(x, y, lo=8.0, hi=248.0, r=48.0):
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_polygon(x, y, pts):
    inside = False
    j = len(pts) - 1
    for i, (xi, yi) in enumerate(pts):
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def sample(x, y):
    """Colour and opacity of the artwork at (x, y) in its 256-unit square."""
    if not in_rounded_square(x, y):
        return None
    if any(x0 <= x <= x1 and y0 <= y <= y1 for x0, y0, x1, y1 in BARS):
        return NAVY
    return GOLD if in_polygon(x, y, SHIELD) else NAVY


def render(size, sub=4):
    scale = 256.0 / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(sub):
                for sx in range(sub):
                    c = sample((px + (sx + 0.5) / sub) * scale, (py + (sy + 0.5) / sub) * scale)
                    if c:
                        hits += 1
                        for k in range(3):
                            acc[k] += c[k]
            if hits:
                row += bytes(round(a / hits) for a in acc) + bytes([round(255 * hits / sub / sub)])
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for size in SIZES:
        (out / f"{size}x{size}.png").write_bytes(render(size))


if __name__ == "__main__":
    main()
