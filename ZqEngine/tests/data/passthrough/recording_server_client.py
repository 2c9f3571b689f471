"""An independent client of zq-api-host as a recording server (--recording-server), written from
the command channel's and the relay's wire formats (python3-websockets).

Usage: recording_server_client.py table TOKEN
       recording_server_client.py relays RECORDINGS_FOLDER TAKES SETTINGS_FOLDER
Talks to a host that serves already on 127.0.0.1 (its ports 8081 and 8888), in the caller's
private network. Each fault is printed as "BAD <why>".
  table   sends a table of frames on the command websocket and compares the exact replies: before
          and after the handshake, an unknown module, a throwing command, colons inside the
          JSON, a refused command, and a burst of 200 commands ("BURST 200 ANSWERED 200");
          prints "TABLE DONE". Then records the demo source through the
          External API (an extended TOKEN) and prints "RECORDED" and "UPDATE <frame>" for each
          content update pushed on the channel up to the first after the recording ended.
  relays  the recordings "take-<k>.vel" of the folder, whose second sample of every block is k and
          whose source attributes carry "Take" k: two clients relay takes 0 and 1 at once, each in
          the session its handshake gave ("PAIR OWN RECORDINGS 0 1"); the first closes its channel
          ("CLOSED RELAY ENDED WITHIN A SECOND", "OTHER RELAY GOES ON", and "NOTHING LEFT OF THE
          CLOSED CLIENT" once `ss -tn` lists none of its connections); then 20 clients at once over
          5 rounds in sessions of their own, and 8 (the relays one session may run at once) in the
          one session of the "relay-session" file, each from an address of its own and checking
          the metadata and a hash of the first blocks of the take it asked for ("OWN SESSIONS
          CLIENTS 20 ROUNDS 5 RIGHT <n> REFUSED <n>", "SHARED SESSION CLIENTS 8 ..."); each
          round begins as soon as the one before has seen its relays closed.
"""
import asyncio
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
from relay_client import decode, identifiers_of, url  # noqa: E402
from session_client import connect  # noqa: E402

CHANNEL = "ws://127.0.0.1:8081/com.brellix.webinterface.WebInterfaceModule"
INTERFACE = "com.brellix.webinterface.WebInterfaceModule"
UPDATE = "update:com.brellix.storage.StorageModule.FileBrowserContentUpdated:{}"
EXPECTED_START = '{ "reason": "Expected StartSession Command" }'
GUARD = 30
FIRST_BLOCKS = 10


def bad(text):
    print("BAD %s" % text, flush=True)


def unknown(frame_id, name):
    return '%s:%s.UnknownCommandError:{"command":%s }' % (frame_id, INTERFACE, json.dumps(name))


def exception(frame_id, name, text):
    return "%s:%s.CommandException:%s" % (frame_id, INTERFACE, json.dumps(
        {"command": name, "exception": text}, separators=(",", ":")))


class Channel:
    """One command websocket: replies by id and the pushed updates, waited for on a condition."""

    def __init__(self, websocket):
        self.websocket = websocket
        self.replies = {}
        self.updates = []
        self.other = []
        self.changed = asyncio.Condition()
        self.task = asyncio.ensure_future(self.pump())
        self.number = 0

    async def pump(self):
        try:
            async for text in self.websocket:
                async with self.changed:
                    prefix = text.split(":", 1)[0]
                    if prefix == "update":
                        self.updates.append(text)
                    else:
                        self.replies[prefix] = text
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass

    async def until(self, predicate):
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(predicate), GUARD)

    async def send(self, frame_id, frame):
        await self.websocket.send(frame)
        await self.until(lambda: frame_id in self.replies)
        return self.replies.pop(frame_id)

    async def call(self, name, command, body):
        self.number += 1
        frame_id = "c%d" % self.number
        reply = await self.send(frame_id, "%s:%s.%s:%s" % (frame_id, name, command, json.dumps(body)))
        head, _, rest = reply.partition(":")
        uri, _, arguments = rest.partition(":")
        return uri, json.loads(arguments)

    async def wait_update(self, count):
        await self.until(lambda: len(self.updates) >= count)

    async def close(self):
        await self.websocket.close()
        await self.task


async def open_channel(address=None):
    options = {"local_addr": (address, 0)} if address else {}
    return Channel(await websockets.connect(CHANNEL, ping_interval=None, max_size=None, **options))


