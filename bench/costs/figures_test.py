#!/usr/bin/env python3
"""Unit tests of costs.figures: the saved figures: exact numbers, the file's shape, its checks and
its bytes."""

import json
import re
import sys
import tempfile
import unittest
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import baselines, disassembly, formatting  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import INDEX_CASES, TOOLCHAIN, TWICE, held, made  # noqa: E402


class SavedFiles(unittest.TestCase):
    GOOD = saved.render(made())
    ONE = '{"toolchain": %s, "cases": [%%s]%%s}' % json.dumps(TOOLCHAIN)
    CASE = '{"name": "a", "instructions_per_lookup": 2, "lookups": 10, "instructions": 20}'
    REFUSED = [
        ("not JSON", GOOD[:200], "not JSON at line 5, column 20 (Unterminated string"),
        ("a benchmark report", '{"benchmarks": []}', "no cases"),
        ("a list", "[]", "not an object"),
        ("no cases", ONE % ("", ""), "no cases"),
        ("a figure as text", ONE % ('{"name": "a", "instructions_per_lookup": "1"}', ""),
         "case 1 (a) has no name or no instructions_per_lookup"),
        ("a figure as a truth value", ONE % ('{"name": "a", "instructions_per_lookup": true}', ""),
         "has no name or no instructions_per_lookup"),
        ("a figure of 0", ONE % ('{"name": "a", "instructions_per_lookup": 0}', ""), "case 1 (a): 0 instructions"),
        ("a negative figure", ONE % ('{"name": "a", "instructions_per_lookup": -41}', ""), "-41 instructions a lookup"),
        ("a figure that is not its instructions a lookup",
         ONE % ('{"name": "a", "instructions_per_lookup": 41.001, "lookups": 1000, "instructions": 41000}', ""),
         "case 1 (a): 41000 instructions in 1000 lookups are not 41.001 a lookup"),
        ("a figure beyond any", ONE % ('{"name": "a", "instructions_per_lookup": 1e99999999}', ""),
         "the number 1e99999999 is beyond what a figure can be"),
        ("a figure too small for any", ONE % ('{"name": "a", "instructions_per_lookup": 1e-400}', ""),
         "the number 1e-400 is beyond what a figure can be"),
        ("a count of a thousand digits", ONE % ('{"name": "a", "instructions_per_lookup": 1, "lookups": 1%s}' % ("0" * 999), ""),
         "the number 10000000000000000000… is beyond what a figure can be"),
        ("a case listed twice", ONE % (CASE + ", " + CASE, ""), "case 2 (a) is listed twice"),
        ("a part of no case", ONE % (CASE, ', "parts": [{"case": "b", "function": "f", "calls_per_lookup": 1, '
                                           '"instructions_per_lookup": 2}]'), "part 1 (f) belongs to no case: b"),
        ("parts that do not add up", ONE % (CASE, ', "parts": [{"case": "a", "function": "f", "calls_per_lookup": 1, '
                                                  '"instructions_per_lookup": 1}]'),
         "the parts of a add up to 1, not 2"),
        ("a part listed twice", ONE % (CASE, ', "parts": [' + ", ".join(
            ['{"case": "a", "function": "f", "calls_per_lookup": 1, "instructions_per_lookup": 1}'] * 2) + "]"),
         "part 2 (a, f) is listed twice"),
        ("a line of no case", ONE % (CASE, ', "lines": [{"case": "b", "line": "x.cpp:1", "instructions_per_lookup": 1}]'),
         "line 1 (x.cpp:1) belongs to no case: b"),
        ("a part without its calls", ONE % (CASE, ', "parts": [{"case": "a", "function": "f", '
                                                  '"instructions_per_lookup": 2}]'),
         "part 1 lacks one of case, function, instructions_per_lookup, calls_per_lookup"),
        ("a part's case not a text", ONE % (CASE, ', "parts": [{"case": 1, "function": "f", "calls_per_lookup": 1, '
                                                  '"instructions_per_lookup": 2}]'),
         "part 1: its case, function, under or text is not a text"),
        ("a line's text not a text", ONE % (CASE, ', "lines": [{"case": "a", "line": "x.cpp:1", "text": 7, '
                                                  '"instructions_per_lookup": 1}]'),
         "line 1: its case, line, under or text is not a text"),
        ("callers not a list", ONE % (CASE, ', "parts": [{"case": "a", "function": "f", "calls_per_lookup": 1, '
                                            '"instructions_per_lookup": 2, "callers": "g"}]'),
         "part 1 (a, f): its callers are not a list of names"),
        ("a part's negative count", ONE % (CASE, ', "parts": [{"case": "a", "function": "f", "calls_per_lookup": -1, '
                                                 '"instructions_per_lookup": 2}]'), "part 1 (a, f): not a count"),
        ("parts not a list", ONE % (CASE, ', "parts": {}'), "its parts are not a list"),
        ("a configuration not a name", ONE % (CASE, ', "configuration": 1'), "its configuration is not a name"),
        ("index_keys as a truth value", ONE % (CASE, ', "index_keys": true'), "its index_keys is not a count"),
        ("negative index_keys", ONE % (CASE, ', "index_keys": -1'), "its index_keys is not a count"),
        ("without not a text", ONE % (CASE, ', "without": ["objdump"]'), "its without is not a text"),
        ("the program not its lines", ONE % (CASE, ', "program": "int main() {}"'),
         "its program is not a list of lines"),
        ("the code not its instructions", ONE % (CASE, ', "code": [{"function": "f"}]'),
         "its code is not a list of functions' instructions"),
        ("no toolchain", '{"cases": [%s]}' % CASE, "does not say what toolchain it was measured on: measure again"),
        ("a toolchain part missing", ONE.replace('"cpu"', '"processor"') % (CASE, ""),
         "does not say what toolchain it was measured on: no cpu; measure again"),
    ]

    def test_refused(self):
        for case, text, message in self.REFUSED:
            with self.subTest(case), self.assertRaisesRegex(saved.Refusal, re.escape(message)):
                saved.parse_figures(text, "made.json")

    def test_a_file_that_cannot_be_read(self):
        with tempfile.TemporaryDirectory() as scratch:
            Path(scratch, "latin1.json").write_bytes(b'{"cases": "\xe9"}')
            for name, missing, message in (("gone.json", "no baseline", f"no baseline {scratch}/gone.json"),
                                           ("", "no saved figures", f"{scratch} is a directory, not saved figures"),
                                           ("latin1.json", "no saved figures", "latin1.json is not a file of "
                                                                               "instruction counts, as saved by -o: "
                                                                               "not UTF-8 text")):
                with self.subTest(message), self.assertRaisesRegex(saved.Refusal, re.escape(message)):
                    saved.read_figures(Path(scratch, name), missing)

    def test_a_corrupt_baseline_names_the_ways_back(self):
        with self.assertRaises(saved.Refusal) as raised:
            saved.parse_figures("{", "bench/baselines/default.json",
                                baselines.restore_hint(baselines.BASELINES / "default.json"))
        self.assertRegex(str(raised.exception), r"not JSON at line 1, column 2 .*\. Take the committed one back "
                         r"\(git checkout -- bench/baselines/default.json\), or record it again "
                         r"\(bench/instructions.py -U\)$")

    def test_committed_baselines_are_rendered_byte_for_byte(self):
        for path in sorted(baselines.BASELINES.glob("*.json")):
            with self.subTest(path.name):
                text = path.read_text(encoding="utf-8")
                figures = saved.parse_figures(text, path)
                self.assertEqual(saved.render(figures), text)
                self.assertEqual(figures.get("configuration"), path.stem)

    def test_recording_says_what_changed(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "default.json"
            first, second = made(), made(parts=TWICE)
            self.assertRegex(baselines.record(path, first), r"^Created .*default\.json: review")
            self.assertRegex(baselines.record(path, first), r"^Unchanged: .*default\.json$")
            self.assertEqual(path.read_text(encoding="utf-8"), saved.render(first))
            self.assertRegex(baselines.record(path, second), r"^Replaced .*default\.json \(the figures of 4 cases changed: "
                             + re.escape(" ".join(INDEX_CASES)) + r"\): review")
            self.assertEqual(saved.parse_figures(path.read_text(encoding="utf-8"), path), second)
            # Measured without objdump: the machine code recorded before is kept, and named.
            code = [{"function": "map_lookup(char const*)", "instruction": "ret"}]
            baselines.record(path, {**second, "code": code})
            said = baselines.record(path, {**second, "without": disassembly.WITHOUT})
            self.assertEqual(saved.read_figures(path).get("code"), code)
            self.assertNotIn("without", saved.read_figures(path))
            self.assertRegex(said, r"^Unchanged: .*default\.json\. The machine code is the one recorded before: objdump "
                                   r"is not installed")

    def test_written_where_it_can_be_or_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            Path(scratch, "file").write_text("", encoding="utf-8")
            with self.assertRaisesRegex(saved.Refusal, "cannot write .*file/x.json: Not a directory"):
                saved.write_text(Path(scratch, "file", "x.json"), "{}")


class ExactFigures(unittest.TestCase):
    def test_per_lookup(self):
        for instructions, lookups, expected in [
                (41000, 1000, 41), (103018440, 8000, Decimal("12877.305")),
                (1411340, 8000, Decimal("176.4175")), (3_000_000_000_001, 1000, Decimal("3000000000.001")),
                (2_500_000_000 * 8000, 8000, 2_500_000_000)]:
            with self.subTest(instructions):
                got = saved.exact_per_lookup(instructions, lookups)
                self.assertEqual((got, str(got)), (expected, str(expected)))

    def test_no_exact_decimal_is_refused(self):
        with self.assertRaisesRegex(saved.Refusal, "has no exact decimal"):
            saved.exact_per_lookup(1, 3)
        with self.assertRaisesRegex(saved.Refusal, "^a case made no lookup$"):
            saved.exact_per_lookup(41, 0)

    def test_a_huge_change_is_shown_exactly(self):
        got = held(made(), made(map_lookup__workload=10**400))
        self.assertRegex(formatting.percent(got.dearer[0]), r"^\+571428571[0-9]{390,}\.[0-9]{3}%$")


if __name__ == "__main__":
    unittest.main()
