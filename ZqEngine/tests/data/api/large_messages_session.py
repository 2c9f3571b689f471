"""Clients that send zq-api-host large frames at once, with python3-websockets.

Usage: large_messages_session.py HOST_PROGRAM READ_ONLY_TOKEN EXTENDED_TOKEN
Meant to run under `unshare -rn`: brings loopback up and starts the host as a recording server
(without the simulator), then prints:
  "START <MB>": the host's resident size once its clients are authorized;
  "ALONE <MB> AFTER <seconds>": one client sends one frame of arrays nested 500 levels deep (no
    list of it is large), and once it is answered the host's resident size is read until within
    100 MB of the start (at most 25 s), with the seconds since the answer;
  "ANSWER <client> <kind> ok" or "ANSWER <client> <kind> <error>": sixteen read-only clients
    (raw ones, whose frames cost the test nothing to send) each send one frame of 29 MB at once, the command GetName with a list as its "payload":
    small objects, small nested arrays, numbers, long strings, or arrays nested 500 levels deep
    (client i the kind i % 5); each line is the host's answer, in the clients' order;
  "EXTENDED MEDIAN <ms> MAX <ms> ANSWERS <count>": an Extended client of a process of its own
    asking "GetName" every 20 ms, from before the frames until the last answer;
  "PEAK <MB>": the host's largest resident size meanwhile (read every 20 ms);
  "RELAY PORT <outcome> <count>" for each outcome of sixty raw clients from ten addresses that
    send a frame of 29 MB each, all at once and whole, to the command websocket of port 8081 (a
    peer that has not sent its handshake may send 8192 bytes), while the host settles: "1009"
    when the host took the frame, sent its close frame with 1009 and ended in order;
  "SETTLED <MB> AFTER <seconds>": the host's resident size once within 100 MB of its start, with
    the seconds since the last answer (or at 25 s, when it does not get there);
  "SLOW <answer>": a read-only client that sends one frame of 600 KB (long strings, no large
    list) over 13 s, in a piece a second (past the host's read time-out and its ping's wait),
    gives the host's answer ("ok"), or how the connection ended ("closed <code>");
  "BAD <why>" for anything else; then "HOST_EXIT <code>", and after a BAD the host's last
  warnings and errors, each as "HOSTLOG <line>".
"""
import asyncio
import collections
import concurrent.futures
import errno
import json
import multiprocessing
import os
import queue
import socket
import statistics
import sys
import tempfile
import threading
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "passthrough"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hosted import hosted_process  # noqa: E402
from raw_websocket import Raw, frame_header  # noqa: E402

API = "ws://127.0.0.1:8888/"
COMMANDS_PATH = "/com.brellix.webinterface.WebInterfaceModule"
GUARD = 120
FRAME_BYTES = 29 * 1000 * 1000
CLIENTS = 16
RELAY_CLIENTS = 60
KINDS = ("objects", "arrays", "numbers", "strings", "nested")
SETTLE_SECONDS = 25
SETTLED_WITHIN_MB = 100


FAILED = []


def bad(text):
    FAILED.append(text)
    print("BAD %s" % text, flush=True)


