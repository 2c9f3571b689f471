#!/usr/bin/env python3
"""Checks a recording bundle of version 4.1 or 4.2 independently of the program that wrote it.

Usage: check-recording-bundle.py <bundle folder>

Parses the description file "meta.zqdesc" (prefix, metadata body, lookup table description) and
every slice of the data folders "data-<start>": each slice's data file "<start>-<last>.zqsdp"
holds block records back to back, its first block at <start> and its last at <last>; its lookup
table "<start>-<last>.zqltp" holds one offset per 50 ms granule up to the last block's, each
pointing at the first block whose granule is that one or later. A data folder is named after
its first slice and holds at most 510 slices; blocks are in time order across all slices; no
"temp" folder is left. Files may be plain or folders of ".zqpart" slice files. Prints one JSON
object: the minor version, the streams, the data folders with their slice counts and one entry
per block [group, stream, timestamp, sha256 of the data]. Exits with 1 and a message on the
first fault.
"""

import hashlib
import json
import os
import re
import struct
import sys

GRANULARITY = 50_000_000
SLICES_PER_FOLDER = 510
HEX16 = re.compile(r"^[0-9a-f]{16}$")
SLICE = re.compile(r"^([0-9a-f]{16})-([0-9a-f]{16})\.zqsdp$")


class Fault(Exception):
    pass


def read_file(path):
    if os.path.isdir(path):
        # A folder of slice files: their bytes in the order of their names.
        names = sorted(n for n in os.listdir(path) if n.endswith(".zqpart"))
        return b"".join(open(os.path.join(path, n), "rb").read() for n in names)
    with open(path, "rb") as f:
        return f.read()


def signed(value):
    return value - (1 << 64) if value >= 1 << 63 else value


def varuint(data, at):
    """The variable-length unsigned integer at `at`: 1 to 8 bytes, the first byte's highest set
    bit giving the length; (value, position after it)."""
    if at >= len(data):
        raise Fault("a varuint runs past the end at %d" % at)
    first = data[at]
    if first == 0:
        raise Fault("a varuint of more than 8 bytes at %d" % at)
    length = 8 - first.bit_length() + 1
    if at + length > len(data):
        raise Fault("a varuint runs past the end at %d" % at)
    value = first & (0xFF >> length)
    for i in range(1, length):
        value = (value << 8) | data[at + i]
    return value, at + length


def key_value_list(data, at, end):
    (length,) = struct.unpack_from("<q", data, at)
    if length < 0 or at + 8 + length > end:
        raise Fault("a key-value list longer than the metadata section at %d" % at)
    return at + 8 + length


def metadata(data, length):
    """The streams of the metadata body: {block identifier: (group, stream, fixed size)}."""
    at, end = 16, 16 + length
    if data[at] != 0:
        raise Fault("the metadata body does not begin with the source header")
    at = key_value_list(data, at + 1, end)
    groups = 0
    streams = {}
    while at < end:
        kind = data[at]
        at += 1
        if kind == 1:
            index, at = varuint(data, at)
            if index != groups:
                raise Fault("stream group %d out of order" % index)
            groups += 1
            at = key_value_list(data, at, end)
        elif kind == 2:
            group, at = varuint(data, at)
            stream, at = varuint(data, at)
            identifier, at = varuint(data, at)
            size, at = varuint(data, at)
            if group != groups - 1:
                raise Fault("stream %d of group %d outside the last group" % (stream, group))
            if stream != sum(1 for g, _, _ in streams.values() if g == group):
                raise Fault("stream %d of group %d out of order" % (stream, group))
            if identifier < 16 or identifier in streams:
                raise Fault("block identifier %d reserved or used twice" % identifier)
            streams[identifier] = (group, stream, size)
            at = key_value_list(data, at, end)
        else:
            raise Fault("unknown metadata record type %d" % kind)
    if at != end:
        raise Fault("the metadata body runs past its length")
    return groups, streams


def description(path):
    data = read_file(os.path.join(path, "meta.zqdesc"))
    if len(data) < 25 or data[0:4] != b"ZQRD":
        raise Fault("meta.zqdesc has no ZQRD prefix")
    major, minor = struct.unpack_from("<HH", data, 4)
    if major != 4 or minor not in (1, 2):
        raise Fault("meta.zqdesc has version %d.%d" % (major, minor))
    (length,) = struct.unpack_from("<q", data, 8)
    if length < 0 or 25 + length != len(data):
        raise Fault("meta.zqdesc is %d bytes for a metadata body of %d" % (len(data), length))
    groups, streams = metadata(data, length)
    kind, granularity = struct.unpack_from("<Bq", data, 16 + length)
    if (kind, granularity) != (1, GRANULARITY):
        raise Fault("lookup table description %r" % ((kind, granularity),))
    return minor, groups, streams


