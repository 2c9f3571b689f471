"""Drives the discovery stream and the relay commands of zq-api-host over python3-websockets.

Usage: relay_session.py HOST_PROGRAM EXTENDED_TOKEN
Meant to run under `unshare -rn`: brings loopback up, serves an echo on ports 8082 and 8081 (each
answer starts with the port, "8082:<bytes>"), starts the host as the unit (--unit) and prints:
  "HOST <first line>", "DISCOVERY <first message>", "CREATE <reply>" and "AGAIN <reply>" for two
  creates for 127.0.0.1, "LISTENING 9091 9092" once `ss -ltn` lists both, "ECHO <port> <answer>"
  through each relay, "MOVED <reply>" for a create while port 9094 is taken, "REFUSED <error>" for
  a bad address, "SOCAT CHILDREN BEFORE <n>", "DESTROY <reply>", "HELD CONNECTION ENDED" when a
  connection open through the destroyed relay is closed, "SOCAT CHILDREN <n>" after every relay
  is destroyed (`pgrep -P`), "DESTROY AGAIN <reply>"; then for the unit's QA run "QA REPLY <reply>",
  "QA UPDATES <count>" of the status stream and "QA <task>: <phase>=<result>, ..." of its last
  message, "QA REFUSED <error>" for a clock number out of range, "FACTORY WRITE <reply>" and
  "FACTORY READ <reply>"; then "DONE" and "HOST_EXIT <code>".
"""
import asyncio
import json
import socket
import socketserver
import subprocess
import sys
import threading
import time

from session_client import connect

GUARD = 30


def compact(value):
    return json.dumps(value, separators=(",", ":"))


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        port = self.server.server_address[1]
        while True:
            data = self.request.recv(4096)
            if not data:
                return
            self.request.sendall(b"%d:" % port + data)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def listening(ports):
    output = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, check=True).stdout
    found = set()
    for line in output.splitlines():
        fields = line.split()
        if len(fields) >= 4:
            found.add(fields[3].rsplit(":", 1)[-1])
    return all(str(port) in found for port in ports)


def wait_listening(ports):
    # socat gives no sign when it listens; its socket appears in the kernel's table.
    deadline = time.monotonic() + GUARD
    while not listening(ports):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def exchange(port, text):
    with socket.create_connection(("127.0.0.1", port), timeout=GUARD) as connection:
        connection.sendall(text.encode())
        return connection.recv(4096).decode()


def socat_children(pid):
    result = subprocess.run(["pgrep", "-P", str(pid), "socat"], capture_output=True, text=True)
    return len(result.stdout.split())


async def session(host_pid, token):
    client = await connect(token)
    await client.call("InitStream", stream="WduDiscovery", streamId="discovery", parameters={})
    first = (await client.messages("WduDiscovery"))[0]
    print("DISCOVERY %s" % compact(first["data"]), flush=True)
    reply = await client.call("WduRelayCreate", address="127.0.0.1")
    print("CREATE %s" % compact(reply.get("data", reply)), flush=True)
    reply = await client.call("WduRelayCreate", address="127.0.0.1")
    print("AGAIN %s" % compact(reply.get("data", reply)), flush=True)
    if wait_listening([9091, 9092]):
        print("LISTENING 9091 9092", flush=True)
    print("ECHO 9092 %s" % exchange(9092, "v1-bytes"), flush=True)
    print("ECHO 9091 %s" % exchange(9091, "v2-bytes"), flush=True)

    with socket.create_server(("0.0.0.0", 9094)):
        reply = await client.call("WduRelayCreate", address="localhost")
        print("MOVED %s" % compact(reply.get("data", reply)), flush=True)
    reply = await client.call("WduRelayCreate", address="a b")
    print("REFUSED %s" % reply.get("error"), flush=True)

    held = socket.create_connection(("127.0.0.1", 9092), timeout=GUARD)
    held.sendall(b"held")
    held.recv(4096)
    print("SOCAT CHILDREN BEFORE %d" % socat_children(host_pid), flush=True)
    reply = await client.call("WduRelayDestroy", address="127.0.0.1")
    print("DESTROY %s" % compact(reply.get("data", reply)), flush=True)
    try:
        if held.recv(4096) == b"":
            print("HELD CONNECTION ENDED", flush=True)
    except ConnectionResetError:
        print("HELD CONNECTION ENDED", flush=True)
    held.close()
    await client.call("WduRelayDestroy", address="localhost")
    print("SOCAT CHILDREN %d" % socat_children(host_pid), flush=True)
    reply = await client.call("WduRelayDestroy", address="127.0.0.1")
    print("DESTROY AGAIN %s" % compact(reply.get("data", reply)), flush=True)

    await client.call("InitStream", stream="WduDiagnosticsStatus", streamId="qa", parameters={})
    reply = await client.call("StartQATests", timeSync={"adjustmentInSeconds": 0, "timezoneOffsetInMinutes": 60})
    print("QA REPLY %s" % compact(reply.get("data", reply)), flush=True)
    updates = await client.messages("WduDiagnosticsStatus", count=8)
    print("QA UPDATES %d" % len(updates), flush=True)
    last = updates[-1]["data"]
    print("QA %s: %s" % (last["name"], ", ".join("%s=%s" % (phase["phaseName"], phase["phaseResult"])
                                                for phase in last["phases"])), flush=True)
    reply = await client.call("StartQATests", timeSync={"adjustmentInSeconds": float("1e300"),
                                                        "timezoneOffsetInMinutes": 0})
    print("QA REFUSED %s" % reply.get("error"), flush=True)
    reply = await client.call("TrunnelWriteFactory", serial="FN-7")
    print("FACTORY WRITE %s" % compact(reply.get("data", reply)), flush=True)
    reply = await client.call("TrunnelReadFactory")
    print("FACTORY READ %s" % compact(reply.get("data", reply)), flush=True)
    await client.websocket.close()


def main():
    program, token = sys.argv[1], sys.argv[2]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    servers = [Server(("0.0.0.0", port), Echo) for port in (8082, 8081)]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    host = subprocess.Popen([program, "--no-simulator", "--unit"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        line = host.stdout.readline().strip()
        print("HOST %s" % line, flush=True)
        if line.startswith("SERVING"):
            asyncio.run(session(host.pid, token))
            print("DONE", flush=True)
    finally:
        host.terminate()
        print("HOST_EXIT %d" % host.wait(60), flush=True)


main()
