#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico of several sizes.

The icon is this project's own: a rounded tile shaded from violet to cyan
holding four white level bars, as a rhythm game's meter. Every size is drawn
afresh (no scaling of one picture; the small ones with their bars on whole
pixels), antialiased from distances to the shapes, and stored as a 32-bit PNG
image.

  python3 tools/make-icon.py [FILE]          writes FILE (default
                                             packaging/windows/lumetra-mypage.ico)
  python3 tools/make-icon.py --check FILE    exits 1 unless FILE holds the
                                             pictures this script draws
"""
import math
import pathlib
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
DEFAULT = pathlib.Path(__file__).resolve().parent.parent / "packaging/windows/lumetra-mypage.ico"

TOP_LEFT = (0x7A, 0x3C, 0xE0)  # violet
BOTTOM_RIGHT = (0x12, 0xB5, 0xCB)  # cyan
WHITE = (0xFF, 0xFF, 0xFF)
# Bars as (centre x, height), in parts of the tile; they stand on one line.
BARS = ((0.29, 0.34), (0.43, 0.56), (0.57, 0.42), (0.71, 0.62))
BAR_BASE = 0.76


def rounded_box(px, py, cx, cy, half_w, half_h, radius):
    """Signed distance from (px, py) to a box with rounded corners."""
    qx = abs(px - cx) - half_w + radius
    qy = abs(py - cy) - half_h + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def coverage(distance):
    """The part of a pixel a shape covers, from the distance of its centre in pixels."""
    return min(max(0.5 - distance, 0.0), 1.0)


def bar_boxes(size):
    """The bars as boxes (centre x, centre y, half width, half height, corner radius)."""
    base = BAR_BASE * size
    if size >= 48:
        half_w = size * 0.055
        return [(centre * size, base - height * size / 2, half_w, height * size / 2, half_w)
                for centre, height in BARS]
    # Small sizes put each bar on whole pixels with a clear pixel between bars,
    # so that the bars do not run into each other.
    width, gap = max(2, round(size / 8)), max(1, round(size / 12))
    left = (size - (4 * width + 3 * gap)) // 2
    base = round(base)
    boxes = []
    for i, (_, height) in enumerate(BARS):
        tall = round(height * size)
        boxes.append((left + i * (width + gap) + width / 2, base - tall / 2, width / 2, tall / 2,
                      0.5))
    return boxes


def draw(size):
    """The icon at size x size pixels: rows of (r, g, b, a) bytes."""
    margin = max(1.0, size / 32)
    half = size / 2 - margin
    radius = size * 0.22
    bars = bar_boxes(size)
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            tile = coverage(rounded_box(px, py, size / 2, size / 2, half, half, radius))
            if tile == 0.0:
                row += b"\0\0\0\0"
                continue
            t = min(max((px + py) / (2 * size), 0.0), 1.0)
            colour = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
            white = max(coverage(rounded_box(px, py, *box)) for box in bars)
            colour = [c + (w - c) * white for c, w in zip(colour, WHITE)]
            row += bytes(round(c) for c in colour) + bytes([round(255 * tile)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon():
    images = [png(size, draw(size)) for size in SIZES]
    offset = 6 + 16 * len(images)
    out = struct.pack("<HHH", 0, 1, len(images))
    for size, image in zip(SIZES, images):
        side = size if size < 256 else 0
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def pictures(data):
    """Each image of an .ico made of PNG images as (size, pixel bytes)."""
    _, kind, count = struct.unpack_from("<HHH", data)
    if kind != 1:
        raise ValueError("not an icon")
    found = []
    for i in range(count):
        side, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + length]
        if not image.startswith(b"\x89PNG\r\n\x1a\n"):
            raise ValueError("an image that is no PNG")
        at, idat = 8, b""
        while at < len(image):
            (length,) = struct.unpack_from(">I", image, at)
            kind = image[at + 4:at + 8]
            if kind == b"IDAT":
                idat += image[at + 8:at + 8 + length]
            at += 12 + length
        found.append((side or 256, zlib.decompress(idat)))
    return found


def main(args):
    if "-h" in args or "--help" in args:
        print(__doc__.strip("\n"))
        return 0
    for arg in args:
        if arg.startswith("-") and arg != "--check":
            print(f"make-icon.py: unknown option {arg} (see --help)", file=sys.stderr)
            return 2
    if args[:1] == ["--check"] and len(args) == 2:
        # Pictures, not bytes: another zlib may pack the same pixels otherwise.
        path = pathlib.Path(args[1])
        if pictures(path.read_bytes()) != pictures(icon()):
            print(f"{path} is not what tools/make-icon.py draws: run it again", file=sys.stderr)
            return 1
        return 0
    if len(args) > 1 or args[:1] == ["--check"]:
        print("make-icon.py: takes one file, or --check and one file (see --help)", file=sys.stderr)
        return 2
    path = pathlib.Path(args[0]) if args else DEFAULT
    path.write_bytes(icon())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
