#!/usr/bin/python3
"""Reads a binary UFF dataset 58 file ("58b") on its own and prints what it holds as JSON.

Layout read: the line "    -1", the dataset header "58b" with byte order, number format, the
count of ASCII lines that follow and the byte count of the data; eleven ASCII lines (five ID
lines, the DOF line, the data characteristics with N and the increment, four axis lines); then
N values, then the end line. Only little-endian IEEE 754 single precision is accepted.
"""
import json
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    lines = []
    position = 0
    for _ in range(13):
        end = data.index(b"\r\n", position)
        lines.append(data[position:end].decode("ascii"))
        position = end + 2
    header_bytes = position
    if lines[0] != "    -1":
        raise SystemExit("no start line: %r" % lines[0])
    record = lines[1]
    if record[6] != "b" or int(record[0:6]) != 58:
        raise SystemExit("not a binary dataset 58: %r" % record)
    byte_order = int(record[7:13])
    number_format = int(record[13:19])
    ascii_lines = int(record[19:31])
    data_bytes = int(record[31:43])
    if byte_order != 1 or number_format != 2 or ascii_lines != 11:
        raise SystemExit("unexpected layout: %r" % record)
    characteristics = lines[8]
    ordinate_type = int(characteristics[0:10])
    count = int(characteristics[10:20])
    even = int(characteristics[20:30])
    minimum = float(characteristics[30:43])
    increment = float(characteristics[43:56])
    if data_bytes != 4 * count:
        raise SystemExit("byte count %d for %d values" % (data_bytes, count))
    values = struct.unpack_from("<%df" % count, data, header_bytes)
    trailer = data[header_bytes + data_bytes:]
    if trailer != b"    -1\r\n":
        raise SystemExit("no end line: %r" % trailer)
    json.dump({
        "headerBytes": header_bytes,
        "lineLengths": [len(line) + 2 for line in lines],
        "title": lines[2].rstrip(),
        "date": lines[4].rstrip(),
        "dof": lines[7],
        "ordinateType": ordinate_type,
        "count": count,
        "evenSpacing": even,
        "abscissaMinimum": minimum,
        "increment": increment,
        "incrementText": characteristics[43:56],
        "abscissa": lines[9].split()[-2:],
        "ordinate": lines[10].split()[-2:],
        "values": list(values),
    }, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
