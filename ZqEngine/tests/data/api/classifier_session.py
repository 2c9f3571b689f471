"""Runs zq-api-host in the network namespace of this process and uses its classifier commands with
python3-websockets clients.

Usage: classifier_session.py HOST_PROGRAM TOKEN READ_ONLY_TOKEN ARCHIVE LIMIT [CHAIN_ARCHIVE...]
Meant to run under `unshare -rn` with the built-in classifier configurations installed: brings
the loopback interface up, starts the host (without the simulator) on its default port 8888 and
prints, one line each:
  "UNAUTHORIZED <reply> <close code>": a client whose first frame is a command without a token;
  "READ_ONLY <command> <error>": ListClassifiers, DeleteCustomClassifier, InitBinary and
    StopBinary of a read-only client;
  "BUILT_IN <names, comma-separated> RATES <name=rate, comma-separated> CUSTOM <custom configs>";
  "UPLOAD <acknowledged>/<frames> <StopBinary reply>": ARCHIVE pushed in frames of 4 KiB;
  "LISTED <custom configs>" after it;
  "DUPLICATE <StopBinary reply>": the same archive again;
  "EMPTY <StopBinary reply>": a push stopped without a frame;
  "DELETE <name> <reply>" for ".", "../x", "Missing.zqclassifier" and "Hum.zqclassifier", then
    "AFTER <custom configs>";
  "BEYOND <first refused frame>/<frames> <its error> GREW <kB> OF <pushed kB>": 2 x LIMIT bytes
    pushed in frames of 1 MiB, the refusals read while pushing, and how much the host's resident
    memory (VmRSS of /proc/<pid>/status) grew from before the push to after the stop, then
    "BEYOND_STOP <StopBinary reply>" and "BEYOND_CUSTOM <custom configs>";
  "MIDWAY <acknowledged frames>": a client that closes its connection after three frames of
    ARCHIVE, then "NEXT <StopBinary reply>" and "NEXT_LISTED <custom configs>" for a new
    connection's upload of ARCHIVE;
  "CHAIN <archive's file name> <StopBinary reply>" for each CHAIN_ARCHIVE pushed in frames of
    64 KiB, then "CHAIN_LISTED <custom configs>";
  "FAIL <what>" for anything unexpected; then "DONE" and "HOST_EXIT <code>".
Replies are printed as compact JSON without their "id".
"""
import asyncio
import json
import os
import subprocess
import sys

import websockets

URL = "ws://127.0.0.1:8888/"
BINARY = "CustomClassifierUpload"
GUARD = 60


def fail(text):
    print("FAIL %s" % text, flush=True)


def compact(value):
    if isinstance(value, dict):
        value = {key: item for key, item in value.items() if key != "id"}
    return json.dumps(value, separators=(",", ":"))


class Connection:
    """An authorized websocket with its replies by id and its binary acknowledgements."""

    def __init__(self, websocket):
        self.websocket = websocket
        self.replies = {}
        self.binary = []
        self.number = 0
        self.changed = asyncio.Condition()
        self.task = asyncio.ensure_future(self.pump())

    async def pump(self):
        try:
            async for text in self.websocket:
                message = json.loads(text)
                async with self.changed:
                    if "binary" in message and "id" not in message:
                        self.binary.append(message)
                    else:
                        self.replies[message.get("id")] = message
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass

    async def until(self, predicate):
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(predicate), GUARD)

    async def call(self, command, **parameters):
        self.number += 1
        number = self.number
        await self.websocket.send(json.dumps(dict(parameters, command=command, id=number)))
        await self.until(lambda: number in self.replies)
        return self.replies.pop(number)

    async def custom(self):
        reply = await self.call("ListClassifiers")
        if not reply.get("ok"):
            fail("ListClassifiers: %s" % compact(reply))
            return None
        return reply["data"]["customConfigs"]

    async def push(self, data, frame):
        """InitBinary, the frames, StopBinary; the acknowledged frames and the stop's reply."""
        started = len(self.binary)
        init = await self.call("InitBinary", binary=BINARY)
        if not init.get("ok"):
            fail("InitBinary: %s" % compact(init))
        frames = 0
        for offset in range(0, len(data), frame):
            await self.websocket.send(data[offset:offset + frame])
            frames += 1
        stop = await self.call("StopBinary", binary=BINARY)
        acknowledged = sum(1 for message in self.binary[started:] if message.get("ok"))
        return "%d/%d %s" % (acknowledged, frames, compact(stop))

    async def close(self):
        await self.websocket.close()
        self.task.cancel()


async def connect(token):
    websocket = await websockets.connect(URL, ping_interval=None, max_size=None)
    await websocket.send(json.dumps({"accessToken": token}))
    await asyncio.wait_for(websocket.recv(), 30)
    return Connection(websocket)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


async def unauthorized():
    websocket = await websockets.connect(URL, ping_interval=None, max_size=None)
    await websocket.send(json.dumps({"command": "ListClassifiers", "id": 1}))
    reply = await asyncio.wait_for(websocket.recv(), GUARD)
    try:
        await asyncio.wait_for(websocket.recv(), GUARD)
        fail("a second message to an unauthorized client")
    except websockets.ConnectionClosed:
        pass
    await websocket.wait_closed()
    print("UNAUTHORIZED %s %s" % (reply, websocket.close_code), flush=True)


