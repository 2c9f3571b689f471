#!/usr/bin/env python3
"""Writes our USB controller image: the image that boots the bare FX3 controller of a USB array
(logical path "drivers/usb/fx3/mv-fx3-1.70.3_rel.img").

It is a small image in the FX3 RAM boot format ("CY", image control 0x00, image type 0xB0, data
records of 32-bit little-endian words, each as word count, address, words; then the terminating
record: 0, the entry address and the sum of all data words modulo 2^32). It holds no controller
firmware: a controller that ran it would do nothing useful. Its first record is longer than one
2048-byte write, so that a download takes more than one request for it.

  --plain FILE      the image as it is (a custom image for the discovery's fallback path)
  --enciphered DIR  the image as the array-processing store holds it: under the lower-case hex
                    SHA-1 of its logical path, enciphered with AES-128-CBC in the length-header
                    layout, added to the store's nested index "rootIndex.json" (see
                    make-array-descriptions.py)

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY, from the environment
variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is never printed.

Needs python3-cryptography for --enciphered.
"""

import argparse
import os
import struct
import sys

from resource_store import resources_module

LOGICAL_PATH = "drivers/usb/fx3/mv-fx3-1.70.3_rel.img"
ENTRY_ADDRESS = 0x40003000
BANNER = b"Velmark-Ruvodezu USB controller image 1.70.3 (fixture)\0"


def words_of(data):
    data += b"\0" * (-len(data) % 4)
    return list(struct.unpack("<%dI" % (len(data) // 4), data))


def records():
    """(address, words) of every data record, in download order."""
    banner = words_of(BANNER)
    # A counting pattern fills the first record past one 2048-byte write.
    first = banner + [(0x5A000000 + i * 0x01010101) & 0xFFFFFFFF for i in range(600 - len(banner))]
    second = [0xE12FFF1E] * 16  # bx lr
    return [(ENTRY_ADDRESS, first), (0x40010000, second)]


def image():
    out = bytearray(b"CY\x00\xB0")
    checksum = 0
    for address, words in records():
        out += struct.pack("<II", len(words), address)
        out += struct.pack("<%dI" % len(words), *words)
        checksum = (checksum + sum(words)) & 0xFFFFFFFF
    out += struct.pack("<III", 0, ENTRY_ADDRESS, checksum)
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plain", metavar="FILE")
    parser.add_argument("--enciphered", metavar="DIR")
    parser.add_argument("--cmake-cache", metavar="FILE")
    args = parser.parse_args()
    if not args.plain and not args.enciphered:
        parser.error("nothing to write: give --plain or --enciphered")
    content = image()
    if args.plain:
        folder = os.path.dirname(os.path.abspath(args.plain))
        os.makedirs(folder, exist_ok=True)
        with open(args.plain, "wb") as out:
            out.write(content)
    if args.enciphered:
        resources = resources_module()
        resources.write_enciphered(args.enciphered, {LOGICAL_PATH: content}, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
