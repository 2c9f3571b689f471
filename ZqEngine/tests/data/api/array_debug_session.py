"""Runs the array debug commands of zq-api-host on the USB arrays that a test serves.

Usage: array_debug_session.py HOST_PROGRAM USB_SOCKET READ_ONLY_TOKEN ADMIN_TOKEN EXTENDED_TOKEN ROWS_JSON
Meant to run under `unshare -rn`: starts the host without the simulator, following the USB bus
served on USB_SOCKET, and
  - waits, as an extended client, until every USB array that the diagnostics' device stream
    announces answers "DebugArrayListCommands"; prints "ARRAY <identifier> <serial number>
    <command count> <names, comma-separated>" per array;
  - with the read-only and the admin token: both debug commands are refused ("REFUSED <level>
    <command> <error>");
  - as the extended client: the published request schemas, checked with python3-jsonschema
    ("SCHEMA <command> <json>", "SCHEMA_FAULT <command>: <reason>"), the replies to an unknown
    identifier, to an execute request without "debugCommand" and to an unknown debug command
    ("ERROR <what> <error>"), then every row of ROWS_JSON ([serial number, debug command,
    parameters or null for none]) as "ROW <index> <reply's data or error as JSON>".
Ends with "DONE" and the host's "HOST_EXIT <code>".
"""
import asyncio
import json
import sys

import jsonschema
from hosted import hosted
from session_client import GUARD, connect

DEBUG_COMMANDS = ["DebugArrayListCommands", "DebugArrayExecuteCommand"]


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def say(text):
    print(text, flush=True)


async def listed(client, identifier):
    """The array's debug commands once its connection is there."""
    async def attempt():
        while True:
            reply = await client.call("DebugArrayListCommands", arrayIdentifier=identifier)
            if reply.get("ok"):
                return reply["data"]
            await asyncio.sleep(0.05)
    return await asyncio.wait_for(attempt(), GUARD)


async def refused(level, token):
    client = await connect(token)
    for name in DEBUG_COMMANDS:
        reply = await client.call(name, arrayIdentifier="x", debugCommand="getUsbSpeed")
        say("REFUSED %s %s %s" % (level, name, reply.get("error")))
    await client.websocket.close()


async def extended(token, rows):
    client = await connect(token)
    reply = await client.call("InitStream", stream="ConnectedDevicesChanged", streamId="devices", parameters={})
    say("STARTED %s" % reply.get("ok"))
    serials = sorted({serial for serial, _, _ in rows})
    await client.messages("ConnectedDevicesChanged", lambda data: data["event"] == "added", len(serials))
    identifiers = {}
    for message in client.streams:
        array = message["data"]["array"]
        identifiers[array["arraySerialNumber"]] = array["arrayIdentifier"]
    for serial in serials:
        commands = await listed(client, identifiers[serial])
        say("ARRAY %s %s %d %s" % (identifiers[serial], serial, len(commands), ",".join(commands)))

    for name in DEBUG_COMMANDS:
        schema = (await client.call("GetCommandJsonSchema", commandIdentifier=name))["data"]["requestSchema"]
        say("SCHEMA %s %s" % (name, compact(schema)))
        try:
            jsonschema.Draft7Validator.check_schema(schema)
        except jsonschema.SchemaError as error:
            say("SCHEMA_FAULT %s: %s" % (name, error.message))

    reply = await client.call("DebugArrayListCommands", arrayIdentifier="no-such-array")
    say("ERROR unknown-array %s" % reply.get("error"))
    reply = await client.call("DebugArrayExecuteCommand", arrayIdentifier=identifiers[serials[0]])
    say("ERROR no-debug-command %s" % reply.get("error"))
    reply = await client.call("DebugArrayExecuteCommand", arrayIdentifier=identifiers[serials[0]],
                              debugCommand="GetUsbSpeed")
    say("ERROR unknown-command %s" % reply.get("error"))

    for index, (serial, command, parameters) in enumerate(rows):
        request = {"arrayIdentifier": identifiers[serial], "debugCommand": command}
        if parameters is not None:
            request["parameters"] = parameters
        reply = await client.call("DebugArrayExecuteCommand", **request)
        say("ROW %d %s" % (index, compact(reply["data"] if reply.get("ok") else {"error": reply.get("error")})))
    await client.websocket.close()


async def session(tokens, rows):
    await refused("read-only", tokens[0])
    await refused("admin", tokens[1])
    await extended(tokens[2], rows)
    say("DONE")


def main():
    program, socket = sys.argv[1:3]
    tokens = sys.argv[3:6]
    rows = json.loads(sys.argv[6])
    with hosted(program, ["--usb-bus", socket]) as serving:
        if serving:
            asyncio.run(session(tokens, rows))


if __name__ == "__main__":
    main()
