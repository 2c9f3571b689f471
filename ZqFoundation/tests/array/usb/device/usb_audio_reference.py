#!/usr/bin/python3
"""Reference for the audio stream of the generation-1 USB arrays, written from the packet format
and the block assembly rules alone: writes the audio packet stream of a simulated array and the
blocks (with their timestamps) that the stream's assembly makes of it.

Packet, P = 8N + 42 bytes for N channels, little-endian:
   0 sync word 71 53 FF FF        4 packet number (u32)       8 first sample set (u32)
  12 channel count (u16)         14 5A 5A                    16 CRC-32 of bytes 0-15 (zlib)
  20 0 (u32)                     24 timestamp (i64 ns)       32 0 (u16)
  34 packet number (u16)         36 four sample sets of N int16, channel order
  36 + 8N tail word 0 (u16)      38 + 8N packet number inverted (u32)

Signal: sample set c of channel k holds the low 16 bits of
  mix(seed * 0x9E3779B1 + c * 0x85EBCA77 + k * 0xC2B2AE3D)   (32-bit arithmetic)
  mix(x): x ^= x >> 15; x *= 0x2C1B3C6D; x ^= x >> 12; x *= 0x297A2D39; x ^= x >> 15
Packet j holds the sets first + 4j to first + 4j + 3. Its timestamp is
  start + a_j // 10**6 + step, a_0 = first * T * 10**6, a_{j+1} = a_j + 4 * T * (10**6 - ppm)
with the sample period T (20833 ns at 48 kHz), the drift `ppm` of the array's sample clock
(positive: the array samples faster than its timestamps say) and `step` the sum of the
timestamp steps of packets up to j. The start defaults to T * 65536 * 1245000.

Faults: a bad header checksum, a packet whose last 6 bytes are cut off, a non-zero tail word.
The stream begins with `garbage` bytes 0xAA and ends with 2P zero bytes.

Assembly (what the reader of the ring does): the packet search over windows of 4N + 25 bytes
(4 carried bytes, 4N + 21 read), the header checks, the remainder rule (ts / T) mod S < 4, the
checks of both headers, the tail and the timing of every appended packet, the drift correction
of one sample set, the carry of the next block's first packet, and the block timestamp.

Usage: usb_audio_reference.py --out DIR [--seed S] [--channels N] [--rate HZ]
         [--samples-per-block S] [--packets M] [--first-set C] [--ppm PPM] [--garbage G]
         [--bad-crc J]... [--cut-tail J]... [--bad-tail J]... [--step J:NS]...
Writes DIR/packets.bin (the stream), DIR/blocks.bin (every block's 2NS bytes in order),
DIR/blocks.txt (one timestamp per block), DIR/losses.txt (one loss reason per line) and
DIR/corrections.txt ("<inserted> <dropped>").
"""
import argparse
import os
import struct
import sys
import zlib

SYNC = b"\x71\x53\xff\xff"
PERIODS = {48000.0: 20833, 44100.0: 22676, 33075.0: 30234, 22050.0: 45351, 16537.5: 60469}
MASK = 0xFFFFFFFF


def mix(x):
    x ^= x >> 15
    x = (x * 0x2C1B3C6D) & MASK
    x ^= x >> 12
    x = (x * 0x297A2D39) & MASK
    x ^= x >> 15
    return x


def sample_set(seed, index, channels):
    base = (seed * 0x9E3779B1 + (index & MASK) * 0x85EBCA77) & MASK
    return b"".join(struct.pack("<H", mix((base + k * 0xC2B2AE3D) & MASK) & 0xFFFF) for k in range(channels))


