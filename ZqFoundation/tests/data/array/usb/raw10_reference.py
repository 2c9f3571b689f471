#!/usr/bin/env python3
"""Writes a 1280 x 720 RAW10 camera frame and its reference JPEG for the internal camera tests.

The frame holds a Bayer mosaic (even rows G R G R ..., odd rows B G B G ...) of three smooth
ramps, one per colour, packed four pixels in five bytes (bytes 0-3 the upper 8 bits, byte 4 the
two low bits of pixel k in bits 2k and 2k+1). The reference is the full-colour picture of the
same ramps at 8 bits, encoded by Pillow with quality 100 and 4:2:0 chroma.

Usage: raw10_reference.py <folder>   (writes frame.raw10 and reference.jpg there)
"""

import os
import sys

import numpy
from PIL import Image

WIDTH, HEIGHT = 1280, 720


def ramps():
    x = numpy.arange(WIDTH, dtype=numpy.float64)[None, :]
    y = numpy.arange(HEIGHT, dtype=numpy.float64)[:, None]
    red = numpy.rint(100 + 0.5 * x + 0.0 * y)
    green = numpy.rint(200 + 0.0 * x + 0.8 * y)
    blue = numpy.rint(900 - 0.4 * x - 0.3 * y)
    return [numpy.broadcast_to(c, (HEIGHT, WIDTH)).astype(numpy.int64) for c in (red, green, blue)]


def mosaic(red, green, blue):
    raw = green.copy()
    raw[0::2, 1::2] = red[0::2, 1::2]
    raw[1::2, 0::2] = blue[1::2, 0::2]
    return raw


def pack(raw):
    quads = raw.reshape(-1, 4)
    packed = numpy.zeros((quads.shape[0], 5), dtype=numpy.uint8)
    packed[:, 0:4] = (quads >> 2).astype(numpy.uint8)
    low = quads & 3
    packed[:, 4] = (low[:, 0] | (low[:, 1] << 2) | (low[:, 2] << 4) | (low[:, 3] << 6)).astype(numpy.uint8)
    return packed.tobytes()


def main():
    folder = sys.argv[1]
    red, green, blue = ramps()
    with open(os.path.join(folder, "frame.raw10"), "wb") as out:
        out.write(pack(mosaic(red, green, blue)))
    rgb = numpy.stack([red, green, blue], axis=2) >> 2
    Image.fromarray(rgb.astype(numpy.uint8), "RGB").save(os.path.join(folder, "reference.jpg"), quality=100,
                                                         subsampling=2)


if __name__ == "__main__":
    main()
