"""Runs zq-api-host in the network namespace of this process and probes it with shell commands.

Usage: host_probes.py HOST_PROGRAM [HOST_ARGUMENT ...] --probe NAME COMMAND [--probe NAME COMMAND ...]
Meant to run under `unshare -rn`. Starts the host without the simulator (hosted.py), and once it
serves runs each COMMAND with the shell, one after the other, in this namespace. Prints "HOST
<first line of the host>", then for each probe its output lines as "NAME| <line>" and
"NAME EXIT <code>", then "HOST_EXIT <code>" once the host ended.
"""
import subprocess
import sys

from hosted import hosted


def main():
    program = sys.argv[1]
    rest = sys.argv[2:]
    first = rest.index("--probe") if "--probe" in rest else len(rest)
    arguments, probes = rest[:first], []
    index = first
    while index + 2 < len(rest) and rest[index] == "--probe":
        probes.append((rest[index + 1], rest[index + 2]))
        index += 3
    if index != len(rest):
        sys.exit("usage: host_probes.py HOST_PROGRAM [HOST_ARGUMENT ...] --probe NAME COMMAND ...")
    with hosted(program, arguments) as serving:
        if not serving:
            print("NOT SERVING", flush=True)
            return
        for name, command in probes:
            run = subprocess.run(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 check=False)
            for line in run.stdout.splitlines():
                print("%s| %s" % (name, line), flush=True)
            print("%s EXIT %d" % (name, run.returncode), flush=True)


if __name__ == "__main__":
    main()