def packets(args, period):
    start = args.start if args.start is not None else period * 65536 * 1245000
    bad_crc, cut_tail, bad_tail = set(args.bad_crc), set(args.cut_tail), set(args.bad_tail)
    steps = {}
    for text in args.step:
        j, ns = text.split(":")
        steps[int(j)] = steps.get(int(j), 0) + int(ns)
    stream = bytearray(b"\xaa" * args.garbage)
    accumulator = args.first_set * period * 10**6
    step = 0
    for j in range(args.packets):
        first = args.first_set + 4 * j
        step += steps.get(j, 0)
        timestamp = start + accumulator // 10**6 + step
        accumulator += 4 * period * (10**6 - args.ppm)
        head = SYNC + struct.pack("<IIHH", j & MASK, first & MASK, args.channels, 0x5A5A)
        crc = zlib.crc32(head)
        if j in bad_crc:
            crc ^= 0x00010000
        header = head + struct.pack("<IIqHH", crc, 0, timestamp, 0, j & 0xFFFF)
        body = b"".join(sample_set(args.seed, first + i, args.channels) for i in range(4))
        tail = struct.pack("<HI", 1 if j in bad_tail else 0, ~j & MASK)
        packet = header + body + tail
        if j in cut_tail:
            packet = packet[:-6]
        stream += packet
    stream += bytes(2 * (8 * args.channels + 42))
    return bytes(stream)


class EndOfData(Exception):
    pass


class Loss(Exception):
    pass


class Ring:
    """The packet stream as the ring gives it: reads wait for nothing, the end ends everything."""

    def __init__(self, data):
        self.data = data
        self.position = 0

    def read(self, count):
        if self.position + count > len(self.data):
            raise EndOfData()
        start = self.position
        self.position += count
        return self.data[start:start + count], start


def c_div(a, b):
    quotient = abs(a) // abs(b)
    return quotient if (a >= 0) == (b >= 0) else -quotient


def c_mod(a, b):
    return a - b * c_div(a, b)


def valid_header(header):
    return (header[0:4] == SYNC and struct.unpack_from("<I", header, 16)[0] == zlib.crc32(bytes(header[0:16])) and
            struct.unpack_from("<H", header, 32)[0] == 0)


def timestamp_at(buffer, offset):
    return struct.unpack_from("<q", buffer, offset + 24)[0]


def sync_stream(ring, size, per_block, period):
    channels = (size - 42) // 8
    window_size = 4 * channels + 25
    while True:
        window = bytearray(4)
        while True:
            window = window[0:4] + ring.read(window_size - 4)[0]
            found = window.find(SYNC)
            if found >= 0:
                break
            window = window[-4:]
        packet = bytearray(window[found:]) + ring.read(size - (window_size - found))[0]
        while valid_header(packet):
            remainder = c_mod(c_div(timestamp_at(packet, 0), period), per_block)
            if 0 <= remainder < 4:
                return packet, 3 - remainder
            packet = bytearray(ring.read(size)[0])


