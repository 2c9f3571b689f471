#!/usr/bin/python3
"""Checks a firmware package with Python's zipfile, hashlib and json alone: every entry named in
"hashes.json" has that SHA-256, the description's "hash" is the SHA-256 of "data", and prints
the entry names in archive order, then the hashed names in their order, one a line.

Usage: check_firmware_package.py PACKAGE
Exits 1 on a mismatch or a missing entry.
"""
import hashlib
import json
import sys
import zipfile


def main(path):
    with zipfile.ZipFile(path) as package:
        names = package.namelist()
        hashes = json.loads(package.read("hashes.json"), object_pairs_hook=list)
        description = json.loads(package.read("description.json"))
        for name, digest in hashes:
            actual = hashlib.sha256(package.read(name)).hexdigest()
            if actual != digest:
                print(f"{name}: {actual} != {digest}")
                return 1
        if hashlib.sha256(package.read("data")).hexdigest() != description["hash"]:
            print("description hash mismatch")
            return 1
        print("entries " + " ".join(names))
        print("hashed " + " ".join(name for name, _ in hashes))
        print("version " + description["version"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
