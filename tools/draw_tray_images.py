#!/usr/bin/env python3
"""Draws the program's three small images, each at every size that trays,
panels and launchers ask for (16, 22, 24, 32, 48 and 64 pixels), into
src/shell/tray/images/ as NAME-SIZE.png:

  person.png    a standing person (the user list, and the tray while the
                main window is being built)
  emblem.png    the emblem: a yellow to orange-red square with a dark-red K
                (the normal tray icon)
  envelope.png  the emblem under a white envelope (a chat line unseen)

Shapes are described on a 16-unit grid and sampled 8 x 8 times per pixel,
so each size is drawn from the same shapes, never scaled from another
image. The emblems are opaque; the person's outline is cut to a 1-bit mask
at 16 pixels, and smoothed by its coverage at the larger sizes. The emblem
is also the Windows program's icon, at 16, 32, 48 and 256 pixels, in
src/shell/windows/kestrovia.ico. Uses only the standard library, so the
output is the same on every machine:
  tools/draw_tray_images.py [OUT_DIR [ICON_DIR]]
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 8


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit
    return inside


def stroke(ax, ay, bx, by, width):
    """A straight band of the given width between two points, square ends."""
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    nx, ny = -dy / length * width / 2, dx / length * width / 2
    return polygon([(ax + nx, ay + ny), (bx + nx, by + ny), (bx - nx, by - ny), (ax - nx, ay - ny)])


def grown(shape, by):
    """The shape widened by `by` units in every direction (for outlines)."""
    steps = [(math.cos(a) * by, math.sin(a) * by) for a in (i * math.pi / 4 for i in range(8))]
    return lambda x, y: shape(x, y) or any(shape(x + ox, y + oy) for ox, oy in steps)


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def hexcolor(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def gradient(top, bottom):
    top, bottom = hexcolor(top), hexcolor(bottom)
    return lambda x, y: tuple(t + (b - t) * min(max(y / 16.0, 0.0), 1.0) for t, b in zip(top, bottom))


def solid(text):
    color = hexcolor(text)
    return lambda x, y: color


SIZES = (16, 22, 24, 32, 48, 64)


def render(layers, size, opaque):
    """layers: (shape, paint) from bottom to top; returns RGBA rows."""
    scale = 16.0 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    color = None
                    for shape, paint in layers:
                        if shape(x, y):
                            color = paint(x, y)
                    if color is not None:
                        covered += 1
                        for i in range(3):
                            acc[i] += color[i]
            if opaque or (size > 16 and covered) or covered * 2 >= SAMPLES * SAMPLES:
                n = max(covered, 1)
                alpha = 255 if opaque or size == 16 else round(255 * covered / (SAMPLES * SAMPLES))
                row += bytes(round(c / n) for c in acc) + bytes([alpha])
            else:
                row += b"\x00\x00\x00\x00"
        rows.append(bytes(row))
    return rows


def write_png(path, rows, size):
    with open(path, "wb") as out:
        out.write(png_bytes(rows, size))


def png_bytes(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows, size):
    """An icon image as a 32-bit bottom-up DIB with its 1-bit AND mask, the
    form every Windows version reads for the small sizes."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(b for i in range(0, len(row), 4) for b in (row[i + 2], row[i + 1], row[i], row[i + 3]))
                      for row in reversed(rows))
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x in range(size):
            if row[x * 4 + 3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def write_ico(path, images):
    """images: (size, rows); 256 pixels as PNG (Vista and later), the rest as DIBs."""
    blobs = [png_bytes(rows, size) if size >= 256 else dib_bytes(rows, size) for size, rows in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, _), blob in zip(images, blobs):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(out + b"".join(blobs))


def person():
    head = ellipse(8.0, 3.4, 2.3, 2.4)
    shirt = union(polygon([(4.9, 6.4), (6.0, 5.7), (10.0, 5.7), (11.1, 6.4), (11.1, 10.3), (4.9, 10.3)]),
                  rect(3.6, 6.6, 5.0, 9.9), rect(11.0, 6.6, 12.4, 9.9))
    hands = union(ellipse(4.3, 10.3, 0.8, 0.8), ellipse(11.7, 10.3, 0.8, 0.8))
    trousers = union(rect(5.4, 10.2, 10.6, 11.6), rect(5.4, 11.5, 7.7, 14.1), rect(8.3, 11.5, 10.6, 14.1))
    shoes = union(rect(4.6, 13.9, 7.8, 15.4), rect(8.2, 13.9, 11.4, 15.4))
    body = union(head, shirt, hands, trousers, shoes)
    return [
        (grown(body, 0.55), solid("#3b3226")),
        (shirt, solid("#2f9e3c")),
        (trousers, solid("#2b4fc2")),
        (shoes, solid("#8c8c8c")),
        (head, solid("#f2c194")),
        (hands, solid("#f2c194")),
    ]


def emblem():
    square = rect(0, 0, 16, 16)
    inner = rect(0.6, 0.6, 15.4, 15.4)
    glyph = union(rect(3.4, 2.3, 6.3, 13.7),
                  stroke(5.6, 8.9, 12.0, 2.3, 3.0),
                  stroke(7.0, 7.4, 12.6, 13.7, 3.1))
    return [
        (square, solid("#b23a0e")),
        (inner, gradient("#ffe63c", "#f24a16")),
        (glyph, solid("#8a0c0c")),
    ]


def envelope():
    body = rect(1.0, 3.0, 15.0, 13.0)  # on whole pixels: a crisp one-pixel frame
    paper = rect(2.0, 4.0, 14.0, 12.0)
    flap = union(stroke(2.3, 4.3, 8.0, 8.9, 1.1), stroke(13.7, 4.3, 8.0, 8.9, 1.1))
    folds = union(stroke(2.3, 11.7, 6.4, 7.8, 0.9), stroke(13.7, 11.7, 9.6, 7.8, 0.9))
    # The emblem's square without its glyph: only the gradient shows
    # around the envelope.
    return emblem()[:2] + [
        (body, solid("#1b2a86")),
        (paper, solid("#ffffff")),
        (folds, solid("#7fdcef")),
        (flap, solid("#10b4d6")),
    ]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "shell", "tray", "images")
    os.makedirs(out_dir, exist_ok=True)
    for name, layers, opaque in (("person", person(), False), ("emblem", emblem(), True),
                                 ("envelope", envelope(), True)):
        for size in SIZES:
            write_png(os.path.join(out_dir, f"{name}-{size}.png"), render(layers, size, opaque), size)
    icon_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "src", "shell", "windows")
    os.makedirs(icon_dir, exist_ok=True)
    write_ico(os.path.join(icon_dir, "kestrovia.ico"),
              [(size, render(emblem(), size, True)) for size in (16, 32, 48, 256)])


if __name__ == "__main__":
    main()
