"""Follows zq-api-host's announcement as a recording server through avahi-daemon, with avahi-browse
and python3-websockets.

Usage: announcement_session.py HOST_PROGRAM EXTENDED_TOKEN FOLDER
       announcement_session.py --record OWN_ADDRESS...
Meant to run as avahi-round-trip.sh's command in network, mount and UTS namespaces of its own
whose host name is "zq-recorder" (set before avahi-daemon starts; the daemon announces
"zq-recorder.local" at 192.168.77.1 on zqdns0). This namespace's /etc/hosts resolves that name, as
nss-mdns does. The host runs with --recording-server; its standard error goes to FOLDER/host.log.
Prints:
  "HOST <line>" once the host serves as a recording server;
  "BROWSED <name>;<type>;<domain>;<host>;<address>;<port>" once avahi-browse, following the type,
  resolves the host's record found on IPv4 on zqdns0; the address is "own" when it is one of the
  host's in this network, of either family (avahi resolves the record's host name to its A or
  its AAAA record, whichever comes first), and printed as resolved otherwise;
  "RECORD <the same fields>" and "TXT <its TXT as avahi-browse prints it>" from
  `avahi-browse -rpt _zqstorage._tcp`; "DEVDESC <compact JSON>" of the "devdesc" entry read with
  python3's json;
  "DISCOVERY <name> <address>, ..." the servers that the host's "WduDiscovery" lists once it lists
  "zq-recorder twin", a copy of the host's record that avahi-publish announces under another name
  (so the host's own record would be reached there too);
  "OWN NOT LISTED <n>" for the host's log lines that name its own announcement;
  "HOST_EXIT <code>", "WITHDRAWN" once avahi-browse saw the host's record go, and "GONE" when
  `avahi-browse -rpt` lists it no more.
With --record, reads avahi-browse's parsable lines from standard input and prints the RECORD and
TXT lines of the host's record among them, its own addresses being those given, or "NO RECORD".
"""
import asyncio
import ipaddress
import json
import os
import re
import subprocess
import sys
import threading

GUARD = 60
NAME = "zq-recorder"
TWIN = "zq-recorder twin"
ADDRESS = "192.168.77.1"
TYPE = "_zqstorage._tcp"
VETH = ("zqdns0", "zqdns1")


class Browse:
    """avahi-browse following the type: its lines, waited for on a condition."""

    def __init__(self):
        self.process = subprocess.Popen(["avahi-browse", "-rp", TYPE], stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait(self, predicate):
        with self.changed:
            if not self.changed.wait_for(lambda: any(predicate(line) for line in self.lines), GUARD):
                raise RuntimeError("avahi-browse printed no such line:\n" + "\n".join(self.lines))
            return next(line for line in self.lines if predicate(line))

    def stop(self):
        self.process.terminate()
        self.process.wait(GUARD)


def fields(line):
    """The fields of a parsable line; the TXT entries, the last field, stay as printed."""
    return line.split(";", 9)


def ours(event, interface="zqdns0"):
    """Lines of the event about the host's record found on IPv4, on the interface (any for None)."""
    tail = ";IPv4;%s;%s;local" % (NAME, TYPE)
    if interface is None:
        return lambda line: line.startswith(event + ";") and tail in line
    return lambda line: line.startswith("%s;%s%s" % (event, interface, tail))


def own_addresses():
    """The host's addresses in this network: its IPv4 and the IPv6 link-local addresses of both ends
    of the veth pair (a record found on one end may resolve to the other end's address)."""
    out = subprocess.run(["ip", "-o", "addr", "show"], capture_output=True, text=True, check=True).stdout
    addresses = {ADDRESS}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) > 3 and parts[1] in VETH and parts[2] == "inet6" and parts[3].startswith("fe80:"):
            addresses.add(parts[3].split("/")[0])
    return addresses


def is_own(address, own):
    try:
        return ipaddress.ip_address(address) in {ipaddress.ip_address(a) for a in own}
    except ValueError:
        return False


