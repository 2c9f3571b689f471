"""A websocket client of the external API for the host test sessions (python3-websockets)."""
import asyncio
import json

import jsonschema
import websockets

GUARD = 60


class Client:
    """Replies by id and stream messages, each waited for on the condition the pump notifies."""

    def __init__(self, websocket):
        self.websocket = websocket
        self.number = 0
        self.streams = []
        self.replies = {}
        self.changed = asyncio.Condition()

    async def pump(self):
        async for text in self.websocket:
            message = json.loads(text)
            async with self.changed:
                if "streamId" in message and "id" not in message:
                    self.streams.append(message)
                else:
                    self.replies[message.get("id")] = message
                self.changed.notify_all()

    async def until(self, predicate):
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(predicate), GUARD)

    async def call(self, command, **parameters):
        self.number += 1
        number = self.number
        await self.websocket.send(json.dumps(dict(parameters, command=command, id=number)))
        await self.until(lambda: number in self.replies)
        return self.replies.pop(number)

    async def messages(self, stream, predicate=lambda data: True, count=1):
        """Waits until `count` messages of the stream satisfy the predicate; returns them all."""
        def matching():
            return [m for m in self.streams if m["stream"] == stream and predicate(m["data"])]
        await self.until(lambda: len(matching()) >= count)
        return matching()

    async def wait_streams(self, count):
        """Whether `count` stream messages came within the guard."""
        try:
            await self.until(lambda: len(self.streams) >= count)
            return True
        except asyncio.TimeoutError:
            return False


async def connect(token, url="ws://127.0.0.1:8888/", **options):
    """A client authorized with the token, its pump running; `options` go to websockets.connect
    (local_addr, for one)."""
    websocket = await websockets.connect(url, ping_interval=None, max_size=None, **options)
    await websocket.send(json.dumps({"accessToken": token}))
    await asyncio.wait_for(websocket.recv(), 30)
    client = Client(websocket)
    client.task = asyncio.ensure_future(client.pump())
    return client


INTERFACE = "com.brellix.webinterface.WebInterfaceModule"
LIVE = "com.brellix.session.LiveSessionResource"


async def interface_command(channel, frame_id, uri, body):
    """One command on the command websocket ("<id>:<uri>:<json>"): the name and the arguments of
    the reply with the same id."""
    await channel.send("%s:%s:%s" % (frame_id, uri, json.dumps(body)))
    while True:
        reply = await asyncio.wait_for(channel.recv(), GUARD)
        head, _, rest = reply.partition(":")
        if head == frame_id:
            name, _, arguments = rest.partition(":")
            return name, json.loads(arguments)


async def connected_sources(address="127.0.0.1"):
    """The live resource's sources, as "GetConnectedSources" on the command websocket of port 8081
    lists them after the session's handshake."""
    url = "ws://%s:8081/%s" % (address, INTERFACE)
    async with websockets.connect(url, ping_interval=None, max_size=None) as channel:
        name, _ = await interface_command(channel, "h", INTERFACE + ".StartSession", {})
        if name != INTERFACE + ".StartSessionResponse":
            raise RuntimeError("the handshake answered %s" % name)
        name, reply = await interface_command(channel, "1", LIVE + ".GetConnectedSources", {})
        if name != LIVE + ".GetConnectedSourcesResponse":
            raise RuntimeError("GetConnectedSources answered %s %s" % (name, reply))
    return reply["sources"]


async def live_source(client):
    """The first live source of the host, as the recording states name it while every live
    source records for a moment ("StartRecording" with the empty source, then "StopRecording");
    None when none is live within the guard (the simulation may still open)."""
    reply = await client.call("InitStream", stream="RecordingSourceStateChanged", streamId="live-probe",
                              parameters={})
    if not reply.get("ok"):
        return None
    deadline = asyncio.get_running_loop().time() + GUARD
    found = None
    while found is None and asyncio.get_running_loop().time() < deadline:
        await client.call("StartRecording", sourceIdentifier="")
        try:
            messages = await asyncio.wait_for(
                client.messages("RecordingSourceStateChanged", lambda data: data["recordingSources"]), 2)
            found = messages[0]["data"]["recordingSources"][0]["sourceIdentifier"]
        except asyncio.TimeoutError:
            pass  # no source was live to record yet
    await client.call("StopRecording", sourceIdentifier="")
    await client.call("StopStream", streamId="live-probe")
    client.streams = [m for m in client.streams if m.get("streamId") != "live-probe"]
    return found


def timestamp(moment):
    """A datetime (UTC) as the API's time text: "ZqTimestamp:" and nine decimals of the second."""
    return "ZqTimestamp:" + moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%09dZ" % (moment.microsecond * 1000)


def schema_error(instance, schema):
    """The first fault python3-jsonschema finds in the instance (Draft 7), or None."""
    try:
        jsonschema.Draft7Validator(schema).validate(instance)
    except jsonschema.ValidationError as error:
        return error.message
    return None
