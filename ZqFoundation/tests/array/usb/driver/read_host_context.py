#!/usr/bin/python3
"""Reads a USB array's host-context blob (the 32768-byte area of its EEPROM kept for the host)
and prints where each section lies and what it holds, one line each, for the host-context tests.

Layout: from byte 0 the context list in the binary key-value form; at 24576 the marker "HC", the
section version (1) and the assembly-info length N as unsigned 16-bit big-endian; from 24581 the
N bytes of the assembly info, again a binary key-value list. Every other byte is zero.

Binary key-value form: a list is a little-endian 64-bit body length and the body; a key-value
list's body holds pairs (key length, key, value), a value list's body values. A length is 1 to 8
bytes, most significant first, the highest set bit of the first byte telling the count (1xxxxxxx
one byte, 01xxxxxx two, ...). A value is a type tag and its payload: 1 true, 2 false, 3 a
little-endian IEEE double, 4 a little-endian 64-bit timestamp, 5 text (length, UTF-8 bytes),
6 data (length, bytes), 7 a key-value list, 8 a value list, 9 null.

Output lines:
  size <bytes>
  list <start> <end>                       the context list's bytes, or "list none"
  list <path> <value>                      each leaf of the context list, paths joined by "/"
  zero <start> <end>                       a run that must be zero and is
  section <version> <length> at <offset>   the assembly-info marker, or "section none"
  section <path> <value>                   each leaf of the assembly info
  error <text>                             what breaks the layout (exit status 1)
"""
import struct
import sys

BLOB_SIZE = 32768
SECTION_OFFSET = 24576
SECTION_DATA_OFFSET = 24581


class Malformed(Exception):
    pass


class Reader:
    def __init__(self, data, position, end):
        self.data = data
        self.position = position
        self.end = end

    def take(self, count):
        if count < 0 or self.position + count > self.end:
            raise Malformed("runs past its end at %d" % self.position)
        chunk = self.data[self.position:self.position + count]
        self.position += count
        return chunk

    def length(self):
        first = self.take(1)[0]
        if first == 0:
            return 0
        count = 1
        while not first & (0x80 >> (count - 1)):
            count += 1
        value = first & (0xFF >> count)
        for byte in self.take(count - 1):
            value = (value << 8) | byte
        return value

    def body(self):
        size = struct.unpack("<Q", self.take(8))[0]
        start = self.position
        self.take(size)
        return Reader(self.data, start, start + size)

    def value(self):
        tag = self.take(1)[0]
        if tag == 1:
            return True
        if tag == 2:
            return False
        if tag == 3:
            return struct.unpack("<d", self.take(8))[0]
        if tag == 4:
            return ("timestamp", struct.unpack("<q", self.take(8))[0])
        if tag == 5:
            return self.take(self.length()).decode("utf-8")
        if tag == 6:
            return ("data", self.take(self.length()).hex())
        if tag == 7:
            return self.body().pairs()
        if tag == 8:
            return self.body().values()
        if tag == 9:
            return None
        raise Malformed("unknown type tag %d" % tag)

    def pairs(self):
        pairs = []
        while self.position < self.end:
            key = self.take(self.length()).decode("utf-8")
            pairs.append((key, self.value()))
        return Pairs(pairs)

    def values(self):
        values = []
        while self.position < self.end:
            values.append(self.value())
        return values


class Pairs(list):
    """The pairs of a key-value list, in their order."""


def text_of(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, str):
        return '"%s"' % value
    return "%s %s" % value


def leaves(value, path):
    if isinstance(value, Pairs):
        if not value:
            yield path, "{}"
        for key, item in value:
            yield from leaves(item, path + [key])
    elif isinstance(value, list):
        if not value:
            yield path, "[]"
        for index, item in enumerate(value):
            yield from leaves(item, path + [str(index)])
    else:
        yield path, text_of(value)


def expect_zero(data, start, end, out):
    if start >= end:
        return
    for position in range(start, end):
        if data[position]:
            raise Malformed("byte %d is not zero" % position)
    out.append("zero %d %d" % (start, end))


def read(data, out):
    out.append("size %d" % len(data))
    if len(data) != BLOB_SIZE:
        raise Malformed("a host context is %d bytes" % BLOB_SIZE)
    list_end = 0
    if any(data[0:8]):
        reader = Reader(data, 0, SECTION_OFFSET)
        context = reader.body().pairs()
        list_end = reader.position
        out.append("list 0 %d" % list_end)
        for path, text in leaves(context, []):
            out.append("list %s %s" % ("/".join(path), text))
    else:
        out.append("list none")
    expect_zero(data, list_end, SECTION_OFFSET, out)
    section_end = SECTION_OFFSET
    if data[SECTION_OFFSET:SECTION_OFFSET + 2] == b"HC":
        version = data[SECTION_OFFSET + 2]
        length = (data[SECTION_OFFSET + 3] << 8) | data[SECTION_OFFSET + 4]
        out.append("section %d %d at %d" % (version, length, SECTION_DATA_OFFSET))
        section_end = SECTION_DATA_OFFSET + length
        reader = Reader(data, SECTION_DATA_OFFSET, min(section_end, BLOB_SIZE))
        info = reader.body().pairs()
        if reader.position != section_end:
            raise Malformed("the assembly info takes %d bytes, not %d" % (reader.position - SECTION_DATA_OFFSET, length))
        for path, text in leaves(info, []):
            out.append("section %s %s" % ("/".join(path), text))
    else:
        out.append("section none")
    expect_zero(data, section_end, BLOB_SIZE, out)


def main():
    with open(sys.argv[1], "rb") as blob:
        data = blob.read()
    out = []
    status = 0
    try:
        read(data, out)
    except (Malformed, UnicodeDecodeError, struct.error) as error:
        out.append("error %s" % error)
        status = 1
    print("\n".join(out))
    return status


if __name__ == "__main__":
    sys.exit(main())
