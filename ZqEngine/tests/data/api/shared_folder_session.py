"""Runs two programs on one set of data folders and starts a third on them again and again.

Usage: shared_folder_session.py HOST_PROGRAM WINDOW_PROGRAM TOKEN UNIT_FOLDER SECONDS STARTS LOGS
Meant to run under `unshare -rn` with $DISPLAY naming an X server and the XDG folders the test's
own, the demo array installed in them and TOKEN an extended token of the host:
  - starts `HOST_PROGRAM --recording-server` (playing the demo simulation) and, once it serves,
    adds a recording schedule of its live source from now for SECONDS seconds over the External
    API; the window's settings get the same schedule, and WINDOW_PROGRAM (the window) starts;
  - once both record, starts `HOST_PROGRAM --no-simulator --unit-simulation UNIT_FOLDER` STARTS
    times, each until it has started and then with SIGTERM, while a client asks the recording
    server for its recording states 20 times a second (each question once the last is answered);
    the server's relay session file stays its own;
  - once the schedule's end has stopped both recordings, ends the window and the recording server
    with SIGTERM, reads back every LMDB environment below $XDG_DATA_HOME (python3-lmdb, each
    entry of each database) and every JSON store of the key-value stores, and has a host started
    afterwards index the recordings folder anew and list every recording of it.
The programs' standard error goes to LOGS/<name>.log. Prints "FAIL <what>" for each fault,
"START <n> EXIT <code>" for each start of the unit's host, "ANSWERS <count> SLOWEST <ms>",
"ENVIRONMENT <path> <entries>", "STORE <path>", "RECORDING <name> <bytes>" and "DONE".
"""
import asyncio
import json
import os
import re
import signal
import subprocess
import sys
import time

import lmdb
from session_client import Client, connect, live_source

GUARD = 120
failures = []


def fail(text):
    failures.append(text)
    print("FAIL %s" % text, flush=True)


class Program:
    """A program whose output (standard output and error) is read line by line on the event loop
    as long as it runs, into its log; lines are waited for as events."""

    started = []  # every program started, so that none outlives the session

    def __init__(self, name, command, logs):
        self.name = name
        self.log = open(os.path.join(logs, name + ".log"), "a")
        self.command = command
        self.process = None
        self.lines = []
        self.ended = False
        self.changed = asyncio.Condition()

    async def start(self):
        # A long line must not stop the reading: the program would block on a full pipe.
        self.process = await asyncio.create_subprocess_exec(*self.command, stdout=asyncio.subprocess.PIPE,
                                                            stderr=subprocess.STDOUT, start_new_session=True,
                                                            limit=1 << 24)
        Program.started.append(self)
        self.reader = asyncio.ensure_future(self.read())

    async def read(self):
        while True:
            line = await self.process.stdout.readline()
            async with self.changed:
                if not line:
                    self.ended = True
                    self.changed.notify_all()
                    return
                text = line.decode(errors="replace").rstrip("\n")
                self.log.write(text + "\n")
                self.lines.append(text)
                self.changed.notify_all()

    async def until_line(self, predicate, what, count=1, guard=GUARD):
        """The `count`th line that satisfies the predicate; FAIL when the output ends or the guard
        (seconds) passes first."""
        def found():
            matching = [line for line in self.lines if predicate(line)]
            return matching[count - 1] if len(matching) >= count else None
        try:
            async with self.changed:
                await asyncio.wait_for(self.changed.wait_for(lambda: found() is not None or self.ended), guard)
        except asyncio.TimeoutError:
            fail("%s: no %s within %d s" % (self.name, what, guard))
            return None
        line = found()
        if line is None:
            fail("%s ended before %s" % (self.name, what))
        return line

    async def stop(self):
        """SIGTERM and the exit code."""
        if self.process.returncode is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            code = await asyncio.wait_for(self.process.wait(), GUARD)
        except asyncio.TimeoutError:
            fail("%s did not end within %d s of SIGTERM" % (self.name, GUARD))
            self.process.kill()
            code = await self.process.wait()
        await self.reader
        self.log.flush()
        return code


def timestamp(seconds):
    return "ZqTimestamp:" + time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def settings(program):
    return os.path.join(os.environ["XDG_DATA_HOME"], "Brellix", os.path.basename(program))


async def answers(client, stop, figures):
    """Asks the recording server until `stop` is set; notes each answer's time."""
    while not stop.is_set():
        began = time.monotonic()
        try:
            reply = await asyncio.wait_for(client.call("GetRecordingSourceStates"), 10)
        except asyncio.TimeoutError:
            fail("the recording server did not answer within 10 s")
            return
        if not reply.get("ok"):
            fail("the recording server answered %s" % reply)
        figures.append((time.monotonic() - began) * 1000)
        # A client's pace, not a wait for anything: the questions take little of the machine.
        await asyncio.sleep(0.05)


