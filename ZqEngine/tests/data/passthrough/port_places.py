"""Peers of zq-api-host's port 8081 as a recording server: relay clients of the session of the
host's "relay-session" file, and crowds that take what they can of the port's relays, downloads
and command channels, written from the wire formats with python3-websockets and raw sockets.

Usage: port_places.py live SETTINGS_FOLDER
       port_places.py crowd BIG_RECORDING RELEASE
       port_places.py channels RELEASE
Talks to a host that serves already on 127.0.0.1:8081, in the caller's network.
  live   a relay of the live source in the session the file names: "RELAYED <n> BLOCKS" once n
         block frames have come after "Start:{}" (10 at most), "REFUSED" when the host closes it
         without its metadata.
  crowd  one tokenless peer on the addresses 127.0.4.1 to 127.0.4.10 and 127.0.5.1 to 127.0.5.4
         that takes what it can of the relays and downloads: 16 downloads of BIG_RECORDING (4 from
         each 127.0.5.x) that read nothing once the host has begun to send; then one handshake
         ("StartSession", no token) with 130 relays of its session (13 from each 127.0.4.x) and
         20 more handshakes (two from each 127.0.4.x) with 16 relays each, opened one after the
         other from each address, all of the live source, none sending "Start", each answering
         the host's pings. Prints "ONE HANDSHAKE RELAYS 130 HELD <n>", "OTHER RELAYS 320 HELD <n>",
         "ONE HANDSHAKE REFUSED <close code> <reason> <n>" and "OTHER REFUSED ..." for each reason
         (a relay refused for its session's or its address's bound while fewer of that session's
         or address's relays were open than the bound is a fault; as the relays of an address come
         one after the other, the open ones of an address, and of a session of the other
         handshakes, are all known here when the next is answered), "DOWNLOADS 16 HELD", then "HELD",
         and holds all until a line is read from the file RELEASE (a FIFO: the caller's own
         clients run meanwhile). Then, once every relay has ended, "IDLE RELAYS CLOSED 1008 <n>
         AFTER <least>..<most> s" (seconds from each one's metadata) and "GAVE UP 1013 <n> WHILE
         HELD <n>" (those closed for newcomers, and how many of them while it held), and "DOWNLOADS ENDED <n>": those the host has shut while they
         still read nothing.
  channels  one channel from 127.0.8.1 past its handshake that asks "GetSupportedModes" every
         10 s, then 300 from 300 addresses (127.0.6.1 to 127.0.7.45) that do the handshake and
         then send nothing (answering the host's pings): "SILENT 300 PLACED <n> REFUSED <n>"
         ("Too many sessions"); once the first 50 of them have been silent for 20 s, "HELD", and
         all are held until a line is read from RELEASE. Then "GAVE UP <n>" (silent channels
         closed for newcomers) and "ASKING CHANNEL KEPT ITS PLACE" when the asking one is still
         open with every answer in.
Each fault is printed as "BAD <why>". Then "DONE".
"""
import asyncio
import concurrent.futures
import json
import os
import resource
import select
import socket
import sys
import time
import urllib.parse

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_client import url  # noqa: E402

GUARD = 30
CHANNEL = "ws://127.0.0.1:8081/com.brellix.webinterface.WebInterfaceModule"
INTERFACE = "com.brellix.webinterface.WebInterfaceModule"
DOWNLOAD = "/com.brellix.webinterface.FileDownload/?path=%s&hashmethod=sha256&filepos=0"
RELAY_ADDRESSES = ["127.0.4.%d" % n for n in range(1, 11)]
DOWNLOAD_ADDRESSES = ["127.0.5.%d" % n for n in range(1, 5)]


def say(text):
    print(text, flush=True)


def bad(text):
    say("BAD %s" % text)


def file_session(settings):
    with open(os.path.join(settings, "relay-session")) as file:
        return file.read().strip()