async def handshake(channel):
    reply = await channel.send("h", "h:%s.StartSession:{}" % INTERFACE)
    prefix = "h:%s.StartSessionResponse:" % INTERFACE
    if not reply.startswith(prefix):
        raise RuntimeError("handshake answered %s" % reply)
    return json.loads(reply[len(prefix):])["sessionId"]


async def table(token):
    channel = await open_channel()
    before = [
        ("1", "1:com.brellix.StorageDiscovery.GetCurrentServer:{}"),
        ("2", "2:%s.Other:{}" % INTERFACE),
        ("3", "3:%s.StartSession:[1,2" % INTERFACE),
    ]
    for frame_id, frame in before:
        reply = await channel.send(frame_id, frame)
        if reply != "%s:%s.StartSessionError:%s" % (frame_id, INTERFACE, EXPECTED_START):
            bad("before the handshake %s answered %s" % (frame, reply))
    reply = await channel.send("4", '4:%s.StartSession:{"browser":"Zq Test","browserVersion":"1.0",'
                                    '"userAgent":"Zq Test/1.0"}' % INTERFACE)
    prefix = "4:%s.StartSessionResponse:" % INTERFACE
    if not reply.startswith(prefix):
        bad("handshake answered %s" % reply)
        return
    session = json.loads(reply[len(prefix):])
    if list(session) != ["sessionId", "productName", "productVersion", "hostname", "extendedServerConfig"]:
        bad("handshake keys %s" % list(session))
    if not re.fullmatch("[0-9a-f]{64}", session.get("sessionId", "")):
        bad("session id %r" % session.get("sessionId"))
    if session.get("productName") != "zq-api-host" or session.get("hostname") != socket.gethostname():
        bad("handshake product or host %s" % reply)
    if session.get("extendedServerConfig") != {"websocketDownloadSupported": True,
                                               "contdWebsocketDownloadSupported": True}:
        bad("extended server configuration %s" % session.get("extendedServerConfig"))
    version = session.get("productVersion")

    current = json.dumps({"name": socket.gethostname(), "devdesc": {
        "Devicename": "zq-api-host", "DeviceDescription": "zq-api-host", "DeviceType": "com.brellix.device.Server",
        "ServerVersion": version, "ServerHardware": os.uname().machine}}, separators=(",", ":"))
    provider = "com.brellix.server.passthrough.ServerStreamsProvider"
    opened = "com.brellix.session.FileSessionResource.OpenFile"
    after = [
        ("5:com.brellix.StorageDiscovery.GetCurrentServer:{}",
         "5:com.brellix.StorageDiscovery.GetCurrentServerResponse:" + current),
        ("6:%s.GetSupportedModes:{}" % provider,
         '6:%s.GetSupportedModesResponse:{"modes":["LiveRelay","FileRelay","MultiRelayMode"]}' % provider),
        ("7:com.brellix.Nobody.Do:{}", unknown("7", "com.brellix.Nobody.Do")),
        ("8:%s.Nope:{}" % provider, exception(
            "8", provider + ".Nope", "virtual ZqKeyValueList ServerStreamsProvider::HandleCommand(const std::string &, "
                                     "const ZqKeyValueList &) Unknown command Nope")),
        ('9:%s:{"filename":"/etc/pass:wd::x"}' % opened,
         exception("9", opened, "Refused /etc/pass:wd::x: not an indexed recording of a storage location")),
        ('10:com.brellix.ArrayDebugModule.DebugArrayExecuteCommand:{"arrayIdentifier":"a:b","command":"status"}',
         unknown("10", "com.brellix.ArrayDebugModule.DebugArrayExecuteCommand")),
        ("11:%s.StartSession:{}" % INTERFACE, unknown("11", INTERFACE + ".StartSession")),
        ('12:com.brellix.session.FileSessionResource.GetSourceAttributes:{"uniqueIdentifier":"x:y"}',
         "12:com.brellix.session.FileSessionResource.GetSourceAttributesResponse:{}"),
        ("13:com.brellix.session.LiveSessionResource.NoSuchCommand:{}",
         unknown("13", "com.brellix.session.LiveSessionResource.NoSuchCommand")),
    ]
    for frame, expected in after:
        frame_id = frame.split(":", 1)[0]
        reply = await channel.send(frame_id, frame)
        if reply != expected:
            bad("%s answered %s, not %s" % (frame, reply, expected))
    reply = await channel.send("14", "14:%s.GetSupportedModes:not json" % provider)
    if not reply.startswith('14:%s.CommandException:{"command":"%s.GetSupportedModes","exception":' % (
            INTERFACE, provider)):
        bad("a body that is no JSON answered %s" % reply)
    # A burst sent without waiting: the host reads no further while 32 wait, and answers each.
    burst = ["b%d" % n for n in range(200)]
    for frame_id in burst:
        await channel.websocket.send("%s:%s.GetSupportedModes:{}" % (frame_id, provider))
    await channel.until(lambda: all(frame_id in channel.replies for frame_id in burst))
    answered = sum(channel.replies.pop(frame_id).startswith(
        "%s:%s.GetSupportedModesResponse:" % (frame_id, provider)) for frame_id in burst)
    print("BURST %d ANSWERED %d" % (len(burst), answered), flush=True)
    print("TABLE DONE", flush=True)
    await record(token, channel)
    await channel.close()


