"""Runs zq-api-host in the network namespace of this process, adds 1,000 recording schedules of a
source that is not live at once with a websocket client, and reads them back from the host and
from a restarted host.

Usage: schedules_bulk_session.py HOST_PROGRAM TOKEN FOLDER
Meant to run under `unshare -rn`: brings the loopback interface up, starts the host (with the demo
simulation) on its default port 8888 and, over python3-websockets with an extended-access token:
  - sends 1,000 "AddRecordingSchedule" for a source that is not live (an array switched off, while
    the demo array is), each with a name of its own, without waiting for a reply in between, and
    checks that each succeeds and lists its schedule under an identifier of 8 lowercase
    hexadecimal digits, all 1,000 of them distinct;
  - lists the source's schedules: the 1,000, each as added;
  - ends the host with SIGTERM, starts it again (without the simulator) and lists them once more:
    the same 1,000;
  - writes the identifiers, sorted, to FOLDER/identifiers.json for jq.
Prints "FAIL <what>" for each fault, "ADDED <count> DISTINCT <count>", "LISTED <count>",
"RESTARTED <count> SAME <yes|no>", "DONE", and "HOST_EXIT <code>" after each host.
"""
import asyncio
import datetime
import json
import os
import re
import sys
import time

from hosted import hosted
from session_client import GUARD, connect, timestamp

COUNT = 1000
SOURCE = "switched-off-array"
IDENTIFIER = re.compile(r"^[0-9a-f]{8}$")
failures = []


def fail(text):
    failures.append(text)
    print("FAIL %s" % text, flush=True)


def schedule(number, base):
    start = base + datetime.timedelta(minutes=number)
    return {"enabled": True, "name": "bulk-%04d" % number, "repeatedWeekdays": [],
            "startTime": timestamp(start), "endTime": timestamp(start + datetime.timedelta(minutes=30))}


def by_name(schedules):
    """{name: (identifier, schedule)} of a schedule list."""
    return {entry["schedule"]["name"]: (entry["scheduleIdentifier"], entry["schedule"]) for entry in schedules}


async def add_all(token, sent):
    client = await connect(token)
    source = SOURCE
    began = time.monotonic()
    for number in range(COUNT):
        client.number += 1
        await client.websocket.send(json.dumps({"command": "AddRecordingSchedule", "id": client.number,
                                                "sourceIdentifier": source, "schedule": sent[number]}))
    # The replies are awaited as they come: a slow host may take long over a thousand, but each
    # must follow the one before within the guard.
    while len(client.replies) < COUNT:
        seen = len(client.replies)
        await client.until(lambda: len(client.replies) > seen)
    print("SECONDS %.1f" % (time.monotonic() - began), flush=True)
    identifiers = {}
    first = client.number - COUNT + 1
    for number in range(COUNT):
        reply = client.replies.get(first + number, {})
        if not reply.get("ok"):
            fail("add %d: %s" % (number, reply.get("error")))
            continue
        listed = by_name(reply["data"]["schedules"])
        name = sent[number]["name"]
        if name not in listed:
            fail("add %d does not list its schedule" % number)
            continue
        identifier, stored = listed[name]
        if not IDENTIFIER.match(identifier):
            fail("identifier %r" % identifier)
        if stored != sent[number]:
            fail("add %d stored %s" % (number, json.dumps(stored)))
        identifiers[name] = identifier
    print("ADDED %d DISTINCT %d" % (len(identifiers), len(set(identifiers.values()))), flush=True)
    listed = await client.call("ListRecordingSchedules", sourceIdentifier=source)
    schedules = listed.get("data", {}).get("schedules", [])
    print("LISTED %d" % len(schedules), flush=True)
    if by_name(schedules) != {name: (identifiers[name], sent[number]) for number, name in
                              enumerate(s["name"] for s in sent) if name in identifiers}:
        fail("the listing differs from the replies")
    client.task.cancel()
    await client.websocket.close()
    return source, identifiers


async def list_again(token, source):
    client = await connect(token)
    listed = await client.call("ListRecordingSchedules", sourceIdentifier=source)
    client.task.cancel()
    await client.websocket.close()
    return listed.get("data", {}).get("schedules", [])


def main():
    program, token, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    base = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) + datetime.timedelta(days=1)
    sent = [schedule(number, base) for number in range(COUNT)]
    source, identifiers = "", {}
    with hosted(program, simulation=True) as serving:
        if serving:
            source, identifiers = asyncio.run(add_all(token, sent))
    with open(os.path.join(folder, "identifiers.json"), "w") as out:
        json.dump(sorted(identifiers.values()), out)
    with hosted(program) as serving:
        if serving:
            again = by_name(asyncio.run(asyncio.wait_for(list_again(token, source), GUARD)))
            same = again == {s["name"]: (identifiers.get(s["name"]), s) for s in sent}
            print("RESTARTED %d SAME %s" % (len(again), "yes" if same else "no"), flush=True)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
