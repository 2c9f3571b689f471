"""Websocket server on the loopback interface for the websocket client tests (python3-websockets).

Usage: websocket_test_server.py [--tls CERT KEY] [--mode echo|commands] [--max-size N] [--port P]
Listens on 127.0.0.1 at a free port (or P), which it prints as "PORT <n>". Events go to standard output,
one line each, for the tests to wait on:
  OPEN <path>            a client connected (the request path)
  CLOSED <code>          the connection ended with that close code (1002: a protocol error)
  PONG                   the pong of a ping the server sent arrived
  PING                   a ping of the client arrived (answered unless "silence" came)
Protocol errors of the library are logged to standard error.

Mode "echo": every message comes back as it arrived (text as text, binary as binary), except
these texts:
  "ping-me"              the server pings; "PONG" follows when the client answers
  "silence"              from now on the server answers no ping
  "close:<code>"         the server closes with that code
  "fragments:<a>,<b>,<c>" the text a+b+c comes back in three frames, a ping between the second
                         and the third
  "size:<n>"             a text of n times "x" comes back
  "masked-frame"         the server writes a masked text frame itself (a server must not mask)

Mode "commands": texts "id:module.command:json", the body being a JSON object. Every command
is answered "id:module.command:{"echo": body}" except:
  test.batch {"count": n}      held until n of them came, then answered in reverse order
  test.silent                  never answered
  test.unknownId               answered with the id "999999"
  test.publish {"name": x, "count": n}   answered, then n updates "update:x:{"index": i}"
  test.fail                    answered "id:module.commandError:{"error": "failed"}"
"""
import argparse
import asyncio
import json
import logging
import ssl
import sys

import websockets
from websockets.legacy.server import WebSocketServerProtocol


class Protocol(WebSocketServerProtocol):
    silent = False

    async def pong(self, data=b""):
        # Called to answer each ping of the client.
        event("PING")
        if self.silent:
            return
        await super().pong(data)


def event(text):
    print(text, flush=True)


async def echo(websocket, path):
    async for message in websocket:
        if isinstance(message, str):
            if message == "ping-me":
                waiter = await websocket.ping()
                await waiter
                event("PONG")
                continue
            if message == "silence":
                websocket.silent = True
                event("SILENT")
                continue
            if message.startswith("close:"):
                await websocket.close(int(message[6:]), "closed by test")
                return
            if message.startswith("fragments:"):
                parts = message[len("fragments:"):].split(",")

                async def fragments():
                    yield parts[0]
                    yield parts[1]
                    await websocket.ping()
                    yield parts[2]

                await websocket.send(fragments())
                continue
            if message.startswith("size:"):
                await websocket.send("x" * int(message[5:]))
                continue
            if message == "masked-frame":
                # FIN + text, MASK bit and length 2, a key of zeros, "ok".
                websocket.transport.write(bytes([0x81, 0x82, 0, 0, 0, 0]) + b"ok")
                continue
        await websocket.send(message)


async def commands(websocket, path):
    held = []
    async for message in websocket:
        if not isinstance(message, str):
            continue
        identifier, rest = message.split(":", 1)
        name, _, text = rest.partition(":")
        body = json.loads(text) if text else {}
        if name == "test.silent":
            continue
        if name == "test.unknownId":
            await websocket.send("999999:%s:{}" % name)
            continue
        if name == "test.fail":
            await websocket.send("%s:%sError:%s" % (identifier, name, json.dumps({"error": "failed"})))
            continue
        if name == "test.batch":
            held.append((identifier, body))
            if len(held) == body["count"]:
                for identifier, body in reversed(held):
                    await websocket.send("%s:%s:%s" % (identifier, name, json.dumps({"echo": body})))
                held = []
            continue
        await websocket.send("%s:%s:%s" % (identifier, name, json.dumps({"echo": body})))
        if name == "test.publish":
            for index in range(body["count"]):
                await websocket.send("update:%s:%s" % (body["name"], json.dumps({"index": index})))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--mode", default="echo")
    parser.add_argument("--max-size", type=int, default=2**26)
    parser.add_argument("--port", type=int, default=0)
    arguments = parser.parse_args()
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG, format="%(name)s %(levelname)s %(message)s")
    context = None
    if arguments.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.tls[0], arguments.tls[1])
    handler = echo if arguments.mode == "echo" else commands

    async def serve(websocket, path):
        event("OPEN %s" % path)
        try:
            await handler(websocket, path)
        except websockets.ConnectionClosed:
            pass
        finally:
            await websocket.wait_closed()
            event("CLOSED %s" % websocket.close_code)

    async with websockets.serve(serve, "127.0.0.1", arguments.port, ssl=context, create_protocol=Protocol,
                                ping_interval=None, max_size=arguments.max_size, compression=None) as server:
        event("PORT %d" % server.sockets[0].getsockname()[1])
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
