#!/usr/bin/env python3
"""Unit tests of costs.verdict: figures held against a baseline, and the structure of each lookup,
as data."""

import struct
import sys
import unittest
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, formatting, verdict, verdict_report  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import TOOLCHAIN, held, made, with_toolchain  # noqa: E402


REBUILT = "f87f3a7b00000000000000000000000000000000"


class Verdicts(unittest.TestCase):
    # (case, baseline, measured, limit, exit status, the cases dearer, the cases cheaper)
    ROWS = [
        ("unchanged", made(), made(), "0", 0, [], []),
        ("dearer by one instruction in 8000 lookups", made(map_lookup__workload=Decimal("176.417375")),
         made(map_lookup__workload=Decimal("176.4175")), "0", 1, ["map_lookup/workload"], []),
        ("dearer by 2 percent", made(), made(map_lookup__position_136=Decimal("178.5")), "0", 1,
         ["map_lookup/position:136"], []),
        ("cheaper by 2 percent", made(), made(map_lookup__position_136=Decimal("171.5")), "0", 1,
         [], ["map_lookup/position:136"]),
        ("within a limit either way", made(),
         made(map_lookup__position_1=Decimal("173.25"), map_lookup__position_136=Decimal("176.75")), "1", 0, [], []),
        ("over a lower limit", made(), made(map_lookup__position_1=Decimal("175.875")), "0.25", 1,
         ["map_lookup/position:1"], []),
        ("equal figures on a rebuilt C library", made(),
         with_toolchain(made(), c_library=f"glibc 2.36, libc.so.6, build-id {REBUILT}"), "0", 0, [], []),
        ("equal figures on another compiler", made(), with_toolchain(made(), compiler="GCC 13.1.0"), "0", 0,
         [], []),
        ("a changed case on a rebuilt C library is compared", made(),
         with_toolchain(made(map_lookup__workload=Decimal("176.5")),
                        c_library=f"glibc 2.36, libc.so.6, build-id {REBUILT}"), "0", 1, ["map_lookup/workload"], []),
        ("other flags move figures as a change of the code does", made(),
         with_toolchain(made(map_lookup__workload=Decimal("463.665")), flags="-fno-inline -O3 -DNDEBUG"), "0", 1,
         ["map_lookup/workload"], []),
        ("another toolchain is never let through by a limit", made(),
         with_toolchain(made(map_lookup__position_1=203), compiler="clang version 14.0.6"), "20", 77,
         ["map_lookup/position:1"], []),
    ]
    # A changed case with each part of the toolchain that decides comparability changed too.
    NOT_COMPARABLE = [
        ("compiler", "GCC 13.1.0"), ("c_library", f"glibc 2.37, libc.so.6, build-id {REBUILT}"),
        ("cxx_library", "libstdc++ 20230427, libstdc++.so.6.0.31, build-id 1"), ("valgrind", "valgrind-3.20.0"),
        ("cpu", "Intel(R) Core(TM)2 Duo"),
    ]

    def test_verdicts(self):
        for case, baseline, measured, limit, status, dearer, cheaper in self.ROWS:
            with self.subTest(case):
                got = held(baseline, measured, limit)
                self.assertEqual(got.status, status, verdict_report.text(got))
                self.assertEqual([c.name for c in got.dearer], dearer)
                self.assertEqual([c.name for c in got.cheaper], cheaper)

    def test_exact_change(self):
        got = held(made(map_lookup__workload=Decimal("176.417375")), made(map_lookup__workload=Decimal("176.4175")))
        case = got.dearer[0]
        self.assertEqual((case.before, case.now, case.change), (Decimal("176.417375"), Decimal("176.4175"),
                                                                Decimal("0.000125")))
        self.assertEqual(formatting.percent(case), "+0.000%")

    def test_toolchain_differences(self):
        got = held(made(), with_toolchain(made(map_lookup__workload=Decimal("176.5")),
                                          c_library=f"glibc 2.36, libc.so.6, build-id {REBUILT}"))
        self.assertEqual(got.differences, [verdict.Difference(
            "c_library", TOOLCHAIN["c_library"], f"glibc 2.36, libc.so.6, build-id {REBUILT}", False)])
        for key, value in self.NOT_COMPARABLE:
            with self.subTest(key):
                got = held(made(), with_toolchain(made(map_lookup__workload=Decimal("176.5")), **{key: value}))
                self.assertEqual(got.status, 77)
                self.assertEqual(got.deciding, [verdict.Difference(key, TOOLCHAIN[key], value, True)])

    def test_a_toolchain_part_on_one_side_only(self):
        baseline = made()
        del baseline["toolchain"]["cpu"]
        got = held(baseline, made(map_lookup__workload=Decimal("176.5")))
        self.assertEqual((got.status, got.deciding), (77, [verdict.Difference("cpu", None, TOOLCHAIN["cpu"], True)]))

    def test_other_cases_are_refused(self):
        renamed, dropped = made(), made()
        renamed["cases"][6]["name"] = "linear_lookup/position:0"
        del dropped["cases"][6]
        for case, baseline, message in [
                ("a case missing", dropped, "holds other cases: not in it: linear_lookup/workload"),
                ("a case renamed", renamed, "holds other cases: not in it: linear_lookup/workload; "
                                            "only in it: linear_lookup/position:0")]:
            with self.subTest(case), self.assertRaisesRegex(saved.Refusal, message + "$"):
                held(baseline, made())

    def test_limit_is_a_plain_percentage(self):
        for text in ("1%", "-1", "0.5.1", ""):
            with self.subTest(text), self.assertRaisesRegex(saved.Refusal, "-l takes a percentage"):
                verdict.parse_limit(text)


