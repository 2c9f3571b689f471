#!/usr/bin/env python3
"""Holds the tests' tools, their table of packages and the package list together.

A test requires each tool it runs with ZQ_REQUIRE_TOOL (each module of Debian's python3 with
ZQ_REQUIRE_PYTHON_MODULE, and the namespaces it makes with unshare with ZQ_REQUIRE_NAMESPACES):
under the test launcher a missing one fails the test, naming its Debian package or what unshare
answered. The check refuses, in the test trees (ZqFoundation/tests, ZqEngine/tests, app/tests):
- a gate that leaves a check out where a tool, a module or the namespaces are missing: a call of
  HasTool or a `command -v`, a probe of a module (python3 -c 'import ...') or of namespaces
  (unshare -rn true) outside the tools' own support (ZqFoundation/tests/support/ZqTestTools.{h,cpp});
- a requirement whose name is no string literal (the check could not read it), and namespaces
  not given as unshare's options ("-rn");
- a required tool or module that the table of ZqTestTools.cpp does not name, whose package
  deps/debian-packages.txt does not list, or that is not found here: a tool on PATH (or at its
  path), a module by Debian's python3 (run after ./test's set-up, this finds what it installed),
  namespaces that `unshare <options> true` refuses here;
- a table entry that no test requires.
In ZqFoundation, ZqEngine, app, tools, scripts, bench and fuzz it also refuses a source that
speaks of numbered sections of a document by their headings (see WORDS).

Run by ./test as the CTest test ToolsCheck. With --selftest it plants each fault in memory and
shows that the check refuses it (ToolsCheckRefusesGates); given --launcher and --program it also
runs one test of that program with xmllint taken off PATH, one of --module-program with
python3-jsonschema hidden from Debian's python3 (a module of that name on PYTHONPATH that fails
to import), and one of --namespaces-program with an unshare on PATH that refuses every namespace:
each must fail naming what is missing under the launcher's test mode and be skipped outside it.

Usage: check-test-tools.py [--selftest [--launcher <test-in-fresh-home> --program <xml tests>
                           --module-program <jsonschema tests> --namespaces-program <socket tests>]]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEST_TREES = ["ZqFoundation/tests", "ZqEngine/tests", "app/tests"]
WORD_TREES = ["ZqFoundation", "ZqEngine", "app", "tools", "scripts", "bench", "fuzz"]
TOOLS_SUPPORT = {"ZqFoundation/tests/support/ZqTestTools.h", "ZqFoundation/tests/support/ZqTestTools.cpp"}
TABLE = "ZqFoundation/tests/support/ZqTestTools.cpp"
PACKAGES = "deps/debian-packages.txt"
SOURCE_ENDINGS = (".cpp", ".h", ".c", ".hpp", ".cc")
PYTHON = "/usr/bin/python3"

# (pattern, what it gates on, the requirement to use instead)
GATES = [
    (re.compile(r"\bHasTool\s*\("), "a tool (HasTool)", "ZQ_REQUIRE_TOOL"),
    (re.compile(r"command -v\b"), "a tool (command -v)", "ZQ_REQUIRE_TOOL"),
    # A python3 run whose whole program is an import.
    (re.compile(r"""-c \\?['"]import [\w., ]+\\?['"]"""), "a module (python3 -c 'import ...')",
     "ZQ_REQUIRE_PYTHON_MODULE"),
    (re.compile(r"\bunshare(?: -[a-z]+)+ true\b"), "namespaces (unshare ... true)", "ZQ_REQUIRE_NAMESPACES"),
]
# Texts that the patterns above need, looked for first: a plain search is many times faster.
GATE_HINTS = ("HasTool", "command -v", "-c ", "unshare")
REQUIREMENTS = {
    "tool": re.compile(r"\bZQ_REQUIRE_TOOL\s*\(([^)]*)\)"),
    "module": re.compile(r"\bZQ_REQUIRE_PYTHON_MODULE\s*\(([^)]*)\)"),
    "namespaces": re.compile(r"\bZQ_REQUIRE_NAMESPACES\s*\(([^)]*)\)"),
}
UNSHARE_OPTIONS = re.compile(r"^-[a-z]+$")
TABLES = {"tool": "kToolPackages", "module": "kPythonModulePackages"}
# Headings of numbered document sections; the letters in brackets keep this file from matching.
WORDS = [
    re.compile(r"\b[Tt]he Par[t]\b"),
    re.compile(r"\bPar[t]'s\b"),
    re.compile(r"\bPar[t] \d+\.\d+"),
    re.compile(r"\bpiec[e]-\d+"),
]
LITERAL = re.compile(r'^\s*"([^"\\]+)"\s*$')
MAX_WORD_FILE = 4 << 20


