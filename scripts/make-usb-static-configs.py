#!/usr/bin/env python3
"""Writes our static configurations of USB arrays: one zip archive per array type, named after
the type (XA-64-R_BOM3.2.zip: article XA-64-R, bill of materials 3.2; XA-64-R_v1.5.zip: the same
article, configuration version 1.5). Each archive holds

  host-config.zip            the host configuration: a zip archive whose entry "data" holds the
                             node map (microphones, the FPGA, a camera) and the array geometry
                             as a binary key-value list
  usb-controller-config.dat  the node map section the controller keeps (the same binary list)
  fpga-config.dat            the FPGA configuration section (fixture bytes)
  additional-config.json     {"minimum_firmware_requirement": {product key: {BOM: version}},
                              "product_id": {product key: USB product id}}

The product key is the article's first two "-" parts (XA-64). The archives hold no real
hardware data: an array written with them would describe a made-up type.

  --plain DIR       the archives as they are, DIR/<name>.zip
  --enciphered DIR  the archives as the array-processing store holds them: under the lower-case
                    hex SHA-1 of "drivers/usb/static-configs/<name>.zip", enciphered with
                    AES-128-CBC in the length-header layout and added to the store's nested
                    index "rootIndex.json" (see make-array-descriptions.py)
  --name NAME       a configuration to write instead of the built-in set (may be repeated)

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY, from the environment
variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is never printed.
--plain needs the python3 standard library only; --enciphered also python3-cryptography.
"""

import argparse
import io
import json
import os
import sys
import zipfile

from binary_kvl import binary_body
from resource_store import resources_module

FOLDER = "drivers/usb/static-configs/"
BUILT_IN = ["XA-64-R_BOM3.2", "XA-64-R_v1.5", "XC-16-S_BOM1.0"]
# USB product ids of the made-up types, within the ids of the array family.
PRODUCT_IDS = {"XA-64": 0x0010, "XC-16": 0x0011}
DATE = (2024, 1, 1, 0, 0, 0)


# ---- The binary key-value list of ZqBinaryWriter (as make-array-descriptions.py writes it)


# ---- One configuration


def split_name(name):
    """(article, variant, product key) of a name such as XA-64-R_BOM3.2."""
    article, _, variant = name.partition("_")
    parts = article.split("-")
    return article, variant, "-".join(parts[:2])


def microphone_count(name):
    parts = split_name(name)[0].split("-")
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() and 0 < int(parts[1]) <= 256 else 8


def node_map(name):
    def instance(part, instance_id, instance_name, x, y):
        return {"PartName": part, "InstanceId": instance_id, "InstanceName": instance_name,
                "Coordinates": {"x": x, "y": y, "z": 0.0}}

    count = microphone_count(name)
    # Microphones on a square grid 2 cm apart, centred on the array.
    side = 1
    while side * side < count:
        side += 1
    components = []
    for i in range(count):
        x = (i % side - (side - 1) / 2) * 0.02
        y = (i // side - (side - 1) / 2) * 0.02
        components.append(instance("VRC-MEMS-1", i, "M%d" % i, x, y))
    components.append(instance("VRC-FPGA-1", 0, "FPGA", 0.0, 0.0))
    components.append(instance("VRC-Cam-A", 0, "Camera", 0.0, 0.0))
    types = {
        "VRC-MEMS-1": {"Class": "Microphone", "ID": 100},
        "VRC-FPGA-1": {"Class": "FPGA", "ID": 0},
        "VRC-Cam-A": {"Class": "Camera", "ID": 5},
    }
    return {"ComponentList": components, "ComponentTypes": types}


def zip_of(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry_name, content in entries:
            entry = zipfile.ZipInfo(entry_name, date_time=DATE)
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, content)
    return out.getvalue()


def static_config(name):
    article, variant, key = split_name(name)
    nodes = binary_body(node_map(name))
    radius = 0.02 * microphone_count(name) ** 0.5
    host = zip_of([("data", binary_body({"node_map": node_map(name),
                                         "arrayGeometry": {"outline": {"circle": {"radius": radius}}}}))])
    additional = {"minimum_firmware_requirement": {key: {variant: "3.0"}},
                  "product_id": {key: PRODUCT_IDS.get(key, 0x0001)}}
    fpga = ("Velmark-Ruvodezu FPGA configuration (fixture) for %s\n" % article).encode().ljust(256, b"\0")
    return zip_of([("host-config.zip", host), ("usb-controller-config.dat", nodes), ("fpga-config.dat", fpga),
                   ("additional-config.json", (json.dumps(additional, indent=1) + "\n").encode())])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plain", metavar="DIR")
    parser.add_argument("--enciphered", metavar="DIR")
    parser.add_argument("--name", action="append", default=[])
    parser.add_argument("--cmake-cache", metavar="FILE")
    args = parser.parse_args()
    if not args.plain and not args.enciphered:
        parser.error("nothing to write: give --plain or --enciphered")
    for name in args.name:
        if not name or "/" in name or name.startswith("."):
            parser.error("not a configuration name: %r" % name)
    archives = {name + ".zip": static_config(name) for name in (args.name or BUILT_IN)}
    if args.plain:
        os.makedirs(args.plain, exist_ok=True)
        for file_name, content in archives.items():
            with open(os.path.join(args.plain, file_name), "wb") as out:
                out.write(content)
    if args.enciphered:
        resources = resources_module()
        files = {FOLDER + file_name: content for file_name, content in archives.items()}
        resources.write_enciphered(args.enciphered, files, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
