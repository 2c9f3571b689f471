#!/usr/bin/python3
"""Lists a recording index with plyvel, as another LevelDB client reads it.

Usage: list_recording_index.py DATABASE [COMPARATOR_NAME]

Prints one line per key in the database's order: "1 <start ns> <record name>" for the
start-time table, "<table> <record name>" for the others. With another comparator name the
database must refuse to open: the script then prints "refused".
"""
import struct
import sys

import plyvel


def table_and_rank(key):
    if len(key) < 2:
        return 0, 5
    prefix = struct.unpack_from("<H", key)[0]
    if prefix == 1:
        return prefix, 1 if len(key) >= 10 else 5
    if 2 <= prefix <= 4:
        return prefix, prefix
    return prefix, 5


def cmp(a, b):
    return (a > b) - (a < b)


def compare(a, b):
    _, rank_a = table_and_rank(a)
    _, rank_b = table_and_rank(b)
    if rank_a != rank_b:
        return cmp(rank_a, rank_b)
    if rank_a == 5:
        return cmp(a, b)
    if rank_a == 1:
        time_a = struct.unpack_from("<q", a, 2)[0]
        time_b = struct.unpack_from("<q", b, 2)[0]
        if time_a != time_b:
            return cmp(time_a, time_b)
        return cmp(a[10:], b[10:])
    return cmp(a[2:], b[2:])


def main():
    path = sys.argv[1]
    name = sys.argv[2] if len(sys.argv) > 2 else "RecordingIndexComparator"
    try:
        db = plyvel.DB(path, comparator=compare, comparator_name=name.encode())
    except plyvel.Error:
        print("refused")
        return
    for key, value in db:
        table, _ = table_and_rank(key)
        if table == 1:
            print("1 %d %s" % (struct.unpack_from("<q", key, 2)[0], value.decode()))
        else:
            print("%d %s" % (table, key[2:].decode()))
    db.close()


main()