class Values(unittest.TestCase):
    """What the code of a function outside the lookups holds, as the program reads it."""

    def test_every_constant_can_be_shown(self):
        def loaded(kind, raw):
            return verdict.held_value(f"movs{kind} (%rip),%xmm0 # <_IO_stdin_used+…> = {raw.hex(' ')}")

        for case, kind, value, shown in [
                ("a whole double", "d", 1088.0, "1088"), ("a fraction", "d", 0.125, "0.125"),
                ("a float's shortest text", "s", 0.1, "0.1"), ("the largest double", "d", 1.7976931348623157e308,
                                                            "1.7976931348623157e+308"),
                ("beyond any integer", "d", 2.0 ** 64, "1.8446744073709552e+19"),
                ("infinity", "d", float("inf"), "infinity"), ("minus infinity", "s", float("-inf"), "-infinity")]:
            with self.subTest(case):
                self.assertEqual(loaded(kind, struct.pack("<d" if kind == "d" else "<f", value)), shown)
        # NaN, whatever its bits, by name and bits: never a crash.
        self.assertEqual(loaded("d", bytes.fromhex("ffffffffffffff7f")), "NaN (0x7fffffffffffffff)")
        self.assertEqual(loaded("s", bytes.fromhex("0100c07f")), "NaN (0x7fc00001)")
        self.assertEqual(verdict.held_value("mov $0x41000000,%eax"), "1090519040")

    def test_a_function_s_own_line_numbers_moved(self):
        """Lines added above main move the assertions' line numbers that its code holds: that is
        no change of what it builds; another value is."""
        matched = {125: 131, 126: 132, 70: 70}
        for before, now, only in [(("125", "126"), ("131", "132"), True), ((), (), True),
                                  (("1088",), ("544",), False), (("125",), ("130",), False),
                                  (("125",), ("131", "4096"), False), (("NaN (0x7ff8000000000000)",), ("1",), False)]:
            with self.subTest(before=before, now=now):
                self.assertEqual(verdict.only_lines_moved(before, now, matched), only)


    def test_what_the_program_builds_told_only_where_it_builds_otherwise(self):
        """A function outside the lookups whose code holds the assertions' line numbers, moved by
        lines added above it, builds nothing otherwise; another value it holds does, unless a
        lookup's own code changed with it (the lookup inlined into it)."""
        old = [f"// line {n}" for n in range(1, 141)]
        new = ["// added"] * 6 + old
        main = ("lea (%rip),%rcx # = \"int program_main()\"", "mov $0x7d,%edx", "call <__assert_fail@plt>")
        moved_lines = tuple(row.replace("0x7d", "0x83") for row in main)
        other_value = tuple(row.replace("0x7d", "0x1000") for row in main)
        lookup = verdict.Code("map_lookup(char const*)", ("ret",), ("nop", "ret"))
        for case, now, also, told in [("its line numbers moved", moved_lines, (), False),
                                      ("another value", other_value, (), True),
                                      ("another value, a lookup's code changed too", other_value, (lookup,), False)]:
            with self.subTest(case):
                code = (verdict.Code("program_main()", main, now, outside=True), *also)
                built = verdict.built_changes(code, {"program": old}, {"program": new})
                self.assertEqual([b.function for b in built], ["program_main()"] if told else [])