def read_back(root):
    """Reads every LMDB environment and JSON store below `root`."""
    for folder, folders, files in os.walk(root):
        if "data.mdb" in files:
            folders[:] = []
            try:
                env = lmdb.open(folder, max_dbs=4096, readonly=True, lock=False)
                entries = 0
                with env.begin() as txn:
                    names = []
                    for key, value in txn.cursor():
                        entries += 1
                        names.append(key)
                    for name in names:
                        try:
                            database = env.open_db(name, txn=txn, create=False)
                        except lmdb.Error:
                            continue  # a plain entry of the unnamed database
                        for key, value in txn.cursor(db=database):
                            entries += 1
                            bytes(value)
                env.close()
                print("ENVIRONMENT %s %d" % (os.path.relpath(folder, root), entries), flush=True)
            except lmdb.Error as error:
                fail("%s cannot be read: %s" % (folder, error))
        elif os.path.basename(folder) == "ZqKeyValueAtomicStore":
            for name in files:
                path = os.path.join(folder, name)
                if ".temp-" in name:
                    fail("%s is left behind" % path)
                    continue
                try:
                    with open(path) as store:
                        json.load(store)
                    print("STORE %s" % os.path.relpath(path, root), flush=True)
                except (OSError, ValueError) as error:
                    fail("%s cannot be read: %s" % (path, error))


async def main(*arguments):
    try:
        await session(*arguments)
    finally:
        # A session that failed half-way leaves none of its programs running.
        for program in Program.started:
            if program.process.returncode is None:
                program.process.kill()
                await program.process.wait()