async def live(settings):
    async with websockets.connect(url(file_session(settings)), ping_interval=None, max_size=None) as websocket:
        try:
            first = await asyncio.wait_for(websocket.recv(), GUARD)
        except websockets.ConnectionClosed:
            say("REFUSED")
            return
        if not isinstance(first, str):
            say("BAD the first message is no metadata")
            return
        await websocket.send("Start:{}")
        blocks = 0
        while blocks < 10:
            if not isinstance(await asyncio.wait_for(websocket.recv(), GUARD), str):
                blocks += 1
        say("RELAYED %d BLOCKS" % blocks)


# --- crowd --------------------------------------------------------------------------------------

def unread_download(address, path):
    """A download of `path` whose socket takes nothing once the host has begun to send."""
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small window, so that the host's sending stops soon.
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    raw.settimeout(GUARD)
    raw.bind((address, 0))
    raw.connect(("127.0.0.1", 8081))
    raw.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                 % (DOWNLOAD % urllib.parse.quote(path, safe="/"))).encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        data = raw.recv(1)
        if not data:
            raise RuntimeError("no answer to the download's upgrade")
        answer += data
    if not answer.startswith(b"HTTP/1.1 101"):
        raise RuntimeError("the download's upgrade answered %r" % answer[:40])
    # The first bytes of the file: the request holds its place.
    if not select.select([raw], [], [], GUARD)[0]:
        raise RuntimeError("the download sends nothing")
    return raw


TCP_ESTABLISHED = 1


def download_ended(raw, deadline):
    """Whether the host has let the unread download go (shut its side: the socket is no longer
    established) before the deadline, while the download still reads nothing."""
    try:
        while time.monotonic() < deadline:
            if raw.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] != TCP_ESTABLISHED:
                return True
            time.sleep(0.1)  # the kernel says nothing of a peer's end to a socket that is not read
        return False
    finally:
        raw.close()


SESSION_BOUND = ("Too many relays of the session", 8)
ADDRESS_BOUND = ("Too many relays from the address", 16)
REFUSALS = {SESSION_BOUND[0], ADDRESS_BOUND[0], "Too many connections"}


class Held:
    """The relays of the crowd: how each ended, with the seconds from its metadata; the refused
    ones by group, close code and reason; those open (metadata in, no close seen) by session and
    by address."""

    def __init__(self):
        self.refused = {}
        self.ended = []
        self.waits = []
        self.open = {}

    def opened(self, *keys):
        for key in keys:
            self.open[key] = self.open.get(key, 0) + 1

    def closed(self, *keys):
        for key in keys:
            self.open[key] -= 1


async def handshake(address):
    channel = await websockets.connect(CHANNEL, local_addr=(address, 0), ping_interval=None, open_timeout=GUARD)
    await channel.send("h:%s.StartSession:{}" % INTERFACE)
    reply = await asyncio.wait_for(channel.recv(), GUARD)
    prefix = "h:%s.StartSessionResponse:" % INTERFACE
    if not reply.startswith(prefix):
        raise RuntimeError("handshake answered %s" % reply)
    return channel, json.loads(reply[len(prefix):])["sessionId"]


async def idle_relay(held, session, address, group):
    """One relay that never starts: True when it got its metadata."""
    websocket = await websockets.connect(url(session), local_addr=(address, 0), ping_interval=None, max_size=None,
                                         open_timeout=GUARD)
    try:
        first = await asyncio.wait_for(websocket.recv(), GUARD)
    except websockets.ConnectionClosed:
        key = (group, websocket.close_code, websocket.close_reason)
        held.refused[key] = held.refused.get(key, 0) + 1
        if websocket.close_code != 1013 or websocket.close_reason not in REFUSALS:
            bad("a relay refused with %s %s" % (websocket.close_code, websocket.close_reason))
        # The host stops counting a relay before its close goes out, so this side sees no fewer
        # open ones than it counted; the one handshake's relays come from all addresses at once,
        # so some of its session's may still be on their way here.
        bounds = [(ADDRESS_BOUND, address)] + ([(SESSION_BOUND, session)] if group == "other" else [])
        for (reason, bound), key in bounds:
            if websocket.close_reason == reason and held.open.get(key, 0) < bound:
                bad("a relay refused with %s while %d were open" % (reason, held.open.get(key, 0)))
        return False
    if not isinstance(first, str):
        bad("a relay's first message is no metadata")
    opened = time.monotonic()
    held.opened(session, address)

    async def wait():
        # A close is timed by the arrival of its frame, which ends the transfer of data: a host
        # slow to shut the TCP connection afterwards (under a sanitizer) does not move it later.
        await asyncio.wait({websocket.transfer_data_task})
        closing = time.monotonic()
        await websocket.wait_closed()
        held.closed(session, address)
        held.ended.append((websocket.close_code, closing - opened, closing))

    held.waits.append(asyncio.ensure_future(wait()))
    return True


