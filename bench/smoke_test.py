#!/usr/bin/env python3
"""Unit tests of bench/smoke.py: a sound report of the companion (tests/canaries/smoke_report.json)
made wrong one way at a time must be refused in the check's own words, a busy machine's slow
repetitions must not be, and the command line ends as it says."""

import contextlib
import copy
import io
import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import smoke  # noqa: E402  pylint: disable=wrong-import-position

SOUND = json.loads((Path(__file__).resolve().parents[1] / "tests" / "canaries" / "smoke_report.json")
                   .read_text(encoding="utf-8"))
CASES = [run["name"] for run in SOUND["benchmarks"]]


def report(*changes, repetitions=1):
    """The sound report with each case repeated, then each change applied: (case, fields), a
    field of None deleted; a case of None drops it."""
    made = {"benchmarks": [dict(run, run_name=run["name"], repetition_index=i, run_type="iteration")
                           for run in SOUND["benchmarks"] for i in range(repetitions)]}
    made["benchmarks"].append({"name": "map_lookup/workload_mean", "run_name": "map_lookup/workload",
                               "run_type": "aggregate", "real_time": 0})
    for case, fields in changes:
        for run in [r for r in made["benchmarks"] if r["name"] == case and r["run_type"] == "iteration"]:
            if fields is None:
                made["benchmarks"].remove(run)
                continue
            for key, value in fields.items():
                run.pop(key) if value is None else run.__setitem__(key, value)
    return made


def faults(made):
    return smoke.faults(smoke.read_report(json.dumps(made)), CASES)


class Faults(unittest.TestCase):
    # (case, the changes, the fault it must be refused with)
    ROWS = [
        ("a case missing", [("map_lookup/workload", None)], "map_lookup/workload: did not run"),
        ("a case in error", [("map_lookup/position:272", {"error_occurred": True,
                                                          "error_message": "the lookup returns the wrong position"})],
         "map_lookup/position:272: the lookup returns the wrong position"),
        ("no time", [("map_lookup/position:1", {"real_time": 0})], "map_lookup/position:1: no time reported"),
        ("no time per lookup", [("linear_lookup/workload", {"per_lookup": None})],
         "linear_lookup/workload: no time per lookup reported"),
        ("the scan as cheap at 544 as at 1", [("linear_lookup/position:544", {"real_time": 100})],
         "linear_lookup/position:544: not 20 times the time at position 1"),
        ("per_lookup not the iteration's", [("map_lookup/workload", {"per_lookup": 3.2648693820224766e-08 * 1.2})],
         "map_lookup/workload: per_lookup 3.9178432584269715e-08 s times 800 is not the 2.6119000000000002e-05 s of an iteration"),
        # The scan's times in another unit each: 0.0002 us at 544 is less than 0.3 ns at 1.
        ("the scan as cheap at 544, in another unit", [("linear_lookup/position:544", {"real_time": 0.0002,
                                                                                        "time_unit": "us"})],
         "linear_lookup/position:544: not 20 times the time at position 1"),
        ("a unit that is none", [("linear_lookup/position:1", {"time_unit": "fortnights"})],
         "linear_lookup/position:1: a time in a unit that is none of ns, us, ms, s"),
    ]

    def test_sound(self):
        self.assertEqual(faults(report()), [])
        self.assertEqual(faults(report(repetitions=5)), [])
        # Every time in its own unit, the same times: still sound.
        scan_544 = next(r for r in SOUND["benchmarks"] if r["name"] == "linear_lookup/position:544")
        self.assertEqual(faults(report(("linear_lookup/position:544", {
            "real_time": scan_544["real_time"] / 1000, "cpu_time": scan_544["cpu_time"] / 1000, "time_unit": "us"}))), [])

    def test_refused(self):
        for case, changes, fault in self.ROWS:
            with self.subTest(case):
                self.assertIn(fault, faults(report(*changes)))

    def test_a_busy_machine(self):
        """Under full load, a core shared with a busy neighbour ran some repetitions at half
        speed and others not: the index at 544 took 33 ns in two repetitions against 61 to 71 ns
        at 272 in all five. No such spread fails the check; a scan that stopped growing does,
        its busy repetitions at twice the time of its quiet ones among them: judged on its
        slowest (310 ns against 20 times 15.0), it would pass."""
        made = report(repetitions=5)

        def retime(times):
            for name, reps in times.items():
                for run, time in zip([r for r in made["benchmarks"] if r["name"] == name], reps):
                    run["real_time"] = time

        retime({"map_lookup/position:272": [61.6, 71.2, 61.5, 71.2, 61.5],
                "map_lookup/position:544": [61.1, 70.5, 60.9, 33.1, 33.0],
                "linear_lookup/position:1": [7.4, 15.0, 7.5, 14.9, 7.4]})
        self.assertEqual(faults(made), [])
        for case, reps in [("every repetition alike", [140] * 5),
                           ("the busy ones at twice the time", [140, 310, 141, 305, 140])]:
            with self.subTest(case):
                retime({"linear_lookup/position:544": reps})
                self.assertEqual(faults(made), ["linear_lookup/position:544: not 20 times the time at position 1"])

    def test_unreadable(self):
        for text in ("{", '{"benchmarks": 3}', '{"benchmarks": [{"real_time": 1}]}'):
            with self.subTest(text), self.assertRaises(smoke.Unreadable):
                smoke.read_report(text)


