#!/usr/bin/env python3
"""What python3-opencv makes of images, for the tests of the image helpers:

    opencv_reference.py JOBS

Each line of the file JOBS is one job (OpenCV is loaded once for all of them):

    INPUT OUTPUT WIDTH HEIGHT CHANNELS OPERATION [ARGUMENTS ...]

INPUT holds the image's pixels with packed rows (WIDTH x CHANNELS bytes each); OUTPUT receives
the result's pixels, packed the same way. The operations:
  cvt CODE                  cv2.cvtColor with the conversion code
  resize W H                cv2.resize to W x H, bilinear
  remap MAPX MAPY           cv2.remap through two files of float32 maps (HEIGHT x WIDTH each),
                            bilinear, constant border 0
  rotate180                 cv2.rotate by 180 degrees
  circle X Y RADIUS THICKNESS [X Y RADIUS THICKNESS ...]
                            cv2.circle in colour (255, 0, 0, 0), line type 8, one after the
                            other
Exit status 3 when OpenCV for python3 is missing.
"""
import sys

try:
    import cv2
    import numpy
except ImportError:
    print("python3-opencv is not installed", file=sys.stderr)
    sys.exit(3)


def run(job):
    source, target, width, height, channels, operation = job[:6]
    arguments = job[6:]
    width, height, channels = int(width), int(height), int(channels)
    pixels = numpy.fromfile(source, dtype=numpy.uint8)
    image = pixels.reshape((height, width, channels)) if channels > 1 else pixels.reshape((height, width))
    if operation == "cvt":
        result = cv2.cvtColor(image, int(arguments[0]))
    elif operation == "resize":
        result = cv2.resize(image, (int(arguments[0]), int(arguments[1])), interpolation=cv2.INTER_LINEAR)
    elif operation == "remap":
        map_x = numpy.fromfile(arguments[0], dtype=numpy.float32).reshape((height, width))
        map_y = numpy.fromfile(arguments[1], dtype=numpy.float32).reshape((height, width))
        result = cv2.remap(image, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                           borderValue=(0, 0, 0, 0))
    elif operation == "rotate180":
        result = cv2.rotate(image, cv2.ROTATE_180)
    elif operation == "circle":
        result = image.copy()
        values = [int(value) for value in arguments]
        for i in range(0, len(values), 4):
            x, y, radius, thickness = values[i:i + 4]
            cv2.circle(result, (x, y), radius, (255, 0, 0, 0), thickness, cv2.LINE_8, 0)
    else:
        print(f"unknown operation {operation}", file=sys.stderr)
        return False
    numpy.ascontiguousarray(result).tofile(target)
    return True


def main(argv):
    with open(argv[1], encoding="utf-8") as jobs:
        for line in jobs:
            if line.strip() and not run(line.split()):
                return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