def slice_blocks(path, streams):
    """The blocks of one data file: [(offset, timestamp, group, stream, payload)]."""
    data = read_file(path)
    blocks = []
    at = 0
    while at < len(data):
        identifier, header_end = varuint(data, at)
        if identifier not in streams:
            raise Fault("%s: record of unknown type %d at %d" % (path, identifier, at))
        group, stream, fixed = streams[identifier]
        if header_end + 8 > len(data):
            raise Fault("%s: block at %d runs past the end" % (path, at))
        (timestamp,) = struct.unpack_from("<q", data, header_end)
        payload = header_end + 8
        size = fixed
        if fixed == 0:
            size, payload = varuint(data, payload)
        if payload + size > len(data):
            raise Fault("%s: block at %d runs past the end" % (path, at))
        blocks.append((at, timestamp, group, stream, data[payload : payload + size]))
        at = payload + size
    return blocks


def check_table(path, start, blocks):
    data = read_file(path)
    if len(data) % 8:
        raise Fault("%s is %d bytes, no whole number of entries" % (path, len(data)))
    entries = list(struct.unpack_from("<%dq" % (len(data) // 8), data, 0))
    last_granule = (blocks[-1][1] - start) // GRANULARITY
    if len(entries) != last_granule + 1:
        raise Fault("%s has %d entries for %d granules" % (path, len(entries), last_granule + 1))
    for index, entry in enumerate(entries):
        expected = next(offset for offset, t, _, _, _ in blocks if (t - start) // GRANULARITY >= index)
        if entry != expected:
            raise Fault("%s: granule %d points at %d, not %d" % (path, index, entry, expected))


def check(path):
    minor, groups, streams = description(path)
    names = sorted(os.listdir(path))
    if "temp" in names:
        raise Fault("the bundle still holds its temp folder")
    folders = [n for n in names if n.startswith("data-")]
    for name in names:
        if name != "meta.zqdesc" and name not in folders:
            raise Fault("unexpected entry %s" % name)
    blocks = []
    counts = []
    previous_last = None
    for folder in folders:
        if not HEX16.match(folder[5:]):
            raise Fault("data folder %s is not named after a time" % folder)
        slices = []
        for name in sorted(os.listdir(os.path.join(path, folder))):
            if name.endswith(".zqltp"):
                continue
            match = SLICE.match(name)
            if not match:
                raise Fault("unexpected file %s/%s" % (folder, name))
            slices.append((signed(int(match.group(1), 16)), signed(int(match.group(2), 16)), name))
        slices.sort()
        if not slices or len(slices) > SLICES_PER_FOLDER:
            raise Fault("data folder %s holds %d slices" % (folder, len(slices)))
        if signed(int(folder[5:], 16)) != slices[0][0]:
            raise Fault("data folder %s is not named after its first slice" % folder)
        counts.append([folder, len(slices)])
        for start, last, name in slices:
            data_path = os.path.join(path, folder, name)
            table_path = data_path[: -len(".zqsdp")] + ".zqltp"
            if not os.path.exists(table_path):
                raise Fault("%s has no lookup table" % data_path)
            found = slice_blocks(data_path, streams)
            if not found:
                raise Fault("%s holds no block" % data_path)
            if found[0][1] != start or found[-1][1] != last:
                raise Fault("%s holds blocks from %d to %d" % (data_path, found[0][1], found[-1][1]))
            for earlier, later in zip(found, found[1:]):
                if later[1] < earlier[1]:
                    raise Fault("%s: block at %d earlier than the one before it" % (data_path, later[0]))
            if previous_last is not None and start < previous_last:
                raise Fault("%s starts before the slice before it ends" % data_path)
            previous_last = last
            check_table(table_path, start, found)
            blocks.extend(found)
    return {
        "minor": minor,
        "groups": groups,
        "streams": [[g, s, identifier, size] for identifier, (g, s, size) in sorted(streams.items())],
        "data_folders": counts,
        "blocks": [[g, s, t, hashlib.sha256(payload).hexdigest()] for _, t, g, s, payload in blocks],
    }


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        print(json.dumps(check(sys.argv[1])))
    except (Fault, struct.error, IndexError, OSError) as fault:
        print("check-recording-bundle: %s" % fault, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
