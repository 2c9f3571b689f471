"""Websocket client for the server tests (python3-websockets).

Usage: websocket_test_client.py URL MODE [ARGUMENT [LOCAL_ADDRESS]]
Prints one line per event to standard output:
  OPEN <Sec-WebSocket-Extensions of the answer, or "-">
  TEXT <text> / BINARY <hex>     an echo received
  PING                           a ping of the server arrived (answered unless MODE is "silent")
  CLOSED <code> [<reason>]       the connection ended (1006 when it was dropped without a close)
Modes:
  echo          sends "hello" and the bytes 00 01 ff, prints both echoes, closes with 1000
  deflate       as echo, offering permessage-deflate (ARGUMENT: extra offer parameters)
  big N         sends a text of N bytes and waits for the end
  bigecho N     sends a text of N bytes, prints "ECHO <length>" of its echo and closes
  sizes N,...   for each size a text in one frame, the same in three frames and a binary message,
                each followed by "ECHO <size> <text|fragments|binary> <OK|BAD>" for its echo
                (compressed when the word "deflate" follows the sizes), then closes
  silent        answers no ping and waits for the end
  wait          answers pings and waits for the end
  login N       sends "let me in", prints "TEXT <answer>", then as bigecho N
  loginwait     sends "let me in", prints "TEXT <answer>", then waits for the end
  parts N       sends "parts:N", prints the 2N + 1 messages of the answer, closes with 1000
  noread        sends "flood" and reads nothing (the library stops taking bytes from the socket
                once a message waits unread), waiting for the end
  rawbig N      over a plain socket of its own: sends a text of N bytes whole, however early the
                server refuses it, and prints "SENT <bytes>" (or "SEND FAILED <error>"), then
                "CLOSED <code>" of the server's close frame (1006 without one) and how the
                connection ended, "END eof" or "END <error>"
  trickle N,K,MS over a plain socket of its own: sends a text of N bytes in one frame, cut into K
                pieces one every MS milliseconds, prints "ECHO <length>" of the echo, then waits
                silently for the end ("CLOSED <code>")
A wss:// URL is checked against the authority in the file that ZQ_TEST_CA names.
"""
import asyncio
import base64
import os
import socket
import ssl
import struct
import sys
import time
from urllib.parse import urlsplit

import websockets
from websockets.extensions.permessage_deflate import ClientPerMessageDeflateFactory
from websockets.legacy.client import WebSocketClientProtocol


def event(text):
    print(text, flush=True)


class Protocol(WebSocketClientProtocol):
    silent = False

    async def pong(self, data=b""):
        event("PING")
        if not self.silent:
            await super().pong(data)


def raw_open(url, local_address):
    """A plain socket past its upgrade, and the bytes that came after the answer; None when the
    server ended the connection first."""
    parts = urlsplit(url)
    connection = socket.create_connection((parts.hostname, parts.port),
                                          source_address=(local_address, 0) if local_address else None)
    target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
    key = base64.b64encode(os.urandom(16)).decode()
    connection.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                        % (target, parts.netloc, key)).encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        piece = connection.recv(4096)
        if not piece:
            event("CLOSED 1006")
            return None
        answer += piece
    event("OPEN -")
    return connection, answer.split(b"\r\n\r\n", 1)[1]


def raw_big(url, size, local_address):
    """rawbig: the frame goes out with a zero mask key, so that its payload is sent as it is."""
    opened = raw_open(url, local_address)
    if opened is None:
        return
    connection, rest = opened
    head = struct.pack("!BBQ", 0x81, 0x80 | 127, size) + bytes(4)
    chunk = b"b" * (1 << 20)
    try:
        connection.sendall(head)
        sent = 0
        while sent < size:
            connection.sendall(chunk[:min(len(chunk), size - sent)])
            sent += min(len(chunk), size - sent)
        event("SENT %d" % sent)
    except OSError as error:
        event("SEND FAILED %s" % (os.strerror(error.errno) if error.errno else error))
    data = rest
    try:
        while len(data) < 2 or len(data) < 2 + (data[1] & 0x7F):
            piece = connection.recv(65536)
            if not piece:
                break
            data += piece
        if len(data) >= 4 and data[0] == 0x88:
            event("CLOSED %d" % struct.unpack("!H", data[2:4])[0])
        else:
            event("CLOSED 1006")
        while connection.recv(65536):
            pass
        event("END eof")
    except OSError as error:
        event("END %s" % os.strerror(error.errno))
    connection.close()


