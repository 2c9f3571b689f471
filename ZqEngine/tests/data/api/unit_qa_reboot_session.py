"""A QA run of the simulated handheld unit across its reboot, over the external API
(python3-websockets), with the mechanical test answered through the control pipe.

Usage: unit_qa_reboot_session.py HOST_PROGRAM TOKEN FOLDER
Meant to run under `unshare -rn` with XDG_RUNTIME_DIR a folder of its own: brings the loopback interface up and starts
`HOST --unit-simulation FOLDER/sim --unit-hardware uWDU` (its log in FOLDER/boot1.log), then:
  - "StartQATests" with the status stream followed; the mechanical test is answered on the
    unit's buttons, each colour page awaited on FOLDER/sim/screen.png (python3-pil);
  - the clock synchronisation ends the host: "REBOOT EXIT <code>", "BACKUP <facts>";
  - starts the host again (FOLDER/boot2.log): "STAGED" when the backup has moved from the state
    folder into $XDG_RUNTIME_DIR/trunnel;
  - "StartQATests" again: "RESUMED <task>: <phase>=<result>, ...", "SYNC <measurement>",
    "ATTACHED <name>", "QA RECORDINGS <made>, left <still there>";
  - a backup left in the state folder, then "CleanupQATests": "CLEANUP <reply>", "BACKUP GONE",
    "RECORDINGS AFTER CLEANUP <new entries>", "USER RECORDING KEPT";
  - "Reboot", which ends the host as the reboot did (SIGTERM ends it after a fault).
Prints "FAIL <what>" for each fault, "DONE" and "HOST_EXIT <code>".
"""
import asyncio
import json
import os
import signal
import stat
import subprocess
import sys
import time

from PIL import Image

from session_client import connect

GUARD = 30
MECHANICAL = "Perform mechanical test on device"
SYNC = "Synchronize clock with client"
# Colour pages of the mechanical test as the card's RGB565 frames show them.
COLOURS = [("black", (0, 0, 0)), ("red", (248, 0, 0)), ("blue", (0, 0, 248)), ("green", (0, 252, 0)),
           ("white", (248, 252, 248))]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL %s" % text, flush=True)


def wait_for(predicate, what, guard=GUARD):
    """Polls the condition (files of the unit) every 20 ms up to the guard."""
    deadline = time.monotonic() + guard
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    fail("no %s" % what)
    return False


class Unit:
    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        self.sim = os.path.join(folder, "sim")
        self.host = None
        self.log_path = None

    def start(self, boot):
        self.log_path = os.path.join(self.folder, "boot%d.log" % boot)
        with open(self.log_path, "w") as log:
            self.host = subprocess.Popen([self.program, "--unit-simulation", self.sim, "--unit-hardware", "uWDU"],
                                         stdout=subprocess.PIPE, stderr=log, text=True)
        return self.host.stdout.readline().strip()

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def press(self, button):
        with open(os.path.join(self.sim, "control"), "w") as pipe:
            pipe.write("press %d\nrelease %d\n" % (button, button))

    def filled(self, rgb):
        """Whether the whole screen shows the one colour."""
        try:
            with Image.open(os.path.join(self.sim, "screen.png")) as image:
                colours = image.convert("RGB").getcolors(1)
        except (OSError, ValueError):
            return False
        return colours is not None and all(abs(a - b) <= 8 for a, b in zip(colours[0][1], rgb))


def answer_mechanical_test(unit):
    """Buttons 1 to 5 in turn, the buzzer works, every colour is right, lines and edges align."""
    for button in (1, 2, 3, 4, 5):
        unit.press(button)
    unit.press(2)
    for name, rgb in COLOURS:
        unit.press(4)  # hides the interface, which frees the answers: the page shows the colour alone
        if not wait_for(lambda: unit.filled(rgb), "%s mechanical test page" % name):
            return
        unit.press(2)  # shows the interface again
        unit.press(2)  # yes
    unit.press(2)  # the lines align with the buttons
    unit.press(2)  # the stippled edges are visible
    unit.press(2)  # the completed page


def phase(data, name):
    return next((p for p in data.get("phases", []) if p.get("phaseName") == name), {})


def summary(data):
    return "%s: %s" % (data["name"], ", ".join("%s=%s" % (p["phaseName"], p["phaseResult"]) for p in data["phases"]))


def listing(folder):
    return set(os.listdir(folder)) if os.path.isdir(folder) else set()


async def first_boot(unit, token):
    client = await connect(token)
    await client.call("InitStream", stream="WduDiagnosticsStatus", streamId="qa", parameters={})
    run = asyncio.ensure_future(
        client.call("StartQATests", timeSync={"adjustmentInSeconds": 1.5, "timezoneOffsetInMinutes": 90}))
    loop = asyncio.get_running_loop()
    await client.messages("WduDiagnosticsStatus", lambda d: phase(d, MECHANICAL).get("phaseStatus") == "Running")
    await loop.run_in_executor(None, answer_mechanical_test, unit)
    rebooting = await client.messages("WduDiagnosticsStatus",
                                      lambda d: phase(d, SYNC).get("phaseResult") == "WillReboot")
    print("BEFORE REBOOT %s" % summary(rebooting[-1]["data"]), flush=True)
    code = await loop.run_in_executor(None, unit.host.wait, GUARD)
    print("REBOOT EXIT %d" % code, flush=True)
    if run.done() and not run.cancelled() and run.exception() is None:
        print("REBOOT REPLY %s" % json.dumps(run.result().get("data"), separators=(",", ":")), flush=True)
    run.cancel()
    client.task.cancel()


