#!/usr/bin/env python3
"""Whether a configuration's test run was whole, for CI: every test in CTest's list of the
tests it registered (ctest --show-only=json-v1) is in its JUnit reports and ran (none disabled,
skipped or missing), unless the test preset's own filter leaves it out, which is printed; some
test of each gate ran; each label names some test and every timed test runs alone, as the
README promises. A test that did not run is shown with its own output, which says why (a
skip's reason, and what to do about it). With a list of judges (tests/judges.txt), every script
that the tests or the CI program (.ci/run and the modules of .ci/ beside it) run must be in it,
each proven by tests that ran.

  tests/suite_ran.py -j JUNIT [-j JUNIT]... -t TESTS_JSON [--preset NAME [--presets FILE]]
                     [--exclude-label REGEX] [--exclude REGEX] [-g GATE_PREFIX]... [-l LABEL]...
                     [-p JUDGES -r SOURCE_DIR]

Exit status: 0 whole, 1 naming each fault, 2 for a missing or unreadable file.
"""

import argparse
import fnmatch
import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

# The presets are read as the exact costs' tool reads them.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "bench"))
from costs import presets  # noqa: E402  pylint: disable=wrong-import-position
from costs.refusal import Refusal  # noqa: E402  pylint: disable=wrong-import-position


class Unreadable(Exception):
    pass


def read_junit(text):
    """Each test case of a JUnit report as (name, status, why it did not run, its output)."""
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        raise Unreadable(f"not a JUnit report: {error}") from None
    cases = []
    for case in root.iter("testcase"):
        skipped = case.find("skipped")
        why = skipped.get("message", "") if skipped is not None else ""
        cases.append((case.get("name", ""), case.get("status", ""), why,
                      case.findtext("system-out", default="")))
    return cases


class Test(tuple):
    """A registered test: (name, labels, whether it runs alone, its command), and the fixtures
    that it requires and sets up."""

    def __new__(cls, name, labels, alone, command, required=(), setup=()):
        made = super().__new__(cls, (name, labels, alone, command))
        made.required, made.setup = list(required), list(setup)
        return made


def read_tests(text):
    """Each test of CTest's JSON list, in its order, as a Test."""
    try:
        tests = json.loads(text)["tests"]
        listed = []
        for test in tests:
            properties = {p["name"]: p["value"] for p in test.get("properties", [])}
            listed.append(Test(test["name"], list(properties.get("LABELS", [])),
                               properties.get("RUN_SERIAL") is True, list(test.get("command", [])),
                               properties.get("FIXTURES_REQUIRED", []), properties.get("FIXTURES_SETUP", [])))
        return listed
    except (ValueError, KeyError, TypeError) as error:
        raise Unreadable(f"not CTest's list of tests: {error!r}") from None


SCRIPT = re.compile(r"\.(py|sh|cmake)$")


def read_judges(text):
    """The list of judges as {script: proving test prefixes}: [] for a proof itself or a
    script that decides nothing; None for a line that names no proof at all."""
    judges = {}
    for line in text.splitlines():
        if line.strip() and not line.startswith("#"):
            script, _, proofs = line.strip().partition(" ")
            proofs = proofs.strip()
            if not proofs or proofs == "none:":
                judges[script] = None
            else:
                judges[script] = [] if proofs == "proof" or proofs.startswith("none:") else proofs.split()
    return judges


def read_filter(found, name):
    """The test filter of a test preset, through what it inherits, as {"include"|"exclude":
    {"label"|"name": regex, "useUnion": bool, "index": {...}, "fixtures": {...}}}; refuses a
    preset that the presets lack, and an index given as a file, which is not read here."""
    merged = {"include": {}, "exclude": {}}
    try:
        chain = presets.chain(found, "testPresets", name)
    except Refusal as refusal:
        raise Unreadable(str(refusal)) from None
    for preset in chain:
        for way in ("include", "exclude"):
            for key in ("label", "name", "useUnion", "index", "fixtures"):
                value = preset.get("filter", {}).get(way, {}).get(key)
                if value is not None:
                    merged[way][key] = value
    if isinstance(merged["include"].get("index"), str):
        raise Unreadable(f"the test preset '{name}' takes its index from a file, which is not read here: "
                         "give it as an object (start, end, stride, specificTests)")
    return merged


