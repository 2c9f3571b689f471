"""Runs zq-api-host in the network namespace of this process and schedules a recording of the demo
array before the array appears, with a websocket client.

Usage: schedule_before_array_session.py HOST_PROGRAM TOKEN FOLDER
Meant to run under `unshare -rn`: brings the loopback interface up and, over python3-websockets
with an extended-access token:
  - starts the host with the demo simulation and learns the demo array's source identifier (the
    recording states name it while every live source records for a moment); ends that host;
  - starts the host again with the simulation held back (--simulation-on-input): no source is
    live, nothing records;
  - adds a one-off schedule of the demo source whose window began a second ago: the reply lists
    it under its identifier, and still nothing records;
  - lets the simulation start: the demo array records, its recording state naming the scheduled
    trigger as the one that asks for it;
  - once a second is recorded, removes the schedule: the recording ends and the archive lists it,
    for the demo source, begun after the array appeared.
The hosts' logs go to FOLDER/first-host.log and FOLDER/held-host.log. Prints "FAIL <what>" for
each fault, "SOURCE <identifier>", "RECORDED <seconds>", "DONE", and
"HOST_EXIT <code>" after each host.
"""
import asyncio
import datetime
import os
import re
import sys
import time

from hosted import hosted, hosted_with_held_simulation
from session_client import GUARD, connect, live_source, timestamp

failures = []


def fail(text):
    failures.append(text)
    print("FAIL %s" % text, flush=True)


async def learn_source(token):
    client = await connect(token)
    source = await live_source(client)
    client.task.cancel()
    await client.websocket.close()
    return source


def state_of(data, source):
    for entry in data["recordingSources"]:
        if entry["sourceIdentifier"] == source:
            return entry
    return None


async def schedule_before(token, source, release):
    # What the held host records begins after this; the first host's recording lies before it.
    held = time.time_ns()
    client = await connect(token)
    if (await client.call("GetRecordingSourceStates"))["data"] != {"recordingSources": []}:
        fail("something records before the array appeared")
    reply = await client.call("InitStream", stream="RecordingSourceStateChanged", streamId="states", parameters={})
    if not reply.get("ok"):
        fail("InitStream: %s" % reply.get("error"))
        return
    now = datetime.datetime.now(datetime.timezone.utc)
    schedule = {"enabled": True, "name": "before the array", "repeatedWeekdays": [],
                "startTime": timestamp(now - datetime.timedelta(seconds=1)),
                "endTime": timestamp(now + datetime.timedelta(hours=1))}
    added = await client.call("AddRecordingSchedule", sourceIdentifier=source, schedule=schedule)
    if not added.get("ok"):
        fail("add: %s" % added.get("error"))
        return
    entries = added["data"]["schedules"]
    if len(entries) != 1 or entries[0]["schedule"] != schedule or \
            not re.match(r"^[0-9a-f]{8}$", entries[0]["scheduleIdentifier"]):
        fail("added: %s" % entries)
        return
    identifier = entries[0]["scheduleIdentifier"]
    listed = await client.call("ListRecordingSchedules", sourceIdentifier=source)
    if listed.get("data", {}).get("schedules") != entries:
        fail("listed: %s" % listed)
    if (await client.call("GetRecordingSourceStates"))["data"] != {"recordingSources": []}:
        fail("the schedule of a source that is not live records something")
    if any(state_of(m["data"], source) for m in client.streams):
        fail("the source records before it appeared")

    released = time.time_ns()
    release()

    def recording(data):
        entry = state_of(data, source)
        return entry is not None and entry["recordingState"] == "Recording" and any(
            t["type"] == "scheduled" and t["isActive"] for t in entry["triggerStates"])
    try:
        await client.messages("RecordingSourceStateChanged", recording)
    except asyncio.TimeoutError:
        fail("the array that appeared does not record for its schedule: %s" % client.streams[-3:])
        return
    # A second of it: a recording without recorded time leaves no file.
    deadline = time.monotonic() + GUARD
    while time.monotonic() < deadline:
        entry = state_of((await client.call("GetRecordingSourceStates"))["data"], source)
        if entry is not None and entry["recordedLengthInSeconds"] >= 1.0:
            break
        await asyncio.sleep(0.1)
    removed = await client.call("RemoveRecordingSchedule", sourceIdentifier=source, scheduleIdentifier=identifier)
    if removed.get("data") != {"sourceIdentifier": source, "schedules": []}:
        fail("removed: %s" % removed)
    try:
        await client.messages("RecordingSourceStateChanged", lambda data: state_of(data, source) is None or
                              state_of(data, source)["recordingState"] == "NotRecording")
    except asyncio.TimeoutError:
        fail("the recording goes on without its schedule")
        return
    # The archive lists the closed file once it has read it.
    deadline = time.monotonic() + GUARD
    recorded = []
    while not recorded and time.monotonic() < deadline:
        listing = (await client.call("ListRecordings"))["data"]["recordings"]
        # The simulation's first block may be stamped a moment before the client's clock read
        # "released": nothing recorded before it, as checked above, so the held host's own count.
        recorded = [r for r in listing if r["sourceIdentifier"] == source and r["start"] >= held]
        if not recorded:
            await asyncio.sleep(0.1)
    if len(recorded) != 1:
        fail("recordings of the source after it appeared (at %d, held host from %d): %s of %s" % (released, held, recorded, listing))
    else:
        print("RECORDED %.1f" % ((recorded[0]["end"] - recorded[0]["start"]) / 1e9), flush=True)
    client.task.cancel()
    await client.websocket.close()


def main():
    program, token, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    source = None
    with hosted(program, simulation=True, log=os.path.join(folder, "first-host.log")) as serving:
        if serving:
            source = asyncio.run(learn_source(token))
    if source is None:
        fail("the demo array's source is not known")
    else:
        print("SOURCE %s" % source, flush=True)
        with hosted_with_held_simulation(program, log=os.path.join(folder, "held-host.log")) as (serving, release):
            if serving:
                asyncio.run(asyncio.wait_for(schedule_before(token, source, release), 5 * GUARD))
            else:
                fail("the held host does not serve")
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
