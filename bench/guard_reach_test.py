#!/usr/bin/env python3
"""Unit tests of bench/guard_reach.py on made-up runs: a library that did not load, output of
another shape and a slowed hash not in effect are refused before any figure; the table and its
conclusion follow from the runs."""

import contextlib
import ctypes.util
import importlib.util
import io
import re
import shutil
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

location = importlib.util.spec_from_file_location("guard_reach", Path(__file__).with_name("guard_reach.py"))
reach = importlib.util.module_from_spec(location)
location.loader.exec_module(reach)


def line(verdict, linear, index, ratio):
    return f"{verdict}  ro-vek-0001  N=544 B=800  linear={linear} us  map={index} us  ratio={ratio}x\n"


class Runs(unittest.TestCase):
    REFUSED = [
        ("a library the loader could not preload", line("PASS", 570000, 17000, "33.5"),
         "ERROR: ld.so: object 'libslow_hash.so' from LD_PRELOAD cannot be preloaded (cannot open "
         "shared object file): ignored.\n", "the slowed hash was not loaded: ERROR: ld.so"),
        ("no report line", "", "", "unexpected output at 25 ns: ''$"),
        ("no report line, and the library's own words",
         "", "slow_hash: SLOW_HASH_EXTRA_NS is not a number of nanoseconds: '-5'\n",
         "unexpected output at 25 ns: ''; it said: slow_hash: SLOW_HASH_EXTRA_NS is not a number"),
        ("a line of another shape", "PASS ro-vek-0001 ratio=33.5x\n", "",
         "unexpected output at 25 ns: 'PASS ro-vek-0001 ratio=33.5x'"),
    ]

    def test_refused(self):
        for case, stdout, stderr, message in self.REFUSED:
            with self.subTest(case), self.assertRaisesRegex(reach.Refusal, "^" + message):
                reach.judge_run(25, stdout, stderr)

    def test_a_run_that_aborts_after_its_line(self):
        self.assertEqual(reach.judge_run(200, line("FAIL", 577235, 171753, "3.4"),
                                         "test_ro_vek_0001: ... Assertion `ratio >= 10.0' failed.\n"),
                         ("FAIL", 577235, 171753, "3.4"))

    def test_proof_that_the_hash_is_slowed(self):
        asked = []

        def run(extra, index):
            asked.append(extra)
            return "FAIL", 570000, index, "0.7"
        reach.prove_in_effect(lambda extra: run(extra, 817000))
        self.assertEqual(asked, [1000])
        with self.assertRaisesRegex(reach.Refusal, "the index took 17000 us, not the 800 000 us "
                                                   "that 800 000 hashes add: the slowed hash is not in effect"):
            reach.prove_in_effect(lambda extra: run(extra, 17000))