def check_backup(backup):
    folder = os.path.dirname(backup)
    if not os.path.exists(backup):
        fail("no backup in %s" % folder)
        return None
    with open(backup, "rb") as file:
        text = file.read()
    mode = stat.S_IMODE(os.stat(backup).st_mode)
    checked = subprocess.run(["/usr/bin/python3", "-m", "json.tool", backup], stdout=subprocess.DEVNULL).returncode
    content = json.loads(text)
    mechanical = next((p for p in content["phases"] if p["phaseName"] == MECHANICAL), {})
    print("BACKUP mode %o, json.tool %d, trailing newline %s, files %s, interrupted %s, phases %d, mechanical %s" %
          (mode, checked, text.endswith(b"\n"), sorted(os.listdir(folder)), content["interrupted_task"],
           len(content["phases"]), mechanical.get("phaseResult")), flush=True)
    return text


async def second_boot(unit, token, backup, saved, recordings):
    client = await connect(token)
    await client.call("InitStream", stream="WduDiagnosticsStatus", streamId="qa", parameters={})
    before = listing(recordings)
    reply = await client.call("StartQATests", timeSync={"adjustmentInSeconds": 0, "timezoneOffsetInMinutes": 0})
    if not reply.get("ok"):
        fail("StartQATests after the reboot: %s" % reply)
    final = (await client.messages("WduDiagnosticsStatus"))[-1]["data"]
    print("RESUMED %s" % summary(final), flush=True)
    for measurement in phase(final, SYNC).get("measurements", []):
        if measurement.get("measurementName") == "Sync clock adjustment":
            print("SYNC %s" % measurement.get("measurementMeasurement"), flush=True)
    recording = phase(final, "Check recording from the array")
    for attachment in recording.get("attachments", []):
        print("ATTACHED %s" % attachment.get("filename"), flush=True)
    # Why a recording check did not pass, for the failure's output.
    if recording.get("phaseResult") != "Passed":
        for measurement in recording.get("measurements", []):
            print("RECORDING %s: %s" % (measurement.get("measurementName"), measurement.get("measurementMeasurement")),
                  flush=True)
    # The run removes its inspected recording itself.
    made = [line.split("New file path: ", 1)[1] for line in unit.log().splitlines() if "New file path: " in line]
    print("QA RECORDINGS %d, left %d" % (len(made), sum(os.path.exists(path) for path in made)), flush=True)
    # A backup that a run left behind is not resumed after the cleanup either.
    with open(backup, "wb") as file:
        file.write(saved)
    reply = await client.call("CleanupQATests")
    print("CLEANUP %s" % json.dumps(reply.get("data", reply), separators=(",", ":")), flush=True)
    if not os.path.exists(backup):
        print("BACKUP GONE", flush=True)
    print("RECORDINGS AFTER CLEANUP %s" % sorted(listing(recordings) - before), flush=True)
    if "user-recording" in listing(recordings):
        print("USER RECORDING KEPT", flush=True)
    # The "Reboot" command reboots the unit the same way; its reply may not come.
    await client.websocket.send(json.dumps({"command": "Reboot", "id": 0}))
    await asyncio.get_running_loop().run_in_executor(None, unit.host.wait, GUARD)
    client.task.cancel()


def main():
    program, token, folder = sys.argv[1:4]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    backup = os.path.join(os.environ["XDG_STATE_HOME"], "Brellix", "trunnel", "qa_interruption")
    recordings = os.path.join(os.path.dirname(os.environ["XDG_DATA_HOME"]), "desktop", "Recordings")
    # A recording the user made before the QA run.
    os.makedirs(os.path.join(recordings, "user-recording"), exist_ok=True)
    unit = Unit(program, folder)
    try:
        print("BOOT1 %s" % unit.start(1), flush=True)
        asyncio.run(first_boot(unit, token))
        saved = check_backup(backup)
        print("BOOT2 %s" % unit.start(2), flush=True)
        staged = os.path.join(os.environ["XDG_RUNTIME_DIR"], "trunnel", "qa_interruption")
        if not os.path.exists(backup) and os.path.exists(staged):
            print("STAGED", flush=True)
        if saved is not None and wait_for(lambda: "Started monitoring 'VRC-Spiral64 Simulated'" in unit.log(),
                                          "demo array after the reboot"):
            asyncio.run(second_boot(unit, token, backup, saved, recordings))
        print("DONE", flush=True)
    finally:
        if unit.host is not None and unit.host.poll() is None:
            unit.host.send_signal(signal.SIGTERM)
        if unit.host is not None:
            unit.host.stdout.read()
            print("HOST_EXIT %d" % unit.host.wait(60), flush=True)


if __name__ == "__main__":
    main()
