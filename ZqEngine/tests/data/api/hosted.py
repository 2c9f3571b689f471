"""Runs zq-api-host for a test session in the caller's (private) network namespace."""
import contextlib
import subprocess


@contextlib.contextmanager
def _host(program, options, echo_rest, log, stdin, environment=None):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    errors = open(log, "w") if log else subprocess.DEVNULL
    host = subprocess.Popen([program, *options], stdin=stdin, stdout=subprocess.PIPE, stderr=errors, text=True,
                            env=environment)
    try:
        line = host.stdout.readline().strip()
        print("HOST %s" % line, flush=True)
        yield host, line.startswith("SERVING")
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


@contextlib.contextmanager
def hosted(program, arguments=(), echo_rest=False, simulation=False, log=None):
    """Brings loopback up and starts the host (without the simulator, unless `simulation`: then
    it plays the demo simulation); yields whether it serves. With `log`, the host's log goes to
    that file.

    Prints "HOST <first line of the host>" and, once the host ended, "HOST_EXIT <code>" (with
    echo_rest, the rest of its output first, each line as "HOST <line>").
    """
    options = [] if simulation else ["--no-simulator"]
    with _host(program, [*options, *arguments], echo_rest, log, subprocess.DEVNULL) as (_, serving):
        yield serving


@contextlib.contextmanager
def hosted_with_held_simulation(program, arguments=(), log=None):
    """As `hosted` with the demo simulation, which the host holds back (--simulation-on-input)
    until the caller calls the function yielded beside whether it serves."""
    with _host(program, ["--simulation-on-input", *arguments], False, log, subprocess.PIPE) as (host, serving):
        def release():
            host.stdin.write("\n")
            host.stdin.flush()
        yield serving, release


@contextlib.contextmanager
def hosted_process(program, arguments=(), log=None, environment=None):
    """As `hosted` with the demo simulation (unless `arguments` hold "--no-simulator"), the host
    started with `environment` (the caller's when None); yields the host's process id beside
    whether it serves."""
    with _host(program, list(arguments), False, log, subprocess.DEVNULL, environment) as (host, serving):
        yield host.pid, serving
