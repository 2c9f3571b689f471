"""Drives zq-api-host as a recording server from outside (python3-websockets): module commands on
the command channel, the live policies and the selection limit on the relay, the External API
beside them.

Usage: recording_server_commands.py calls ROWS REPLIES [JQ_ARGUMENT...]
       recording_server_commands.py policies TOKEN [IDLE_VIDEO RECORDING_VIDEO]
       recording_server_commands.py selections PATH COUNT LIMIT TOKEN
Talks to a host that serves already on 127.0.0.1 (its ports 8081 and 8888), in the caller's
private network, each time in a server session of its own. Each fault is printed as "BAD <why>".
  calls       sends each row of the JSON file ROWS ({"module", "command", "arguments", "until"})
              and writes each reply to the file REPLIES as one JSON line {"uri", "body"}. A row with
              "until" is sent again until jq (with the JQ_ARGUMENTs) finds that filter true of the
              reply's body: what the host does not push (a hash being calculated, a live source
              appearing) is asked again after each content update or a fifth of a second. Prints
              "CALLS <rows>".
  policies    relays the live demo source and prints, for a second before a recording that the
              External API starts (an extended TOKEN) and for the last second of a second and a half
              while it runs (each phase going on until array audio, and video where IDLE_VIDEO or
              RECORDING_VIDEO is "frames", has come in the part it reports), "PHASE
              <idle|recording> AUDIO <full|silent|mixed|none> VIDEO <frames|none> AUDIO CHANGES <n>
              SIZES <audio payload sizes>": full when no array audio
              payload is all zero, silent when every one is; the changes count the switches between
              the two over the whole phase. Then stops the recording and prints "STOPPED" once the
              host has answered the stop.
  selections  opens a file relay of the recording PATH and asks at once for COUNT selections of all
              of it: "SELECTIONS <count> RAN <n> REFUSED <n>", "FIRST <LIMIT> RAN" when none of those
              within the bound was refused, "REFUSALS EXACT" when each refusal is the bound's text for
              LIMIT, and "API ANSWERED WHILE SELECTIONS RAN" when the External API answers before any
              selection has ended. It reads until the answer of a command sent after them all, then
              drops the connection.
"""
import asyncio
import json
import os
import re
import subprocess
import sys
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
from recording_server_client import GUARD, bad, handshake, open_channel, recording  # noqa: E402
from relay_client import decode, identifiers_of, nanoseconds, selection, url  # noqa: E402
from session_client import connect  # noqa: E402

RETRY = 0.2


def holds(filter_text, body, jq_arguments):
    done = subprocess.run(["jq", "-e", *jq_arguments, filter_text], input=json.dumps(body), text=True,
                          capture_output=True)
    return done.returncode == 0


async def calls(rows_file, replies_file, jq_arguments):
    with open(rows_file) as file:
        rows = json.load(file)
    channel = await open_channel()
    await handshake(channel)
    with open(replies_file, "w") as replies:
        for row in rows:
            deadline = time.monotonic() + GUARD
            while True:
                uri, body = await channel.call(row["module"], row["command"], row["arguments"])
                until = row.get("until")
                if not until or holds(until, body, jq_arguments):
                    break
                if time.monotonic() > deadline:
                    bad("%s.%s never gave %s: %s" % (row["module"], row["command"], until, json.dumps(body)))
                    break
                await next_update(channel)
            replies.write(json.dumps({"uri": uri, "body": body}) + "\n")
    await channel.close()
    print("CALLS %d" % len(rows), flush=True)


async def open_relay(address, again):
    """The websocket and metadata of a relay. While the host refuses it (no live source listed
    yet, a recording not indexed yet: closed without metadata) it is asked again after `again`."""
    deadline = time.monotonic() + 2 * GUARD
    while time.monotonic() < deadline:
        websocket = await websockets.connect(address, ping_interval=None, max_size=None)
        try:
            metadata = json.loads(await asyncio.wait_for(websocket.recv(), GUARD))
            if "streamGroups" in metadata:
                return websocket, metadata
            await websocket.close()
        except websockets.ConnectionClosed:
            pass
        await again()
    raise RuntimeError("no relay of %s in time" % address)


async def next_update(channel):
    """The next content update pushed on the channel, or a fifth of a second."""
    seen = len(channel.updates)
    try:
        await asyncio.wait_for(channel.wait_update(seen + 1), RETRY)
    except asyncio.TimeoutError:
        pass


class Phase:
    """What the relay carried over one stretch of time."""

    def __init__(self):
        self.audio = []  # (arrival, silent) per array audio frame
        self.video = []  # arrival per video frame
        self.sizes = set()

    def report(self, name, since):
        audio = [silent for arrival, silent in self.audio if arrival >= since]
        kind = "none" if not audio else "silent" if all(audio) else "full" if not any(audio) else "mixed"
        video = "frames" if any(arrival >= since for arrival in self.video) else "none"
        kinds = [silent for _, silent in self.audio]
        changes = sum(1 for a, b in zip(kinds, kinds[1:]) if a != b)
        print("PHASE %s AUDIO %s VIDEO %s AUDIO CHANGES %d SIZES %s" % (
            name, kind, video, changes, ",".join(str(size) for size in sorted(self.sizes))), flush=True)


