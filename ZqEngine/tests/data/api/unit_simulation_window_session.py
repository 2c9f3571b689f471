"""Runs the simulated handheld unit as ./run does (scripts/run-unit-simulation.sh, with its window
under the X display of DISPLAY), reboots it with "Reboot" over the external API
(python3-websockets) and presses the record button in the window with xdotool.

Usage: unit_simulation_window_session.py RUN_SCRIPT HOST_PROGRAM TOKEN FOLDER
Meant to run under `unshare -rn`: brings the loopback interface up and starts
`RUN_SCRIPT HOST --unit-simulation FOLDER/sim` with the demo simulation, its log in FOLDER/run.log,
then prints:
  HOST <line>            each line the host printed that says where it serves
  WINDOW                 the window "Simulated unit" was found
  REBOOTED               the run started the host again after the reboot
  SAME WINDOW | OTHER WINDOW <ids>
  READY                  the restarted unit's main screen shows the source and the storage
                         (pixel probes of FOLDER/sim/screen.png, python3-pil)
  RECORDING STARTED      after key 5 was pressed and released in the window
  RUN_EXIT <code>        once SIGTERM ended the run
  WINDOW GONE
Prints "FAIL <what>" for each fault, and "DONE".
"""
import asyncio
import json
import os
import signal
import subprocess
import sys
import threading
import time

from PIL import Image

from session_client import connect

GUARD = 60
TITLE = "Simulated unit"
# The main screen with a source and a known storage: the back view of the unit and the outline of
# the storage bar, which is drawn however full the disk is.
READY_PROBES = [((150, 120), (152, 236, 240)), ((100, 209), (248, 252, 248))]


def fail(text):
    print("FAIL %s" % text, flush=True)


def wait_for(predicate, what, guard=GUARD):
    """Polls the condition (the run's log, its files, the display) every 20 ms up to the guard."""
    deadline = time.monotonic() + guard
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    fail("no %s" % what)
    return False


def windows():
    found = subprocess.run(["xdotool", "search", "--name", TITLE], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    return found.stdout.split()


def ready(screen, after):
    try:
        if os.stat(screen).st_mtime_ns <= after:
            return False
        with Image.open(screen) as image:
            rgb = image.convert("RGB")
            return all(max(abs(a - b) for a, b in zip(rgb.getpixel(at), colour)) <= 8 for at, colour in READY_PROBES)
    except (OSError, ValueError):
        return False


class Run:
    def __init__(self, script, program, folder):
        self.sim = os.path.join(folder, "sim")
        self.log_path = os.path.join(folder, "run.log")
        self.serving = []
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen([script, program, "--unit-simulation", self.sim], stdout=subprocess.PIPE,
                                            stderr=log, text=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            if line.startswith("SERVING"):
                self.serving.append(line.strip())
                print("HOST %s" % line.strip(), flush=True)

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def count(self, text):
        return self.log().count(text)


async def reboot(token):
    client = await connect(token)
    # The reply may not come: the host ends for the reboot.
    await client.websocket.send(json.dumps({"command": "Reboot", "id": 0}))
    await asyncio.sleep(0)
    client.task.cancel()


def main():
    script, program, token, folder = sys.argv[1:5]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    run = Run(script, program, folder)
    try:
        if not wait_for(lambda: len(run.serving) == 1, "host serving"):
            return
        if not wait_for(lambda: len(windows()) == 1, "window"):
            return
        window = windows()[0]
        print("WINDOW", flush=True)
        if not wait_for(lambda: run.count("Started monitoring 'VRC-Spiral64 Simulated' in simple mode") == 1,
                        "demo array"):
            return
        asyncio.run(reboot(token))
        if not wait_for(lambda: run.count("The simulated unit reboots") == 1 and len(run.serving) == 2,
                        "host serving again"):
            return
        print("REBOOTED", flush=True)
        restarted = time.time_ns()
        found = windows()
        print("SAME WINDOW" if found == [window] else "OTHER WINDOW %s" % found, flush=True)
        if not wait_for(lambda: run.count("Started monitoring 'VRC-Spiral64 Simulated' in simple mode") == 2,
                        "demo array after the reboot"):
            return
        if not wait_for(lambda: ready(os.path.join(run.sim, "screen.png"), restarted), "main screen ready"):
            return
        print("READY", flush=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        before = run.count("RecordingStarted")
        subprocess.run(["xdotool", "key", "--delay", "100", "5"], check=True)
        if wait_for(lambda: run.count("RecordingStarted") > before, "recording after key 5"):
            print("RECORDING STARTED", flush=True)
        print("DONE", flush=True)
    finally:
        if run.process.poll() is None:
            run.process.send_signal(signal.SIGTERM)
        print("RUN_EXIT %d" % run.process.wait(GUARD), flush=True)
        if wait_for(lambda: not windows(), "end of the window", guard=10):
            print("WINDOW GONE", flush=True)


if __name__ == "__main__":
    main()