async def from_address(held, requests):
    """The relays of one address, one after the other: (session, address, group) each; the held
    ones counted by group."""
    counts = {}
    for session, address, group in requests:
        if await idle_relay(held, session, address, group):
            counts[group] = counts.get(group, 0) + 1
    return counts


async def crowd(big, release):
    with concurrent.futures.ThreadPoolExecutor(len(DOWNLOAD_ADDRESSES)) as pool:
        downloads = [raw for group in pool.map(lambda address: [unread_download(address, big) for _ in range(4)],
                                               DOWNLOAD_ADDRESSES) for raw in group]
    channels, sessions = [], []
    for address in [RELAY_ADDRESSES[0]] + [RELAY_ADDRESSES[k % 10] for k in range(20)]:
        channel, session = await handshake(address)
        channels.append(channel)
        sessions.append(session)
    held = Held()
    plans = []
    for a, address in enumerate(RELAY_ADDRESSES):
        plan = [(sessions[0], address, "one") for _ in range(13)]
        for n in range(16):
            plan += [(sessions[1 + a], address, "other"), (sessions[11 + a], address, "other")]
        plans.append(plan)
    counts = await asyncio.gather(*(from_address(held, plan) for plan in plans))
    say("ONE HANDSHAKE RELAYS 130 HELD %d" % sum(c.get("one", 0) for c in counts))
    say("OTHER RELAYS 320 HELD %d" % sum(c.get("other", 0) for c in counts))
    for (group, code, reason), count in sorted(held.refused.items(), key=lambda item: str(item[0])):
        say("%s REFUSED %s %s %d" % ("ONE HANDSHAKE" if group == "one" else "OTHER", code, reason, count))
    say("DOWNLOADS %d HELD" % len(downloads))
    say("HELD")
    held_at = time.monotonic()
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, lambda: open(release).readline())
    released_at = time.monotonic()
    gave_up_while_held = sum(1 for code, _, at in held.ended if code == 1013 and held_at <= at <= released_at)
    await asyncio.wait_for(asyncio.gather(*held.waits), GUARD)
    timed_out = [seconds for code, seconds, _ in held.ended if code == 1008]
    others = sorted({code for code, _, _ in held.ended if code not in (1008, 1013)})
    if others:
        bad("relays closed otherwise: %s" % others)
    if timed_out:
        say("IDLE RELAYS CLOSED 1008 %d AFTER %.2f..%.2f s" % (len(timed_out), min(timed_out), max(timed_out)))
    say("GAVE UP 1013 %d WHILE HELD %d" % (sum(1 for code, _, _ in held.ended if code == 1013), gave_up_while_held))
    deadline = time.monotonic() + GUARD
    with concurrent.futures.ThreadPoolExecutor(len(downloads)) as pool:
        say("DOWNLOADS ENDED %d" % sum(pool.map(lambda raw: download_ended(raw, deadline), downloads)))
    for channel in channels:
        await channel.close()


# --- channels -------------------------------------------------------------------------------------

