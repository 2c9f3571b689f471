#!/usr/bin/env python3
"""Writes the description of our demo array type "VRC-Spiral64" in the forms the system reads.

  --plain DIR       the description folder as plain files under their relative paths
                    (drivers/net/Array/VRC-Spiral64/..., drivers/net/Protocols/audio/...)
  --enciphered DIR  the same files as the array-processing store holds them: each stored under
                    the lower-case hex SHA-1 of its relative path, enciphered with AES-128-CBC in
                    the length-header layout (16-byte IV, then E(16-byte block with the decimal
                    plaintext length, zero-filled + plaintext + fill)), plus the nested index
                    "rootIndex.json" stored the same way (entries of other resources already
                    in it are kept)
  --binary FILE     the binary form: a zip archive whose entry "data" holds the node map as a
                    binary key-value list
  --static-config NAME
                    with --enciphered: also a USB static configuration of that file name in
                    "drivers/usb/static-configs/", a zip archive whose entry "host-config.zip"
                    is the binary form (may be given several times)

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY (32 hex digits), taken
from the environment variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is
never printed.

The array: 64 microphones on a Fermat spiral of radius 0.3 m, a camera at the centre, a 9-axis
motion sensor (accelerometer, gyro and temperature in one part, magnetometer in another) and two
external inputs; the same array that tests/input/array/ZqSpiral64Fixture builds in code.
Firmware folders fw1-0 and fw1-2; serials "VRC-Spiral64-9xxx" (first batch) use the exception
mapping "batch9", which swaps channels 0 and 1. The group layouts "1x1", "omni", "2x1" and "4x1"
are in beamforming/arrayGroups.json.

Needs python3-cryptography for --enciphered.
"""

import argparse
import hashlib
import io
import json
import math
import os
import re
import struct
import sys
import zipfile

from binary_kvl import binary_body

ARRAY_TYPE = "VRC-Spiral64"
SUBPATH = "drivers/net/Array/" + ARRAY_TYPE + "/"
AUDIO_PROTOCOL_VERSION = "3.0"
MICROPHONES = 64
GOLDEN_ANGLE = 2.399963229728653


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def microphone_name(index):
    return "Mic%02d" % index


def microphone_position(index):
    # As the fixture computes it: a float radius times doubles.
    radius = f32(0.3) * math.sqrt((index + 0.5) / MICROPHONES)
    angle = index * GOLDEN_ANGLE
    return (radius * math.cos(angle), radius * math.sin(angle), 0.0)


def array_geometry():
    return {
        "outline": {"circle": {"radius": 0.32}},
        "defaultColor": {"r": 0.25, "g": 0.5, "b": 0.75, "a": 1.0},
        "cornerRadius": 0.0,
        "cameraRadius": 0.012,
    }


IMU_POSITION = (0.02, -0.03, -0.01)
COMPASS_POSITION = (-0.02, -0.03, -0.01)


def input_position(number):
    return (f32(f32(0.05) * number), -0.34, 0.0)


def point(p):
    return {"x": p[0], "y": p[1], "z": p[2]}


# ---- The description folder


def group_element(index, offset, rotation_z=0.0):
    outline = {
        "shape": "Circular",
        "radius": 0.32,
        "enclosingRectangle": {"origin": {"x": -0.32, "y": -0.32}, "size": {"width": 0.64, "height": 0.64}},
        "flexible": False,
        "cameraRadius": 0.012,
    }
    return {"arrayGroupIndex": index, "arrayOutline": outline, "offset": point(offset),
            "rotationX": 0.0, "rotationY": 0.0, "rotationZ": rotation_z}


def array_groups():
    """The group layouts of the type: one array alone ("1x1", replaced by the reader with the
    connected array), the same placement under "omni", two arrays side by side 0.7 m apart,
    and four in a row (the second one turned by a quarter turn)."""
    def layout(name, description, elements):
        return {"arrayGroupLegacyLayout": name, "arrayCount": len(elements), "Description": description,
                "arrays": elements}

    return {"arraygroups": [
        layout("1x1", "Single from file", [group_element(0, (0.0, 0.0, 0.0))]),
        layout("omni", "Omni", [group_element(0, (0.0, 0.0, 0.0))]),
        layout("2x1", "Pair", [group_element(0, (-0.35, 0.0, 0.0)), group_element(1, (0.35, 0.0, 0.0))]),
        layout("4x1", "Row", [group_element(i, (0.7 * i - 1.05, 0.0, 0.0), math.pi / 2 if i == 1 else 0.0)
                              for i in range(4)]),
    ]}


