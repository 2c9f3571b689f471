#!/usr/bin/env python3
"""Writes the images that the camera view and its layers load by name, each as a 1x and a 2x
PNG ("<name>.png" and "<name>@2x.png"), drawn from shapes alone so that every run writes the
same pixels:

    make-view-images.py --output FOLDER [NAME ...]

Without names every image is written. The images:
  videoIdle      the picture shown while no camera is connected: a camera on a dark frame
  Velmark_logo   the product's idle picture: a V in a ring on a transparent background
"""
import argparse
import os
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    print("python3-pil is not installed", file=sys.stderr)
    sys.exit(3)


def video_idle(scale):
    width, height = 160 * scale, 120 * scale
    image = Image.new("RGBA", (width, height), (38, 38, 38, 255))
    draw = ImageDraw.Draw(image)
    s = scale
    draw.rectangle([4 * s, 4 * s, width - 4 * s - 1, height - 4 * s - 1], outline=(90, 90, 90, 255), width=2 * s)
    # Camera body, lens and viewfinder.
    draw.rectangle([44 * s, 42 * s, 104 * s - 1, 82 * s - 1], fill=(150, 150, 150, 255))
    draw.polygon([(104 * s, 52 * s), (120 * s, 44 * s), (120 * s, 80 * s), (104 * s, 72 * s)],
                 fill=(150, 150, 150, 255))
    draw.rectangle([56 * s, 50 * s, 72 * s - 1, 58 * s - 1], fill=(60, 60, 60, 255))
    # A red bar across: no video.
    draw.polygon([(36 * s, 92 * s), (40 * s, 96 * s), (128 * s, 32 * s), (124 * s, 28 * s)],
                 fill=(200, 40, 40, 255))
    return image


def velmark_logo(scale):
    width, height = 128 * scale, 64 * scale
    image = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    s = scale
    draw.rectangle([2 * s, 2 * s, 62 * s - 1, 62 * s - 1], outline=(64, 128, 192, 255), width=4 * s)
    draw.polygon([(12 * s, 12 * s), (22 * s, 12 * s), (32 * s, 42 * s), (42 * s, 12 * s), (52 * s, 12 * s),
                  (36 * s, 54 * s), (28 * s, 54 * s)], fill=(255, 255, 255, 255))
    # Three bars of rising level, half transparent.
    for index, level in enumerate((20, 32, 44)):
        left = (72 + 18 * index) * s
        draw.rectangle([left, (56 - level) * s, left + 12 * s - 1, 56 * s - 1], fill=(64, 128, 192, 160))
    return image


IMAGES = {"videoIdle": video_idle, "Velmark_logo": velmark_logo}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    names = args.names or sorted(IMAGES)
    os.makedirs(args.output, exist_ok=True)
    for name in names:
        if name not in IMAGES:
            print(f"unknown image {name}", file=sys.stderr)
            return 2
        IMAGES[name](1).save(os.path.join(args.output, name + ".png"))
        IMAGES[name](2).save(os.path.join(args.output, name + "@2x.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
