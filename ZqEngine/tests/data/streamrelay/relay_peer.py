"""A stream relay server for the relay client tests (python3-websockets).

Usage: relay_peer.py [--port P] [--blocks N] [--damaged] [--close-after-start]
Listens on 127.0.0.1:P (8081 unless given) and prints "PORT <n>" once it listens. It relays one
source of two groups: group 0 with two "Audio" streams (block identifiers 16, 17), group 1 with
one "Thermometer" stream (18). Stream (0, 0) has N blocks (10 unless given) 10 ms apart from
1 s after the epoch, payload 4 bytes: the block index, then 1, 2, 3.
Event lines on standard output:
  OPEN <path and query>     a client connected
  CMD <text>                a command arrived (every one, after it parsed)
  BAD <reason>              a command broke the "Name:{json}" form
  CLOSED                    the connection ended
Start sends the blocks (with --damaged first an empty-payload frame and one of an unknown
stream); a second Start while relaying gets the "error" event. Jump answers "jump" with its id;
SetLoop and ClearLoop answer their events; NewSelection sends the blocks of stream (0, 0) in
its range as selection frames (the last with 4); CancelSelection of an unknown id gets the
"error" event. With --close-after-start the server closes the connection after the blocks.
"""
import argparse
import asyncio
import datetime
import json
import struct
import sys

import websockets

SECOND = 1_000_000_000


def varuint(value):
    length = 1
    while length < 8 and value >> (7 * length):
        length += 1
    data = bytearray(value.to_bytes(length, "big"))
    data[0] |= 0x80 >> (length - 1)
    return bytes(data)


def stamp(ns):
    seconds, rest = divmod(ns, SECOND)
    text = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    return "ZqTimestamp:%s.%09dZ" % (text, rest)


def read_stamp(text):
    assert text.startswith("ZqTimestamp:"), text
    body = text[len("ZqTimestamp:"):].rstrip("Z")
    whole, fraction = body.split(".")
    moment = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return int(moment.timestamp()) * SECOND + int(fraction.ljust(9, "0"))


def block_frame(sbi, ns, payload):
    return varuint(sbi) + struct.pack("<q", ns) + varuint(len(payload)) + payload


def say(line):
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8081)
    parser.add_argument("--blocks", type=int, default=10)
    parser.add_argument("--damaged", action="store_true")
    parser.add_argument("--close-after-start", action="store_true")
    args = parser.parse_args()
    blocks = [(SECOND + i * 10_000_000, bytes([i & 0xFF, 1, 2, 3])) for i in range(args.blocks)]
    audio = {"Type": "Audio", "AudioFormat": "InterleavedPcm16LE", "SampleRate": 48000.0,
             "SamplesInBlock": 2.0, "ChannelCount": 1.0}
    metadata = {
        "version": "1.0.0", "streamGroupCount": 2, "sourceAttributes": {"Type": "Recording", "Name": "demo"},
        "startTime": stamp(blocks[0][0]), "endTime": stamp(blocks[-1][0] + 10_000_000),
        "streamGroups": [
            {"streamCount": 2, "groupMetaData": {"Type": "OmniAudio"}, "streams": [audio, audio]},
            {"streamCount": 1, "groupMetaData": {"Type": "Other"}, "streams": [{"Type": "Thermometer"}]}]}

    async def handler(ws, path=None):
        say("OPEN " + (path if path is not None else ws.path))
        relaying = False
        await ws.send(json.dumps(metadata))
        try:
            async for text in ws:
                if not isinstance(text, str) or ":" not in text:
                    say("BAD not a command")
                    continue
                name, _, body = text.partition(":")
                try:
                    command = json.loads(body) if body else {}
                except ValueError:
                    say("BAD json " + text)
                    continue
                say("CMD " + text)
                if name == "Start":
                    if relaying:
                        await ws.send(json.dumps({"eventType": "error",
                                                  "reason": "Start called, but relay is already running"}))
                        continue
                    relaying = True
                    if args.damaged:
                        await ws.send(varuint(16) + struct.pack("<q", 0) + varuint(0))
                        await ws.send(block_frame(30, 0, b"\x01"))
                    for ns, payload in blocks:
                        await ws.send(block_frame(16, ns, payload))
                    if args.close_after_start:
                        await ws.close()
                        break
                elif name == "Stop":
                    relaying = False
                elif name == "Jump":
                    read_stamp(command["pos"])
                    await ws.send(json.dumps({"eventType": "jump", "jumpId": int(command["jumpId"])}))
                elif name == "SetLoop":
                    await ws.send(json.dumps({"eventType": "setLoop", "start": command["start"], "end": command["end"]}))
                elif name == "ClearLoop":
                    await ws.send(json.dumps({"eventType": "clearLoop"}))
                elif name == "NewSelection":
                    begin, end = read_stamp(command["selectionStart"]), read_stamp(command["selectionEnd"])
                    chosen = [(ns, p) for ns, p in blocks if begin <= ns < end]
                    for index, (ns, payload) in enumerate(chosen):
                        marker = 4 if index == len(chosen) - 1 else 3
                        await ws.send(varuint(marker) + varuint(int(command["selectionId"])) +
                                      block_frame(16, ns, payload))
                elif name == "CancelSelection":
                    await ws.send(json.dumps({"eventType": "error", "reason":
                                              "CancelSelection failed, no selection with id %d" %
                                              int(command["selectionId"])}))
                else:
                    await ws.send(json.dumps({"eventType": "error", "reason": "Unknown command " + name}))
        except websockets.ConnectionClosed:
            pass
        say("CLOSED")

    async def serve():
        async with websockets.serve(handler, "127.0.0.1", args.port, max_size=1 << 20):
            say("PORT %d" % args.port)
            await asyncio.Future()

    asyncio.run(serve())


if __name__ == "__main__":
    sys.exit(main())
