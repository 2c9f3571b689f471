"""Runs `./run --unit` as a user would on a machine without the unit's controller card: the unit's
host answers the external API (python3-websockets) and ends, with ./run, on SIGTERM.

Usage: run_unit_session.py TOKEN FOLDER
Meant to run under `unshare -rn`, with ZQ_BUILD_DIR naming the build. Brings the loopback
interface up, starts ./run --unit (ZQ_RUN_NO_BUILD=1, no display), its log in FOLDER/run.log, and
prints "RUN <line>" (its "SERVING" line), "CAPABILITIES <ok> <network>", "RUN_EXIT <code>" after
SIGTERM, "PORT CLOSED" once nothing serves the API any more, and "FAIL <what>" for each fault.
"""
import asyncio
import os
import socket
import subprocess
import sys

from session_client import connect
from simulated_unit import SOURCE, Unit, fail


async def capabilities(token):
    client = await connect(token)
    reply = await client.call("ListCapabilities")
    data = reply.get("data", {}).get("capabilities", {})
    print("CAPABILITIES %s %s" % (reply.get("ok"), data.get("network")), flush=True)
    await client.websocket.close()


def main():
    token, folder = sys.argv[1:3]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    unit = Unit(folder, "run")
    environment = dict(os.environ, ZQ_RUN_NO_BUILD="1")
    environment.pop("DISPLAY", None)
    print("RUN %s" % unit.start([os.path.join(SOURCE, "run"), "--unit"], environment), flush=True)
    try:
        asyncio.run(capabilities(token))
    finally:
        print("RUN_EXIT %s" % unit.end(), flush=True)
    try:
        socket.create_connection(("127.0.0.1", 8888), timeout=5).close()
        fail("the API is still served after ./run ended")
    except OSError:
        print("PORT CLOSED", flush=True)
    if unit.count("Unit: no controller card present") == 0:
        fail("the unit's host did not start without a card")
    if unit.count("zq-api-host: ending on signal 15") != 1:
        fail("the host did not end on SIGTERM")


if __name__ == "__main__":
    main()
