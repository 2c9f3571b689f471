#!/usr/bin/python3
"""A fake controller card of the handheld unit on a serial port, written apart from the
library and from the simulated card in C++: its checksum is zlib.crc32 and its byte stuffing is
written from the frame format, so that a fault of the library's codec shows against a second
implementation.

The card answers the read requests from a records file (JSON, written by the test):
  {"reads": {"<command>/<index>": "<hex>", ...}, "device_log": "<hex>", "bmc_log": "<hex>",
   "device_list": "<hex>", "availability_flags": <n>}
and accepts the write requests of the command set; it opens a session only after the
authentication request carried the block of the settings file given with --auth. Every command
it executed is appended to --log as one JSON line. It prints "ready" once the port is open and
serves until it is terminated.
"""

import argparse
import json
import signal
import sys
import zlib

import serial

FRAME_HEADER = 8
REQUEST_HEADER = 22
PACKET_PAYLOAD = 1024
MAX_ENCODED = 1038


def crc32(data):
    return zlib.crc32(bytes(data)) & 0xFFFFFFFF


def cobs_encode(data):
    """A code byte per block, starting at 1; a zero or 254 copied bytes close the block; a new
    code slot is reserved unless the block was closed by the input's last byte."""
    out = bytearray([0])
    code_at = 0
    code = 1
    closed_at_end = False
    for i, byte in enumerate(data):
        if byte == 0:
            out[code_at] = code
            code = 1
            code_at = len(out)
            out.append(0)
            continue
        out.append(byte)
        code += 1
        if code == 0xFF:
            out[code_at] = code
            code = 1
            if i + 1 < len(data):
                code_at = len(out)
                out.append(0)
            else:
                closed_at_end = True
    if not closed_at_end:
        out[code_at] = code
    return bytes(out)


def cobs_decode(data):
    out = bytearray()
    at = 0
    while at < len(data):
        code = data[at]
        at += 1
        if code == 0:
            break
        out += data[at:at + code - 1]
        at += code - 1
        if code != 0xFF and at < len(data) and data[at] != 0:
            out.append(0)
    return bytes(out)


def le16(data, at):
    return data[at] | (data[at + 1] << 8)


def le32(data, at):
    return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (data[at + 3] << 24)


class Card:
    def __init__(self, port, records, block, log):
        self.port = port
        self.reads = {key: bytes.fromhex(value) for key, value in records.get("reads", {}).items()}
        self.device_log = bytes.fromhex(records.get("device_log", ""))
        self.bmc_log = bytes.fromhex(records.get("bmc_log", ""))
        self.device_list = bytes.fromhex(records.get("device_list", ""))
        self.availability_flags = records.get("availability_flags", 1)
        self.block = block
        self.log = log
        self.authenticated = False
        self.brightness = 15
        self.pending = None  # a write request whose data packets are coming

    def send(self, sequence, payload=b""):
        frame = bytearray(FRAME_HEADER) + payload
        frame[4:6] = sequence.to_bytes(2, "little")
        frame[6:8] = len(payload).to_bytes(2, "little")
        frame[0:4] = crc32(frame).to_bytes(4, "little")
        self.port.write(cobs_encode(frame) + b"\x00")
        self.port.flush()

    def record(self, request):
        entry = dict(request)
        entry["payload"] = request["payload"].hex()
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    def read(self, request):
        command, index, value, length = request["command"], request["index"], request["value"], request["length"]
        if command == 6:
            return index.to_bytes(2, "little") + value.to_bytes(2, "little") + bytes([self.availability_flags])
        if command in (16, 18):
            return len(self.device_log if command == 16 else self.bmc_log).to_bytes(2, "little")
        if command in (17, 19):
            log = self.device_log if command == 17 else self.bmc_log
            return log[value:value + length]
        if command == 80:
            return len(self.device_list).to_bytes(2, "little")
        if command == 81:
            return self.device_list[:length]
        if command == 224:
            return bytes([self.brightness])
        if command == 254:
            return b""
        found = self.reads.get("%d/%d" % (command, index))
        return None if found is None else found[:length]

    def write(self, request):
        command, payload = request["command"], request["payload"]
        if command == 129:
            if payload != self.block:
                return False
            self.authenticated = True
            return True
        if command == 224:
            if request["value"] > 15:
                return False
            self.brightness = request["value"]
            return True
        if command == 226:
            return len(payload) == request["value"] | (request["index"] << 16)
        if command == 240:
            meta = payload[:15]
            image = payload[15:]
            return (len(meta) == 15 and le32(meta, 6) == len(image) and le32(meta, 10) == crc32(image)
                    and crc32(meta) == request["value"] | (request["index"] << 16))
        return command in (5, 48, 50, 51, 64, 128, 130, 254)

    def execute(self, request):
        self.record(request)
        if request["read"]:
            return self.read(request)
        return b"" if self.write(request) else None

    def frame(self, frame):
        if len(frame) < FRAME_HEADER:
            return
        sequence, size = le16(frame, 4), le16(frame, 6)
        checked = bytearray(frame)
        checked[0:4] = bytes(4)
        if le32(frame, 0) != crc32(checked) or size != len(frame) - FRAME_HEADER:
            return
        if self.pending is not None and sequence == self.pending["next"]:
            request = self.pending["request"]
            data = frame[FRAME_HEADER:]
            if len(data) > self.pending["remaining"] or len(data) > PACKET_PAYLOAD:
                self.pending = None
                return
            request["payload"] += data
            self.pending["remaining"] -= len(data)
            self.pending["next"] = sequence + 2
            if self.pending["remaining"] == 0:
                self.pending = None
                if self.execute(request) is None:
                    return
            self.send(sequence + 1)
            return
        self.pending = None
        if sequence != 0 or len(frame) < REQUEST_HEADER or frame[8:12] != b"Uart":
            return
        flags = frame[13]
        request = {"command": frame[12], "read": bool(flags & 1), "index": le16(frame, 14),
                   "value": le16(frame, 16), "length": 0,
                   "payload": frame[REQUEST_HEADER:] if flags & 2 else b""}
        length = le32(frame, 18)
        if request["command"] != 129 and not self.authenticated:
            return
        if request["read"]:
            request["length"] = length
            reply = self.execute(request)
            if reply is None or length == 0:
                return
            for sequence, at in enumerate(range(0, len(reply), PACKET_PAYLOAD), start=1):
                self.send(sequence, reply[at:at + PACKET_PAYLOAD])
            return
        if length > 0:
            self.pending = {"request": request, "remaining": length, "next": 2}
            self.send(1)
            return
        if self.execute(request) is not None:
            self.send(1)

    def serve(self):
        encoded = bytearray()
        while True:
            chunk = self.port.read(self.port.in_waiting or 1)
            for byte in chunk:
                if byte != 0:
                    if len(encoded) < MAX_ENCODED:
                        encoded.append(byte)
                    continue
                self.frame(cobs_decode(bytes(encoded)))
                encoded.clear()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--auth", required=True)
    parser.add_argument("--log", required=True)
    arguments = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(arguments.records) as file:
        records = json.load(file)
    with open(arguments.auth, "rb") as file:
        block = file.read()
    port = serial.Serial(arguments.port, 115200, timeout=None)
    with open(arguments.log, "w") as log:
        print("ready", flush=True)
        Card(port, records, block, log).serve()


if __name__ == "__main__":
    main()
