"""The simulated unit's window alone (scripts/unit-simulation-window.py) while no unit runs, under
the X display of DISPLAY: the window shows FOLDER/screen.png at three times its size, a key pressed
while the control pipe has no reader, or while there is no pipe, is dropped without the window
waiting, and the window ends with the process it was told to live with.

Usage: unit_window_session.py WINDOW_SCRIPT FOLDER
Prints, each step once it holds (the window's picture is read with ImageMagick's import, its
pixels with python3-pil):
  SHOWS red                      the first picture
  SHOWS blue                     a new picture, after key 5 was pressed with a pipe nobody reads
  SHOWS green                    after the pipe was removed and key 4 pressed
  NO FILE                        the window made no file where the pipe was
  GONE                           the window ended with its owner
Prints "FAIL <what>" for each fault.
"""
import io
import os
import subprocess
import sys
import time

from PIL import Image

GUARD = 20
TITLE = "Simulated unit"
COLOURS = {"red": (248, 0, 0), "blue": (0, 0, 248), "green": (0, 252, 0)}


def fail(text):
    print("FAIL %s" % text, flush=True)


def wait_for(predicate, what):
    deadline = time.monotonic() + GUARD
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


def paint(folder, name):
    # Written beside and renamed, as the unit replaces its screen.
    Image.new("RGB", (320, 240), COLOURS[name]).save(os.path.join(folder, "screen.png.new"), "PNG")
    os.rename(os.path.join(folder, "screen.png.new"), os.path.join(folder, "screen.png"))


def shows(window, name):
    captured = subprocess.run(["import", "-window", window, "png:-"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    if captured.returncode != 0 or not captured.stdout:
        return False
    with Image.open(io.BytesIO(captured.stdout)) as image:
        rgb = image.convert("RGB")
        # The picture at 3x, within the label's border.
        if rgb.size[0] < 960 or rgb.size[1] < 720:
            return False
        return all(max(abs(a - b) for a, b in zip(rgb.getpixel(at), COLOURS[name])) <= 8
                   for at in ((20, 20), (480, 360), (940, 700)))


def press(window, key):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    subprocess.run(["xdotool", "key", key], check=True)


def main():
    script, folder = sys.argv[1:3]
    control = os.path.join(folder, "control")
    paint(folder, "red")
    os.mkfifo(control, 0o600)
    owner = subprocess.Popen(["sleep", "600"])
    window_process = subprocess.Popen(["/usr/bin/python3", script, folder, "--while", str(owner.pid)])
    try:
        if not wait_for(lambda: len(windows()) == 1, "window"):
            return
        window = windows()[0]
        if wait_for(lambda: shows(window, "red"), "red picture"):
            print("SHOWS red", flush=True)
        press(window, "5")  # no reader: a window that waited for one would show nothing more
        paint(folder, "blue")
        if wait_for(lambda: shows(window, "blue"), "blue picture"):
            print("SHOWS blue", flush=True)
        os.remove(control)
        press(window, "4")
        paint(folder, "green")
        if wait_for(lambda: shows(window, "green"), "green picture"):
            print("SHOWS green", flush=True)
        if not os.path.exists(control) and not any(name.startswith("control") for name in os.listdir(folder)):
            print("NO FILE", flush=True)
        owner.terminate()
        owner.wait(GUARD)
        if wait_for(lambda: window_process.poll() is not None and not windows(), "end of the window"):
            print("GONE", flush=True)
    finally:
        if owner.poll() is None:
            owner.kill()
            owner.wait()
        if window_process.poll() is None:
            window_process.kill()
            window_process.wait()


if __name__ == "__main__":
    main()