async def read_only(token):
    client = await connect(token)
    for command, parameters in [("ListClassifiers", {}), ("DeleteCustomClassifier", {"classifier": "x"}),
                                ("InitBinary", {"binary": BINARY}), ("StopBinary", {"binary": BINARY})]:
        reply = await client.call(command, **parameters)
        print("READ_ONLY %s %s" % (command, reply.get("error") if not reply.get("ok") else compact(reply)),
              flush=True)
    await client.close()


async def beyond(client, pid, limit):
    """2 x LIMIT bytes in frames of 1 MiB; the refusals are read while the frames go."""
    frame = 1 << 20
    data = b"\0" * frame
    frames = 2 * limit // frame
    before = resident_kib(pid)
    started = len(client.binary)
    init = await client.call("InitBinary", binary=BINARY)
    if not init.get("ok"):
        fail("InitBinary: %s" % compact(init))
    for _ in range(frames):
        await client.websocket.send(data)
    stop = await client.call("StopBinary", binary=BINARY)
    after = resident_kib(pid)
    answers = client.binary[started:]
    refused = [index for index, message in enumerate(answers) if not message.get("ok")]
    first = refused[0] + 1 if refused else 0
    error = answers[refused[0]].get("error") if refused else ""
    if len(answers) != frames:
        fail("%d answers to %d frames" % (len(answers), frames))
    if refused and refused != list(range(refused[0], len(answers))):
        fail("a frame after the first refusal was taken")
    print("BEYOND %d/%d %s GREW %d OF %d" % (first, frames, error, after - before, frames * frame // 1024),
          flush=True)
    print("BEYOND_STOP %s" % compact(stop), flush=True)
    print("BEYOND_CUSTOM %s" % compact(await client.custom()), flush=True)


async def session(token, read_only_token, archive, limit, pid, chains):
    await unauthorized()
    await read_only(read_only_token)
    with open(archive, "rb") as source:
        data = source.read()
    client = await connect(token)
    reply = await client.call("ListClassifiers")
    if not reply.get("ok"):
        fail("ListClassifiers: %s" % compact(reply))
        return
    built_in = reply["data"]["builtInConfigs"]
    rates = ["%s=%s" % (entry["name"], entry["defaultUpdateRateMilliSec"]) for entry in built_in
             if "defaultUpdateRateMilliSec" in entry]
    if not all(entry["outputLabels"] and all(isinstance(label, str) for label in entry["outputLabels"])
               for entry in built_in):
        fail("built-in labels %s" % compact(built_in))
    print("BUILT_IN %s RATES %s CUSTOM %s" % (",".join(entry["name"] for entry in built_in), ",".join(rates),
                                              compact(reply["data"]["customConfigs"])), flush=True)
    print("UPLOAD %s" % await client.push(data, 4096), flush=True)
    print("LISTED %s" % compact(await client.custom()), flush=True)
    print("DUPLICATE %s" % (await client.push(data, 4096)).split(" ", 1)[1], flush=True)
    print("EMPTY %s" % (await client.push(b"", 4096)).split(" ", 1)[1], flush=True)
    for name in [".", "../x", "Missing.zqclassifier", "Hum.zqclassifier"]:
        print("DELETE %s %s" % (name, compact(await client.call("DeleteCustomClassifier", classifier=name))),
              flush=True)
    print("AFTER %s" % compact(await client.custom()), flush=True)
    await beyond(client, pid, limit)
    await client.close()

    midway = await connect(token)
    init = await midway.call("InitBinary", binary=BINARY)
    if not init.get("ok"):
        fail("InitBinary: %s" % compact(init))
    for offset in range(0, 3 * 4096, 4096):
        await midway.websocket.send(data[offset:offset + 4096])
    await midway.until(lambda: len(midway.binary) >= 3)
    print("MIDWAY %d" % sum(1 for message in midway.binary if message.get("ok")), flush=True)
    await midway.close()
    following = await connect(token)
    print("NEXT %s" % (await following.push(data, 4096)).split(" ", 1)[1], flush=True)
    print("NEXT_LISTED %s" % compact(await following.custom()), flush=True)
    for chain in chains:
        with open(chain, "rb") as source:
            pushed = await following.push(source.read(), 65536)
        print("CHAIN %s %s" % (os.path.basename(chain), pushed.split(" ", 1)[1]), flush=True)
    if chains:
        print("CHAIN_LISTED %s" % compact(await following.custom()), flush=True)
    await following.close()


def main():
    program, token, read_only_token, archive, limit = sys.argv[1:6]
    chains = sys.argv[6:]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    host = subprocess.Popen([program, "--no-simulator"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    try:
        line = host.stdout.readline().strip()
        print("HOST %s" % line, flush=True)
        if line.startswith("SERVING"):
            try:
                asyncio.run(session(token, read_only_token, archive, int(limit), host.pid, chains))
            except asyncio.TimeoutError:
                fail("timed out")
            print("DONE", flush=True)
    finally:
        host.terminate()
        print("HOST_EXIT %d" % host.wait(60), flush=True)


if __name__ == "__main__":
    main()
