"""Runs zq-api-host as the simulated handheld unit (without the demo simulation) and raises the
card's power events through its control pipe, counting the battery reads the card logs; asks its
external API (python3-websockets) for its streams.

Usage: unit_simulation_power_session.py HOST_PROGRAM TOKEN FOLDER
Meant to run under `unshare -rn`: brings the loopback interface up, starts
`HOST --unit-simulation FOLDER/sim --no-simulator` with its log in FOLDER/host.log, and prints:
  CONNECTED <reads>               the battery reads once the card is connected
  AFTER <lines> <reads>           the battery reads added by the lines sent (joined by "+"), counted
                                  once the last line's read arrived; each group ends with "power 5"
                                  or "power N" of 6 to 9, whose read is waited for
  REFUSED <line>                  each line refused with the warning
  UNKNOWN EVENTS <count>          the unknown power events the unit or its library logged
  STREAMS <BatteryStatus|none>    whether ListStreams names the battery status
  DONE, HOST_EXIT <code>
Prints "FAIL <what>" for each fault.
"""
import asyncio
import os
import signal
import subprocess
import sys
import time

from session_client import connect

GUARD = 30
READ = "Simulated unit: battery read ("


def fail(text):
    print("FAIL %s" % text, flush=True)


def wait_for(predicate, what):
    """Polls the host's log every 10 ms up to the guard."""
    deadline = time.monotonic() + GUARD
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    fail("no %s" % what)
    return False


class Unit:
    def __init__(self, folder):
        self.sim = os.path.join(folder, "sim")
        self.log_path = os.path.join(folder, "host.log")

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def count(self, text):
        return self.log().count(text)

    def send(self, *lines):
        with open(os.path.join(self.sim, "control"), "w") as pipe:
            pipe.write("".join(line + "\n" for line in lines))


def raise_events(unit, lines):
    """Sends the lines; the last one's battery read ends the wait. Prints the reads they added."""
    before = unit.count(READ)
    unit.send(*lines)
    wait_for(lambda: unit.count(READ) > before, "battery read after %s" % lines[-1])
    print("AFTER %s %d" % ("+".join(lines), unit.count(READ) - before), flush=True)


async def streams(token):
    client = await connect(token)
    reply = await client.call("ListStreams")
    names = reply.get("data", {}).get("commandIdentifiers", [])
    print("STREAMS %s" % ("BatteryStatus" if "BatteryStatus" in names else "none"), flush=True)
    await client.websocket.close()


def main():
    program, token, folder = sys.argv[1:4]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    unit = Unit(folder)
    with open(unit.log_path, "w") as log:
        host = subprocess.Popen([program, "--unit-simulation", unit.sim, "--no-simulator"], stdout=subprocess.PIPE,
                                stderr=log, text=True)
    try:
        print("HOST %s" % host.stdout.readline().strip(), flush=True)
        if wait_for(lambda: unit.count("FendralHardwareController: Initialized") == 1, "connection"):
            print("CONNECTED %d" % unit.count(READ), flush=True)
            # Events 1 to 4 before 5: the card delivers them in order, so 5's read comes after them.
            raise_events(unit, ["power 1", "power 2", "power 3", "power 4", "power 5"])
            for event in range(6, 10):
                raise_events(unit, ["power %d" % event])
            refused = ["power 0", "power 10", "power x"]
            unit.send(*refused)
            for line in refused:
                if wait_for(lambda: unit.count('"%s" needs a power event from 1 to 9' % line) == 1, line):
                    print("REFUSED %s" % line, flush=True)
            raise_events(unit, ["power 5"])
            print("UNKNOWN EVENTS %d" % (unit.count("unknown power event") + unit.count("Unknown power event")),
                  flush=True)
            asyncio.run(streams(token))
        print("DONE", flush=True)
    finally:
        host.send_signal(signal.SIGTERM)
        host.stdout.read()
        print("HOST_EXIT %d" % host.wait(60), flush=True)


if __name__ == "__main__":
    main()
