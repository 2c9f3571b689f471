#!/usr/bin/env python3
"""Compares a rendered PNG with its golden image, pixel by pixel, with a tolerance.

    compare-images.py GOLDEN ACTUAL [--channel-tolerance N] [--max-differing FRACTION]
    compare-images.py --update GOLDEN ACTUAL    writes ACTUAL, recompressed, as GOLDEN

A pixel differs when any channel differs by more than the channel tolerance; the images match
when they have the same size and mode and at most the given fraction of pixels differ. Prints one
line with the figures; exits 0 on a match, 1 on a mismatch, 2 when an image cannot be read.
"""
import argparse
import sys

try:
    from PIL import Image, ImageChops
except ImportError:
    print("python3-pil is not installed")
    sys.exit(3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("golden")
    parser.add_argument("actual")
    parser.add_argument("--channel-tolerance", type=int, default=8)
    parser.add_argument("--max-differing", type=float, default=0.001)
    parser.add_argument("--update", action="store_true")
    args = parser.parse_args()
    try:
        actual = Image.open(args.actual)
        actual.load()
    except Exception as error:  # the decoder's own message says what is wrong
        print(f"cannot read {args.actual}: {error}")
        return 2
    if args.update:
        actual.save(args.golden, optimize=True)
        print(f"wrote {args.golden}")
        return 0
    try:
        golden = Image.open(args.golden)
        golden.load()
    except Exception as error:
        print(f"cannot read {args.golden}: {error}")
        return 2
    if golden.size != actual.size or golden.mode != actual.mode:
        print(f"size or mode differ: golden {golden.size} {golden.mode}, actual {actual.size} {actual.mode}")
        return 1
    difference = ImageChops.difference(golden, actual)
    bands = difference.split()
    width, height = golden.size
    # Per pixel, the largest channel difference.
    maximum = bands[0]
    for band in bands[1:]:
        maximum = ImageChops.lighter(maximum, band)
    histogram = maximum.histogram()
    differing = sum(histogram[args.channel_tolerance + 1:])
    largest = max((value for value, count in enumerate(histogram) if count), default=0)
    fraction = differing / float(width * height)
    print(f"{differing} of {width * height} pixels differ by more than {args.channel_tolerance} "
          f"(fraction {fraction:.6f}, largest difference {largest})")
    return 0 if fraction <= args.max_differing else 1


if __name__ == "__main__":
    sys.exit(main())
