"""Hostile crowds on port 8081 of zq-api-host as a recording server (--recording-server), written
from the command channel's wire format with python3-websockets and raw sockets.

Usage: recording_server_crowd.py idle TOKEN SETTINGS_FOLDER RELEASE
       recording_server_crowd.py sessions TOKEN SETTINGS_FOLDER RELEASE
       recording_server_crowd.py frames HOST_PID SETTINGS_FOLDER
       recording_server_crowd.py handshakes HOST_PID SETTINGS_FOLDER COUNT
Talks to a host that serves already on 127.0.0.1 (its ports 8081 and 8888), in the caller's
private network. Each fault is printed as "BAD <why>".
  idle      300 command websockets from 127.0.1.1, opened one after the other, that never send a
            frame ("IDLE 300 OPEN <n> CLOSED 1013 <n>" once the host has made room).
  sessions  13 command websockets from each of 127.0.1.1 to 127.0.1.40 that do the handshake and
            then stay silent ("SESSIONS 520 OPEN <n> REFUSED <n> GAVE UP <n> PER ADDRESS <least>..<most>":
            channels past the handshake, handshakes answered "Too many sessions", channels closed
            for a newcomer).
            In both, from the crowd's first channel to its release an Extended client (TOKEN) on
            port 8888 asks "GetCurrentTime" every 10 ms ("ROUND TRIPS <n> MEDIAN <ms> MAX <ms>");
            while the crowd is held a relay client opens the live source in the session of
            SETTINGS_FOLDER's "relay-session" file ("RELAYED 10 BLOCKS"), then "HELD" is printed
            and the crowd stays until a line is read from the file RELEASE (a FIFO: the caller's
            own client runs meanwhile). Then
            "STILL HELD <n>" (the crowd's channels open at the release), and for idle "CLOSED 1008
            <n> AFTER <least>..<most> s" once every channel has closed, with the seconds from
            each one's opening; for sessions "CLOSED FOR THE NEWCOMER <n>".
  frames    60 raw clients at once (from 127.0.2.1 to 127.0.2.60) do the handshake and close,
            four times; then 60 more, each past its handshake, send the header of a 29 MB text
            frame and 1 MiB of its payload, wait for the host's close, then send the rest until
            the host lets go ("BIG 60 CLOSED 1009 <n> WITHIN <s> s"). "MEMORY COLD <kB> BEFORE <kB>
            PEAK <kB> AFTER <kB>": the resident size of HOST_PID (/proc/<pid>/status) before the
            first 60, before the frames, at its highest while they send (VmHWM, reset before
            them), and once the host holds none of their connections. Then a table of single
            frames, each on a connection of its own ("BOUND <case> <close code>", or "BOUND <case>
            answered <reply's id and name>"): 8193 bytes before the handshake, a frame of 1 MiB
            and one of 1 MiB + 1 after it, and 1 MiB + 1 on a relay of the "relay-session" file's
            session.
  handshakes
            Once the live source of the "relay-session" file's session has relayed 10 blocks (the
            host's live sources run), clients, eight at a time from 127.0.3.1 to 127.0.3.8, that
            each do the handshake and close: rounds of 250 as a warm-up until the host's resident
            size holds still ("WARM-UP <rounds> x 250"), then COUNT more ("HANDSHAKES <n> MEMORY
            BEFORE <kB> AFTER <kB>": the resident size of HOST_PID, the least of a few readings,
            once the host holds none of the warm-up's connections, and once it holds none of the
            COUNT's).
Then "DONE".
"""
import asyncio
import concurrent.futures
import os
import resource
import socket
import statistics
import subprocess
import sys
import time
import urllib.parse

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raw_websocket  # noqa: E402
from raw_websocket import frame, frame_header  # noqa: E402
from relay_client import live_blocks  # noqa: E402
from session_client import connect  # noqa: E402

GUARD = 60
CHANNEL_PATH = "/com.brellix.webinterface.WebInterfaceModule"
CHANNEL = "ws://127.0.0.1:8081" + CHANNEL_PATH
INTERFACE = "com.brellix.webinterface.WebInterfaceModule"
HANDSHAKE = "h:%s.StartSession:{}" % INTERFACE
TOO_MANY = 'h:%s.StartSessionError:{ "reason": "Too many sessions" }' % INTERFACE
MIB = 1 << 20
BIG = 29 * 1000 * 1000
# The frames' clients, each from an address of its own: the host bounds the clients of one
# address that are not yet past their handshake.
CLIENTS = ["127.0.2.%d" % n for n in range(1, 61)]


