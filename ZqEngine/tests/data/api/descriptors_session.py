"""Runs zq-api-host in the network namespace of this process and looks at the descriptors of the
host and of a program it starts while it records.

Usage: descriptors_session.py HOST_PROGRAM TOKEN FOLDER [HOST_ARGUMENT...]
Meant to run under `unshare -rn`. Puts a stand-in "aplay" first on the host's search path (it
lists the descriptors it was started with into FOLDER/child-fds.txt), starts the host with the
demo simulation, records its live source ("StartRecording"), and while the recording is written
asks the host to play the microphone test signal, which starts "aplay". Prints "HOST <first line
of the host>", then, one line each:
  "RECORDING <file>" for each ".zqr" file the host has open then;
  "CHILD_FD <number> <target>" for each descriptor the started program had, but the one "ls"
    reads its listing through;
  "HOST_FD <number> <flags in octal> <target>" for each descriptor of the host at that moment;
  "FAIL <what>" for anything unexpected; then "DONE" and "HOST_EXIT <code>".
"""
import asyncio
import os
import re
import stat
import sys

from hosted import hosted_process
from session_client import connect, live_source

GUARD = 60


def fail(text):
    print("FAIL %s" % text, flush=True)


def descriptors(pid):
    """(number, flags, target) of every descriptor of the process."""
    found = []
    for name in sorted(os.listdir("/proc/%d/fd" % pid), key=int):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
            with open("/proc/%d/fdinfo/%s" % (pid, name)) as info:
                flags = next(line.split()[1] for line in info if line.startswith("flags:"))
        except (OSError, StopIteration):
            continue  # closed meanwhile
        found.append((int(name), flags, target))
    return found


async def session(token, folder, pid):
    client = await connect(token)
    source = await live_source(client)
    if source is None:
        fail("no live source")
        return
    reply = await client.call("InitStream", stream="RecordingSourceStateChanged", streamId="states", parameters={})
    if not reply.get("ok"):
        fail("InitStream: %s" % reply.get("error"))
    reply = await client.call("StartRecording", sourceIdentifier=source)
    if not reply.get("ok"):
        fail("StartRecording: %s" % reply.get("error"))
        return
    await client.messages("RecordingSourceStateChanged",
                          lambda data: any(s["sourceIdentifier"] == source for s in data["recordingSources"]))
    recordings = [target for _, _, target in descriptors(pid) if target.endswith(".zqr")]
    if not recordings:
        fail("the host writes no .zqr file")
    for target in recordings:
        print("RECORDING %s" % target, flush=True)
    played = await client.call("PlayMicrophoneTestSignal")
    if played.get("data") != {"status": "ok"}:
        fail("PlayMicrophoneTestSignal: %s" % played)
    for number, flags, target in descriptors(pid):
        print("HOST_FD %d %s %s" % (number, flags, target), flush=True)
    listing = os.path.join(folder, "child-fds.txt")
    if not os.path.exists(listing):
        fail("the started program wrote no listing")
    else:
        with open(listing) as lines:
            for line in lines:
                found = re.match(r".* (\d+) -> (.*)$", line.strip())
                if found and not re.fullmatch(r"/proc/\d+/fd", found.group(2)):
                    print("CHILD_FD %s %s" % (found.group(1), found.group(2)), flush=True)
    await client.call("StopRecording", sourceIdentifier=source)
    client.task.cancel()
    await client.websocket.close()


def main():
    program, token, folder = sys.argv[1:4]
    arguments = sys.argv[4:]
    tools = os.path.join(folder, "bin")
    os.makedirs(tools, exist_ok=True)
    player = os.path.join(tools, "aplay")
    with open(player, "w") as script:
        script.write("#!/bin/sh\nexec /bin/ls -l /proc/self/fd > \"$FDLIST\"\n")
    os.chmod(player, os.stat(player).st_mode | stat.S_IXUSR)
    environment = dict(os.environ, PATH=tools + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                       FDLIST=os.path.join(folder, "child-fds.txt"))
    with hosted_process(program, arguments, os.path.join(folder, "host.log"), environment) as (pid, serving):
        if serving:
            try:
                asyncio.run(asyncio.wait_for(session(token, folder, pid), GUARD * 2))
            except asyncio.TimeoutError:
                fail("timed out")
            print("DONE", flush=True)


if __name__ == "__main__":
    main()
