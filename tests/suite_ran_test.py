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
    """CTest's JSON list of (name, labels, RUN_SERIAL[, FIXTURES_REQUIRED, FIXTURES_SETUP]) tests."""
    made = []
    for name, labels, serial, *fixtures in listed:
        properties = [{"name": "LABELS", "value": labels}]
        if serial:
            properties.append({"name": "RUN_SERIAL", "value": True})
        for key, value in zip(("FIXTURES_REQUIRED", "FIXTURES_SETUP"), fixtures):
            if value:
                properties.append({"name": key, "value": value})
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
        ("a registered test absent from the report", WHOLE_JUNIT,
         WHOLE_TESTS + [("configure.subproject", ["configure"], False)], GATES, LABELS,
         "registered, but absent from the run: configure.subproject (a filter on the command line, or a "
         "test that never started)"),
    ]
    PRESETS = {"testPresets": [
        {"name": "base", "hidden": True},
        {"name": "no-memcheck", "hidden": True, "inherits": "base", "filter": {"exclude": {"label": "memcheck"}}},
        {"name": "cxx20", "inherits": "no-memcheck"},
        {"name": "memcheck", "inherits": "base", "filter": {"include": {"label": "memcheck"}}},
        {"name": "one", "inherits": "base", "filter": {"include": {"name": "^process\\."}}},
        # Of several parents that set the same field, the first wins, through what it inherits too.
        {"name": "no-process", "hidden": True, "filter": {"exclude": {"label": "process"}}},
        {"name": "memcheck-first", "inherits": ["no-memcheck", "no-process"]},
        {"name": "process-first", "inherits": ["no-process", "no-memcheck"]},
        {"name": "cxx20-first", "inherits": ["cxx20", "no-process"]},
        {"name": "its-own", "inherits": ["no-memcheck", "no-process"],
         "filter": {"exclude": {"label": "none-such"}}}]}

    def test_left_out_by_the_preset_s_filter(self):
        listed = judge.read_tests(tests(*WHOLE_TESTS))
        for preset, excluded in [("cxx20", {"memcheck": "exclude label memcheck"}),
                                 ("memcheck", {"process.benchmark": "include label memcheck"}),
                                 ("one", {"memcheck": "include name ^process\\."}), ("base", {}),
                                 ("memcheck-first", {"memcheck": "exclude label memcheck"}),
                                 ("process-first", {"process.benchmark": "exclude label process"}),
                                 ("cxx20-first", {"memcheck": "exclude label memcheck"}),
                                 ("its-own", {})]:
            with self.subTest(preset):
                self.assertEqual(judge.left_out(judge.read_filter(self.PRESETS, preset), listed), excluded)
        with self.assertRaises(judge.Unreadable):
            judge.read_filter(self.PRESETS, "none")
        with self.assertRaisesRegex(judge.Unreadable, "takes its index from a file, which is not read here"):
            judge.read_filter({"testPresets": [{"name": "i", "filter": {"include": {"index": "tests.txt"}}}]}, "i")
        ran_without_memcheck = judge.read_junit(junit(WHOLE_JUNIT[0]))
        self.assertEqual(judge.faults(ran_without_memcheck, listed, ["process."], LABELS,
                                      {"memcheck": "exclude label memcheck"}), [])
        self.assertEqual(judge.faults(judge.read_junit(junit(*WHOLE_JUNIT)), listed, [], [],
                                      {"memcheck": "exclude label memcheck"}),
                         ["memcheck is left out by the preset's filter, but ran"])

    # (case, the filter, the tests it leaves out)
    FILTERS = [
        ("a name, and the setup of the fixture that it requires",
         {"include": {"name": "^instructions\\.baseline$"}},
         {"process.benchmark": "include name ^instructions\\.baseline$",
          "memcheck": "include name ^instructions\\.baseline$",
          "instructions.compare": "include name ^instructions\\.baseline$"}),
        ("the setup too, where the filter excludes fixtures' setups",
         {"include": {"name": "^instructions\\.baseline$"}, "exclude": {"fixtures": {"setup": "figures"}}},
         {"process.benchmark": "include name ^instructions\\.baseline$",
          "memcheck": "include name ^instructions\\.baseline$",
          "instructions.compare": "include name ^instructions\\.baseline$",
          "instructions.measure": "include name ^instructions\\.baseline$"}),
        ("not the setup, where the filter excludes fixtures from adding any test",
         {"include": {"name": "^instructions\\.baseline$"}, "exclude": {"fixtures": {"any": "figures"}}},
         {"process.benchmark": "include name ^instructions\\.baseline$",
          "memcheck": "include name ^instructions\\.baseline$",
          "instructions.compare": "include name ^instructions\\.baseline$",
          "instructions.measure": "include name ^instructions\\.baseline$"}),
        ("a label and a name, both", {"include": {"label": "instructions", "name": "compare"}},
         {"process.benchmark": "include label instructions", "memcheck": "include label instructions",
          "instructions.measure": "include name compare", "instructions.baseline": "include name compare"}),
        ("a label or a name, with useUnion", {"include": {"label": "memcheck", "name": "compare", "useUnion": True}},
         {name: "include label memcheck or name compare" for name in
          ("process.benchmark", "instructions.measure", "instructions.baseline")}),
        ("by index: a span with a stride, and tests named by number",
         {"include": {"index": {"start": 1, "end": 3, "stride": 2, "specificTests": [5]}}},
         {"memcheck": 'include index {"end": 3, "specificTests": [5], "start": 1, "stride": 2}',
          "instructions.baseline": 'include index {"end": 3, "specificTests": [5], "start": 1, "stride": 2}'}),
        # No end: to the last test; the setup that a kept test requires added back.
        ("by index, a start alone", {"include": {"index": {"start": 4}}},
         {name: 'include index {"start": 4}' for name in ("process.benchmark", "memcheck")}),
        ("by index, a start and a stride", {"include": {"index": {"start": 1, "stride": 4}}},
         {name: 'include index {"start": 1, "stride": 4}' for name in
          ("memcheck", "instructions.measure", "instructions.baseline")}),
        ("by index, only named tests", {"include": {"index": {"specificTests": [2]}}},
         {name: 'include index {"specificTests": [2]}' for name in
          ("process.benchmark", "instructions.measure", "instructions.baseline", "instructions.compare")}),
    ]
    FIXTURE_TESTS = WHOLE_TESTS + [("instructions.measure", ["instructions"], False, [], ["figures"]),
                                   ("instructions.baseline", ["instructions"], False, ["figures"], []),
                                   ("instructions.compare", ["instructions"], False)]

    def test_filters_read_as_ctest_reads_them(self):
        listed = judge.read_tests(tests(*self.FIXTURE_TESTS))
        for case, test_filter, excluded in self.FILTERS:
            with self.subTest(case):
                self.assertEqual(judge.left_out(test_filter, listed), excluded)

    def test_a_user_s_presets_beside_the_project_s(self):
        listed = tests(*WHOLE_TESTS)
        with tempfile.TemporaryDirectory() as source:
            Path(source, "CMakePresets.json").write_text(json.dumps({"testPresets": [
                {"name": "base", "hidden": True, "filter": {"exclude": {"label": "memcheck"}}}]}))
            Path(source, "junit.xml").write_text(junit(WHOLE_JUNIT[0]))
            Path(source, "tests.json").write_text(listed)
            arguments = ["-j", f"{source}/junit.xml", "-t", f"{source}/tests.json", "--preset", "mine", "-r", source]
            run = subprocess.run([sys.executable, str(PATH), *arguments], capture_output=True, text=True, check=False)
            self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
            self.assertIn("no test preset 'mine' in the presets", run.stderr)
            Path(source, "CMakeUserPresets.json").write_text(json.dumps({"testPresets": [
                {"name": "mine", "inherits": "base"}]}))
            run = subprocess.run([sys.executable, str(PATH), *arguments], capture_output=True, text=True, check=False)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertIn("memcheck left out by the preset mine's filter (exclude label memcheck)", run.stdout)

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
    LIST = "# a comment\ntests/run_case.cmake  canary.case_runner.\nbench/costs/verdict_test.py  proof\n"

    def test_each_script_run_is_proven(self):
        judges = judge.read_judges(self.LIST)
        with tempfile.TemporaryDirectory() as source:
            run_case, unlisted = Path(source, "tests", "run_case.cmake"), Path(source, "bench", "new.sh")
            commands = [["cmake", f"-DCOMMAND=cmake;-P;{run_case}"], ["bash", str(unlisted)], ["/usr/bin/env"]]
            run = judge.scripts_run(commands, "python3 -B bench/costs/verdict_test.py\n", source)
            self.assertEqual(run, {"tests/run_case.cmake", "bench/new.sh", "bench/costs/verdict_test.py"})
            ran = [("canary.case_runner.wrong_stdout", "run", "", "")]
            self.assertEqual(judge.unproven(judges, run, ran),
                             ["bench/new.sh is run, but tests/judges.txt does not say what proves it"])
            self.assertEqual(judge.unproven(judges, run - {"bench/new.sh"}, [])[-1:],
                             ["tests/run_case.cmake is unproven: no test canary.case_runner.* ran"])

    def test_a_pattern_names_every_file_it_matches(self):
        judges = judge.read_judges(self.LIST + "bench/costs/*_test.py  proof\n")
        ran = [("canary.case_runner.wrong_stdout", "run", "", "")]
        self.assertEqual(judge.unproven(judges, {"bench/costs/verdict_test.py", "bench/costs/cli_test.py",
                                                 "bench/costs/verdict.py"}, ran),
                         ["bench/costs/verdict.py is run, but tests/judges.txt does not say what proves it"])

    def test_a_judge_without_a_proof_is_refused(self):
        for line in ("bench/instructions.py", "bench/instructions.py   ", "bench/instructions.py none:"):
            with self.subTest(line):
                judges = judge.read_judges(self.LIST + line + "\n")
                self.assertEqual(judge.unproven(judges, {"bench/instructions.py"}, []), [
                    "bench/instructions.py names no proof in tests/judges.txt: the tests that prove it, "
                    "'proof', or 'none: why it decides nothing'",
                    "tests/run_case.cmake is unproven: no test canary.case_runner.* ran"])


    def test_the_ci_program_is_its_entry_and_modules_but_their_tests(self):
        with tempfile.TemporaryDirectory() as source:
            folder = Path(source, ".ci")
            folder.mkdir()
            for name, text in (("run", "python3 -B tests/suite_ran.py\n"), ("steps.py", "run('tests/real_slips.py')\n"),
                               ("steps_test.py", "fixture('bench/made_up.py')\n")):
                (folder / name).write_text(text)
            run = judge.scripts_run([], judge.ci_program(source), source)
            self.assertEqual(run, {"tests/suite_ran.py", "tests/real_slips.py"})