def bad(text):
    print("BAD %s" % text, flush=True)


def say(text):
    print(text, flush=True)


class Crowd:
    """Command websockets of the crowd: each one's state, close code and seconds from its opening."""

    def __init__(self):
        self.states = {}
        self.closes = []
        self.changed = asyncio.Condition()

    async def until(self, predicate, guard=GUARD):
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(predicate), guard)

    def count(self, state):
        return sum(1 for s in self.states.values() if s == state)

    async def set(self, key, state):
        async with self.changed:
            self.states[key] = state
            self.changed.notify_all()

    async def run(self, key, address, handshake, opened):
        try:
            websocket = await websockets.connect(CHANNEL, ping_interval=None, local_addr=(address, 0),
                                                 open_timeout=GUARD)
        except Exception as error:  # noqa: BLE001
            bad("channel %s from %s did not open: %r" % (key, address, error))
            opened.set()
            return
        start = time.monotonic()
        state = "open"
        if handshake:
            await websocket.send(HANDSHAKE)
            try:
                reply = await asyncio.wait_for(websocket.recv(), GUARD)
                if reply.startswith("h:%s.StartSessionResponse:" % INTERFACE):
                    state = "session"
                elif reply == TOO_MANY:
                    state = "refused"
                else:
                    bad("handshake answered %s" % reply)
            except websockets.ConnectionClosed:
                bad("channel %s closed before its handshake's answer" % key)
        await self.set(key, state)
        opened.set()
        await websocket.wait_closed()
        async with self.changed:
            if self.states[key] == "session":
                self.states[key] = "gave up"
            else:
                self.states[key] = "closed"
            self.closes.append((websocket.close_code, time.monotonic() - start, address, websocket.close_reason))
            self.changed.notify_all()


async def round_trips(token, stop):
    """GetCurrentTime of an Extended client every 10 ms until `stop` is set: the host's answer
    time under the crowd, not under the client's own load."""
    client = await connect(token)
    times = []
    while not stop.is_set() or len(times) < 20:
        started = time.monotonic()
        reply = await client.call("GetCurrentTime")
        times.append(time.monotonic() - started)
        await asyncio.sleep(0.01)
        if not reply.get("ok"):
            bad("GetCurrentTime answered %s" % reply)
            break
    await client.websocket.close()
    return times


async def relay(settings):
    with open(os.path.join(settings, "relay-session")) as file:
        return await live_blocks(file.read().strip(), 10)


def start_round_trips(token):
    stop = asyncio.Event()
    return stop, asyncio.ensure_future(round_trips(token, stop))


async def hold(trips, settings, release):
    """While the crowd is held: a relay, then the caller's turn; the round trips that ran since
    the crowd began end with it."""
    stop, trips = trips
    say("RELAYED %d BLOCKS" % await relay(settings))
    say("HELD")
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, lambda: open(release).readline())
    stop.set()
    times = await trips
    say("ROUND TRIPS %d MEDIAN %.1f MAX %.1f" % (len(times), 1000 * statistics.median(times), 1000 * max(times)))


async def idle(token, settings, release):
    crowd, tasks = Crowd(), []
    trips = start_round_trips(token)
    for n in range(300):
        opened = asyncio.Event()
        tasks.append(asyncio.ensure_future(crowd.run(n, "127.0.1.1", False, opened)))
        await asyncio.wait_for(opened.wait(), GUARD)
    await crowd.until(lambda: sum(1 for c in crowd.closes if c[0] == 1013) >= 300 - 32)
    say("IDLE 300 OPEN %d CLOSED 1013 %d" % (crowd.count("open"), sum(1 for c in crowd.closes if c[0] == 1013)))
    await hold(trips, settings, release)
    say("STILL HELD %d" % crowd.count("open"))
    await asyncio.wait_for(asyncio.gather(*tasks), GUARD)
    timed_out = [c for c in crowd.closes if c[0] == 1008]
    others = [c for c in crowd.closes if c[0] not in (1008, 1013)]
    if others:
        bad("closed otherwise: %s" % sorted({c[0] for c in others}))
    if timed_out:
        say("CLOSED 1008 %d AFTER %.2f..%.2f s" % (len(timed_out), min(c[1] for c in timed_out),
                                                 max(c[1] for c in timed_out)))


