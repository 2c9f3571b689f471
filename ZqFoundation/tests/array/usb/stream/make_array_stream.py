#!/usr/bin/python3
"""Writes a raw data stream as a USB array's data endpoints deliver it, for the capture and
verification tests: frames of header versions 6, 7 and 8 around camera (JPEG parts and RAW10
parts), debug, sensor and audio content frames.

usage: make_array_stream.py <out.raw> <jpeg>... [--raw10-frames N]

Every checksum is zlib's CRC-32. Version 7 frames carry the CRC-32 of header bytes 0-15 and a
frame checksum over the 20 header bytes, the content and the tail status. Version 8 frames
carry the CRC-32 of header bytes 0-17 and a frame checksum over header bytes 0-19, the content
and the tail status. Version 6 frames carry a checksum over the 16 header bytes, the content and
the first two checksum bytes; carried header bytes 6-9 are chosen so that those two bytes are 0.
"""
import struct
import sys
import zlib

MAGIC = 0xFFFF5371
PART = 57600  # 20 parts make one 1280x720 RAW10 image


def frame(version, content, tail_status=0):
    if version == 6:
        for salt in range(1, 1 << 32):
            header = struct.pack("<IHI4xH", MAGIC, 6, salt, len(content))
            crc = zlib.crc32(header + content + b"\0\0")
            if crc & 0xFFFF == 0:
                return header + content + struct.pack("<I", crc)
    carried = bytes(range(0xA6, 0xAE))
    base = struct.pack("<IH", MAGIC, version) + carried + struct.pack("<H", len(content))
    if version == 7:
        header = base + struct.pack("<I", zlib.crc32(base))
        covered = header
    else:
        base += b"\x11\x22"
        header = base + struct.pack("<I", zlib.crc32(base))
        covered = header[:20]
    tail = struct.pack("<H", tail_status)
    return header + content + tail + struct.pack("<I", zlib.crc32(covered + content + tail))


def camera(frame_number, part_number, payload):
    return struct.pack("<HBB8xHIHH8x", 3, 5, 0, frame_number, part_number, 0, len(payload)) + payload


def audio(payload):
    return struct.pack("<HH8xHH", 4, 7, 0, len(payload)) + payload


def sensor(payload):
    return struct.pack("<HHHH8x", 2, 4, 0, len(payload)) + payload


def debug(payload):
    return struct.pack("<HH4xHH8x", 1, 2, 0, len(payload)) + payload


def raw10_frame(n):
    # A smooth pattern: 4 pixels in 5 bytes, upper bits first, then the low bits.
    row = bytearray()
    for x in range(0, 1280, 4):
        value = (x * 2 + n * 40) & 0xFF
        row += bytes([value, value, value, value, 0])
    return bytes(row) * 720


def main():
    args = sys.argv[1:]
    raw10_frames = 0
    if "--raw10-frames" in args:
        at = args.index("--raw10-frames")
        raw10_frames = int(args[at + 1])
        del args[at:at + 2]
    out, jpegs = args[0], args[1:]
    stream = bytearray()
    for version in (7, 8, 6):
        for i, path in enumerate(jpegs):
            data = open(path, "rb").read()
            parts = [data[k:k + 4000] for k in range(0, len(data), 4000)]
            for p, part in enumerate(parts):
                stream += frame(version, camera(i, p, part))
            stream += frame(version, audio(bytes((i + k) & 0xFF for k in range(600))))
            stream += frame(version, sensor(bytes(range(64))))
            stream += frame(version, debug(b"debug %d" % i))
            if version == 6:
                break
    for n in range(raw10_frames):
        image = raw10_frame(n)
        for p in range(20):
            stream += frame(7, camera(100 + n, p, image[p * PART:(p + 1) * PART]))
    open(out, "wb").write(stream)


if __name__ == "__main__":
    main()
