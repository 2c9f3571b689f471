"""Drives the diagnostics commands of zq-api-host over python3-websockets.

Usage: diagnostics_session.py HOST_PROGRAM READ_ONLY_TOKEN EXTENDED_TOKEN
Meant to run under `unshare -rn`: starts the host without the simulator (no array connected) and
  - with the read-only token: every diagnostics command and stream is refused ("REFUSED <reply>");
  - with the extended token: lists the diagnostics commands and streams in their category
    ("COMMANDS ...", "STREAMS ..."), checks each published schema with python3-jsonschema
    ("SCHEMA_FAULT <name>: <reason>" per fault), prints each command's reply ("REPLY <json>") and
    each stream message ("STREAM <json>"), every one validated against its response schema
    ("INVALID <what>: <reason>"), and the playback texts that RunMicrophoneTest's published request
    schema names ("PLAYBACK TEXTS <json>").
Ends with "DONE" and the host's "HOST_EXIT <code>".
"""
import asyncio
import json
import sys

import jsonschema
from hosted import hosted
from session_client import connect, schema_error

COMMANDS = ["StartCameraTest", "StartDeviceSetup", "GetCalibrationInfo", "CalibrateCamera", "GetCameraCalibration",
            "WriteCameraCalibration", "GetSensorCalibration", "WriteSensorCalibration", "ContinueSensorCalibration",
            "GetMicrophoneTestInfo", "RunMicrophoneTest", "RunCameraFocusTest"]
STREAMS = ["GetDiagnosticsStatus", "ConnectedDevicesChanged", "DiagnosticsErrorStream", "RunSensorCalibration"]
schemas = {}


def show(kind, message, schema):
    print("%s %s" % (kind, json.dumps(message, separators=(",", ":"))), flush=True)
    error = schema_error(message, schema)
    if error is not None:
        print("INVALID %s: %s" % (kind, error), flush=True)


async def read_only(token):
    client = await connect(token)
    for name in COMMANDS:
        reply = await client.call(name, identifier="x", cameraTestType="frameOnlyTest", cameraIndex=0,
                                  factorySettings={}, arrayIdentifier="x", lenses=[], calibration={})
        print("REFUSED %s" % reply.get("error"), flush=True)
    for name in STREAMS:
        reply = await client.call("InitStream", stream=name, streamId=name, parameters={})
        print("REFUSED %s" % reply.get("error"), flush=True)
    await client.websocket.close()


async def extended(token):
    client = await connect(token)
    commands = (await client.call("ListCommandsByCategory"))["data"]
    streams = (await client.call("ListStreamsByCategory"))["data"]
    print("COMMANDS %s" % json.dumps(commands, separators=(",", ":")), flush=True)
    print("STREAMS %s" % json.dumps(streams, separators=(",", ":")), flush=True)
    for name in COMMANDS:
        schemas[name] = (await client.call("GetCommandJsonSchema", commandIdentifier=name))["data"]
    for name in STREAMS:
        schemas[name] = (await client.call("GetStreamJsonSchema", commandIdentifier=name))["data"]
    for name, published in schemas.items():
        for key, schema in published.items():
            if not isinstance(schema, dict):
                continue
            try:
                jsonschema.Draft7Validator.check_schema(schema)
            except jsonschema.SchemaError as error:
                print("SCHEMA_FAULT %s %s: %s" % (name, key, error.message), flush=True)

    for name in STREAMS[:3]:
        reply = await client.call("InitStream", stream=name, streamId=name, parameters={})
        print("STARTED %s %s" % (name, reply.get("ok")), flush=True)

    def answer(name, reply):
        reply.pop("id", None)
        show("REPLY", reply, schemas[name]["responseSchema"] if reply.get("ok") else schemas[name]["errorSchema"])

    answer("StartCameraTest", await client.call("StartCameraTest", identifier="nobody",
                                                cameraTestType="frameonlytest", cameraIndex=0))
    answer("StartDeviceSetup", await client.call("StartDeviceSetup", identifier="nobody", factorySettings={},
                                                 arraySetupMode=""))
    answer("StartCameraTest", await client.call("StartCameraTest", identifier="nobody",
                                                cameraTestType="frameOnlyTest", cameraIndex=0))
    # The task fails its phase on the missing array and ends: every phase finished.
    def ended(data):
        return data["phases"] and all(p["phaseStatus"] not in ("Pending", "Running") for p in data["phases"])
    await client.messages("GetDiagnosticsStatus", ended)
    await client.messages("DiagnosticsErrorStream")
    for message in client.streams:
        show("STREAM", message, schemas[message["stream"]]["responseSchema"])
    del client.streams[:]
    for name in ["GetCalibrationInfo", "GetCameraCalibration", "CalibrateCamera", "GetSensorCalibration"]:
        answer(name, await client.call(name, arrayIdentifier="nobody"))
    answer("WriteCameraCalibration", await client.call("WriteCameraCalibration", arrayIdentifier="nobody",
                                                       lenses=[]))
    answer("WriteSensorCalibration", await client.call("WriteSensorCalibration", arrayIdentifier="nobody",
                                                       calibration={"Version": "1.1.0", "Sensors": []}))
    answer("ContinueSensorCalibration", await client.call("ContinueSensorCalibration"))
    await client.websocket.close()

    # A calibration run for an array that is not there waits for it; its client goes away with
    # the run still waiting, and the host ends as usual.
    client = await connect(token)
    reply = await client.call("InitStream", stream="RunSensorCalibration", streamId="calibration",
                              parameters={"arrayIdentifier": "nobody"})
    print("STARTED RunSensorCalibration %s" % reply.get("ok"), flush=True)
    await client.websocket.close()
    client = await connect(token)
    answer("ContinueSensorCalibration", await client.call("ContinueSensorCalibration"))
    answer("RunCameraFocusTest", await client.call("RunCameraFocusTest", identifier="nobody"))
    answer("GetMicrophoneTestInfo", await client.call("GetMicrophoneTestInfo", arrayIdentifier="nobody"))
    answer("RunMicrophoneTest", await client.call("RunMicrophoneTest", arrayIdentifier="nobody"))
    answer("RunMicrophoneTest", await client.call("RunMicrophoneTest", arrayIdentifier="nobody",
                                                  audioPlayback="LOCAL"))
    # The published request schema names the three playback texts all the same.
    published = schemas["RunMicrophoneTest"]["requestSchema"]["properties"]["audioPlayback"]
    print("PLAYBACK TEXTS %s" % json.dumps(published.get("enum")), flush=True)
    await client.websocket.close()
    print("DONE", flush=True)


async def session(read_only_token, extended_token):
    await read_only(read_only_token)
    await extended(extended_token)


def main():
    program, read_only_token, extended_token = sys.argv[1:4]
    with hosted(program) as serving:
        if serving:
            asyncio.run(session(read_only_token, extended_token))


if __name__ == "__main__":
    main()