def payload(kind, size):
    """A JSON list of about `size` bytes: small objects, small nested arrays, numbers of one to four
    digits, strings of 40 KB, or arrays nested 500 levels deep."""
    if kind == "numbers":
        parts, total, i = ["0"], 3, 1
        while total < size:
            parts.append(str(i % 5000))
            total += len(parts[-1]) + 1
            i += 1
        return "[" + ",".join(parts) + "]"
    item = {"objects": '{"a":1}', "arrays": "[[1,2],[3,[4]]]", "strings": '"' + "b" * 40000 + '"',
            "nested": "[" * 500 + "1" + "]" * 500}[kind]
    return "[" + ",".join([item] * max(1, (size - 2) // (len(item) + 1))) + "]"


def frame(kind, size=FRAME_BYTES):
    """The command GetName with a list of the kind as its argument "payload", `size` bytes long."""
    head = '{"command": "GetName", "id": 1, "payload": '
    return head + payload(kind, size - len(head) - 1) + "}"


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Closed(Exception):
    pass


class RawClient(Raw):
    """A client of the API for the large frames, raw: they go out as they are, so that sending one
    costs the test next to nothing and every client sends at once; a thread of its own answers the
    host's pings and queues the text messages, however long a frame waits for its answer."""

    def __init__(self, token):
        super().__init__("/", port=8888)
        self.socket.settimeout(None)
        self.sending = threading.Lock()
        self.messages = queue.Queue()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.send(json.dumps({"accessToken": token}).encode())
        while "authorized" not in self.next():
            pass

    def send(self, text, opcode=0x1):
        with self.sending:
            self.socket.sendall(frame_header(len(text), opcode))
            self.socket.sendall(text)

    def read(self):
        while True:
            opcode, data = self.receive()
            if opcode == 0x9:
                try:
                    self.send(data, 0xA)
                except OSError:
                    pass
            elif opcode == 0x1:
                self.messages.put(data.decode())
            elif opcode is None or opcode == 0x8:
                self.messages.put(Closed(int.from_bytes(data[:2], "big") if len(data) >= 2 else "no close frame"))
                return

    def next(self):
        """The next text message as a value; raises Closed once the connection has ended."""
        message = self.messages.get(timeout=GUARD)
        if isinstance(message, Closed):
            self.messages.put(message)
            raise message
        return json.loads(message)

    def answer(self, wanted):
        """The answer to the command `wanted`, or an error without an id (a refusal of the frame)."""
        while True:
            message = self.next()
            if message.get("id") == wanted or ("ok" in message and "id" not in message):
                return message

    def close(self):
        try:
            self.send((1000).to_bytes(2, "big"), 0x8)
            self.socket.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.reader.join(GUARD)
        super().close()


async def authorize(token, address="127.0.0.1"):
    websocket = await websockets.connect(API, max_size=None, compression=None, ping_interval=None,
                                         local_addr=(address, 0))
    await websocket.send(json.dumps({"accessToken": token}))
    while "authorized" not in json.loads(await asyncio.wait_for(websocket.recv(), GUARD)):
        pass
    return websocket


async def answer_of(websocket, wanted):
    """As RawClient.answer."""
    while True:
        message = json.loads(await asyncio.wait_for(websocket.recv(), GUARD))
        if message.get("id") == wanted or ("ok" in message and "id" not in message):
            return message


def extended_client(token, ready, stop, times):
    async def run():
        websocket = await authorize(token, "127.0.0.2")
        index = 0
        while not stop.is_set():
            index += 1
            began = time.monotonic()
            await websocket.send(json.dumps({"command": "GetName", "id": index}))
            await answer_of(websocket, index)
            times.put((time.monotonic() - began) * 1000)
            if index == 5:
                ready.set()
            await asyncio.sleep(0.02)
        await websocket.close()

    asyncio.run(run())


async def settle(pid, start, since):
    """The resident size once within SETTLED_WITHIN_MB of `start`, or at SETTLE_SECONDS after
    `since`, and the seconds since `since`."""
    while True:
        now = resident_mb(pid)
        waited = time.monotonic() - since
        if now <= start + SETTLED_WITHIN_MB or waited >= SETTLE_SECONDS:
            return now, waited
        await asyncio.sleep(0.1)


def relay_port_client(data, index):
    """A raw client from one of ten addresses: the upgrade, then one text frame of 29 MB sent whole,
    however early the host refuses it; "1009" when the host took it all, then sent its close frame
    with 1009 and ended the connection in order, else what went wrong."""
    try:
        raw = Raw(COMMANDS_PATH, "127.0.0.%d" % (10 + index % 10))
    except (OSError, RuntimeError) as error:
        return "no-upgrade:%s" % type(error).__name__
    try:
        try:
            raw.socket.sendall(frame_header(len(data)))
            raw.socket.sendall(data)
        except OSError as error:
            return "send-failed:%s" % errno.errorcode.get(error.errno, error.errno)
        code = raw.close_code()
        if code is None:
            return "no-close"
        try:
            while raw.socket.recv(65536):
                pass
        except OSError as error:
            return "end:%s" % errno.errorcode.get(error.errno, error.errno)
        return str(code)
    finally:
        raw.close()


SLOW_PIECES = 13


def slow_client(token):
    """The frame goes out a piece a second; the client holds its sending for the whole frame, so
    that its pongs wait behind it as they would behind any frame."""
    client = RawClient(token)
    try:
        text = frame("strings", 600 * 1000).encode()
        with client.sending:
            client.socket.sendall(frame_header(len(text), 0x1))
            for index in range(SLOW_PIECES):
                time.sleep(1)
                client.socket.sendall(text[len(text) * index // SLOW_PIECES:len(text) * (index + 1) // SLOW_PIECES])
        message = client.answer(1)
        return "ok" if message.get("ok") else message.get("error", json.dumps(message))
    except OSError:
        # The host ended the connection while the frame was still going out.
        try:
            while True:
                client.next()
        except Closed as closed:
            return "closed %s" % closed
    except Closed as closed:
        return "closed %s" % closed
    finally:
        client.close()


async def session(pid, read_only, extended):
    frames = {kind: frame(kind).encode() for kind in KINDS}
    loop = asyncio.get_running_loop()
    clients = [await loop.run_in_executor(None, RawClient, read_only) for _ in range(CLIENTS)]
    slow = loop.run_in_executor(None, slow_client, read_only)
    start = resident_mb(pid)
    print("START %.0f" % start, flush=True)
    clients[0].send(frames["nested"])
    message = await loop.run_in_executor(None, clients[0].answer, 1)
    if not message.get("ok"):
        bad("the frame sent alone: %s" % json.dumps(message)[:200])
    print("ALONE %.0f AFTER %.1f" % await settle(pid, start, time.monotonic()), flush=True)
    ready, stop, times = multiprocessing.Event(), multiprocessing.Event(), multiprocessing.Queue()
    pinger = multiprocessing.Process(target=extended_client, args=(extended, ready, stop, times))
    pinger.start()
    if not await asyncio.get_running_loop().run_in_executor(None, ready.wait, GUARD):
        bad("the Extended client was not answered")
    peak = [start]
    sampling = True

    async def sample():
        while sampling:
            peak[0] = max(peak[0], resident_mb(pid))
            await asyncio.sleep(0.02)

    sampler = asyncio.create_task(sample())

    def send(index):
        clients[index].send(frames[KINDS[index % len(KINDS)]])
        message = clients[index].answer(1)
        return "ok" if message.get("ok") else message.get("error", json.dumps(message))

    with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
        answers = await asyncio.gather(*(loop.run_in_executor(pool, send, i) for i in range(CLIENTS)))
    answered = time.monotonic()
    stop.set()
    await asyncio.get_running_loop().run_in_executor(None, pinger.join, GUARD)
    for index, answer in enumerate(answers):
        print("ANSWER %d %s %s" % (index, KINDS[index % len(KINDS)], answer), flush=True)
    latencies = []
    while not times.empty():
        latencies.append(times.get())
    if latencies:
        print("EXTENDED MEDIAN %.1f MAX %.1f ANSWERS %d" % (statistics.median(latencies), max(latencies),
                                                           len(latencies)), flush=True)
    else:
        bad("no answer to the Extended client")
    sampling = False
    await sampler
    print("PEAK %.0f" % peak[0], flush=True)
    for client in clients:
        client.close()

    relay_payload = b"b" * FRAME_BYTES
    with concurrent.futures.ThreadPoolExecutor(RELAY_CLIENTS) as pool:
        codes = await asyncio.gather(*(asyncio.get_running_loop().run_in_executor(pool, relay_port_client,
                                                                                  relay_payload, i)
                                       for i in range(RELAY_CLIENTS)))
    for code, count in sorted(collections.Counter(codes).items()):
        print("RELAY PORT %s %d" % (code, count), flush=True)
    print("SETTLED %.0f AFTER %.1f" % await settle(pid, start, answered), flush=True)
    print("SLOW %s" % await slow, flush=True)


def main():
    program, read_only, extended = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "host.log")
        with hosted_process(program, ["--no-simulator", "--recording-server"], log=log) as (pid, serving):
            if serving:
                try:
                    asyncio.run(session(pid, read_only, extended))
                except (asyncio.TimeoutError, queue.Empty):
                    bad("timed out")
                except Closed as closed:
                    bad("a read-only client's connection ended: %s" % closed)
        if FAILED:
            # What the host warned of, for the failure's message.
            with open(log, errors="replace") as lines:
                said = [line.rstrip() for line in lines if "WARNING" in line or "ERROR" in line]
            for line in said[-20:]:
                print("HOSTLOG %s" % line, flush=True)


if __name__ == "__main__":
    main()
