"""Relay clients of zq-api-host's port 8081 that name the session of the host's "relay-session"
file, written from the relay protocol with python3-websockets.

Usage: relay_places.py live SETTINGS_FOLDER
Talks to a host that serves already on 127.0.0.1:8081, in the caller's network.
  live  a relay of the live source in the session the file names: "RELAYED <n> BLOCKS" once n
        block frames have come after "Start:{}" (10 at most), "REFUSED" when the host closes it
        without its metadata.
Each fault is printed as "BAD <why>".
"""
import asyncio
import os
import sys

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_client import url  # noqa: E402

GUARD = 30


def say(text):
    print(text, flush=True)


def file_session(settings):
    with open(os.path.join(settings, "relay-session")) as file:
        return file.read().strip()


async def live(settings):
    async with websockets.connect(url(file_session(settings)), ping_interval=None, max_size=None) as websocket:
        try:
            first = await asyncio.wait_for(websocket.recv(), GUARD)
        except websockets.ConnectionClosed:
            say("REFUSED")
            return
        if not isinstance(first, str):
            say("BAD the first message is no metadata")
            return
        await websocket.send("Start:{}")
        blocks = 0
        while blocks < 10:
            if not isinstance(await asyncio.wait_for(websocket.recv(), GUARD), str):
                blocks += 1
        say("RELAYED %d BLOCKS" % blocks)


def main():
    mode = sys.argv[1]
    if mode == "live":
        asyncio.run(live(sys.argv[2]))
    say("DONE")


if __name__ == "__main__":
    main()
