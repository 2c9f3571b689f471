"""Lists what zq-api-host as a recording server holds, once its index holds a given recording.

Usage: archive_listing.py TOKEN LAST
Talks to a host that serves already on 127.0.0.1 (ports 8081 and 8888), in the caller's private
network. Asks the External API's "ListRecordings" (with TOKEN, an extended token) again after
each content update the recording server pushes (or a fifth of a second) until it lists the file
named LAST; a rebuild indexes the files of a folder in name order, so every file before LAST has
been read by then. Prints "RECORDING <filename> <type>" for each entry of that listing and
"FILE <filename> <type>" for each entry of the storage module's "ListFiles" on the command
channel, then "LISTED". Each fault is printed as "BAD <why>".
"""
import asyncio
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
from recording_server_client import GUARD, bad, handshake, open_channel  # noqa: E402
from recording_server_commands import next_update  # noqa: E402
from session_client import connect  # noqa: E402

STORAGE = "com.brellix.storage.StorageModule"


async def main(token, last):
    channel = await open_channel()
    await handshake(channel)
    client = await connect(token)
    deadline = time.monotonic() + GUARD
    while True:
        reply = await client.call("ListRecordings")
        recordings = reply.get("data", {}).get("recordings", [])
        if any(entry["filename"] == last for entry in recordings):
            break
        if time.monotonic() > deadline:
            bad("%s was never listed: %s" % (last, reply))
            break
        await next_update(channel)
    for entry in recordings:
        print("RECORDING %s %s" % (entry["filename"], entry["type"]), flush=True)
    _, files = await channel.call(STORAGE, "ListFiles", {"drive": "*"})
    for entry in files.get("files", []):
        print("FILE %s %s" % (os.path.basename(entry["filename"]), entry["type"]), flush=True)
    client.task.cancel()
    await client.websocket.close()
    await channel.close()
    print("LISTED", flush=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))