def record(line, own):
    """<name>;<type>;<domain>;<host>;<address>;<port> of a resolved line, the address "own" when it
    is one of the addresses in `own`."""
    parts = fields(line)
    return ";".join(parts[3:7] + ["own" if is_own(parts[7], own) else parts[7], parts[8]])


def print_record(lines, own):
    """Prints the RECORD and TXT lines of the host's resolved record among avahi-browse's lines, or
    "NO RECORD"; returns its TXT field, or None."""
    line = next((line for line in lines if ours("=")(line)), None)
    if line is None:
        print("NO RECORD", flush=True)
        return None
    print("RECORD %s" % record(line, own), flush=True)
    txt = fields(line)[9]
    print("TXT %s" % txt, flush=True)
    return txt


def unescape(text):
    """One TXT string as avahi-browse prints it: in quotes, with quotes and backslashes escaped."""
    if not (text.startswith('"') and text.endswith('"')):
        raise ValueError("not a quoted TXT string: %s" % text)
    return re.sub(r"\\(.)", r"\1", text[1:-1])


async def discovery(token, twin_txt):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
    from session_client import connect

    client = await connect(token, "ws://%s:8888/" % ADDRESS)
    await client.call("InitStream", stream="WduDiscovery", streamId="servers", parameters={})
    twin = subprocess.Popen(["avahi-publish", "-s", TWIN, TYPE, "8080", twin_txt], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        found = await client.messages("WduDiscovery", lambda data: any(s["name"] == TWIN for s in data["servers"]))
        servers = found[-1]["data"]["servers"]
        print("DISCOVERY %s" % ", ".join("%s %s" % (s["name"], s["address"]) for s in servers), flush=True)
    finally:
        twin.terminate()
        twin.wait(GUARD)
        await client.websocket.close()


def snapshot():
    return subprocess.run(["avahi-browse", "-rpt", TYPE], capture_output=True, text=True, timeout=GUARD).stdout


def main():
    program, token, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    hosts = os.path.join(folder, "hosts")
    with open(hosts, "w") as out:
        out.write("127.0.0.1 localhost\n%s %s.local\n" % (ADDRESS, NAME))
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    browse = Browse()
    log = os.path.join(folder, "host.log")
    host = subprocess.Popen([program, "--recording-server", "--no-simulator"], stdout=subprocess.PIPE,
                            stderr=open(log, "w"), text=True)
    try:
        line = ""
        for text in host.stdout:
            line = text.strip()
            if line.startswith("RECORDING SERVER"):
                break
        print("HOST %s" % line, flush=True)
        if not line.startswith("RECORDING SERVER"):
            return
        threading.Thread(target=lambda: [None for _ in host.stdout], daemon=True).start()
        print("BROWSED %s" % record(browse.wait(ours("=")), own_addresses()), flush=True)
        txt = print_record(snapshot().splitlines(), own_addresses())
        if txt is None:
            return
        entry = unescape(txt)
        key, _, value = entry.partition("=")
        if key == "devdesc":
            print("DEVDESC %s" % json.dumps(json.loads(value), separators=(",", ":")), flush=True)
        asyncio.run(discovery(token, entry))
        with open(log) as text:
            own = sum("Service %s is this program's own announcement: not listed" % NAME in line for line in text)
        print("OWN NOT LISTED %d" % own, flush=True)
    finally:
        host.terminate()
        print("HOST_EXIT %d" % host.wait(GUARD), flush=True)
    browse.wait(ours("-"))
    print("WITHDRAWN", flush=True)
    if not any(ours("=", None)(line) or ours("+", None)(line) for line in snapshot().splitlines()):
        print("GONE", flush=True)
    browse.stop()


if len(sys.argv) > 1 and sys.argv[1] == "--record":
    print_record(sys.stdin.read().splitlines(), sys.argv[2:])
else:
    main()
