"""Drives the discovery stream and the relay commands of zq-api-host over python3-websockets.

Usage: relay_session.py HOST_PROGRAM EXTENDED_TOKEN FOLDER
Meant to run as avahi-round-trip.sh's command (network and mount namespaces of its own, with
avahi-daemon and the veth pair zqdns0/zqdns1). This side is the unit: zqdns0 192.168.77.1/24 and
169.254.77.1/16. zqdns1 moves into a second namespace, the unit's network: a recording server at
169.254.77.10 (the fake recording server on port 8081, an echo on 8082 whose answers start with
"8082:") and two clients, 192.168.77.20 (the asker) and 192.168.77.30. The server is announced
through avahi as "Server 7" on host "server-7.local", which this namespace's /etc/hosts resolves
(as nss-mdns does on a unit). The host runs as the unit (--unit); the clients speak from their
own addresses. Prints:
  "HOST <first line>", "DISCOVERY <message>" once the stream lists the server;
  "REFUSED <case> <error>" for relays to the loopback, to the unit's own address, to an address
  the discovery has not found and to names; "CREATE <reply>" and "AGAIN <reply>" for the asker's
  relay; "LISTENING 9091 9092";
  "ECHO 9092 <answer>" and "API 9091 <reply>" of the asker through the relay (the echo, and the
  server's command websocket); "THIRD 9092 <closed|answered>" and "THIRD REACHED <n>" (server
  connections it made) for the other client on the asker's port;
  "MOVED <reply>" for the other client's own relay while port 9094 is taken, "SECOND ECHO 9096
  <answer>", "ASKER 9096 <closed|answered>";
  "SOCAT CHILDREN BEFORE <n>", "DESTROY OTHER <reply>" (the other client's destroy, of its own
  relay), "HELD <answer>" through the asker's relay that still runs, "DESTROY <reply>" (the
  asker's), "HELD CONNECTION ENDED", "SOCAT CHILDREN <n>" after every relay is destroyed,
  "DESTROY AGAIN <reply>";
  then for the unit's QA run "QA REPLY <reply>", "QA UPDATES <count>", "QA <task>: <phase>=<result>,
  ...", "QA REFUSED <error>" for a clock number out of range, "FACTORY WRITE <reply>" and
  "FACTORY READ <reply>"; then "DONE" and "HOST_EXIT <code>".
"""
import asyncio
import ctypes
import json
import os
import socket
import socketserver
import subprocess
import sys
import threading
import time

import websockets

from session_client import connect

GUARD = 30
UNIT = "192.168.77.1"
SERVER = "169.254.77.10"
ASKER = "192.168.77.20"
OTHER = "192.168.77.30"
HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SERVER = os.path.join(HERE, "..", "serverclient", "fake_recording_server.py")
DEVDESC = json.dumps({"Devicename": "Fake Recorder", "DeviceDescription": "", "DeviceType": "com.brellix.device.Server",
                      "ServerVersion": "2.4.0", "ServerHardware": "Fake Box"}, separators=(",", ":"))
CLONE_NEWNET = 0x40000000
libc = ctypes.CDLL(None, use_errno=True)


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def run(*command):
    subprocess.run(command, check=True)


