"""Idle connections from several peer addresses, renewed every 10 s, and node-opcua's client from another.

Usage: idle_peer_probe.py PORT PEERS PER_PEER ROUNDS CLIENT_FOLDER [hello]
Waits until the OPC UA server on 127.0.0.1:PORT listens (at most 60 s; the host serves some time
after its start), then opens PER_PEER TCP connections from each of the PEERS addresses 127.0.0.2,
127.0.0.3, ... that send nothing (with "hello": a Hello of 32 bytes, and nothing more, its
Acknowledge left unread); each is closed and opened anew 10 s after it was opened, as the
server's time-out nears. Meanwhile host_read.js (node-opcua, from CLIENT_FOLDER's
node_modules) runs from 127.0.0.1: ROUNDS // 2 rounds, then, once every idle connection has been
renewed, the other rounds. Prints "LISTENING", "IDLE <connections made>", the client's lines of
both runs, "CLIENT_EXIT <code>" after each, and "RENEWED <renewals>".
"""
import os
import socket
import subprocess
import sys
import threading
import time

RENEWAL_SECONDS = 10
# A Hello of 32 bytes: protocol version 0, buffers of 65536 bytes, no limits, no endpoint URL.
HELLO = (b"HELF" + (32).to_bytes(4, "little") + (0).to_bytes(4, "little") + (65536).to_bytes(4, "little") * 2 +
         (0).to_bytes(4, "little") * 2 + (-1).to_bytes(4, "little", signed=True))


def wait_for_listening(port):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
            return True
        except ConnectionRefusedError:
            time.sleep(0.05)
    return False


def connect_from(peer, port, hello):
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    connection.bind((peer, 0))
    connection.connect(("127.0.0.1", port))
    if hello:
        connection.sendall(HELLO)
    return connection


class IdlePeers:
    """The idle connections, oldest first, each renewed RENEWAL_SECONDS after it was opened."""

    def __init__(self, port, peers, per_peer, hello):
        self.port = port
        self.hello = hello
        self.held = []  # [opened at, peer, socket], oldest first
        for index in range(peers):
            peer = "127.0.0.%d" % (index + 2)
            for _ in range(per_peer):
                self.held.append([time.monotonic(), peer, connect_from(peer, port, hello)])
        self.renewals = 0
        self.all_renewed = threading.Event()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.renew)
        self.thread.start()

    def renew(self):
        first_generation = len(self.held)
        while not self.stopped.is_set():
            opened, peer, connection = self.held[0]
            if self.stopped.wait(max(0.0, opened + RENEWAL_SECONDS - time.monotonic())):
                break
            connection.close()
            self.held.pop(0)
            try:
                self.held.append([time.monotonic(), peer, connect_from(peer, self.port, self.hello)])
            except OSError as error:
                print("RENEWAL FAILED %s" % error, flush=True)
                return
            self.renewals += 1
            if self.renewals >= first_generation:
                self.all_renewed.set()

    def close(self):
        self.stopped.set()
        self.thread.join()
        for _, _, connection in self.held:
            connection.close()


def run_client(client, port, rounds):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_read.js")
    environment = dict(os.environ, NODE_PATH=os.path.join(client, "node_modules"))
    run = subprocess.run(["node", script, str(port), str(rounds)], cwd=client, env=environment,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    sys.stdout.write(run.stdout)
    print("CLIENT_EXIT %d" % run.returncode, flush=True)


def main():
    port, peers, per_peer, rounds, client = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
                                             int(sys.argv[4]), sys.argv[5])
    hello = len(sys.argv) > 6 and sys.argv[6] == "hello"
    if not wait_for_listening(port):
        print("NOT LISTENING", flush=True)
        sys.exit(1)
    print("LISTENING", flush=True)
    idle = IdlePeers(port, peers, per_peer, hello)
    try:
        print("IDLE %d" % len(idle.held), flush=True)
        run_client(client, port, rounds // 2)
        if not idle.all_renewed.wait(3 * RENEWAL_SECONDS):
            print("NOT RENEWED", flush=True)
        run_client(client, port, rounds - rounds // 2)
    finally:
        idle.close()
    print("RENEWED %d" % idle.renewals, flush=True)


if __name__ == "__main__":
    main()
