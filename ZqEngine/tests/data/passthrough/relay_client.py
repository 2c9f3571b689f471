"""An independent relay client of zq-api-host's stream relay, written from the relay protocol.

Usage: relay_client.py HOST_PROGRAM MODE [HOST ARGUMENTS...]
       relay_client.py - file SESSION PATH BLOCK_NS
Meant to run under `unshare -rn`: brings loopback up, starts the host (with the demo simulation)
and reads the relay session id from the file its "RELAYING 8081 <file>" line names. Modes:
  live   opens the live source, checks the metadata (no "startTime"/"endTime"), starts, decodes
         block frames (known stream block identifiers, payload size equal to the rest of the
         message, time stamps rising per stream), and checks the refused commands' error events;
         prints "BLOCKS <count> STREAMS <types>" and "LIVE DONE", or "BAD <why>" per fault;
  refuse a relay naming no session and one naming a file outside the storage locations are
         closed with no metadata ("REFUSED session", "REFUSED file <event or nothing>");
  stall  starts a live relay and stops reading; prints "CLOSED FOR FALLING BEHIND" once `ss -tn`
         no longer shows the connection, and "LOGGED FALLING BEHIND" when the host's log says why;
  hold   leaves a running live relay open ("HOLDING") while the host is ended.
Ends the host with SIGTERM and prints "HOST_EXIT <code>".
With "-" it talks to a relay server already on port 8081 and relays the recording PATH of
SESSION (blocks of BLOCK_NS apart): selections of 3 blocks and of 2 (its stream named twice) as
"SELECTION <id> FRAMES <3 or 4 each>", then 20 block frames after "Start:{}" ("BLOCKS 20 IN
ORDER"), then the answers of a CancelSelection of the ended selection and of a Jump ("EVENTS").
"""
import asyncio
import json
import subprocess
import sys
import time
import urllib.parse

import websockets

PATH = "/com.brellix.webinterface.WebStreamModule/relay.zql"


FAULTS = []


def bad(text):
    FAULTS.append(text)
    print("BAD %s" % text, flush=True)


def print_host_log():
    """The host's warnings and errors, for a failed run."""
    import glob
    import os
    for name in glob.glob(os.path.join(os.environ.get("XDG_STATE_HOME", "/nonexistent"), "Brellix/Logs/*.log")):
        with open(name, errors="replace") as log:
            for line in log:
                if "ERROR" in line or "WARNING" in line:
                    print("HOSTLOG %s" % line.rstrip(), flush=True)


def var_uint(data, offset):
    if offset >= len(data):
        raise ValueError("frame ends inside a number")
    first = data[offset]
    if first == 0:
        return 0, offset + 1
    length = 1
    while not first & (0x80 >> (length - 1)):
        length += 1
    value = first & (0xFF >> length)
    for byte in data[offset + 1:offset + length]:
        value = (value << 8) | byte
    if offset + length > len(data):
        raise ValueError("frame ends inside a number")
    return value, offset + length


def decode(data, identifiers):
    """(kind, selection id, stream block identifier, time, payload size) of one binary frame."""
    first, offset = var_uint(data, 0)
    selection = None
    kind = "block"
    if first in (3, 4):
        kind = "selection-end" if first == 4 else "selection"
        selection, offset = var_uint(data, offset)
        first, offset = var_uint(data, offset)
    if first not in identifiers:
        raise ValueError("unknown stream block identifier %d" % first)
    time_ns = int.from_bytes(data[offset:offset + 8], "little", signed=True)
    size, offset = var_uint(data, offset + 8)
    if size == 0 or offset + size != len(data):
        raise ValueError("payload size %d, %d bytes left" % (size, len(data) - offset))
    return kind, selection, first, time_ns, size


def identifiers_of(metadata):
    numbers, types, next_number = {}, {}, 16
    for group, entry in enumerate(metadata["streamGroups"]):
        for stream, attributes in enumerate(entry["streams"]):
            numbers[next_number] = (group, stream)
            types[next_number] = attributes.get("Type")
            next_number += 1
    return numbers, types


def url(session, source="live", path=None):
    query = "session=%s&source=%s" % (urllib.parse.quote(session, safe=""), source)
    if path is not None:
        query += "&filePath=" + urllib.parse.quote(path, safe="/")
    return "ws://127.0.0.1:8081%s?%s" % (PATH, query)


