"""Runs zq-api-host in the network namespace of this process and reads what it publishes.

Usage: host_publishing.py HOST_PROGRAM TOKEN
Meant to run under `unshare -rn`: brings the loopback interface up, starts the host (without the
simulator) on its default port 8888 and, over python3-websockets with the token:
  - on "/cot" waits for the host's first Cursor-on-Target event ("COT <json>");
  - on "/tcut" sends "GetStatus" addressed to the host's name ("TCUT_REPLY <json>"), the same
    command addressed to another system (nothing comes back) and waits for a status report
    ("TCUT_REPORT <json>").
Ends the host with SIGTERM and prints "HOST_EXIT <code>".
"""
import asyncio
import json
import socket
import sys

import websockets
from hosted import hosted


async def authorized(path, token):
    websocket = await websockets.connect("ws://127.0.0.1:8888" + path, ping_interval=None)
    await websocket.send(json.dumps({"accessToken": token}))
    print("AUTHORIZED %s %s" % (path, await asyncio.wait_for(websocket.recv(), 30)), flush=True)
    return websocket


def command(destination, command_id):
    return json.dumps({"CommandMessage": {"@source_system": "Peer", "@command_id": command_id,
                                          "@destination_system": destination, "Request": {"GetStatus": None}}})


async def session(token):
    cot = await authorized("/cot", token)
    print("COT %s" % await asyncio.wait_for(cot.recv(), 30), flush=True)
    await cot.close()
    tcut = await authorized("/tcut", token)
    await tcut.send(command("Elsewhere", "1"))
    await tcut.send(command(socket.gethostname(), "2"))
    reply, report = None, None
    while reply is None or report is None:
        message = json.loads(await asyncio.wait_for(tcut.recv(), 30))
        if "CommandMessage" in message:
            if reply is not None:
                print("TCUT_EXTRA %s" % json.dumps(message), flush=True)
            reply = message
            print("TCUT_REPLY %s" % json.dumps(message), flush=True)
        elif report is None:
            report = message
            print("TCUT_REPORT %s" % json.dumps(message), flush=True)
    await tcut.close()


def main():
    program, token = sys.argv[1], sys.argv[2]
    with hosted(program) as serving:
        if serving:
            asyncio.run(session(token))


if __name__ == "__main__":
    main()
