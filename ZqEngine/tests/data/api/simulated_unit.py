"""The simulated handheld unit for the host test sessions: zq-api-host --unit-simulation (or ./run)
started in this process's network namespace, with its log, its control pipe, its screen compared
with the goldens by ImageMagick's `compare -metric AE`, and its recordings checked by
scripts/check-recording-5-1.py.

With ZQ_UPDATE_GOLDENS=1 a wait for a golden writes the golden from the screen instead (a frame
the unit drew in an odd second, so that the clock shows its colon, where the golden holds the
clock).
"""
import os
import shutil
import signal
import subprocess
import time

from PIL import Image

GUARD = 30
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
GOLDENS = os.path.join(SOURCE, "ZqFoundation", "tests", "data", "handheld")
UPDATE = os.environ.get("ZQ_UPDATE_GOLDENS") == "1"

# Regions of the 320x240 main screen (width, height, x, y): the clock of the header, the header
# between the clock and the battery where the Wi-Fi icon shows, and the title of the state ("Ready
# to record" while a source is connected and nothing records).
CLOCK = (110, 25, 0, 0)
WIFI = (80, 25, 110, 0)
TITLE = (282, 40, 0, 27)

# The log line of a button's release that the unit handled.
RELEASED = "Button %d has state 1"

failures = []


def fail(text):
    failures.append(text)
    print("FAIL %s" % text, flush=True)


def wait_for(predicate, what, guard=GUARD, report=True):
    """Polls the condition (the host's log, files or screen) every 20 ms up to the guard."""
    deadline = time.monotonic() + guard
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    if report:
        fail("no %s" % what)
    return False


def golden_path(name):
    return os.path.join(GOLDENS, name + ".png")


def differing_pixels(picture, golden, region=None):
    """ImageMagick's count of differing pixels, within the region when one is given; None when the
    pictures cannot be compared."""
    command = ["compare", "-metric", "AE"]
    if region:
        command += ["-extract", "%dx%d+%d+%d" % region]
    result = subprocess.run(command + [picture, golden, "null:"], capture_output=True, text=True)
    try:
        return int(float(result.stderr.split()[0]))
    except (IndexError, ValueError):
        return None


def check_recording(path):
    """Whether scripts/check-recording-5-1.py reads the recording without a fault."""
    result = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "check-recording-5-1.py"), path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("the recording checker refuses %s: %s" % (path, result.stdout[-300:] + result.stderr[-300:]))
    return result.returncode == 0


