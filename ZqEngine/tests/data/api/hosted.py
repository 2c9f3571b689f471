"""Runs zq-api-host for a test session in the caller's (private) network namespace."""
import contextlib
import subprocess


@contextlib.contextmanager
def hosted(program, arguments=(), echo_rest=False, simulation=False, log=None):
    """Brings loopback up and starts the host (without the simulator, unless `simulation`: then
    it plays the demo simulation); yields whether it serves. With `log`, the host's log goes to
    that file.

    Prints "HOST <first line of the host>" and, once the host ended, "HOST_EXIT <code>" (with
    echo_rest, the rest of its output first, each line as "HOST <line>").
    """
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    options = [] if simulation else ["--no-simulator"]
    errors = open(log, "w") if log else subprocess.DEVNULL
    host = subprocess.Popen([program, *options, *arguments], stdout=subprocess.PIPE, stderr=errors, text=True)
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
        if log:
            errors.close()