def assemble(data, channels, per_block, period):
    size = 8 * channels + 42
    block_size = 2 * channels * per_block
    sets = 8 * channels  # sample bytes of one packet
    tolerance = int(period * 0.001)
    low, high = -tolerance, period + tolerance
    ring = Ring(data)
    blocks, losses = [], []
    inserted = dropped = 0
    offset = 0
    synchronised = False
    carry = None
    last_header = bytes(36)
    first_packet = True
    base = expected = 0
    try:
        while True:
            buffer = bytearray(size + block_size)
            filled = 0
            if carry is not None:
                buffer[0:size] = carry
                filled = size
            while filled < block_size + 42 + 2 * channels * offset:
                try:
                    if not synchronised:
                        packet, offset = sync_stream(ring, size, per_block, period)
                        buffer[0:size] = packet
                        filled = size
                        base = timestamp_at(buffer, 0)
                        expected = 4 * period
                    behind = filled != 0
                    # The first header's time is taken before the append, which covers it when
                    # there are fewer than 4 channels.
                    first_timestamp = timestamp_at(buffer, 0)
                    if behind:
                        current = filled - 42
                        saved = bytes(buffer[current:current + 36])
                    else:
                        current = 0
                    buffer[current:current + size] = ring.read(size)[0]
                    if not behind:
                        first_timestamp = timestamp_at(buffer, 0)
                    if first_packet:
                        remainder = c_mod(c_div(first_timestamp, period), per_block)
                        if not remainder < 4:
                            raise Loss("Sample timing got off %d, resyncing." % remainder)
                    if not valid_header(buffer[current:current + 36]):
                        raise Loss("Current header not verified, STATE: Filling audio buffer, resyncing.")
                    following, position = ring.read(36)
                    ring.position = position
                    if not valid_header(following):
                        raise Loss("Next header not verified, STATE: Filling audio buffer, resyncing.")
                    if struct.unpack_from("<H", buffer, current + 36 + sets)[0] != 0:
                        raise Loss("Current tail not verified, STATE: Filling audio buffer, resyncing.")
                    deviation = (base - timestamp_at(buffer, current)) + expected
                    if abs(deviation) > 4 * period:
                        raise Loss("static sampling assert off, resyncing")
                except Loss as loss:
                    losses.append(str(loss))
                    synchronised = False
                    filled = 0
                    carry = None
                    continue
                if behind:
                    last_header = bytes(buffer[current:current + 36])
                    buffer[current:current + 36] = saved
                    filled += sets
                else:
                    filled = size
                expected += 4 * period
                synchronised = True
                if deviation < low:
                    if offset > 0:
                        offset -= 1
                    else:
                        buffer[36 + sets:filled - 6 + sets] = buffer[36:filled - 6]
                        buffer[36 + 6 * channels:36 + 8 * channels] = buffer[36 + 8 * channels:36 + 10 * channels]
                        struct.pack_into("<q", buffer, 24, timestamp_at(buffer, 0) - 4 * period)
                        filled += sets
                        offset = 3
                    inserted += 1
                    expected += period
                elif deviation > high:
                    if offset < 3:
                        offset += 1
                    else:
                        buffer[36:filled - 6 - sets] = buffer[36 + sets:filled - 6]
                        struct.pack_into("<q", buffer, 24, timestamp_at(buffer, 0) + 4 * period)
                        filled -= sets
                        offset = 0
                    dropped += 1
                    expected -= period
                first_packet = False
                assert len(buffer) == size + block_size, "wrote past the block buffer"
            first = timestamp_at(buffer, 0)
            start = 36 + 2 * channels * offset
            blocks.append((first - c_mod(first, period) + offset * period, bytes(buffer[start:start + block_size])))
            carry = last_header + bytes(buffer[36 + block_size:36 + block_size + sets + 6]) if offset > 0 else None
    except EndOfData:
        pass
    return blocks, losses, inserted, dropped


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--channels", type=int, default=64)
    parser.add_argument("--rate", type=float, default=48000.0)
    parser.add_argument("--samples-per-block", type=int, default=1024)
    parser.add_argument("--packets", type=int, default=1000)
    parser.add_argument("--first-set", type=int, default=0)
    parser.add_argument("--start", type=int, default=None)
    parser.add_argument("--ppm", type=int, default=0)
    parser.add_argument("--garbage", type=int, default=0)
    parser.add_argument("--bad-crc", type=int, action="append", default=[])
    parser.add_argument("--cut-tail", type=int, action="append", default=[])
    parser.add_argument("--bad-tail", type=int, action="append", default=[])
    parser.add_argument("--step", action="append", default=[])
    args = parser.parse_args()
    period = PERIODS[args.rate]
    data = packets(args, period)
    blocks, losses, inserted, dropped = assemble(data, args.channels, args.samples_per_block, period)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "packets.bin"), "wb") as out:
        out.write(data)
    with open(os.path.join(args.out, "blocks.bin"), "wb") as out:
        out.write(b"".join(block for _, block in blocks))
    with open(os.path.join(args.out, "blocks.txt"), "w") as out:
        out.write("".join("%d\n" % timestamp for timestamp, _ in blocks))
    with open(os.path.join(args.out, "losses.txt"), "w") as out:
        out.write("".join(reason + "\n" for reason in losses))
    with open(os.path.join(args.out, "corrections.txt"), "w") as out:
        out.write("%d %d\n" % (inserted, dropped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
