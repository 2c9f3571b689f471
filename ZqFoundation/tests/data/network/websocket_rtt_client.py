"""Round trips of one text message through a websocket echo server, with python3-websockets.

Usage: websocket_rtt_client.py URL SIZE COUNT
Sends a text of SIZE bytes and waits for its echo, COUNT times, and prints the mean round trip
in microseconds as "RTT <us>".
"""
import asyncio
import sys
import time

import websockets


async def main(url, size, count):
    message = "r" * size
    async with websockets.connect(url, compression=None, ping_interval=None) as websocket:
        for _ in range(10):
            await websocket.send(message)
            await websocket.recv()
        started = time.perf_counter()
        for _ in range(count):
            await websocket.send(message)
            await websocket.recv()
        elapsed = time.perf_counter() - started
    print("RTT %.3f" % (elapsed / count * 1e6), flush=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