def read_tree(root, trees, endings=None):
    """{relative path: text} of the files under the trees (text files only, below a size)."""
    files = {}
    for tree in trees:
        for folder, _, names in os.walk(os.path.join(root, tree)):
            for name in names:
                if endings and not name.endswith(endings):
                    continue
                path = os.path.join(folder, name)
                try:
                    if os.path.getsize(path) > MAX_WORD_FILE:
                        continue
                    with open(path, "rb") as handle:
                        data = handle.read()
                except OSError:
                    continue
                if b"\0" in data[:8192]:
                    continue
                files[os.path.relpath(path, root)] = data.decode("utf-8", "replace")
    return files


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def parse_table(text, name):
    """{entry: package} of the named table of pairs in the tools' source."""
    start = text.find(name)
    if start < 0:
        return {}
    end = text.find("};", start)
    return dict(re.findall(r'\{"([^"]+)",\s*"([^"]+)"\}', text[start:end]))


def parse_packages(text):
    return {line.split("#", 1)[0].strip() for line in text.splitlines()} - {""}


def on_path(tool):
    if "/" in tool:
        return os.access(tool, os.X_OK)
    return shutil.which(tool) is not None


def python_imports(modules):
    """The modules of the list that Debian's python3 cannot import."""
    if not modules:
        return set()
    if not os.access(PYTHON, os.X_OK):
        return set(modules)
    script = "import importlib, sys\nfor name in sys.argv[1:]:\n    try:\n        importlib.import_module(name)\n" \
             "    except Exception:\n        print(name)\n"
    run = subprocess.run([PYTHON, "-c", script, *sorted(modules)], capture_output=True, text=True, check=False)
    return set(run.stdout.split())


def namespaces_refused(options):
    """The namespace options of the list that `unshare <options> true` refuses here."""
    refused = set()
    for option in options:
        try:
            run = subprocess.run(["unshare", *option.split(), "true"], capture_output=True, check=False)
        except OSError:
            refused.add(option)
            continue
        if run.returncode != 0:
            refused.add(option)
    return refused


