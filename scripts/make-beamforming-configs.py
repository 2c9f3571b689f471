#!/usr/bin/env python3
"""Writes the built-in beamforming configurations of an array layout as protected resources.

Runs the tool make-beamforming-configs (built into <build>/bin), which generates with the latest
configuration generator one configuration per usage for a single-array group, and stores each
document in the virtual folder "BeamformingConfigurations/<usage text>" of the array-processing
store, named "<geometry hash>_<configuration name>_<usage text>.json":

  --enciphered DIR  stored as the array-processing store holds its files: under the SHA-1 of the
                    virtual path, enciphered with the resource key (see
                    make-array-descriptions.py); the files are added to the store's nested index
                    "rootIndex.json", which keeps the entries of other resources. Earlier
                    documents of the same geometry in the written usage folders are removed.
  --plain DIR       the documents under their virtual paths

  --tool FILE       the tool (default: build/bin/make-beamforming-configs of this tree)
  --usages LIST     comma-separated usage texts (default: all five)
  --description-store DIR
                    read the layout of --array from the description folder in that store (plain
                    or enciphered) instead of the tool's built-in demo array "VRC-Spiral64"
  --array TYPE      the array type (default VRC-Spiral64)

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY, from the environment
variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is never printed.

Needs python3-cryptography for --enciphered.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

from resource_store import resources_module

FOLDER = "BeamformingConfigurations"
HASH_LENGTH = 64


def default_tool():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(os.path.dirname(here), "build", "bin", "make-beamforming-configs")


def generate(tool, args):
    """Virtual path -> document (bytes), as the tool wrote them."""
    with tempfile.TemporaryDirectory() as out:
        command = [tool, "--out", out, "--array", args.array]
        if args.usages:
            command += ["--usages", args.usages]
        if args.description_store:
            command += ["--description-store", args.description_store]
        if args.firmware:
            command += ["--firmware", args.firmware]
        result = subprocess.run(command, stdout=subprocess.DEVNULL)
        if result.returncode != 0:
            sys.exit("make-beamforming-configs failed (exit code %d)" % result.returncode)
        files = {}
        for usage in sorted(os.listdir(out)):
            for name in sorted(os.listdir(os.path.join(out, usage))):
                with open(os.path.join(out, usage, name), "rb") as document:
                    files[FOLDER + "/" + usage + "/" + name] = document.read()
    if not files:
        sys.exit("make-beamforming-configs wrote nothing")
    return files


def drop_earlier_documents(resources, folder, key, files):
    """Removes from the store's index, and deletes, the documents of the geometries in `files`
    that the usage folders being written already hold, so a geometry keeps only this run's."""
    index = resources.read_index(folder, key)
    usages = index.get(FOLDER, {})
    if not isinstance(usages, dict):
        return
    hashes = {}
    for path in files:
        _, usage, name = path.split("/")
        hashes.setdefault(usage, set()).add(name[:HASH_LENGTH])
    changed = False
    for usage, geometry_hashes in hashes.items():
        entries = usages.get(usage)
        if not isinstance(entries, dict):
            continue
        for name in [n for n, stored in entries.items() if isinstance(stored, str)]:
            if name[:HASH_LENGTH] in geometry_hashes:
                stored = os.path.join(folder, os.path.basename(entries.pop(name)))
                if os.path.exists(stored):
                    os.remove(stored)
                changed = True
    if changed:
        with open(os.path.join(folder, resources.stored_name("rootIndex.json")), "wb") as out:
            out.write(resources.encipher(key, json.dumps(index).encode()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--enciphered", help="folder of the enciphered store")
    parser.add_argument("--plain", help="folder for the plain documents")
    parser.add_argument("--cmake-cache", help="CMakeCache.txt to take the resource key from")
    parser.add_argument("--tool", default=default_tool(), help="the make-beamforming-configs program")
    parser.add_argument("--usages", help="comma-separated usage texts (default: all)")
    parser.add_argument("--description-store", help="store holding the array's description folder")
    parser.add_argument("--array", default="VRC-Spiral64", help="array type")
    parser.add_argument("--firmware", help="firmware version of the description to read")
    args = parser.parse_args()
    if not (args.enciphered or args.plain):
        parser.error("nothing to write: give --enciphered or --plain")
    resources = resources_module()
    key = resources.resource_key(args.cmake_cache) if args.enciphered else None
    files = generate(args.tool, args)
    if args.plain:
        resources.write_plain(args.plain, files)
    if args.enciphered:
        os.makedirs(args.enciphered, exist_ok=True)
        drop_earlier_documents(resources, args.enciphered, key, files)
        resources.write_enciphered(args.enciphered, files, key)
    return 0


if __name__ == "__main__":
    sys.exit(main())