async def sessions(token, settings, release):
    crowd, tasks = Crowd(), []
    trips = start_round_trips(token)
    addresses = ["127.0.1.%d" % n for n in range(1, 41)]
    # Thirteen rounds, one channel of each address in each, the channels of a round at once.
    for round_number in range(13):
        events = []
        for index, address in enumerate(addresses):
            opened = asyncio.Event()
            events.append(opened)
            tasks.append(asyncio.ensure_future(crowd.run((round_number, index), address, True, opened)))
        await asyncio.wait_for(asyncio.gather(*(e.wait() for e in events)), GUARD)
    counts = {}
    for (round_number, index), state in crowd.states.items():
        if state == "session":
            counts[addresses[index]] = counts.get(addresses[index], 0) + 1
    say("SESSIONS 520 OPEN %d REFUSED %d GAVE UP %d PER ADDRESS %d..%d" % (
        crowd.count("session"), sum(1 for s in crowd.states.values() if s in ("refused", "closed")),
        crowd.count("gave up"), min(counts.values(), default=0), max(counts.values(), default=0)))
    refusals = {c[0] for c in crowd.closes}
    if refusals - {1013}:
        bad("closes of the crowd: %s" % sorted(refusals))
    gave_up = crowd.count("gave up")
    await hold(trips, settings, release)
    say("STILL HELD %d" % crowd.count("session"))
    say("CLOSED FOR THE NEWCOMER %d" % (crowd.count("gave up") - gave_up))
    # The crowd goes.
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


# --- frames ---------------------------------------------------------------------------------------

class Raw(raw_websocket.Raw):
    """A raw command channel of port 8081 that can do the handshake."""

    def handshake(self):
        self.socket.sendall(frame(HANDSHAKE))
        opcode, payload = self.receive()
        if opcode != 0x1 or not payload.startswith(b"h:%s.StartSessionResponse:" % INTERFACE.encode()):
            raise RuntimeError("handshake answered %r" % payload[:80])


def bound(case, path, handshake, size):
    """One frame of `size` bytes: the host's close code, or the head of its answer (on a relay,
    whose events are not answers, only the close counts)."""
    raw = Raw(path)
    try:
        if handshake:
            raw.handshake()
        body = "1:com.brellix.Nobody.Do:" + "x" * (size - len("1:com.brellix.Nobody.Do:"))
        # The host may close before the frame is through; what it sent stays readable.
        raw.send_until_refused(frame(body))
        while True:
            opcode, payload = raw.receive()
            if opcode == 0x8:
                say("BOUND %s %d" % (case, int.from_bytes(payload[:2], "big")))
            elif opcode is None:
                say("BOUND %s none" % case)
            elif path == CHANNEL_PATH:
                say("BOUND %s answered %s" % (case, payload.decode(errors="replace").split(":{", 1)[0]))
            else:
                continue
            return
    finally:
        raw.close()


def big_client(payload, address):
    """Past its handshake, a 29 MB frame's header and 1 MiB of it; the host's close code, the
    seconds from the header to it, then the rest of the frame until the host lets go."""
    raw = Raw(CHANNEL_PATH, address)
    try:
        raw.handshake()
        started = time.monotonic()
        raw.send_until_refused(frame_header(BIG) + payload[:MIB])
        code = raw.close_code()
        seconds = time.monotonic() - started
        for offset in range(MIB, BIG, MIB):
            if not raw.send_until_refused(payload[offset:offset + MIB]):
                break
        return code, seconds
    finally:
        raw.close()


