"""Runs zq-api-host in the network namespace of this process and checks a session with it.

Usage: host_session.py HOST_PROGRAM TOKEN
Meant to run under `unshare -rn`: brings the loopback interface up, starts the host (without
the simulator) on its default port 8888, and then, over python3-websockets:
  - a client without a token is refused ("REFUSED <reply>");
  - a client with the token is authorized ("AUTHORIZED <reply>"), lists the commands, fetches
    each one's schemas, runs every command that needs no parameter and validates each reply
    with python3-jsonschema (draft 7) against the response schema the introspection published
    ("VALID <count>", or "INVALID <command>: <reason>" per failure).
Ends the host with SIGTERM and prints "HOST_EXIT <code>".
"""
import asyncio
import json
import sys

import jsonschema
import websockets
from hosted import hosted


async def call(websocket, request):
    await websocket.send(json.dumps(request))
    while True:
        reply = json.loads(await asyncio.wait_for(websocket.recv(), 30))
        if reply.get("id") == request.get("id"):
            return reply


async def session(token):
    async with websockets.connect("ws://127.0.0.1:8888/", ping_interval=None) as websocket:
        await websocket.send("{}")
        print("REFUSED %s" % await asyncio.wait_for(websocket.recv(), 30), flush=True)
    async with websockets.connect("ws://127.0.0.1:8888/", ping_interval=None, max_size=None) as websocket:
        await websocket.send(json.dumps({"accessToken": token}))
        print("AUTHORIZED %s" % await asyncio.wait_for(websocket.recv(), 30), flush=True)
        listed = await call(websocket, {"command": "ListCommands", "id": "list"})
        names = listed["data"]["commandIdentifiers"]
        valid, number = 0, 0
        for name in names:
            number += 1
            schemas = (await call(websocket, {"command": "GetCommandJsonSchema", "id": number,
                                              "commandIdentifier": name}))["data"]
            request_schema = schemas["requestSchema"]
            if request_schema.get("required", []) != ["command"] and set(request_schema.get("required", [])) - {"command"}:
                continue
            if name in ("StopStream", "InitBinary", "StopBinary"):
                continue
            # The host actions would restart or reset this host.
            if name in ("Reboot", "ResetToFactoryDefaults", "ShutdownUnit"):
                continue
            number += 1
            reply = await call(websocket, {"command": name, "id": number})
            schema = schemas["responseSchema"] if reply.get("ok") else schemas["errorSchema"]
            try:
                jsonschema.Draft7Validator(schema).validate(reply)
                valid += 1
            except jsonschema.ValidationError as error:
                print("INVALID %s: %s" % (name, error.message), flush=True)
        print("VALID %d" % valid, flush=True)


def main():
    program, token = sys.argv[1], sys.argv[2]
    with hosted(program) as serving:
        if serving:
            asyncio.run(session(token))


if __name__ == "__main__":
    main()
