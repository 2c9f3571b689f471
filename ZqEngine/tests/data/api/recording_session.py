"""Runs zq-api-host in the network namespace of this process and checks the recording commands and
streams with websocket clients.

Usage: recording_session.py HOST_PROGRAM TOKEN READ_ONLY_TOKEN FOLDER
Meant to run under `unshare -rn` with one movie, clip.mp4, in the host's recordings folder:
brings the loopback interface up, starts the host (without the simulator) on its default port
8888 and, over python3-websockets:
  - with the read-only token (level 10): every recording command and stream is refused;
  - with the extended token (level 100): checks every published schema with python3-jsonschema,
    follows every recording stream while it reads and sets pre-buffers and slicing, lists the
    recording, refuses to delete paths that are no recording of the archive, deletes the
    recording, and stops the streams through the stream commands; every reply and stream
    message is validated against its schema;
  - writes the stream messages to FOLDER/streams.jsonl for jq.
The recordings are looked for below the folder that holds $XDG_DATA_HOME (the test's own).
Prints "FAIL <what>" for each fault, "MESSAGES <count>" and "DONE"; ends the host with SIGTERM
and prints "HOST_EXIT <code>".
"""
import asyncio
import json
import os
import sys

import jsonschema
import websockets
from session_client import Client, schema_error
from hosted import hosted

SOURCE = "ws-test-source"
COMMANDS = ["GetRecordingBuffer", "SetRecordingBuffer", "GetRecordingSlicingOptions", "SetRecordingSlicingOptions",
            "GetDiskStatus", "GetRecordingSourceStates", "DeleteRecordingFile", "ListRecordings", "GetDiskSpaceInfo"]
STREAMS = ["RecordingBufferChanged", "RecordingSlicingOptionsChanged", "OnDiskStatus", "OnConnectedDisksChanged",
           "RecordingSourceStateChanged", "DiskSpaceChanged"]
PRE_BUFFER_LIMIT = ("Error running command SetRecordingBuffer: RecordingManager::SetRecordingPreBufferLength: "
                    "Pre-buffer size has a max size of 10 seconds.")
GUARD = 60
failures = []


def fail(text):
    failures.append(text)
    print("FAIL %s" % text, flush=True)


def validate(what, instance, schema):
    error = schema_error(instance, schema)
    if error is not None:
        fail("%s: %s" % (what, error))


async def connect(token):
    websocket = await websockets.connect("ws://127.0.0.1:8888/", ping_interval=None, max_size=None)
    await websocket.send(json.dumps({"accessToken": token}))
    await asyncio.wait_for(websocket.recv(), 30)
    client = Client(websocket)
    client.task = asyncio.ensure_future(client.pump())
    return client


async def read_only(token):
    client = await connect(token)
    for name in COMMANDS:
        if (await client.call(name, sourceIdentifier="x", path="/x")).get("ok"):
            fail("read-only client runs %s" % name)
    for name in STREAMS:
        reply = await client.call("InitStream", stream=name, streamId="ro-" + name, parameters={"sourceIdentifier": "x"})
        if reply.get("ok"):
            fail("read-only client follows %s" % name)
    client.task.cancel()
    await client.websocket.close()


def find(filename):
    root = os.path.dirname(os.environ["XDG_DATA_HOME"])
    for folder, _, files in os.walk(root):
        if filename in files:
            return os.path.join(folder, filename)
    return os.path.join(root, filename)