async def open_live(session, **options):
    """The websocket and metadata of a live relay; retried while the host has no live source."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        websocket = await websockets.connect(url(session), ping_interval=None, max_size=None, **options)
        try:
            first = await asyncio.wait_for(websocket.recv(), 30)
            if not isinstance(first, str):
                bad("first message is not text")
            return websocket, json.loads(first)
        except websockets.ConnectionClosed:
            await asyncio.sleep(0.25)  # the demo source is not listed yet
    raise RuntimeError("no live source in time")


async def live_blocks(session, count):
    """How many block frames of a started live relay came, up to `count` (a relay naming the
    session, its metadata checked)."""
    websocket, metadata = await open_live(session)
    try:
        if "streamGroups" not in metadata:
            bad("relay metadata %s" % metadata)
        await websocket.send("Start:{}")
        blocks = 0
        while blocks < count:
            if not isinstance(await asyncio.wait_for(websocket.recv(), 30), str):
                blocks += 1
        return blocks
    finally:
        await websocket.close()


async def next_event(websocket, identifiers, blocks):
    while True:
        message = await asyncio.wait_for(websocket.recv(), 30)
        if isinstance(message, str):
            return json.loads(message)
        blocks.append(decode(message, identifiers))


async def live(session):
    websocket, metadata = await open_live(session)
    if "startTime" in metadata or "endTime" in metadata:
        bad("live metadata has a start or end")
    if metadata.get("version") != "1.0.0" or metadata.get("streamGroupCount") != len(metadata["streamGroups"]):
        bad("metadata header %s" % {k: metadata.get(k) for k in ("version", "streamGroupCount")})
    identifiers, types = identifiers_of(metadata)
    await websocket.send("Start:{}")
    blocks, last = [], {}
    while len(blocks) < 60:
        message = await asyncio.wait_for(websocket.recv(), 30)
        if isinstance(message, str):
            bad("event before any command: %s" % message)
            continue
        try:
            kind, _, number, time_ns, _ = decode(message, identifiers)
        except ValueError as error:
            bad(str(error))
            continue
        if kind != "block":
            bad("selection frame on a live relay")
        if time_ns < last.get(number, time_ns):
            bad("time went back on stream %d" % number)
        last[number] = time_ns
        blocks.append(number)
    print("BLOCKS %d STREAMS %s" % (len(blocks), ",".join(sorted({types[n] for n in blocks}))), flush=True)
    expected = [
        ("Start:{}", "Start called, but relay is already running"),
        ('Jump:{"pos":"ZqTimestamp:2024-01-01T00:00:00.000000000Z","jumpId":0}',
         "Cannot call jump on non-seekable streams"),
        ('SetLoop:{"start":"ZqTimestamp:2024-01-01T00:00:00.000000000Z",'
         '"end":"ZqTimestamp:2024-01-01T00:00:01.000000000Z"}', "Cannot call setLoop on non-seekable streams"),
        ("ClearLoop:{}", "Cannot call clearLoop on non-seekable streams"),
        ('NewSelection:{"selectionId":0,"selectionStart":"ZqTimestamp:2024-01-01T00:00:00.000000000Z",'
         '"selectionEnd":"ZqTimestamp:2024-01-01T00:00:01.000000000Z","streams":[{"groupIndex":0,"streamIndex":0}]}',
         "Cannot call NewSelection on non-seekable streams"),
        ('CancelSelection:{"selectionId":-7}', "CancelSelection failed, no selection with id -7"),
        ("start:{}", "Unknown command start"),
        ("Stop:{}", None),
        ("Stop:{}", "Stop called, but relay is not running"),
    ]
    for command, reason in expected:
        await websocket.send(command)
        if reason is None:
            continue
        event = await next_event(websocket, identifiers, [])
        if event != {"eventType": "error", "reason": reason}:
            bad("%s answered %s" % (command.split(":")[0], event))
    # A command without a colon has its whole text parsed as JSON and ends the relay.
    await websocket.send("Start")
    try:
        while True:
            message = await asyncio.wait_for(websocket.recv(), 30)
            if isinstance(message, str):
                bad("event after a broken command: %s" % message)
    except websockets.ConnectionClosed:
        pass
    print("LIVE DONE", flush=True)


async def refuse(session):
    for name, address in (("session", url("not-a-session")),
                          ("file", url(session, "file", "/etc/passwd"))):
        async with websockets.connect(address, ping_interval=None) as websocket:
            messages = []
            try:
                while True:
                    messages.append(await asyncio.wait_for(websocket.recv(), 30))
            except websockets.ConnectionClosed:
                pass
            if any("streamGroups" in m for m in messages if isinstance(m, str)):
                bad("metadata sent for a refused %s" % name)
            print("REFUSED %s %s" % (name, " ".join(m for m in messages if isinstance(m, str))), flush=True)


def selection(selection_id, first_ns, end_ns, streams):
    return "NewSelection:" + json.dumps({
        "selectionId": selection_id, "selectionStart": timestamp(first_ns), "selectionEnd": timestamp(end_ns),
        "streams": [{"groupIndex": g, "streamIndex": s} for g, s in streams]}, separators=(",", ":"))


def nanoseconds(text):
    """The nanoseconds since 1970 of a JSON time stamp ("ZqTimestamp:YYYY-MM-DDTHH:MM:SS.fffffffffZ")."""
    import calendar
    whole, fraction = text[len("ZqTimestamp:"):].rstrip("Z").split(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) * 1_000_000_000 + int(fraction.ljust(9, "0"))


def timestamp(ns):
    seconds, rest = divmod(ns, 1_000_000_000)
    return "ZqTimestamp:%s.%09dZ" % (time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)), rest)


async def file_relay(session, path, block_ns):
    async with websockets.connect(url(session, "file", path), ping_interval=None, max_size=None) as websocket:
        metadata = json.loads(await asyncio.wait_for(websocket.recv(), 30))
        if "startTime" not in metadata or "endTime" not in metadata:
            bad("stored metadata without start or end")
        identifiers, _ = identifiers_of(metadata)
        first_ns = nanoseconds(metadata["startTime"])
        for selection_id, streams, blocks in ((1, [(0, 0)], 3), (2, [(0, 0), (0, 0)], 2)):
            await websocket.send(selection(selection_id, first_ns + 10 * block_ns,
                                           first_ns + (10 + blocks) * block_ns - 1, streams))
            kinds = []
            while True:
                message = await asyncio.wait_for(websocket.recv(), 30)
                if isinstance(message, str):
                    bad("event during a selection: %s" % message)
                    continue
                kind, got, number, time_ns, _ = decode(message, identifiers)
                if got != selection_id or number != 16:
                    continue
                kinds.append(4 if kind == "selection-end" else 3)
                if kind == "selection-end":
                    break
            print("SELECTION %d FRAMES %s" % (selection_id, " ".join(map(str, kinds))), flush=True)
        await websocket.send("Start:{}")
        times = []
        while len(times) < 20:
            message = await asyncio.wait_for(websocket.recv(), 30)
            if isinstance(message, str):
                bad("event after start: %s" % message)
                continue
            kind, _, _, time_ns, _ = decode(message, identifiers)
            if kind == "block":
                times.append(time_ns)
        steps = {b - a for a, b in zip(times, times[1:])}
        print("BLOCKS %d %s" % (len(times), "IN ORDER" if steps == {block_ns} else "STEPS %s" % sorted(steps)),
              flush=True)
        await websocket.send('CancelSelection:{"selectionId":1}')
        await websocket.send('Jump:{"pos":"%s","jumpId":0}' % timestamp(first_ns))
        events = []
        while len(events) < 2:
            message = await asyncio.wait_for(websocket.recv(), 30)
            if isinstance(message, str):
                events.append(json.loads(message))
        print("EVENTS %s" % json.dumps(events, separators=(",", ":")), flush=True)
    print("FILE DONE", flush=True)


async def hold(session, host):
    """A running live relay left open while the host is ended."""
    websocket, metadata = await open_live(session)
    identifiers, _ = identifiers_of(metadata)
    await websocket.send("Start:{}")
    for _ in range(10):
        message = await asyncio.wait_for(websocket.recv(), 30)
        if not isinstance(message, str):
            decode(message, identifiers)
    print("HOLDING", flush=True)
    host.terminate()
    code = await asyncio.get_running_loop().run_in_executor(None, host.wait, 60)
    print("ENDED WHILE RELAYING %d" % code, flush=True)
    try:
        while True:
            await asyncio.wait_for(websocket.recv(), 30)
    except websockets.ConnectionClosed:
        print("RELAY CLOSED", flush=True)


def relay_connections():
    listed = subprocess.run(["ss", "-tnH", "state", "established", "( sport = :8081 )"],
                            capture_output=True, text=True, check=True).stdout
    return [line for line in listed.splitlines() if line.strip()]


async def stall(session):
    # The library stops reading the socket once one message waits unread.
    websocket, _ = await open_live(session, max_queue=1, read_limit=2 ** 16)
    await websocket.send("Start:{}")
    if not relay_connections():
        bad("no connection listed while relaying")
    deadline = time.monotonic() + 60
    while relay_connections() and time.monotonic() < deadline:
        await asyncio.sleep(0.1)  # ss has no way to wait for a closed connection
    websocket.transport.abort()
    if relay_connections():
        bad("still connected")
        return
    print("CLOSED FOR FALLING BEHIND", flush=True)
    import glob
    import os
    for name in glob.glob(os.path.join(os.environ.get("XDG_STATE_HOME", "/nonexistent"), "Brellix/Logs/*.log")):
        with open(name, errors="replace") as log:
            if any("The client falls behind" in line for line in log):
                print("LOGGED FALLING BEHIND", flush=True)


def main():
    program, mode, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
    if program == "-":
        # A server that runs already: "- file SESSION PATH BLOCK_NS".
        asyncio.run(file_relay(arguments[0], arguments[1], int(arguments[2])))
        return
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    host = subprocess.Popen([program, *arguments], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        session = None
        for line in host.stdout:
            print("HOST %s" % line.strip(), flush=True)
            if line.startswith("RELAYING "):
                with open(line.split(" ", 2)[2].strip()) as file:
                    session = file.read().strip()
                break
        if session is None:
            bad("the host does not relay")
            return
        if mode == "hold":
            asyncio.run(hold(session, host))
        else:
            asyncio.run({"live": live, "refuse": refuse, "stall": stall}[mode](session))
    except BaseException:
        FAULTS.append("exception")
        raise
    finally:
        if FAULTS:
            print_host_log()
        host.terminate()
        print("HOST_EXIT %d" % host.wait(60), flush=True)


if __name__ == "__main__":
    main()
