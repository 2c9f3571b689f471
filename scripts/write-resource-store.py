#!/usr/bin/env python3
"""Enciphers the plain documents under a folder into the protected resource store, as the scripts
that write resources do with their --enciphered option (the documents' paths below the folder are
their paths in the store, whose index keeps the entries already in it).

Usage: write-resource-store.py --plain FOLDER --enciphered STORE [--cmake-cache CMakeCache.txt]
The resource key comes from ZQ_PROTECTED_RESOURCE_KEY (or the CMake cache).
"""

import argparse
import os
import sys

from resource_store import resources_module


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plain", required=True, help="folder of the plain documents")
    parser.add_argument("--enciphered", required=True, help="folder of the enciphered store")
    parser.add_argument("--cmake-cache", help="CMakeCache.txt to take the resource key from")
    args = parser.parse_args()
    files = {}
    for directory, _, names in sorted(os.walk(args.plain)):
        for name in sorted(names):
            path = os.path.join(directory, name)
            with open(path, "rb") as document:
                files[os.path.relpath(path, args.plain).replace(os.sep, "/")] = document.read()
    if not files:
        sys.exit("no documents under " + args.plain)
    resources = resources_module()
    resources.write_enciphered(args.enciphered, files, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
