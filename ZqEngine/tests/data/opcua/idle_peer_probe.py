"""Idle connections from one peer address, then node-opcua's client from another.

Usage: idle_peer_probe.py PORT IDLE_COUNT CLIENT_FOLDER
Waits until the OPC UA server on 127.0.0.1:PORT listens (at most 60 s; the host serves some time
after its start), opens IDLE_COUNT TCP connections from 127.0.0.2 that send nothing, then runs
host_read.js (node-opcua, from CLIENT_FOLDER's node_modules) from 127.0.0.1 while they stay open.
Prints "LISTENING", "IDLE <connections made>", the client's lines, and "CLIENT_EXIT <code>".
"""
import os
import socket
import subprocess
import sys
import time


def wait_for_listening(port):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
            return True
        except ConnectionRefusedError:
            time.sleep(0.05)
    return False


def main():
    port, count, client = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    if not wait_for_listening(port):
        print("NOT LISTENING", flush=True)
        sys.exit(1)
    print("LISTENING", flush=True)
    idle = []
    for _ in range(count):
        connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        connection.bind(("127.0.0.2", 0))
        connection.connect(("127.0.0.1", port))
        idle.append(connection)
    print("IDLE %d" % len(idle), flush=True)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_read.js")
    environment = dict(os.environ, NODE_PATH=os.path.join(client, "node_modules"))
    run = subprocess.run(["node", script, str(port)], cwd=client, env=environment, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, check=False)
    sys.stdout.write(run.stdout)
    print("CLIENT_EXIT %d" % run.returncode, flush=True)
    for connection in idle:
        connection.close()


if __name__ == "__main__":
    main()
