#!/usr/bin/env python3
"""Writes our radial distortion tables of the calibrated camera types as protected resources.

Each table is drivers/Camera/zemaxluts/<name>.json, one JSON object {"lut": {"values": [101
numbers], "maxAngleInDeg": number}}: sample i is the real image height at the field angle
i x maxAngleInDeg / 100, divided by half the sensor width. The content is our own: the heights
of each type's nominal lens model (the fisheye or radial coefficients, focal length and sensor
width of the camera table), over the field of the type's built-in table.

  --enciphered DIR  stored as the array-processing store holds its files (see
                    make-array-descriptions.py; entries of other resources in the store's index
                    are kept)
  --plain DIR       the files under their relative paths
  --cmake-cache F   CMakeCache.txt to take the resource key of --enciphered from (or
                    ZQ_PROTECTED_RESOURCE_KEY in the environment); the key is never printed
  --document NAME JSON
                    (tests) write this document as the table NAME instead of the tables
"""

import argparse
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from resource_store import resources_module  # noqa: E402

FOLDER = "drivers/Camera/zemaxluts/"

# name -> (focal length px, sensor width px, fisheye?, coefficients, maximum angle in degrees)
TABLES = {
    "Zemax-AptinaDSL209_Sunex": (597.5, 1600, True, [0.0001537222, -0.0058590511, 0.0029118506, -0.0008508862], 85),
    "Zemax-AptinaDSL235_Sunex": (1073.97, 1600, True, [-0.1506611889, -0.0037385885, 0.005858095, -0.0009682004], 80),
    "Zemax-LI-OV5640-MIPI-FF-D105_DS8226": (1642.9, 2592, True,
                                            [0.3917666257, -0.4564835147, 0.1819656098, -0.0430631306], 50),
    "Zemax-LI-OV5640-MIPI-AF_Standard": (2407.143, 2592, False, [0.0353465971, -0.1882177155, -0.0615074257], 42),
    "Zemax-LI-OV5640-MIPI-FF-H105-M12_Haoyuan": (1517.3, 2592, True,
                                                 [-0.105719473, 0.0024756344, 0.0014061009, -0.0004289066], 73),
    "Zemax-OV9724-RADA_Standard": (1185.7, 1280, False, [0.1675348287293205, 0.3449009141704349, -1.6487164380119648],
                                   35),
}


def table(focal, width, fisheye, k, max_angle):
    values = []
    for i in range(101):
        theta = math.radians(i * max_angle * 0.01)
        if fisheye:
            t2 = theta * theta
            height = focal * theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))))
        else:
            rho = math.tan(theta)
            r2 = rho * rho
            height = focal * rho * (1 + r2 * (k[0] + r2 * (k[1] + r2 * k[2])))
        values.append(round(height / ((width - 1) * 0.5), 9))
    if any(b <= a for a, b in zip(values, values[1:])):
        sys.exit("distortion table is not strictly rising")
    return {"lut": {"values": values, "maxAngleInDeg": max_angle}}


def documents():
    return {FOLDER + name + ".json": table(*spec) for name, spec in TABLES.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--enciphered", help="folder of the enciphered store")
    parser.add_argument("--plain", help="folder for the plain files")
    parser.add_argument("--cmake-cache", help="CMakeCache.txt to take the resource key from")
    parser.add_argument("--document", nargs=2, metavar=("NAME", "JSON"), help="write this document as table NAME")
    args = parser.parse_args()
    if not (args.enciphered or args.plain):
        parser.error("nothing to do: give --enciphered or --plain")
    if args.document:
        contents = {FOLDER + args.document[0] + ".json": json.loads(args.document[1])}
    else:
        contents = documents()
    files = {path: (json.dumps(content, indent=1) + "\n").encode() for path, content in contents.items()}
    resources = resources_module()
    if args.plain:
        resources.write_plain(args.plain, files)
    if args.enciphered:
        resources.write_enciphered(args.enciphered, files, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
