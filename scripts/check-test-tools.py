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
- a table entry that no test requires;
- a GTEST_SKIP that scripts/test-kept-skips.txt does not keep: one whose reason comes from the
  code it runs (a set-up's answer, an error's text), one outside a test's body, one of a test the
  file does not name; a skip that hands up the reason of a helper that ran the body in a child
  (ZqRunInPrivateNetwork, ZqRunOnSmallDisk, ZqRunWithFilesOnDisk, ZqRunTestChildStep, or a
  function of the file that returns theirs) passes; a kept child half must name its parent.
In ZqFoundation, ZqEngine, app, tools, scripts, bench and fuzz it also refuses a source that
speaks of numbered sections of a document by their headings (see WORDS).

With --not-run it reads the console output of a CTest run (./test keeps it in
Testing/console.log) and fails when a test that did not run is not kept, printing each kept one
with its parent or its fact of the machine.

Run by ./test as the CTest test ToolsCheck. With --selftest it plants each fault in memory and
shows that the check refuses it (ToolsCheckRefusesGates); given --launcher and --program it also
runs one test of that program with xmllint taken off PATH, one of --module-program with
python3-jsonschema hidden from Debian's python3 (a module of that name on PYTHONPATH that fails
to import), one of --namespaces-program with an unshare on PATH that refuses every namespace, and
one of --resources-program with a description writer that writes nothing (ZQ_TEST_SCRIPTS): each
must fail naming what is missing under the launcher's test mode and be skipped outside it.

Usage: check-test-tools.py [--selftest [--launcher <test-in-fresh-home> --program <xml tests>
                           --module-program <jsonschema tests> --namespaces-program <socket tests>
                           --resources-program <array description tests>]]
       check-test-tools.py --not-run <CTest console output>