async def read_phase(websocket, identifiers, types, seconds, since=0.0, video=False):
    """The frames of `seconds`, and past them (up to GUARD) until an array audio frame, and with
    `video` a video frame, has come from `since` on: a host slowed down by other programs sends
    late, not never."""
    phase = Phase()
    start = time.monotonic()
    while True:
        heard = any(arrival >= since for arrival, _ in phase.audio) and (
            not video or any(arrival >= since for arrival in phase.video))
        left = start + (seconds if heard else max(seconds, GUARD)) - time.monotonic()
        if left <= 0:
            return phase
        try:
            message = await asyncio.wait_for(websocket.recv(), left)
        except asyncio.TimeoutError:
            return phase
        if isinstance(message, str):
            bad("event while relaying: %s" % message)
            continue
        _, _, number, _, size = decode(message, identifiers)
        arrival = time.monotonic()
        if types[number] == "ArrayAudio":
            phase.audio.append((arrival, not any(message[len(message) - size:])))
            phase.sizes.add(size)
        elif types[number] == "VideoStream":
            phase.video.append(arrival)


async def policies(token, idle_video, recording_video):
    channel = await open_channel()
    session = await handshake(channel)
    websocket, metadata = await open_relay(url(session), lambda: next_update(channel))
    numbers, types = identifiers_of(metadata)
    print("STREAMS %s" % ",".join(sorted(set(types.values()))), flush=True)
    api = await connect(token)
    await api.call("InitStream", stream="RecordingSourceStateChanged", streamId="states", parameters={})
    await websocket.send("Start:{}")
    idle = await read_phase(websocket, numbers, types, 1.0, video=idle_video == "frames")
    idle.report("idle", 0)
    reply = await api.call("StartRecording", sourceIdentifier="")
    if not reply.get("ok"):
        bad("StartRecording answered %s" % reply)
    await api.messages("RecordingSourceStateChanged", recording)
    started = time.monotonic()
    during = await read_phase(websocket, numbers, types, 1.5, started + 0.5,
                              recording_video == "frames")
    during.report("recording", started + 0.5)
    reply = await api.call("StopRecording", sourceIdentifier="")
    if not reply.get("ok"):
        bad("StopRecording answered %s" % reply)
    print("STOPPED", flush=True)
    await websocket.close()
    await api.websocket.close()
    await channel.close()


REFUSAL = re.compile(r"NewSelection failed for selection id (-?\d+): (\d+) selections are running already")
SENTINEL = {"eventType": "error", "reason": "CancelSelection failed, no selection with id -1"}


async def selections(path, count, limit, token):
    channel = await open_channel()
    session = await handshake(channel)
    websocket, metadata = await open_relay(url(session, "file", path), lambda: next_update(channel))
    identifiers, _ = identifiers_of(metadata)
    first, last = nanoseconds(metadata["startTime"]), nanoseconds(metadata["endTime"])
    for selection_id in range(1, count + 1):
        await websocket.send(selection(selection_id, first, last, [(0, 0)]))
    # Answered after every NewSelection before it: its event follows their refusals.
    await websocket.send('CancelSelection:{"selectionId":-1}')
    api = await connect(token)
    answered = asyncio.ensure_future(api.call("ListCommands"))
    refused, framed, ended = {}, set(), set()
    while_running = None
    sentinel = False
    receiving = asyncio.ensure_future(websocket.recv())
    while not sentinel or while_running is None:
        waiting = [receiving] + ([answered] if while_running is None else [])
        done, _ = await asyncio.wait(waiting, timeout=GUARD, return_when=asyncio.FIRST_COMPLETED)
        if not done:
            raise RuntimeError("the relay went quiet")
        if answered in done and while_running is None:
            while_running = not ended
        if receiving not in done:
            continue
        message = receiving.result()
        receiving = asyncio.ensure_future(websocket.recv())
        if isinstance(message, str):
            event = json.loads(message)
            if event == SENTINEL:
                sentinel = True
                continue
            match = REFUSAL.fullmatch(event.get("reason", ""))
            if event.get("eventType") != "error" or not match:
                bad("event %s" % message)
                continue
            refused[int(match.group(1))] = int(match.group(2))
            continue
        kind, selection_id, _, _, _ = decode(message, identifiers)
        framed.add(selection_id)
        if kind == "selection-end":
            ended.add(selection_id)
    receiving.cancel()
    reply = answered.result()
    if "error" in reply:
        bad("ListCommands answered %s" % reply)
    print("API ANSWERED %s" % ("WHILE SELECTIONS RAN" if while_running else "AFTER SELECTIONS ENDED"), flush=True)
    if framed & set(refused):
        bad("refused selections sent frames: %s" % sorted(framed & set(refused)))
    print("SELECTIONS %d RAN %d REFUSED %d" % (count, count - len(refused), len(refused)), flush=True)
    if not set(refused) & set(range(1, limit + 1)):
        print("FIRST %d RAN" % limit, flush=True)
    if refused and all(bound == limit for bound in refused.values()):
        print("REFUSALS EXACT", flush=True)
    # Gone at once, without reading what the selections still send.
    websocket.transport.abort()
    await api.websocket.close()
    await channel.close()


def main():
    mode, arguments = sys.argv[1], sys.argv[2:]
    if mode == "calls":
        asyncio.run(calls(arguments[0], arguments[1], arguments[2:]))
    elif mode == "policies":
        # Without the video arguments, each phase waits for array audio alone.
        idle_video, recording_video = (arguments[1:3] + ["none", "none"])[:2]
        asyncio.run(policies(arguments[0], idle_video, recording_video))
    else:
        asyncio.run(selections(arguments[0], int(arguments[1]), int(arguments[2]), arguments[3]))


if __name__ == "__main__":
    main()