async def session(host, window, token, unit_folder, seconds, starts, logs):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    server = Program("recording-server", [host, "--recording-server"], logs)
    await server.start()
    if await server.until_line(lambda line: line == "RECORDING SERVER 8081", "RECORDING SERVER 8081") is None:
        return
    relay_file = os.path.join(settings(host), "relay-session")
    with open(relay_file) as relay:
        relay_session = relay.read()
    client = await connect(token)
    source = await live_source(client)
    if source is None:
        fail("the recording server has no live source")
        return
    # Learning the source made a recording of a moment: it is no recording of the programs here.
    probe = await server.until_line(lambda line: "New file path: " in line, "the live source's probe recording")
    if probe is None:
        return
    path = probe.split("New file path: ", 1)[1]
    # Deleted once the server lists it: the line comes when the recording begins, and the server
    # deletes only the recordings it has indexed, once they have ended.
    deadline = time.monotonic() + GUARD
    while time.monotonic() < deadline:
        listing = (await client.call("ListRecordings")).get("data", {}).get("recordings", [])
        if any(entry.get("filename") == os.path.basename(path) for entry in listing):
            break
        await asyncio.sleep(0.1)
    reply = await client.call("DeleteRecordingFile", path=path)
    if not reply.get("ok"):
        fail("the probe recording stays: %s" % reply)
        return
    began = time.time()
    end = began + seconds
    schedule = {"enabled": True, "name": "shared", "startTime": timestamp(began), "endTime": timestamp(end),
                "repeatedWeekdays": []}
    reply = await client.call("AddRecordingSchedule", sourceIdentifier=source, schedule=schedule)
    if not reply.get("ok"):
        fail("the schedule was refused: %s" % reply)
        return
    # The window's store gets the document the server keeps.
    stored = os.path.join(settings(host), "ZqKeyValueAtomicStore", "RecordingSchedulesConfig")
    own = os.path.join(settings(window), "ZqKeyValueAtomicStore")
    os.makedirs(own, mode=0o700, exist_ok=True)
    with open(stored) as document, open(os.path.join(own, "RecordingSchedulesConfig"), "w") as copy:
        copy.write(document.read())
    os.chmod(os.path.join(own, "RecordingSchedulesConfig"), 0o600)

    started = "SystemEvent: message Storage, RecordingStarted"
    shown = Program("window", [window], logs)
    await shown.start()
    if await shown.until_line(lambda line: started in line, "recording") is None:
        return
    states = await client.call("GetRecordingSourceStates")
    print("SERVER STATES %s" % json.dumps(states.get("data")), flush=True)

    stop = asyncio.Event()
    figures = []
    asker_client = await connect(token)
    asker = asyncio.ensure_future(answers(asker_client, stop, figures))
    for number in range(1, starts + 1):
        unit = Program("unit-%d" % number, [host, "--no-simulator", "--unit-simulation", unit_folder], logs)
        await unit.start()
        await unit.until_line(lambda line: "SERVING" in line, "start")
        code = await unit.stop()
        print("START %d EXIT %d" % (number, code), flush=True)
        if code != 0:
            fail("the unit's host %d ended with %d" % (number, code))
        if server.process.returncode is not None:
            fail("the recording server ended (%d) at start %d" % (server.process.returncode, number))
            break
        if shown.process.returncode is not None:
            fail("the window ended (%d) at start %d" % (shown.process.returncode, number))
            break
    # The relay clients of the server read its session from the file: the unit's host, which
    # cannot serve the relay beside it, leaves the file alone.
    with open(relay_file) as relay:
        if relay.read() != relay_session:
            fail("the relay session of the recording server was replaced")
    # The schedule's end stops both recordings.
    stopped = "SystemEvent: message Storage, RecordingStopped"
    for program in (server, shown):
        await program.until_line(lambda line: stopped in line, "end of the recording",
                                 guard=max(0.0, end - time.time()) + GUARD)
    # Each program indexes its own recording under its final name (the host's with the source's
    # identifier, the window's without); the other one lists it within 5 s of that.
    entry = "RecordingCache updating entry "
    folder = os.path.join(os.path.dirname(os.environ["XDG_DATA_HOME"]), "desktop", "Recordings")
    named = {server.name: re.compile(r"\S+UTC_to_\S+UTC_[0-9a-f]{8}\.vel$"),
             shown.name: re.compile(r"\S+UTC_to_\S+UTC\.vel$")}

    def own(program):
        def holds(text):
            if entry not in text:
                return False
            name = text.split(entry, 1)[1].split(" ", 1)[0]
            return named[program.name].match(name) is not None and os.path.exists(os.path.join(folder, name))
        return holds

    made = {}
    for program in (server, shown):
        line = await program.until_line(own(program), "its own recording's entry")
        if line is not None:
            made[program.name] = line.split(entry, 1)[1].split(" ", 1)[0]
            print("MADE %s %s" % (program.name, made[program.name]), flush=True)
    for program, other in ((server, shown), (shown, server)):
        name = made.get(other.name)
        if name is None:
            continue
        began_waiting = time.monotonic()
        if await program.until_line(lambda text: entry + name in text, "the entry of " + name, guard=5) is None:
            continue
        print("%s LISTS %s AFTER %.1f" % (program.name, name, time.monotonic() - began_waiting), flush=True)
        if program is server:
            reply = await client.call("ListRecordings")
            if name not in [r["filename"] for r in reply.get("data", {}).get("recordings", [])]:
                fail("the recording server indexed %s but does not list it" % name)
    stop.set()
    await asker
    if figures:
        print("ANSWERS %d SLOWEST %.0f" % (len(figures), max(figures)), flush=True)
    asker_client.task.cancel()
    client.task.cancel()
    await client.websocket.close()
    await asker_client.websocket.close()

    window_code = await shown.stop()
    server_code = await server.stop()
    print("WINDOW_EXIT %d" % window_code, flush=True)
    print("SERVER_EXIT %d" % server_code, flush=True)
    read_back(os.environ["XDG_DATA_HOME"])
    recordings = os.path.join(os.path.dirname(os.environ["XDG_DATA_HOME"]), "desktop", "Recordings")
    names = sorted(name for name in os.listdir(recordings) if name.endswith(".vel"))
    for name in sorted(os.listdir(recordings)):
        if name.endswith(".zqr") or "_BROKEN_" in name:
            fail("%s is left in the recordings folder" % name)
    # A host started on the folders afterwards indexes every recording anew and lists it.
    checker = Program("checker", [host, "--no-simulator"], logs)
    await checker.start()
    if await checker.until_line(lambda line: "SERVING" in line, "start") is None:
        return
    client = await connect(token)

    async def listing():
        reply = await client.call("ListRecordings")
        return {r["filename"]: r for r in reply.get("data", {}).get("recordings", []) if r["filename"] in names}

    listed = await listing()
    # The folder's index, the recording server's, may lack the window's recordings: the host
    # indexes each of them in the background and logs the entry just before it is written.
    for name in names:
        if name in listed:
            continue
        await checker.until_line(lambda line: "RecordingCache updating entry " + name in line, "index of " + name)
        deadline = time.monotonic() + GUARD
        while name not in listed and time.monotonic() < deadline:
            listed = await listing()
    for name in names:
        if name not in listed:
            fail("%s is not listed" % name)
        else:
            print("RECORDING %s %s %d" % (name, listed[name]["type"], os.path.getsize(os.path.join(recordings, name))),
                  flush=True)
    client.task.cancel()
    await client.websocket.close()
    print("CHECKER_EXIT %d" % await checker.stop(), flush=True)


if __name__ == "__main__":
    host_program, window_program, access_token, unit, duration, count, log_folder = sys.argv[1:8]
    asyncio.run(main(host_program, window_program, access_token, unit, float(duration), int(count), log_folder))
    print("DONE", flush=True)
