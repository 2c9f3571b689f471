"""The update service of the tests, shipped in their update payloads as software-update.py.

Usage: software-update.py STAGING_FOLDER (run from its own folder, as the updater starts it)
Writes its process id to STAGING_FOLDER/upgrade_pid. With "listen" in the file "behaviour"
beside it, it listens on 127.0.0.1:8082 path "/" for one websocket message, records
"OK start upgrade <path>" (or "UNEXPECTED <message> <path>") in STAGING_FOLDER/service-record
and ends; with "late" it does the same once the file STAGING_FOLDER/go exists; with "silent" it
only waits for SIGTERM.
"""
import asyncio
import os
import sys

import websockets


def write_atomically(path, text):
    with open(path + ".new", "w") as out:
        out.write(text)
    os.rename(path + ".new", path)


def main():
    staging = sys.argv[1]
    behaviour = "listen"
    if os.path.exists("behaviour"):
        with open("behaviour") as source:
            behaviour = source.read().strip()
    if behaviour == "silent":
        write_atomically(os.path.join(staging, "upgrade_pid"), "%d\n" % os.getpid())
        asyncio.run(asyncio.Event().wait())
        return
    if behaviour == "late":
        write_atomically(os.path.join(staging, "upgrade_pid"), "%d\n" % os.getpid())

    async def run():
        while behaviour == "late" and not os.path.exists(os.path.join(staging, "go")):
            await asyncio.sleep(0.01)
        finished = asyncio.get_running_loop().create_future()

        async def handler(websocket):
            message = await websocket.recv()
            verdict = "OK start upgrade" if message == "start upgrade" else "UNEXPECTED %r" % (message,)
            write_atomically(os.path.join(staging, "service-record"), "%s %s\n" % (verdict, websocket.path))
            if not finished.done():
                finished.set_result(None)

        async with websockets.serve(handler, "127.0.0.1", 8082):
            # Written once the port is open: a test that waits for it finds the service up.
            if behaviour != "late":
                write_atomically(os.path.join(staging, "upgrade_pid"), "%d\n" % os.getpid())
            await finished

    asyncio.run(run())


if __name__ == "__main__":
    main()