def raw_trickle(url, argument, local_address):
    """trickle: the frame goes out with a zero mask key, its payload a piece at a time."""
    size, pieces, milliseconds = (int(word) for word in argument.split(","))
    opened = raw_open(url, local_address)
    if opened is None:
        return
    connection, data = opened
    if size < 126:
        head = struct.pack("!BB", 0x81, 0x80 | size)
    elif size < 1 << 16:
        head = struct.pack("!BBH", 0x81, 0x80 | 126, size)
    else:
        head = struct.pack("!BBQ", 0x81, 0x80 | 127, size)
    connection.sendall(head + bytes(4))
    for index in range(pieces):
        time.sleep(milliseconds / 1000.0)
        connection.sendall(b"t" * (size * (index + 1) // pieces - size * index // pieces))

    def take(count):
        nonlocal data
        while len(data) < count:
            piece = connection.recv(65536)
            if not piece:
                return None
            data += piece
        taken, data = data[:count], data[count:]
        return taken

    while True:
        head = take(2)
        if head is None:
            event("CLOSED 1006")
            break
        length = head[1] & 0x7F
        if length >= 126:
            length = int.from_bytes(take(2 if length == 126 else 8), "big")
        payload = take(length)
        if head[0] & 0x0F == 0x1:
            event("ECHO %d" % len(payload))
        elif head[0] & 0x0F == 0x8:
            event("CLOSED %d" % struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else "CLOSED 1005")
            break
    connection.close()


async def main(url, mode, argument, local_address):
    if mode == "rawbig":
        raw_big(url, int(argument), local_address)
        return
    if mode == "trickle":
        raw_trickle(url, argument, local_address)
        return
    options = {"create_protocol": Protocol, "ping_interval": None, "max_size": None, "compression": None,
               "close_timeout": 5}
    if local_address:
        options["local_addr"] = (local_address, 0)
    if mode == "noread":
        options.update(max_queue=1, read_limit=2 ** 16)
    if url.startswith("wss:"):
        options["ssl"] = ssl.create_default_context(cafile=os.environ["ZQ_TEST_CA"])
    if mode in ("deflate", "filedeflate") or argument.endswith(" deflate"):
        options["compression"] = "deflate"
        if argument and mode == "deflate" and not argument.endswith(" deflate"):
            options["extensions"] = [ClientPerMessageDeflateFactory(**eval("dict(%s)" % argument))]
            options["compression"] = None
    async with websockets.connect(url, **options) as websocket:
        websocket.silent = mode == "silent"
        event("OPEN %s" % websocket.response_headers.get("Sec-WebSocket-Extensions", "-"))
        try:
            if mode in ("echo", "deflate"):
                await websocket.send("hello")
                await websocket.send(b"\x00\x01\xff")
                for _ in range(2):
                    message = await websocket.recv()
                    if isinstance(message, str):
                        event("TEXT %s" % message)
                    else:
                        event("BINARY %s" % message.hex())
                await websocket.close(1000)
            elif mode == "bigecho":
                await websocket.send("b" * int(argument))
                event("ECHO %d" % len(await websocket.recv()))
                await websocket.close(1000)
            elif mode == "sizes":
                for size in (int(word) for word in argument.split()[0].split(",")):
                    text = "".join(chr(ord("a") + i % 23) for i in range(min(size, 4600))) * (size // 4600 + 1)
                    text = text[:size]
                    third = size // 3
                    for kind, message in (("text", text), ("fragments", [text[:third], text[third:2 * third],
                                                                          text[2 * third:]]),
                                          ("binary", text.encode())):
                        await websocket.send(message)
                        echo = await websocket.recv()
                        event("ECHO %d %s %s" % (size, kind, "OK" if echo == (text.encode() if kind == "binary"
                                                                              else text) else "BAD"))
                await websocket.close(1000)
            elif mode in ("login", "loginwait"):
                await websocket.send("let me in")
                event("TEXT %s" % await websocket.recv())
                if mode == "login":
                    await websocket.send("b" * int(argument))
                    event("ECHO %d" % len(await websocket.recv()))
                    await websocket.close(1000)
                else:
                    await websocket.wait_closed()
            elif mode == "parts":
                await websocket.send("parts:%s" % argument)
                for _ in range(2 * int(argument) + 1):
                    message = await websocket.recv()
                    event("TEXT %s" % message if isinstance(message, str) else "BINARY %s" % message.hex())
                await websocket.close(1000)
            elif mode in ("file", "filedeflate"):
                # argument: PATH;OFFSET:LENGTH,... The pieces come twice, then a text; pings go
                # out all the while and each must be answered between whole messages.
                path, pieces = argument.split(";")
                pieces = [tuple(int(n) for n in piece.split(":")) for piece in pieces.split(",")]
                with open(path, "rb") as file:
                    data = file.read()
                pings = []

                async def ping():
                    for _ in range(200):
                        pings.append(await websocket.ping())
                        await asyncio.sleep(0)

                pinging = asyncio.ensure_future(ping())
                await websocket.send("file:%s" % path)
                for _ in range(2):
                    for index, (offset, length) in enumerate(pieces):
                        message = await websocket.recv()
                        good = isinstance(message, bytes) and message == bytes([index]) + data[offset:offset + length]
                        event("BINARY %d %s" % (index, "OK" if good else "BAD %d" % len(message)))
                event("TEXT %s" % await websocket.recv())
                await pinging
                await asyncio.wait_for(asyncio.gather(*pings), 30)
                event("PONGS %d" % len(pings))
                await websocket.close(1000)
            elif mode == "noread":
                await websocket.send("flood")
                await websocket.wait_closed()
            elif mode == "big":
                await websocket.send("b" * int(argument))
                await websocket.wait_closed()
            else:
                await websocket.wait_closed()
        except websockets.ConnectionClosed:
            pass
        await websocket.wait_closed()
        reason = websocket.close_reason
        event("CLOSED %s" % websocket.close_code + (" %s" % reason if reason else ""))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "",
                     sys.argv[4] if len(sys.argv) > 4 else ""))
