#!/usr/bin/env python3
"""Draws the picture that zq-api-host shows as a recording server ("/com.brellix.ServerAvatar.png")
from shapes alone, so that every run writes the same pixels:

    make-server-avatar.py --output FILE

FILE: a 256x256 RGBA PNG of a recorder unit: a dark rounded box with two drive bays, a disc
carrying a ring of microphones on its front, and a red recording lamp.
"""
import argparse
import math
import os
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    print("python3-pil is not installed", file=sys.stderr)
    sys.exit(3)

SIZE = 256
SCALE = 4  # drawn larger, then reduced, for smooth edges


def avatar():
    big = SIZE * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    unit = big / 64
    # The box.
    draw.rounded_rectangle((4 * unit, 10 * unit, 60 * unit, 54 * unit), radius=6 * unit, fill=(44, 48, 56, 255),
                           outline=(104, 112, 124, 255), width=int(unit))
    # The drive bays on the left.
    for top in (16, 30):
        draw.rounded_rectangle((9 * unit, top * unit, 27 * unit, (top + 10) * unit), radius=1.5 * unit,
                               fill=(28, 31, 36, 255), outline=(84, 90, 100, 255), width=max(1, int(unit / 2)))
        draw.rectangle((12 * unit, (top + 4.5) * unit, 24 * unit, (top + 5.5) * unit), fill=(120, 128, 140, 255))
    # The microphone disc on the right.
    cx, cy, radius = 43 * unit, 32 * unit, 13 * unit
    draw.ellipse((cx - radius, cy - radius, cx + radius, cy + radius), fill=(24, 27, 32, 255),
                 outline=(150, 158, 170, 255), width=int(unit))
    dot = 1.1 * unit
    for index in range(12):
        angle = 2 * math.pi * index / 12
        x, y = cx + 9 * unit * math.cos(angle), cy + 9 * unit * math.sin(angle)
        draw.ellipse((x - dot, y - dot, x + dot, y + dot), fill=(214, 218, 224, 255))
    lens = 3 * unit
    draw.ellipse((cx - lens, cy - lens, cx + lens, cy + lens), fill=(10, 12, 16, 255), outline=(64, 128, 192, 255),
                 width=max(1, int(unit / 2)))
    # The recording lamp.
    lamp = 2.4 * unit
    lx, ly = 14 * unit, 47 * unit
    draw.ellipse((lx - lamp, ly - lamp, lx + lamp, ly + lamp), fill=(222, 44, 44, 255), outline=(255, 140, 140, 255),
                 width=max(1, int(unit / 3)))
    return image.resize((SIZE, SIZE), Image.LANCZOS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    arguments = parser.parse_args()
    folder = os.path.dirname(os.path.abspath(arguments.output))
    os.makedirs(folder, exist_ok=True)
    avatar().save(arguments.output, "PNG", optimize=False)


if __name__ == "__main__":
    main()