class Table(unittest.TestCase):
    @staticmethod
    def runs(extra, *verdicts, index=16800):
        return [(extra, number, verdict, 570000, index, "33.9" if verdict == "PASS" else "8.0")
                for number, verdict in enumerate(verdicts, 1)]

    def test_step_line(self):
        self.assertEqual(reach.step_line(self.runs(50, "PASS", "FAIL", index=56000)),
                         "+50        33.9 PASS  8.0 FAIL             712 ns        70.0 ns")

    CONCLUSIONS = [
        ("every run fails from a step on", [(0, "PASS", 16800), (50, "FAIL", 56000), (75, "FAIL", 74000)],
         "Every run fails from +50 ns a hash on: the index then costs 70.0 ns a lookup, 3.3 times its "
         "21.0 ns unslowed (+0)."),
        ("no unslowed step", [(100, "PASS", 90000), (300, "FAIL", 250000)],
         "Every run fails from +300 ns a hash on: the index then costs 312.5 ns a lookup (step 0 was not "
         "measured, so nothing says what it costs unslowed)."),
        ("steps given out of order", [(300, "FAIL", 250000), (0, "PASS", 16800), (100, "FAIL", 90000)],
         "Every run fails from +100 ns a hash on: the index then costs 112.5 ns a lookup, 5.4 times its "
         "21.0 ns unslowed (+0)."),
        ("a step that passes again", [(0, "PASS", 16800), (50, "FAIL", 56000), (75, "PASS", 74000)],
         "No step made every run fail: try larger steps."),
        ("no step fails", [(0, "PASS", 16800)], "No step made every run fail: try larger steps."),
    ]

    def test_conclusion(self):
        for case, steps, text in self.CONCLUSIONS:
            with self.subTest(case):
                rows = [row for extra, verdict, index in steps for row in self.runs(extra, verdict, verdict,
                                                                                     index=index)]
                self.assertEqual(reach.conclusion(rows), text)

    # (case, runs, steps, the steps measured and the note, or the refusal)
    STEPS = [
        ("in order", 3, [0, 25, 50], ([0, 25, 50], None)),
        ("out of order", 3, [300, 0, 100], ([0, 100, 300], "steps taken in order: 0 100 300")),
        ("a step twice", 1, [0, 50, 50], ([0, 50], "steps taken in order: 0 50")),
        ("no run", 0, [0], "-r takes the runs at each step, 1 or more, not 0"),
        ("a negative step", 3, [0, -5], "a step is the extra nanoseconds a hash, 0 or more, not -5"),
    ]

    def test_steps(self):
        for case, runs, steps, expected in self.STEPS:
            with self.subTest(case):
                if isinstance(expected, str):
                    with self.assertRaisesRegex(reach.Refusal, "^" + expected + "$"):
                        reach.checked_steps(runs, steps)
                else:
                    self.assertEqual(reach.checked_steps(runs, steps), expected)
        with unittest.mock.patch("sys.stderr"):
            self.assertEqual(reach.main(["-r", "0"]), 2)
            self.assertEqual(reach.main(["0", "-5"]), 2)

    def test_preloaded_by_bare_name_from_a_path_with_a_space(self):
        """The loader splits LD_PRELOAD at spaces: the library is named bare and found through
        LD_LIBRARY_PATH, so a build under a path with a space still slows the hash. The real
        loader preloads a real library (the C library's libm, under the slowed hash's name)
        into a stand-in for the program, and says so on stderr if it cannot."""
        with tempfile.TemporaryDirectory() as scratch:
            build = Path(scratch, "with space", "build")
            (build / "tests").mkdir(parents=True)
            library = build / "tests" / "libslow_hash.so"
            shutil.copyfile(ctypes.util.find_library("m") and next(
                Path(p) for p in ("/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                                  "/lib64/libm.so.6", "/lib/aarch64-linux-gnu/libm.so.6") if Path(p).is_file()), library)
            program = build / "test_ro_vek_0001"
            program.write_text(f"""#!{sys.executable}
import os
print("PASS  ro-vek-0001  N=544 B=800  linear=570000 us  map=%d us  ratio=33.9x" %
      (17000 + int(os.environ["SLOW_HASH_EXTRA_NS"]) * 800))
""")
            program.chmod(0o755)
            run = reach.runner(program, library)
            self.assertEqual(run(1000), ("PASS", 570000, 817000, "33.9"))
            reach.prove_in_effect(run)

    def test_saved_runs(self):
        self.assertEqual(reach.data(self.runs(0, "PASS"), "AMD EPYC, 15 cores"),
                         "# host: AMD EPYC, 15 cores\nextra_ns\trun\tlinear_us\tmap_us\tratio\tverdict\n"
                         "0\t1\t570000\t16800\t33.9\tPASS\n")


class CommandLine(unittest.TestCase):
    def test_help_and_usage_agree_on_names(self):
        made = reach.parser()
        usage, text = made.format_usage(), made.format_help()
        self.assertEqual(usage, "usage: bench/guard_reach.py [-b BUILD_DIR] [-r RUNS] [-o FILE] [EXTRA_NS ...]\n")
        names = set(re.findall(r"\b[A-Z][A-Z_]+\b", usage))
        shown = {action.metavar for action in made._actions if action.metavar}  # pylint: disable=protected-access
        self.assertEqual(names, shown)
        for name in names:
            with self.subTest(name):
                self.assertRegex(text, rf"\n  (-[a-z] )?{name}\b")

    def test_exit_statuses(self):
        """0 measured (the table, the conclusion and the data saved), 1 refused before any figure (the
        slowed hash not in effect), 2 for a build not there or steps that cannot be measured. The
        runs are made up: a run's index span grows by 1600 us a nanosecond more a hash, and the
        guard fails from +100 ns on."""
        def made_up(slowed):
            def run(extra):
                index = 16800 + 1600 * extra * slowed
                ratio = 570000 / index
                return ("PASS" if ratio >= 3.5 else "FAIL"), 570000, index, f"{ratio:.1f}"
            return run

        with tempfile.TemporaryDirectory() as scratch:
            build = Path(scratch, "build")
            (build / "tests").mkdir(parents=True)
            data = Path(scratch, "reach.tsv")
            for case, slowed, arguments, status, said in [
                    ("measured", 1, ["-r", "2", "-o", str(data), "0", "100", "50"], 0,
                     r"^steps taken in order: 0 50 100\nextra ns .*\n\+0 +33\.9 PASS  33\.9 PASS .*\n\+50 .*\n"
                     r"\+100 +3\.2 FAIL  3\.2 FAIL +712 ns +221\.0 ns\nEvery run fails from \+100 ns a hash on: the "
                     r"index then costs 221\.0 ns a lookup, 10\.5 times its 21\.0 ns unslowed \(\+0\)\.\n$"),
                    ("the hash not slowed", 0, [], 1, r"^guard_reach: with every hash 1000 ns dearer the index took "
                                                      r"16800 us, not the 800 000 us"),
                    ("no runs", 1, ["-r", "0"], 2, r"^guard_reach: -r takes the runs at each step, 1 or more, not 0"),
                    ("no build", 1, ["-b", str(Path(scratch, "none"))], 2, r"^guard_reach: no .*none/test_ro_vek_0001: "
                                                                           r"build it first")]:
                with self.subTest(case):
                    for name in ("test_ro_vek_0001", "tests/libslow_hash.so"):
                        (build / name).write_text("")
                    out, err = io.StringIO(), io.StringIO()
                    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err), \
                            unittest.mock.patch.object(reach, "runner", lambda program, library, s=slowed: made_up(s)):
                        got = reach.main(["-b", str(build), *arguments])
                    self.assertEqual(got, status, out.getvalue() + err.getvalue())
                    self.assertRegex(out.getvalue() + err.getvalue(), said)
            self.assertRegex(data.read_text(), r"^# host: .+, \d+ cores\nextra_ns\trun\tlinear_us\tmap_us\tratio\t"
                                               r"verdict\n0\t1\t570000\t16800\t33\.9\tPASS\n0\t2\t")
            self.assertEqual(len(data.read_text().splitlines()), 2 + 3 * 2)


if __name__ == "__main__":
    unittest.main()
