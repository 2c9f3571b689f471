"""Drives the diagnostics commands of zq-api-host on the arrays of a private array network.

Usage: diagnostics_arrays_session.py HOST_PROGRAM EXTENDED_TOKEN TARGET SETTINGS_JSON LENS_JSON
Meant to run on the host side of a private network whose array side holds two simulated
generation-2 arrays: starts the host with --array-network (no simulator) and, as an extended
client,
  - prints the device stream's first two messages ("DEVICES <event> <identifier>" each, sorted);
  - starts the factory set-up of TARGET with SETTINGS_JSON twice, prints the replies and the last
    status message once every phase has finished ("REPLY <json>", "STATUS <json>");
  - writes the lens LENS_JSON as TARGET's camera calibration: the array reboots, and the device
    stream's further messages ("CHANGE <event> <identifier>") and the calibration states before
    and after are printed;
  - reads and writes TARGET's sensor calibration, describes its microphone test and plays the
    microphone test's reference signal.
Every reply and stream message is validated with python3-jsonschema against its published schema
("INVALID <what>: <reason>") and its keys' order is checked with jq ("KEY_ORDER <what>: <json>").
Ends with "DONE" and the host's "HOST_EXIT <code>".
"""
import asyncio
import json
import subprocess
import sys

from hosted import hosted
from session_client import connect, schema_error

COMMANDS = ["StartDeviceSetup", "GetCalibrationInfo", "WriteCameraCalibration", "GetCameraCalibration",
            "GetSensorCalibration", "WriteSensorCalibration", "GetMicrophoneTestInfo", "PlayMicrophoneTestSignal"]
STREAMS = ["ConnectedDevicesChanged", "GetDiagnosticsStatus", "DiagnosticsErrorStream"]
# jq filters on a reply's or a message's "data": its keys in the order they must come.
KEY_ORDER = {
    "StartDeviceSetup": '.data | keys_unsorted == ["errorType", "errorDescription"]',
    "GetCalibrationInfo": '.data | keys_unsorted == ["camera", "sensor", "audio"]',
    "GetDiagnosticsStatus": '.data | (keys_unsorted == ["phases", "name", "description", "type"]) and '
                            '(.phases | all(keys_unsorted | ((. - ["phaseProgress"])[0:4] == ["phaseName", "phaseStatus", '
                            '"phaseResult", "measurements"]) and (index("phaseProgress") | . == null or . == 1)))',
    "ConnectedDevicesChanged": '.data | (keys_unsorted == ["array", "event"]) and (.array | keys_unsorted == '
                               '["arrayIdentifier", "arrayFamily", "arraySerialNumber", "arrayArticleNumber", '
                               '"arrayRevisionNumber", "arrayFirmwareVersion", "arrayStaticConfigVersion"])',
    "WriteCameraCalibration": '.data | keys_unsorted == ["status"] or keys_unsorted == ["status", "message"]',
    "WriteSensorCalibration": '.data | keys_unsorted == ["status"] or keys_unsorted == ["status", "message"]',
    "GetMicrophoneTestInfo": '.data | keys_unsorted == ["criteriaTitle", "criteriaDescription", "criteriaVersion", '
                             '"microphoneCount", "supportsAudioPlayback"]',
    "PlayMicrophoneTestSignal": '.data | keys_unsorted == ["status"]',
}
schemas = {}


def check(kind, name, message):
    text = json.dumps(message, separators=(",", ":"))
    ok = message.get("ok")
    error = schema_error(message, schemas[name]["responseSchema" if ok else "errorSchema"])
    if error is not None:
        print("INVALID %s %s: %s" % (kind, name, error), flush=True)
    if ok and name in KEY_ORDER:
        if subprocess.run(["jq", "-e", KEY_ORDER[name]], input=text, text=True,
                          stdout=subprocess.DEVNULL).returncode != 0:
            print("KEY_ORDER %s: %s" % (name, text), flush=True)
    return text


async def call(client, name, **parameters):
    reply = await client.call(name, **parameters)
    reply.pop("id", None)
    print("REPLY %s" % check("REPLY", name, reply), flush=True)
    return reply


def devices(client):
    return [m for m in client.streams if m["stream"] == "ConnectedDevicesChanged"]


async def changes(client, known):
    """Waits for the device stream's two messages after the first `known` ones and prints them."""
    await client.until(lambda: len(devices(client)) >= known + 2)
    for message in devices(client)[known:known + 2]:
        print("CHANGE %s %s" % (message["data"]["event"], message["data"]["array"]["arrayIdentifier"]), flush=True)


async def session(token, target, settings, lens):
    client = await connect(token)
    for name in COMMANDS:
        schemas[name] = (await client.call("GetCommandJsonSchema", commandIdentifier=name))["data"]
    for name in STREAMS:
        schemas[name] = (await client.call("GetStreamJsonSchema", commandIdentifier=name))["data"]
        reply = await client.call("InitStream", stream=name, streamId=name, parameters={})
        print("STARTED %s %s" % (name, reply.get("ok")), flush=True)

    await client.messages("ConnectedDevicesChanged", count=2)
    first = devices(client)
    for line in sorted("DEVICES %s %s" % (m["data"]["event"], m["data"]["array"]["arrayIdentifier"]) for m in first):
        print(line, flush=True)

    await call(client, "StartDeviceSetup", identifier=target, factorySettings=settings, arraySetupMode="factoryOnly")
    # The set-up waits a second for the array before it writes: a second start comes while it runs.
    await call(client, "StartDeviceSetup", identifier=target, factorySettings=settings, arraySetupMode="factoryOnly")

    def ended(data):
        return data["phases"] and all(p["phaseStatus"] == "Finished" for p in data["phases"])
    status = (await client.messages("GetDiagnosticsStatus", ended))[-1]
    print("STATUS %s" % check("STREAM", "GetDiagnosticsStatus", status), flush=True)
    for message in client.streams:
        if message["stream"] == "DiagnosticsErrorStream":
            print("ERROR %s" % check("STREAM", "DiagnosticsErrorStream", message), flush=True)

    # The set-up ends with the array's restart.
    await changes(client, len(first))

    await call(client, "GetCalibrationInfo", arrayIdentifier=target)
    await call(client, "GetCameraCalibration", arrayIdentifier=target)
    # The lens goes into the array's memory, and the array restarts to take it.
    before = len(devices(client))
    await call(client, "WriteCameraCalibration", arrayIdentifier=target, lenses=[lens])
    await changes(client, before)
    for message in devices(client):
        check("STREAM", "ConnectedDevicesChanged", message)
    await call(client, "GetCalibrationInfo", arrayIdentifier=target)
    await call(client, "GetCameraCalibration", arrayIdentifier=target)
    await call(client, "GetSensorCalibration", arrayIdentifier=target)
    await call(client, "WriteSensorCalibration", arrayIdentifier=target,
               calibration={"Version": "1.1.0", "Sensors": []})
    await call(client, "GetMicrophoneTestInfo", arrayIdentifier=target)
    await call(client, "PlayMicrophoneTestSignal")
    await client.websocket.close()
    print("DONE", flush=True)


def main():
    program, token, target, settings, lens = sys.argv[1:6]
    with hosted(program, ["--array-network"], echo_rest=True) as serving:
        if serving:
            asyncio.run(session(token, target, json.loads(settings), json.loads(lens)))


if __name__ == "__main__":
    main()
