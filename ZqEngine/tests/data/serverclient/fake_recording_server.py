"""A fake recording server for the recording-server client tests (python3-websockets).

Usage: fake_recording_server.py [--host A] [--port P] [--tls CERT KEY] [--handshake MODE] [--legacy]
                                [--files ROOT] [--chunk BYTES] [--stop-after BYTES] [--wrong-hash]
                                [--list-entry NAME=SIZE]... [--list-size-delta N] [--hash-polls N]
                                [--recordings N] [--storage-reply COMMAND=JSON]... [--thumbnails]
                                [--page-categories JSON]
Listens on A:P (127.0.0.1:8081 unless given) and prints "PORT <n>" once it listens. The path
"/com.brellix.webinterface.FileDownload" is the file-download service; any other path is the
command websocket.
Event lines on standard output, for the tests to wait on:
  OPEN <path>              a client connected
  FRAME <text>             a text frame arrived (every one but the storage module's
                           "GetMetaData", which come by the thousand)
  BAD <reason>             a frame broke the "id:module.command:json" format (the test fails on it)
  CLOSED <code>            the connection ended
  LIST <path>              a file list was asked for (the decoded path)
  FILE <path> <filepos>    a file was asked for from that byte on (decoded)
  STOPPED                  --stop-after was reached; the server ends at once
  DELETED <path>           "DeleteFile" removed a file or folder

Files (--files ROOT): a server path "/a/b" is ROOT/a/b. "?listFiles=<path>" is answered with one
binary key-value list {"files": {<server path>: <size>, ...}} of the file or of every file below
the folder (sorted), plus the --list-entry names, every size changed by --list-size-delta; a
path that does not exist gets a text answer. "?path=<p>&hashmethod=<m>&filepos=<n>" gets binary
key-value lists {"dataBlock", "byteOffsetWithinCurrentFile", "chunkSize", "totalProgress"} of
--chunk bytes (1 MiB unless given) from byte n on, then the file's hash as lowercase hex text
(of other bytes with --wrong-hash). With --stop-after the process ends abruptly once it has sent
that many file bytes in all.

The storage module ("com.brellix.storage.StorageModule"): "DeleteFile" {"filename"} removes it
below ROOT; "SetCalculateHashForFile" {"filePath", "type"} starts a hash, and "GetHashForFile"
answers {"isValid": false, "calculationProgress": p} until it has been asked --hash-polls times
(3 unless given; 0: never), then {"isValid": true, "calculationProgress": 1, "hashList":
[{"type": "sha256", "hash": <hex>}]}.

The storage module's listings (--recordings N): "ListFiles" answers {"files": [...]} with N
entries {"type": "Recording", "filename": "/rec//<start>UTC_to_<end>UTC_<8 hex digits>.zqls",
"storageType": "InternalDrive"} (recording i starts 30 s x (i // 2) + 10 s x (i % 2) after
2024-01-01T00:00:00Z and lasts 10 s, so pairs touch) followed by one "broken recording" and one
"unknown recording"; "ListExports" answers one "exportedVideo" "/exports/clip.mp4" (10 s at the
start); "GetMetaData" {"filename"} answers the entry's "sourceType" (none for the export),
"recordTime", "lengthInSeconds", "filename" and "uniqueIdentifier", or an error for an unknown
name; "GetSourceAttributes" {"filepath"} answers {"sourceAttributes": {"filepath": path},
"groups": []}; "ListSourceRanges" {"start", "end"} answers {"ranges": [...]} of the touching
pairs that lie within. --storage-reply replaces the answer of that storage command by the JSON
object, or by none at all for SILENT. An update is pushed with test.publish.

Thumbnails (--thumbnails): the port takes plain TCP; a connection whose first line begins with
"GET /com.brellix.storage.StorageModule.GenerateThumbnail" is an HTTP request, printed as
"THUMB <the whole request as a JSON string>", and answered by its (decoded) path: "huge" in it
announces 100000000 bytes, "short" 100 bytes of which 10 come, "nolength" no length, "zero" a
length of 0, "upper" writes the header name in capitals, "silent" never answers; any other path
gets the JPEG bytes FF D8, the path, FF D9 with their length. Every other connection is handed to
the websocket server.

The configuration pages (--page-categories): "ListPageCategories" of
"com.brellix.webinterface.WebPreferencesResource" is answered with the JSON object ({"pages":
[{"title", "url"}, ...], "openInBrowserUrl": ...}); without it the command is echoed as any other.

Every frame must be "<id>:<module>.<command>:<JSON object>" with a decimal id from 1 to
2147483647 and a module and command of letters, digits and dots; the body must parse with
json.loads as an object.

The handshake (--handshake):
  normal     "StartSession" answers a session id, the two probes and "GetCurrentServer" and
             "GetSupportedModes" answer (the default)
  extended   as normal, but "StartSession" tells the download capabilities itself
  silent     "StartSession" is never answered (the other commands are)
  error      "StartSession" gets an error answer
With --legacy the server expects no handshake: every command is answered as below.

Other commands:
  test.echo {...}                 answered {"echo": body}
  test.silent                     never answered
  test.fail                       answered "<id>:test.failError:{"error": "failed"}"
  test.publish {"name", "count"}  answered, then count updates "update:<name>:{"index": i}"
  test.drop                       the connection is dropped at once, without closing handshake
  test.close                      the server closes the connection (1000)
"""
import argparse
import asyncio
import datetime
import functools
import hashlib
import json
import os
import re
import shutil
import ssl
import struct
import sys
import urllib.parse