def recording(data):
    return any(entry.get("recordingState") == "Recording" for entry in data.get("recordingSources", []))


async def record(token, channel):
    """Records every live source (the demo's) for a moment through the External API."""
    api = await connect(token)
    await api.call("InitStream", stream="RecordingSourceStateChanged", streamId="states", parameters={})
    reply = await api.call("StartRecording", sourceIdentifier="")
    if not reply.get("ok"):
        bad("StartRecording answered %s" % reply)
        return
    await api.messages("RecordingSourceStateChanged", recording)
    seen = len(channel.updates)
    reply = await api.call("StopRecording", sourceIdentifier="")
    if not reply.get("ok"):
        bad("StopRecording answered %s" % reply)
        return
    print("RECORDED", flush=True)
    await channel.wait_update(seen + 1)
    for frame in channel.updates:
        print("UPDATE %s" % frame, flush=True)
        if frame != UPDATE:
            bad("update frame %s" % frame)
    await api.websocket.close()


def path_of(folder, take):
    return os.path.join(folder, "take-%d.vel" % take)


class Relay:
    """One file relay: its metadata, then the payloads of its block frames."""

    def __init__(self, websocket, metadata):
        self.websocket = websocket
        self.metadata = metadata
        self.identifiers, _ = identifiers_of(metadata)

    @classmethod
    async def open(cls, session, path, address=None):
        """The relay, or None when the host refused it (with an error event or without one)."""
        options = {"local_addr": (address, 0)} if address else {}
        websocket = await websockets.connect(url(session, "file", path), ping_interval=None, max_size=None, **options)
        try:
            first = json.loads(await asyncio.wait_for(websocket.recv(), GUARD))
        except websockets.ConnectionClosed:
            return None
        if "streamGroups" not in first:
            await websocket.close()
            return None
        relay = cls(websocket, first)
        await websocket.send("Start:{}")
        return relay

    def take(self):
        return self.metadata.get("sourceAttributes", {}).get("Take")

    async def payloads(self, count):
        found = []
        while len(found) < count:
            message = await asyncio.wait_for(self.websocket.recv(), GUARD)
            if isinstance(message, str):
                bad("event while relaying: %s" % message)
                continue
            kind, _, _, _, size = decode(message, self.identifiers)
            if kind == "block":
                found.append(message[len(message) - size:])
        return found


def sample(payload, index):
    return int.from_bytes(payload[2 * index:2 * index + 2], "little", signed=True)


async def check_take(relay, take):
    """Whether the relay carries the take: metadata, every block's tag, blocks from the first on;
    with the hash of its first blocks."""
    if relay.take() != take:
        bad("asked for take %d, the metadata names %s" % (take, relay.take()))
        return False, None
    payloads = await relay.payloads(FIRST_BLOCKS)
    tags = {sample(p, 1) for p in payloads}
    if tags != {take}:
        bad("asked for take %d, the blocks carry %s" % (take, sorted(tags)))
        return False, None
    counts = [sample(p, 0) for p in payloads]
    if counts != list(range(FIRST_BLOCKS)):
        bad("take %d begins with the blocks %s" % (take, counts))
        return False, None
    return True, hashlib.sha256(b"".join(payloads)).hexdigest()


