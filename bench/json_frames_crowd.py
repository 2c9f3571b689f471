"""Many clients send zq-api-host one large JSON frame each at once; the host's resident size and
an Extended client's answer times meanwhile.

Usage: json_frames_crowd.py READ_ONLY_TOKEN EXTENDED_TOKEN HOST_PID KIND BYTES CLIENTS [SETTLE]
The host serves on 127.0.0.1:8888. KIND is a kind of the test clients' frames
(ZqEngine/tests/data/api/large_messages_session.py: "objects", "arrays", "numbers", "strings" or
"nested"). Each of CLIENTS read-only clients (raw ones, whose frames cost nothing to send) sends the
command GetName with a list of the kind as its argument "payload", BYTES long in all, and waits for
its answer; an Extended client of a process of its own asks "GetName" every 20 ms throughout. The
host's resident size is read every 20 ms from the start until SETTLE seconds (25 by default) after
the last answer. Prints one line per client ("ANSWER <client> ok" or "ANSWER <client> <error>"),
then "RSS start <MB> peak <MB> settled <MB>", "EXTENDED median <ms> max <ms> answers <count>" and
"SECONDS <from the first send to the last answer>".
"""
import concurrent.futures
import json
import multiprocessing
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ZqEngine", "tests", "data", "api"))
from large_messages_session import RawClient, extended_client, frame, resident_mb  # noqa: E402


def main():
    read_only, extended, pid, kind, size, clients = (sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4],
                                                     int(sys.argv[5]), int(sys.argv[6]))
    settle = float(sys.argv[7]) if len(sys.argv) > 7 else 25.0
    data = frame(kind, size).encode()
    connected = [RawClient(read_only) for _ in range(clients)]
    start = resident_mb(pid)
    ready, stop, times = multiprocessing.Event(), multiprocessing.Event(), multiprocessing.Queue()
    pinger = multiprocessing.Process(target=extended_client, args=(extended, ready, stop, times))
    pinger.start()
    ready.wait(60)
    samples = [start]
    sampling = threading.Event()

    def sample():
        while not sampling.wait(0.02):
            samples.append(resident_mb(pid))

    sampler = threading.Thread(target=sample)
    sampler.start()

    def send(client):
        client.send(data)
        message = client.answer(1)
        return "ok" if message.get("ok") else message.get("error", json.dumps(message))

    began = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        results = list(pool.map(send, connected))
    seconds = time.monotonic() - began
    stop.set()
    pinger.join(60)
    for index, result in enumerate(results):
        print("ANSWER %d %s" % (index, result), flush=True)
    time.sleep(settle)
    sampling.set()
    sampler.join()
    for client in connected:
        client.close()
    latencies = []
    while not times.empty():
        latencies.append(times.get())
    print("RSS start %.0f peak %.0f settled %.0f" % (start, max(samples), resident_mb(pid)), flush=True)
    print("EXTENDED median %.1f max %.1f answers %d" % (statistics.median(latencies), max(latencies),
                                                         len(latencies)), flush=True)
    print("SECONDS %.2f" % seconds, flush=True)


if __name__ == "__main__":
    main()