def indexed(index, count):
    """The positions (from 1) that a filter's index object selects among `count` tests."""
    start, end, stride = index.get("start", 1), index.get("end", count), index.get("stride", 1)
    chosen = set(range(start, end + 1, stride or 1)) if any(k in index for k in ("start", "end", "stride")) else set()
    return chosen | set(index.get("specificTests", []))


def left_out(test_filter, tests):
    """{name: why} of the listed tests that the filter leaves out, as ctest does: a label
    or name regex searched in each label and in the name, both to be met unless useUnion asks
    for either; tests by their index; then, unless the filter excludes them, the tests that set
    up a fixture that a test it keeps requires, which CTest adds to the run."""
    include, exclude = test_filter.get("include", {}), test_filter.get("exclude", {})

    def matched(key, regex, name, labels):
        return any(re.search(regex, label) for label in labels) if key == "label" else re.search(regex, name) is not None

    found = {}
    chosen = indexed(include["index"], len(tests)) if "index" in include else None
    for position, (name, labels, *_) in enumerate(tests, 1):
        checks = [(key, include[key]) for key in ("label", "name") if key in include]
        met = [matched(key, regex, name, labels) for key, regex in checks]
        if checks and not (any(met) if include.get("useUnion") else all(met)):
            key, regex = next(check for check, hit in zip(checks, met) if not hit)
            found[name] = (f"include {key} {regex}" if not include.get("useUnion") else
                           "include " + " or ".join(f"{k} {r}" for k, r in checks))
        elif chosen is not None and position not in chosen:
            found[name] = f"include index {json.dumps(include['index'], sort_keys=True)}"
        for key in ("label", "name"):
            if key in exclude and name not in found and matched(key, exclude[key], name, labels):
                found[name] = f"exclude {key} {exclude[key]}"
    # Fixtures: CTest runs the setup of each fixture that a test it runs requires.
    fixtures = exclude.get("fixtures", {})
    kept_out = [fixtures[k] for k in ("any", "setup") if k in fixtures]
    added = True
    while added:
        added = False
        wanted = {fixture for test in tests if test[0] not in found for fixture in test.required}
        for test in tests:
            if test[0] in found and set(test.setup) & wanted and \
                    not any(re.search(regex, fixture) for regex in kept_out for fixture in test.setup):
                del found[test[0]]
                added = True
    return found


def ci_program(source):
    """The text of the CI program: its entry .ci/run and the modules beside it, but their tests."""
    folder = Path(source, ".ci")
    files = [folder / "run"] + sorted(p for p in folder.glob("*.py") if not p.name.endswith("_test.py"))
    return "".join(path.read_text(encoding="utf-8") for path in files)


def scripts_run(commands, ci_script, source):
    """The scripts of the source tree that the tests' commands (each a list of arguments, lists
    within arguments included) and the CI program's text run, relative to the source tree."""
    found = set()
    root = os.path.realpath(source)
    for command in commands:
        for argument in command:
            for word in re.split(r"[;=]", argument):
                path = os.path.realpath(word) if os.path.isabs(word) else ""
                if SCRIPT.search(word) and path.startswith(root + os.sep):
                    found.add(os.path.relpath(path, root))
    found.update(re.findall(r"\b((?:tests|bench)/[A-Za-z0-9_/]+\.(?:py|sh|cmake))\b", ci_script))
    return found


def unproven(judges, run, junit_cases):
    """Each script that is run but not in the list (by its name, or a pattern such as
    bench/costs/*_test.py), each of the list that names no proof, and each proof of the list that
    did not run."""
    found = [f"{script} is run, but tests/judges.txt does not say what proves it"
             for script in sorted(run) if not any(fnmatch.fnmatchcase(script, name) for name in judges)]
    found += [f"{script} names no proof in tests/judges.txt: the tests that prove it, 'proof', or "
              "'none: why it decides nothing'" for script, proofs in judges.items() if proofs is None]
    ran = [name for name, status, *_ in junit_cases if status == "run"]
    for script, proofs in judges.items():
        for proof in proofs or []:
            if not any(name.startswith(proof) for name in ran):
                found.append(f"{script} is unproven: no test {proof}* ran")
    return found