class Unit:
    def __init__(self, folder, name="host"):
        self.folder = folder
        self.sim = os.path.join(folder, "sim")
        self.screen = os.path.join(self.sim, "screen.png")
        self.log_path = os.path.join(folder, name + ".log")
        self.host = None
        self.offset = 0.0  # the unit's clock less this machine's, in seconds

    def start(self, command, env=None):
        """Starts the command, its standard error into the log; returns the "SERVING" line it
        printed (or the last line before its output ended)."""
        with open(self.log_path, "w") as log:
            self.host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, text=True, env=env)
        line = ""
        for line in self.host.stdout:
            line = line.strip()
            if line.startswith("SERVING") or line.startswith("NOT SERVING"):
                break
        return line

    def end(self, guard=60):
        """The host's exit code (negative: the signal that ended it); SIGTERM when it still runs."""
        if self.host.poll() is None:
            self.host.send_signal(signal.SIGTERM)
        self.host.stdout.read()
        return self.host.wait(guard)

    def exits(self, guard=GUARD):
        """Waits for the host to end by itself; its exit code, or None after the guard."""
        try:
            code = self.host.wait(guard)
        except subprocess.TimeoutExpired:
            return None
        self.host.stdout.read()
        return code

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

    def started(self):
        wait_for(lambda: os.path.exists(self.screen), "screen.png")
        return wait_for(lambda: self.count("Started monitoring 'VRC-Spiral64 Simulated'") > 0, "demo array")

    def shows(self, golden, region=None):
        return differing_pixels(self.screen, golden_path(golden), region) == 0

    def await_screen(self, golden, what, region=None, clock=False, guard=GUARD, update=True):
        """Waits until the screen (its region) equals the golden; true when it did. With
        ZQ_UPDATE_GOLDENS=1 (and `update`) writes the golden instead, from a frame whose clock
        shows its colon where `clock` says the golden holds the clock."""
        if UPDATE and update:
            return self.update_golden(golden, clock)
        if wait_for(lambda: self.shows(golden, region), "screen equal to %s (%s)" % (golden, what), guard):
            return True
        kept = os.path.join(self.folder, "mismatch-%s.png" % golden)
        try:
            shutil.copyfile(self.screen, kept)
        except OSError:
            pass
        print("MISMATCH %s %s differs in %s pixels" % (kept, golden, differing_pixels(kept, golden_path(golden),
                                                                                     region)), flush=True)
        return False

    def update_golden(self, golden, clock):
        """Writes the golden from the screen once it has settled (the same for 1.5 s), or, for
        a golden with the clock, from the frame of the next two seconds whose clock has the most
        white pixels: the one that shows the colon."""
        def frame():
            try:
                return os.stat(self.screen).st_mtime_ns
            except OSError:
                return None
        seen = frame()
        chosen = None
        if clock:
            time.sleep(1.2)  # past the frames drawn before the change
            candidates = []
            deadline = time.monotonic() + 2.5
            while time.monotonic() < deadline:
                now = frame()
                if now != seen:
                    seen = now
                    picture = Image.open(self.screen).convert("RGB")
                    width, height, x, y = CLOCK
                    white = sum(1 for pixel in picture.crop((x, y, x + width, y + height)).getdata()
                                if pixel == (248, 252, 248))
                    candidates.append((white, picture))
                time.sleep(0.02)
            if len({white for white, _ in candidates}) < 2:
                fail("no frame with and without the clock's colon for %s" % golden)
                return False
            chosen = max(candidates, key=lambda candidate: candidate[0])[1]
        else:
            # Screens are drawn again now and then with nothing changed: settled is unchanged pixels.
            settled = time.monotonic()
            chosen = Image.open(self.screen).convert("RGB")
            deadline = time.monotonic() + GUARD
            while time.monotonic() < deadline and time.monotonic() - settled < 1.5:
                now = frame()
                if now != seen:
                    seen = now
                    picture = Image.open(self.screen).convert("RGB")
                    if picture.tobytes() != chosen.tobytes():
                        chosen = picture
                        settled = time.monotonic()
                time.sleep(0.02)
        chosen.save(golden_path(golden))
        print("UPDATED %s" % golden, flush=True)
        return True

    def shows_recording(self):
        """Whether the screen shows the red of a running recording."""
        try:
            picture = Image.open(self.screen).convert("RGB")
        except OSError:
            return False
        return any(r >= 240 and g < 8 and b < 8 for r, g, b in picture.getdata())

    def record(self, what, hold=None):
        """One press of the record button once the screen shows the source; then, once the screen
        shows the recording, the button held to stop it (unless `hold` is False). True when the
        recording started (and stopped)."""
        # A press of button 2 ends the screensaver, if one shows, and does nothing else here.
        self.send("press 2")
        self.send("release 2")
        if not self.await_screen("unit_simulation_fendral_1020", "the source before " + what, TITLE, update=False):
            return False
        before = self.count("RecordingStarted")
        self.send("press 5")
        self.send("release 5")
        if not wait_for(lambda: self.count("RecordingStarted") > before, "recording after one press (%s)" % what, 10):
            return False
        if hold is False:
            return True
        wait_for(self.shows_recording, "recording on the screen (%s)" % what)
        released = self.count(RELEASED % 5)
        if not self.after("hold 5 4000", "RecordingStopped", 10):
            return False
        return wait_for(lambda: self.count(RELEASED % 5) > released, "release of the held record button", 10)


def blocks_on_disk(folder):
    """Whether a recording under way in the folder has written blocks (a megabyte): its first
    seconds wait in the writer's buffer, which a stop that discards the buffer drops."""
    if not os.path.isdir(folder):
        return False
    return any(name.endswith(".zqr") and os.path.getsize(os.path.join(folder, name)) > 1 << 20
               for name in os.listdir(folder))


def recordings(folder):
    """The finished recordings of the folder, by name."""
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if "_to_" in n and n.endswith(".vel"))