"""

import argparse
import fnmatch
import functools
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


KEPT = "scripts/test-kept-skips.txt"
SKIP_SUPPORT = TOOLS_SUPPORT | {"ZqFoundation/tests/support/ZqTestSetUp.h"}
# The helpers that run a body in a child of its own and hand its skip up (and fail under the test
# launcher where they cannot make the child's namespaces or disk).
HAND_UP_HELPERS = {"ZqRunInPrivateNetwork", "ZqRunOnSmallDisk", "ZqRunWithFilesOnDisk", "ZqRunTestChildStep"}
TEST_MACRO = re.compile(r"\bTEST(_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)")
SKIP = re.compile(r"\bGTEST_SKIP\(\)")
HAND_UP = re.compile(r"^\*?(\w+)(?:\.skipped)?$")
KINDS = ("child", "machine", "planted")


def code_mask(text):
    """The text with comments, string and character literals blanked (same length), and the spans
    of the string literals: braces and semicolons in them then count for nothing."""
    out = list(text)
    strings = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out[i:end] = " " * (end - i)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out[i:end] = [ch if ch == "\n" else " " for ch in text[i:end]]
            i = end
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            strings.append((i, end))
            out[i:end] = [ch if ch == "\n" else " " for ch in text[i:end]]
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            if c == '"':
                strings.append((i, end))
            out[i:end] = " " * (end - i)
            i = end
        else:
            i += 1
    return "".join(out), strings


def closing_brace(masked, brace):
    """The offset of the brace that closes the one at `brace` (the end of the text when none does)."""
    depth = 0
    for at in range(brace, len(masked)):
        if masked[at] == "{":
            depth += 1
        elif masked[at] == "}":
            depth -= 1
            if depth == 0:
                return at
    return len(masked)


def test_spans(masked):
    """(begin, end, "Suite.Name", parameterised) of each test body."""
    spans = []
    for match in TEST_MACRO.finditer(masked):
        brace = masked.find("{", match.end())
        if brace < 0:
            continue
        at = closing_brace(masked, brace)
        name = match.group(3)
        if name.startswith("DISABLED_"):
            name = name[len("DISABLED_"):]
        spans.append((brace, at, f"{match.group(2)}.{name}", match.group(1) == "_P"))
    return spans


def parse_kept(text):
    """[(kind, entry pattern, parent or message, line)] of the kept list."""
    kept = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        parts = line.split(None, 2)
        if len(parts) < 3 or parts[0] not in KINDS:
            kept.append(("bad", line, "", number))
        else:
            kept.append((parts[0], parts[1], parts[2], number))
    return kept


def entry_matches(pattern, name, parameterised):
    candidates = [name] + ([f"Instances/{name}/Case"] if parameterised else [])
    return any(fnmatch.fnmatchcase(candidate, pattern) for candidate in candidates)


def hand_up_source(masked, name, before):
    """The function whose result the variable `name` holds at `before`, or None."""
    found = None
    for match in re.finditer(r"\b" + re.escape(name) + r"\s*=\s*([\w:.>-]+)\s*\(", masked[:before]):
        found = match.group(1)
    return found


def wrappers(masked):
    """Functions of the file that return what a hand-up helper (or another such function) returned."""
    bodies = {}
    for match in re.finditer(r"std::optional<std::string>\s+(\w+)\s*\([^;{]*\)\s*\{", masked):
        bodies[match.group(1)] = masked[match.end():closing_brace(masked, match.end() - 1)]
    names = set()
    while True:
        known = HAND_UP_HELPERS | names
        more = {name for name, body in bodies.items() if name not in names and
                any(re.search(r"\breturn\s+" + helper + r"\s*\(", body) for helper in known)}
        if not more:
            return names
        names |= more


@functools.lru_cache(maxsize=None)
def analysed(text):
    """(masked text, string literal spans, test bodies, hand-up helpers) of a source, kept: the
    selftest checks the same tree many times."""
    masked, strings = code_mask(text)
    return masked, strings, test_spans(masked), HAND_UP_HELPERS | wrappers(masked)


def skip_problems(tests, kept_text):
    """Every raw GTEST_SKIP of the test trees that the rules refuse, and faults of the kept list."""
    faults = []
    kept = parse_kept(kept_text)
    for kind, entry, _, number in kept:
        if kind == "bad":
            faults.append(f"{KEPT}:{number}: '{entry}' is no '<child|machine|planted> <test> <parent or message>' line")
    for path, text in sorted(tests.items()):
        if path in SKIP_SUPPORT or not path.endswith(SOURCE_ENDINGS) or "GTEST_SKIP" not in text:
            continue
        masked, strings, spans, helpers = analysed(text)
        for match in SKIP.finditer(masked):
            where = f"{path}:{line_of(text, match.start())}"
            end = masked.find(";", match.end())
            message = masked[match.end():end].strip()
            literals = [text[b:e] for b, e in strings if match.end() <= b < end]
            if message.startswith("<<"):
                message = message[2:].strip()
            shown = " ".join(text[match.end():end].split())
            if message == "*SkipReason()" and "ZqOnItsOwnDisk" in text:
                continue  # the disk of a fixture that runs each test in a child
            hand_up = HAND_UP.match(message)
            if hand_up:
                source = hand_up_source(masked, hand_up.group(1), match.start())
                if source is not None and source.split("::")[-1] in helpers:
                    continue
                faults.append(f"{where}: the skip hands up '{hand_up.group(1)}', which no helper that runs the "
                              f"body in a child gave ({source or 'not assigned here'}); a set-up step that fails "
                              "fails the test, one that ./test provides is required with ZQ_REQUIRE_PROVIDED or "
                              "ZQ_REQUIRE_SET_UP")
                continue
            if message.replace("<<", "").strip() == "":
                text_of_skip = "".join(literal_text(literal) for literal in literals)
                test = next((span for span in spans if span[0] < match.start() < span[1]), None)
                # The set-up of a fixture whose tests are all child halves.
                if test is None and any(kind == "child" and what in text_of_skip for kind, _, what, _ in kept):
                    continue
                if test is None:
                    faults.append(f"{where}: a skip outside a test's body ({shown}); fail the set-up with its "
                                  "cause, or require what ./test provides with ZQ_REQUIRE_PROVIDED")
                    continue
                _, _, name, parameterised = test
                allowed = False
                for kind, entry, what, _ in kept:
                    # A child half names its parent; the parent skips only when run as its own child.
                    if kind == "child" and (entry_matches(entry, name, parameterised) and what in text_of_skip
                                            or name == what):
                        allowed = True
                    if kind in ("machine", "planted") and entry_matches(entry, name, parameterised) and \
                            what == text_of_skip:
                        allowed = True
                if not allowed:
                    faults.append(f"{where}: {name} skips with '{text_of_skip}', which {KEPT} does not keep: a "
                                  "skip only for a half that a parent test runs on its own display or child (and "
                                  "names) or for a fact of the machine; a failed set-up step fails the test")
                continue
            faults.append(f"{where}: the skip's reason comes from the code it runs ({shown}); a failure of the "
                          "program under test fails the test, a step that ./test provides is required with "
                          "ZQ_REQUIRE_PROVIDED or ZQ_REQUIRE_SET_UP")
    return faults


def literal_text(literal):
    """The text of a C++ string literal (plain or raw)."""
    if literal.startswith('R"'):
        open_paren = literal.find("(")
        return literal[open_paren + 1:literal.rfind(")")]
    return literal[1:-1].replace('\\"', '"').replace("\\'", "'").replace("\\\\", "\\")


def problems(tests, words, table_text, packages_text, kept_text="", found=on_path, imports=python_imports,
             refusals=namespaces_refused):
    """Every fault, one text each. tests and words: {relative path: text}."""
    faults = skip_problems(tests, kept_text)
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
    with open(os.path.join(root, KEPT), encoding="utf-8") as handle:
        kept = handle.read()
    return tests, words, table, packages, kept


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


def run_with_planted_script(launcher, program, script, text, test_filter, mode):
    """Runs one test of the program in the launcher's test mode with the scripts of the tree in a
    folder where `script` is a planted one of the text (ZQ_TEST_SCRIPTS)."""
    with tempfile.TemporaryDirectory() as scripts:
        source = os.path.join(ROOT, "scripts")
        for name in os.listdir(source):
            if name != script:
                os.symlink(os.path.join(source, name), os.path.join(scripts, name))
        with open(os.path.join(scripts, script), "w", encoding="utf-8") as handle:
            handle.write(text)
        environment = dict(os.environ, ZQ_TEST_SCRIPTS=scripts, ZQ_TEST_MODE=mode)
        return subprocess.run([launcher, program, f"--gtest_filter={test_filter}"], capture_output=True, text=True,
                              env=environment, check=False)


def selftest(root, launcher, program, module_program=None, namespaces_program=None, resources_program=None):
    failures = []
    tests, words, table, packages, kept = tree_inputs(root)
    real = problems(tests, words, table, packages, kept)
    if real:
        failures.append(f"the tree itself: {real}")

    # The tree passed: each plant is checked with the tree's tests, the planted words alone, and the
    # tree's answers of PATH and python3 unless the plant changes them.
    present = {name for name in re.findall(r'ZQ_REQUIRE_TOOL\("([^"]+)"\)', "".join(tests.values())) if on_path(name)}
    missing = python_imports(set(parse_table(table, TABLES["module"])))
    refused_namespaces = namespaces_refused(set(re.findall(r'ZQ_REQUIRE_NAMESPACES\("([^"]+)"\)', "".join(tests.values()))))

    def expect(what, text, **planted):
        inputs = {"tests": dict(tests), "words": {}, "table_text": table, "packages_text": packages, "kept_text": kept,
                  "found": lambda name: name in present, "imports": lambda modules: missing & modules,
                  "refusals": lambda options: refused_namespaces & options}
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
    quiet = problems(tests, {"scripts/planted.sh": "# camera specifications, the parts of it\n"}, table, packages, kept,
                     found=lambda name: name in present, imports=lambda modules: missing & modules,
                     refusals=lambda options: refused_namespaces & options)
    # A python3 script that imports and then works is no gate.
    script = 'zqtest::Run("/usr/bin/python3 -c \'import json, sys; print(json.load(sys.stdin))\'");'
    quiet += problems(dict(tests, **{test: body % script}), {}, table, packages, kept, found=lambda name: name in present,
                      imports=lambda modules: missing & modules, refusals=lambda options: refused_namespaces & options)
    if quiet:
        failures.append(f"domain words were refused: {quiet}")

    # Skips: each kind the rules refuse, planted in a test of its own.
    planted = "ZqEngine/tests/planted/PlantedSkipTest.cpp"
    from_code = "the skip's reason comes from the code it runs"
    for what, text, code in [
        ("a skip of a set-up that failed", "the skip hands up 'why', which no helper that runs the body in a child "
         "gave (demo.Open)", 'TEST(Planted, Records) {\n  if (const auto why = demo.Open()) GTEST_SKIP() << *why;\n}\n'),
        ("a skip with the program's error", from_code,
         'TEST(Planted, Starts) {\n  try {\n    Start();\n  } catch (const std::exception& error) {\n'
         '    GTEST_SKIP() << "no start: " << error.what();\n  }\n}\n'),
        ("a skip on the program's state", "Planted.Records skips with 'the recording manager did not take the array'",
         'TEST(Planted, Records) {\n  if (!manager->Took()) GTEST_SKIP() << "the recording manager did not take the '
         'array";\n}\n'),
        ("a hand-up of a set-up's reason", "which no helper that runs the body in a child gave (Open)",
         'TEST(Planted, Records) {\n  const auto skipped = Open();\n  if (skipped) GTEST_SKIP() << *skipped;\n}\n'),
        ("a skip in a fixture's set-up", "a skip outside a test's body",
         'class Planted : public testing::Test {\n  void SetUp() override {\n    if (!Ready()) GTEST_SKIP() << '
         '"not ready";\n  }\n};\n'),
        ("a child half that names no kept parent", "Planted.InARealWindow skips with 'runs on the display of Planted'",
         'TEST(Planted, InARealWindow) {\n  if (!InRealWindow()) GTEST_SKIP() << "runs on the display of Planted";\n}\n'),
        ("a machine fact of another test", "VectorKernelsTest.Other skips with 'the processor lacks SSE4.2'",
         'TEST(VectorKernelsTest, Other) {\n  if (!Sse42()) GTEST_SKIP() << "the processor lacks SSE4.2";\n}\n'),
    ]:
        expect(what, text, tests={planted: code})
    expect("a kept line of no kind", "is no '<child|machine|planted> <test> <parent or message>' line",
           kept_text=kept + "\nsometimes Planted.Records the moon is full\n")
    allowed = problems(dict(tests, **{planted: 'TEST(Planted, Runs) {\n  const auto skipped = ZqRunInPrivateNetwork({}, '
                                               '[](ZqPrivateNetwork&) {});\n  if (skipped) GTEST_SKIP() << *skipped;\n'
                                               '}\n'}), {}, table, packages, kept,
                       found=lambda name: name in present, imports=lambda modules: missing & modules,
                       refusals=lambda options: refused_namespaces & options)
    if allowed:
        failures.append(f"a hand-up of a private network's skip was refused: {allowed}")
    # The run's account: a test that did not run must be kept, and a kept child is named with its parent.
    console = ("  1/3 Test    #1: ZqCrashReportWriterTest.AnAbortingProgramLeavesAJsonReportAndStillEndsBySignal ......"
               "   Passed    0.04 sec\n\n" + NOT_RUN_HEADER + "\n\t2 - ZqCrashReportWriterChild.Aborts (Skipped)\n"
               "\t3 - Planted.Records (Skipped)\n")
    faults, notes = not_run_problems(console, kept)
    if faults != [f"Planted.Records did not run (Skipped), and {KEPT} does not keep it: a test that ./test runs must "
                  "run whole"] or notes != ["ZqCrashReportWriterChild.Aborts: run by ZqCrashReportWriterTest."
                                            "AnAbortingProgramLeavesAJsonReportAndStillEndsBySignal (Passed)"]:
        failures.append(f"the account of tests that did not run: {faults} {notes}")

    if launcher and resources_program:
        name = "ZqVirtualFolderArrayStoredFilesTest.ReadsTheDemoStoreInBothForms"
        expect_failed_then_skipped(
            failures, name, "scripts/make-array-descriptions.py wrote nothing to ", "with a description writer that "
            "writes nothing",
            lambda mode: run_with_planted_script(launcher, resources_program, "make-array-descriptions.py",
                                                 "import sys\nsys.exit(0)\n", name, mode))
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


NOT_RUN_HEADER = "The following tests did not run:"
NOT_RUN_LINE = re.compile(r"^\s*\d+ - (.+?)(?:  # .*)? \((Skipped|Disabled|Not Run)\)\s*$")
RAN_LINE = re.compile(r"Test +#\d+: (.+?)(?:  # .*?)? \.{3,}\s*(\S.*?)\s+[\d.]+ sec")


def not_run_problems(console, kept_text):
    """(faults, notes) for CTest's account of a run: each test that did not run must be kept as a
    child half or a fact of the machine; a child half's note names its parent and how it ended."""
    kept = [line for line in parse_kept(kept_text) if line[0] in ("child", "machine")]
    ran = {}
    for line in console.splitlines():
        match = RAN_LINE.search(line)
        if match:
            ran[match.group(1)] = match.group(2)
    lines = console.splitlines()
    faults, notes = [], []
    if NOT_RUN_HEADER not in lines:
        return faults, notes
    for line in lines[lines.index(NOT_RUN_HEADER) + 1:]:
        match = NOT_RUN_LINE.match(line)
        if not match:
            break
        name = match.group(1)
        keeping = next((line for line in kept if fnmatch.fnmatchcase(name, line[1])), None)
        if keeping is None:
            faults.append(f"{name} did not run ({match.group(2)}), and {KEPT} does not keep it: a test that ./test "
                          "runs must run whole")
        elif keeping[0] == "child":
            parent = keeping[2]
            ended = ran.get(parent)
            notes.append(f"{name}: run by {parent}" + (f" ({ended})" if ended else ", which this run left out"))
        else:
            notes.append(f"{name}: {keeping[2]}")
    return faults, notes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--selftest", action="store_true")
    parser.add_argument("--launcher")
    parser.add_argument("--program")
    parser.add_argument("--module-program")
    parser.add_argument("--namespaces-program")
    parser.add_argument("--resources-program")
    parser.add_argument("--not-run", metavar="CONSOLE_LOG")
    args = parser.parse_args()
    if args.not_run:
        with open(args.not_run, encoding="utf-8", errors="replace") as handle:
            console = handle.read()
        with open(os.path.join(ROOT, KEPT), encoding="utf-8") as handle:
            faults, notes = not_run_problems(console, handle.read())
        for note in notes:
            print(f"not run: {note}")
        for fault in faults:
            print(f"not run: {fault}", file=sys.stderr)
        return 1 if faults else 0
    if args.selftest:
        failures = selftest(ROOT, args.launcher, args.program, args.module_program, args.namespaces_program,
                            args.resources_program)
        for failure in failures:
            print(f"check-test-tools selftest: {failure}", file=sys.stderr)
        return 1 if failures else 0
    faults = problems(*tree_inputs(ROOT))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
