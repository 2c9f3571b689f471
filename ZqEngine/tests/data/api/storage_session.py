"""Runs zq-api-host in the network namespace of this process and checks its recording-storage
commands and streams with a websocket client.

Usage: storage_session.py HOST_PROGRAM TOKEN FOLDER
Meant to run under `unshare -rn`: brings the loopback interface up, starts the host (with the demo
simulation) on its default port 8888 and, over python3-websockets with an extended-access token:
  - checks every published schema of the storage commands and streams with python3-jsonschema,
    and the example requests against their request schemas (refusing a weekday outside the seven
    names, a slicing interval of 1200 s and a purge age of 0, which the host refuses too);
  - checks the text of each refusal of a schedule the host cannot keep (the empty source, an end
    not after the start, a time that is no time), none of which is stored;
  - follows "RecordingSchedulesChanged", "RecordingSlicingOptionsChanged" and
    "PurgeStorageOptionsChanged" while it lists, adds, disables, enables and removes a schedule
    of the demo source, sets slicing and purge options and asks for avatars, validating every
    reply and stream message against its schema;
  - writes the stream messages to FOLDER/streams.jsonl for jq, and the host's log to
    FOLDER/host.log.
Prints "FAIL <what>" for each fault, "MESSAGES <count>" and "DONE"; ends the host with SIGTERM
and prints "HOST_EXIT <code>".
"""
import asyncio
import datetime
import json
import os
import sys

import jsonschema
import websockets
from session_client import Client, live_source, schema_error, timestamp
from hosted import hosted

SOURCE = "ws-test-source"  # a source that is not live: its slicing options are kept all the same
ADD_ERROR = "Error running command AddRecordingSchedule: "
COMMANDS = ["ListRecordingSchedules", "AddRecordingSchedule", "SetRecordingScheduleEnabled",
            "RemoveRecordingSchedule", "GetRecordingSlicingOptions", "SetRecordingSlicingOptions",
            "GetPurgeStorageOptions", "SetPurgeStorageOptions", "GetArrayAvatars"]
STREAMS = ["RecordingSchedulesChanged", "RecordingSlicingOptionsChanged", "PurgeStorageOptionsChanged"]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL %s" % text, flush=True)


def validate(what, instance, schema):
    error = schema_error(instance, schema)
    if error is not None:
        fail("%s: %s" % (what, error))


def refuses(schema, instance):
    return not jsonschema.Draft7Validator(schema).is_valid(instance)


