#!/usr/bin/env python3
"""Holds the fuzz targets, fuzz/ and the fuzz command together.

Every source of fuzz/ must be a target declared in fuzz/CMakeLists.txt (zq_fuzz_target) or a
helper named there (zq_fuzz_finish HELPERS), as the build recorded them in fuzz-targets.json;
and `scripts/fuzz.sh --list`, which names what `./test --fuzz` runs, must name every declared
target and nothing else. Run by ./test as the CTest test FuzzTargetsCheck; with --selftest it
plants each fault and shows that the check refuses it (FuzzTargetsCheckRefusesStrays).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path


def listed_by_script(fuzz_script):
    """The targets the fuzz command would run, or the reason it cannot say."""
    environment = dict(os.environ)
    environment.pop("ZQ_FUZZ_TARGETS", None)  # the whole list, whatever the caller's shell set
    run = subprocess.run(["bash", str(fuzz_script), "--list"], capture_output=True, text=True,
                         env=environment, check=False)
    if run.returncode != 0:
        return None, f"{fuzz_script} --list failed with status {run.returncode}: {run.stderr.strip()}"
    return run.stdout.split(), None


def problems(fuzz_dir, declared, fuzz_script):
    targets = list(declared["targets"])
    helpers = list(declared["helpers"])
    sources = sorted(path.stem for path in Path(fuzz_dir).glob("*.cpp"))
    found = []
    for name in sources:
        if name not in targets and name not in helpers:
            found.append(f"fuzz/{name}.cpp is neither a fuzz target nor a helper "
                         "(zq_fuzz_target or zq_fuzz_finish HELPERS in fuzz/CMakeLists.txt)")
    for name in targets + helpers:
        if name not in sources:
            found.append(f"{name} is declared in fuzz/CMakeLists.txt but fuzz/{name}.cpp does not exist")
    for name in sorted(set(targets) & set(helpers)):
        found.append(f"{name} is declared both as a fuzz target and as a helper")

    listed, failure = listed_by_script(fuzz_script)
    if failure:
        found.append(failure)
        return found
    expected = [f"fuzz_{name}" for name in targets]
    for target in listed:
        if target not in expected:
            found.append(f"{fuzz_script} would run {target}, which is no declared fuzz target")
    for target in expected:
        if target not in listed:
            found.append(f"{fuzz_script} would not run {target}")
    for target in sorted({target for target in listed if listed.count(target) > 1}):
        found.append(f"{fuzz_script} would run {target} more than once")
    return found


def check(source_dir, declared):
    return problems(Path(source_dir) / "fuzz", declared, Path(source_dir) / "scripts" / "fuzz.sh")


def selftest(source_dir, declared):
    """Each planted fault must be refused, and the tree as it is must pass."""
    failures = []

    def expect(what, found, text):
        if not any(text in problem for problem in found):
            failures.append(f"{what}: expected a problem naming '{text}', got {found}")

    real = check(source_dir, declared)
    if real:
        failures.append(f"the tree itself: {real}")
    targets = list(declared["targets"])
    helpers = list(declared["helpers"])
    first = targets[0]
    fuzz_dir = Path(source_dir) / "fuzz"
    script = Path(source_dir) / "scripts" / "fuzz.sh"

    stray = {"targets": targets[1:], "helpers": helpers}
    expect("an undeclared source", problems(fuzz_dir, stray, script), f"fuzz/{first}.cpp is neither")
    missing = {"targets": targets + ["no_such_target"], "helpers": helpers}
    expect("a target without source", problems(fuzz_dir, missing, script), "fuzz/no_such_target.cpp does not exist")
    both = {"targets": targets + helpers[:1], "helpers": helpers}
    expect("a helper declared as target", problems(fuzz_dir, both, script), "both as a fuzz target and as a helper")

    with tempfile.TemporaryDirectory() as folder:
        def planted(body):
            path = Path(folder) / "fuzz.sh"
            path.write_text("#!/usr/bin/env bash\n" + body)
            return path

        # Every source but the replay main, as the command once chose: it then runs a helper.
        every_source = "".join(f"echo fuzz_{path.stem}\n" for path in sorted(fuzz_dir.glob("*.cpp"))
                               if path.stem != "replay_main")
        linked = next(name for name in helpers if name != "replay_main")
        expect("a script that runs a helper", problems(fuzz_dir, declared, planted(every_source)),
               f"would run fuzz_{linked}, which is no declared fuzz target")
        all_but_first = "".join(f"echo fuzz_{name}\n" for name in targets[1:])
        expect("a script that leaves a target out", problems(fuzz_dir, declared, planted(all_but_first)),
               f"would not run fuzz_{first}")
        expect("a script without --list", problems(fuzz_dir, declared, planted("exit 2\n")),
               "--list failed with status 2")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--targets", required=True, help="fuzz-targets.json of a configured build")
    parser.add_argument("--source-dir", default=str(Path(__file__).resolve().parent.parent))
    parser.add_argument("--selftest", action="store_true", help="plant each fault and expect it refused")
    arguments = parser.parse_args()
    declared = json.loads(Path(arguments.targets).read_text())
    found = selftest(arguments.source_dir, declared) if arguments.selftest else check(arguments.source_dir, declared)
    for problem in found:
        print(problem, file=sys.stderr)
    if not found:
        print(f"fuzz targets: {len(declared['targets'])} targets, helpers {', '.join(declared['helpers'])}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
