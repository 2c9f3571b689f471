"""A websocket client of the External API server for the tests (python3-websockets).

Usage: api_client.py URL [--ca FILE] [--quiet SECONDS] [--silent] FRAME...
Sends the frames in order and prints one line per event:
  OPEN                     the connection is open
  TEXT <text>              a text frame arrived
  BINARY <hex>             a binary frame arrived
  PING                     a ping of the server arrived (answered unless --silent)
  QUIET                    nothing arrived for --quiet seconds (default 3) after the last frame;
                           the client then closes with 1000
  CLOSED <code>            the connection ended (1006 when it was dropped without a close)
Frames:
  t:<text>   a text frame            b:<hex>   a binary frame
  r:<n>      waits until n frames have arrived in all
--ca FILE trusts the authority in FILE for a wss:// URL.
"""
import asyncio
import ssl
import sys

import websockets
from websockets.legacy.client import WebSocketClientProtocol


def event(text):
    print(text, flush=True)


class Protocol(WebSocketClientProtocol):
    silent = False

    async def pong(self, data=b""):
        event("PING")
        if not self.silent:
            await super().pong(data)


async def main(arguments):
    url = arguments.pop(0)
    options = {"create_protocol": Protocol, "ping_interval": None, "max_size": None, "compression": None,
               "close_timeout": 5}
    quiet, silent, frames = 3.0, False, []
    while arguments:
        argument = arguments.pop(0)
        if argument == "--ca":
            options["ssl"] = ssl.create_default_context(cafile=arguments.pop(0))
        elif argument == "--quiet":
            quiet = float(arguments.pop(0))
        elif argument == "--silent":
            silent = True
        else:
            frames.append(argument)
    received = 0
    arrived = asyncio.Condition()
    async with websockets.connect(url, **options) as websocket:
        websocket.silent = silent
        event("OPEN")

        async def reader():
            nonlocal received
            try:
                async for message in websocket:
                    if isinstance(message, str):
                        event("TEXT %s" % message)
                    else:
                        event("BINARY %s" % message.hex())
                    async with arrived:
                        received += 1
                        arrived.notify_all()
            except websockets.ConnectionClosed:
                pass

        reading = asyncio.create_task(reader())
        try:
            for frame in frames:
                kind, _, value = frame.partition(":")
                if kind == "t":
                    await websocket.send(value)
                elif kind == "b":
                    await websocket.send(bytes.fromhex(value))
                elif kind == "r":
                    async with arrived:
                        await asyncio.wait_for(arrived.wait_for(lambda: received >= int(value)), 30)
            while not reading.done():
                before = received
                try:
                    await asyncio.wait_for(asyncio.shield(reading), quiet)
                except asyncio.TimeoutError:
                    if received == before:
                        event("QUIET")
                        await websocket.close(1000)
                        break
        except websockets.ConnectionClosed:
            pass
        await reading
        await websocket.wait_closed()
        event("CLOSED %s" % websocket.close_code)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