class CommandLine(unittest.TestCase):
    def test_exit_statuses(self):
        with tempfile.TemporaryDirectory() as scratch:
            def saved(name, text):
                Path(scratch, name).write_text(text)
                return str(Path(scratch, name))
            whole, listed = saved("whole.xml", junit(*WHOLE_JUNIT)), saved("tests.json", tests(*WHOLE_TESTS))
            skipped = saved("skipped.xml", junit(*WHOLE_JUNIT, ("instructions.baseline", "notrun", "77")))
            source = Path(scratch, "source")
            (source / ".ci").mkdir(parents=True)
            (source / ".ci" / "run").write_text("python3 -B tests/suite_ran.py\n")
            (source / "CMakePresets.json").write_text(json.dumps(Faults.PRESETS))
            unproven_list = saved("judges.txt", "tests/suite_ran.py canary.suite_ran\n")
            without_memcheck = saved("without.xml", junit(WHOLE_JUNIT[0]))
            memcheck_alone = saved("memcheck.xml", junit(WHOLE_JUNIT[1]))
            for case, arguments, status in [
                    ("whole", ["-j", whole, "-t", listed, "-g", "memcheck", "-l", "timing"], 0),
                    ("a skipped test", ["-j", skipped, "-t", listed], 1),
                    ("a missing file", ["-j", str(Path(scratch, "none.xml")), "-t", listed], 2),
                    ("a test left out by no filter", ["-j", without_memcheck, "-t", listed], 1),
                    ("a run in two parts", ["-j", without_memcheck, "-j", memcheck_alone, "-t", listed], 0),
                    ("a test left out by the preset's filter", ["-j", without_memcheck, "-t", listed,
                                                                "--preset", "cxx20", "-r", str(source)], 0),
                    ("a label left out on the command line", ["-j", without_memcheck, "-t", listed,
                                                              "--exclude-label", "memcheck"], 0),
                    ("a name left out on the command line", ["-j", without_memcheck, "-t", listed,
                                                             "--exclude", "^memcheck$"], 0),
                    ("a missing test that the name left out does not match", ["-j", without_memcheck, "-t", listed,
                                                                               "--exclude", "^memcheck_$"], 1),
                    ("a judge unproven", ["-j", whole, "-t", listed, "-p", unproven_list, "-r", str(source)], 1),
                    ("no such preset", ["-j", whole, "-t", listed, "--preset", "x", "-r", str(source)], 2),
                    ("a presets file that is none", ["-j", whole, "-t", listed, "--preset", "cxx20", "--presets",
                                                     saved("broken.json", "{"), "-r", str(source)], 2)]:
                with self.subTest(case):
                    run = subprocess.run([sys.executable, "-B", str(PATH), *arguments],
                                         capture_output=True, text=True, check=False)
                    self.assertEqual(run.returncode, status, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
