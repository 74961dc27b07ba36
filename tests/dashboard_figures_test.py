#!/usr/bin/env python3
"""Unit tests of tests/dashboard_figures.py: each figure missing, not a number or not the one
its source says, and each ratio outside its rounding, on a made-up Test.xml, must be refused in
the judge's own words; the right figures are accepted."""

import importlib.util
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal
from pathlib import Path

PATH = Path(__file__).with_name("dashboard_figures.py")
location = importlib.util.spec_from_file_location("dashboard_figures", PATH)
judge = importlib.util.module_from_spec(location)
location.loader.exec_module(judge)

LINE = "-- case benchmark: PASS  ro-vek-0001  N=544 B=800  linear=568920 us  map=16733 us  ratio=34.0x\n"
GUARD = {"linear_us": "568920", "map_us": "16733", "ratio": "34.0"}
COUNTS = {"linear_instructions": "12877.305", "map_instructions": "176.4175", "instruction_ratio": "72.99"}
SAVED = {"linear_lookup/workload": Decimal("12877.305"), "map_lookup/workload": Decimal("176.4175")}


def test_xml(guard, counts, output=LINE):
    """Test.xml as a dashboard run writes it, with the two tests' measurements."""
    def test(name, figures, value):
        named = "".join(f'<NamedMeasurement type="numeric/double" name="{k}"><Value>{v}</Value>'
                        f"</NamedMeasurement>" for k, v in figures.items())
        return (f"<Test Status=\"passed\"><Name>{name}</Name><Results>{named}"
                f'<NamedMeasurement type="numeric/double" name="Execution Time"><Value>0.6</Value>'
                f"</NamedMeasurement><Measurement><Value>{value}</Value></Measurement></Results></Test>")
    return (f'<?xml version="1.0" encoding="UTF-8"?><Site><Testing>{test("process.benchmark", guard, output)}'
            f'{test("instructions.figures", counts, "Every case measured")}</Testing></Site>')


def changed(figures, **changes):
    made = dict(figures)
    for name, value in changes.items():
        if value is None:
            del made[name]
        else:
            made[name] = value
    return made


class Faults(unittest.TestCase):
    # (case, guard's figures, counts' figures, the guard's output, the fault it must be named by)
    ROWS = [
        ("linear_us missing", changed(GUARD, linear_us=None), COUNTS, LINE, "linear_us: missing"),
        ("map_us missing", changed(GUARD, map_us=None), COUNTS, LINE, "map_us: missing"),
        ("ratio missing", changed(GUARD, ratio=None), COUNTS, LINE, "ratio: missing"),
        ("linear_us not a number", changed(GUARD, linear_us="1e6"), COUNTS, LINE,
         'linear_us: not a number: "1e6"'),
        ("map_us not a number", changed(GUARD, map_us=""), COUNTS, LINE, 'map_us: not a number: ""'),
        ("ratio not a number", changed(GUARD, ratio="34.0x"), COUNTS, LINE, 'ratio: not a number: "34.0x"'),
        ("no report line", GUARD, COUNTS, "-- case benchmark:\n", "the benchmark case printed no report line"),
        ("linear_us not the line's", changed(GUARD, linear_us="568921"), COUNTS, LINE,
         "linear_us is 568921, the line says linear=568920 us"),
        ("map_us not the line's", changed(GUARD, map_us="16734"), COUNTS, LINE,
         "map_us is 16734, the line says map=16733 us"),
        ("ratio outside its rounding", changed(GUARD, ratio="34.1"), COUNTS, LINE,
         "ratio is 34.1, not linear_us / map_us = 33.9999"),
        ("ratio of an index span of 0", changed(GUARD, map_us="0", ratio="0.0"), COUNTS,
         LINE.replace("map=16733 us", "map=0 us"), "ratio is 0.0, not 9999.0 for an index span of 0 us"),
        ("linear_instructions missing", GUARD, changed(COUNTS, linear_instructions=None), LINE,
         "linear_instructions: missing"),
        ("map_instructions missing", GUARD, changed(COUNTS, map_instructions=None), LINE,
         "map_instructions: missing"),
        ("instruction_ratio missing", GUARD, changed(COUNTS, instruction_ratio=None), LINE,
         "instruction_ratio: missing"),
        ("linear_instructions not a number", GUARD, changed(COUNTS, linear_instructions="many"), LINE,
         'linear_instructions: not a number: "many"'),
        ("map_instructions not a number", GUARD, changed(COUNTS, map_instructions="-1"), LINE,
         'map_instructions: not a number: "-1"'),
        ("instruction_ratio not a number", GUARD, changed(COUNTS, instruction_ratio="nan"), LINE,
         'instruction_ratio: not a number: "nan"'),
        ("linear_instructions not the saved one", GUARD, changed(COUNTS, linear_instructions="12877.3"), LINE,
         "linear_instructions is 12877.3, the saved figure 12877.305"),
        ("map_instructions not the saved one", GUARD, changed(COUNTS, map_instructions="176.417"), LINE,
         "map_instructions is 176.417, the saved figure 176.4175"),
        ("instruction_ratio outside its rounding", GUARD, changed(COUNTS, instruction_ratio="73.00"), LINE,
         "instruction_ratio is 73.00, not their quotient 72.9934"),
    ]

    def judged(self, guard, counts, output):
        xml = test_xml(guard, counts, output)
        guard_figures, guard_output = judge.measurements(xml, judge.GUARD_TEST)
        count_figures, _ = judge.measurements(xml, judge.COUNTS_TEST)
        return judge.faults(guard_figures, guard_output, count_figures, SAVED)

    def test_right_figures(self):
        self.assertEqual(self.judged(GUARD, COUNTS, LINE), [])

    def test_refused(self):
        for case, guard, counts, output, fault in self.ROWS:
            with self.subTest(case):
                self.assertIn(fault, self.judged(guard, counts, output))


class CommandLine(unittest.TestCase):
    def test_exit_statuses(self):
        with tempfile.TemporaryDirectory() as scratch:
            right, wrong, saved = (Path(scratch, name) for name in ("right.xml", "wrong.xml", "saved.json"))
            right.write_text(test_xml(GUARD, COUNTS))
            wrong.write_text(test_xml(changed(GUARD, ratio="99.0"), COUNTS))
            saved.write_text('{"cases": [{"name": "linear_lookup/workload", "instructions_per_lookup": 12877.305},'
                             ' {"name": "map_lookup/workload", "instructions_per_lookup": 176.4175}]}')
            unrun = Path(scratch, "unrun.xml")  # the guard's test not in the run: each of its figures is missing
            unrun.write_text(test_xml(GUARD, COUNTS).replace("process.benchmark", "process.other"))
            # (case, arguments, status, what standard error says)
            for case, arguments, status, said in [
                    ("right", [right, saved], 0, ""), ("wrong", [wrong, saved], 1, "dashboard_figures: ratio is 99.0"),
                    ("the guard's test not run", [unrun, saved], 1, "dashboard_figures: linear_us: missing\n"),
                    ("a missing file", [Path(scratch, "none.xml"), saved], 2, "dashboard_figures: [Errno 2]"),
                    ("one file", [right], 2, "tests/dashboard_figures.py TEST_XML INSTRUCTIONS_JSON\n")]:
                with self.subTest(case):
                    run = subprocess.run([sys.executable, "-B", str(PATH), *map(str, arguments)],
                                         capture_output=True, text=True, check=False)
                    self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                    self.assertIn(said, run.stderr)
                    if not said:
                        self.assertEqual(run.stderr, "")


if __name__ == "__main__":
    unittest.main()
