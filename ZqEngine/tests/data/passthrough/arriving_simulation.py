"""Copies a simulation folder into the recordings folder of a running zq-api-host file by file, as
a file manager does, and checks that the host's index waits for it and leaves it as it is.

Usage: arriving_simulation.py TOKEN SOURCE RECORDINGS TAKE
Talks to a host that serves already on 127.0.0.1 (ports 8081 and 8888), in the caller's private
network, with TOKEN, an extended token. SOURCE is the simulation folder ("config.json" and
"config_schema.json"), copied to RECORDINGS/Copied.zqsimulation in these steps: the empty folder,
the first half of "config.json", its second half, then "config_schema.json". Each file is made
anew (a file that is there already is a fault) and written in place. After every step but the
last a copy of the recording TAKE arrives whole (copied beside, renamed in) as "marker-<n>.vel";
once the External API's "ListRecordings" lists it, the host's folder watch has looked at the
folder as the step left it, and lists the folder only when that was SETTLED seconds or more
after the step. Then waits until the folder is listed as an array recording of the
source's "fileDuration" and prints "INDEXED <type> <seconds>", "FOLDER <names>" (what the folder
holds, sorted) and "SAME AS SOURCE" when every file holds the bytes it was copied with, then
"DONE". Each fault is printed as "BAD <why>".
"""
import asyncio
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
from recording_server_client import GUARD, bad, handshake, open_channel  # noqa: E402
from recording_server_commands import next_update  # noqa: E402
from session_client import connect  # noqa: E402

NAME = "Copied.zqsimulation"
# Less than the time for which a folder the host watches must stay unchanged before it is read.
SETTLED = 1.5


async def listed(client, channel, name):
    """The entry of "ListRecordings" for the name, once the host lists it; none after the guard."""
    deadline = time.monotonic() + GUARD
    while time.monotonic() < deadline:
        reply = await client.call("ListRecordings")
        for entry in reply.get("data", {}).get("recordings", []):
            if entry["filename"] == name:
                return entry
        await next_update(channel)
    return None


def write_new(path, data):
    """Makes the file, which must not be there yet, and writes the bytes into it."""
    with open(path, "xb") as out:
        out.write(data)


async def main(token, source, recordings, take):
    channel = await open_channel()
    await handshake(channel)
    client = await connect(token)
    target = os.path.join(recordings, NAME)
    with open(os.path.join(source, "config.json"), "rb") as description_file:
        description = description_file.read()
    with open(os.path.join(source, "config_schema.json"), "rb") as schema_file:
        schema = schema_file.read()
    half = len(description) // 2
    markers = 0

    async def looked():
        nonlocal markers
        markers += 1
        changed = time.monotonic()
        name = "marker-%d.vel" % markers
        beside = os.path.join(os.path.dirname(recordings), name)
        shutil.copyfile(take, beside)
        os.rename(beside, os.path.join(recordings, name))
        if await listed(client, channel, name) is None:
            bad("%s was never listed" % name)
            return False
        reply = await client.call("ListRecordings")
        early = any(entry["filename"] == NAME for entry in reply.get("data", {}).get("recordings", []))
        if early and time.monotonic() - changed < SETTLED:
            bad("the folder was indexed %.1f s after the copy changed it" % (time.monotonic() - changed))
        return True

    try:
        os.mkdir(target)
        if not await looked():
            return
        with open(os.path.join(target, "config.json"), "xb") as out:
            out.write(description[:half])
            out.flush()
            if not await looked():
                return
            out.write(description[half:])
        if not await looked():
            return
        write_new(os.path.join(target, "config_schema.json"), schema)
    except FileExistsError as error:
        bad("the copy met a file it had not made: %s" % error)
        return
    entry = await listed(client, channel, NAME)
    deadline = time.monotonic() + GUARD
    # A partial folder may have been read before (a copy that stalled): the entry follows the copy.
    while entry is not None and entry["type"] != "arrayRecording" and time.monotonic() < deadline:
        await next_update(channel)
        entry = await listed(client, channel, NAME)
    if entry is None:
        bad("%s was never listed" % NAME)
    else:
        print("INDEXED %s %d" % (entry["type"], (entry["end"] - entry["start"]) // 1_000_000_000), flush=True)
    names = sorted(os.listdir(target))
    print("FOLDER %s" % " ".join(names), flush=True)
    copied = {"config.json": description, "config_schema.json": schema}
    if all(open(os.path.join(target, name), "rb").read() == copied.get(name) for name in names):
        print("SAME AS SOURCE", flush=True)
    client.task.cancel()
    await client.websocket.close()
    await channel.close()
    print("DONE", flush=True)


if __name__ == "__main__":
    asyncio.run(main(*sys.argv[1:5]))
