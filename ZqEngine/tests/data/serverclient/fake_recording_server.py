"""A fake recording server for the recording-server client tests (python3-websockets).

Usage: fake_recording_server.py [--port P] [--tls CERT KEY] [--handshake MODE] [--legacy]
Listens on 127.0.0.1:P (8081 unless given) at any path and prints "PORT <n>" once it listens.
Event lines on standard output, for the tests to wait on:
  OPEN <path>              a client connected
  FRAME <text>             a text frame arrived (every one)
  BAD <reason>             a frame broke the "id:module.command:json" format (the test fails on it)
  CLOSED <code>            the connection ended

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
import json
import re
import ssl
import sys

import websockets

FRAME = re.compile(r"^([0-9]+):([A-Za-z0-9.]+)\.([A-Za-z0-9]+):(.*)$", re.S)
WEB_INTERFACE = "com.brellix.webinterface.WebInterfaceModule"
STORAGE_DISCOVERY = "com.brellix.StorageDiscovery"
STREAMS_PROVIDER = "com.brellix.server.passthrough.ServerStreamsProvider"
sessions = 0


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
    try:
        async for message in websocket:
            if not isinstance(message, str):
                event("BAD binary frame")
                continue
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


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8081)
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--handshake", default="normal", choices=["normal", "extended", "silent", "error"])
    parser.add_argument("--legacy", action="store_true")
    arguments = parser.parse_args()
    context = None
    if arguments.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.tls[0], arguments.tls[1])

    async def handler(websocket, path):
        await serve(websocket, path, arguments)

    async with websockets.serve(handler, "127.0.0.1", arguments.port, ssl=context, ping_interval=None,
                                compression=None) as server:
        event("PORT %d" % server.sockets[0].getsockname()[1])
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
    sys.exit(0)