def problems(tests, words, table_text, packages_text, found=on_path, imports=python_imports,
             refusals=namespaces_refused):
    """Every fault, one text each. tests and words: {relative path: text}."""
    faults = []
    for path, text in sorted(tests.items()):
        if path in TOOLS_SUPPORT or not path.endswith(SOURCE_ENDINGS):
            continue
        if not any(hint in text for hint in GATE_HINTS):
            continue
        for pattern, what, requirement in GATES:
            for match in pattern.finditer(text):
                faults.append(f"{path}:{line_of(text, match.start())}: a gate on {what} leaves the check out "
                              f"where it is missing; require it with {requirement}")
    tables = {kind: parse_table(table_text, name) for kind, name in TABLES.items()}
    listed = parse_packages(packages_text)
    required = {"tool": {}, "module": {}, "namespaces": {}}
    for path, text in sorted(tests.items()):
        if path in TOOLS_SUPPORT or not path.endswith(SOURCE_ENDINGS) or "ZQ_REQUIRE_" not in text:
            continue
        for kind, pattern in REQUIREMENTS.items():
            for match in pattern.finditer(text):
                where = f"{path}:{line_of(text, match.start())}"
                literal = LITERAL.match(match.group(1))
                if not literal:
                    faults.append(f"{where}: the {kind} {match.group(1).strip()} is no string literal; "
                                  "name each required one")
                    continue
                if kind == "namespaces" and not UNSHARE_OPTIONS.match(literal.group(1)):
                    faults.append(f"{where}: the namespaces {match.group(1).strip()} are no options of unshare "
                                  '(such as "-rn")')
                    continue
                required[kind].setdefault(literal.group(1), where)
                if kind == "namespaces":
                    # Made with the tool unshare.
                    required["tool"].setdefault("unshare", where)
    for kind in ("tool", "module"):
        for name, where in sorted(required[kind].items()):
            package = tables[kind].get(name)
            if package is None:
                faults.append(f"{where}: the {kind} '{name}' has no Debian package in {TABLE} ({TABLES[kind]})")
            elif package not in listed:
                faults.append(f"{where}: the package {package} of the {kind} '{name}' is not in {PACKAGES}")
        for name in sorted(set(tables[kind]) - set(required[kind])):
            faults.append(f"{TABLE}: the {kind} '{name}' of {TABLES[kind]} is required by no test")
    for name, where in sorted(required["tool"].items()):
        if not found(name):
            faults.append(f"{where}: the tool '{name}' is not installed here "
                          f"(Debian package {tables['tool'].get(name, '?')})")
    for name in sorted(imports(set(required["module"]))):
        faults.append(f"{required['module'][name]}: the module '{name}' does not import in {PYTHON} "
                      f"(Debian package {tables['module'].get(name, '?')})")
    for options in sorted(refusals(set(required["namespaces"]))):
        faults.append(f"{required['namespaces'][options]}: this system refuses the namespaces of "
                      f"'unshare {options}'")
    for path, text in sorted(words.items()):
        if "Par" not in text and "piec" not in text:
            continue
        for pattern in WORDS:
            for match in pattern.finditer(text):
                faults.append(f"{path}:{line_of(text, match.start())}: '{match.group(0)}' names a section of a "
                              "document; say what is meant")
    return faults


def tree_inputs(root):
    tests = read_tree(root, TEST_TREES, SOURCE_ENDINGS)
    words = read_tree(root, WORD_TREES)
    with open(os.path.join(root, TABLE), encoding="utf-8") as handle:
        table = handle.read()
    with open(os.path.join(root, PACKAGES), encoding="utf-8") as handle:
        packages = handle.read()
    return tests, words, table, packages


def run_without_tool(launcher, program, tool, test_filter, mode, stub=None):
    """Runs one test of the program with the tool taken off PATH (or replaced by a shell script
    of the text stub), in the launcher's test mode."""
    with tempfile.TemporaryDirectory() as bare:
        # Every other command of PATH stays reachable.
        for folder in os.environ.get("PATH", "").split(":"):
            if not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                target = os.path.join(bare, name)
                if name != tool and not os.path.lexists(target):
                    os.symlink(os.path.join(folder, name), target)
        if stub is not None:
            with open(os.path.join(bare, tool), "w", encoding="utf-8") as handle:
                handle.write("#!/bin/sh\n" + stub)
            os.chmod(os.path.join(bare, tool), 0o755)
        environment = dict(os.environ, PATH=bare, ZQ_TEST_MODE=mode)
        return subprocess.run([launcher, program, f"--gtest_filter={test_filter}"], capture_output=True, text=True,
                              env=environment, check=False)


