"""Sends zq-api-host one large JSON frame and prints the host's processor time it cost.

Usage: json_frames_client.py URL TOKEN HOST_PID KIND BYTES [REPEATS]
KIND is "objects" (a list of {"a":1}), "arrays" (a list of [[1,2],[3,[4]]]), "numbers" (a list of
integers of one to four digits) or "strings" (a list of strings of 40 KB). The frame is the
command GetName with the list as its argument "payload", BYTES long in all. After the token and a
first command are answered, the host's processor time (user and system, summed over its threads
from their run times in nanoseconds) is read; the frame is sent REPEATS times (1 by default), each
after the answer to the one before, and once the last answer came and the host's time grew in
half a second by less than 2 ms more than it does idle (the value is freed after the answer), it
is read again. Prints
"<kind> <bytes> bytes x <repeats>: <seconds> s = <microseconds per byte> us/byte".
"""
import asyncio
import os
import sys

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ZqEngine", "tests", "data", "api"))
from large_messages_session import payload  # noqa: E402


def host_seconds(pid):
    """The processor time of the host's threads (user and system), in nanoseconds' precision."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
        except FileNotFoundError:
            pass
    return total / 1e9


async def main():
    url, token, pid, kind, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
    repeats = int(sys.argv[6]) if len(sys.argv) > 6 else 1
    head = '{"command": "GetName", "id": 1, "payload": '
    frame = head + payload(kind, size - len(head) - 1) + "}"
    async with websockets.connect(url, max_size=None, compression=None, ping_interval=None) as socket:
        await socket.send('{"accessToken": "%s"}' % token)
        await socket.send('{"command": "GetName", "id": 0}')
        while '"id":0' not in (await socket.recv()).replace(" ", ""):
            pass
        # What the host spends idle in half a second: the end of the frames' work is when it is
        # back to about that.
        idle = host_seconds(pid)
        await asyncio.sleep(0.5)
        before = host_seconds(pid)
        idle = before - idle
        for _ in range(repeats):
            await socket.send(frame)
            await socket.recv()
        after = host_seconds(pid)
        for _ in range(60):
            await asyncio.sleep(0.5)
            now = host_seconds(pid)
            settled = now - after < idle + 0.002
            after = now
            if settled:
                break
    seconds = after - before
    print("%s %d bytes x %d: %.3f s = %.4f us/byte" % (kind, len(frame), repeats, seconds,
                                                      seconds * 1e6 / (len(frame) * repeats)), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
