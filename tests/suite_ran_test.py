#!/usr/bin/env python3
"""Unit tests of tests/suite_ran.py: each way a test run can fall short, on a made-up report
and list of tests, must be refused in the judge's own words; the whole run is accepted."""

import importlib.util
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

PATH = Path(__file__).with_name("suite_ran.py")
location = importlib.util.spec_from_file_location("suite_ran", PATH)
judge = importlib.util.module_from_spec(location)
location.loader.exec_module(judge)


def junit(*cases):
    """A JUnit report as CTest writes it, of (name, status, skip message or None) cases."""
    body = ""
    for name, status, skipped in cases:
        skip = f'<skipped message="{skipped}"/>' if skipped else ""
        body += (f'<testcase name="{name}" classname="{name}" time="1" status="{status}">{skip}'
                 f"<system-out>output of {name}\n</system-out></testcase>\n")
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="Linux-g++">\n{body}</testsuite>\n'


def tests(*listed):
    """CTest's JSON list of (name, labels, RUN_SERIAL) tests."""
    made = []
    for name, labels, serial in listed:
        properties = [{"name": "LABELS", "value": labels}]
        if serial:
            properties.append({"name": "RUN_SERIAL", "value": True})
        made.append({"name": name, "properties": properties})
    return json.dumps({"kind": "ctestInfo", "tests": made})


WHOLE_JUNIT = [("process.benchmark", "run", None), ("memcheck", "run", None)]
WHOLE_TESTS = [("process.benchmark", ["process", "timing"], True), ("memcheck", ["memcheck"], False)]
GATES, LABELS = ["process.", "memcheck"], ["timing", "memcheck"]


class Faults(unittest.TestCase):
    # (case, JUnit cases, listed tests, gates, labels, the fault it must be refused with)
    ROWS = [
        ("a skipped test", WHOLE_JUNIT + [("instructions.baseline", "notrun", "SKIP_RETURN_CODE=77")],
         WHOLE_TESTS, GATES, LABELS, "tests that did not run: instructions.baseline (their output follows)"),
        ("the skipped test's own output", WHOLE_JUNIT + [("instructions.baseline", "notrun",
                                                          "SKIP_RETURN_CODE=77")],
         WHOLE_TESTS, GATES, LABELS,
         "--- instructions.baseline: notrun, SKIP_RETURN_CODE=77; its output:\noutput of instructions.baseline"),
        ("a disabled test", WHOLE_JUNIT + [("process.scan_misses_a_query", "disabled", None)],
         WHOLE_TESTS, GATES, LABELS, "tests that did not run: process.scan_misses_a_query (their output follows)"),
        ("a test not run", WHOLE_JUNIT + [("bench.smoke", "notrun", None)], WHOLE_TESTS, GATES, LABELS,
         "tests that did not run: bench.smoke (their output follows)"),
        ("a gate that did not run", WHOLE_JUNIT[:1], WHOLE_TESTS, GATES, LABELS,
         "no test memcheck* ran: that gate is off"),
        ("a gate whose only test was skipped", [WHOLE_JUNIT[0], ("memcheck", "notrun", None)],
         WHOLE_TESTS, GATES, LABELS, "no test memcheck* ran: that gate is off"),
        ("a label with no test", WHOLE_JUNIT, WHOLE_TESTS[:1], GATES, LABELS,
         "no test is labelled memcheck: ctest -L memcheck runs nothing"),
        ("a timed test not run alone", WHOLE_JUNIT, [("process.benchmark", ["process", "timing"], False),
                                                     WHOLE_TESTS[1]], GATES, LABELS,
         "process.benchmark is timed but not RUN_SERIAL: a parallel test can disturb its clock"),
    ]

    def test_whole_run(self):
        self.assertEqual(judge.faults(judge.read_junit(junit(*WHOLE_JUNIT)),
                                      judge.read_tests(tests(*WHOLE_TESTS)), GATES, LABELS), [])

    def test_refused(self):
        for case, junit_cases, listed, gates, labels, fault in self.ROWS:
            with self.subTest(case):
                found = judge.faults(judge.read_junit(junit(*junit_cases)),
                                     judge.read_tests(tests(*listed)), gates, labels)
                self.assertIn(fault, found)

    def test_unreadable_files(self):
        for case, reader, text in [("a report that is not XML", judge.read_junit, "<testsuite"),
                                   ("a list that is not CTest's", judge.read_tests, '{"tests": [{}]}')]:
            with self.subTest(case), self.assertRaises(judge.Unreadable):
                reader(text)


class Judges(unittest.TestCase):
    LIST = "# a comment\ntests/run_case.cmake  canary.case_runner.\nbench/instructions_test.py  proof\n"

    def test_each_script_run_is_proven(self):
        judges = judge.read_judges(self.LIST)
        with tempfile.TemporaryDirectory() as source:
            run_case, unlisted = Path(source, "tests", "run_case.cmake"), Path(source, "bench", "new.sh")
            commands = [["cmake", f"-DCOMMAND=cmake;-P;{run_case}"], ["bash", str(unlisted)], ["/usr/bin/env"]]
            run = judge.scripts_run(commands, "python3 -B bench/instructions_test.py\n", source)
            self.assertEqual(run, {"tests/run_case.cmake", "bench/new.sh", "bench/instructions_test.py"})
            ran = [("canary.case_runner.wrong_stdout", "run", "", "")]
            self.assertEqual(judge.unproven(judges, run, ran),
                             ["bench/new.sh is run, but tests/judges.txt does not say what proves it"])
            self.assertEqual(judge.unproven(judges, run - {"bench/new.sh"}, [])[-1:],
                             ["tests/run_case.cmake is unproven: no test canary.case_runner.* ran"])


class CommandLine(unittest.TestCase):
    def test_exit_statuses(self):
        with tempfile.TemporaryDirectory() as scratch:
            def saved(name, text):
                Path(scratch, name).write_text(text)
                return str(Path(scratch, name))
            whole, listed = saved("whole.xml", junit(*WHOLE_JUNIT)), saved("tests.json", tests(*WHOLE_TESTS))
            skipped = saved("skipped.xml", junit(*WHOLE_JUNIT, ("instructions.baseline", "notrun", "77")))
            for case, arguments, status in [
                    ("whole", ["-j", whole, "-t", listed, "-g", "memcheck", "-l", "timing"], 0),
                    ("a skipped test", ["-j", skipped, "-t", listed], 1),
                    ("a missing file", ["-j", str(Path(scratch, "none.xml")), "-t", listed], 2)]:
                with self.subTest(case):
                    run = subprocess.run([sys.executable, "-B", str(PATH), *arguments],
                                         capture_output=True, text=True, check=False)
                    self.assertEqual(run.returncode, status, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