def run_without_module(launcher, program, module, test_filter, mode):
    """Runs one test of the program with the module of Debian's python3 hidden: a module of its
    name on PYTHONPATH that fails to import."""
    with tempfile.TemporaryDirectory() as hidden:
        with open(os.path.join(hidden, module + ".py"), "w", encoding="utf-8") as handle:
            handle.write(f"raise ImportError('{module} is hidden by check-test-tools.py')\n")
        environment = dict(os.environ, PYTHONPATH=hidden, ZQ_TEST_MODE=mode)
        return subprocess.run([launcher, program, f"--gtest_filter={test_filter}"], capture_output=True, text=True,
                              env=environment, check=False)


def expect_failed_then_skipped(failures, name, reason, what, run):
    """run(mode) runs the test named; under the launcher's test mode it must fail naming the
    reason, outside it be skipped naming it."""
    failed = run("1")
    if failed.returncode == 0 or reason not in failed.stdout or f"[  FAILED  ] {name}" not in failed.stdout:
        failures.append(f"{what} under the test launcher {name} did not fail naming '{reason}':\n"
                        f"{failed.stdout}{failed.stderr}")
    skipped = run("0")
    if skipped.returncode != 0 or reason not in skipped.stdout or f"[  SKIPPED ] {name}" not in skipped.stdout:
        failures.append(f"{what} outside the test mode {name} was not skipped naming '{reason}':\n"
                        f"{skipped.stdout}{skipped.stderr}")


