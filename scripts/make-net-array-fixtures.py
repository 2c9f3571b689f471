#!/usr/bin/env python3
"""Writes our own test content for the network arrays in the forms the system reads.

  --plain DIR       the files as plain files under their relative paths
  --enciphered DIR  the same files as the array-processing store holds them (as
                    make-array-descriptions.py --enciphered writes them; entries of other
                    resources already in the store's index are kept)
  --cmake-cache F   CMakeCache.txt to take the resource key of --enciphered from

Content:
  drivers/net/Array/registermapping/
      registerMap-<type>-<major>-<minor>-<build>.json   register maps (see REGISTER_MAPS)
      flashMap.json                                     the flash fields of the network sector
  drivers/net/Array/<type>/...                          descriptions of the generation-2 types
      S1  internal camera, audio header v3 (network protocol 2), firmware fw11-0
      S2  Axis camera, audio header v2 (network protocol 1), firmware fw11-0
      S3  audio header v3, firmware fw11-0; its register map has "disableControl"
      P1  audio header v3, firmware folders fw10-9 (fallback firmware) and fw11-1
  drivers/net/Array/Sx/...                              the folder shared by the "S" types
  drivers/net/Protocols/audio/audio-protocol-<version>.json
  drivers/Camera/internal/<lens>.json                   descriptions of the lenses named in
                                                        the types' cameraSupport.json

The register layout (byte addresses of page 0) is the same for every map; see REGISTERS.
Further content (generation 1, firmware images) goes into functions of its own at the end of
this file, above the main guard, each appended to CONTENT.
"""

import argparse
import importlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
descriptions = importlib.import_module("make-array-descriptions")

REGISTER_FOLDER = "drivers/net/Array/registermapping/"
ARRAY_FOLDER = "drivers/net/Array/"
AUDIO_FOLDER = "drivers/net/Protocols/audio/"
LENS_FOLDER = "drivers/Camera/internal/"


# ---- Register maps


def field(bit, size, values):
    return {"bitoffsets": [bit], "size": size, "values": values}


SAMPLE_MODE_FIELDS = {
    "frequency": field(0, 3, {"FS_16537_5": 0, "FS_22050": 1, "FS_33075": 2, "FS_44100": 3, "FS_48000": 4,
                              "FS_default_16537_5": 5}),
    "regulation": field(4, 1, {"off": 0, "on": 1}),
}

# name -> (first byte address, size, access type, "values" or "subfields" or None)
REGISTERS = {
    "Mainmode": (0, 1, "readwrite", {"values": {"NORMAL": 0, "IDLE": 1, "UPDATE": 2}}),
    "IcapCommand": (1, 1, "readwrite", {"values": {"NONE": 0, "STANDARDREBOOT": 15}}),
    "ForwardControl": (2, 1, "readwrite", {"values": {"DISABLE": 0, "ENABLE": 1}}),
    "cameraSettings": (3, 1, "readwrite", {"subfields": {
        "source": field(0, 2, {"camerachip": 1, "testpattern": 2}),
        "stopdata": field(4, 1, {"Enable": 1, "Disable": 0})}}),
    "sampleMode": (4, 1, "readwrite", {"subfields": SAMPLE_MODE_FIELDS}),
    "cameraAccessControl": (5, 1, "readwrite", None),
    "cameraDirectControl": (6, 1, "readwrite", {"subfields": {
        "hardreset": field(0, 1, {"enable": 1, "disable": 0})}}),
    "SensorPacketInfo": (7, 1, "readonly", None),
    # The four LED registers in consecutive bytes, blink first.
    "LedControlBlink": (8, 1, "readwrite", {"subfields": {
        "ExternalControl": field(0, 1, {"enable": 1, "disable": 0}),
        "frontoff": field(1, 1, {"on": 1, "off": 0}),
        "backoff": field(2, 1, {"on": 1, "off": 0})}}),
    "LedControlRed": (9, 1, "readwrite", None),
    "LedControlGreen": (10, 1, "readwrite", None),
    "LedControlBlue": (11, 1, "readwrite", None),
    "ResetTime": (12, 8, "readwrite", None),
    # The camera mailbox: data, address and command consecutive.
    "cameraRegDataMOSI": (20, 2, "readwrite", None),
    "cameraRegAddressMOSI": (22, 1, "readwrite", None),
    "cameraRegCommand": (23, 1, "readwrite", {"subfields": {
        "operation": field(0, 2, {"WRITE": 1, "READ": 2})}}),
    "cameraRegDataMISO": (24, 2, "readonly", None),
    "cameraRegAddressMISO": (26, 1, "readonly", None),
    # Low-frequency weight right after the high-frequency weight.
    "MicTimingHighFreqWeight": (28, 2, "readwrite", None),
    "MicTimingLowFreqWeight": (30, 2, "readwrite", None),
}
DISABLE_CONTROL = ("disableControl", (32, 1, "readwrite", None))