class Structure(unittest.TestCase):
    @staticmethod
    def changed(name, **counts):
        figures = made()
        next(c for c in figures["cases"] if c["name"] == name).update(counts)
        return figures

    # One made-up fault of each kind, and how it must be named.
    ROWS = [
        ("an index that hashes twice", "map_lookup/workload", {"string_hashes": 16000},
         "map_lookup/workload: 16000 string_hashes in 8000 lookups, expected 1 a lookup"),
        ("an index that allocates its key", "map_lookup/position:136", {"allocations": 1000},
         "map_lookup/position:136: 1000 allocations in 1000 lookups, expected 0 a lookup"),
        ("an index that compares strings", "map_lookup/position:1", {"string_compares": 1000},
         "map_lookup/position:1: 1000 string_compares in 1000 lookups, expected 0 a lookup"),
        ("a scan that stops short", "linear_lookup/position:272", {"string_compares": 271000},
         "linear_lookup/position:272: 271000 string_compares in 1000 lookups, expected 272 a lookup"),
        ("a scan past the end for a name the table lacks", "linear_lookup/position:545",
         {"string_compares": 545000},
         "linear_lookup/position:545: 545000 string_compares in 1000 lookups, expected 544 a lookup"),
        ("a scan that hashes", "linear_lookup/workload", {"string_hashes": 8000},
         "linear_lookup/workload: 8000 string_hashes in 8000 lookups, expected 0 a lookup"),
        ("a scan that allocates", "linear_lookup/position:1", {"allocations": 1},
         "linear_lookup/position:1: 1 allocations in 1000 lookups, expected 0 a lookup"),
        ("an index that hashes with a function of its own", "map_lookup/position:544", {"string_hashes": 0},
         "map_lookup/position:544: the library's string hash was called 0 times in 1000 lookups, where the index is "
         "to call it once a lookup: an index with a hash of its own is a change of design, and the structure "
         "check's rule must change with it (structure_faults, bench/costs/verdict.py)"),
        ("a scan that compares nothing", "linear_lookup/position:136", {"string_compares": 0},
         "linear_lookup/position:136: 0 string_compares in 1000 lookups, expected 136 a lookup"),
        ("no instructions", "linear_lookup/position:1", {"instructions_per_lookup": 0},
         "linear_lookup/position:1: no instructions measured"),
        ("no call counts", "map_lookup/position:1", {"allocations": None}, "map_lookup/position:1: no call counts"),
        ("a scan that does not grow with the position", "linear_lookup/position:544",
         {"instructions_per_lookup": 599},
         "linear_lookup/position:544: 599 instructions a lookup, not 20 times the 30 at position:1"),
        ("an index dearer at 544", "map_lookup/position:544", {"instructions_per_lookup": 316},
         "map_lookup/position:544: 316 instructions a lookup, not within 1.8 times the 175 at position:272"),
        ("an index cheaper at 544", "map_lookup/position:544", {"instructions_per_lookup": 97},
         "map_lookup/position:544: 97 instructions a lookup, not within 1.8 times the 175 at position:272"),
    ]

    def test_faults(self):
        listed, events = cases.project_cases()
        self.assertEqual(verdict.structure_faults(made(), listed, events), [])
        for case, name, counts, fault in self.ROWS:
            with self.subTest(case):
                self.assertEqual(verdict.structure_faults(self.changed(name, **counts), listed, events), [fault])

    def test_every_count_zero(self):
        listed, events = cases.project_cases()
        figures = made()
        for case in figures["cases"]:
            case.update(string_compares=0, string_hashes=0, allocations=0)
        self.assertEqual(len(verdict.structure_faults(figures, listed, events)), len(figures["cases"]))

    def test_cases_missing_or_unknown(self):
        listed, events = cases.project_cases()
        figures = made()
        figures["cases"][0]["name"] = "linear_lookup/position:2"
        self.assertEqual(verdict.structure_faults(figures, listed, events),
                         ["linear_lookup/position:1: not measured",
                          "linear_lookup/position:2: not a case of lookup_cases.h"])

    def test_dashboard_figures(self):
        figures = made(linear_lookup__workload=Decimal("12877.305"), map_lookup__workload=Decimal("176.4175"))
        self.assertEqual(verdict.dashboard_figures(figures), [
            ("linear_instructions", "12877.305"), ("map_instructions", "176.4175"), ("instruction_ratio", "72.99")])


if __name__ == "__main__":
    unittest.main()
