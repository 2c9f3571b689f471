#!/usr/bin/env python3
"""Writes our firmware packages for the generation-1 USB arrays (zip archives "fw_<version>.zip",
logical path "drivers/usb/firmware/fw_<version>.zip").

THEY CARRY NO REAL FIRMWARE. The controller images are small images in the FX3 RAM boot format
(made as make-usb-controller-image.py makes one) that do nothing useful, the FPGA images are
tiny Xilinx BIT files whose bitstream holds a sync word and a banner and configures nothing, and
the register maps and task configurations are small but well-formed tables. They exist so that
the firmware listing, the package checks and the upgrade can be exercised end to end.

Packages and their layouts (a package of version 14.0.0 or newer has a hash list and one folder
per FPGA kind, named after the product IDs; older packages have neither):

  1.1.0      header 0x0101: the images are inside "data"; supports FPGA XC6SLX45-2CSG324I
             by its version
  1.1.1      header 0x0201, no hash list, ".hash" companions; FPGA archive "morvane_gen1.zip"
             (XC6SLX45-2CSG324I); JSON task configuration
  1.2.0      as 1.1.1 with "morvane_gen1.zip" and "morvane_gen2.zip" (XC6SLX100-2CSG484I,
             XC6SLX100-3CSG484I) and a JSON part configuration
  1.3.0      header 0x0101; supports FPGA XC6SLX100-3CSG484C by its version
  15.5.977   header 0x0201, "hashes.json", FPGA folders fpga_gen1 (products 0, 1), fpga_qrd910
             (6), fpga_line (7, 8, 9); binary task configuration
  21.1.1919  as 15.5.977 with the folders fpga_gen1, fpga_qrd910, fpga_line, fpga_plumet (14)
             and fpga_qrv520a (15); the bitstream of fpga_line is stored bit-reversed

  --plain DIR       every package as a plain zip file DIR/fw_<version>.zip
  --enciphered DIR  the packages as the array-processing store holds them: under the lower-case
                    hex SHA-1 of their logical paths, enciphered with AES-128-CBC in the
                    length-header layout, added to the store's nested index "rootIndex.json"
                    (see make-array-descriptions.py)
  --version V       only the package of this version (may be given several times)
  --list            prints the versions, one a line, and writes nothing else

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY, from the environment
variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is never printed.

The packages are the same bytes on every run. Standard library only, except --enciphered, which
needs python3-cryptography (through resource_store).
"""

import argparse
import hashlib
import io
import json
import os
import struct
import sys
import zipfile
import zlib

LOGICAL_FOLDER = "drivers/usb/firmware/"
ZIP_TIME = (2024, 1, 1, 0, 0, 0)

HEADER_VERSION = 0x0201
LEGACY_HEADER_VERSION = 0x0101
HEADER_BYTES = 52

# FPGA folder -> (product IDs, Xilinx part of the BIT header, hardware part ID in the task config)
FPGA_FOLDERS = {
    "fpga_gen1": ((0, 1), "6slx45csg324", 7),
    "fpga_qrd910": ((6,), "6slx100csg484", 19),
    "fpga_line": ((7, 8, 9), "6slx100csg484", 23),
    "fpga_plumet": ((14,), "7a100tcsg324", 34),
    "fpga_qrv520a": ((15,), "7a50tcsg325", 42),
}

# FPGA archives of the packages without folders: name -> Xilinx part of the BIT header
FPGA_ARCHIVES = {
    "morvane_gen1.zip": "6slx45csg324",
    "morvane_gen2.zip": "6slx100csg484",
}


class Package:
    def __init__(self, version, legacy=False, archives=(), folders=(), part_config=False, reversed_folders=()):
        self.version = version
        self.legacy = legacy
        self.archives = tuple(archives)
        self.folders = tuple(folders)
        self.part_config = part_config
        self.reversed_folders = tuple(reversed_folders)

    @property
    def file_name(self):
        return "fw_%s.zip" % self.version