def memory(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def connections_to(port):
    """The TCP connections to the local port, those in TIME-WAIT left out."""
    listed = subprocess.run(["ss", "-tanH"], capture_output=True, text=True, check=True).stdout
    return [line for line in listed.splitlines()
            if line.split()[0] not in ("TIME-WAIT", "LISTEN") and line.split()[3].endswith(":%d" % port)]


def handshake_only(address):
    raw = Raw(CHANNEL_PATH, address)
    try:
        raw.handshake()
    finally:
        raw.close()


def frames(pid, settings):
    payload = memoryview(b"x" * BIG)
    # The same 60 clients at once without their frames first, four times: the host's pools and
    # heaps grow to the crowd's size (the sessions' live sources and the threads that serve them),
    # which the frames then find.
    cold = memory(pid, "VmRSS")
    with concurrent.futures.ThreadPoolExecutor(60) as pool:
        for _ in range(4):
            list(pool.map(handshake_only, CLIENTS))
    before = memory(pid, "VmRSS")
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as refs:
            refs.write("5")
    except OSError as error:
        bad("the peak resident size cannot be reset: %s" % error)
    with concurrent.futures.ThreadPoolExecutor(60) as pool:
        results = list(pool.map(lambda address: big_client(payload, address), CLIENTS))
    peak = memory(pid, "VmHWM")
    deadline = time.monotonic() + GUARD
    while connections_to(8081) and time.monotonic() < deadline:
        time.sleep(0.05)
    if connections_to(8081):
        bad("the host still holds %s" % connections_to(8081))
    after = memory(pid, "VmRSS")
    say("BIG 60 CLOSED 1009 %d WITHIN %.3f s" % (sum(1 for code, _ in results if code == 1009),
                                                max(seconds for _, seconds in results)))
    say("MEMORY COLD %d BEFORE %d PEAK %d AFTER %d" % (cold, before, peak, after))
    with open(os.path.join(settings, "relay-session")) as file:
        relay_session = file.read().strip()
    bound("before-handshake-8193", CHANNEL_PATH, False, 8193)
    bound("after-handshake-1MiB", CHANNEL_PATH, True, MIB)
    bound("after-handshake-1MiB+1", CHANNEL_PATH, True, MIB + 1)
    bound("relay-1MiB+1", "/com.brellix.webinterface.WebStreamModule/relay.zql?session=%s&source=live" % (
        urllib.parse.quote(relay_session, safe="")), False, MIB + 1)


def resident(pid):
    """The least resident size of `pid` in 20 readings over 0.4 s: a video frame or a data block in
    flight, mapped for itself, is left out."""
    least = memory(pid, "VmRSS")
    for _ in range(19):
        time.sleep(0.02)
        least = min(least, memory(pid, "VmRSS"))
    return least


def handshakes(pid, settings, count):
    relayed = asyncio.run(relay(settings))
    if relayed != 10:
        bad("the live source relayed %d blocks" % relayed)
    addresses = ["127.0.3.%d" % n for n in range(1, 9)]

    def rounds(total):
        with concurrent.futures.ThreadPoolExecutor(len(addresses)) as pool:
            list(pool.map(handshake_only, (addresses[n % len(addresses)] for n in range(total))))
        deadline = time.monotonic() + GUARD
        while connections_to(8081) and time.monotonic() < deadline:
            time.sleep(0.05)
        if connections_to(8081):
            bad("the host still holds %s" % connections_to(8081))
        return resident(pid)

    # The warm-up: rounds of 250 until three in a row change the resident size by less than
    # 256 kB, or 20 rounds. By then the host has started its live sources' read-ahead, and its
    # pools and threads have grown to what such clients take.
    warm, steady, before = 1, 0, rounds(250)
    while steady < 3 and warm < 20:
        previous, before = before, rounds(250)
        warm += 1
        steady = steady + 1 if abs(before - previous) < 256 else 0
    after = rounds(count)
    say("WARM-UP %d x 250" % warm)
    say("HANDSHAKES %d MEMORY BEFORE %d AFTER %d" % (count, before, after))


def main():
    # The crowds take more sockets than a default soft limit allows.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    mode = sys.argv[1]
    if mode == "idle":
        asyncio.run(idle(sys.argv[2], sys.argv[3], sys.argv[4]))
    elif mode == "sessions":
        asyncio.run(sessions(sys.argv[2], sys.argv[3], sys.argv[4]))
    elif mode == "handshakes":
        handshakes(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
    else:
        frames(int(sys.argv[2]), sys.argv[3])
    say("DONE")


if __name__ == "__main__":
    main()