def register_address(name):
    return dict([DISABLE_CONTROL], **REGISTERS)[name][0]


def register_map(with_icap=True, with_disable_control=False, with_sensor_packet_info=True):
    """A register map in the format of ArrayNetworkRegisterMapping."""
    registers = dict(REGISTERS)
    if not with_icap:
        del registers["IcapCommand"]
    if not with_sensor_packet_info:
        del registers["SensorPacketInfo"]
    if with_disable_control:
        registers[DISABLE_CONTROL[0]] = DISABLE_CONTROL[1]
    entries = {"pages": {"0": "main"}}
    for name, (address, size, access, extra) in registers.items():
        entry = {"state": "Active", "page": 0, "byteoffsets": list(range(address, address + size)), "size": size,
                 "accesstype": access}
        if extra:
            entry.update(extra)
        entries[name] = entry
    # A register the parser leaves out.
    entries["RetiredStatus"] = {"state": "Obsolete", "page": 0, "byteoffsets": [40], "size": 1,
                                "accesstype": "readonly"}
    return {"info": {"map": 1}, "map": entries}


# (type, major, minor, build) -> map options. The reader falls back to lower builds and minors
# of the same major, so x.0.0 serves every x.y.z.
REGISTER_MAPS = {
    ("S1", 11, 0, 0): {},
    ("S2", 11, 0, 0): {},
    ("S3", 11, 0, 0): {"with_disable_control": True},
    ("P1", 11, 0, 0): {},
    ("P1", 10, 0, 0): {"with_icap": False},
    ("T1", 11, 0, 0): {},
    ("NN", 10, 0, 0): {"with_icap": False, "with_sensor_packet_info": False},
    ("NN", 11, 0, 0): {"with_sensor_packet_info": False},
}


def register_map_path(array_type, major, minor, build):
    return "%sregisterMap-%s-%d-%d-%d.json" % (REGISTER_FOLDER, array_type, major, minor, build)


# Flash fields of the network sector (sector 2, block 0): name -> (start, size, endian, subfields)
FLASH_FIELDS = {
    "MAC0": (0, 6, "big", None),
    "MAC1": (6, 6, "big", None),
    "IP_UNI": (12, 4, "big", None),
    "IP_MULTI": (16, 4, "big", None),
    # A first byte of 0 means no built-in camera.
    "CAMERAINFO": (20, 1, "big", {
        "typeof": field(0, 2, {"IPCAMERA": 0, "FPGACAMERA": 1}),
        "model": field(4, 2, {"standard": 0, "wide": 1})}),
    "PRODUCT_ID": (21, 2, "big", None),
    "sampleMode": (23, 1, "big", SAMPLE_MODE_FIELDS),
    "productVariant": (24, 1, "big", {
        "DCCard": field(0, 2, {"DCControlCard_revA": 0, "DCControlCard_revB": 1, "DCControlCard_revC": 2,
                               "simpleDCDC": 3})}),
}
FLASH_SECTOR = 2


def flash_map():
    entries = {}
    for name, (start, size, endian, subfields) in FLASH_FIELDS.items():
        entry = {"blockIndex": 0, "startAddress": start, "size": size, "endian": endian}
        if subfields:
            entry["subfields"] = subfields
        entries[name] = entry
    return {"sector": FLASH_SECTOR, "map": entries}


# ---- Descriptions of the generation-2 types

MICROPHONES = 8
SAMPLES_PER_PACKET = 64

# Audio protocol versions: header v2 is network protocol 1, v3 network protocol 2.
AUDIO_PROTOCOLS = {
    "gen2-1": {"networkPort": 50021, "headerFormat": "v2"},
    "gen2-2": {"networkPort": 50022, "headerFormat": "v3"},
}

# A rectilinear lens without radial correction, as the lens model requires it stated.
UNCORRECTED = {"Radial distortion correction": False, "3rd order correction factor": 0.0,
               "5th order correction factor": 0.0, "7th order correction factor": 0.0}

# Lens names as cameraSupport.json lists them, and their descriptions (stored under the lens
# name's first word, so each name is one word).
LENSES = {
    "AptinaDSL235": {"name": "Aptina DSL235", "Lens projection": "Rectilinear",
                      "Parameters": {"Horizontal opening angle": 70.0, **UNCORRECTED}},
    "AptinaDSL209": {"name": "Aptina DSL209", "Lens projection": "Equidistant fisheye (f-theta)",
                      "Parameters": {"Horizontal opening angle": 67.0}},
    "AxisM1054": {"name": "Axis M1054", "Lens projection": "Rectilinear",
                   "Parameters": {"Horizontal opening angle": 84.0, **UNCORRECTED}},
}