class CommandLine(unittest.TestCase):
    @staticmethod
    def companion(scratch, name, status, report=None):
        """A stand-in for the companion that gives its reason on stderr and ends with `status`, or
        prints the report saved in REPORT and ends with 0."""
        path = Path(scratch, name)
        said = f"cat '{report}'\nexit 0" if report else f"echo 'the lookups could not be set up' >&2\nexit {status}"
        path.write_text(f"#!/bin/sh\n{said}\n", encoding="utf-8")
        path.chmod(0o755)
        return path

    def run_check(self, *arguments):
        out, err = io.StringIO(), io.StringIO()
        return smoke.main(list(arguments), out, err), out.getvalue() + err.getvalue()

    def test_exit_statuses(self):
        with tempfile.TemporaryDirectory() as scratch:
            sound, wrong, broken = (Path(scratch, name) for name in ("sound.json", "wrong.json", "broken.json"))
            sound.write_text(json.dumps(report()), encoding="utf-8")
            wrong.write_text(json.dumps(report(("map_lookup/workload", None))), encoding="utf-8")
            broken.write_text("{", encoding="utf-8")
            for case, arguments, status, text in [
                    ("sound", ["-r", str(sound)], 0, "map_lookup/workload: 26118.2 ns"),
                    ("a fault", ["-r", str(wrong)], 1, "map_lookup/workload: did not run"),
                    ("not a report", ["-r", str(broken)], 2, "smoke: not a report of Google Benchmark's"),
                    ("no report", ["-r", str(Path(scratch, "none.json"))], 2, "smoke: "),
                    ("the companion fails, in its own words", [str(self.companion(scratch, "fails", 1))], 1,
                     "fails failed (status 1): the lookups could not be set up"),
                    ("the companion cannot start", [str(self.companion(scratch, "missing", 127))], 2,
                     "missing could not be run (status 127): the lookups could not be set up"),
                    ("no companion", [str(Path(scratch, "nothing"))], 2, "nothing could not be run: No such file"),
                    ("the companion's own report", [str(self.companion(scratch, "runs", 0, sound))], 0,
                     "map_lookup/workload: 26118.2 ns")]:
                with self.subTest(case):
                    got, output = self.run_check(*arguments)
                    self.assertEqual(got, status, output)
                    self.assertIn(text, output)
            for arguments in ([], [str(sound), "-r", str(sound)]):  # a report to check: one, from one place
                with self.subTest(arguments), contextlib.redirect_stderr(io.StringIO()) as err, \
                        self.assertRaises(SystemExit) as ended:
                    self.run_check(*arguments)
                self.assertEqual(ended.exception.code, 2)
                self.assertIn("give BENCHMARK or -r REPORT", err.getvalue())


if __name__ == "__main__":
    unittest.main()
