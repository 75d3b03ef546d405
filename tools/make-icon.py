#!/usr/bin/env python3
"""Writes resources/NorvaneInstaller.ico: the installer's icon at 16, 32 and 48 pixels, a light
"N" on the window's dark background, drawn here so that the icon can be made again exactly."""

import struct
import sys

BACKGROUND = (0x1b, 0x15, 0x11, 0xff)  # 0xff11151b as blue, green, red, alpha
DIVIDER = (0x51, 0x41, 0x34, 0xff)     # 0xff344151
LETTER = (0xf0, 0xec, 0xe8, 0xff)


def pixel(size, x, y):
    """The colour at x, y counted from the top left corner."""
    margin = max(2, size // 6)
    stroke = max(2, size // 8)
    inside = margin <= x < size - margin and margin <= y < size - margin
    if not inside:
        return DIVIDER if y == size - 1 or x == 0 or y == 0 or x == size - 1 else BACKGROUND
    left = margin <= x < margin + stroke
    right = size - margin - stroke <= x < size - margin
    span = size - 2 * margin - stroke
    diagonal_x = margin + (y - margin) * span // max(1, size - 2 * margin - 1)
    diagonal = diagonal_x <= x < diagonal_x + stroke
    return LETTER if left or right or diagonal else BACKGROUND


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = [b"".join(bytes(pixel(size, x, y)) for x in range(size)) for y in reversed(range(size))]
    mask_row = b"\0" * (((size + 31) // 32) * 4)
    return header + b"".join(rows) + mask_row * size


def main(path):
    sizes = (16, 32, 48)
    images = [image(size) for size in sizes]
    offset = 6 + 16 * len(sizes)
    directory = b""
    for size, data in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, len(sizes)) + directory + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/NorvaneInstaller.ico")
