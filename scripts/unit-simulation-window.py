"""Shows the simulated handheld unit's screen (DIR/screen.png) at three times its size and presses
its buttons: keys 1 to 5 press card buttons 1 to 5 while they are held, through the control pipe
DIR/control. Ends when the unit has gone (its pipe is removed) or the window is closed.

Usage: unit-simulation-window.py DIR   (./run --unit-simulation DIR starts it when there is a display)
"""
import os
import sys
import tkinter

SCALE = 3


def main():
    folder = sys.argv[1]
    screen = os.path.join(folder, "screen.png")
    control = os.path.join(folder, "control")
    root = tkinter.Tk()
    root.title("Simulated unit")
    label = tkinter.Label(root, background="black", width=320 * SCALE, height=240 * SCALE)
    label.pack()
    state = {"mtime": None, "image": None, "seen": False, "down": set(), "pending": {}}

    def send(line):
        try:
            with open(control, "w") as pipe:
                pipe.write(line + "\n")
        except OSError:
            pass

    def refresh():
        if os.path.exists(control):
            state["seen"] = True
        elif state["seen"]:
            root.destroy()
            return
        try:
            mtime = os.stat(screen).st_mtime_ns
            if mtime != state["mtime"]:
                state["mtime"] = mtime
                state["image"] = tkinter.PhotoImage(file=screen).zoom(SCALE)
                label.configure(image=state["image"], width=0, height=0)
        except (OSError, tkinter.TclError):
            pass  # not written yet, or being replaced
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