def folder_files():
    """Relative path -> file content (bytes)."""

    def sensor(name, position, index):
        return {"sensorName": name, "coordinates": point(position), "sensorPositionIndex": index}

    coordinates = {
        "arrayGeometry": array_geometry(),
        "sensorLists": [
            {"sensorType": "microphone",
             "sensorList": [sensor(microphone_name(i), microphone_position(i), i) for i in range(MICROPHONES)]},
            {"sensorType": "camera", "sensorList": [sensor("Camera", (0.0, 0.0, 0.0), 0)]},
            {"sensorType": "gsensor", "sensorList": [sensor("IMU", IMU_POSITION, 0)]},
            {"sensorType": "gyro", "sensorList": [sensor("IMU", IMU_POSITION, 0)]},
            {"sensorType": "temperature", "sensorList": [sensor("IMU", IMU_POSITION, 0)]},
            {"sensorType": "magnetometer", "sensorList": [sensor("Compass", COMPASS_POSITION, 0)]},
            {"sensorType": "gpio", "sensorList": [sensor("Input%d" % n, input_position(n), n) for n in (1, 2)]},
        ],
    }
    # Channel i carries microphone i; listed odd channels first to show that order is free.
    order = list(range(1, MICROPHONES, 2)) + list(range(0, MICROPHONES, 2))
    mapping = [{"indexInPacket": i, "sensorName": microphone_name(i)} for i in order]
    swapped = {0: 1, 1: 0}
    batch9 = [{"indexInPacket": swapped.get(i, i), "sensorName": microphone_name(i)} for i in range(MICROPHONES)]
    protocols = {"protocols": [{"type": "control", "version": "2"},
                               {"type": "audio", "version": AUDIO_PROTOCOL_VERSION}]}
    audio = {
        "networkPort": 50064,
        "channelsPerPacket": MICROPHONES,
        "samplesPerPacket": 256,
        "sampleFormat": "int16",
        "headerFormat": "v3",
        "sampleDelay": {"incrementIndex": 1.0, "incrementOverSamplerate": 0.0},
    }
    files = {
        SUBPATH + "protocols/fw1-0/protocols.json": protocols,
        SUBPATH + "protocols/fw1-2/protocols.json": protocols,
        SUBPATH + "protocols/microphoneIndexInPacketMapping.json": mapping,
        SUBPATH + "coordinates/sensorCoordinates.json": coordinates,
        SUBPATH + "exceptions/batch9/info.json":
            {"affectedRange": [{"type": "regex", "serialNumber": "VRC-Spiral64-9[0-9]{3}"}]},
        SUBPATH + "exceptions/batch9/protocols/microphoneIndexInPacketMapping.json": batch9,
        SUBPATH + "cameraSupport.json": {"cameras": ["VRC-Lens-A", "VRC-Lens-B"]},
        SUBPATH + "beamforming/arrayGroups.json": array_groups(),
        "drivers/net/Protocols/audio/audio-protocol-" + AUDIO_PROTOCOL_VERSION + ".json": audio,
    }
    return {path: (json.dumps(content, indent=1) + "\n").encode() for path, content in files.items()}


def write_plain(folder, files):
    for path, content in files.items():
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(content)


def stored_name(path):
    return hashlib.sha1(path.encode()).hexdigest()


def encipher(key, plain):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    header = str(len(plain)).encode().ljust(16, b"\0")
    text = header + plain
    text += b"\0" * (-len(text) % 16)
    iv = os.urandom(16)
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + encryptor.update(text) + encryptor.finalize()


