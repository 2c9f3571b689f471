"""Upgrades an outdated array through zq-api-host's device set-up, from outside (python3-websockets).

Usage: firmware_upgrade_session.py HOST_PROGRAM EXTENDED_TOKEN TARGET
Meant to run on the host side of a private network whose array side holds one simulated
generation-2 array TARGET whose firmware is older than the newest release of its type: starts the
host with --array-network --recording-server (no simulator) and, as an extended client,
  - prints the device stream's first message ("DEVICE <event> <identifier> <firmware>");
  - prints the microphone arrays that the live resource lists ("USED <n> <firmware>...", from
    "GetConnectedSources" on the command websocket of port 8081);
  - starts the firmware-only device set-up of TARGET ("REPLY <json>") and, once every phase has
    finished, prints each phase ("PHASE <name> <status> <result>") and every error message of the
    diagnostics ("ERROR <description>");
  - prints the device stream's next two messages, the array's restart, as DEVICE lines;
  - waits until the live resource lists a microphone array and prints it as a USED line ("USED 0"
    when none came within the guard).
Ends with "DONE" and the host's "HOST_EXIT <code>".
"""
import asyncio
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hosted import hosted  # noqa: E402
from session_client import GUARD, connect, connected_sources  # noqa: E402

STREAMS = ["ConnectedDevicesChanged", "GetDiagnosticsStatus", "DiagnosticsErrorStream"]


async def used_arrays():
    """The firmware of each microphone array group of the live sources."""
    return [group["attributes"].get("ArrayFirmwareVersion", "?")
            for source in await connected_sources() for group in source["inputStreams"]
            if group["attributes"].get("Type") == "MicrophoneArray"]


def used_line(firmwares):
    return " ".join(["USED %d" % len(firmwares), *firmwares])


def devices(client):
    return [m["data"] for m in client.streams if m["stream"] == "ConnectedDevicesChanged"]


def device_line(data):
    array = data["array"]
    return "DEVICE %s %s %s" % (data["event"], array["arrayIdentifier"], array["arrayFirmwareVersion"])


async def session(token, target):
    client = await connect(token)
    for name in STREAMS:
        await client.call("InitStream", stream=name, streamId=name, parameters={})
    await client.until(lambda: len(devices(client)) >= 1)
    print(device_line(devices(client)[0]), flush=True)
    print(used_line(await used_arrays()), flush=True)

    reply = await client.call("StartDeviceSetup", identifier=target, factorySettings={}, arraySetupMode="firmwareOnly")
    reply.pop("id", None)
    print("REPLY %s" % json.dumps(reply, separators=(",", ":")), flush=True)

    def ended(data):
        return data["phases"] and all(p["phaseStatus"] == "Finished" for p in data["phases"])
    status = (await client.messages("GetDiagnosticsStatus", ended))[-1]["data"]
    for phase in status["phases"]:
        print("PHASE %s %s %s" % (phase["phaseName"], phase["phaseStatus"], phase["phaseResult"]), flush=True)
    for message in client.streams:
        if message["stream"] == "DiagnosticsErrorStream":
            print("ERROR %s" % message["data"].get("errorDescription"), flush=True)
    await client.until(lambda: len(devices(client)) >= 3)
    for data in devices(client)[1:3]:
        print(device_line(data), flush=True)

    # The connections take the restarted array after the device stream has announced it; the
    # live resource announces nothing: it is asked again until it lists the array.
    deadline = asyncio.get_running_loop().time() + GUARD
    firmwares = await used_arrays()
    while not firmwares and asyncio.get_running_loop().time() < deadline:
        await asyncio.sleep(0.2)
        firmwares = await used_arrays()
    print(used_line(firmwares), flush=True)
    await client.websocket.close()
    print("DONE", flush=True)


def main():
    program, token, target = sys.argv[1:4]
    with hosted(program, ["--array-network", "--recording-server"], log=os.environ.get("FW_HOST_LOG")) as serving:
        if serving:
            asyncio.run(session(token, target))


if __name__ == "__main__":
    main()
