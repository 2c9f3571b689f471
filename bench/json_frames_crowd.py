"""Many clients send zq-api-host one large JSON frame each at once; the host's resident size and
an Extended client's answer times meanwhile.

Usage: json_frames_crowd.py URL READ_ONLY_TOKEN EXTENDED_TOKEN HOST_PID KIND BYTES CLIENTS [SETTLE]
KIND is one of the kinds of json_frames_client.py ("objects", "arrays", "numbers", "strings") or
"nested" (a list of arrays nested 500 levels deep). Each of CLIENTS read-only clients sends the
command GetName with the list as its argument "payload", BYTES long in all, and waits for its
answer; an Extended client of a process of its own asks "GetName" every 20 ms throughout. The
host's resident size is read every 20 ms from its start until SETTLE seconds (25 by default)
after the last answer. Prints one line per client ("ANSWER <client> ok" or "ANSWER <client>
<error>"), then "RSS start <MB> peak <MB> settled <MB>", "EXTENDED median <ms> max <ms> answers
<count>" and "SECONDS <from the first send to the last answer>".
"""
import asyncio
import json
import multiprocessing
import statistics
import sys
import time

import websockets

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from json_frames_client import payload  # noqa: E402


def frame_payload(kind, size):
    if kind != "nested":
        return payload(kind, size)
    item = "[" * 500 + "1" + "]" * 500
    return "[" + ",".join([item] * max(1, (size - 2) // (len(item) + 1))) + "]"


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


async def authorize(url, token):
    socket = await websockets.connect(url, max_size=None, compression=None, ping_interval=None)
    await socket.send(json.dumps({"accessToken": token}))
    while "authorized" not in json.loads(await socket.recv()):
        pass
    return socket


async def answer_of(socket, wanted):
    while True:
        message = json.loads(await socket.recv())
        if message.get("id") == wanted or ("ok" in message and "id" not in message):
            return message


def extended_client(url, token, stop, times):
    async def run():
        socket = await authorize(url, token)
        index = 0
        while not stop.is_set():
            index += 1
            began = time.monotonic()
            await socket.send(json.dumps({"command": "GetName", "id": index}))
            await answer_of(socket, index)
            times.append((time.monotonic() - began) * 1000)
            await asyncio.sleep(0.02)
        await socket.close()

    asyncio.run(run())


async def main():
    url, read_only, extended, pid, kind, size, clients = (sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]),
                                                          sys.argv[5], int(sys.argv[6]), int(sys.argv[7]))
    settle = float(sys.argv[8]) if len(sys.argv) > 8 else 25.0
    head = '{"command": "GetName", "id": 1, "payload": '
    frame = head + frame_payload(kind, size - len(head) - 1) + "}"
    manager = multiprocessing.Manager()
    stop, times = manager.Event(), manager.list()
    pinger = multiprocessing.Process(target=extended_client, args=(url, extended, stop, times))
    start = resident_mb(pid)
    samples = [start]
    sockets = [await authorize(url, read_only) for _ in range(clients)]
    pinger.start()
    while len(times) < 5:
        await asyncio.sleep(0.02)

    async def sample(until):
        while not until.is_set():
            samples.append(resident_mb(pid))
            try:
                await asyncio.wait_for(until.wait(), 0.02)
            except asyncio.TimeoutError:
                pass

    answered = asyncio.Event()
    sampler = asyncio.create_task(sample(answered))
    began = time.monotonic()

    async def one(index, socket):
        await socket.send(frame)
        message = await answer_of(socket, 1)
        return "ok" if message.get("ok") else message.get("error", json.dumps(message))

    results = await asyncio.gather(*(one(i, s) for i, s in enumerate(sockets)))
    seconds = time.monotonic() - began
    for index, result in enumerate(results):
        print("ANSWER %d %s" % (index, result), flush=True)
    end = time.monotonic() + settle
    while time.monotonic() < end:
        samples.append(resident_mb(pid))
        await asyncio.sleep(0.1)
    answered.set()
    await sampler
    stop.set()
    pinger.join()
    for socket in sockets:
        await socket.close()
    print("RSS start %.0f peak %.0f settled %.0f" % (start, max(samples), resident_mb(pid)), flush=True)
    print("EXTENDED median %.1f max %.1f answers %d" % (statistics.median(times), max(times), len(times)), flush=True)
    print("SECONDS %.2f" % seconds, flush=True)


asyncio.run(main())
