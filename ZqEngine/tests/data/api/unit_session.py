"""Runs zq-api-host with --record-host-actions in the network namespace of this process and
drives the unit's commands over python3-websockets.

Usage: unit_session.py HOST_PROGRAM READ_ONLY_TOKEN ADMIN_TOKEN EXTENDED_TOKEN
Meant to run under `unshare -rn`: brings the loopback interface up and starts the host (without
the simulator) on its default port 8888. Prints, one line each:
  REPLY <level> <reply>     the reply to a command, with its "id" removed
  TIME <ok|bad> <text>      whether GetCurrentTime gave "ZqTimestamp:" and ISO 8601 with nine digits
  HOSTNAME <same|differs>   GetUnitHostname against this machine's host name
  SCHEMAS <count>           how many published schemas python3-jsonschema checked, and
  INVALID <what>: <reason>  per schema or reply that fails (draft 7)
  HOST <line>               each line the host printed, after it ended
  HOST_EXIT <code>
"""
import asyncio
import json
import re
import socket
import sys

import jsonschema
import websockets
from hosted import hosted

UNIT_COMMANDS = ["Reboot", "ResetToFactoryDefaults", "ShutdownUnit", "GetSystemConfigUrl", "GetUnitHostname",
                 "GetShutdownCapability", "GetTimeSyncSettings", "SetTimeSyncSettings", "GetTimeSyncStatus",
                 "GetCurrentTime", "GetNetworkInterfaces", "GetNetworkSettings", "SetNetworkSettings",
                 "GetDefaultStaticNetworkSettings"]


class Client:
    def __init__(self, websocket, level):
        self.websocket, self.level, self.number = websocket, level, 0

    async def call(self, request):
        self.number += 1
        request = dict(request, id=self.number)
        await self.websocket.send(json.dumps(request))
        while True:
            reply = json.loads(await asyncio.wait_for(self.websocket.recv(), 30))
            if reply.get("id") == request["id"]:
                del reply["id"]
                return reply

    async def show(self, request):
        reply = await self.call(request)
        print("REPLY %s %s" % (self.level, json.dumps(reply, separators=(",", ":"))), flush=True)
        return reply


async def connect(token, level, work):
    async with websockets.connect("ws://127.0.0.1:8888/", ping_interval=None, max_size=None) as websocket:
        await websocket.send(json.dumps({"accessToken": token}))
        await asyncio.wait_for(websocket.recv(), 30)
        await work(Client(websocket, level))


async def read_only(client):
    for command in ("Reboot", "ResetToFactoryDefaults", "SetNetworkSettings", "GetNetworkInterfaces",
                    "GetTimeSyncSettings"):
        await client.show({"command": command})
    await client.show({"command": "GetNetworkSettings", "interface": "Main ethernet port"})
    url = (await client.call({"command": "GetSystemConfigUrl"}))["data"]["url"]
    print("URL %s" % ("host name" if url == "http://%s/preferences" % socket.gethostname() else url), flush=True)


async def extended(client):
    hostname = (await client.call({"command": "GetUnitHostname"}))["data"]["hostname"]
    print("HOSTNAME %s" % ("same" if hostname == socket.gethostname() else "differs"), flush=True)
    time = (await client.call({"command": "GetCurrentTime"}))["data"]["time"]
    good = re.fullmatch(r"ZqTimestamp:\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z", time)
    print("TIME %s %s" % ("ok" if good else "bad", time if not good else ""), flush=True)
    for command in ("GetShutdownCapability", "GetTimeSyncStatus", "GetDefaultStaticNetworkSettings",
                    "GetVPNServerPing", "GetRecordOnBoot"):
        await client.show({"command": command})
    await client.show({"command": "SetTimeSyncSettings", "strategy": "manual"})
    await client.show({"command": "SetNetworkSettings", "interface": "Main ethernet port", "configuration": "dhcp"})
    # Every schema of the unit's commands, and their replies against them.
    listed = (await client.call({"command": "ListCommands"}))["data"]["commandIdentifiers"]
    print("LISTED %s" % ",".join(name for name in UNIT_COMMANDS if name in listed), flush=True)
    checked = 0
    for name in UNIT_COMMANDS:
        schemas = (await client.call({"command": "GetCommandJsonSchema", "commandIdentifier": name}))["data"]
        for key in ("requestSchema", "responseSchema", "errorSchema"):
            try:
                jsonschema.validators.validator_for(schemas[key], default=jsonschema.Draft7Validator).check_schema(
                    schemas[key])
                checked += 1
            except jsonschema.SchemaError as error:
                print("INVALID %s %s: %s" % (name, key, error.message), flush=True)
        if name in ("Reboot", "ResetToFactoryDefaults", "ShutdownUnit") or name.startswith("Set"):
            continue
        request = {"command": name}
        if name == "GetNetworkSettings":
            request["interface"] = "Main ethernet port"
        reply = await client.call(request)
        reply["id"] = 0
        schema = schemas["responseSchema"] if reply["ok"] else schemas["errorSchema"]
        try:
            jsonschema.Draft7Validator(schema).validate(reply)
        except jsonschema.ValidationError as error:
            print("INVALID %s reply: %s" % (name, error.message), flush=True)
    print("SCHEMAS %d" % checked, flush=True)


async def admin(client):
    await client.show({"command": "ShutdownUnit"})
    await client.show({"command": "Reboot"})
    await client.show({"command": "ResetToFactoryDefaults"})


async def session(tokens):
    await connect(tokens[0], "read-only", read_only)
    await connect(tokens[2], "extended", extended)
    await connect(tokens[1], "admin", admin)


def main():
    program, tokens = sys.argv[1], sys.argv[2:5]
    with hosted(program, ["--record-host-actions"], echo_rest=True) as serving:
        if serving:
            asyncio.run(session(tokens))


if __name__ == "__main__":
    main()
