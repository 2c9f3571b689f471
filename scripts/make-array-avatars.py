#!/usr/bin/env python3
"""Draws the avatars of our demo array "VRC-Spiral64" from shapes alone, so that every run writes
the same pixels:

    make-array-avatars.py --output FOLDER

Into FOLDER (the array descriptions read them from <resources>/ArrayAvatars_gfx):
  VRC-Spiral64-front-64x64.png, -front-128x128.png, -front-256x256.png
                 the front: a dark disc carrying a spiral of 64 microphones around a camera lens
  VRC-Spiral64-back-128x128.png
                 the back: the disc's grey shell with its mounting plate and cable socket
  VRC-Spiral64-icon-32x32.png
                 the icon: a small disc with a ring of dots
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

PREFIX = "VRC-Spiral64"
SCALE = 4  # drawn larger, then reduced, for smooth edges


def front(size):
    big = size * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    margin = big * 0.03
    draw.ellipse((margin, margin, big - margin, big - margin), fill=(36, 40, 46, 255), outline=(90, 96, 104, 255),
                 width=max(1, big // 64))
    centre = big / 2
    radius = big * 0.42
    dot = max(1.0, big * 0.012)
    golden = math.pi * (3 - math.sqrt(5))
    for index in range(64):
        r = radius * math.sqrt((index + 0.5) / 64)
        angle = index * golden
        x, y = centre + r * math.cos(angle), centre + r * math.sin(angle)
        draw.ellipse((x - dot, y - dot, x + dot, y + dot), fill=(210, 214, 220, 255))
    lens = big * 0.07
    draw.ellipse((centre - lens, centre - lens, centre + lens, centre + lens), fill=(12, 14, 18, 255),
                 outline=(64, 128, 192, 255), width=max(1, big // 96))
    return image.resize((size, size), Image.LANCZOS)


def back(size):
    big = size * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    margin = big * 0.03
    draw.ellipse((margin, margin, big - margin, big - margin), fill=(120, 126, 134, 255), outline=(70, 74, 80, 255),
                 width=max(1, big // 64))
    plate = big * 0.16
    centre = big / 2
    draw.rounded_rectangle((centre - plate, centre - plate, centre + plate, centre + plate), radius=big * 0.03,
                           fill=(80, 84, 90, 255))
    socket = big * 0.04
    draw.ellipse((centre - socket, big * 0.78 - socket, centre + socket, big * 0.78 + socket), fill=(20, 20, 24, 255))
    return image.resize((size, size), Image.LANCZOS)


def icon(size):
    big = size * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse((0, 0, big - 1, big - 1), fill=(36, 40, 46, 255))
    centre = big / 2
    dot = big * 0.06
    for index in range(8):
        angle = index * math.pi / 4
        x, y = centre + big * 0.3 * math.cos(angle), centre + big * 0.3 * math.sin(angle)
        draw.ellipse((x - dot, y - dot, x + dot, y + dot), fill=(210, 214, 220, 255))
    return image.resize((size, size), Image.LANCZOS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    folder = parser.parse_args().output
    os.makedirs(folder, exist_ok=True)
    pictures = [("front", size, front(size)) for size in (64, 128, 256)]
    pictures += [("back", 128, back(128)), ("icon", 32, icon(32))]
    for orientation, size, image in pictures:
        image.save(os.path.join(folder, "%s-%s-%dx%d.png" % (PREFIX, orientation, size, size)), optimize=True)


if __name__ == "__main__":
    main()
