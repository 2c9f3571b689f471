"""Runs the microphone test of zq-api-host's demo array from outside, over python3-websockets.

Usage: microphone_test_session.py HOST_ADDRESS EXTENDED_TOKEN
The host serves its API on HOST_ADDRESS:8888 and, with --recording-server, its command websocket
on HOST_ADDRESS:8081. The demo array's identifier, new at every start of the host, is read from
the live resource's "GetConnectedSources" on the command websocket (the "ArrayIdentifier" of the
microphone array group); the microphone test then runs over the API. Each microphone list is
checked against the demo array's description as scripts/make-array-descriptions.py writes it.
Prints:
  "SOURCES <n> ARRAYS <m>" the sources and microphone array groups that "GetConnectedSources" lists;
  "INFO <compact JSON>" the data of "GetMicrophoneTestInfo";
  "TEST <playback>: <n> microphones as described, each classified (<text> <count>, ...), passed
  <true|false> as the criteria say" for "RunMicrophoneTest" with "off" and "external" (the
  criteria of an array without criteria of its own: every microphone "OK"), or
  "TEST <playback> BAD <why>";
  "UNKNOWN <error>" for a playback text that is not one of the three;
  then "DONE".
"""
import asyncio
import importlib.util
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session_client import connect, connected_sources  # noqa: E402

GUARD = 60
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts",
                      "make-array-descriptions.py")
CLASSIFICATIONS = {"OK", "UNUSED", "EXTREME_HIGH", "EXTREME_NOISY", "HIGH", "NOISY", "EXTREME_LOW", "LOW", "DEAD",
                   "GHOST"}


def description():
    """The demo array's microphones, (name, position), as its description is written."""
    sys.path.insert(0, os.path.dirname(SCRIPT))
    located = importlib.util.spec_from_file_location("make_array_descriptions", SCRIPT)
    module = importlib.util.module_from_spec(located)
    located.loader.exec_module(module)
    return [(module.microphone_name(i), module.microphone_position(i)) for i in range(module.MICROPHONES)]


async def array_identifiers(address):
    """The sources and the identifiers of their microphone array groups, from the live resource."""
    sources = await connected_sources(address)
    identifiers = []
    for source in sources:
        for group in source["inputStreams"]:
            attributes = group["attributes"]
            if attributes.get("Type") == "MicrophoneArray":
                identifiers.append(attributes["ArrayIdentifier"])
    return len(sources), identifiers


def summary(playback, data, microphones):
    mics = data.get("mics")
    if not isinstance(mics, list) or len(mics) != len(microphones):
        return "TEST %s BAD %d microphones" % (playback, len(mics) if isinstance(mics, list) else -1)
    counts = {}
    for mic, (name, position) in zip(mics, microphones):
        if list(mic) != ["name", "position", "classification"]:
            return "TEST %s BAD keys %s" % (playback, list(mic))
        if mic["name"] != name:
            return "TEST %s BAD name %s where the description has %s" % (playback, mic["name"], name)
        at = mic["position"]
        if any(not math.isclose(at[axis], value, abs_tol=1e-6) for axis, value in zip("xyz", position)):
            return "TEST %s BAD position of %s: %s" % (playback, name, at)
        if mic["classification"] not in CLASSIFICATIONS:
            return "TEST %s BAD classification %r" % (playback, mic["classification"])
        counts[mic["classification"]] = counts.get(mic["classification"], 0) + 1
    passed = data.get("passed")
    # The criteria of an array without criteria of its own: every microphone OK.
    if passed != (counts.get("OK", 0) == len(mics)):
        return "TEST %s BAD passed %r with %s" % (playback, passed, counts)
    classified = ", ".join("%s %d" % (text, counts[text]) for text in sorted(counts))
    return "TEST %s: %d microphones as described, each classified (%s), passed %s as the criteria say" % (
        playback, len(mics), classified, json.dumps(passed))


async def session(address, token):
    api = await connect(token, "ws://%s:8888/" % address)
    # The host's simulated array plays before it says that it serves.
    sources, identifiers = await array_identifiers(address)
    print("SOURCES %d ARRAYS %d" % (sources, len(identifiers)), flush=True)
    if len(identifiers) != 1:
        return
    identifier = identifiers[0]
    reply = await api.call("GetMicrophoneTestInfo", arrayIdentifier=identifier)
    print("INFO %s" % json.dumps(reply.get("data", reply), separators=(",", ":")), flush=True)
    microphones = description()
    for playback in ("off", "external"):
        reply = await api.call("RunMicrophoneTest", arrayIdentifier=identifier, audioPlayback=playback)
        if not reply.get("ok"):
            print("TEST %s BAD %s" % (playback, reply.get("error")), flush=True)
            continue
        print(summary(playback, reply["data"], microphones), flush=True)
    reply = await api.call("RunMicrophoneTest", arrayIdentifier=identifier, audioPlayback="LOCAL")
    print("UNKNOWN %s" % json.dumps(reply.get("error")), flush=True)
    await api.websocket.close()


def main():
    address, token = sys.argv[1], sys.argv[2]
    asyncio.run(session(address, token))
    print("DONE", flush=True)


main()
