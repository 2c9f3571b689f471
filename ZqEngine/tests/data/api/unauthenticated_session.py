"""Hostile clients that never authenticate, against zq-api-host, with python3-websockets.

Usage: unauthenticated_session.py HOST_PROGRAM TOKEN PER_PORT
PER_PORT is the host's bound of unauthenticated connections on a port.
Meant to run under `unshare -rn`: brings loopback up, starts the host (with the demo simulation),
reads the relay's session id from the file of its "RELAYING 8081 <file>" line, then prints:
  "FIRST FRAME <code> <seconds>": the close of a client whose first frame is 64 KiB of JSON;
  "HOSTILE <count>/100 CLOSED 1009 WITHIN <seconds>": twenty raw clients that each send, five
    times one after the other, a first frame of 29 MB (one frame header, then the payload until
    the host closes), with the longest time from a header to the close;
  "ROUND TRIPS <count> MEDIAN <ms> MAX <ms>": a logged-in client's "ListCommands" one after the
    other while the twenty send;
  "IDLE <count> OPEN": websockets that open and send nothing, 30 from each of 127.0.0.2 to
    127.0.0.21 and then 40 from 127.0.0.22, one after the other, once the host has closed as
    many as the bounds make room for ("STILL OPEN <n> FROM 127.0.0.22", "CLOSED 1013 <n>");
  "AUTHORIZED <reply>" and "SERVED <reply>": a new client with the token, and its command;
  "RELAYED <count> BLOCKS": a relay client on port 8081 opening the live source;
  "CLOSED 1008 <n> AFTER <least>..<most> s": the idle ones closed for not authenticating, with
    the seconds from their opening;
  "BAD <why>" for anything else; then "DONE" and "HOST_EXIT <code>".
"""
import asyncio
import concurrent.futures
import json
import os
import socket
import statistics
import subprocess
import sys
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "passthrough"))
from relay_client import live_blocks  # noqa: E402

GUARD = 60
API = "ws://127.0.0.1:8888/"
HOSTILE_BYTES = 29 * 1000 * 1000
HOSTILE_CLIENTS = 20
HOSTILE_ROUNDS = 5


def bad(text):
    print("BAD %s" % text, flush=True)


async def first_frame_of_64_kib():
    websocket = await websockets.connect(API, ping_interval=None, max_size=None)
    started = time.monotonic()
    await websocket.send(json.dumps({"accessToken": "a" * (64 * 1024)}))
    try:
        await asyncio.wait_for(websocket.recv(), GUARD)
        bad("an answer to a first frame of 64 KiB")
    except websockets.ConnectionClosed:
        pass
    await websocket.wait_closed()
    print("FIRST FRAME %s %.3f" % (websocket.close_code, time.monotonic() - started), flush=True)


def hostile(payload, address):
    """A raw client: the upgrade, then one text frame header of 29 MB and as much of its payload
    (mask 0) as the host takes; the close code the host sent, if any, and the seconds it took."""
    with socket.create_connection(("127.0.0.1", 8888), timeout=GUARD, source_address=(address, 0)) as connection:
        connection.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer:
            data = connection.recv(4096)
            if not data:
                return None, 0
            answer += data
        if not answer.startswith(b"HTTP/1.1 101"):
            return None, 0
        started = time.monotonic()
        connection.sendall(bytes([0x81, 0xFF]) + len(payload).to_bytes(8, "big") + b"\0\0\0\0")
        try:
            for offset in range(0, len(payload), 1 << 20):
                connection.sendall(payload[offset:offset + (1 << 20)])
        except OSError:
            pass  # the host closed the connection
        # What the host sent before it closed stays readable after its reset.
        received = b""
        try:
            while len(received) < 4:
                data = connection.recv(4096)
                if not data:
                    break
                received += data
        except OSError:
            pass
        seconds = time.monotonic() - started
        if len(received) >= 4 and received[0] == 0x88 and received[1] >= 2:
            return int.from_bytes(received[2:4], "big"), seconds
        return None, seconds


def hostile_rounds(payload, address, rounds):
    return [hostile(payload, address) for _ in range(rounds)]


async def round_trips(client, until):
    times = []
    while not until.done():
        started = time.monotonic()
        await client.call("ListCommands")
        times.append(time.monotonic() - started)
    return times


async def under_attack(token):
    payload = memoryview(b'{"accessToken": "' + b"a" * HOSTILE_BYTES + b'"}')
    client = await login(token)
    loop = asyncio.get_running_loop()
    with concurrent.futures.ThreadPoolExecutor(HOSTILE_CLIENTS) as pool:
        attack = asyncio.gather(*[loop.run_in_executor(pool, hostile_rounds, payload, "127.0.0.%d" % (100 + n),
                                                       HOSTILE_ROUNDS) for n in range(HOSTILE_CLIENTS)])
        times = await round_trips(client, attack)
        results = [result for rounds in await attack for result in rounds]
    print("HOSTILE %d/%d CLOSED 1009 WITHIN %.3f s" % (sum(1 for code, _ in results if code == 1009), len(results),
                                                      max(seconds for _, seconds in results)), flush=True)
    print("ROUND TRIPS %d MEDIAN %.1f MAX %.1f" % (len(times), 1000 * statistics.median(times),
                                                   1000 * max(times)), flush=True)
    await client.websocket.close()