SILENT_ADDRESSES = ["127.0.6.%d" % n for n in range(1, 256)] + ["127.0.7.%d" % n for n in range(1, 46)]
SILENCE = 20
TOO_MANY = 'h:%s.StartSessionError:{ "reason": "Too many sessions" }' % INTERFACE


class Channels:
    def __init__(self):
        self.placed = []
        self.refused = 0


async def silent_channel(channels, address):
    websocket = await websockets.connect(CHANNEL, local_addr=(address, 0), ping_interval=None, open_timeout=GUARD)
    await websocket.send("h:%s.StartSession:{}" % INTERFACE)
    try:
        reply = await asyncio.wait_for(websocket.recv(), GUARD)
    except websockets.ConnectionClosed:
        bad("a silent channel closed before its handshake's answer")
        return
    if reply == TOO_MANY:
        channels.refused += 1
        await websocket.wait_closed()
    elif reply.startswith("h:%s.StartSessionResponse:" % INTERFACE):
        channels.placed.append(websocket)
    else:
        bad("handshake answered %s" % reply)


async def asking_channel(stop):
    """Asks every 10 s until `stop`; the answers that came."""
    websocket = await websockets.connect(CHANNEL, local_addr=("127.0.8.1", 0), ping_interval=None,
                                         open_timeout=GUARD)
    await websocket.send("h:%s.StartSession:{}" % INTERFACE)
    if not (await asyncio.wait_for(websocket.recv(), GUARD)).startswith("h:%s.StartSessionResponse:" % INTERFACE):
        bad("the asking channel's handshake failed")
    answered = 0
    number = 0
    try:
        while not stop.is_set():
            number += 1
            await websocket.send("a%d:com.brellix.server.passthrough.ServerStreamsProvider.GetSupportedModes:{}"
                                 % number)
            reply = await asyncio.wait_for(websocket.recv(), GUARD)
            while reply.startswith("update:"):  # the host's pushes come between
                reply = await asyncio.wait_for(websocket.recv(), GUARD)
            if reply.startswith("a%d:" % number):
                answered += 1
            try:
                await asyncio.wait_for(stop.wait(), 10)
            except asyncio.TimeoutError:
                pass
        open_at_end = websocket.open
    except websockets.ConnectionClosed:
        open_at_end = False
    await websocket.close()
    return open_at_end and answered == number


async def channels_crowd(release):
    stop = asyncio.Event()
    asking = asyncio.ensure_future(asking_channel(stop))
    channels = Channels()
    first = None
    for start in range(0, len(SILENT_ADDRESSES), 50):
        await asyncio.gather(*(silent_channel(channels, a) for a in SILENT_ADDRESSES[start:start + 50]))
        if first is None:
            first = time.monotonic()
    say("SILENT %d PLACED %d REFUSED %d" % (len(SILENT_ADDRESSES), len(channels.placed), channels.refused))
    # Waits for the silence that the host counts.
    await asyncio.sleep(max(0.0, first + SILENCE + 0.5 - time.monotonic()))
    say("HELD")
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, lambda: open(release).readline())
    gave_up = 0
    for websocket in channels.placed:
        if not websocket.open:
            await websocket.wait_closed()
            if websocket.close_code == 1013 and websocket.close_reason == "Too many sessions":
                gave_up += 1
            else:
                bad("a silent channel closed with %s %s" % (websocket.close_code, websocket.close_reason))
    say("GAVE UP %d" % gave_up)
    stop.set()
    if await asking:
        say("ASKING CHANNEL KEPT ITS PLACE")
    else:
        bad("the asking channel lost its place")
    await asyncio.gather(*(websocket.close() for websocket in channels.placed))


def main():
    mode = sys.argv[1]
    if mode == "live":
        asyncio.run(live(sys.argv[2]))
    elif mode == "crowd":
        # The crowd takes more sockets than a default soft limit allows.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        asyncio.run(crowd(sys.argv[2], sys.argv[3]))
    elif mode == "channels":
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        asyncio.run(channels_crowd(sys.argv[2]))
    say("DONE")


if __name__ == "__main__":
    main()
