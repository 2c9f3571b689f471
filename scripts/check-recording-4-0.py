#!/usr/bin/env python3
"""Checks a recording of version 4.0 independently of the program that wrote it.

Usage: check-recording-4-0.py <file or folder of slice files>

Parses the prefix, the metadata section, the random-access table's description and every record
after it (blocks, leaf tables, root table slices), and checks the table against the blocks: each
root slice covers 90 minutes from the first one and begins at the block written after it, its
leaf offsets point at leaf tables of the right 15 s period, its next-slice offset at the next
root slice, and each granule entry of a leaf at the first block at or after the start of its
0.25 s granule. Prints one JSON object: the streams, the offsets of the root slices, the number
of leaves and one entry per block [group, stream, timestamp, sha256 of the data]. Exits with 1
and a message on the first fault.
"""

import hashlib
import json
import os
import struct
import sys

LEAF_SPAN = 15_000_000_000
GRANULE = 250_000_000
ROOT_ENTRIES = 360
LEAF_ENTRIES = 60
ROOT_SPAN = LEAF_SPAN * ROOT_ENTRIES
ROOT_SIZE = 1 + 8 + 8 * ROOT_ENTRIES + 8
LEAF_SIZE = 1 + 8 + 8 * LEAF_ENTRIES


class Fault(Exception):
    pass


def read_recording(path):
    if os.path.isdir(path):
        # A folder of slice files: their bytes in the order of their names.
        names = sorted(n for n in os.listdir(path) if n.endswith(".zqpart"))
        return b"".join(open(os.path.join(path, n), "rb").read() for n in names)
    with open(path, "rb") as f:
        return f.read()


def varuint(data, at):
    """The variable-length unsigned integer at `at`: 1 to 8 bytes, the first byte's highest set
    bit giving the length; (value, position after it)."""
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


def check(path):
    data = read_recording(path)
    if data[0:4] != b"ZQLF" or struct.unpack_from("<HH", data, 4) != (4, 0):
        raise Fault("no ZQLF 4.0 prefix")
    (length,) = struct.unpack_from("<q", data, 8)
    groups, streams = metadata(data, length)
    (marker,) = struct.unpack_from("<q", data, 16 + length)
    if marker != -1:
        raise Fault("extension marker %d" % marker)
    table = 24 + length
    kind, span, granule, entries = struct.unpack_from("<BqqI", data, table)
    if (kind, span, granule, entries) != (0, LEAF_SPAN, GRANULE, ROOT_ENTRIES):
        raise Fault("table description %r" % ((kind, span, granule, entries),))

    # The records, in file order.
    records = []
    at = table + 21
    while at < len(data):
        identifier, header_end = varuint(data, at)
        if identifier in (1, 2):
            size = ROOT_SIZE if identifier == 1 else LEAF_SIZE
            if at + size > len(data):
                raise Fault("a table record runs past the end at %d" % at)
            (start,) = struct.unpack_from("<q", data, at + 1)
            count = ROOT_ENTRIES + 1 if identifier == 1 else LEAF_ENTRIES
            offsets = list(struct.unpack_from("<%dq" % count, data, at + 9))
            records.append(("root" if identifier == 1 else "leaf", at, start, offsets))
            at += size
        elif identifier in streams:
            group, stream, fixed = streams[identifier]
            (timestamp,) = struct.unpack_from("<q", data, header_end)
            payload = header_end + 8
            size = fixed
            if fixed == 0:
                size, payload = varuint(data, payload)
            if payload + size > len(data):
                raise Fault("block at %d runs past the end" % at)
            records.append(("block", at, timestamp, (group, stream, data[payload : payload + size])))
            at = payload + size
        else:
            raise Fault("record of unknown type %d at %d" % (identifier, at))

    blocks = [(offset, t) for kind, offset, t, _ in records if kind == "block"]
    for (_, earlier), (offset, later) in zip(blocks, blocks[1:]):
        if later < earlier:
            raise Fault("block at %d earlier than the one before it" % offset)

    def first_block_at_or_after(t):
        return next((offset for offset, time in blocks if time >= t), None)

    def first_block_after(position):
        return next(((offset, time) for offset, time in blocks if offset > position), None)

    roots = [r for r in records if r[0] == "root"]
    leaves = {r[1]: r for r in records if r[0] == "leaf"}
    if not roots or roots[0][1] != table + 21:
        raise Fault("no root table slice right after the table description")
    first_start = roots[0][2]
    for index, (_, offset, start, offsets) in enumerate(roots):
        following = first_block_after(offset)
        if following is not None and following[1] != start:
            raise Fault("root slice at %d starts at %d, its first block at %d" % (offset, start, following[1]))
        if (start - first_start) // ROOT_SPAN != index:
            raise Fault("root slice %d at %d starts at %d, outside its 90 minutes" % (index, offset, start))
        expected_next = roots[index + 1][1] if index + 1 < len(roots) else -1
        if offsets[ROOT_ENTRIES] != expected_next:
            raise Fault("root slice at %d names %d as the next, not %d" % (offset, offsets[ROOT_ENTRIES], expected_next))
        for leaf_index, leaf_offset in enumerate(offsets[:ROOT_ENTRIES]):
            if leaf_offset == 0:
                continue
            if leaf_offset not in leaves:
                raise Fault("root slice at %d: entry %d points at no leaf (%d)" % (offset, leaf_index, leaf_offset))
            if leaves[leaf_offset][2] != start + leaf_index * LEAF_SPAN:
                raise Fault("leaf at %d has the wrong start for entry %d" % (leaf_offset, leaf_index))
    named = {o for _, _, _, offsets in roots for o in offsets[:ROOT_ENTRIES] if o}
    if named != set(leaves):
        raise Fault("leaves that no root slice names: %r" % sorted(set(leaves) - named))
    for offset, (_, _, start, entries) in sorted(leaves.items()):
        if not blocks:
            # A recording closed without blocks: its one leaf points at where the first would be.
            if len(leaves) != 1 or any(entry not in (0, len(data)) for entry in entries):
                raise Fault("leaf at %d of a recording without blocks" % offset)
            continue
        following = first_block_after(offset)
        if following is None or not start <= following[1] < start + LEAF_SPAN:
            raise Fault("leaf at %d is not followed by a block of its period" % offset)
        last_in_leaf = max(t for o, t in blocks if o > offset and start <= t < start + LEAF_SPAN)
        last_granule = (last_in_leaf - start) // GRANULE
        first_granule = (following[1] - start) // GRANULE
        for index, entry in enumerate(entries):
            expected = first_block_at_or_after(start + index * GRANULE)
            if index > last_granule or (index == 0 and first_granule > 0):
                expected = 0
            if entry != expected:
                raise Fault("leaf at %d: granule %d points at %d, not %d" % (offset, index, entry, expected))

    return {
        "groups": groups,
        "streams": [[g, s, identifier, size] for identifier, (g, s, size) in sorted(streams.items())],
        "root_slices": [offset for _, offset, _, _ in roots],
        "leaves": len(leaves),
        "blocks": [[g, s, t, hashlib.sha256(payload).hexdigest()]
                   for kind, _, t, (g, s, payload) in (r for r in records if r[0] == "block")],
        "tail": len(data) - at,
    }


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        print(json.dumps(check(sys.argv[1])))
    except (Fault, struct.error, IndexError) as fault:
        print("check-recording-4-0: %s" % fault, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