def decipher(key, stored):
    """The plaintext of a file that encipher() wrote."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    decryptor = Cipher(algorithms.AES(key), modes.CBC(stored[:16])).decryptor()
    text = decryptor.update(stored[16:]) + decryptor.finalize()
    length = int(text[:16].rstrip(b"\0"))
    return text[16:16 + length]


def read_index(folder, key):
    """The nested index already in the store (other resources share it), or an empty one when
    there is none or it cannot be read with this key."""
    path = os.path.join(folder, stored_name("rootIndex.json"))
    if not os.path.exists(path):
        return {}
    try:
        with open(path, "rb") as stored:
            index = json.loads(decipher(key, stored.read()))
    except ValueError:
        print("the store's index cannot be read with this key; it is written anew", file=sys.stderr)
        return {}
    return index if isinstance(index, dict) else {}


def write_enciphered(folder, files, key):
    os.makedirs(folder, exist_ok=True)
    index = read_index(folder, key)
    for path, content in files.items():
        node = index
        *folders, name = path.split("/")
        for part in folders:
            node = node.setdefault(part, {})
        node[name] = stored_name(path)
        with open(os.path.join(folder, stored_name(path)), "wb") as out:
            out.write(encipher(key, content))
    with open(os.path.join(folder, stored_name("rootIndex.json")), "wb") as out:
        out.write(encipher(key, json.dumps(index).encode()))


def resource_key(cmake_cache):
    text = os.environ.get("ZQ_PROTECTED_RESOURCE_KEY", "")
    if not text and cmake_cache:
        with open(cmake_cache) as cache:
            for line in cache:
                if line.startswith("ZQ_PROTECTED_RESOURCE_KEY:"):
                    text = line.split("=", 1)[1].strip()
    if not re.fullmatch(r"[0-9a-fA-F]{32}", text):
        sys.exit("the resource key (ZQ_PROTECTED_RESOURCE_KEY, 32 hex digits) is missing or malformed")
    return bytes.fromhex(text)


# ---- The binary form (the binary key-value list of ZqBinaryWriter)


def node_map():
    def instance(part, instance_id, name, position, **extra):
        entry = {"PartName": part, "InstanceId": instance_id, "InstanceName": name, "Coordinates": point(position)}
        entry.update(extra)
        return entry

    # Part groups interleaved on purpose: the reader groups them by part name.
    components = [instance("VRC-IMU-9", 0, "IMU", IMU_POSITION)]
    for i in range(MICROPHONES):
        components.append(instance("ICS-43434", i, microphone_name(i), microphone_position(i)))
        if i == 20:
            components.append(instance("VRC-GPIO-input", 1, "Input1", input_position(1)))
        if i == 40:
            components.append(instance("VRC-Cam-A", 0, "Camera", (0.0, 0.0, 0.0), BusAddress=-1))
    components.append(instance("VRC-MAG-3", 0, "Compass", COMPASS_POSITION))
    components.append(instance("VRC-GPIO-input", 2, "Input2", input_position(2), DeviceAddress=-1))
    types = {
        "VRC-IMU-9": {"Class": "Motionsensor-9axis", "ID": 3, "Sub": "#G-and-gyro"},
        "ICS-43434": {"Class": "Microphone", "ID": 1},
        "VRC-Cam-A": {"Class": "Camera", "ID": 2},
        "VRC-MAG-3": {"Class": "Motionsensor-9axis", "ID": 4, "Sub": "#Magnetometer"},
        "VRC-GPIO-input": {"Class": "GPIO", "ID": 5},
    }
    return {"ComponentList": components, "ComponentTypes": types}


def binary_form():
    icon = ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="-1 -1 2 2">'
            '<circle r="0.95" fill="#4080c0"/></svg>')
    top = {"node_map": node_map(), "arrayGeometry": array_geometry(),
           "gfx": {"icon": [{"type": "svg", "data": icon}]}}
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        entry = zipfile.ZipInfo("data", date_time=(2024, 1, 1, 0, 0, 0))
        entry.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(entry, binary_body(top))
    return out.getvalue()


def static_config():
    """A USB static configuration: the binary form as entry "host-config.zip" of a zip archive."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        entry = zipfile.ZipInfo("host-config.zip", date_time=(2024, 1, 1, 0, 0, 0))
        archive.writestr(entry, binary_form())
    return out.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plain", help="folder for the plain description folder")
    parser.add_argument("--enciphered", help="folder for the enciphered store")
    parser.add_argument("--binary", help="file for the binary form")
    parser.add_argument("--cmake-cache", help="CMakeCache.txt to take the resource key from")
    parser.add_argument("--static-config", action="append", default=[],
                        help="file name of a USB static configuration to add to the enciphered store")
    args = parser.parse_args()
    if not (args.plain or args.enciphered or args.binary):
        parser.error("nothing to write: give --plain, --enciphered or --binary")
    files = folder_files()
    if args.static_config and not args.enciphered:
        parser.error("--static-config needs --enciphered")
    for name in args.static_config:
        files["drivers/usb/static-configs/" + name] = static_config()
    if args.plain:
        write_plain(args.plain, files)
    if args.enciphered:
        write_enciphered(args.enciphered, files, resource_key(args.cmake_cache))
    if args.binary:
        with open(args.binary, "wb") as out:
            out.write(binary_form())


if __name__ == "__main__":
    main()
