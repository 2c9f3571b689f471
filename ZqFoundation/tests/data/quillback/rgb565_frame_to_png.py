#!/usr/bin/python3
"""Turns a captured screen frame (RGB565, high byte first) into a PNG with Pillow's own RGB565
decoder, keeping the bits the display shows (red and blue masked with 0xF8, green with 0xFC); and
a raw planar RGB picture into a PNG as it is.

    rgb565_frame_to_png.py frame <width> <height> <frame file> <png file>
    rgb565_frame_to_png.py planar <width> <height> <raw file> <png file>
"""

import sys

from PIL import Image


def frame(width, height, source, target):
    data = open(source, "rb").read()
    if len(data) != width * height * 2:
        sys.exit("frame of %d bytes, not %d" % (len(data), width * height * 2))
    # Pillow reads 5-6-5 pixels low byte first, red in the high bits: swap each pair.
    swapped = bytearray(len(data))
    swapped[0::2] = data[1::2]
    swapped[1::2] = data[0::2]
    image = Image.frombytes("RGB", (width, height), bytes(swapped), "raw", "BGR;16")
    red, green, blue = image.split()
    red = red.point(lambda v: v & 0xF8)
    green = green.point(lambda v: v & 0xFC)
    blue = blue.point(lambda v: v & 0xF8)
    Image.merge("RGB", (red, green, blue)).save(target)


def planar(width, height, source, target):
    data = open(source, "rb").read()
    plane = width * height
    if len(data) != plane * 3:
        sys.exit("picture of %d bytes, not %d" % (len(data), plane * 3))
    channels = [Image.frombytes("L", (width, height), data[i * plane:(i + 1) * plane]) for i in range(3)]
    Image.merge("RGB", channels).save(target)


if __name__ == "__main__":
    kind, width, height, source, target = sys.argv[1:6]
    {"frame": frame, "planar": planar}[kind](int(width), int(height), source, target)