class Client:
    def __init__(self, websocket):
        self.websocket = websocket
        self.number = 0

    async def call(self, command, **parameters):
        self.number += 1
        await self.websocket.send(json.dumps(dict(parameters, command=command, id=self.number)))
        while True:
            reply = json.loads(await asyncio.wait_for(self.websocket.recv(), GUARD))
            if reply.get("id") == self.number:
                return reply


async def login(token, reply=None):
    websocket = await websockets.connect(API, ping_interval=None, max_size=None)
    await websocket.send(json.dumps({"accessToken": token}))
    answer = await asyncio.wait_for(websocket.recv(), GUARD)
    if reply is not None:
        reply.append(answer)
    return Client(websocket)


class Idle:
    """Websockets that open and say nothing; each one's close code and seconds from its opening."""

    def __init__(self):
        self.open = 0
        self.closes = []
        self.changed = asyncio.Condition()

    async def until(self, predicate):
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(predicate), GUARD)

    async def run(self, address, opened):
        websocket = await websockets.connect(API, ping_interval=None, local_addr=(address, 0))
        start = time.monotonic()
        async with self.changed:
            self.open += 1
            self.changed.notify_all()
        opened.set()
        await websocket.wait_closed()
        async with self.changed:
            self.open -= 1
            self.closes.append((websocket.close_code, time.monotonic() - start, address))
            self.changed.notify_all()

    def closed(self, code):
        return [c for c in self.closes if c[0] == code]


async def relay(session):
    return await live_blocks(session, 10)


async def idle_crowd(token, session, per_port):
    crowd, tasks = Idle(), []
    addresses = ["127.0.0.%d" % n for n in range(2, 22) for _ in range(30)] + ["127.0.0.22"] * 40
    for address in addresses:
        # One after the other, in the order the host accepts them.
        opened = asyncio.Event()
        tasks.append(asyncio.ensure_future(crowd.run(address, opened)))
        await asyncio.wait_for(opened.wait(), GUARD)
    crowded = len(addresses) - per_port
    await crowd.until(lambda: len(crowd.closed(1013)) >= crowded)
    print("IDLE %d OPEN" % crowd.open, flush=True)
    print("STILL OPEN %d FROM 127.0.0.22" % (addresses.count("127.0.0.22") - sum(
        1 for c in crowd.closes if c[2] == "127.0.0.22")), flush=True)
    print("CLOSED 1013 %d" % len(crowd.closed(1013)), flush=True)

    # A new client takes the place of the oldest idle one.
    reply = []
    client = await login(token, reply)
    print("AUTHORIZED %s" % reply[0], flush=True)
    served = await client.call("ListCommands")
    print("SERVED %s" % ("ok" if served.get("ok") else served), flush=True)
    print("RELAYED %d BLOCKS" % await relay(session), flush=True)

    for result in await asyncio.wait_for(asyncio.gather(*tasks, return_exceptions=True), GUARD):
        if isinstance(result, BaseException):
            bad("an idle client failed: %r" % result)
    timed_out = crowd.closed(1008)
    others = [c for c in crowd.closes if c[0] not in (1008, 1013)]
    if others:
        bad("closed otherwise: %s" % sorted({c[0] for c in others}))
    if timed_out:
        print("CLOSED 1008 %d AFTER %.1f..%.1f s" % (len(timed_out), min(c[1] for c in timed_out),
                                                   max(c[1] for c in timed_out)), flush=True)
    # The logged-in client is served after the idle ones are gone too.
    again = await client.call("ListCommands")
    if not again.get("ok"):
        bad("the logged-in client after the idle ones: %s" % again)
    await client.websocket.close()


async def session(token, relay_session, per_port):
    await first_frame_of_64_kib()
    await under_attack(token)
    await idle_crowd(token, relay_session, per_port)


def main():
    program, token, per_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    host = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        relay_session = None
        for line in host.stdout:
            print("HOST %s" % line.strip(), flush=True)
            if line.startswith("RELAYING "):
                with open(line.split(" ", 2)[2].strip()) as file:
                    relay_session = file.read().strip()
                break
        if relay_session is None:
            bad("the host does not relay")
            return
        asyncio.run(session(token, relay_session, per_port))
        print("DONE", flush=True)
    finally:
        host.terminate()
        print("HOST_EXIT %d" % host.wait(60), flush=True)


main()
