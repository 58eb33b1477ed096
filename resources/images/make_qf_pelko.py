#!/usr/bin/env python3
"""Draws qf_pelko.png, the product's artwork: an impulse, its ripples and a decaying wave.

Standard library only (zlib + struct) and fully deterministic: every run writes the same bytes.
Usage: make_qf_pelko.py PRODUCT [OUTPUT]   (default: qf_pelko.png next to this script)
The build passes the product name from cmake/Product.cmake: cmake --build build --target qf_pelko_png
"""
import math
import os
import struct
import sys
import zlib

SIZE = 1024
CORNER = 176                        # radius of the rounded-square silhouette
CENTRE = (196.0, 560.0)             # where the impulse sits
TOP, BOTTOM = (14, 24, 38), (22, 58, 72)
RING_COLOUR = (92, 225, 230)
WAVE_COLOUR = (242, 184, 75)
DOT_COLOUR = (245, 245, 245)
RING_FIRST, RING_STEP, RING_COUNT = 96.0, 88.0, 9
RING_SPREAD = math.radians(44.0)    # the ripples open to the right, this far either side
DECAY = 0.82                        # each ripple keeps this share of the one before it
WAVE_START, WAVE_END = CENTRE[0], 932.0


def text_chunks(product):
    return [
        ("Title", "Pelko"),
        ("Author", "Quillfen"),
        ("Description", "%s artwork: an impulse spreading into decaying ripples" % product),
        ("Copyright", "Quillfen"),
        ("Software", "make_qf_pelko.py (Python standard library)"),
    ]


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def wave_height(x):
    u = (x - WAVE_START) / (WAVE_END - WAVE_START)
    env = math.exp(-4.0 * u) * math.sin(math.pi * min(1.0, u * 10.0) / 2.0)
    return 128.0 * env * math.sin(2.0 * math.pi * 6.5 * u)


def wave(x):
    """The decaying wave: height above the centre line and its slope, for x in pixels."""
    if x < WAVE_START or x > WAVE_END:
        return None
    h = 0.25
    return wave_height(x), (wave_height(x + h) - wave_height(x - h)) / (2.0 * h)


def silhouette(x, y):
    """Coverage of the rounded square at pixel centre (x, y)."""
    dx = max(CORNER - x, x - (SIZE - CORNER), 0.0)
    dy = max(CORNER - y, y - (SIZE - CORNER), 0.0)
    if dx == 0.0 or dy == 0.0:
        d = max(dx, dy) - CORNER
    else:
        d = math.hypot(dx, dy) - CORNER
    return clamp01(0.5 - d)


def render_row(j):
    y = j + 0.5
    t = j / (SIZE - 1)
    bg = mix(TOP, BOTTOM, t)
    row = bytearray()
    for i in range(SIZE):
        x = i + 0.5
        a = silhouette(x, y)
        if a == 0.0:
            row += b"\0\0\0\0"
            continue
        col = bg
        # ripples: thinner and fainter the further they travel
        dx, dy = x - CENTRE[0], y - CENTRE[1]
        dist = math.hypot(dx, dy)
        k = round((dist - RING_FIRST) / RING_STEP)
        if 0 <= k < RING_COUNT and dx > 0.0:
            width = 16.0 - k * 1.2
            cover = clamp01(width / 2.0 - abs(dist - (RING_FIRST + k * RING_STEP)) + 0.5)
            cover *= clamp01((RING_SPREAD - abs(math.atan2(dy, dx))) * dist + 0.5)
            if cover > 0.0:
                col = mix(col, RING_COLOUR, cover * 0.9 * DECAY ** k)
        # the wave across the middle
        wv = wave(x)
        if wv is not None:
            d = abs((CENTRE[1] - wv[0]) - y) / math.sqrt(1.0 + wv[1] * wv[1])
            cover = clamp01(4.5 - d + 0.5)
            if cover > 0.0:
                col = mix(col, WAVE_COLOUR, cover)
        # the impulse itself
        cover = clamp01(26.0 - math.hypot(x - CENTRE[0], y - CENTRE[1]) + 0.5)
        if cover > 0.0:
            col = mix(col, DOT_COLOUR, cover)
        row += bytes((int(col[0] + 0.5), int(col[1] + 0.5), int(col[2] + 0.5), int(a * 255 + 0.5)))
    return bytes(row)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(row, prev, bpp=4):
    """Picks the filter with the smallest sum of absolute differences, as libpng does by default."""
    n = len(row)
    left = bytes(bpp) + row[:-bpp]
    upleft = bytes(bpp) + prev[:-bpp]
    cands = [
        (0, row),
        (1, bytes((row[i] - left[i]) & 255 for i in range(n))),
        (2, bytes((row[i] - prev[i]) & 255 for i in range(n))),
        (3, bytes((row[i] - ((left[i] + prev[i]) >> 1)) & 255 for i in range(n))),
        (4, bytes((row[i] - paeth(left[i], prev[i], upleft[i])) & 255 for i in range(n))),
    ]
    best = min(cands, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1]))
    return bytes((best[0],)) + best[1]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def build(product):
    rows = [render_row(j) for j in range(SIZE)]
    adaptive = bytearray()
    prev = bytes(SIZE * 4)
    for row in rows:
        adaptive += filter_row(row, prev)
        prev = row
    unfiltered = b"".join(b"\0" + row for row in rows)
    # flat-coloured artwork often deflates better unfiltered: keep whichever is smaller
    idat = min((zlib.compress(bytes(adaptive), 9), zlib.compress(unfiltered, 9)), key=len)
    png = b"\x89PNG\r\n\x1a\n"
    # 8-bit RGBA (colour type 6), deflate, filter method 0, not interlaced
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    for key, value in text_chunks(product):
        png += chunk(b"tEXt", key.encode("latin-1") + b"\0" + value.encode("latin-1"))
    png += chunk(b"IDAT", idat)
    png += chunk(b"IEND", b"")
    return png


def main():
    if len(sys.argv) not in (2, 3) or not sys.argv[1]:
        sys.exit("usage: make_qf_pelko.py PRODUCT [OUTPUT]")
    product = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "qf_pelko.png")
    data = build(product)
    with open(out, "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (out, len(data)))


if __name__ == "__main__":
    main()
