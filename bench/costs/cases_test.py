#!/usr/bin/env python3
"""Unit tests of costs.cases: the program's cases, read from the shared header."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases  # noqa: E402
from costs import figures as saved  # noqa: E402


class Cases(unittest.TestCase):
    def test_from_the_shared_header(self):
        header = ('inline constexpr std::array<std::pair<const char *, lookup_function>, 2> kLookups = {{\n'
                  '    {"linear_lookup", linear_lookup},\n    {"map_lookup", map_lookup},\n}};\n'
                  'inline constexpr std::array<std::int32_t, 2> kPositions = {3, 11};\n'
                  'inline constexpr std::int32_t kWorkloadMeanPosition = 7;\n')
        listed, events = cases.read_cases(header, "constexpr std::int32_t kEvents = 10;")
        self.assertEqual(events, 10)
        self.assertEqual(listed, [
            ("linear_lookup/position:3", "linear_lookup", 3, "found"),
            ("linear_lookup/position:11", "linear_lookup", 11, "absent"),
            ("linear_lookup/workload", "linear_lookup", 7, "workload"),
            ("map_lookup/position:3", "map_lookup", 3, "found"),
            ("map_lookup/position:11", "map_lookup", 11, "absent"),
            ("map_lookup/workload", "map_lookup", 7, "workload")])
        for case, edited, message in (
                ("a constant gone", header.replace("kWorkloadMeanPosition", "kMean"),
                 "lookup_cases.h does not define kWorkloadMeanPosition"),
                ("no lookup", header.replace('{"linear_lookup", linear_lookup},\n    {"map_lookup", map_lookup},', ""),
                 "lookup_cases.h names no lookup or no position"),
                ("no position", header.replace("{3, 11}", "{}"), "lookup_cases.h names no lookup or no position")):
            with self.subTest(case), self.assertRaisesRegex(saved.Refusal, f"^{message}$"):
                cases.read_cases(edited, "kEvents = 10;")


if __name__ == "__main__":
    unittest.main()