def faults(junit_cases, tests, gates, labels, excluded=None):
    """What keeps the run from being whole, one line each; each test that did not run is
    followed by its output. `excluded` holds the tests that the preset's filter leaves out."""
    found = []
    excluded = excluded or {}
    not_run = [case for case in junit_cases if case[1] not in ("run", "fail")]
    if not_run:
        found.append("tests that did not run: " + " ".join(name for name, *_ in not_run)
                     + " (their output follows)")
    reported = {name for name, *_ in junit_cases}
    absent = [name for name, *_ in tests if name not in reported and name not in excluded]
    if absent:
        found.append("registered, but absent from the run: " + " ".join(absent)
                     + " (a filter on the command line, or a test that never started)")
    found += [f"{name} is left out by the preset's filter, but ran" for name in sorted(excluded)
              if name in reported]
    for gate in gates:
        if not any(name.startswith(gate) and status == "run" for name, status, *_ in junit_cases):
            found.append(f"no test {gate}* ran: that gate is off")
    for label in labels:
        if not any(label in test_labels for _, test_labels, *_ in tests):
            found.append(f"no test is labelled {label}: ctest -L {label} runs nothing")
    for name, test_labels, alone, _ in tests:
        if "timing" in test_labels and not alone:
            found.append(f"{name} is timed but not RUN_SERIAL: a parallel test can disturb its clock")
    for name, status, why, output in not_run:
        found.append(f"--- {name}: {status}{', ' + why if why else ''}; its output:\n{output.rstrip()}")
    return found


def main(argv):
    parser = argparse.ArgumentParser(prog="suite_ran.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("-j", dest="junits", action="append", required=True,
                        help="a JUnit report of the run (repeatable: a run in parts, such as its timed tests alone)")
    parser.add_argument("-t", dest="tests", required=True,
                        help="CTest's list of the registered tests (ctest --show-only=json-v1)")
    parser.add_argument("--preset", help="the test preset that ran them, whose filter may leave some out")
    parser.add_argument("--presets", help="the presets file (default: CMakePresets.json of SOURCE_DIR)")
    parser.add_argument("--exclude-label", metavar="REGEX",
                        help="the tests whose label matches were left out on ctest's command line (-LE)")
    parser.add_argument("--exclude", metavar="REGEX",
                        help="the tests whose name matches were left out on ctest's command line (-E)")
    parser.add_argument("-g", dest="gates", action="append", default=[],
                        help="a gate: some test whose name starts so must have run (repeatable)")
    parser.add_argument("-l", dest="labels", action="append", default=[],
                        help="a label that must name some test (repeatable)")
    parser.add_argument("-p", dest="judges", help="the list of judges, each proven by tests that ran")
    parser.add_argument("-r", dest="source", default=".", help="the source tree (default: .)")
    args = parser.parse_args(argv)
    try:
        junit_cases = []
        for report in args.junits:
            with open(report, encoding="utf-8") as junit:
                junit_cases += read_junit(junit.read())
        with open(args.tests, encoding="utf-8") as tests:
            listed = read_tests(tests.read())
        excluded = {}
        if args.preset:
            try:
                found = presets.read(args.source, [args.presets] if args.presets else None)
            except Refusal as refusal:
                raise Unreadable(str(refusal)) from None
            excluded = left_out(read_filter(found, args.preset), listed)
            for name, why in excluded.items():
                print(f"suite_ran: {name} left out by the preset {args.preset}'s filter ({why})")
        on_the_command_line = {key: regex for key, regex in (("label", args.exclude_label), ("name", args.exclude))
                               if regex}
        if on_the_command_line:
            for name, why in left_out({"exclude": on_the_command_line}, listed).items():
                excluded.setdefault(name, why)
                print(f"suite_ran: {name} left out on the command line ({why})")
        found = faults(junit_cases, listed, args.gates, args.labels, excluded)
        if args.judges:
            with open(args.judges, encoding="utf-8") as judges:
                run = scripts_run([test[3] for test in listed], ci_program(args.source), args.source)
                found += unproven(read_judges(judges.read()), run, junit_cases)
    except (OSError, Unreadable) as error:
        print(f"suite_ran: {error}", file=sys.stderr)
        return 2
    if found:
        sys.stderr.write("".join(f"suite_ran: {fault}\n" for fault in found))
        return 1
    print("suite_ran: every test ran, each gate and each label among them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
