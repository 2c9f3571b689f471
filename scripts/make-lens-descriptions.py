#!/usr/bin/env python3
"""Writes our built-in camera lens descriptions in the forms the system reads.

  --plain DIR       the files as plain files under their relative paths
  --enciphered DIR  the same files as the array-processing store holds them (as
                    make-array-descriptions.py --enciphered writes them; entries of other
                    resources already in the store's index are kept)
  --cmake-cache F   CMakeCache.txt to take the resource key of --enciphered from
                    (or ZQ_PROTECTED_RESOURCE_KEY in the environment)
  --list            print the lens names and their relative paths

Each lens is stored as drivers/Camera/internal/<first word of its name>.json, one JSON object
with "lens": {"name", "Lens projection", "Parameters"}; "Parameters" are the lens projection's
parameters as a camera lens stores them (the opening angle is half the horizontal field of
view, in degrees). The content is our own: the lenses named by our demo array's descriptions
and the two lenses that the repair of older rectilinear calibrations takes its corrections from.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from resource_store import resources_module  # noqa: E402

LENS_FOLDER = "drivers/Camera/internal/"


def rectilinear(angle, k3=0.0, k5=0.0, k7=0.0):
    parameters = {"Horizontal opening angle": angle}
    parameters.update({"Radial distortion correction": bool(k3 or k5 or k7), "3rd order correction factor": k3,
                       "5th order correction factor": k5, "7th order correction factor": k7})
    return "Rectilinear", parameters


def fisheye(angle):
    return "Equidistant fisheye (f-theta)", {"Horizontal opening angle": angle}


def lookup_table(angle, max_angle, values):
    return "Lookup table", {"Horizontal opening angle": angle, "lut": {"maxAngleInDeg": max_angle, "values": values}}


# name -> (projection name, parameters)
LENSES = {
    # The repairs of older rectilinear calibrations replace their parameters with these.
    "AptinaDSL235": rectilinear(50.5, k3=0.031, k5=-0.0042, k7=0.0003),
    "LI-OV5640-MIPI-FF-D105": rectilinear(52.5, k3=0.024, k5=-0.0019),
    # The demo array "VRC-Spiral64": its description folder's camera support, and the camera part
    # of its binary form.
    "VRC-Lens-A": fisheye(80.0),
    "VRC-Lens-B": lookup_table(62.0, 90.0, [0.0, 0.2, 0.39, 0.57, 0.73, 0.86, 0.96, 1.04, 1.1, 1.14]),
    "VRC-Cam-A": rectilinear(35.0, k3=0.012),
}


def lens_path(name):
    return LENS_FOLDER + name.split(" ")[0] + ".json"


def lens_files():
    files = {}
    for name, (projection, parameters) in LENSES.items():
        document = {"lens": {"name": name, "Lens projection": projection, "Parameters": parameters}}
        files[lens_path(name)] = (json.dumps(document, indent=1) + "\n").encode()
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plain", metavar="DIR")
    parser.add_argument("--enciphered", metavar="DIR")
    parser.add_argument("--cmake-cache", metavar="FILE")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if not (args.plain or args.enciphered or args.list):
        parser.error("give --plain, --enciphered or --list")
    if args.list:
        for name in LENSES:
            print(name + "\t" + lens_path(name))
    resources = resources_module()
    if args.plain:
        resources.write_plain(args.plain, lens_files())
    if args.enciphered:
        resources.write_enciphered(args.enciphered, lens_files(), resources.resource_key(args.cmake_cache))


if __name__ == "__main__":
    main()