import websockets

FRAME = re.compile(r"^([0-9]+):([A-Za-z0-9.]+)\.([A-Za-z0-9]+):(.*)$", re.S)
WEB_INTERFACE = "com.brellix.webinterface.WebInterfaceModule"
STORAGE_DISCOVERY = "com.brellix.StorageDiscovery"
STREAMS_PROVIDER = "com.brellix.server.passthrough.ServerStreamsProvider"
STORAGE = "com.brellix.storage.StorageModule"
WEB_PREFERENCES = "com.brellix.webinterface.WebPreferencesResource"
DOWNLOAD_PATH = "/com.brellix.webinterface.FileDownload"
sessions = 0
sent_bytes = 0
hash_polls = {}
THUMBNAIL = "/com.brellix.storage.StorageModule.GenerateThumbnail"
BASE = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)


def timestamp(seconds):
    moment = BASE + datetime.timedelta(seconds=seconds)
    return "ZqTimestamp:" + moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%09dZ" % (moment.microsecond * 1000)


def name_time(seconds):
    return (BASE + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H.%M.%S")


@functools.lru_cache(maxsize=4)
def recordings(count):
    """{filename: (start seconds after BASE, length, identifier)}"""
    listed = {}
    for index in range(count):
        start = 30 * (index // 2) + 10 * (index % 2)
        identifier = "%08x" % (0xabc00000 + index)
        name = "/rec//%sUTC_to_%sUTC_%s.zqls" % (name_time(start), name_time(start + 10), identifier)
        listed[name] = (start, 10, identifier)
    return listed


def source_file(name, start, length, identifier):
    return {"type": "ZqlArrayRecording", "host": "fake-recorder", "filePath": name, "uniqueIdentifier": identifier,
            "start": timestamp(start), "end": timestamp(start + length), "lastModified": timestamp(0)}


def seconds_of(value):
    text = value[len("ZqTimestamp:"):]
    moment = datetime.datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return (moment - BASE).total_seconds()


def varlen(number):
    length = 1
    while length < 8 and (number >> (7 * length)) != 0:
        length += 1
    encoded = bytearray(number.to_bytes(length, "big"))
    encoded[0] |= 0x80 >> (length - 1)
    return bytes(encoded)


def binary_value(value):
    if value is True:
        return b"\x01"
    if value is False:
        return b"\x02"
    if isinstance(value, (int, float)):
        return b"\x03" + struct.pack("<d", float(value))
    if isinstance(value, str):
        data = value.encode()
        return b"\x05" + varlen(len(data)) + data
    if isinstance(value, (bytes, bytearray, memoryview)):
        return b"\x06" + varlen(len(value)) + bytes(value)
    if isinstance(value, dict):
        return b"\x07" + binary_list(value)
    raise TypeError(value)


def binary_list(pairs):
    """The binary key-value form of the system: the body's length, then key and value of each entry."""
    body = b"".join(varlen(len(key.encode())) + key.encode() + binary_value(value) for key, value in pairs.items())
    return struct.pack("<Q", len(body)) + body


def local_path(arguments, server_path):
    return os.path.join(arguments.files, server_path.lstrip("/"))


def file_list(arguments, server_path):
    local = local_path(arguments, server_path)
    if os.path.isdir(local):
        files = {}
        for folder, _, names in sorted(os.walk(local)):
            for name in sorted(names):
                relative = os.path.relpath(os.path.join(folder, name), local)
                files[server_path.rstrip("/") + "/" + relative] = os.path.getsize(os.path.join(folder, name))
    elif os.path.isfile(local):
        files = {server_path: os.path.getsize(local)}
    else:
        return None
    for entry in arguments.list_entry or []:
        name, _, size = entry.rpartition("=")
        files[name] = int(size)
    return {name: size + arguments.list_size_delta for name, size in files.items()}


async def serve_download(websocket, path, arguments):
    global sent_bytes
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query, keep_blank_values=True)
    if "listFiles" in query:
        server_path = query["listFiles"][0]
        event("LIST %s" % server_path)
        files = file_list(arguments, server_path)
        if files is None:
            await websocket.send("no such file")
        else:
            await websocket.send(binary_list({"files": files}))
        return
    server_path = query["path"][0]
    method = query["hashmethod"][0]
    position = int(query["filepos"][0])
    event("FILE %s %d" % (server_path, position))
    local = local_path(arguments, server_path)
    size = os.path.getsize(local)
    digest = hashlib.new(method)
    with open(local, "rb") as source:
        while True:
            data = source.read(1 << 20)
            if not data:
                break
            digest.update(data)
        source.seek(position)
        while position < size:
            data = source.read(arguments.chunk)
            if arguments.stop_after is not None and sent_bytes + len(data) > arguments.stop_after:
                data = data[:arguments.stop_after - sent_bytes]
                if data:
                    await websocket.send(binary_list({"dataBlock": data, "byteOffsetWithinCurrentFile": position,
                                                      "chunkSize": len(data),
                                                      "totalProgress": (position + len(data)) / size}))
                event("STOPPED")
                os._exit(0)
            await websocket.send(binary_list({"dataBlock": data, "byteOffsetWithinCurrentFile": position,
                                              "chunkSize": len(data), "totalProgress": (position + len(data)) / size}))
            position += len(data)
            sent_bytes += len(data)
    if arguments.wrong_hash:
        digest = hashlib.new(method, b"not the file")
    await websocket.send(digest.hexdigest())


def listing_answer(arguments, identifier, command, body):
    """The answer of a storage listing command; False for none at all, None for another command."""
    if command in arguments.replies:
        reply = arguments.replies[command]
        return False if reply == "SILENT" else answer(identifier, STORAGE, command, json.loads(reply))
    listed = recordings(arguments.recordings)
    if command == "ListFiles":
        if body.get("drive") != "*":
            event("BAD ListFiles drive %r" % body.get("drive"))
        files = [{"type": "Recording", "filename": name, "storageType": "InternalDrive"} for name in listed]
        files += [{"type": "broken recording", "filename": "/rec/x.zqr", "storageType": "InternalDrive"},
                  {"type": "unknown recording", "filename": "/rec/notes.txt", "storageType": "InternalDrive"}]
        return answer(identifier, STORAGE, command, {"files": files})
    if command == "ListExports":
        return answer(identifier, STORAGE, command, {"exportedfiles": [
            {"type": "exportedVideo", "filename": "/exports/clip.mp4", "storageType": "InternalDrive"}]})
    if command == "GetMetaData":
        name = body.get("filename")
        if name == "/exports/clip.mp4":
            return answer(identifier, STORAGE, command, {"filename": "clip.mp4", "recordTime": 1704067200,
                                                         "lengthInSeconds": 10})
        if name not in listed:
            return answer(identifier, STORAGE, command + "Error", {"error": "no such recording"})
        start, length, unique = listed[name]
        return answer(identifier, STORAGE, command, {
            "filename": os.path.basename(name), "sourceType": "ZqlArrayRecording", "lengthInSeconds": length,
            "recordTime": 1704067200 + start, "uniqueIdentifier": unique, "arrays": []})
    if command == "GetSourceAttributes":
        return answer(identifier, STORAGE, command, {"sourceAttributes": {"filepath": body.get("filepath")},
                                                     "groups": []})
    if command == "ListSourceRanges":
        first, last = seconds_of(body["start"]), seconds_of(body["end"])
        ranges = []
        names = list(listed)
        for index in range(0, len(names) - 1, 2):
            pair = [(name, listed[name]) for name in names[index:index + 2]]
            start, end = pair[0][1][0], pair[1][1][0] + pair[1][1][1]
            if start >= first and end <= last:
                ranges.append({"start": timestamp(start), "end": timestamp(end),
                               "sources": [source_file(name, s, n, u) for name, (s, n, u) in pair]})
        return answer(identifier, STORAGE, command, {"ranges": ranges})
    return None


def storage_answer(arguments, identifier, command, body):
    listing = listing_answer(arguments, identifier, command, body)
    if listing is not None:
        return listing
    if command == "DeleteFile":
        target = local_path(arguments, body["filename"])
        if os.path.isdir(target):
            shutil.rmtree(target)
        elif os.path.exists(target):
            os.remove(target)
        else:
            return answer(identifier, STORAGE, "DeleteFileError", {"error": "no such file"})
        event("DELETED %s" % body["filename"])
        return answer(identifier, STORAGE, command, {})
    if command == "SetCalculateHashForFile":
        if body.get("type") != 2:
            event("BAD hash type %r" % body.get("type"))
        hash_polls[body["filePath"]] = 0
        return answer(identifier, STORAGE, command, {})
    if command == "GetHashForFile":
        path = body["filePath"]
        if path not in hash_polls:
            return answer(identifier, STORAGE, "GetHashForFileError", {"error": "not asked"})
        hash_polls[path] += 1
        if arguments.hash_polls == 0 or hash_polls[path] < arguments.hash_polls:
            progress = 0 if arguments.hash_polls == 0 else hash_polls[path] / arguments.hash_polls
            return answer(identifier, STORAGE, command, {"isValid": False, "calculationProgress": progress})
        with open(local_path(arguments, path), "rb") as source:
            digest = hashlib.sha256(source.read()).hexdigest()
        return answer(identifier, STORAGE, command, {"isValid": True, "calculationProgress": 1,
                                                     "hashList": [{"type": "sha256", "hash": digest}]})
    return None


def event(text):
    print(text, flush=True)


def answer(identifier, module, command, body):
    return "%s:%s.%s:%s" % (identifier, module, command, json.dumps(body, separators=(",", ":")))


def handshake_answer(arguments, identifier, module, command, body):
    """The answer of a handshake command, or None for another command; False for none at all."""
    global sessions
    if module == WEB_INTERFACE and command == "StartSession":
        if arguments.handshake == "silent":
            return False
        if arguments.handshake == "error":
            return answer(identifier, module, "StartSessionError", {"error": "refused"})
        for key in ("browser", "browserVersion", "userAgent"):
            if not isinstance(body.get(key), str):
                event("BAD StartSession without the text %s" % key)
        sessions += 1
        reply = {"sessionId": "session-%d" % sessions, "productName": "Fake Recorder",
                 "productVersion": "2.4.0-test", "serverType": "recorder", "hostname": "fake-recorder"}
        if arguments.handshake == "extended":
            reply["extendedServerConfig"] = {"websocketDownloadSupported": True,
                                             "contdWebsocketDownloadSupported": True}
        return answer(identifier, module, command, reply)
    if module == WEB_INTERFACE and command == "SupportsFileDownloadServlet":
        return answer(identifier, module, command, {"supported": True})
    if module == WEB_INTERFACE and command == "SupportsContdFileDownloadServlet":
        return answer(identifier, module, command, {"supported": False})
    if module == STORAGE_DISCOVERY and command == "GetCurrentServer":
        return answer(identifier, module, command, {
            "name": "Fake Recorder.local",
            "devdesc": {"Devicename": "Fake Recorder", "DeviceDescription": "a test server",
                        "DeviceType": "server", "ServerVersion": "2.4.0", "ServerHardware": "Fake Box"}})
    if module == STREAMS_PROVIDER and command == "GetSupportedModes":
        return answer(identifier, module, command, {"modes": ["LiveRelay", "FileRelay", "LiveRelay"]})
    return None


async def serve(websocket, path, arguments):
    event("OPEN %s" % path)
    if path.startswith(DOWNLOAD_PATH):
        try:
            await serve_download(websocket, path, arguments)
        except websockets.ConnectionClosed:
            pass
        await websocket.close()
        event("CLOSED %s" % websocket.close_code)
        return
    try:
        async for message in websocket:
            if not isinstance(message, str):
                event("BAD binary frame")
                continue
            if ":%s.GetMetaData:" % STORAGE not in message:
                event("FRAME %s" % message)
            match = FRAME.match(message)
            if not match:
                event("BAD frame format: %s" % message)
                continue
            identifier, module, command, text = match.groups()
            if not 1 <= int(identifier) <= 2147483647:
                event("BAD id %s" % identifier)
            try:
                body = json.loads(text)
            except ValueError as error:
                event("BAD body is no JSON: %s" % error)
                continue
            if not isinstance(body, dict):
                event("BAD body is no object")
                continue
            if not arguments.legacy:
                reply = handshake_answer(arguments, identifier, module, command, body)
                if reply is False:
                    continue
                if reply is not None:
                    await websocket.send(reply)
                    continue
            if module == WEB_PREFERENCES and command == "ListPageCategories" and arguments.page_categories:
                await websocket.send(answer(identifier, module, command, json.loads(arguments.page_categories)))
                continue
            if module == STORAGE:
                reply = storage_answer(arguments, identifier, command, body)
                if reply is False:
                    continue
                if reply is not None:
                    await websocket.send(reply)
                    continue
            name = "%s.%s" % (module, command)
            if name == "test.silent":
                continue
            if name == "test.fail":
                await websocket.send(answer(identifier, module, command + "Error", {"error": "failed"}))
                continue
            if name == "test.drop":
                websocket.transport.abort()
                return
            if name == "test.close":
                await websocket.close(1000, "closed by test")
                return
            await websocket.send(answer(identifier, module, command, {"echo": body}))
            if name == "test.publish":
                for index in range(int(body["count"])):
                    await websocket.send("update:%s:%s" % (body["name"], json.dumps({"index": index})))
    except websockets.ConnectionClosed:
        pass
    finally:
        await websocket.wait_closed()
        event("CLOSED %s" % websocket.close_code)


async def serve_thumbnail(first, reader, writer):
    head = first
    while not head.endswith(b"\r\n\r\n") and len(head) < 65536:
        line = await reader.readline()
        if not line:
            break
        head += line
    event("THUMB %s" % json.dumps(head.decode("latin-1")))
    path = urllib.parse.unquote(head.split(b" ")[1].decode("latin-1")[len(THUMBNAIL):])
    picture = b"\xff\xd8" + path.encode() + b"\xff\xd9"
    if "silent" in path:
        await reader.read()
        writer.close()
        return
    if "huge" in path:
        reply = b"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + picture
    elif "short" in path:
        reply = b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + picture[:10]
    elif "nolength" in path:
        reply = b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + picture
    elif "zero" in path:
        reply = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
    elif "upper" in path:
        reply = b"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: %d\r\n\r\n" % len(picture) + picture
    else:
        reply = b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(picture) + picture
    writer.write(reply)
    await writer.drain()
    writer.close()


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def front(reader, writer, inner_port):
    """Thumbnail requests are answered here; every other connection goes to the websocket server."""
    first = await reader.readline()
    if first.startswith(b"GET " + THUMBNAIL.encode()):
        await serve_thumbnail(first, reader, writer)
        return
    inner_reader, inner_writer = await asyncio.open_connection("127.0.0.1", inner_port)
    inner_writer.write(first)
    await asyncio.gather(pipe(reader, inner_writer), pipe(inner_reader, writer))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8081)
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--handshake", default="normal", choices=["normal", "extended", "silent", "error"])
    parser.add_argument("--legacy", action="store_true")
    parser.add_argument("--files", default=".")
    parser.add_argument("--chunk", type=int, default=1 << 20)
    parser.add_argument("--stop-after", type=int)
    parser.add_argument("--wrong-hash", action="store_true")
    parser.add_argument("--list-entry", action="append")
    parser.add_argument("--list-size-delta", type=int, default=0)
    parser.add_argument("--hash-polls", type=int, default=3)
    parser.add_argument("--recordings", type=int, default=0)
    parser.add_argument("--storage-reply", action="append", default=[])
    parser.add_argument("--thumbnails", action="store_true")
    parser.add_argument("--page-categories")
    arguments = parser.parse_args()
    arguments.replies = dict(entry.split("=", 1) for entry in arguments.storage_reply)
    context = None
    if arguments.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.tls[0], arguments.tls[1])

    async def handler(websocket, path):
        await serve(websocket, path, arguments)

    if arguments.thumbnails:
        async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, ping_interval=None, compression=None,
                                    max_size=None) as inner:
            inner_port = inner.sockets[0].getsockname()[1]
            outer = await asyncio.start_server(lambda r, w: front(r, w, inner_port), arguments.host,
                                               arguments.port)
            async with outer:
                event("PORT %d" % outer.sockets[0].getsockname()[1])
                await asyncio.Future()
    async with websockets.serve(handler, arguments.host, arguments.port, ssl=context, ping_interval=None,
                                compression=None, max_size=None) as server:
        event("PORT %d" % server.sockets[0].getsockname()[1])
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
    sys.exit(0)