async def open_indexed(channel, session, path):
    """The relay of a recording that the host may still be indexing: refused relays wait for the
    index's next change."""
    for _ in range(8):
        seen = len(channel.updates)
        relay = await Relay.open(session, path)
        if relay is not None:
            return relay
        await channel.wait_update(seen + 1)
    raise RuntimeError("%s is never relayed" % path)


def connections(ports):
    """The TCP connections of the local ports, those in TIME-WAIT left out."""
    listed = subprocess.run(["ss", "-tanH"], capture_output=True, text=True, check=True).stdout
    found = []
    for line in listed.splitlines():
        fields = line.split()
        if len(fields) < 5 or fields[0] == "TIME-WAIT":
            continue
        ends = {fields[3].rsplit(":", 1)[-1], fields[4].rsplit(":", 1)[-1]}
        if ends & {str(port) for port in ports}:
            found.append(line)
    return found


def local_port(websocket):
    return websocket.transport.get_extra_info("sockname")[1]


async def pair(folder):
    channels = [await open_channel(), await open_channel()]
    sessions = [await handshake(channel) for channel in channels]
    relays = [await open_indexed(channels[k], sessions[k], path_of(folder, k)) for k in (0, 1)]
    results = await asyncio.gather(*(check_take(relays[k], k) for k in (0, 1)))
    if all(ok for ok, _ in results):
        print("PAIR OWN RECORDINGS 0 1", flush=True)
    ports = [local_port(channels[0].websocket), local_port(relays[0].websocket)]
    started = time.monotonic()
    await channels[0].close()
    try:
        while True:
            await asyncio.wait_for(relays[0].websocket.recv(), 10)
    except websockets.ConnectionClosed:
        pass
    except asyncio.TimeoutError:
        bad("the closed client's relay goes on")
    ended = time.monotonic() - started
    if ended < 1.0:
        print("CLOSED RELAY ENDED WITHIN A SECOND", flush=True)
    else:
        bad("the closed client's relay ended after %.2f s" % ended)
    await relays[0].websocket.wait_closed()
    payloads = await relays[1].payloads(20)
    if {sample(p, 1) for p in payloads} == {1}:
        print("OTHER RELAY GOES ON", flush=True)
    left = connections(ports)
    if left:
        bad("left of the closed client: %s" % left)
    else:
        print("NOTHING LEFT OF THE CLOSED CLIENT", flush=True)
    await relays[1].websocket.close()
    await channels[1].close()


async def one_client(index, takes, folder, shared):
    """One client's round: (whether it got its take, whether it was refused, take, hash)."""
    take = index % takes
    address = "127.0.2.%d" % (index + 1)
    channel = None
    if shared is None:
        channel = await open_channel(address)
        session = await handshake(channel)
    else:
        session = shared
    try:
        relay = await Relay.open(session, path_of(folder, take), address)
        if relay is None:
            return False, True, take, None
        try:
            ok, digest = await check_take(relay, take)
        finally:
            await relay.websocket.close()
        return ok, False, take, digest
    finally:
        if channel is not None:
            await channel.close()


async def crowd(folder, takes, shared, label, clients):
    right = refused = 0
    digests = {}
    for _ in range(5):
        # Each round opens its relays as soon as the last round has seen its own closed.
        results = await asyncio.gather(*(one_client(i, takes, folder, shared) for i in range(clients)))
        for ok, was_refused, take, digest in results:
            right += ok
            refused += was_refused
            if digest is not None:
                digests.setdefault(take, set()).add(digest)
    if any(len(found) != 1 for found in digests.values()) or len(set().union(*digests.values())) != len(digests):
        bad("%s: the first blocks' hashes by take %s" % (label, digests))
    print("%s CLIENTS %d ROUNDS 5 RIGHT %d REFUSED %d" % (label, clients, right, refused), flush=True)


async def relays(folder, takes, settings):
    await pair(folder)
    await crowd(folder, takes, None, "OWN SESSIONS", 20)
    with open(os.path.join(settings, "relay-session")) as file:
        shared = file.read().strip()
    await crowd(folder, takes, shared, "SHARED SESSION", 8)


def main():
    mode, arguments = sys.argv[1], sys.argv[2:]
    if mode == "table":
        asyncio.run(table(arguments[0]))
    else:
        asyncio.run(relays(arguments[0], int(arguments[1]), arguments[2]))


if __name__ == "__main__":
    main()
