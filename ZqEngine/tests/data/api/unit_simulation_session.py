"""Runs zq-api-host as the simulated handheld unit and drives it through its control pipe and its
external API (python3-websockets).

Usage: unit_simulation_session.py HOST_PROGRAM TOKEN FOLDER
Meant to run under `unshare -rnm`: brings the loopback interface up, puts the hardware development
marker in a tmpfs over /opt (this namespace's only), starts
`HOST --unit-simulation FOLDER/sim --frames` with the demo simulation, its log in FOLDER/host.log,
and then:
  - waits for FOLDER/sim/screen.png and the demo array;
  - "press 5", "release 5" start a manual recording, "hold 5 3000" stops it;
  - "battery 30 47 0" raises the high battery temperature warning, "battery 30 20 0" clears it;
  - "ListCapabilities" answers the 24 capabilities; "SetSystemTime" and "AdjustSystemTime" move
    the unit's clock, and refuse times out of range;
  - "profile 3" and the card unplugged and plugged: the card is refused for its battery profile,
    marker or not; with "profile 5" it is connected again;
  - ends the host with SIGTERM.
Prints "FAIL <what>" for each fault, "DONE" and "HOST_EXIT <code>".
"""
import asyncio
import json
import os
import signal
import subprocess
import sys
import time

from session_client import connect

GUARD = 30
MARKER = "/opt/brellix/loomhost/bin/IS_HARDWARE_DEVELOPMENT"
failures = []


def fail(text):
    failures.append(text)
    print("FAIL %s" % text, flush=True)


def wait_for(predicate, what, guard=GUARD, report=True):
    """Polls the condition (the host's log or files) every 20 ms up to the guard."""
    deadline = time.monotonic() + guard
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    if report:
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

    def send(self, line):
        with open(os.path.join(self.sim, "control"), "w") as pipe:
            pipe.write(line + "\n")

    def after(self, line, text, guard=GUARD, report=True):
        """Sends the line and waits for one more log line holding the text."""
        before = self.count(text)
        self.send(line)
        return wait_for(lambda: self.count(text) > before, "%r after %r" % (text, line), guard, report)


async def api(unit, token):
    client = await connect(token)
    reply = await client.call("ListCapabilities")
    capabilities = reply.get("data", {}).get("capabilities", {})
    if not reply.get("ok") or len(capabilities) != 24:
        fail("ListCapabilities: %s" % reply)
    elif not capabilities.get("time") or capabilities.get("liveOnlyWhenRecording"):
        fail("capabilities: %s" % capabilities)
    for bad in ({"time": 1e300}, {"time": -1.0}, {"time": "soon"}, {}):
        reply = await client.call("SetSystemTime", **bad)
        if reply.get("ok"):
            fail("SetSystemTime took %s" % bad)
    reply = await client.call("AdjustSystemTime", offset=1e300, zoneDifference=0)
    if reply.get("ok"):
        fail("AdjustSystemTime took an offset of 1e300 s")
    if unit.count("SystemTimeAdjusted") != 0:
        fail("a refused time reached the clock")
    reply = await client.call("SetSystemTime", time=time.time() + 3600)
    if not reply.get("ok"):
        fail("SetSystemTime: %s" % reply)
    reply = await client.call("AdjustSystemTime", offset=0.25, zoneDifference=5400)
    if not reply.get("ok"):
        fail("AdjustSystemTime: %s" % reply)
    wait_for(lambda: unit.count("SystemTimeAdjusted") == 2, "two SystemTimeAdjusted events")
    if unit.count("Simulated unit: clock offset now +3") != 1:
        fail("the clock offset of SetSystemTime was not logged")
    await client.websocket.close()


def main():
    program, token, folder = sys.argv[1:4]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/opt"], check=True)
    os.makedirs(os.path.dirname(MARKER))
    open(MARKER, "w").close()
    unit = Unit(folder)
    with open(unit.log_path, "w") as log:
        host = subprocess.Popen([program, "--unit-simulation", unit.sim, "--frames"], stdout=subprocess.PIPE,
                                stderr=log, text=True)
    try:
        print("HOST %s" % host.stdout.readline().strip(), flush=True)
        screen = os.path.join(unit.sim, "screen.png")
        wait_for(lambda: os.path.exists(screen), "screen.png")
        if wait_for(lambda: unit.count("Started monitoring 'VRC-Spiral64 Simulated'") > 0, "demo array"):
            # The main screen learns of the source through the unit state: press until it records.
            started = False
            for _ in range(10):
                unit.send("press 5")
                if unit.after("release 5", "RecordingStarted", guard=2, report=False):
                    started = True
                    break
            if not started:
                fail("no recording started")
            # Held for 3 s the record button stops it, once the screen shows the recording.
            stopped = False
            for _ in range(4):
                if unit.after("hold 5 3100", "RecordingStopped", guard=3.6, report=False):
                    stopped = True
                    break
            if not stopped:
                fail("no recording stopped")
        unit.after("battery 30 47 0", "SystemWarningRaised: High battery temperature")
        unit.after("battery 30 20 0", "SystemWarningCleared: High battery temperature")
        asyncio.run(api(unit, token))
        # The battery profile is checked whatever the development marker says.
        unit.send("profile 3")
        unit.after("unplug", "FendralHardwareController: Reset")
        if unit.after("plug", "FendralHardwareController: AMC has errors"):
            if unit.count("SystemErrorRaised: Unsupported battery profile: Battery profile 3 is not supported.") != 1:
                fail("the battery profile's error was not raised")
        unit.send("profile 5")
        unit.after("unplug", "FendralHardwareController: Reset")
        unit.after("plug", "FendralHardwareController: Initialized")
        print("DONE", flush=True)
    finally:
        host.send_signal(signal.SIGTERM)
        host.stdout.read()
        print("HOST_EXIT %d" % host.wait(60), flush=True)


if __name__ == "__main__":
    main()
