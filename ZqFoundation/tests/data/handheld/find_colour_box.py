#!/usr/bin/env python3
"""Finds where a colour is in a picture:

    find_colour_box.py PICTURE RED GREEN BLUE LEFT TOP RIGHT BOTTOM

Prints "left top right bottom" of the pixels of exactly that colour inside the region (both
corners included), or "none".
"""
import sys

from PIL import Image


def main():
    picture = Image.open(sys.argv[1]).convert("RGB")
    colour = tuple(int(v) for v in sys.argv[2:5])
    left, top, right, bottom = (int(v) for v in sys.argv[5:9])
    found = None
    pixels = picture.load()
    for y in range(max(top, 0), min(bottom, picture.height - 1) + 1):
        for x in range(max(left, 0), min(right, picture.width - 1) + 1):
            if pixels[x, y] == colour:
                if found is None:
                    found = [x, y, x, y]
                else:
                    found = [min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y)]
    print("none" if found is None else " ".join(str(v) for v in found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