# type -> (audio protocol version, firmware folders, lenses)
TYPES = {
    "S1": ("gen2-2", ["fw11-0"], ["AptinaDSL235", "AxisM1054"]),
    "S2": ("gen2-1", ["fw11-0"], ["AxisM1054", "AptinaDSL235"]),
    "S3": ("gen2-2", ["fw11-0"], ["AptinaDSL235", "AxisM1054"]),
    "P1": ("gen2-2", ["fw10-9", "fw11-1"], ["AptinaDSL209", "AxisM1054"]),
}


def microphone_name(index):
    return "M%d" % index


def microphone_position(index):
    # Two rows of four, 5 cm apart.
    return (0.05 * (index % 4) - 0.075, 0.025 if index < 4 else -0.025, 0.0)


def description_files(array_type, geometry, microphones, protocols, lenses, firmware_folders):
    """The description folder of one type: its microphones (name, position) in packet order,
    the array geometry, the protocols of every firmware folder and the camera lenses."""
    base = ARRAY_FOLDER + array_type + "/"

    def sensor(name, position, index):
        return {"sensorName": name, "coordinates": descriptions.point(position), "sensorPositionIndex": index}

    coordinates = {
        "arrayGeometry": geometry,
        "sensorLists": [
            {"sensorType": "microphone",
             "sensorList": [sensor(name, position, i) for i, (name, position) in enumerate(microphones)]},
        ],
    }
    mapping = [{"indexInPacket": i, "sensorName": name} for i, (name, _) in enumerate(microphones)]
    files = {
        base + "protocols/microphoneIndexInPacketMapping.json": mapping,
        base + "coordinates/sensorCoordinates.json": coordinates,
        base + "cameraSupport.json": {"cameras": lenses},
    }
    for folder in firmware_folders:
        files[base + "protocols/" + folder + "/protocols.json"] = protocols
    return files


def type_files(array_type):
    audio_version, firmware_folders, lenses = TYPES[array_type]
    geometry = {"outline": {"rectangle": {"point": {"x": -0.15, "y": -0.1}, "size": {"width": 0.3, "height": 0.2}}},
                "defaultColor": {"r": 0.2, "g": 0.2, "b": 0.2, "a": 1.0},
                "cornerRadius": 0.01, "cameraRadius": 0.01}
    microphones = [(microphone_name(i), microphone_position(i)) for i in range(MICROPHONES)]
    protocols = {"protocols": [{"type": "control", "version": "2"}, {"type": "audio", "version": audio_version}]}
    return description_files(array_type, geometry, microphones, protocols, lenses, firmware_folders)


def shared_s_files():
    """The folder "Sx" shared by the "S" types (firmware lives there). It holds a protocol
    folder too, so that a lister that did not skip it would show it."""
    return {ARRAY_FOLDER + "Sx/protocols/fw11-1/protocols.json":
            {"protocols": [{"type": "audio", "version": "gen2-2"}]}}


def audio_files():
    files = {}
    for version, settings in AUDIO_PROTOCOLS.items():
        files[AUDIO_FOLDER + "audio-protocol-" + version + ".json"] = {
            "networkPort": settings["networkPort"],
            "channelsPerPacket": MICROPHONES,
            "samplesPerPacket": SAMPLES_PER_PACKET,
            "sampleFormat": "int16",
            "headerFormat": settings["headerFormat"],
            "sampleDelay": {"incrementIndex": 0.0, "incrementOverSamplerate": 0.0},
        }
    return files


def lens_files():
    return {LENS_FOLDER + name + ".json": {"lens": lens} for name, lens in LENSES.items()}


# ---- All of it


def gen2_files():
    files = {REGISTER_FOLDER + "flashMap.json": flash_map()}
    for (array_type, major, minor, build), options in REGISTER_MAPS.items():
        files[register_map_path(array_type, major, minor, build)] = register_map(**options)
    for array_type in TYPES:
        files.update(type_files(array_type))
    files.update(shared_s_files())
    files.update(audio_files())
    files.update(lens_files())
    return files


# The content functions; each returns relative path -> JSON value or bytes.
CONTENT = [gen2_files]


def encoded(files):
    result = {}
    for path, content in files.items():
        result[path] = content if isinstance(content, bytes) else (json.dumps(content, indent=1) + "\n").encode()
    return result


def all_files():
    files = {}
    for make in CONTENT:
        files.update(make())
    return encoded(files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plain", help="folder for the plain files")
    parser.add_argument("--enciphered", help="folder for the enciphered store")
    parser.add_argument("--cmake-cache", help="CMakeCache.txt to take the resource key from")
    args = parser.parse_args()
    if not (args.plain or args.enciphered):
        parser.error("nothing to write: give --plain or --enciphered")
    files = all_files()
    if args.plain:
        descriptions.write_plain(args.plain, files)
    if args.enciphered:
        descriptions.write_enciphered(args.enciphered, files, descriptions.resource_key(args.cmake_cache))


# ---- Further content: each in its own function below, appended to CONTENT.


if __name__ == "__main__":
    main()
