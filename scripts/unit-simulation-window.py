"""Shows the simulated handheld unit's screen (DIR/screen.png) at three times its size and presses
its buttons: keys 1 to 5 press card buttons 1 to 5 while they are held, through the control pipe
DIR/control. While the unit restarts (a reboot) the window keeps the last picture, and a key
pressed while no unit reads the pipe is dropped: the window never waits for the unit. Ends when
the window is closed or, with --while PID, once that process has ended.

Usage: unit-simulation-window.py DIR [--while PID]
(scripts/run-unit-simulation.sh starts it with its own process when there is a display)
"""
import errno
import os
import sys
import tkinter

SCALE = 3


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def main():
    arguments = sys.argv[1:]
    owner = None
    if len(arguments) == 3 and arguments[1] == "--while" and arguments[2].isdigit():
        owner = int(arguments[2])
    elif len(arguments) != 1:
        sys.exit(__doc__)
    folder = arguments[0]
    screen = os.path.join(folder, "screen.png")
    control = os.path.join(folder, "control")
    root = tkinter.Tk()
    root.title("Simulated unit")
    label = tkinter.Label(root, background="black", width=320 * SCALE, height=240 * SCALE)
    label.pack()
    state = {"mtime": None, "image": None, "down": set(), "pending": {}}

    def send(line):
        # Without blocking: no unit reading (ENXIO), no pipe (ENOENT) or a full pipe (EAGAIN)
        # drops the line.
        try:
            pipe = os.open(control, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            return
        try:
            os.write(pipe, (line + "\n").encode())
        except OSError as error:
            if error.errno not in (errno.EAGAIN, errno.EPIPE):
                raise
        finally:
            os.close(pipe)

    def refresh():
        if owner is not None and not alive(owner):
            root.destroy()
            return
        try:
            mtime = os.stat(screen).st_mtime_ns
            if mtime != state["mtime"]:
                image = tkinter.PhotoImage(file=screen).zoom(SCALE)
                state["mtime"] = mtime
                state["image"] = image
                label.configure(image=image, width=0, height=0)
        except (OSError, tkinter.TclError):
            pass  # not written yet, or being replaced: the last picture stays
        root.after(100, refresh)

    def press(event):
        if event.char not in "12345" or not event.char:
            return
        # The key's auto-repeat sends release and press again at once: that is no release.
        pending = state["pending"].pop(event.char, None)
        if pending is not None:
            root.after_cancel(pending)
        if event.char not in state["down"]:
            state["down"].add(event.char)
            send("press " + event.char)

    def release(event):
        if event.char not in "12345" or not event.char:
            return

        def really():
            state["pending"].pop(event.char, None)
            if event.char in state["down"]:
                state["down"].discard(event.char)
                send("release " + event.char)

        state["pending"][event.char] = root.after(40, really)

    root.bind("<KeyPress>", press)
    root.bind("<KeyRelease>", release)
    refresh()
    root.mainloop()


if __name__ == "__main__":
    main()