def enter_network(pid):
    """Moves the calling thread into the network namespace of the process."""
    fd = os.open("/proc/%d/ns/net" % pid, os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


def wait_up(prefix, interface):
    # The kernel passes traffic over a veth once it has seen the carrier.
    deadline = time.monotonic() + GUARD
    while "state UP" not in subprocess.run(prefix + ["ip", "-o", "link", "show", interface], capture_output=True,
                                           text=True).stdout:
        if time.monotonic() > deadline:
            raise RuntimeError("%s did not come up" % interface)
        time.sleep(0.02)


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        self.server.connections += 1
        port = self.server.server_address[1]
        while True:
            data = self.request.recv(4096)
            if not data:
                return
            self.request.sendall(b"%d:" % port + data)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    connections = 0


def listening(host_pid, ports):
    output = subprocess.run(["nsenter", "--net=/proc/%d/ns/net" % host_pid, "ss", "-ltnH"], capture_output=True,
                            text=True, check=True).stdout
    found = set()
    for line in output.splitlines():
        fields = line.split()
        if len(fields) >= 4:
            found.add(fields[3].rsplit(":", 1)[-1])
    return all(str(port) in found for port in ports)


def wait_listening(host_pid, ports):
    # socat gives no sign when it listens; its socket appears in the kernel's table.
    deadline = time.monotonic() + GUARD
    while not listening(host_pid, ports):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def exchange(source, port, text):
    """What comes back for the text through the unit's port, "closed" when the unit closes."""
    with socket.create_connection((UNIT, port), timeout=GUARD, source_address=(source, 0)) as connection:
        try:
            connection.sendall(text.encode())
            answer = connection.recv(4096)
        except ConnectionResetError:
            return "closed"
        return answer.decode() if answer else "closed"


def socat_children(pid):
    result = subprocess.run(["pgrep", "-P", str(pid), "socat"], capture_output=True, text=True)
    return len(result.stdout.split())


async def session(host_pid, token, echo, taken):
    asker = await connect(token, "ws://%s:8888/" % UNIT, local_addr=(ASKER, 0))
    await asker.call("InitStream", stream="WduDiscovery", streamId="discovery", parameters={})
    found = await asker.messages("WduDiscovery", lambda data: any(s["address"] == SERVER for s in data["servers"]))
    print("DISCOVERY %s" % compact(found[-1]["data"]), flush=True)
    for case, address in (("loopback", "127.0.0.1"), ("unit", UNIT), ("undiscovered", "169.254.77.99"),
                          ("name", "server-7.local"), ("blank", "a b")):
        reply = await asker.call("WduRelayCreate", address=address)
        print("REFUSED %s %s" % (case, reply.get("error")), flush=True)
    reply = await asker.call("WduRelayCreate", address=SERVER)
    print("CREATE %s" % compact(reply.get("data", reply)), flush=True)
    reply = await asker.call("WduRelayCreate", address=SERVER)
    print("AGAIN %s" % compact(reply.get("data", reply)), flush=True)
    if wait_listening(host_pid, [9091, 9092]):
        print("LISTENING 9091 9092", flush=True)
    print("ECHO 9092 %s" % exchange(ASKER, 9092, "v1-bytes"), flush=True)
    async with websockets.connect("ws://%s:9091/com.brellix.webinterface.WebInterfaceModule" % UNIT,
                                  local_addr=(ASKER, 0), ping_interval=None) as api:
        await api.send('1:test.echo:{"word":"through"}')
        print("API 9091 %s" % await asyncio.wait_for(api.recv(), GUARD), flush=True)
    before = echo.connections
    print("THIRD 9092 %s" % exchange(OTHER, 9092, "third-bytes"), flush=True)
    print("THIRD REACHED %d" % (echo.connections - before), flush=True)

    other = await connect(token, "ws://%s:8888/" % UNIT, local_addr=(OTHER, 0))
    reply = await other.call("WduRelayCreate", address=SERVER)
    print("MOVED %s" % compact(reply.get("data", reply)), flush=True)
    taken.close()
    if wait_listening(host_pid, [9095, 9096]):
        print("SECOND ECHO 9096 %s" % exchange(OTHER, 9096, "second-bytes"), flush=True)
    print("ASKER 9096 %s" % exchange(ASKER, 9096, "asker-bytes"), flush=True)

    held = socket.create_connection((UNIT, 9092), timeout=GUARD, source_address=(ASKER, 0))
    held.sendall(b"held")
    held.recv(4096)
    print("SOCAT CHILDREN BEFORE %d" % socat_children(host_pid), flush=True)
    # Each client's destroy ends its own relay only.
    reply = await other.call("WduRelayDestroy", address=SERVER)
    print("DESTROY OTHER %s" % compact(reply.get("data", reply)), flush=True)
    held.sendall(b"still")
    print("HELD %s" % held.recv(4096).decode(), flush=True)
    reply = await asker.call("WduRelayDestroy", address=SERVER)
    print("DESTROY %s" % compact(reply.get("data", reply)), flush=True)
    try:
        if held.recv(4096) == b"":
            print("HELD CONNECTION ENDED", flush=True)
    except ConnectionResetError:
        print("HELD CONNECTION ENDED", flush=True)
    held.close()
    print("SOCAT CHILDREN %d" % socat_children(host_pid), flush=True)
    reply = await asker.call("WduRelayDestroy", address=SERVER)
    print("DESTROY AGAIN %s" % compact(reply.get("data", reply)), flush=True)
    await other.websocket.close()

    client = asker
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


def in_network(pid, function, *arguments):
    """Runs the function on a thread of its own inside the process's network namespace; its result."""
    outcome = {}

    def body():
        try:
            enter_network(pid)
            outcome["result"] = function(*arguments)
        except BaseException as error:  # reported on the caller's thread
            outcome["error"] = error

    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("result")


def start_echo():
    echo = Server((SERVER, 8082), Echo)
    threading.Thread(target=echo.serve_forever, daemon=True).start()
    return echo


def main():
    program, token, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    children = []
    host = None
    try:
        # The unit's network: a namespace that only exists while the holder lives.
        holder = subprocess.Popen(["unshare", "-n", "sh", "-c", "echo ready; exec sleep 1000"], stdout=subprocess.PIPE,
                                  text=True)
        children.append(holder)
        holder.stdout.readline()
        lan = ["nsenter", "--net=/proc/%d/ns/net" % holder.pid]
        run("ip", "link", "set", "zqdns1", "netns", str(holder.pid))
        run("ip", "addr", "add", "169.254.77.1/16", "dev", "zqdns0")
        for address in (SERVER + "/16", ASKER + "/24", OTHER + "/24"):
            run(*lan, "ip", "addr", "add", address, "dev", "zqdns1")
        run(*lan, "ip", "link", "set", "lo", "up")
        run(*lan, "ip", "link", "set", "zqdns1", "up")
        wait_up([], "zqdns0")
        wait_up(lan, "zqdns1")
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as out:
            out.write("127.0.0.1 localhost\n%s server-7.local\n" % SERVER)
        run("mount", "--bind", hosts, "/etc/hosts")

        recorder = subprocess.Popen(lan + [sys.executable, FAKE_SERVER, "--host", SERVER, "--port", "8081"],
                                    stdout=subprocess.PIPE, text=True)
        children.append(recorder)
        if not recorder.stdout.readline().startswith("PORT"):
            raise RuntimeError("the fake recording server did not start")
        threading.Thread(target=lambda: [None for _ in recorder.stdout], daemon=True).start()
        echo = in_network(holder.pid, start_echo)
        for command in (["avahi-publish", "-a", "-R", "server-7.local", SERVER],
                        ["avahi-publish", "-s", "-H", "server-7.local", "Server 7", "_zqstorage._tcp", "8080",
                         "devdesc=" + DEVDESC]):
            children.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        taken = socket.create_server(("0.0.0.0", 9094))

        host = subprocess.Popen([program, "--no-simulator", "--unit"], stdout=subprocess.PIPE,
                                stderr=open(os.path.join(folder, "host.log"), "w"), text=True)
        line = host.stdout.readline().strip()
        print("HOST %s" % line, flush=True)
        if line.startswith("SERVING"):
            in_network(holder.pid, lambda: asyncio.run(session(host.pid, token, echo, taken)))
            print("DONE", flush=True)
    finally:
        if host is not None:
            host.terminate()
            print("HOST_EXIT %d" % host.wait(60), flush=True)
        for child in reversed(children):
            child.terminate()
            child.wait(60)


main()