async def session(token, read_only_token, folder):
    await read_only(read_only_token)
    client = await connect(token)
    listed = (await client.call("ListCommands"))["data"]["commandIdentifiers"]
    schemas = {}
    for name in COMMANDS:
        if name not in listed:
            fail("not listed: %s" % name)
            continue
        schemas[name] = (await client.call("GetCommandJsonSchema", commandIdentifier=name))["data"]
    for name in STREAMS:
        reply = await client.call("GetStreamJsonSchema", commandIdentifier=name)
        if not reply.get("ok"):
            fail("no stream %s" % name)
            continue
        schemas[name] = reply["data"]
    for name, published in schemas.items():
        for key, schema in published.items():
            if key == "commandIdentifier":
                continue
            try:
                jsonschema.validators.validator_for(schema, default=jsonschema.Draft7Validator).check_schema(schema)
            except jsonschema.SchemaError as error:
                fail("schema %s %s: %s" % (name, key, error.message))

    async def run(name, **parameters):
        reply = await client.call(name, **parameters)
        if not reply.get("ok"):
            fail("%s %s: %s" % (name, json.dumps(parameters), reply.get("error")))
            return {}
        validate("reply of " + name, reply, schemas[name]["responseSchema"])
        return reply["data"]

    async def refused(name, **parameters):
        reply = await client.call(name, **parameters)
        if reply.get("ok"):
            fail("host accepts %s %s" % (name, json.dumps(parameters)))
            return ""
        validate("error of " + name, reply, schemas[name]["errorSchema"])
        return reply.get("error")

    source = SOURCE
    if await run("GetRecordingSourceStates") != {"recordingSources": []}:
        fail("recording states while nothing records")

    for stream, parameters in [("RecordingBufferChanged", {"sourceIdentifier": source}),
                               ("RecordingSlicingOptionsChanged", {"sourceIdentifier": source}),
                               ("OnDiskStatus", {}), ("OnConnectedDisksChanged", {}),
                               ("RecordingSourceStateChanged", {}), ("DiskSpaceChanged", {})]:
        reply = await client.call("InitStream", stream=stream, streamId=stream, parameters=parameters)
        if not reply.get("ok"):
            fail("InitStream %s: %s" % (stream, reply.get("error")))

    # Pre-buffers: more than 10 s are refused first; a source that is not live is refused; the
    # length of any source can be read.
    if await refused("SetRecordingBuffer", sourceIdentifier=source, bufferSizeInSeconds=11) != PRE_BUFFER_LIMIT:
        fail("pre-buffer 11")
    if "no source with id " + source not in await refused("SetRecordingBuffer", sourceIdentifier=source,
                                                         bufferSizeInSeconds=5):
        fail("pre-buffer of a source that is not live")
    if (await run("GetRecordingBuffer", sourceIdentifier=source)).get("sourceIdentifier") != source:
        fail("pre-buffer of a source")
    if "Missing argument(s): 'sourceIdentifier'" not in await refused("GetRecordingBuffer"):
        fail("pre-buffer without source")
    # A slicing change is announced by its stream.
    await run("SetRecordingSlicingOptions", sourceIdentifier=source, intervalInSeconds=900)
    await client.messages("RecordingSlicingOptionsChanged", lambda data: data.get("intervalInSeconds") == 900)

    status = await run("GetDiskStatus")
    if status.get("status") not in ("none", "invalid", "disconnected", "full", "unknown"):
        fail("disk status %s" % json.dumps(status))
    space = await run("GetDiskSpaceInfo")
    if space.get("bytesTotal", 0) <= 0 or space["bytesUsed"] + space["bytesFree"] != space["bytesTotal"]:
        fail("disk space %s" % json.dumps(space))
    recorded = None
    for _ in range(GUARD * 10):
        listing = await run("ListRecordings")
        if listing.get("recordings"):
            recorded = listing["recordings"][0]
            break
        await asyncio.sleep(0.1)
    if recorded is None:
        fail("the recording is not listed")
    else:
        if recorded["filename"] != "clip.mp4" or recorded["type"] != "otherVideoFile" or \
                not recorded["start"] < recorded["end"]:
            fail("listed %s" % json.dumps(recorded))
        path = find(recorded["filename"])
        recordings = os.path.dirname(path)
        # Nothing but an indexed recording of a storage location is deleted.
        for other in ["/etc/hostname", os.path.join(recordings, "..", os.path.basename(recordings),
                                                    recorded["filename"] + "x"),
                      os.path.join(recordings, "sub", "..", "..", "outside.vel"), "relative.vel", ""]:
            error = await refused("DeleteRecordingFile", path=other)
            if not error.startswith("Error running command DeleteRecordingFile: "):
                fail("delete %r: %s" % (other, error))
        if not os.path.exists(path):
            fail("the recording %s is not found" % recorded["filename"])
        if await run("DeleteRecordingFile", path=path) != {}:
            fail("delete the recording")
        if os.path.exists(path):
            fail("the deleted recording is still there")
        if any(r["filename"] == recorded["filename"] for r in (await run("ListRecordings")).get("recordings", [])):
            fail("the deleted recording is listed")
        await refused("DeleteRecordingFile", path=path)

    # Stopped streams send nothing more: the stopped slicing stream misses the next change, whose
    # reply comes after the stream message it would have caused.
    for stream in STREAMS:
        reply = await client.call("StopStream", streamId=stream)
        if not reply.get("ok"):
            fail("StopStream %s: %s" % (stream, reply.get("error")))
    count = len(client.streams)
    await run("SetRecordingSlicingOptions", sourceIdentifier=source)
    if len(client.streams) != count:
        fail("a stopped stream sent %s" % json.dumps(client.streams[count:]))

    for message in client.streams:
        validate("message of " + message["stream"], message, schemas[message["stream"]]["responseSchema"])
    with open(os.path.join(folder, "streams.jsonl"), "w") as out:
        for message in client.streams:
            out.write(json.dumps(message) + "\n")
    print("MESSAGES %d" % len(client.streams), flush=True)
    client.task.cancel()
    await client.websocket.close()


def main():
    program, token, read_only_token, folder = sys.argv[1:5]
    with hosted(program) as serving:
        if serving:
            try:
                asyncio.run(session(token, read_only_token, folder))
            except asyncio.TimeoutError:
                fail("timed out")
            print("DONE", flush=True)


if __name__ == "__main__":
    main()
