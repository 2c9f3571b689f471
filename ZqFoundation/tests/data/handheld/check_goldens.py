#!/usr/bin/python3
"""Checks the golden frames of the unit's screens with Pillow: every PNG of the folder has its
unit's screen size (names with "uwdu" 160x128, with "fendral" 320x240) and three channels, and
each probe NAME:X:Y finds the selection colour (white) at that pixel of NAME.png.

    check_goldens.py <folder> [NAME:X:Y ...]
"""

import os
import sys

from PIL import Image

SIZES = {"uwdu": (160, 128), "fendral": (320, 240)}


def main():
    folder = sys.argv[1]
    failures = []
    names = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
    if not names:
        failures.append("no golden in " + folder)
    for name in names:
        image = Image.open(os.path.join(folder, name))
        unit = next((u for u in SIZES if u in name), None)
        if unit is None:
            failures.append(name + ": no unit in the name")
            continue
        if image.size != SIZES[unit]:
            failures.append("%s: size %s, not %s" % (name, image.size, SIZES[unit]))
        if image.mode != "RGB" or len(image.getbands()) != 3:
            failures.append("%s: mode %s, not three channels" % (name, image.mode))
    for probe in sys.argv[2:]:
        name, x, y = probe.split(":")
        pixel = Image.open(os.path.join(folder, name + ".png")).convert("RGB").getpixel((int(x), int(y)))
        if pixel != (255, 255, 255):
            failures.append("%s: %s at (%s, %s), not the selection colour" % (name, pixel, x, y))
    for failure in failures:
        print(failure)
    print("%d goldens checked" % len(names))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
