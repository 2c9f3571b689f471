"""Runs zq-api-host for a test session in the caller's (private) network namespace."""
import contextlib
import subprocess


@contextlib.contextmanager
def hosted(program, arguments=(), echo_rest=False):
    """Brings loopback up and starts the host without the simulator; yields whether it serves.

    Prints "HOST <first line of the host>" and, once the host ended, "HOST_EXIT <code>" (with
    echo_rest, the rest of its output first, each line as "HOST <line>").
    """
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    host = subprocess.Popen([program, "--no-simulator", *arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        line = host.stdout.readline().strip()
        print("HOST %s" % line, flush=True)
        yield line.startswith("SERVING")
    finally:
        host.terminate()
        if echo_rest:
            rest, _ = host.communicate(timeout=60)
            for line in rest.splitlines():
                print("HOST %s" % line, flush=True)
            print("HOST_EXIT %d" % host.returncode, flush=True)
        else:
            print("HOST_EXIT %d" % host.wait(60), flush=True)