PACKAGES = [
    Package("1.1.0", legacy=True),
    Package("1.1.1", archives=["morvane_gen1.zip"]),
    Package("1.2.0", archives=["morvane_gen1.zip", "morvane_gen2.zip"], part_config=True),
    Package("1.3.0", legacy=True),
    Package("15.5.977", folders=["fpga_gen1", "fpga_qrd910", "fpga_line"]),
    Package("21.1.1919", folders=["fpga_gen1", "fpga_qrd910", "fpga_line", "fpga_plumet", "fpga_qrv520a"],
            reversed_folders=["fpga_line"]),
]


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def json_bytes(value):
    return (json.dumps(value, indent=2) + "\n").encode()


# ---- USB controller image (FX3 RAM boot format, as make-usb-controller-image.py writes it)


def words_of(data):
    data += b"\0" * (-len(data) % 4)
    return list(struct.unpack("<%dI" % (len(data) // 4), data))


def controller_image(version):
    entry = 0x40003000
    banner = words_of(("Velmark-Ruvodezu USB controller image of firmware %s (fixture)\0" % version).encode())
    records = [(entry, banner + [0x5A000000 + i for i in range(32)]), (0x40010000, [0xE12FFF1E] * 4)]
    out = bytearray(b"CY\x00\xB0")
    checksum = 0
    for address, words in records:
        out += struct.pack("<II", len(words), address)
        out += struct.pack("<%dI" % len(words), *words)
        checksum = (checksum + sum(words)) & 0xFFFFFFFF
    out += struct.pack("<III", 0, entry, checksum)
    return bytes(out)


# ---- FPGA images


def reverse_bits(data):
    table = bytes(int("{:08b}".format(b)[::-1], 2) for b in range(256))
    return data.translate(table)


def bitstream(part, version, bit_reversed=False):
    """A configuration bitstream as it is written to flash: dummy words, the sync word, a banner."""
    banner = ("fixture bitstream for %s, firmware %s; configures nothing" % (part, version)).encode()
    data = b"\xFF" * 16 + b"\x00\x00\x00\xBB\x11\x22\x00\x44" + b"\xFF" * 8 + b"\xAA\x99\x55\x66"
    data += b"\x20\x00\x00\x00" * 4 + banner + b"\0" * (-len(banner) % 4) + b"\x20\x00\x00\x00" * 4
    return reverse_bits(data) if bit_reversed else data


def bit_file(design, part, stream):
    """A Xilinx BIT file: the 9-byte sync field, records 'a' to 'd' (texts ending in a zero
    byte), then record 'e' with the bitstream length and the bitstream."""

    def record(key, text):
        data = text.encode() + b"\0"
        return key + struct.pack(">H", len(data)) + data

    out = struct.pack(">H", 9) + b"\x0F\xF0\x0F\xF0\x0F\xF0\x0F\xF0\x00" + struct.pack(">H", 1)
    out += record(b"a", design + ";UserID=0XFFFFFFFF")
    out += record(b"b", part)
    out += record(b"c", "2024/01/01")
    out += record(b"d", "12:00:00")
    out += b"e" + struct.pack(">I", len(stream)) + stream
    return out


# ---- Register map (binary form and the JSON it is encoded from)

# (register ID, name, page, byte offsets): a few of the registers the encoder knows, by ID.
REGISTERS = [
    (1, "morvane_firmwareVersion_major", "info", [0]),
    (2, "morvane_firmwareVersion_minor", "info", [1]),
    (3, "morvane_firmwareVersion_build", "info", [2, 3]),
    (4, "morvane_audio_enableControl", "audio", [0]),
    (5, "morvane_audio_sampleMode", "audio", [1]),
    (9, "morvane_camera_enableControl", "camera", [0]),
    (39, "morvane_led_control", "led", [0]),
    (50, "morvane_audio_numberOfMics", "audio", [8, 9]),
]
PAGES = {"info": 0x0000, "audio": 0x0100, "camera": 0x0200, "led": 0x0300}


def register_map_json(minor):
    return {
        "header": {"versionMajor": 1, "versionMinor": minor},
        "pages": {name: {"addressStart": start} for name, start in PAGES.items()},
        "registers": {name: {"page": page, "byteoffsets": offsets} for _, name, page, offsets in REGISTERS},
    }


def register_map_binary(minor):
    entries = b"".join(struct.pack("<HIH", rid, (PAGES[page] + offsets[0]) & 0xFFFFFFFF, len(offsets))
                       for rid, _, page, offsets in REGISTERS)
    count = len(REGISTERS)
    header = struct.pack("<HHHHHI", 72, 0x0100, 1, minor, count, 72 if count else 0) + b"\0" * 58
    return header + entries


# ---- Task configuration (binary form and the JSON it is encoded from)

LOCATIONS = {"FPGA_IMAGE_SECTION": 5, "REGISTER_MAP_CONFIG_SECTION": 6}
OPERATIONS = {"NOOP": 0x0000, "FPGA_INIT_OPERATION": 0x0010}


def task_config_json(part_id):
    return {
        "data references": [
            {"id": 1, "location": "FPGA_IMAGE_SECTION", "size": 0, "address": 0},
            {"id": 2, "location": "REGISTER_MAP_CONFIG_SECTION", "size": 0, "offset": 0},
        ],
        "tasks": [
            {"id": 1, "name": "FPGA_INIT_OPERATION", "source id": 1, "part id": part_id},
            {"id": 2, "name": "NOOP", "source id": 2, "part id": part_id},
        ],
        "boot sequence": [{"id": 1, "task id": 1, "node instance id": 0}],
    }


def task_config_binary(part_id):
    kvl = task_config_json(part_id)
    refs, tasks, boot = kvl["data references"], kvl["tasks"], kvl["boot sequence"]
    out = struct.pack("<HHHH", 1, len(refs), len(tasks), len(boot))
    for ref in refs:
        address = ref.get("address", ref.get("offset", 0))
        out += struct.pack("<HBBII", ref["id"], 0, LOCATIONS[ref["location"]], ref["size"], address)
    for task in tasks:
        out += struct.pack("<HHHH", task["id"], OPERATIONS[task["name"]], task["source id"] & 0x7FFF, task["part id"])
    for entry in boot:
        out += struct.pack("<HHH", entry["id"], entry["task id"], entry["node instance id"])
    return out


# ---- Packages


def add(archive, name, data):
    entry = zipfile.ZipInfo(name, date_time=ZIP_TIME)
    entry.compress_type = zipfile.ZIP_DEFLATED
    entry.external_attr = 0o644 << 16
    archive.writestr(entry, data)


def zip_of(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            add(archive, name, data)
    return out.getvalue()


def changelog(title, version):
    return ("# %s\n\n## %s\n\n- Fixture release; carries no real firmware.\n" % (title, version)).encode()


def description(version, data):
    # A fixed creation time, so that every run writes the same bytes.
    return json_bytes({"version": version, "timestamp": "ZqTimestamp:2024-01-01T12:00:00.000000000Z",
                       "hash": sha256_hex(data)})


def legacy_header(images):
    """Header 0x0101: offset, length and CRC-32 of each image, the images after the header."""
    header = bytearray(HEADER_BYTES)
    struct.pack_into("<H", header, 0, LEGACY_HEADER_VERSION)
    body = bytearray()
    for index, image in enumerate(images):
        offset = HEADER_BYTES + len(body)
        struct.pack_into("<III", header, 4 + 12 * index, offset, len(image), zlib.crc32(image) & 0xFFFFFFFF)
        body += image
    return bytes(header + body)


def current_header():
    return struct.pack("<H", HEADER_VERSION) + b"\0" * (HEADER_BYTES - 2)


def legacy_package(package):
    # Version 1.1.0 is a Spartan-6 LX45 release, 1.3.0 an LX100 one (hardware part IDs 7, 12).
    part_id = 7 if package.version == "1.1.0" else 12
    data = legacy_header([controller_image(package.version), bitstream("legacy", package.version),
                          register_map_binary(0), task_config_binary(part_id)])
    return [("changelog.md", changelog("Firmware", package.version)), ("data", data),
            ("description.json", description(package.version, data))]


def companion(name, data):
    return (name.split("/")[-1] + ".hash", json_bytes({"hash": sha256_hex(data)}))


def archive_package(package):
    """No hash list: ".hash" companions, FPGA archives with a BIT file and a JSON register map."""
    entries = []

    def hashed(name, data):
        entries.append((name, data))
        entries.append(companion(name, data))

    hashed("mv-fx3-%s.img" % package.version, controller_image(package.version))
    for name in package.archives:
        part = FPGA_ARCHIVES[name]
        inner = [("top.bit", bit_file("top", part, bitstream(part, package.version))),
                 ("regs/register_map.json", json_bytes(register_map_json(0)))]
        hashed(name, zip_of(inner))
    hashed("task_config.json", json_bytes(task_config_json(7)))
    if package.part_config:
        hashed("part_config.json", json_bytes({"name": "fixture part configuration", "revision": 1}))
    entries.append(("changelog.md", changelog("Firmware", package.version)))
    data = current_header()
    entries.append(("data", data))
    entries.append(("description.json", description(package.version, data)))
    return entries


def folder_package(package):
    """The current layout: FPGA folders, a binary task configuration and a hash list."""
    entries = [("mv-fx3-%s.img" % package.version, controller_image(package.version)),
               ("task_config.dat", task_config_binary(7))]
    for folder in package.folders:
        _, part, _ = FPGA_FOLDERS[folder]
        stream = bitstream(part, package.version, folder in package.reversed_folders)
        entries.append((folder + "/top.bit", bit_file("top", part, stream)))
        entries.append((folder + "/register_map.dat", register_map_binary(1)))
        entries.append((folder + "/changelog.md", changelog("FPGA " + folder, package.version)))
    entries.append(("changelog.md", changelog("Firmware", package.version)))
    entries.append(("changelog-mv-fx3.md", changelog("USB controller", package.version)))
    entries.append(("changelog-config.md", changelog("Configuration", package.version)))
    hashes = {name: sha256_hex(data) for name, data in entries}
    entries.append(("references/readme.txt", b"Reference files are not read by the upgrade.\n"))
    data = current_header()
    desc = description(package.version, data)
    hashes["data"] = sha256_hex(data)
    hashes["description.json"] = sha256_hex(desc)
    entries += [("data", data), ("description.json", desc), ("hashes.json", json_bytes(hashes))]
    return entries


def package_bytes(package):
    if package.legacy:
        return zip_of(legacy_package(package))
    if package.folders:
        return zip_of(folder_package(package))
    return zip_of(archive_package(package))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plain", metavar="DIR")
    parser.add_argument("--enciphered", metavar="DIR")
    parser.add_argument("--cmake-cache", metavar="FILE")
    parser.add_argument("--version", action="append", default=[])
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    known = [p.version for p in PACKAGES]
    for version in args.version:
        if version not in known:
            parser.error("no package of version %s (known: %s)" % (version, ", ".join(known)))
    chosen = [p for p in PACKAGES if not args.version or p.version in args.version]
    if args.list:
        for package in chosen:
            print(package.version)
        return 0
    if not args.plain and not args.enciphered:
        parser.error("nothing to write: give --plain, --enciphered or --list")
    contents = {package.file_name: package_bytes(package) for package in chosen}
    if args.plain:
        os.makedirs(args.plain, exist_ok=True)
        for name, data in contents.items():
            with open(os.path.join(args.plain, name), "wb") as out:
                out.write(data)
    if args.enciphered:
        from resource_store import resources_module

        resources = resources_module()
        files = {LOGICAL_FOLDER + name: data for name, data in contents.items()}
        resources.write_enciphered(args.enciphered, files, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