def selftest(root, launcher, program, module_program=None, namespaces_program=None):
    failures = []
    tests, words, table, packages = tree_inputs(root)
    real = problems(tests, words, table, packages)
    if real:
        failures.append(f"the tree itself: {real}")

    # The tree passed: each plant is checked with the tree's tests, the planted words alone, and the
    # tree's answers of PATH and python3 unless the plant changes them.
    present = {name for name in re.findall(r'ZQ_REQUIRE_TOOL\("([^"]+)"\)', "".join(tests.values())) if on_path(name)}
    missing = python_imports(set(parse_table(table, TABLES["module"])))
    refused = namespaces_refused(set(re.findall(r'ZQ_REQUIRE_NAMESPACES\("([^"]+)"\)', "".join(tests.values()))))

    def expect(what, text, **planted):
        inputs = {"tests": dict(tests), "words": {}, "table_text": table, "packages_text": packages,
                  "found": lambda name: name in present, "imports": lambda modules: missing & modules,
                  "refusals": lambda options: refused & options}
        for key, value in planted.items():
            if isinstance(value, dict):
                inputs[key].update(value)
            else:
                inputs[key] = value
        found = problems(**inputs)
        if not any(text in fault for fault in found):
            failures.append(f"{what}: expected a fault naming '{text}', got {found}")

    test = "ZqEngine/tests/planted/PlantedTest.cpp"
    body = 'TEST(Planted, UsesATool) {\n  %s\n}\n'
    for what, text, line in [
        ("a silent gate", "a gate on a tool (HasTool)", 'if (zqtest::HasTool("jq")) EXPECT_EQ(1, 1);'),
        ("a hand-written gate", "a gate on a tool (command -v)",
         'if (std::system("command -v jq") != 0) GTEST_SKIP();'),
        ("a gate on a module", "a gate on a module (python3 -c 'import ...')",
         'if (zqtest::Run("/usr/bin/python3 -c \'import numpy\'").exitCode) GTEST_SKIP();'),
        ("a gate on several modules", "a gate on a module (python3 -c 'import ...')",
         'if (!Works(kPython + " -c \\"import scipy.signal, numpy\\"")) GTEST_SKIP();'),
        ("a gate on namespaces", "a gate on namespaces (unshare ... true)",
         'if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "none";'),
        ("namespaces that are no options", 'the namespaces "rn" are no options of unshare',
         'ZQ_REQUIRE_NAMESPACES("rn");'),
        ("a tool by a variable", "the tool tool is no string literal",
         'for (const char* tool : {"jq"}) ZQ_REQUIRE_TOOL(tool);'),
        ("a tool of no package", "the tool 'planted-tool' has no Debian package", 'ZQ_REQUIRE_TOOL("planted-tool");'),
        ("a module of no package", "the module 'planted_module' has no Debian package",
         'ZQ_REQUIRE_PYTHON_MODULE("planted_module");'),
    ]:
        expect(what, text, tests={test: body % line})
    expect("namespaces refused here", "this system refuses the namespaces of 'unshare -rnmu'",
           tests={test: body % 'ZQ_REQUIRE_NAMESPACES("-rnmu");'}, refusals=lambda options: {"-rnmu"} & options)
    expect("a package that is not listed", "the package jq of the tool 'jq' is not in",
           packages_text="\n".join(line for line in packages.splitlines() if line.split("#")[0].strip() != "jq"))
    expect("a table entry that no test requires", "the tool 'planted-tool' of kToolPackages is required by no test",
           table_text=table.replace('{"jq", "jq"},', '{"jq", "jq"},\n    {"planted-tool", "jq"},'))
    expect("a tool missing here", "the tool 'jq' is not installed here (Debian package jq)",
           found=lambda name: name != "jq" and name in present)
    expect("a module missing here", "the module 'PIL' does not import",
           imports=lambda modules: {"PIL"} & modules)
    for planted in ["The Par" + "t's example", "as the Par" + "t says", "Par" + "t 12.3", "piec" + "e-07.md"]:
        expect(f"the words {planted!r}", "names a section of a document",
               words={"scripts/planted.sh": f"# {planted}\n"})
    quiet = problems(tests, {"scripts/planted.sh": "# camera specifications, the parts of it\n"}, table, packages,
                     found=lambda name: name in present, imports=lambda modules: missing & modules,
                     refusals=lambda options: refused & options)
    # A python3 script that imports and then works is no gate.
    script = 'zqtest::Run("/usr/bin/python3 -c \'import json, sys; print(json.load(sys.stdin))\'");'
    quiet += problems(dict(tests, **{test: body % script}), {}, table, packages, found=lambda name: name in present,
                      imports=lambda modules: missing & modules, refusals=lambda options: refused & options)
    if quiet:
        failures.append(f"domain words were refused: {quiet}")

    if launcher and program:
        name = "ZqXmlRoundTripTest.RandomTreesSurviveAndPassXmllint"
        expect_failed_then_skipped(failures, name, "tool 'xmllint' is not installed (Debian package libxml2-utils)",
                                   "without xmllint",
                                   lambda mode: run_without_tool(launcher, program, "xmllint", name, mode))
    if launcher and module_program:
        name = "JsonSchemaCrossCheckTest.AgreesWithPythonJsonschemaOnTheSupportedKeywords"
        expect_failed_then_skipped(
            failures, name, "module 'jsonschema' of /usr/bin/python3 is not installed (Debian package python3-jsonschema)",
            "with python3-jsonschema hidden",
            lambda mode: run_without_module(launcher, module_program, "jsonschema", name, mode))
    if launcher and namespaces_program:
        name = "ZqXvfbDisplayTest.ServersStartedAtOnceInAndOutOfPrivateNetworksEachServeADisplayOfTheirOwn"
        refusal = "echo 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n"
        expect_failed_then_skipped(
            failures, name,
            "this system refuses the namespaces of 'unshare -rn': unshare: unshare failed: Operation not permitted",
            "with unshare refused",
            lambda mode: run_without_tool(launcher, namespaces_program, "unshare", name, mode, stub=refusal))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--selftest", action="store_true")
    parser.add_argument("--launcher")
    parser.add_argument("--program")
    parser.add_argument("--module-program")
    parser.add_argument("--namespaces-program")
    args = parser.parse_args()
    if args.selftest:
        failures = selftest(ROOT, args.launcher, args.program, args.module_program, args.namespaces_program)
        for failure in failures:
            print(f"check-test-tools selftest: {failure}", file=sys.stderr)
        return 1 if failures else 0
    faults = problems(*tree_inputs(ROOT))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
