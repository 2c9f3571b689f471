#!/usr/bin/env python3
"""Writes our own firmware releases for the generation-2 network arrays: Intel HEX images named
"firmware-<type>-<major>-<minor>-<build>.mcs" in "drivers/net/Array/<type>/firmware/" (the "S"
types share the folder and the type "Sx"), as the firmware listing finds them.

THEY ARE NOT FIRMWARE and must never reach a real array. Each image is a few KiB: a header that
names it ("ZQ TEST IMAGE <type> <version> NOT FIRMWARE", padded with '#') followed by pattern
bytes that are never 0, in one or more runs at the addresses of its layout. A run at 0x10000 * n
lies in the image's sector n; the runs are cut by srec_cat (Debian package srecord) into data
records of 32 bytes with extended linear address records between the 64 KiB segments.

Releases (type folder, version: runs as address+length):
  P1  10.9.4   0x0+768                              three blocks, the fallback firmware
  P1  11.1.82  0x0+3000, 0x10000+1000
  P1  11.3.0   0x0+4096, 0x10000+512, 0x30000+300
  Sx  11.1.80  0x0+2048
  Sx  11.2.5   0x0+3072, 0x20000+700

  --plain DIR       the releases as plain files under their relative paths
  --enciphered DIR  the releases as the array-processing store holds them (see
                    make-array-descriptions.py; entries of other resources in its index are kept)
  --list            prints "type version path" for every release and writes nothing
  --image FILE --type T --version V --layout ADDR+LEN[,ADDR+LEN...]
                    one image of that content as an Intel HEX file anywhere (tests make images
                    that are not releases with it)

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY, from the environment
variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is never printed.

The images are the same bytes on every run. Needs srec_cat; --enciphered needs
python3-cryptography (through resource_store).
"""

import argparse
import os
import subprocess
import sys
import tempfile

RELEASES = [
    ("P1", "10.9.4", [(0x0, 768)]),
    ("P1", "11.1.82", [(0x0, 3000), (0x10000, 1000)]),
    ("P1", "11.3.0", [(0x0, 4096), (0x10000, 512), (0x30000, 300)]),
    ("Sx", "11.1.80", [(0x0, 2048)]),
    ("Sx", "11.2.5", [(0x0, 3072), (0x20000, 700)]),
]
HEADER_BYTES = 64


def relative_path(folder_type, version):
    return "drivers/net/Array/%s/firmware/firmware-%s-%s.mcs" % (folder_type, folder_type, version.replace(".", "-"))


def run_bytes(folder_type, version, index, address, length):
    """The bytes of one run: the first run starts with the header."""
    seed = sum(ord(c) for c in folder_type + version) + 31 * index
    data = bytearray(1 + (seed + 7 * i + (i >> 8)) % 255 for i in range(length))
    if index == 0:
        header = ("ZQ TEST IMAGE %s %s NOT FIRMWARE " % (folder_type, version)).encode().ljust(HEADER_BYTES, b"#")
        data[:min(length, HEADER_BYTES)] = header[:length]
    return bytes(data)


def intel_hex(folder_type, version, layout):
    """The image as Intel HEX text, cut by srec_cat."""
    with tempfile.TemporaryDirectory() as folder:
        command = ["srec_cat"]
        for index, (address, length) in enumerate(layout):
            path = os.path.join(folder, "run%d.bin" % index)
            with open(path, "wb") as out:
                out.write(run_bytes(folder_type, version, index, address, length))
            command += [path, "-binary", "-offset", "0x%X" % address]
        command += ["-o", "-", "-intel", "-Output_Block_Size", "32"]
        try:
            return subprocess.run(command, check=True, capture_output=True).stdout
        except FileNotFoundError:
            sys.exit("srec_cat is missing (Debian package srecord)")


def parse_layout(text):
    layout = []
    for part in text.split(","):
        address, length = part.split("+")
        layout.append((int(address, 0), int(length, 0)))
    return layout


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plain", metavar="DIR")
    parser.add_argument("--enciphered", metavar="DIR")
    parser.add_argument("--cmake-cache", metavar="FILE")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--image", metavar="FILE")
    parser.add_argument("--type", default="P1")
    parser.add_argument("--version", default="0.0.0")
    parser.add_argument("--layout", default="0x0+1024")
    args = parser.parse_args()
    if args.list:
        for folder_type, version, _ in RELEASES:
            print(folder_type, version, relative_path(folder_type, version))
        return 0
    if args.image:
        with open(args.image, "wb") as out:
            out.write(intel_hex(args.type, args.version, parse_layout(args.layout)))
        return 0
    if not args.plain and not args.enciphered:
        parser.error("nothing to write: give --plain, --enciphered, --image or --list")
    files = {relative_path(t, v): intel_hex(t, v, layout) for t, v, layout in RELEASES}
    if args.plain:
        for path, content in files.items():
            target = os.path.join(args.plain, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as out:
                out.write(content)
    if args.enciphered:
        from resource_store import resources_module

        resources = resources_module()
        resources.write_enciphered(args.enciphered, files, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
