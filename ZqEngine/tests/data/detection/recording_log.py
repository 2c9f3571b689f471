#!/usr/bin/python3
"""Automatic recording logs in LMDB, written and read with python3-lmdb, independently of the
program's own code.

  recording_log.py old <folder>   writes a log of the older format: the databases "recordings"
                                  (integer keys 0, 1, ...) and "metadata" (session id -> document)
  recording_log.py read <folder>  prints the records of the log's "recordings", one JSON line each

Values are key-value lists in the binary format: a little-endian 64-bit body length, then per
pair a length-prefixed key, a one-byte tag and the payload (4 timestamp: 64-bit nanoseconds,
5 text, 7 nested list, 8 value list with a 64-bit length). Lengths below 128 are one byte with
the top bit set; longer ones are not needed here.
"""
import json
import struct
import sys

import lmdb


def length(n):
    if n >= 128:
        raise ValueError("length %d not supported" % n)
    return bytes([0x80 | n])


def text(s):
    data = s.encode()
    return length(len(data)) + data


def value(v):
    if isinstance(v, tuple) and v[0] == "ts":
        return b"\x04" + struct.pack("<q", v[1])
    if isinstance(v, str):
        return b"\x05" + text(v)
    if isinstance(v, list):
        body = b"".join(value(item) for item in v)
        return b"\x08" + struct.pack("<Q", len(body)) + body
    if isinstance(v, dict):
        return b"\x07" + kvl(v)
    raise TypeError(v)


def kvl(pairs):
    body = b"".join(text(k) + value(v) for k, v in pairs.items())
    return struct.pack("<Q", len(body)) + body


def read_length(data, at):
    if not data[at] & 0x80:
        raise ValueError("long length at %d" % at)
    return data[at] & 0x7F, at + 1


def read_value(data, at):
    tag = data[at]
    at += 1
    if tag == 4:
        return "ZqTimestamp:%d" % struct.unpack_from("<q", data, at)[0], at + 8
    if tag == 5:
        n, at = read_length(data, at)
        return data[at:at + n].decode(), at + n
    if tag == 7:
        return read_kvl(data, at)
    if tag == 8:
        (n,) = struct.unpack_from("<Q", data, at)
        at += 8
        end, items = at + n, []
        while at < end:
            item, at = read_value(data, at)
            items.append(item)
        return items, at
    raise ValueError("tag %d" % tag)


def read_kvl(data, at=0):
    (n,) = struct.unpack_from("<Q", data, at)
    at += 8
    end, pairs = at + n, {}
    while at < end:
        k, at = read_length(data, at)
        key = data[at:at + k].decode()
        pairs[key], at = read_value(data, at + k)
    return pairs, at


def write_old(folder):
    env = lmdb.open(folder, max_dbs=2)
    recordings = env.open_db(b"recordings", integerkey=True)
    metadata = env.open_db(b"metadata")
    sessions = [
        ("Unit_2020-11-10T14:36:23.000Z", {"recordings": ["/r/1.zqr"], "startStamp": ("ts", 100), "endStamp": ("ts", 200)}),
        ("Unit_2020-11-10T15:00:00.500Z", {"recordings": ["/r/2.zqr", "/r/3.zqr"]}),
        ("Unit_2020-11-10T16:00:00.000Z", {"recordings": ["/r/4.zqr"], "startStamp": ("ts", 300), "endStamp": ("ts", 400)}),
    ]
    with env.begin(write=True) as txn:
        for key, (session, fields) in enumerate(sessions):
            txn.put(struct.pack("=Q", key), kvl({"sessionId": session, **fields}), db=recordings)
            txn.put(session.encode(), kvl({"note": "document %d" % key}), db=metadata)
    env.close()


def read(folder):
    env = lmdb.open(folder, max_dbs=1, readonly=True, lock=False)
    recordings = env.open_db(b"recordings", integerkey=True, create=False)
    with env.begin() as txn:
        for _, data in txn.cursor(db=recordings):
            print(json.dumps(read_kvl(bytes(data))[0]))
    env.close()


if __name__ == "__main__":
    {"old": write_old, "read": read}[sys.argv[1]](sys.argv[2])