async def session(token, folder):
    async with websockets.connect("ws://127.0.0.1:8888/", ping_interval=None, max_size=None) as websocket:
        await websocket.send(json.dumps({"accessToken": token}))
        await asyncio.wait_for(websocket.recv(), 30)
        client = Client(websocket)
        pump = asyncio.ensure_future(client.pump())
        listed = (await client.call("ListCommands"))["data"]["commandIdentifiers"]
        schemas = {}
        for name in COMMANDS:
            if name not in listed:
                fail("not listed: %s" % name)
                continue
            schemas[name] = (await client.call("GetCommandJsonSchema", commandIdentifier=name))["data"]
        for name in STREAMS:
            schemas[name] = (await client.call("GetStreamJsonSchema", commandIdentifier=name))["data"]
        for name, published in schemas.items():
            for key, schema in published.items():
                if key == "commandIdentifier":
                    continue
                try:
                    jsonschema.validators.validator_for(schema, default=jsonschema.Draft7Validator).check_schema(schema)
                except jsonschema.SchemaError as error:
                    fail("schema %s %s: %s" % (name, key, error.message))

        live = await live_source(client)
        if live is None:
            fail("no live source")
            return
        now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        start, end = now + datetime.timedelta(hours=2), now + datetime.timedelta(hours=3)
        schedule = {"enabled": True, "name": "evening", "repeatedWeekdays": ["Monday", "Friday"],
                    "startTime": timestamp(start), "endTime": timestamp(end)}
        examples = [
            ("ListRecordingSchedules", {"sourceIdentifier": live}, True),
            ("AddRecordingSchedule", {"sourceIdentifier": live, "schedule": schedule}, True),
            ("AddRecordingSchedule", {"sourceIdentifier": live,
                                      "schedule": dict(schedule, repeatedWeekdays=["monday"])}, False),
            ("SetRecordingSlicingOptions", {"sourceIdentifier": SOURCE, "intervalInSeconds": 900}, True),
            ("SetRecordingSlicingOptions", {"sourceIdentifier": SOURCE, "intervalInSeconds": 1200}, False),
            ("SetPurgeStorageOptions", {"onRecordingAge": 72}, True),
            ("SetPurgeStorageOptions", {"onRecordingAge": 0}, False),
            ("GetArrayAvatars", {"identifierType": "filePath", "identifier": "/x.vel", "targetSizeInPixels": 64}, True),
        ]
        for name, parameters, valid in examples:
            request = dict(parameters, command=name)
            if refuses(schemas[name]["requestSchema"], request) == valid:
                fail("schema of %s %s %s" % (name, "refuses" if valid else "accepts", json.dumps(parameters)))
            if not valid:
                reply = await client.call(name, **parameters)
                if reply.get("ok"):
                    fail("host accepts %s %s" % (name, json.dumps(parameters)))
                validate("error of " + name, reply, schemas[name]["errorSchema"])

        # Schedules the host cannot keep, each refused with its text before anything is stored.
        def iso(moment):
            return moment.strftime("%Y-%m-%dT%H:%M:%SZ")
        no_source = ("void ScheduledRecording::Storing::StoreRecordingSchedulesForSource(const "
                     "StreamGroupSourceIdentifier &, const std::map<RecordingScheduleIdentifier, RecordingSchedule> "
                     "&, const std::string &)No source identifier provided")
        not_after = 'The schedule\'s "endTime" %s is not after its "startTime" %s'
        no_time = 'ZqValue trying to get String as TimeStamp: "%s" is "%s"; a time is "ZqTimestamp:" and the UTC time'
        refusals = [
            ("the empty source", {"sourceIdentifier": "", "schedule": schedule}, no_source),
            ("an end before the start", {"sourceIdentifier": live,
                                         "schedule": dict(schedule, startTime=timestamp(end), endTime=timestamp(start))},
             not_after % (iso(start), iso(end))),
            ("an end at the start", {"sourceIdentifier": live, "schedule": dict(schedule, endTime=timestamp(start))},
             not_after % (iso(start), iso(start))),
            ("a start of tomorrow", {"sourceIdentifier": live, "schedule": dict(schedule, startTime="tomorrow")},
             no_time % ("startTime", "tomorrow")),
            ("a time without its prefix", {"sourceIdentifier": live,
                                           "schedule": dict(schedule, endTime="2026-01-01T10:00:00Z")},
             no_time % ("endTime", "2026-01-01T10:00:00Z")),
        ]
        for what, parameters, text in refusals:
            reply = await client.call("AddRecordingSchedule", **parameters)
            if not (reply.get("ok") is False and reply.get("error", "").startswith(ADD_ERROR + text)):
                fail("%s: %s" % (what, json.dumps(reply)))
            validate("refusal of " + what, reply, schemas["AddRecordingSchedule"]["errorSchema"])
        listed = await client.call("ListRecordingSchedules", sourceIdentifier=live)
        if listed.get("data") != {"sourceIdentifier": live, "schedules": []}:
            fail("a refused schedule was stored: %s" % json.dumps(listed))

        async def run(name, **parameters):
            reply = await client.call(name, **parameters)
            if not reply.get("ok"):
                fail("%s: %s" % (name, reply.get("error")))
                return {}
            validate("reply of " + name, reply, schemas[name]["responseSchema"])
            return reply["data"]

        for stream, parameters in [("RecordingSchedulesChanged", {"sourceIdentifier": live}),
                                   ("RecordingSlicingOptionsChanged", {"sourceIdentifier": SOURCE}),
                                   ("PurgeStorageOptionsChanged", {})]:
            reply = await client.call("InitStream", stream=stream, streamId=stream, parameters=parameters)
            if not reply.get("ok"):
                fail("InitStream %s: %s" % (stream, reply.get("error")))

        if await run("ListRecordingSchedules", sourceIdentifier=live) != {"sourceIdentifier": live, "schedules": []}:
            fail("a new source has schedules")
        added = await run("AddRecordingSchedule", sourceIdentifier=live, schedule=schedule)
        entries = added.get("schedules", [])
        if len(entries) != 1 or entries[0]["schedule"] != schedule:
            fail("added: %s" % json.dumps(added))
        identifier = entries[0]["scheduleIdentifier"] if entries else ""
        if len(identifier) != 8 or any(c not in "0123456789abcdef" for c in identifier):
            fail("identifier %r" % identifier)
        disabled = await run("SetRecordingScheduleEnabled", sourceIdentifier=live, scheduleIdentifier=identifier,
                             enabled=False)
        if [e["schedule"]["enabled"] for e in disabled.get("schedules", [])] != [False]:
            fail("disabled: %s" % json.dumps(disabled))
        await run("SetRecordingScheduleEnabled", sourceIdentifier=live, scheduleIdentifier=identifier, enabled=True)
        if await run("RemoveRecordingSchedule", sourceIdentifier=live, scheduleIdentifier=identifier) != \
                {"sourceIdentifier": live, "schedules": []}:
            fail("removed")

        if await run("GetRecordingSlicingOptions", sourceIdentifier=SOURCE) != {"sourceIdentifier": SOURCE}:
            fail("slicing without interval")
        if await run("SetRecordingSlicingOptions", sourceIdentifier=SOURCE, intervalInSeconds=1800) != \
                {"sourceIdentifier": SOURCE, "intervalInSeconds": 1800}:
            fail("slicing 1800")
        await run("SetRecordingSlicingOptions", sourceIdentifier=SOURCE)

        if await run("SetPurgeStorageOptions", onRecordingAge=72) != {"onRecordingAge": 72}:
            fail("purge 72 h")
        huge = await client.call("SetPurgeStorageOptions", onAvailableStorage=1e30)
        if huge.get("ok"):
            fail("purge accepts 1e30 GB")
        if await run("GetPurgeStorageOptions") != {"onRecordingAge": 72}:
            fail("purge options after refusal")
        await run("SetPurgeStorageOptions")

        for kind in ["sourceIdentifier", "fileUniqueIdentifier", "arrayIdentifier"]:
            if await run("GetArrayAvatars", identifierType=kind, identifier="nothing") != {"avatars": []}:
                fail("avatars of nothing by %s" % kind)
        missing = await client.call("GetArrayAvatars", identifierType="filePath", identifier="/nothing.vel")
        if missing.get("ok"):
            fail("avatars of a path outside the archive")

        # add, disable, enable, remove; two slicing sets; two purge sets. Each is sent before the
        # reply of the command that caused it, so all have come by now.
        if not await client.wait_streams(8):
            fail("stream messages: %d" % len(client.streams))
        for message in client.streams:
            validate("message of " + message["stream"], message, schemas[message["stream"]]["responseSchema"])
        counts = {name: sum(1 for m in client.streams if m["stream"] == name) for name in STREAMS}
        if counts != {"RecordingSchedulesChanged": 4, "RecordingSlicingOptionsChanged": 2,
                      "PurgeStorageOptionsChanged": 2}:
            fail("stream counts %s" % json.dumps(counts))
        with open(os.path.join(folder, "streams.jsonl"), "w") as out:
            for message in client.streams:
                out.write(json.dumps(message) + "\n")
        print("MESSAGES %d" % len(client.streams), flush=True)
        pump.cancel()


def main():
    program, token, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    with hosted(program, simulation=True, log=os.path.join(folder, "host.log")) as serving:
        if serving:
            asyncio.run(session(token, folder))
            print("DONE", flush=True)


if __name__ == "__main__":
    main()
