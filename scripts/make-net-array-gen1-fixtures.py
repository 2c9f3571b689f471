#!/usr/bin/env python3
"""Writes our own test content for the generation-1 network arrays as plain files.

  --plain DIR       the files under their relative paths (the array-processing store reads
                    plain files where it has no enciphered ones)

Content:
  drivers/net/Array/<type>/...     descriptions of the generation-1 types, 16 microphones on a
                                   ring, audio header v1 (network protocol 0), an Axis camera
      C1  firmware folders fw7-200 and fw7-206; lenses "Axis 212 PTZ", "Gen1 Wide Lens"
      C2  firmware folders fw7-200, fw7-206 and fw8-3; lenses "Gen1 Wide Lens", "Axis 212 PTZ"
          (the first lens whose name has "Axis" comes second)
      C3  firmware folder fw8-3; lens "Gen1 Wide Lens" only (no "Axis" lens)
  drivers/net/Protocols/audio/audio-protocol-gen1.json
  drivers/Camera/internal/<lens>.json   descriptions of those lenses
"""

import argparse
import importlib
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
descriptions = importlib.import_module("make-array-descriptions")
gen2 = importlib.import_module("make-net-array-fixtures")

ARRAY_FOLDER = "drivers/net/Array/"
AUDIO_FOLDER = "drivers/net/Protocols/audio/"
LENS_FOLDER = "drivers/Camera/internal/"

MICROPHONES = 16
SAMPLES_PER_PACKET = 64
AUDIO_VERSION = "gen1"
AUDIO_PORT = 50011
RING_RADIUS = 0.2

# A rectilinear lens without radial correction, as the lens model requires it stated.
UNCORRECTED = {"Radial distortion correction": False, "3rd order correction factor": 0.0,
               "5th order correction factor": 0.0, "7th order correction factor": 0.0}

LENSES = {
    "Axis212PTZ": {"name": "Axis 212 PTZ", "Lens projection": "Rectilinear",
                     "Parameters": {"Horizontal opening angle": 52.0, **UNCORRECTED}},
    "Gen1WideLens": {"name": "Gen1 Wide Lens", "Lens projection": "Rectilinear",
                       "Parameters": {"Horizontal opening angle": 55.0, **UNCORRECTED}},
}

# type -> (firmware folders, lenses in cameraSupport.json order)
TYPES = {
    "C1": (["fw7-200", "fw7-206"], ["Axis212PTZ", "Gen1WideLens"]),
    "C2": (["fw7-200", "fw7-206", "fw8-3"], ["Gen1WideLens", "Axis212PTZ"]),
    "C3": (["fw8-3"], ["Gen1WideLens"]),
}


def microphone_name(index):
    return "R%d" % index


def microphone_position(index):
    angle = 2.0 * math.pi * index / MICROPHONES
    return (RING_RADIUS * math.cos(angle), RING_RADIUS * math.sin(angle), 0.0)


def type_files(array_type):
    firmware_folders, lenses = TYPES[array_type]
    geometry = {"outline": {"circle": {"radius": RING_RADIUS + 0.02}},
                "defaultColor": {"r": 0.3, "g": 0.3, "b": 0.3, "a": 1.0},
                "cornerRadius": 0.0, "cameraRadius": 0.02}
    microphones = [(microphone_name(i), microphone_position(i)) for i in range(MICROPHONES)]
    protocols = {"protocols": [{"type": "audio", "version": AUDIO_VERSION}]}
    return gen2.description_files(array_type, geometry, microphones, protocols, lenses, firmware_folders)


def gen1_files():
    files = {}
    for array_type in TYPES:
        files.update(type_files(array_type))
    files[AUDIO_FOLDER + "audio-protocol-" + AUDIO_VERSION + ".json"] = {
        "networkPort": AUDIO_PORT,
        "channelsPerPacket": MICROPHONES,
        "samplesPerPacket": SAMPLES_PER_PACKET,
        "sampleFormat": "int16",
        "headerFormat": "v1",
        "sampleDelay": {"incrementIndex": 0.0, "incrementOverSamplerate": 0.0},
    }
    for name, lens in LENSES.items():
        files[LENS_FOLDER + name + ".json"] = {"lens": lens}
    return {path: (json.dumps(content, indent=1) + "\n").encode() for path, content in files.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plain", required=True, help="folder for the plain files")
    args = parser.parse_args()
    descriptions.write_plain(args.plain, gen1_files())


if __name__ == "__main__":
    main()
