#!/usr/bin/env python3
"""Writes our noise suppression model archive as a protected resource.

The model is a folder whose "model.json" names the runner of this build, WebRTC's noise
suppressor ("webrtc-noise-suppressor"), with one float32 input of 45158 samples (a window of
45056 samples at 44.1 kHz followed by 102 zeros) and one float32 output of 16384 samples at
16 kHz. The archive is that folder's content zipped at its root, stored in the virtual folder
"coreml-models" of the array-processing store under the name the noise suppression opens.

  --enciphered DIR  stored as the array-processing store holds its files: under the SHA-1 of the
                    relative path, enciphered with the resource key (see
                    make-array-descriptions.py), added to the store's nested index
  --plain DIR       the model folder's files under DIR
  --archive FILE    the plain zip archive
  --entries JSON    (with --enciphered or --archive) zip these entries instead, a JSON object of
                    entry name to text (a name ending in "/" is a folder): for tests of the
                    unpacking

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY, from the environment
variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is never printed.
--enciphered needs python3-cryptography.
"""

import argparse
import io
import json
import sys
import zipfile

from resource_store import resources_module

ARCHIVE = ("coreml-models/cml_small_noise_suppression_model_post_normalize_"
           "36fff17eeade41718ed62f9929839232_linux.mlarchive")

WINDOW = 45056
PADDING = 102
OUTPUT = 16384


def model_files():
    """File name -> content of the model folder."""
    description = {
        "runner": "webrtc-noise-suppressor",
        "suppressionLevel": "veryHigh",
        "inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32",
                    "shape": [1, WINDOW + PADDING], "sampleRate": 44100}],
        "outputs": [{"name": "denoised", "type": "multiArray", "dataType": "float32",
                     "shape": [1, OUTPUT], "sampleRate": 16000}],
    }
    return {"model.json": (json.dumps(description, indent=1) + "\n").encode()}


def zipped(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in entries.items():
            if name.endswith("/"):
                archive.writestr(zipfile.ZipInfo(name), b"")
            else:
                archive.writestr(name, content)
    return buffer.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--enciphered", help="folder of the enciphered store")
    parser.add_argument("--plain", help="folder for the model's files")
    parser.add_argument("--archive", help="file for the plain zip archive")
    parser.add_argument("--entries", help="JSON object of entry name to text, zipped instead of the model")
    parser.add_argument("--cmake-cache", help="CMakeCache.txt to take the resource key from")
    args = parser.parse_args()
    if not (args.enciphered or args.plain or args.archive):
        parser.error("nothing to do: give --enciphered, --plain or --archive")
    files = model_files()
    if args.entries:
        entries = {name: text.encode() for name, text in json.loads(args.entries).items()}
    else:
        entries = files
    resources = resources_module()
    if args.plain:
        resources.write_plain(args.plain, files)
    archive = zipped(entries)
    if args.archive:
        with open(args.archive, "wb") as out:
            out.write(archive)
    if args.enciphered:
        resources.write_enciphered(args.enciphered, {ARCHIVE: archive}, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
