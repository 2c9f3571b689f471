#!/usr/bin/env python3
"""Shows that the build's optimised compile of the benchmarks (ZqBenchOptimised_<name> in
bench/CMakeLists.txt) covers every benchmark and refuses what only optimised code shows.

Reads <build>/compile_commands.json and refuses:
- a benchmark source (bench/*.cpp) that no ZqBenchOptimised_ object compiles;
- such a compile without the build type's optimisation (-O2 or -O3, and no -O0) or without
  -Werror.
Then compiles one benchmark's source as its check does with a fault planted at its end, an array
read past its end that gcc only sees once it optimises (-Warray-bounds), and expects the compile to
fail naming it; the planted source without -O (as ./test's own benchmark programs compile) must
compile.

Usage: check-bench-optimised.py --build <build folder>
"""

import argparse
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLANTED = """
namespace {
int PlantedOutOfBounds(int i) {
  static const int table[2] = {1, 2};
  return i > 4 ? table[i] : 0;
}
}  // namespace
int (*volatile zqPlantedOutOfBounds)(int) = PlantedOutOfBounds;
"""
# A cheap benchmark to plant the fault in.
PLANT_IN = "thread_pool"


def checks(build):
    """{benchmark name: (directory, arguments)} of the optimised check's compiles."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
        commands = json.load(file)
    found = {}
    for entry in commands:
        match = re.search(r"CMakeFiles/ZqBenchOptimised_(\w+)\.dir/", entry["command"])
        if match:
            found[match.group(1)] = (entry["directory"], shlex.split(entry["command"]), entry["file"])
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    faults = []
    found = checks(os.path.abspath(args.build))
    for source in sorted(glob.glob(os.path.join(ROOT, "bench", "*.cpp"))):
        name = os.path.basename(source)[:-len(".cpp")]
        if name not in found:
            faults.append(f"bench/{name}.cpp: no optimised compile checks it (ZqBenchOptimised_{name})")
            continue
        arguments = found[name][1]
        if "-O0" in arguments or not any(a in ("-O2", "-O3") for a in arguments):
            faults.append(f"bench/{name}.cpp: its check is not compiled optimised: {' '.join(arguments)}")
        if "-Werror" not in arguments:
            faults.append(f"bench/{name}.cpp: its check does not treat warnings as errors")
    if PLANT_IN in found and not faults:
        directory, arguments, source = found[PLANT_IN]
        with tempfile.TemporaryDirectory(prefix="bench-optimised-") as scratch:
            planted = os.path.join(scratch, os.path.basename(source))
            with open(source, encoding="utf-8") as file:
                text = file.read()
            with open(planted, "w", encoding="utf-8") as file:
                file.write(text + PLANTED)
            # The compile of the check, on the planted copy, into the scratch folder, without
            # the dependency file.
            compile_args = []
            skip = False
            for argument in arguments:
                if skip:
                    skip = False
                    continue
                if argument in ("-o", "-MF", "-MT", "-MD", "-MQ"):
                    skip = argument != "-MD"
                    continue
                compile_args.append(planted if os.path.normpath(os.path.join(directory, argument)) == source
                                    else argument)
            optimised = compile_args + ["-o", os.path.join(scratch, "planted.o")]
            run = subprocess.run(optimised, cwd=directory, capture_output=True, text=True, check=False)
            if run.returncode == 0 or "-Werror=array-bounds" not in run.stderr:
                faults.append(f"a read past an array's end planted in bench/{PLANT_IN}.cpp was not refused by its "
                              f"optimised compile (exit {run.returncode}):\n{run.stderr}")
            # Unoptimised, without the optimised precompiled header.
            plain = []
            for argument in compile_args:
                if plain and plain[-1] == "-include" and "Pch.dir" in argument:
                    plain.pop()
                elif not re.match(r"-O\d$", argument):
                    plain.append(argument)
            plain += ["-O0", "-o", os.path.join(scratch, "plain.o")]
            run = subprocess.run(plain, cwd=directory, capture_output=True, text=True, check=False)
            if run.returncode != 0:
                faults.append(f"the planted bench/{PLANT_IN}.cpp does not compile unoptimised, so the plant shows "
                              f"nothing:\n{run.stderr}")
    elif PLANT_IN not in found:
        faults.append(f"bench/{PLANT_IN}.cpp, which the plant needs, has no optimised compile")
    for fault in faults:
        print(f"check-bench-optimised: {fault}", file=sys.stderr)
    if not faults:
        print(f"check-bench-optimised: {len(found)} optimised compiles, the planted fault refused")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
