"""Runs zq-api-host as the handheld unit (--unit, without the simulator) in the network namespace
of this process, ends it with SIGTERM once it serves and prints what it did.

Usage: unit_host.py HOST_PROGRAM
Meant to run under `unshare -rn`: brings the loopback interface up first. Prints, one line each:
  FIRST <line>       the first line the host printed on its standard output
  LOG <line>         each line of its log (standard error), after it ended
  EXIT <code>        its exit code (negative: the signal that ended it)
"""
import signal
import subprocess
import sys
import tempfile


def main():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryFile(mode="w+") as log:
        host = subprocess.Popen([sys.argv[1], "--unit", "--no-simulator"], stdout=subprocess.PIPE, stderr=log,
                                text=True)
        print("FIRST %s" % host.stdout.readline().strip(), flush=True)
        host.send_signal(signal.SIGTERM)
        host.stdout.read()
        code = host.wait(60)
        log.seek(0)
        for line in log.read().splitlines():
            print("LOG %s" % line, flush=True)
        print("EXIT %d" % code, flush=True)


if __name__ == "__main__":
    main()
