#!/usr/bin/env python3
"""Unit tests of the exact costs' tool (bench/costs, behind bench/instructions.py) on made-up
figures, dumps, build trees and repositories: each verdict and its breakdown as data, each
refusal, the exactness of every figure and the bytes it records. Nothing is measured.
INSTRUCTIONS_STAND_IN names a file run first that replaces part of the tool, for the canary
that proves these tests can fail."""

import contextlib
import io
import json
import os
import re
import runpy
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
# pylint: disable=wrong-import-position
from costs import baselines, callgrind, cases, cli, disassembly, dumps, history, modes, report, revision, store  # noqa: E402
from costs import driver, gitrepo, steps, tree, worktree  # noqa: E402
from costs import verdict  # noqa: E402
from costs import figures as saved  # noqa: E402

if os.environ.get("INSTRUCTIONS_STAND_IN"):
    runpy.run_path(os.environ["INSTRUCTIONS_STAND_IN"])

BUILD_ID = "93ac61ec5a8eb1396f9fbd350e3169a558528a40"
REBUILT = "f87f3a7b00000000000000000000000000000000"
TOOLCHAIN = {
    "compiler": "GCC 12.2.0",
    "c_library": f"glibc 2.36, libc.so.6, build-id {BUILD_ID}",
    "cxx_library": "libstdc++ 20220819, libstdc++.so.6.0.30, build-id 289ee39f",
    "valgrind": "valgrind-3.19.0",
    "cpu": "Intel(R) Core(TM) i7-4910MQ CPU @ 2.90GHz",
    "flags": "-O3 -DNDEBUG",
}
STRCMP, HASH, MEMCMP, MEMCPY, STRLEN = ("__strcmp_avx2", "std::_Hash_bytes(void const*, unsigned long, "
                                        "unsigned long)", "__memcmp_avx2_movbe",
                                        "__memcpy_avx_unaligned_erms", "__strlen_avx2")
INDEX_PARTS = {"map_lookup(char const*)": (1, 83), HASH: (1, 49), MEMCMP: (1, 18), MEMCPY: (1, 12),
               STRLEN: (1, 13)}
INDEX_LINES = {"test_ro_vek_0001.cpp:80": 4, "test_ro_vek_0001.cpp:81": 3,
               "/usr/include/c++/12/bits/basic_string.h:234": 3}


def made(parts=None, lines=None, **per_lookup):
    """Made-up figures of every case, as -o saves them: the scan 10 instructions an entry of
    its own and 20 in strcmp, the index 175 in five parts, each with the calls that it must
    make. `parts` changes a case's parts ({case: {function: (calls, instructions) or None}}),
    `lines` its lines, and the case's figure follows; `per_lookup` sets a case's figure in its
    own code, with / in its name written as __ and : as _."""
    listed, events = cases.project_cases()
    found = {"toolchain": dict(TOOLCHAIN), "cases": [], "parts": [], "lines": []}
    for name, lookup, position, kind in listed:
        lookups = 8000 if kind == "workload" else 1000
        scan = lookup == "linear_lookup"
        own = f"{lookup}(char const*)"
        its = ({own: (1, 10 * min(position, events)), STRCMP: (min(position, events), 20 * min(position, events))}
               if scan else dict(INDEX_PARTS))
        key = name.replace("/", "__").replace(":", "_")
        if key in per_lookup:
            its[own] = (1, per_lookup[key] - (sum(i for _, i in its.values()) - its[own][1]))
        for function, change in (parts or {}).get(name, {}).items():
            its.pop(function) if change is None else its.__setitem__(function, change)
        figure = sum(Fraction(i) for _, i in its.values())
        found["cases"].append({"name": name, "instructions_per_lookup": saved.exact(figure), "lookups": lookups,
                               "instructions": int(figure * lookups),
                               "string_compares": min(position, events) * lookups if scan else 0,
                               "string_hashes": 0 if scan else lookups, "allocations": 0})
        found["parts"] += [{"case": name, "function": f, "calls_per_lookup": c, "instructions_per_lookup": i}
                           for f, (c, i) in its.items()]
        its_lines = {} if scan else dict(INDEX_LINES)
        its_lines.update((lines or {}).get(name, {}))
        found["lines"] += [{"case": name, "line": where, "instructions_per_lookup": cost}
                           for where, cost in its_lines.items() if cost is not None]
    return found


def with_toolchain(figures, **changes):
    figures["toolchain"].update(changes)
    return figures


def dearer_by_one(figures, name):
    """A copy of saved figures with the case `name` one instruction a lookup dearer, in its
    lookup's own code."""
    figures = json.loads(saved.render(figures), parse_float=Decimal)
    case = next(c for c in figures["cases"] if c["name"] == name)
    case.update(instructions_per_lookup=case["instructions_per_lookup"] + 1,
                instructions=case["instructions"] + case["lookups"])
    own = next(p for p in figures["parts"] if p["case"] == name and p["function"] == cases.lookup_function(name))
    own["instructions_per_lookup"] += 1
    return figures


def held(baseline, measured, limit="0"):
    return verdict.compare(verdict.Comparison(baseline, measured, "bench/baselines/default.json",
                                              verdict.parse_limit(limit), ("bench/instructions.py -b build-default -u",)))


def called_from(figures, callers):
    """Figures whose parts are called from the functions named: {function: [caller, ...]}."""
    for row in figures["parts"]:
        if row["function"] in callers:
            row["callers"] = list(callers[row["function"]])
    return figures


INDEX_CASES = [f"map_lookup/position:{p}" for p in (136, 272, 407, 544)]
TWICE = {name: {MEMCPY: (2, 24), "map_lookup(char const*)": (1, 112)} for name in INDEX_CASES}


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
                self.assertEqual(got.status, status, report.text(got))
                self.assertEqual([c.name for c in got.dearer], dearer)
                self.assertEqual([c.name for c in got.cheaper], cheaper)

    def test_exact_change(self):
        got = held(made(map_lookup__workload=Decimal("176.417375")), made(map_lookup__workload=Decimal("176.4175")))
        case = got.dearer[0]
        self.assertEqual((case.before, case.now, case.change), (Decimal("176.417375"), Decimal("176.4175"),
                                                                Decimal("0.000125")))
        self.assertEqual(report.percent(case), "+0.000%")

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


class Breakdown(unittest.TestCase):
    """Under each case that moved, the parts and lines that moved, as data."""

    def test_parts_that_moved(self):
        own, part = "map_lookup(char const*)", verdict.Part
        construct = "std::string::_M_construct<char const*>(char const*, char const*)"
        # (case, parts now, callers before and now, the parts that moved, the last one's row as the text shows it)
        rows = [
            ("the key copied twice", TWICE, ({}, {}),
             [part(own, True, 83, 112, 1, 1), part(MEMCPY, False, 12, 24, 1, 2)], "12 -> 24 +12 calls 1 -> 2"),
            ("a part that appears", {n: {STRCMP: (1, 30)} for n in INDEX_CASES}, ({}, {STRCMP: [own]}),
             [part(STRCMP, False, None, 30, None, 1, (own,))], "(none) -> 30 +30 appeared, calls 1, from map_lookup(…)"),
            ("a part that vanishes", {n: {STRLEN: None, own: (1, 100)} for n in INDEX_CASES}, ({STRLEN: [own]}, {}),
             [part(own, True, 83, 100, 1, 1), part(STRLEN, False, 13, None, 1, None, (own,))],
             "13 -> (none) -13 vanished, calls 1 before, from map_lookup(…)"),
            ("a part called from elsewhere now", TWICE, ({MEMCPY: [own]}, {MEMCPY: [construct]}),
             [part(own, True, 83, 112, 1, 1), part(MEMCPY, False, 12, 24, 1, 2, (construct,))],
             "12 -> 24 +12 calls 1 -> 2, from std::string::_M_construct<…>(…)"),
        ]
        for case, parts, (callers_before, callers_now), moved, shown in rows:
            with self.subTest(case):
                got = held(called_from(made(), callers_before), called_from(made(parts=parts), callers_now))
                self.assertEqual([c.name for c in got.dearer], INDEX_CASES)
                self.assertEqual(list(got.dearer[0].parts), moved)
                text = [" ".join(row.split()) for row in report.text(got)]
                self.assertIn(f"{moved[-1].function} {shown}", text)

    def test_lines_that_moved(self):
        lines = {n: {"test_ro_vek_0001.cpp:80": 9, "test_ro_vek_0001.cpp:83": 2} for n in INDEX_CASES}
        got = held(made(), made(parts=TWICE, lines=lines))
        self.assertEqual(list(got.dearer[0].lines), [verdict.Line("test_ro_vek_0001.cpp:80", None, "", 4, 9),
                                                     verdict.Line("test_ro_vek_0001.cpp:83", None, "", None, 2)])

    def test_lines_matched_by_their_text(self):
        program = ["static int f()", "{", "    return g();", "}", "static int h()", "{", "    return 1;", "}"]
        # A comment above: every line moves down one; line 3 got dearer, h's return was rewritten
        # in place, and dearer.
        now_program = program[:1] + ["// note"] + program[1:6] + ["    return 2;", "}"]

        def at(figures, text_lines, costs):
            figures["program"] = text_lines
            figures["lines"] = [r for r in figures["lines"] if r["case"] != "map_lookup/position:136"] + [
                {"case": "map_lookup/position:136", "line": f"test_ro_vek_0001.cpp:{n}", "instructions_per_lookup": c,
                 "text": text_lines[n - 1]} for n, c in costs.items()] + [
                {"case": "map_lookup/position:136", "line": "/usr/include/c++/12/bits/basic_string.h:234",
                 "instructions_per_lookup": 3, "text": "{ return _M_dataplus._M_p; }"}]
            return figures

        before = at(made(), program, {2: 7, 3: 3, 4: 8, 7: 1})
        now = at(made(parts=TWICE), now_program, {3: 7, 4: 9, 5: 8, 8: 2})
        got = held(before, now).dearer[0]
        self.assertEqual(list(got.lines), [verdict.Line("test_ro_vek_0001.cpp:4", "test_ro_vek_0001.cpp:3",
                                                        "    return g();", 3, 9),
                                           verdict.Line("test_ro_vek_0001.cpp:8", "test_ro_vek_0001.cpp:7",
                                                        "    return 2;", 1, 2)])
        self.assertEqual([report.line_label(line) for line in got.lines], ["line 4 (was 3)", "line 8 (was 7)"])

    def test_a_line_edited_in_place_is_the_same_line(self):
        # Two lines replaced by one are not paired with it; one line replaced by one is.
        old = {"program": ["a", "b", "c", "d", "e", "f"]}
        new = {"program": ["a", "X", "d", "Y", "f"]}
        self.assertEqual(verdict.program_lines(old, new), {1: 1, 4: 3, 5: 4, 6: 5})

    def test_each_line_once_with_what_lies_beneath_it(self):
        """Lines through inlining: each line of the program once, in the order of the code, with
        the library's lines and calls beneath it, matched across an inserted helper and lines on
        both sides of a power of ten."""
        program = [f"line {n};" for n in range(1, 121)]
        program[98], program[99], program[100] = "    auto key = std::string(name);", "    x;", "    y;"
        # A helper of three lines inserted above line 99: 99 becomes 102, and so on.
        now_program = program[:90] + ["int helper() {", "    y;", "}"] + program[90:]

        def at(text_lines, rows, **per_lookup):
            figures = made(**per_lookup)
            figures["program"] = text_lines
            figures["lines"] = [r for r in figures["lines"] if r["case"] != "map_lookup/position:136"] + [
                {"case": "map_lookup/position:136", "line": where, "instructions_per_lookup": cost, "text": "",
                 **({"under": under} if under else {})} for under, where, cost in rows]
            return figures

        p = "test_ro_vek_0001.cpp"
        before = at(program, [(None, f"{p}:9", 5), (None, f"{p}:99", 20), (f"{p}:99", "call strlen", 13),
                              (f"{p}:99", "/usr/include/c++/12/bits/char_traits.h:395", 7), (None, f"{p}:100", 4),
                              (None, f"{p}:101", 6)])
        now = at(now_program, [(None, f"{p}:9", 5), (None, f"{p}:102", 40), (f"{p}:102", "call strlen", 26),
                               (f"{p}:102", "/usr/include/c++/12/bits/char_traits.h:395", 14),
                               (None, f"{p}:103", 3), (None, f"{p}:104", 6), (None, f"{p}:92", 9)],
                 map_lookup__position_136=200)
        got = held(before, now).cases[8]
        self.assertEqual([(line.where, line.was, line.under) for line in got.lines],
                         [(f"{p}:92", None, None),
                          (f"{p}:102", f"{p}:99", None),
                          ("/usr/include/c++/12/bits/char_traits.h:395", None, f"{p}:102"),
                          ("call strlen", None, f"{p}:102"),
                          (f"{p}:103", f"{p}:100", None)])
        rows = report.program_line_rows(got.lines)
        self.assertEqual([row.split()[:2] for row in rows],
                         [["line", "92"], ["line", "102"], ["call", "strlen"], ["char_traits.h:395", "7"],
                          ["line", "103"]])

    def test_machine_code_of_what_moved(self):
        own = "map_lookup(char const*)"
        def code(figures, instructions):
            figures["code"] = [{"function": own, "instruction": i} for i in instructions] + [
                {"function": "linear_lookup(char const*)", "instruction": "ret"}]
            return figures
        # An instruction inserted: each jump after it lands 5 bytes further into the function.
        before = ("mov %rdi,%rbx", "call <strlen@plt>", "je <map_lookup(char const*)+0x20>",
                  "jmp <map_lookup(char const*)+0x2c>", "ret")
        now = ("mov %rdi,%rbx", "call <strlen@plt>", "call <memcpy@plt>", "je <map_lookup(char const*)+0x25>",
               "jmp <map_lookup(char const*)+0x31>", "ret")
        got = held(code(made(), before), code(made(parts=TWICE), now))
        self.assertEqual(got.code, (verdict.Code(own, before, now),))
        text = report.text(got)
        self.assertIn("  map_lookup(…): 5 -> 6 instructions", text)
        diff = text[text.index("  map_lookup(…): 5 -> 6 instructions") + 1:]
        self.assertEqual([row for row in diff if row.startswith(("    +", "    -"))], ["    +call <memcpy@plt>"],
                         "\n".join(text))
        self.assertIn("     je <map_lookup(…)>", diff)
        self.assertNotIn("linear_lookup(…):", "\n".join(text))
        # The figures moved, the program's code did not: a library or the toolchain moved them.
        same = held(code(made(), ["ret"]), code(made(parts=TWICE), ["ret"]))
        self.assertEqual(same.code, ())
        self.assertIn("  No function of the program changed its machine code: the change is in a library or the "
                      "toolchain (or in the harness around the program).", report.text(same))
        # A function that no lookup runs changed: named as such, and no library is blamed.
        index = [{"function": "build_index()", "instruction": "mov $0x880,%esi"}]
        outside = held({**code(made(), ["ret"]), "code": code(made(), ["ret"])["code"] + index},
                       {**code(made(parts=TWICE), ["ret"]),
                        "code": code(made(), ["ret"])["code"] + [{"function": "build_index()",
                                                                  "instruction": "mov $0x440,%esi"}]})
        self.assertEqual([(c.function, c.outside) for c in outside.code], [("build_index()", True)])
        text = "\n".join(report.text(outside))
        self.assertIn("build_index(): 1 -> 1 instructions, outside the lookups: it moves them through what it builds", text)
        self.assertNotIn("the change is in a library", text)
        self.assertIn("  Machine code: not compared, a side kept none (record it again).",
                      report.text(held(made(), made(parts=TWICE))))

    def test_cases_that_moved_the_same_way_are_one_group(self):
        """One heading for the cases whose parts and lines moved alike, and under each heading
        its own lines."""
        alike = {n: {"test_ro_vek_0001.cpp:80": 5} for n in INDEX_CASES}
        # (case, parts, lines, {the heading's cases: the line rows beneath it})
        rows = [
            ("other parts", dict(TWICE, **{"map_lookup/position:1": {MEMCPY: (2, 26)}}), alike,
             {("map_lookup/position:1",): [], tuple(INDEX_CASES): ["line 80 4 -> 5 +1"]}),
            ("the same parts, other lines", TWICE, dict(alike, **{INDEX_CASES[0]: {"test_ro_vek_0001.cpp:80": 9}}),
             {tuple(INDEX_CASES[:1]): ["line 80 4 -> 9 +5"], tuple(INDEX_CASES[1:]): ["line 80 4 -> 5 +1"]}),
        ]
        for case, parts, lines, shown in rows:
            with self.subTest(case):
                got = held(made(), made(parts=parts, lines=lines))
                self.assertEqual([tuple(names) for names, _ in verdict.groups(got.dearer)], list(shown))
                text = report.text(got)
                for names, line_rows in shown.items():
                    start = text.index(f"  {', '.join(names)}:")
                    end = next((i for i in range(start + 1, len(text)) if not text[i].startswith("    ")), len(text))
                    self.assertEqual([" ".join(row.split()) for row in text[start + 1:end]
                                      if row.lstrip().startswith("line ")], line_rows, "\n".join(text))

    def test_no_parts_on_one_side(self):
        baseline = made()
        del baseline["parts"], baseline["lines"]
        got = held(baseline, made(parts=TWICE))
        self.assertEqual((got.dearer[0].parts, got.dearer[0].lines), (None, None))
        self.assertIn("    no parts to compare: a side was recorded without them (record it again)",
                      report.text(got))

    def test_reported(self):
        got = held(made(), made(parts=TWICE))
        text = report.text(got)
        self.assertIn(f"  {', '.join(INDEX_CASES)}:", text)
        self.assertTrue(any(re.fullmatch(rf"    {re.escape(MEMCPY)} +12 -> 24 +\+12  calls 1 -> 2", line)
                            for line in text), "\n".join(text))
        data = json.loads(report.as_json(got), parse_float=Decimal)
        self.assertEqual(data["status"], 1)
        self.assertEqual([c["name"] for c in data["cases"] if c["outcome"] == "dearer"], INDEX_CASES)
        self.assertEqual(data["cases"][8]["parts"][1], {
            "function": MEMCPY, "lookup_itself": False, "before": 12, "now": 24, "change": 12,
            "calls_before": 1, "calls_now": 2, "callers": []})
        self.assertAlmostEqual(float(data["cases"][8]["percent"]), 23.428571428571427)  # 164/7: no exact decimal

    def test_markdown_summary(self):
        parts = dict(TWICE, **{"map_lookup/workload": {MEMCPY: (2, 24), "map_lookup(char const*)": (1, 112)}})
        now = made(parts=parts, lines={n: {"test_ro_vek_0001.cpp:80": 9} for n in INDEX_CASES})
        for row in now["lines"]:
            row["text"] = "    const std::string key(name);" if row["line"].endswith(":80") else ""
        markdown = report.markdown(held(made(), now)).splitlines()
        # The program's line, its cost in the baseline first.
        self.assertIn(f"| {', '.join(f'`{n}`' for n in INDEX_CASES)} | line 80 | 4 | 9 | +5 | "
                      "`const std::string key(name);` |", markdown)
        self.assertEqual(markdown[:3], ["### Instructions per lookup: dearer", "",
                                        "`map_lookup` is dearer: +41 instructions a lookup on its workload (+23.429%), "
                                        "5 of its 7 cases moved, against bench/baselines/default.json."])
        self.assertIn("| `map_lookup/position:136` | 175 | 216 | +41 (+23.429%) |", markdown)
        self.assertEqual([row for row in markdown[:markdown.index("<details><summary>Where the instructions went</summary>")]
                          if row.startswith("| `")],
                         [f"| `{n}` | 175 | 216 | +41 (+23.429%) |" for n in INDEX_CASES + ["map_lookup/workload"]])
        self.assertIn("9 other cases as before.", markdown)
        self.assertIn("<details><summary>Where the instructions went</summary>", markdown)
        self.assertEqual(markdown[-1], "</details>")
        both = report.markdown(held(made(), made(map_lookup__position_1=170, linear_lookup__position_136=4200)))
        self.assertTrue(both.startswith("### Instructions per lookup: dearer and cheaper\n\n`linear_lookup` is "
                                        "dearer: +120 instructions a lookup at position:136 (+2.941%), 1 of its 7 "
                                        "cases moved; `map_lookup` is cheaper: -5 instructions a lookup at "
                                        "position:1 (-2.857%), 1 of its 7 cases moved, against "), both)
        for status, figures, heading in [(0, made(), "as before"), (0, made(map_lookup__position_1=Decimal("175.1")),
                                                                    "as before")]:
            with self.subTest(heading):
                got = held(made(), figures, "1")
                self.assertEqual(got.status, status)
                self.assertTrue(report.markdown(got).startswith(f"### Instructions per lookup: {heading}\n"))
        self.assertIn("No case differs from bench/baselines/default.json by more than 1%.",
                      report.markdown(held(made(), made(map_lookup__position_1=Decimal("175.1")), "1")))

    def test_every_row_fits(self):
        long = "std::_Hashtable<" + ", ".join(["std::__cxx11::basic_string<char, std::char_traits<char>>"] * 12) + \
            ">::find(std::__cxx11::basic_string<char, std::char_traits<char>> const&)"
        caller = "std::unordered_map<" + ", ".join(["std::__cxx11::basic_string<char>"] * 6) + \
            ">::find(std::__cxx11::basic_string<char, std::char_traits<char>> const&)"
        parts = {n: {long: (1, 60), STRCMP: (1, 30)} for n in INDEX_CASES}
        lines = {n: {"test_ro_vek_0001.cpp:81": 9} for n in INDEX_CASES}
        # One part called from a long name, folded to fit; one called from more than a row holds.
        now = called_from(made(parts=parts, lines=lines),
                          {long: [caller], STRCMP: ["map_lookup(char const*)", long, caller]})
        now["code"] = [{"function": long, "instruction": f"call <{long}+0x{k:x}>"} for k in range(200)]
        before = made()
        before["code"] = [{"function": long, "instruction": "ret"}]
        got = held(before, now)
        got.note = "A note that says why this baseline was taken, " * 8
        # The same move found by the search, and the history of its two commits, whose subjects run on.
        steps = [history.Step(f"{i:040x}", f"c{i}", "A subject that runs on " + "and on " * 30, "2026-12-24")
                 for i in range(2)]
        found = history.bisect(steps, [before, now].__getitem__)
        searched = [verdict.compare(verdict.Comparison(before, now, report.step_before(steps[0])))]
        for form, rows, breakdown in [
                ("the verdict", report.text(got), True),
                ("the search", report.bisection_text(found, searched), True),
                ("the history", report.history_text(history.history(steps, [before, now].__getitem__)), False)]:
            with self.subTest(form):
                self.assertEqual([row for row in rows if len(row) > report.WIDTH], [])
                if breakdown:
                    self.assertIn("    std::_Hashtable<…>::find(…)", "\n".join(rows))
                    self.assertTrue(any(row.endswith(", calls 1, from std::unordered_map<…>::find(…)") for row in rows),
                                    "\n".join(rows))
                    # The hunk's heading, the instruction taken away and the 200 added: 202 rows of the diff.
                    self.assertIn(f"    ... {202 - report.CODE_ROWS} more rows: both sides' code is whole in the "
                                  "JSON (--json FILE)", rows)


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
        ("no toolchain", '{"cases": [%s]}' % CASE, "does not say what toolchain it was measured on: measure again"),
        ("a toolchain part missing", ONE.replace('"cpu"', '"processor"') % (CASE, ""),
         "does not say what toolchain it was measured on: no cpu; measure again"),
    ]

    def test_refused(self):
        for case, text, message in self.REFUSED:
            with self.subTest(case), self.assertRaisesRegex(saved.Refusal, re.escape(message)):
                saved.parse_figures(text, "made.json")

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

    def test_a_huge_change_is_shown_exactly(self):
        got = held(made(), made(map_lookup__workload=10**400))
        self.assertRegex(report.percent(got.dearer[0]), r"^\+571428571[0-9]{390,}\.[0-9]{3}%$")


class Dumps(unittest.TestCase):
    FIND = "std::_Hashtable<std::string, int>::find(std::string const&)"
    # 8000 lookups; in a lookup: map_lookup 4 instructions of its own, strlen 3, find 5 and the
    # hash 8 (called from both); and now and then strcmp and allocations, operator new's malloc
    # counted once.
    DUMP = f"""\
cmd: /b/bench/lookup_instructions
desc: Trigger: Client Request: map_lookup/workload
ob=/b/bench/lookup_instructions
fl=/src/bench/lookup_instructions.cpp
fn=(anonymous namespace)::measure_all()
12 100
cfn=map_lookup(char const*)
calls=5000 12
12 100170
cfn=map_lookup(char const*)
calls=3000 12
12 60000
fn=(below main)
cfn=(anonymous namespace)::measure_all()
calls=0 1
1 160270
fl=/src/tests/../test_ro_vek_0001.cpp
fn=map_lookup(char const*)
80 8000
fi=/usr/include/c++/12/bits/basic_string.h
234 16000
cob=/usr/lib/libc.so.6
cfn=__strlen_avx2
calls=8000 0
234 24000
cfn=__strcmp_avx2
calls=7 0
234 70
cfn={FIND}
calls=8000 0
234 104000
cfn=std::_Hash_bytes(void const*, unsigned long, unsigned long)
calls=8000 0
234 32000
cfn=operator new(unsigned long)
calls=3 0
1 60
cfn=malloc
calls=4 0
1 40
fe=/src/test_ro_vek_0001.cpp
81 8000
fl=/usr/include/c++/12/bits/hashtable.h
fn={FIND}
1640 40000
cfn=std::_Hash_bytes(void const*, unsigned long, unsigned long)
calls=8000 0
1641 32000
ob=/usr/lib/libc.so.6
fl=???
fn=__strlen_avx2
0 24000
fn=__strcmp_avx2
0 70
fn=malloc
0 70
ob=/usr/lib/libstdc++.so.6
fn=std::_Hash_bytes(void const*, unsigned long, unsigned long)
0 64000
fn=operator new(unsigned long)
0 30
cfn=malloc
calls=3 0
0 30
"""
    HASH = "std::_Hash_bytes(void const*, unsigned long, unsigned long)"

    def test_the_whole_call_tree(self):
        dump = dumps.read_dump(self.DUMP)
        self.assertEqual(dumps.call_tree(dump, "map_lookup(char const*)"), [
            "map_lookup(char const*)", "__strlen_avx2", "__strcmp_avx2", self.FIND, self.HASH,
            "operator new(unsigned long)", "malloc"])
        texts = {("/src/test_ro_vek_0001.cpp", 80): "{", ("/src/test_ro_vek_0001.cpp", 81): "    return x;"}
        case, parts, lines = dumps.case_figures(dump, "/src", lambda file, line: texts.get((file, line)))
        self.assertEqual({k: case[k] for k in ("lookups", "instructions", "string_compares", "string_hashes",
                                               "allocations")},
                         {"lookups": 8000, "instructions": 160170, "string_compares": 7, "string_hashes": 16000,
                          "allocations": 7})
        self.assertEqual(case["instructions_per_lookup"], Decimal("20.02125"))
        self.assertEqual([(p["function"], p["calls_per_lookup"], p["instructions_per_lookup"], p["callers"])
                          for p in parts], [
            ("map_lookup(char const*)", 1, 4, []),
            ("__strcmp_avx2", Decimal("0.000875"), Decimal("0.00875"), ["map_lookup(char const*)"]),
            ("__strlen_avx2", 1, 3, ["map_lookup(char const*)"]),
            ("malloc", Decimal("0.000875"), Decimal("0.00875"), ["map_lookup(char const*)", "operator new(unsigned long)"]),
            ("operator new(unsigned long)", Decimal("0.000375"), Decimal("0.00375"), ["map_lookup(char const*)"]),
            (self.HASH, 2, 8, ["map_lookup(char const*)", self.FIND]),
            (self.FIND, 1, 5, ["map_lookup(char const*)"])])
        self.assertEqual(sum(Fraction(p["instructions_per_lookup"]) for p in parts), Fraction("20.02125"))
        # The driver's own lines, the program's first, with their text; none of the libraries'.
        self.assertEqual([(r["line"], r["instructions_per_lookup"], r["text"]) for r in lines], [
            ("test_ro_vek_0001.cpp:80", 1, "{"), ("test_ro_vek_0001.cpp:81", 1, "    return x;"),
            ("/usr/include/c++/12/bits/basic_string.h:234", 2, ""),
            ("/usr/include/c++/12/bits/hashtable.h:1640", 5, "")])

    def test_code_outside_the_lookups_is_refused(self):
        # measure_all also calls strlen: its own instructions are no longer all the lookups'.
        text = self.DUMP.replace("fn=(below main)", "cfn=__strlen_avx2\ncalls=1 0\n12 5\nfn=(below main)").replace(
            "0 24000", "0 24005")
        with self.assertRaisesRegex(saved.Refusal, r"map_lookup/workload: the functions that map_lookup\(char const\*\) "
                                                   r"runs executed 160175 instructions, and its calls 160170"):
            dumps.case_figures(dumps.read_dump(text), "/src")

    # 100 lookups, by instruction: map_lookup's key built from basic_string.h's code inlined
    # into line 80, strlen called from it, the out-of-line find (the library's template, no line
    # of the program in it) called from line 80 too, and line 81's return.
    BY_INSTRUCTION = """\
cmd: /b/bench/lookup_instructions
desc: Trigger: Client Request: map_lookup/position:1
positions: instr line
ob=/b/bench/lookup_instructions
fl=/src/bench/lookup_instructions.cpp
fn=run_case()
0x10 12 100
cfn=map_lookup(char const*)
calls=100 0x3000 79
0x14 12 4500
fl=/src/test_ro_vek_0001.cpp
fn=map_lookup(char const*)
0x3000 79 200
fi=/usr/include/c++/12/bits/basic_string.h
0x3004 200 300
cob=/usr/lib/libc.so.6
cfn=__strlen_avx2
calls=100 0x9000 10
0x3008 395 1300
fe=/src/test_ro_vek_0001.cpp
cfn=find(std::string const&)
calls=100 0x4000 1640
0x300c 80 2500
0x3010 81 200
fl=/usr/include/c++/12/bits/hashtable.h
fn=find(std::string const&)
0x4000 1640 2000
cob=/usr/lib/libc.so.6
cfn=__memcmp_avx2_movbe
calls=100 0x9100 1
0x4004 1645 500
ob=/usr/lib/libc.so.6
fl=strlen-avx2.S
fn=__strlen_avx2
0x9000 10 1300
fn=__memcmp_avx2_movbe
0x9100 1 500
"""

    def test_each_line_of_the_program_with_all_it_runs(self):
        frame = __import__("costs.inlining", fromlist=["Frame"]).Frame
        here, string = "/src/test_ro_vek_0001.cpp", "/usr/include/c++/12/bits/basic_string.h"
        chains = {0x3000: [frame("map_lookup", here, 79)],
                  0x3004: [frame("basic_string", string, 200), frame("map_lookup", here, 80)],
                  0x3008: [frame("length", "/usr/include/c++/12/bits/char_traits.h", 395),
                           frame("basic_string", string, 635), frame("map_lookup", here, 80)],
                  0x300c: [frame("map_lookup", here, 80)], 0x3010: [frame("map_lookup", here, 81)],
                  0x4000: [frame("find", "/usr/include/c++/12/bits/hashtable.h", 1640)],
                  0x4004: [frame("find", "/usr/include/c++/12/bits/hashtable.h", 1645)]}
        case, _, lines = dumps.case_figures(dumps.read_dump(self.BY_INSTRUCTION), "/src",
                                            lambda file, line: f"text of {line}", chains)
        self.assertEqual([(r["line"], r.get("under"), r["instructions_per_lookup"]) for r in lines], [
            ("test_ro_vek_0001.cpp:79", None, 2),
            ("test_ro_vek_0001.cpp:80", None, 41),
            (f"{string}:200", "test_ro_vek_0001.cpp:80", 3),
            ("call __strlen_avx2", "test_ro_vek_0001.cpp:80", 13),
            ("call find(std::string const&)", "test_ro_vek_0001.cpp:80", 25),
            ("test_ro_vek_0001.cpp:81", None, 2)])
        self.assertEqual(sum(r["instructions_per_lookup"] for r in lines if "under" not in r),
                         case["instructions_per_lookup"])
        self.assertEqual(lines[1]["text"], "text of 80")

    def test_lines_in_the_order_of_their_numbers(self):
        """The records in the order of the code, by number: line 99 before line 100, the
        program's and a header's beneath it alike."""
        frame = __import__("costs.inlining", fromlist=["Frame"]).Frame
        here, string = "/src/test_ro_vek_0001.cpp", "/usr/include/c++/12/bits/basic_string.h"
        # A second instruction of the header inlined into the key's line.
        dump = dumps.read_dump(self.BY_INSTRUCTION.replace("0x3004 200 300\n", "0x3004 200 300\n0x3006 201 100\n")
                               .replace("0x14 12 4500", "0x14 12 4600"))
        # (case, the program's three lines, the header's two lines beneath the second)
        for case, (first, key, last), (header, other) in [("two digits", (79, 80, 81), (200, 201)),
                                                          ("either side of 100", (98, 99, 100), (99, 100)),
                                                          ("either side of 1000", (999, 1000, 1001), (9, 10))]:
            with self.subTest(case):
                chains = {0x3000: [frame("map_lookup", here, first)],
                          0x3004: [frame("basic_string", string, header), frame("map_lookup", here, key)],
                          0x3006: [frame("basic_string", string, other), frame("map_lookup", here, key)],
                          0x3008: [frame("basic_string", string, 635), frame("map_lookup", here, key)],
                          0x300c: [frame("map_lookup", here, key)], 0x3010: [frame("map_lookup", here, last)],
                          0x4000: [frame("find", "/usr/include/c++/12/bits/hashtable.h", 1640)],
                          0x4004: [frame("find", "/usr/include/c++/12/bits/hashtable.h", 1645)]}
                _, _, lines = dumps.case_figures(dump, "/src", lambda file, line: "", chains)
                program = f"{cases.PROGRAM}:{key}"
                self.assertEqual([(r["line"], r.get("under")) for r in lines], [
                    (f"{cases.PROGRAM}:{first}", None), (program, None), (f"{string}:{header}", program),
                    (f"{string}:{other}", program), ("call __strlen_avx2", program),
                    ("call find(std::string const&)", program), (f"{cases.PROGRAM}:{last}", None)])


class Disassembly(unittest.TestCase):
    LISTING = """
0000000000001230 <map_lookup(char const*)>:
    1230:\tpush   %rbx
    1231:\tlea    0x2e08(%rip),%rdi        # 4040 <s_map>
    1238:\tcall   1030 <strlen@plt>
    123d:\tje     1250 <map_lookup(char const*)+0x20>
    1242:\tret
    1243:\tnopw   0x0(%rax,%rax,1)
    124d:\tcs nopw 0x0(%rax,%rax,1)

0000000000001260 <linear_lookup(char const*)>:
    1260:\tret
"""

    def test_addresses_and_padding_left_out(self):
        self.assertEqual(disassembly.parse(self.LISTING, {"map_lookup(char const*)"}), {"map_lookup(char const*)": [
            "push %rbx", "lea (%rip),%rdi # <s_map>", "call <strlen@plt>", "je <map_lookup(char const*)+0x20>", "ret"]})

    def test_data_by_what_it_holds(self):
        held = {0x8020: '"EVENT_"', 0x8400: "00 00 00 00 00 00 91 40"}.get
        sizes = {"s_map": 56, "_IO_stdin_used": 4}
        for case, instruction, shown in [
                ("a field of an object: its offset is the code's", "cmpq $0x14,0x2e(%rip)        # 4058 <s_map+0x18>",
                 "cmpq $0x14,(%rip) # <s_map+0x18>"),
                ("a string past a symbol's end: by its text, wherever it lies",
                 "lea 0x1b(%rip),%rdi        # 8020 <_IO_stdin_used+0x20>", 'lea (%rip),%rdi # <_IO_stdin_used+…> = "EVENT_"'),
                ("a constant of the code, by its bytes: another reserve is another instruction",
                 "movsd 0x9(%rip),%xmm1        # 8400 <_IO_stdin_used+0x400>",
                 "movsd (%rip),%xmm1 # <_IO_stdin_used+…> = 00 00 00 00 00 00 91 40")]:
            with self.subTest(case):
                self.assertEqual(disassembly.normalised(instruction, sizes, held), shown)


class Inlining(unittest.TestCase):
    LISTING = """0x000000000000300e
std::__cxx11::basic_string<char>::_Alloc_hider::_Alloc_hider(char*, std::allocator<char> const&)
/usr/include/c++/12/bits/basic_string.h:200
map_lookup
/src/test_ro_vek_0001.cpp:80 (discriminator 2)
0x0000000000009999
??
??:0
"""

    def test_each_address_with_its_inline_chain(self):
        frame = __import__("costs.inlining", fromlist=["Frame"]).Frame
        self.assertEqual(__import__("costs.inlining", fromlist=["parse"]).parse(self.LISTING), {
            0x300e: [frame("std::__cxx11::basic_string<char>::_Alloc_hider::_Alloc_hider(char*, std::allocator<char> "
                           "const&)", "/usr/include/c++/12/bits/basic_string.h", 200),
                     frame("map_lookup", "/src/test_ro_vek_0001.cpp", 80)],
            0x9999: []})

    @unittest.skipUnless(shutil.which("addr2line"), "addr2line is not installed (apt-get install binutils)")
    def test_a_binary_without_debug_information(self):
        # addr2line answers for every address, with no frames where it knows no line.
        self.assertEqual(__import__("costs.inlining", fromlist=["chains"]).chains(sys.executable, [0x10]), {0x10: []})


class Names(unittest.TestCase):
    ROWS = [
        ("std::_Hashtable<std::string, std::pair<std::string const, int>>::find(std::string const&)",
         "std::_Hashtable<…>::find(…)"),
        ("map_lookup(char const*)", "map_lookup(…)"),
        ("(anonymous namespace)::measure_all()", "(anonymous namespace)::measure_all()"),
        ("std::less<int>::operator()(int const&, int const&) const", "std::less<…>::operator()(…) const"),
        ("bool operator< <char>(std::string const&, char const*)", "bool operator< <…>(…)"),
        ("__strlen_avx2", "__strlen_avx2"),
    ]

    def test_folded(self):
        for name, short in self.ROWS:
            with self.subTest(name):
                self.assertEqual(report.fold(name), short)

    def test_unambiguous(self):
        self.assertEqual(report.short_names(["f(int)", "f(char)", "a<int>::g()", "a<char>::g()", "h(int)"]), {
            "f(int)": "f(int)", "f(char)": "f(char)", "a<int>::g()": "a<int>::g()", "a<char>::g()": "a<char>::g()",
            "h(int)": "h(…)"})


class Measuring(unittest.TestCase):
    """The measurement, with a stand-in for valgrind that prints what it is told to and writes
    made-up dumps: each way a run can go wrong is refused, and totals of any size stay exact."""

    TOOLCHAIN_LINES = "".join(f"toolchain {key} {TOOLCHAIN[key]}\n" for key in ("compiler", "c_library",
                                                                             "cxx_library", "cpu"))
    # A shell script, so that each run starts no interpreter: the dumps and the words it is told
    # to give lie beside it.
    STAND_IN = """#!/bin/sh
told=${0%/*}
if [ "$1" = --version ]; then echo valgrind-3.19.0; exit 0; fi
for argument in "$@"; do
  case $argument in --callgrind-out-file=*) out=${argument#--callgrind-out-file=} ;; esac
done
for dump in "$told"/dump.*; do
  [ -e "$dump" ] && /bin/cat "$dump" > "$out.${dump##*.}"
done
/bin/cat "$told/stdout"
echo "==1== the driver's last words" >&2
exit $(/bin/cat "$told/status")
"""

    @staticmethod
    def dump(case, lookups, instructions):
        lookup = f"{case.split('/')[0]}(char const*)"
        return (f"desc: Trigger: Client Request: {case}\nfn=main\ncfn={lookup}\n"
                f"calls={lookups} 1\n1 {instructions}\nfn={lookup}\n1 {instructions}\n")

    def measured(self, stdout, dumps, status=0, valgrind=True):
        with tempfile.TemporaryDirectory() as scratch:
            build, tools = Path(scratch, "build"), Path(scratch, "tools")
            (build / "bench").mkdir(parents=True)
            tools.mkdir()
            driver = build / "bench" / "lookup_instructions"
            driver.write_text("")
            driver.chmod(0o755)
            (build / "compile_commands.json").write_text(json.dumps(
                [{"file": "/p/bench/lookup_instructions.cpp", "command": "g++ -O3 -DNDEBUG -g -c x.cpp"}]))
            if valgrind:
                stand_in = tools / "valgrind"
                stand_in.write_text(self.STAND_IN)
                stand_in.chmod(0o755)
                (tools / "stdout").write_text(stdout)
                (tools / "status").write_text(str(status))
                for number, text in dumps.items():
                    (tools / f"dump.{number}").write_text(text)
            with unittest.mock.patch.dict(os.environ, {"PATH": str(tools)}):
                return callgrind.measure(driver, ["-O3", "-DNDEBUG"], Path(scratch, "profiles"), Path(scratch, "source"))

    def test_exact_at_any_size(self):
        figures = self.measured(self.TOOLCHAIN_LINES + "case map_lookup/workload 2500000000\nindex keys 544\n",
                                {"1": "desc: Trigger: Client Request: before map_lookup/workload\n",
                                 "2": self.dump("map_lookup/workload", 2_500_000_000, 3_000_000_000_001)})
        self.assertEqual(figures["toolchain"], TOOLCHAIN)
        self.assertEqual(figures["index_keys"], 544)
        self.assertIn('"instructions_per_lookup": 1200.0000000004, "lookups": 2500000000, '
                      '"instructions": 3000000000001', saved.render(figures))
        self.assertEqual(figures["parts"], [{"case": "map_lookup/workload", "function": "map_lookup(char const*)",
                                             "calls_per_lookup": 1, "instructions_per_lookup": Decimal("1200.0000000004"),
                                             "callers": []}])

    REFUSED = [
        ("valgrind missing", "", {}, 0, False, "valgrind is not installed"),
        ("the driver failing", "", {}, 1, True, "the driver failed under valgrind (status 1): ==1== the driver's last words"),
        ("a line of another kind", "lookup map_lookup/workload 8000\n", {}, 0, True,
         "the driver printed 'lookup map_lookup/workload 8000'"),
        ("no dump", "case map_lookup/workload 8000\n", {}, 0, True, "no callgrind dump for map_lookup/workload"),
        ("only the dump before the case", "case map_lookup/workload 8000\n",
         {"1": "desc: Trigger: Client Request: before map_lookup/workload\n"}, 0, True,
         "no callgrind dump for map_lookup/workload"),
        ("a dump of another case", "case map_lookup/workload 8000\n",
         {"1": dump.__func__("map_lookup/position:1", 8000, 1)}, 0, True, "no callgrind dump for map_lookup/workload"),
        ("the index's size that is not a count", "index keys many\n", {}, 0, True,
         "the driver printed 'index keys many'"),
        ("other lookups than the driver made", "case map_lookup/workload 8000\n",
         {"1": dump.__func__("map_lookup/workload", 7999, 1)}, 0, True,
         "map_lookup/workload: callgrind saw 7999 lookups of 8000"),
        ("no case", TOOLCHAIN_LINES, {}, 0, True, "the driver measured no case"),
    ]

    def test_refused(self):
        for case, stdout, dumps, status, valgrind, message in self.REFUSED:
            with self.subTest(case), self.assertRaisesRegex(saved.Refusal, re.escape(message)):
                self.measured(stdout, dumps, status, valgrind)



class Trees(unittest.TestCase):
    """A build tree's driver, as the build describes it: found, refused when missing or older
    than a source it is made from, and chosen by configuration under a multi-config generator."""

    def tree(self, scratch, described=True, multi=None):
        build = Path(scratch, "build")
        (build / "bench").mkdir(parents=True)
        (build / "CMakeCache.txt").write_text("CMAKE_BUILD_TYPE:STRING=Release\n")
        source = Path(scratch, cases.PROGRAM)
        source.write_text("int main() {}\n")
        (build / "compile_commands.json").write_text(json.dumps(
            [{"file": str(source), "command": f"g++ -O3 -DNDEBUG -o p.o -c {source}"}]))
        driver_path = build / "bench" / "lookup_instructions"
        description = {"driver": str(driver_path), "target": "lookup_instructions", "build": str(build),
                       "config": multi or "Release", "multi_config": bool(multi), "source": scratch,
                       "program": str(source), "program_dir": scratch, "flags": []}
        if described:
            name = f"instruction_driver-{multi}.json" if multi else "instruction_driver.json"
            (build / "bench" / name).write_text(json.dumps(description))
        return build, driver_path, source

    @staticmethod
    def made_by(build):
        """The driver written, with the record that the build's command makes of its sources."""
        made = tree.Build(build).driver_command()
        path = Path(made[made.index("-o") + 1])
        path.write_text("a driver")
        sources = driver.sources_of(Path(path).parents[2])
        record = {**driver.expected_record(made, sources), "driver": driver.digest(path)}
        driver.record_path(path).write_text(json.dumps(record))

    def test_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            with self.assertRaisesRegex(saved.Refusal, r"is not a build tree: configure it first \(cmake --preset "
                                                       r"default, for build-default\)"):
                tree.describe(Path(scratch, "nothing"))
            build, driver_path, source = self.tree(scratch, described=False)
            with self.assertRaisesRegex(saved.Refusal, r"bench/instruction_driver.json: this build has no instruction "
                                                       r"driver .*: configure it again \(cmake "):
                tree.describe(build)

    def test_stale_by_what_made_it_never_by_a_time(self):
        with tempfile.TemporaryDirectory() as scratch, tempfile.TemporaryDirectory() as bench:
            # Copies of the harness and the cases header, to edit: a driver is made from each.
            harness = tuple(Path(bench, path.name) for path in driver.HARNESS_SOURCES)
            for path in driver.HARNESS_SOURCES:
                shutil.copyfile(path, Path(bench, path.name))
            texts = {path: path.read_bytes() for path in harness}
            patched = unittest.mock.patch.object(driver, "HARNESS_SOURCES", harness)
            patched.start()
            self.addCleanup(patched.stop)
            build, driver_path, source = self.tree(scratch)
            command = re.escape(f"build it first (cmake --build {build} --target lookup_instructions)")
            with self.assertRaisesRegex(saved.Refusal, rf"lookup_instructions is not what this tree makes now: it is "
                                                       rf"not built; .*{command}"):
                tree.Build(build).built_driver()
            self.made_by(build)
            self.assertEqual(tree.Build(build).built_driver()["driver"], str(driver_path))
            # A source touched (a branch switched and back) leaves it current.
            os.utime(source, ns=(2_000_000_000_000_000_000, 2_000_000_000_000_000_000))
            self.assertEqual(tree.Build(build).built_driver()["driver"], str(driver_path))
            commands = (build / "compile_commands.json").read_text()
            for case, change, why in [
                    ("the program edited", lambda: source.write_text("int main() { return 0; }\n"),
                     rf"it was made from other sources \({cases.PROGRAM}\)"),
                    ("the build configured with other flags", lambda: (build / "compile_commands.json").write_text(
                        commands.replace("-O3", "-fno-inline -O3")),
                     "it was made with the code flags '-O3 -DNDEBUG', and the tree's are '-fno-inline -O3 -DNDEBUG'"),
                    ("the harness edited", lambda: Path(bench, "lookup_instructions.cpp").write_text("// edited\n"),
                     r"it was made from other sources \(lookup_instructions\.cpp\)"),
                    ("the cases header edited", lambda: Path(bench, "lookup_cases.h").write_text("// edited\n"),
                     r"it was made from other sources \(lookup_cases\.h\)"),
                    ("the driver changed since", lambda: driver_path.write_text("another"), "it changed since it was made"),
                    ("its record lost", lambda: driver.record_path(driver_path).unlink(),
                     "it has no record of what it was made from")]:
                with self.subTest(case):
                    self.made_by(build)
                    change()
                    with self.assertRaisesRegex(saved.Refusal, rf"is not what this tree makes now: {why}; .*{command}"):
                        tree.Build(build).built_driver()
                    source.write_text("int main() {}\n")
                    (build / "compile_commands.json").write_text(commands)
                    for path, text in texts.items():
                        path.write_bytes(text)

    def test_a_step_stopped_takes_its_children_with_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            pid_file = Path(scratch, "pid")
            # As the tool's own handler of SIGTERM does.
            previous = signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(steps.Interrupted()))
            try:
                signal.setitimer(signal.ITIMER_REAL, 0.15)
                with self.assertRaises(steps.Interrupted):
                    steps.run_step(["bash", "-c", f"sleep 30 & echo $! > {pid_file}; wait"], "sleeping")
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
                signal.signal(signal.SIGALRM, previous)
            grandchild = int(pid_file.read_text())
            for _ in range(100):
                try:  # gone, or a zombie that no one has reaped yet
                    if Path(f"/proc/{grandchild}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z":
                        break
                except (FileNotFoundError, ProcessLookupError):
                    break
                time.sleep(0.02)
            else:
                self.fail(f"the build's own child {grandchild} outlived the tool")

    def test_multi_config(self):
        with tempfile.TemporaryDirectory() as scratch:
            build, _, _ = self.tree(scratch, multi="Release")
            with self.assertRaisesRegex(saved.Refusal, r"is a multi-config build: name its configuration with --config "
                                                       r"\(Release\)"):
                tree.describe(build)
            described = tree.describe(build, "Release")
            self.assertEqual(tree.build_command(described), ["cmake", "--build", str(build), "--config", "Release",
                                                             "--target", "lookup_instructions"])


class Flags(unittest.TestCase):
    ROWS = [
        ("the plain build", "/usr/bin/g++  -I/work/p -O3 -DNDEBUG -Wall -Wextra -Werror -o "
         "bench/CMakeFiles/x.dir/x.cpp.o -c /work/p/bench/lookup_instructions.cpp", "-O3 -DNDEBUG"),
        ("a path with a space", '/usr/bin/g++ -I"/w/rev space/p" -O3 -DNDEBUG '
         '"-fmacro-prefix-map=/w/rev space/p/=" -o x.o -c "/w/rev space/p/bench/lookup_instructions.cpp"',
         "-O3 -DNDEBUG"),
        ("dependency files, include paths and diagnostics", "c++ -MD -MT a.o -MF a.d -isystem /usr/x "
         "-iquote q -fdiagnostics-color=always -std=gnu++20 -c a.cpp", "-std=gnu++20"),
        ("debug information", "c++ -O3 -g -g0 -ggdb3 -fdebug-prefix-map=/p=. -c a.cpp", "-O3"),
        ("machine flags", "c++ -O3 -march=native -mtune=znver4 -c a.cpp", "-O3 -march=native -mtune=znver4"),
        ("a multi-config build's configuration", 'c++ -DCMAKE_INTDIR=\\"Release\\" -O3 -DNDEBUG -c a.cpp',
         "-O3 -DNDEBUG"),
        ("what the linker, assembler and preprocessor are told", "c++ -Wl,-z,now -Wa,--noexecstack "
         "-Wp,-D_FORTIFY_SOURCE=2 -Wshadow -stdlib=libc++ -c a.cpp",
         "-Wl,-z,now -Wa,--noexecstack -Wp,-D_FORTIFY_SOURCE=2 -stdlib=libc++"),
    ]

    def test_code_flags(self):
        for case, command, flags in self.ROWS:
            with self.subTest(case):
                self.assertEqual(" ".join(driver.code_flags(command)), flags)
                self.assertEqual(" ".join(driver.code_flags(__import__("shlex").split(command))), flags)

    def test_every_driver_made_by_the_program_s_own_command(self):
        program = ["/usr/bin/clang++", "-stdlib=libc++", "-O3", "-DNDEBUG", "-std=gnu++17", "-Wall", "-Werror",
                   "-flto=auto", "-fmacro-prefix-map=/s/=", "-MD", "-MT", "a.o", "-MF", "a.o.d", "-o", "a.o", "-c",
                   "/s/test_ro_vek_0001.cpp"]
        made = driver.command(program, ["-fuse-ld=gold"], "/r", "/b/driver", ["-g0"])
        # Its own words all kept, warnings too, but for the files; the program's folder, wherever it
        # lies, mapped away from the code's texts; the harness compiled and linked around it.
        self.assertEqual(made, ["/usr/bin/clang++", "-stdlib=libc++", "-O3", "-DNDEBUG", "-std=gnu++17", "-Wall",
                                "-Werror", "-flto=auto", "-fmacro-prefix-map=/s/=", "-fmacro-prefix-map=/r/=",
                                f"-fmacro-prefix-map={cases.BENCH}/=bench/", "-g", "-g0", "-I/r", "-o", "/b/driver",
                                str(driver.HARNESS), "-fuse-ld=gold"])
        self.assertEqual(driver.code_flags(made), ["-stdlib=libc++", "-O3", "-DNDEBUG", "-std=gnu++17", "-flto=auto",
                                                   "-fuse-ld=gold"])
        # The program that a baseline records, with the flags that it records, by the same command.
        recorded = driver.with_code_flags(made, ["-O2", "-DX=a b"])
        self.assertEqual(driver.code_flags(recorded), ["-O2", "-DX=a b"])
        self.assertEqual([w for w in recorded if w not in ("-O2", "-DX=a b")],
                         [w for w in made if w not in driver.code_flags(made)])

    def test_compile_flags_of_a_file(self):
        with tempfile.TemporaryDirectory() as top:
            entries = [{"file": "/p/test_ro_vek_0001.cpp", "command": "g++ -O3 -c /p/test_ro_vek_0001.cpp"},
                       {"file": "/p/bench/lookup_instructions.cpp",
                        "arguments": ["g++", "-O2", "-c", "/p/bench/lookup_instructions.cpp"]}]
            Path(top, "compile_commands.json").write_text(json.dumps(entries))
            Path(top, "CMakeCache.txt").write_text("")
            # A subproject's tree: CMake writes the compile commands at the top of the build.
            build = Path(top, "_deps", "test_ro_vek_0001-build")
            build.mkdir(parents=True)
            for name, flags in [("lookup_instructions.cpp", ["-O2"]), ("bench/lookup_instructions.cpp", ["-O2"]),
                                ("/p/bench/lookup_instructions.cpp", ["-O2"]), ("test_ro_vek_0001.cpp", ["-O3"])]:
                with self.subTest(name):
                    self.assertEqual(tree.compile_flags(build, name), flags)
            # A multi-config build: one entry a configuration, the one asked for taken.
            Path(top, "compile_commands.json").write_text(json.dumps([
                {"file": "/p/bench/lookup_instructions.cpp", "command": f'g++ -DCMAKE_INTDIR=\\"{config}\\" {flags} -c x.cpp'}
                for config, flags in (("Debug", "-g"), ("Release", "-O3 -DNDEBUG"), ("RelWithDebInfo", "-O2 -g -DNDEBUG"))]))
            for config, flags in (("Release", ["-O3", "-DNDEBUG"]), ("RelWithDebInfo", ["-O2", "-DNDEBUG"]), (None, [])):
                with self.subTest(config):
                    self.assertEqual(tree.compile_flags(build, "lookup_instructions.cpp", config), flags)
            for name in ("x.cpp", "tests/lookup_instructions.cpp"):
                with self.subTest(name), self.assertRaisesRegex(saved.Refusal, f"does not hold the compile command of {name}"):
                    tree.compile_flags(build, name)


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
        with self.assertRaisesRegex(saved.Refusal, "lookup_cases.h does not define kWorkloadMeanPosition"):
            cases.read_cases(header.replace("kWorkloadMeanPosition", "kMean"), "kEvents = 10;")


class Configurations(unittest.TestCase):
    def test_baseline_named_by_the_cache(self):
        with tempfile.TemporaryDirectory() as build:
            cache = Path(build, "CMakeCache.txt")
            with self.assertRaisesRegex(saved.Refusal, "no .*CMakeCache.txt: configure first"):
                baselines.configuration_baseline(tree.Build(build))
            for text in ("CMAKE_BUILD_TYPE:STRING=Release\n", "INSTRUCTIONS_BASELINE:STRING=../../etc/passwd\n",
                         "INSTRUCTIONS_BASELINE:STRING=..\n"):
                cache.write_text(text)
                with self.subTest(text), self.assertRaisesRegex(saved.Refusal, "names no baseline"):
                    baselines.configuration_baseline(tree.Build(build))
            cache.write_text("INSTRUCTIONS_BASELINE:STRING=cxx20\n")
            self.assertEqual(baselines.configuration_baseline(tree.Build(build)), "cxx20")
            self.assertEqual(baselines.configuration_baseline(tree.Build(Path(build, "a", "b"))), "cxx20")

    def test_each_baseline_is_a_preset_that_compares_with_it(self):
        presets = json.loads(baselines.PRESETS.read_text(encoding="utf-8"))
        for path in sorted(baselines.BASELINES.glob("*.json")):
            with self.subTest(path.stem):
                variables, binary = baselines.resolve_preset(presets, path.stem)
                self.assertEqual(variables.get("INSTRUCTIONS_BASELINE", variables.get("CONFIGURATION")), path.stem)
                self.assertEqual(binary, cases.ROOT / f"build-{path.stem}")

    def test_a_preset_that_shares_a_baseline(self):
        variables, binary = baselines.resolve_preset(json.loads(baselines.PRESETS.read_text(encoding="utf-8")), "ndebug")
        self.assertEqual((variables["INSTRUCTIONS_BASELINE"], binary), ("default", cases.ROOT / "build-ndebug"))

    def test_of_several_parents_the_first_wins(self):
        found = {"configurePresets": [
            {"name": "a", "hidden": True, "binaryDir": "${sourceDir}/build-a", "cacheVariables": {"INSTRUCTIONS_BASELINE": "a"}},
            {"name": "b", "hidden": True, "binaryDir": "${sourceDir}/build-b",
             "cacheVariables": {"INSTRUCTIONS_BASELINE": "b", "X": "b"}},
            {"name": "ab", "inherits": ["a", "b"]}]}
        self.assertEqual(baselines.resolve_preset(found, "ab"),
                         ({"INSTRUCTIONS_BASELINE": "a", "X": "b"}, cases.ROOT / "build-a"))


class Recording(unittest.TestCase):
    """-U: each configuration's tree configured afresh from its preset, its driver built from
    the current source, then measured; the steps stand in for cmake and valgrind."""

    def test_every_baseline_configured_afresh_built_and_measured(self):
        steps = []
        with tempfile.TemporaryDirectory() as scratch, \
                unittest.mock.patch.object(baselines, "BASELINES", Path(scratch)), \
                unittest.mock.patch.object(baselines, "run_step", lambda c, w: steps.append(c)), \
                unittest.mock.patch.object(tree.Build, "measure", lambda b, p, no_build=False: steps.append(
                    ["build and measure", b.path.name, no_build]) or made()), \
                unittest.mock.patch.object(baselines, "configuration_baseline", lambda b: b.path.name[len("build-"):]):
            for name in ("default", "clang"):
                Path(scratch, f"{name}.json").write_text(saved.render(made(parts=TWICE)), encoding="utf-8")
            out = io.StringIO()
            self.assertEqual(baselines.record_all(out, check=lambda names: []), 0, out.getvalue())
            self.assertEqual(steps, [["cmake", "--preset", "clang", "--fresh"], ["build and measure", "build-clang", False],
                                     ["cmake", "--preset", "default", "--fresh"],
                                     ["build and measure", "build-default", False]])
            self.assertIn("(the figures of 4 cases changed: ", out.getvalue())
            self.assertEqual(saved.parse_figures(Path(scratch, "clang.json").read_text(encoding="utf-8"), "x")
                             ["configuration"], "clang")

    def test_all_or_nothing(self):
        # clang cannot be measured: no baseline is written, the one that could be measured neither.
        def one(name, build):
            if name == "clang":
                raise saved.Refusal("configuring the preset clang failed (cmake --preset clang --fresh):\n"
                                    "  CMake Error: CMAKE_CXX_COMPILER clang++ is not a full path")
            return {"configuration": name, **made(parts=TWICE)}
        with tempfile.TemporaryDirectory() as scratch, \
                unittest.mock.patch.object(baselines, "BASELINES", Path(scratch)):
            for name in ("clang", "default"):
                Path(scratch, f"{name}.json").write_text(saved.render(made()), encoding="utf-8")
            out = io.StringIO()
            self.assertEqual(baselines.record_all(out, one=one, check=lambda names: []), 2)
            self.assertIn("instructions: clang: configuring the preset clang failed (cmake --preset clang --fresh):\n"
                          "  CMake Error: CMAKE_CXX_COMPILER clang++ is not a full path\n", out.getvalue())
            self.assertIn("instructions: nothing recorded, since clang could not be measured: every baseline is as "
                          "it was", out.getvalue())
            for name in ("clang", "default"):
                self.assertEqual(Path(scratch, f"{name}.json").read_text(encoding="utf-8"), saved.render(made()))

    def test_what_a_configuration_lacks_is_named_before_anything_is_measured(self):
        measured = []
        with tempfile.TemporaryDirectory() as scratch, \
                unittest.mock.patch.object(baselines, "BASELINES", Path(scratch)):
            for name in ("clang", "default", "libcxx"):
                Path(scratch, f"{name}.json").write_text(saved.render(made()), encoding="utf-8")
            lacks = baselines.lacking(["clang", "default", "libcxx"], run=lambda command: "-stdlib=libc++" not in command)
            self.assertEqual(lacks, [("libcxx", "libc++", "libc++-dev libc++abi-dev")])
            with self.assertRaisesRegex(saved.Refusal, r"^nothing measured, since the configuration libcxx needs libc\+\+: "
                                                       r"install it \(sudo apt-get install -y libc\+\+-dev libc\+\+abi-dev\)"):
                baselines.record_all(io.StringIO(), one=lambda name, build: measured.append(name),
                                     check=lambda names: lacks)
            self.assertEqual(measured, [])

    def test_a_failed_step_is_named_with_its_first_error(self):
        with self.assertRaises(saved.Refusal) as raised:
            steps.run_step(["bash", "-c", "echo checking; echo 'x.cpp:3:1: error: expected ;' >&2; echo more; exit 1"],
                          "building it")
        self.assertEqual(str(raised.exception), "building it failed (bash -c 'echo checking; echo '\"'\"'x.cpp:3:1: "
                                                "error: expected ;'\"'\"' >&2; echo more; exit 1'):\n"
                                                "  x.cpp:3:1: error: expected ;")
        # CMake's words about a compiler that fails come after the compiler's own.
        output = ("-- Check for working CXX compiler: /usr/bin/clang++ - broken\nCMake Error at /usr/share/cmake/"
                  "CMakeTestCXXCompiler.cmake:63 (message):\n  The C++ compiler is not able to compile a simple test "
                  "program.\n    /tmp/x/testCXXCompiler.cxx:1:10: fatal error: 'string' file not found\n")
        self.assertEqual(steps.first_errors(output)[0], "/tmp/x/testCXXCompiler.cxx:1:10: fatal error: 'string' file "
                                                       "not found")


def git(repository, *arguments):
    return subprocess.run(["git", "-C", str(repository), "-c", "user.name=t", "-c", "user.email=t@t",
                           *arguments], capture_output=True, text=True, check=True).stdout


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class Revisions(unittest.TestCase):
    """Another revision, in made-up repositories: each refusal, and no worktree left behind."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.repository = Path(cls.scratch.name, "repository")
        cls.repository.mkdir()
        git(cls.repository, "init", "-q")
        (cls.repository / "README.md").write_text("before the program\n")
        git(cls.repository, "add", ".")
        git(cls.repository, "commit", "-q", "-m", "before the program")
        (cls.repository / cases.PROGRAM).write_text("int main() {}\n")
        (cls.repository / "baseline.json").write_text("{}\n")
        git(cls.repository, "add", ".")
        git(cls.repository, "commit", "-q", "-m", "the program, its baseline recorded")
        git(cls.repository, "tag", "with-program")
        # A slip, then a commit that touches only the README: the baseline's commit stays the one
        # that recorded it.
        (cls.repository / cases.PROGRAM).write_text("int main() { return 0; }\n")
        git(cls.repository, "commit", "-q", "-a", "-m", "a slip")
        (cls.repository / "README.md").write_text("words\n")
        git(cls.repository, "commit", "-q", "-a", "-m", "words")
        cls.shallow = Path(cls.scratch.name, "shallow")
        subprocess.run(["git", "clone", "-q", "--depth", "1", f"file://{cls.repository}", str(cls.shallow)],
                       check=True)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_refused(self):
        rows = [
            ("not a checkout", Path(self.scratch.name), "HEAD", "is not a git checkout"),
            ("no such revision", self.repository, "no-such-tag", "no revision no-such-tag in "),
            ("a shallow clone that lacks it", self.shallow, "HEAD~1",
             "this clone is shallow and does not hold HEAD~1: fetch its history first (git fetch --unshallow)"),
            ("a revision without the program", self.repository, "HEAD~3",
             "HEAD~3 (%s) does not hold the program (test_ro_vek_0001.cpp)"),
            ("an option", self.repository, "--output=x", "'--output=x' is not a revision"),
        ]
        for case, repository, rev, message in rows:
            with self.subTest(case):
                if "%s" in message:
                    message %= git(repository, "rev-parse", "--short", rev).strip()
                with self.assertRaisesRegex(saved.Refusal, re.escape(message)):
                    gitrepo.resolve(repository, rev)
        for rev in (":/its baseline", "HEAD~2", "with-program^{commit}"):
            with self.subTest(rev):
                self.assertEqual(gitrepo.resolve(self.repository, rev)[0],
                                 git(self.repository, "rev-parse", "with-program").strip())
        commit, short = gitrepo.resolve(self.repository, "with-program")
        self.assertEqual(commit, git(self.repository, "rev-parse", "HEAD~2").strip())
        self.assertTrue(commit.startswith(short))
        self.assertEqual(gitrepo.subject(self.repository, commit), "the program, its baseline recorded")

    def test_the_steps_of_a_search(self):
        elsewhere = git(self.repository, "commit-tree", "HEAD^{tree}", "-m", "elsewhere").strip()
        with unittest.mock.patch.object(cases, "ROOT", self.repository):
            steps = modes.bisect_steps(cli.arguments(["--bisect", "with-program"]), tree.Build(cases.ROOT / "build-default"))
            self.assertEqual([step.subject for step in steps], ["the program, its baseline recorded", "a slip", "words"])
            (self.repository / "README.md").write_text("changed\n")
            try:
                self.assertEqual(modes.bisect_steps(cli.arguments(["--bisect", "with-program"]), tree.Build(cases.ROOT / "build-default"))[-1],
                                 history.Step(None, "", "the working tree's changes", ""))
            finally:
                git(self.repository, "checkout", "README.md")
            with self.assertRaisesRegex(saved.Refusal, rf"{elsewhere} \({elsewhere[:7]}[0-9a-f]*\) is not on HEAD's "
                                                       r"first-parent line.*\(git log --first-parent --oneline\)"):
                modes.bisect_steps(cli.arguments(["--bisect", elsewhere]), tree.Build(cases.ROOT / "build-default"))
            self.assertEqual([step.subject for step in modes.range_steps(cli.arguments(["--history", "HEAD~2..HEAD"]))],
                             ["a slip", "words"])
            self.assertEqual(len(modes.range_steps(cli.arguments(["--history"]))), 4)
        with unittest.mock.patch.object(cases, "ROOT", self.shallow), \
                self.assertRaisesRegex(saved.Refusal, r"this clone is shallow, so its history is cut: fetch it whole "
                                                      r"first \(git fetch --unshallow\)"):
            modes.bisect_steps(cli.arguments(["--bisect", "HEAD"]), tree.Build(cases.ROOT / "build-default"))

    def test_the_commit_that_brought_a_baseline_in(self):
        """--bisect's GOOD by default: the first-parent commit that brought the baseline's content
        in, whatever merges, layouts and renames came after."""
        with tempfile.TemporaryDirectory() as scratch:
            repository, folder = Path(scratch, "r"), Path(scratch, "r", "bench", "baselines")
            folder.mkdir(parents=True)
            git(repository, "init", "-q", "-b", "main")

            def commit(message, **files):
                for name, text in files.items():
                    Path(repository, name).parent.mkdir(parents=True, exist_ok=True)
                    Path(repository, name).write_text(text)
                git(repository, "add", "-A")
                git(repository, "commit", "-q", "--allow-empty", "-m", message)
                return git(repository, "rev-parse", "HEAD").strip()

            old, new = '{"cases": [1]}\n', '{"cases": [2]}\n'
            commit("the first baseline", **{cases.PROGRAM: "1\n", "bench/baselines/default.json": old})
            git(repository, "checkout", "-q", "-b", "side")
            side = commit("recorded again on a side branch", **{"bench/baselines/default.json": new})
            git(repository, "checkout", "-q", "main")
            for i in range(3):
                commit(f"README {i}", **{"README.md": f"{i}\n"})
            git(repository, "merge", "-q", "--no-ff", "-m", "merge", "side")
            merge = git(repository, "rev-parse", "HEAD").strip()
            content = json.loads(new)
            rows = [("after a merge", {}, merge),
                    ("after a slip", {cases.PROGRAM: "2\n"}, merge),
                    ("after a whitespace edit", {"bench/baselines/default.json": new.replace(":", ": ")}, merge)]
            for case, files, expected in rows:
                with self.subTest(case):
                    commit(case, **files)
                    found = gitrepo.brought_in(repository, "bench/baselines", content)
                    self.assertEqual(found, expected)
                    self.assertNotEqual(found, side, "a commit off the first-parent line")
            with self.subTest("after a rename"):
                git(repository, "mv", "bench/baselines/default.json", "bench/baselines/renamed.json")
                git(repository, "commit", "-q", "-m", "renamed")
                self.assertEqual(gitrepo.brought_in(repository, "bench/baselines", content), merge)
            self.assertIsNone(gitrepo.brought_in(repository, "bench/baselines", {"cases": [3]}))
            self.assertIsNone(gitrepo.brought_in(Path(scratch), "bench/baselines", content))

    def test_no_worktree_left_behind(self):
        commit, _ = gitrepo.resolve(self.repository, "HEAD")
        # One left by a run that was killed: the next run prunes it.
        left = Path(self.scratch.name, "left")
        git(self.repository, "worktree", "add", "-q", "--detach", str(left), commit)
        shutil.rmtree(left)
        for case, stop in [("Ctrl-C", KeyboardInterrupt), ("a termination signal", None), ("a refusal", saved.Refusal)]:
            with self.subTest(case), self.assertRaises(BaseException):
                with worktree.scratch_worktree(self.repository, commit) as made:
                    self.assertTrue((made.path / cases.PROGRAM).is_file())
                    kept = made.path
                    if stop is None:
                        os.kill(os.getpid(), signal.SIGTERM)
                    raise stop("stopped")
            self.assertFalse(kept.parent.exists())
            self.assertEqual(len(git(self.repository, "worktree", "list").splitlines()), 1)
        self.assertEqual(signal.getsignal(signal.SIGTERM), signal.SIG_DFL)

    def test_configured_as_the_build(self):
        cache = {"CMAKE_GENERATOR": ("INTERNAL", "Ninja Multi-Config"), "CMAKE_BUILD_TYPE": ("STRING", ""),
                 "CMAKE_CONFIGURATION_TYPES": ("STRING", "Debug;Release"),
                 "CMAKE_INTERPROCEDURAL_OPTIMIZATION": ("UNINITIALIZED", "ON"), "CMAKE_CXX_STANDARD": ("STRING", "20"),
                 "MY_OWN_FLAG": ("BOOL", "ON"), "CMAKE_CXX_COMPILER_ID": ("INTERNAL", "GNU"),
                 "test_ro_vek_0001_SOURCE_DIR": ("STATIC", "/s"), "BUILD_TESTING": ("BOOL", "ON"),
                 "TEST_RO_VEK_0001_SUITE": ("BOOL", "ON")}
        words = revision.configure_command(cache, Path("/r"), Path("/r/build"))
        # Whatever a user, a preset or the project set is given, however it was given; CMake's own
        # state is not; the revision configures its program alone, with its compile command.
        for given in ("-DCMAKE_INTERPROCEDURAL_OPTIMIZATION:UNINITIALIZED=ON", "-DCMAKE_CXX_STANDARD:STRING=20",
                      "-DMY_OWN_FLAG:BOOL=ON", "-DCMAKE_CONFIGURATION_TYPES:STRING=Debug;Release"):
            self.assertIn(given, words)
        self.assertEqual(words[words.index("-G") + 1], "Ninja Multi-Config")
        self.assertFalse([w for w in words if "COMPILER_ID" in w or "SOURCE_DIR" in w])
        self.assertEqual([w for w in words if "BUILD_TESTING" in w or "SUITE" in w or "EXPORT" in w],
                         ["-DBUILD_TESTING:BOOL=OFF", "-DTEST_RO_VEK_0001_SUITE:BOOL=OFF",
                          "-DCMAKE_EXPORT_COMPILE_COMMANDS:BOOL=ON"])


def one_case(value):
    """Figures of one case, for the search: its figure, or None for a step that cannot be built."""
    return {"cases": [{"name": "map_lookup/workload", "instructions_per_lookup": value}]}


def steps_of(count):
    return [history.Step(f"{i:040x}", f"c{i}", f"commit {i}", "2026-12-24") for i in range(count)]


class SinceWhen(unittest.TestCase):
    """The search for the steps that moved a figure, and the history, on made-up figures a step."""

    # (case, each step's figure or None where it cannot be built, the moves, the most steps measured)
    ROWS = [
        ("no step moved", [1] * 9, [], 2),
        ("one slip among 32", [1] * 9 + [2] * 24, [(8, 9, ())], 7),
        ("an intended change at the 3rd, a slip at the 9th", [1] * 3 + [2] * 6 + [3] * 8,
         [(2, 3, ()), (8, 9, ())], 10),
        ("the working tree's changes, last", [1] * 6 + [2], [(5, 6, ())], 5),
        ("the first step after the start", [1, 2, 2, 2, 2], [(0, 1, ())], 5),
        ("a step that cannot be built, in the way", [1, 1, None, 2, 2], [(1, 3, (2,))], 5),
        ("a step that cannot be built, out of the way", [1, None, 1, 2], [(2, 3, ())], 4),
        ("the last steps cannot be built", [1, 2, None, None], [(0, 1, ())], 4),
    ]

    def test_bisect(self):
        for case, values, moves, most in self.ROWS:
            with self.subTest(case):
                measured = []

                def measure(i, values=values):
                    measured.append(i)
                    if values[i] is None:
                        raise saved.Refusal(f"step {i} does not build")
                    return one_case(values[i])

                found = history.bisect(steps_of(len(values)), measure)
                self.assertEqual([(m.before, m.after, m.skipped) for m in found.moves], moves)
                self.assertEqual(found.status, 1 if moves else 0)
                self.assertEqual(len(measured), len(set(measured)), "a step measured twice")
                self.assertLessEqual(len(measured), most)
                self.assertEqual(set(found.skipped), {i for i in measured if values[i] is None})

    def test_nothing_to_start_from(self):
        """No answer where the start, or every step after it, cannot be built: never "no step moved"."""
        # (case, the steps that build, how many steps, the refusal)
        rows = [("one step, which does not build", set(), 1,
                 "c0 (commit 0), where the search starts, cannot be built here: step 0 does not build"),
                ("the start does not build", {1, 2}, 3,
                 "c0 (commit 0), where the search starts, cannot be built here: step 0 does not build"),
                ("the next step alone, which does not build", {0}, 2,
                 "no step after c0 can be built here: step 1 does not build"),
                ("no step after the start builds", {0}, 5, "no step after c0 can be built here: step 4 does not build")]
        for case, builds, count, refusal in rows:
            def measure(i, builds=builds):
                if i not in builds:
                    raise saved.Refusal(f"step {i} does not build")
                return one_case(1)
            for at_once in (1, 3):
                with self.subTest(case, at_once=at_once), self.assertRaisesRegex(saved.Refusal, f"^{re.escape(refusal)}$"):
                    history.bisect(steps_of(count), measure, Fraction(0), history.one_at_a_time(measure), at_once)

    def test_history(self):
        values = [1, None, 1, 2, 2, 3]
        def measure(i):
            if values[i] is None:
                raise saved.Refusal("no")
            return one_case(values[i])
        found = history.history(steps_of(len(values)), measure)
        self.assertEqual((found.moved, list(found.skipped)), ([3, 5], [1]))
        rows = report.history_text(found)
        self.assertEqual([row.split()[0] for row in rows[2:8]], ["c0", "c1", "c2", "*", "c4", "*"])
        self.assertIn("c1", rows[3])
        self.assertIn("cannot be built here", rows[3])
        data = json.loads(report.history_json(found))
        self.assertEqual([step["moved"] for step in data["steps"]], [False, False, False, True, False, True])
        self.assertEqual(report.history_tsv(found).splitlines(), ["# step\tcommit\tsubject\tmap_lookup/workload\t"
                                                                  "map_lookup moved"] + [
            f"{i}\tc{i}\tcommit {i}\t{values[i]}\t{int(i in (3, 5))}" for i in (0, 2, 3, 4, 5)])

    def test_each_lookup_marked_where_it_moved(self):
        """A lookup's table marks the commits that moved its own figures, never those that moved
        only the other lookup's: in the text, the Markdown, the picture's data and the JSON."""
        figures = [made(), made(linear_lookup__workload=13000), made(linear_lookup__workload=13000,
                                                                      map_lookup__workload=180)]
        found = history.history(steps_of(3), lambda i: figures[i])
        text = report.history_text(found)
        markdown = report.history_markdown(found).splitlines()
        tsv = [row.split("\t") for row in report.history_tsv(found).splitlines()]
        data = json.loads(report.history_json(found))

        def table(rows, lookup):
            """The rows of a lookup's table, from its heading to the blank row after them."""
            start = next(i for i, row in enumerate(rows) if row.startswith((f"{lookup},", f"`{lookup}`,")))
            start = next(i for i in range(start + 1, len(rows)) if rows[i] != "")
            return rows[start:next((i for i in range(start, len(rows)) if rows[i] == ""), len(rows))]

        for form, marked in [
                ("text", lambda lookup: [row.split()[1] for row in table(text, lookup) if row.startswith("* ")]),
                ("Markdown", lambda lookup: [row.split("`")[1] for row in table(markdown, lookup)
                                             if row.startswith("| **")]),
                ("the picture's data", lambda lookup: [f"c{row[0]}" for row in tsv[1:]
                                                       if row[tsv[0].index(f"{lookup} moved")] == "1"]),
                ("JSON", lambda lookup: [step["short"] for step in data["steps"]
                                         if any(c.startswith(f"{lookup}/") for c in step["cases_moved"])])]:
            with self.subTest(form):
                self.assertEqual({lookup: marked(lookup) for lookup in ("linear_lookup", "map_lookup")},
                                 {"linear_lookup": ["c1"], "map_lookup": ["c2"]})

    def test_reported(self):
        values = [1] * 3 + [2] * 6 + [3] * 8
        found = history.bisect(steps_of(len(values)), lambda i: made(map_lookup__workload=values[i] + 175))
        verdicts = [verdict.compare(verdict.Comparison(found.figures[m.before], found.figures[m.after], f"c{m.before}"))
                    for m in found.moves]
        text = report.bisection_text(found, verdicts)
        self.assertEqual([row for row in text if row.startswith("c") and "2026" in row], ["c3  2026-12-24  commit 3",
                                                                         "c9  2026-12-24  commit 9"])
        self.assertIn("2 steps moved the figures, in order:", text)
        self.assertIn("  map_lookup/workload           176 -> 177          +1 (+0.568%)", text)
        data = json.loads(report.bisection_json(found, verdicts))
        self.assertEqual([m["step"]["short"] for m in data["moves"]], ["c3", "c9"])
        markdown = report.bisection_markdown(found, verdicts)
        self.assertTrue(markdown.startswith(
            "### Since when: 2 steps moved the figures\n\n- **c3  2026-12-24  commit 3**: `map_lookup` dearer: +1 "
            "instructions a lookup on its workload (+0.568%), 1 of its 7 cases moved; a regression unless the change "
            "meant it.\n"), markdown)
        self.assertIn("\n#### c3  2026-12-24  commit 3\n", markdown)
        none = history.bisect(steps_of(4), lambda i: made())
        self.assertEqual(report.bisection_text(none, [])[-1], "No step moved a figure: every case as where the search "
                                                              "started.")


    # (case, each step's workload figure, the limit, the moves that the search finds, the steps
    # that the history marks, what the search's text says)
    LIMITS = [
        ("a +34% slip within a limit of 50", [100, 100, 134, 134], "50", [], [],
         "No step moved a figure by more than 50%: every case as where the search started, within the limit."),
        ("the same slip beyond a limit of 30", [100, 100, 134, 134], "30", [(1, 2, ())], [2],
         "1 step moved the figures by more than 30%, in order:"),
        ("any move without a limit", [100, 100, Decimal("100.5"), Decimal("100.5")], "0", [(1, 2, ())], [2],
         "1 step moved the figures, in order:"),
        ("cheaper beyond the limit", [200, 120, 120], "30", [(0, 1, ())], [1], "map_lookup cheaper by more than 30%"),
        ("each step within the limit, more in all", [100, 110, 121, Decimal("133.1")], "15", [], [],
         "though from the start to the end the figures moved by more, a step at a time within it"),
    ]

    def test_a_limit(self):
        """A step whose figures moved within the limit is not a move, in the search and the history."""
        for case, values, limit, moves, marked, said in self.LIMITS:
            with self.subTest(case):
                def measure(i, values=values):
                    return made(map_lookup__workload=values[i])
                found = history.bisect(steps_of(len(values)), measure, verdict.parse_limit(limit))
                self.assertEqual([(m.before, m.after, m.skipped) for m in found.moves], moves)
                verdicts = [verdict.compare(verdict.Comparison(found.figures[m.before], found.figures[m.after], "c",
                                                               verdict.parse_limit(limit))) for m in found.moves]
                self.assertIn(said, " ".join(" ".join(report.bisection_text(found, verdicts)).split()))
                self.assertEqual(history.history(steps_of(len(values)), measure, verdict.parse_limit(limit)).moved,
                                 marked)

    def test_several_at_once(self):
        """Measuring several steps at once, the search finds the same moves, each step measured
        once; the history asks for every step at once."""
        for case, values, moves, _ in self.ROWS:
            for at_once in (2, 3, 8):
                with self.subTest(case, at_once=at_once):
                    batches = []

                    def measure_many(indices, values=values, batches=batches):
                        batches.append(list(indices))
                        return {i: saved.Refusal(f"step {i} does not build") if values[i] is None else
                                one_case(values[i]) for i in indices}

                    found = history.bisect(steps_of(len(values)), None, Fraction(0), measure_many, at_once)
                    self.assertEqual([(m.before, m.after, m.skipped) for m in found.moves], moves)
                    measured = [i for batch in batches for i in batch]
                    self.assertEqual(len(measured), len(set(measured)), "a step measured twice")
                    self.assertEqual(batches[0], [0, len(values) - 1], "the two ends at once")
                    self.assertLessEqual(max(len(batch) for batch in batches), max(at_once, 2))
                    if moves and len(values) > at_once + 2:
                        self.assertTrue(any(len(batch) > 1 for batch in batches[1:]), batches)
        batches = []
        history.history(steps_of(5), None, Fraction(0),
                        lambda indices: batches.append(list(indices)) or {i: one_case(1) for i in indices})
        self.assertEqual(batches, [[0, 1, 2, 3, 4]])

    LONG = "A subject that runs on " + "and on " * 26 + "to its end"
    RECORDED = "the key copied thrice, on purpose, and its baseline recorded" + ", and so on" * 12
    BROKEN = ("compiling c3's program inside the driver failed (g++ -O3 -DNDEBUG -fmacro-prefix-map=/tmp/x/=  -o "
              "lookup_instructions bench/lookup_instructions.cpp):\n  test_ro_vek_0001.cpp:1:14: error: 'broken' was "
              "not declared in this scope\n  test_ro_vek_0001.cpp:1:20: error: expected ';'")

    def searched(self):
        """A search over a long subject (of two lines), a slip, a step that cannot be built and a
        commit that re-records the baseline, and its verdicts, as since_when makes them."""
        thrice = {name: {MEMCPY: (3, 36), "map_lookup(char const*)": (1, 141)} for name in INDEX_CASES}

        def code(count):
            return [{"function": "map_lookup(char const*)", "instruction": f"add ${k},%rax"} for k in range(count)]

        figures = [{**made(), "code": code(3)}, {**made(), "code": code(3)}, {**made(parts=TWICE), "code": code(4)},
                   None, {**made(parts=TWICE), "code": code(4)}, {**made(parts=thrice), "code": code(5)}]
        steps = [history.Step(f"{i:040x}", f"c{i}", subject, "2026-12-24", recorded=i == 5) for i, subject in
                 enumerate(["the start", self.LONG + "\nits second line", "a slip\nits second line", "broken", "fixed",
                            self.RECORDED])]

        def measure(i):
            if figures[i] is None:
                raise saved.Refusal(self.BROKEN)
            return figures[i]

        found = history.bisect(steps, measure)
        verdicts = [verdict.compare(verdict.Comparison(found.figures[m.before], found.figures[m.after],
                                                       report.step_before(steps[m.before]))) for m in found.moves]
        return steps, found, verdicts, history.history(steps, measure)

    def test_rows_fit_a_subject_by_its_first_line(self):
        steps, found, verdicts, commit_by_commit = self.searched()
        for name, rows in [("the search", report.bisection_text(found, verdicts)),
                           ("the history", report.history_text(commit_by_commit))]:
            with self.subTest(name):
                self.assertEqual([row for row in rows if len(row) > report.WIDTH], [])
                self.assertNotIn("its second line", "\n".join(rows))
                self.assertIn("A subject that runs on and on", "\n".join(rows))
                self.assertEqual([row for row in rows if "and so on" in row and "c5" not in row], [],
                                 "a subject's row that goes on in the next")
                self.assertEqual(len([row for row in rows if "c3  2026-12-24  broken" in row]), 1, rows)
                text = " ".join(" ".join(rows).split())
                self.assertIn("c3 2026-12-24 broken: compiling c3's program inside the driver failed: "
                              "test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared in this scope", text)
                self.assertNotIn("g++", text)

    def test_the_answer_first(self):
        """Which commits moved what first, a recording named as one; each move's verdict after,
        each moved case in it once, its header a row, the subject cut to fit; the machine code last."""
        steps, found, verdicts, _ = self.searched()
        rows = report.bisection_text(found, verdicts)
        first_verdict = next(i for i, row in enumerate(rows) if row.startswith("Against "))
        answer = " ".join(" ".join(rows[:first_verdict]).split())
        self.assertIn("c2 2026-12-24 a slip map_lookup dearer: +41 instructions a lookup at position:136 (+23.429%), 4 of its "
                      "7 cases moved; a regression unless the change meant it.", answer)
        recording = answer[answer.index("c5 2026-12-24"):]
        self.assertIn("re-recorded the baseline: map_lookup dearer", recording)
        self.assertNotIn("regression", recording)
        self.assertRegex(rows[first_verdict], r"^Against c1 \(A subject that runs on and on[a-z ]+…\), the step "
                                              r"before it:$")
        code = rows.index("The machine code that changed at each move (the step before -> the step, addresses left "
                          "out):")
        self.assertGreater(code, max(i for i, row in enumerate(rows) if row.startswith("Against ")))
        self.assertEqual([row for row in rows[:code] if "add $" in row], [], "machine code among the verdicts")
        self.assertTrue(any(re.match(r"  map_lookup\(…\): 3 -> 4 instructions", row) for row in rows[code:]), rows)
        for case in INDEX_CASES:
            with self.subTest(case):
                self.assertEqual(len([row for row in rows if re.match(rf"\s+{re.escape(case)}\s+\d+ -> \d+", row)]),
                                 len(found.moves), "a moved case printed more than once a move")
        markdown = report.bisection_markdown(found, verdicts)
        self.assertIn(f"- **c5  2026-12-24  {self.RECORDED}**: re-recorded the baseline: `map_lookup` dearer", markdown)
        self.assertLess(markdown.index("- **c2"), markdown.index("#### c2"))


class StubBuild:
    """A build tree as a Measurer reads it."""

    def __init__(self, path):
        self.path, self.cache = Path(path), {"CMAKE_BUILD_TYPE": ("STRING", "Release")}

    def description(self):
        return {"config": "Release"}


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class Store(unittest.TestCase):
    """Each program measured once, by its content: commits that hold the same program and build
    rules (README-only ones) cost no measurement, a program that does not build is tried once,
    and what was kept is given back only for its toolchain. Configuring and compiling stand in;
    the repository, the keys and the store are real."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.repository = Path(self.scratch.name, "r")
        self.repository.mkdir()
        git(self.repository, "init", "-q")
        self.commits = {}
        for name, files in [("first", {cases.PROGRAM: "int main() {}\n"}), ("words", {"README.md": "a\n"}),
                            ("more words", {"README.md": "b\n"}), ("a slip", {cases.PROGRAM: "int main() {1}\n"}),
                            ("broken", {cases.PROGRAM: "int main() { broken }\n"}),
                            ("words again", {"README.md": "c\n"})]:
            for file, text in files.items():
                Path(self.repository, file).write_text(text)
            git(self.repository, "add", "-A")
            git(self.repository, "commit", "-q", "-m", name)
            self.commits[name] = git(self.repository, "rev-parse", "HEAD").strip()
        self.configured, self.compiled = [], []

    def tearDown(self):
        self.scratch.cleanup()

    def measure_all(self, toolchain=TOOLCHAIN):
        def configure(command, what):
            self.configured.append(what)

        def compile_entry(binary, source, config):
            tree_path = Path(binary).parent
            return ["g++", "-O3", f"-fmacro-prefix-map={tree_path}/=", "-c", f"{tree_path}/{source}"]

        def build(output, made_command, sources, what):
            program = Path(sources[-1]).read_text()
            self.compiled.append(program)
            if "broken" in program:
                raise saved.Refusal("compiling failed:\n  test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared")

        answers = {}
        with unittest.mock.patch.object(revision, "run_step", configure), \
                unittest.mock.patch.object(revision, "compile_entry", compile_entry), \
                unittest.mock.patch.object(revision, "read_cache", lambda binary: {}), \
                unittest.mock.patch.object(driver, "build", build), \
                unittest.mock.patch.object(revision, "measure_driver", lambda d, flags, p, source: with_toolchain(
                    made(), **dict(toolchain, flags=" ".join(flags)))), \
                revision.measurer(self.repository, StubBuild(self.scratch.name), toolchain) as measuring:
            for name, commit in self.commits.items():
                try:
                    answers[name] = measuring.measure(commit, Path(self.scratch.name, "profiles"))["toolchain"]["flags"]
                except saved.Refusal as refusal:
                    answers[name] = str(refusal)
        return answers

    def test_each_program_measured_once(self):
        first = self.measure_all()
        self.assertEqual(self.compiled, ["int main() {}\n", "int main() {1}\n", "int main() { broken }\n"])
        self.assertEqual(len(self.configured), len(self.commits))
        self.assertEqual(first["words"], "-O3")
        self.assertIn("error: 'broken' was not declared", first["broken"])
        # A second run configures, compiles and measures nothing, and gives the same answers.
        self.configured, self.compiled = [], []
        self.assertEqual(self.measure_all(), first)
        self.assertEqual((self.configured, self.compiled), ([], []))
        # On another toolchain, what was measured is measured again; what would not build is known.
        for part in ("compiler", "c_library", "cxx_library", "valgrind", "cpu"):
            with self.subTest(part):
                self.compiled = []
                self.measure_all(dict(TOOLCHAIN, **{part: f"another {part}"}))
                self.assertEqual(self.compiled, ["int main() {}\n", "int main() {1}\n"])

    def test_a_program_s_key_is_its_content(self):
        harness = revision.harness_texts()
        base = store.content_key(b"int main() {}\n", harness, "/usr/bin/g++", ["-O3"])
        for case, key in [("another text", store.content_key(b"int main() {1}\n", harness, "/usr/bin/g++", ["-O3"])),
                          ("another harness", store.content_key(b"int main() {}\n", [harness[0] + b" ", harness[1]],
                                                                "/usr/bin/g++", ["-O3"])),
                          ("another cases header", store.content_key(b"int main() {}\n", [harness[0], harness[1] + b" "],
                                                                     "/usr/bin/g++", ["-O3"])),
                          ("another compiler", store.content_key(b"int main() {}\n", harness, "/usr/bin/clang++",
                                                                 ["-O3"])),
                          ("other flags", store.content_key(b"int main() {}\n", harness, "/usr/bin/g++", ["-O2"]))]:
            with self.subTest(case):
                self.assertNotEqual(key, base)
        with unittest.mock.patch.object(shutil, "which", lambda name: None if name == "objdump" else f"/usr/bin/{name}"):
            self.assertNotEqual(store.content_key(b"int main() {}\n", harness, "/usr/bin/g++", ["-O3"]), base)
        kept = store.Store(self.scratch.name, TOOLCHAIN)
        kept.put(base, made())
        self.assertEqual(kept.figures(base), made())
        Path(self.scratch.name, f"{base}.json").write_text("{", encoding="utf-8")
        self.assertIsNone(kept.figures(base), "an unreadable entry is measured again")


def program(cost, note=""):
    """A made-up program whose text names its figure: the index's workload at `cost`."""
    return f"constexpr int kEvents = 544;  // {cost}{note}\n"


class Terminal(io.StringIO):
    """Standard error as a terminal."""

    def isatty(self):
        return True


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class Searches(unittest.TestCase):
    """--bisect and --history from the command line over a real repository, with the real
    worktrees, store, threads and plotting script: only CMake, the compiler and valgrind stand in,
    each program's figures the ones its text names, each measured after a pause, so that commits
    measured side by side overlap."""

    SUBJECT = "A subject long enough to be folded, " + "word " * 33 + "end"

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.root = Path(cls.scratch.name)
        cls.build, _, _ = Trees().tree(cls.scratch.name)
        git(cls.root, "init", "-q")
        (cls.root / ".gitignore").write_text("build/\nbin/\n")
        cls.commits = []
        for message, files in [
                ("the program", {cases.PROGRAM: program(200)}),
                ("words", {"README.md": "a\n"}),
                ("more words", {"README.md": "b\n"}),
                ("a slip", {cases.PROGRAM: program(268)}),  # +34%
                ("broken", {cases.PROGRAM: "int main() { broken }\n"}),
                ("fixed", {cases.PROGRAM: program(268, " fixed")}),
                ("the index made dearer on purpose, and its baseline recorded",  # +27.6%
                 {cases.PROGRAM: program(342), "bench/baselines/default.json": "{}\n"}),
                (f"{cls.SUBJECT}\nand a second line", {"README.md": "c\n"})]:
            for name, text in files.items():
                Path(cls.root, name).parent.mkdir(parents=True, exist_ok=True)
                Path(cls.root, name).write_text(text)
            git(cls.root, "add", "-A")
            git(cls.root, "commit", "-q", "-m", message)
            cls.commits.append(git(cls.root, "rev-parse", "--short", "HEAD").strip())

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        shutil.rmtree(self.build / "bench" / "instructions.store", ignore_errors=True)
        self.built, self.measured, self.active, self.most = [], [], 0, 0
        self.lock = threading.Condition()
        # Whether the first measurement waits for a second to start: on a busy machine a pause
        # alone may end before the next worker's worktree is made.
        self.meet = False

    @staticmethod
    def figures(text, flags):
        cost = Decimal(text.split("// ")[1].split()[0])
        library = {"cxx_library": "libc++ 14"} if "libc++" in text else {}
        return with_toolchain(made(map_lookup__workload=cost), flags=" ".join(flags), **library)

    def run_tool(self, *arguments, err=None, gnuplot=None):
        """The tool's status, standard output and standard error. `gnuplot`: a script that
        stands in for it, or None for none installed."""
        out, err = io.StringIO(), err or io.StringIO()

        def build_driver(output, made_command, sources, what):
            text = Path(sources[-1]).read_text()
            with self.lock:
                self.built.append(text)
            if "broken" in text:
                raise saved.Refusal(f"{what} failed (g++ -O3 -o {output} {sources[-1]}):\n  {sources[-1]}:1:14: error: "
                                    f"'broken' was not declared in this scope\n  {sources[-1]}:1:20: error: expected ';'")

        def measure_driver(output, flags, profiles, source):
            text = Path(source, cases.PROGRAM).read_text()
            with self.lock:
                self.active += 1
                self.most = max(self.most, self.active)
                self.measured.append(text)
                self.lock.notify_all()
                if self.meet:
                    self.lock.wait_for(lambda: self.most > 1, timeout=10)
            time.sleep(0.05)
            with self.lock:
                self.active -= 1
            return self.figures(text, flags)

        def measure_build(build, profiles, no_build=False):
            return self.figures((self.root / cases.PROGRAM).read_text(), ["-O3", "-DNDEBUG"])

        def compile_entry(binary, source, config):
            return ["g++", "-O3", "-DNDEBUG", "-c", f"{Path(binary).parent}/{source}"]

        which = shutil.which
        bin_dir = self.root / "bin"
        if gnuplot:
            bin_dir.mkdir(exist_ok=True)
            (bin_dir / "gnuplot").write_text(gnuplot)
            (bin_dir / "gnuplot").chmod(0o755)
        with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out), \
                unittest.mock.patch.object(cases, "ROOT", self.root), \
                unittest.mock.patch.dict(os.environ, {"PATH": f"{bin_dir}:{os.environ['PATH']}"}), \
                unittest.mock.patch.object(shutil, "which", lambda name: None if name == "gnuplot" and not gnuplot
                                           else which(name)), \
                unittest.mock.patch.object(tree.Build, "measure", measure_build), \
                unittest.mock.patch.object(revision, "run_step", lambda command, what: ""), \
                unittest.mock.patch.object(revision, "compile_entry", compile_entry), \
                unittest.mock.patch.object(revision, "read_cache", lambda binary: {}), \
                unittest.mock.patch.object(driver, "build", build_driver), \
                unittest.mock.patch.object(revision, "measure_driver", measure_driver):
            status = cli.run(["-b", str(self.build), *arguments])
        return status, out.getvalue(), err.getvalue()

    def test_history_side_by_side_each_program_once(self):
        scratch = self.root / "out"
        self.meet = len(os.sched_getaffinity(0)) > 1
        status, out, err = self.run_tool("--history", "HEAD~7..HEAD", "--json", f"{scratch}/h.json",
                                         "--markdown", f"{scratch}/h.md")
        self.assertEqual((status, err), (0, ""), out)
        # Two README-only commits hold the first program, side by side: it is measured once.
        self.assertEqual(sorted(self.built), sorted({program(200), program(268), "int main() { broken }\n",
                                                     program(268, " fixed"), program(342)}))
        self.assertEqual(len(self.measured), 4)
        if self.meet:
            self.assertGreater(self.most, 1, "no two commits were measured at once")
        rows = out.splitlines()
        self.assertEqual([row for row in rows if len(row) > report.WIDTH], [])
        self.assertEqual([row.split()[1] for row in rows if re.match(r"\* [0-9a-f]{7}", row)],
                         [self.commits[3], self.commits[6]])
        self.assertNotIn("a second line", out)
        said = " ".join(out.split())
        self.assertIn(f"{self.commits[4]} {git(self.root, 'log', '-1', '--format=%cs').strip()} broken: compiling "
                      f"{self.commits[4]}'s program inside the driver failed: test_ro_vek_0001.cpp:1:14: error: "
                      "'broken' was not declared in this scope", said)
        self.assertNotIn("g++", said)
        self.assertIn(f"| **`{self.commits[3]}`** |", Path(scratch, "h.md").read_text(encoding="utf-8"))
        data = json.loads(Path(scratch, "h.json").read_text(encoding="utf-8"))
        self.assertEqual([step["recorded"] for step in data["steps"]], [False] * 5 + [True, False])
        self.assertEqual(data["steps"][-1]["subject"], self.SUBJECT, "a subject is its message's first line")
        self.assertEqual(len(git(self.root, "worktree", "list").splitlines()), 1, "a worktree left behind")

    # (the options, the status, what the output says, what no row of it may match)
    LIMITS = [
        (["--history", "HEAD~7..HEAD", "-l", "abc"], 2, "-l takes a percentage, such as 1 or 0.5: 'abc'", "."),
        (["--bisect", "HEAD~7", "-l", "abc"], 2, "-l takes a percentage, such as 1 or 0.5: 'abc'", "."),
        (["--bisect", "HEAD~7", "-l", "50"], 0, "No step moved a figure by more than 50%", "dearer"),
        (["--bisect", "HEAD~7", "-l", "30"], 1, "1 step moved the figures by more than 30%", "re-recorded"),
        (["--bisect", "HEAD~7"], 1, "2 steps moved the figures, in order:", "Dearer"),
        (["--history", "HEAD~7..HEAD", "-l", "50"], 0, "moved at this commit by more than 50%", r"^\* [0-9a-f]{7}"),
        (["--history", "HEAD~7..HEAD", "-l", "30"], 0, "moved at this commit by more than 30%",
         r"^\* [0-9a-f]{7} .* the index made dearer on purpose"),
    ]

    def test_a_limit(self):
        for arguments, status, said, unsaid in self.LIMITS:
            with self.subTest(" ".join(arguments)):
                self.built = []
                got, out, err = self.run_tool(*arguments)
                self.assertEqual(got, status, out + err)
                self.assertIn(said, " ".join((out + err).split()))
                self.assertIsNone(re.search(unsaid, out, re.M), out)
                if status == 2:
                    self.assertEqual(self.built, [], "measured before the limit was read")

    def test_the_answer_first_a_recording_named(self):
        scratch = self.root / "out"
        status, out, _ = self.run_tool("--bisect", "HEAD~7", "--json", f"{scratch}/b.json", "--markdown",
                                       f"{scratch}/b.md")
        self.assertEqual(status, 1, out)
        # Each move dearer, in every form the answer takes: the step before it on the baseline's side.
        data = json.loads(Path(scratch, "b.json").read_text(encoding="utf-8"), parse_float=Decimal)
        moved = "; ".join(f"{m['step']['short']}: {c['name']} {c['outcome']} {c['before']} -> {c['now']}"
                          for m in data["moves"] for c in m["verdict"]["cases"] if c["outcome"] != "same")
        markdown = " ".join(Path(scratch, "b.md").read_text(encoding="utf-8").split())
        for form, said, expected in [
                ("text", " ".join(out.split()), ["map_lookup dearer: +68 instructions",
                                                 "map_lookup/workload 200 -> 268 +68 (+34.000%)"]),
                ("JSON", moved, [f"{self.commits[3]}: map_lookup/workload dearer 200 -> 268; "
                                 f"{self.commits[6]}: map_lookup/workload dearer 268 -> 342"]),
                ("Markdown", markdown, ["`map_lookup` dearer: +68 instructions",
                                        "| `map_lookup/workload` | 200 | 268 | +68 (+34.000%) |"])]:
            with self.subTest(form):
                for text in expected:
                    self.assertIn(text, said)
                self.assertNotIn("cheaper", said)
        rows = out.splitlines()
        self.assertEqual([row for row in rows if len(row) > report.WIDTH], [])
        answer = " ".join(" ".join(rows[:next(i for i, row in enumerate(rows) if row.startswith("Against "))]).split())
        slip, recording = answer.split(f" {self.commits[6]} ")
        self.assertIn(f"{self.commits[3]} ", slip)
        self.assertIn("map_lookup dearer: +68 instructions a lookup on its workload (+34.000%), 1 of its 7 cases "
                      "moved; a regression unless the change meant it.", slip)
        self.assertIn("the index made dearer on purpose, and its baseline recorded re-recorded the baseline: "
                      "map_lookup dearer: +74", recording)
        self.assertNotIn("regression", recording)
        self.assertIn("broken: compiling", recording, "the step skipped, after the moves")
        self.assertEqual(len([row for row in rows if re.match(r"\s+map_lookup/workload\s", row)]), 2)

    def test_first_parents_only(self):
        """A side branch merged: the merge is a step of the search and the history, and the side
        branch's own commits are none."""
        line = git(self.root, "rev-parse", "--abbrev-ref", "HEAD").strip()
        git(self.root, "checkout", "-q", "-b", "side")
        (self.root / cases.PROGRAM).write_text(program(500))
        git(self.root, "commit", "-q", "-a", "-m", "dearer on a side branch")
        side = git(self.root, "rev-parse", "--short", "HEAD").strip()
        git(self.root, "checkout", "-q", line)
        (self.root / "README.md").write_text("d\n")
        git(self.root, "commit", "-q", "-a", "-m", "words on the main line")
        words = git(self.root, "rev-parse", "--short", "HEAD").strip()
        git(self.root, "merge", "-q", "--no-ff", "-m", "the side branch merged", "side")
        merge = git(self.root, "rev-parse", "--short", "HEAD").strip()
        try:
            # (the options, the status, the commits that the rows name, those marked or named as moves)
            for arguments, status, named, moves in [
                    (["--history", "HEAD~2..HEAD"], 0, [words, merge], [merge]),
                    (["--bisect", "HEAD~2"], 1, [self.commits[7], merge], [merge])]:
                with self.subTest(arguments[0]):
                    got, out, err = self.run_tool(*arguments)
                    self.assertEqual(got, status, out + err)
                    self.assertNotIn(side, out)
                    self.assertNotIn("dearer on a side branch", out)
                    rows = out.splitlines()
                    if status == 0:
                        table = rows[rows.index("map_lookup, instructions a lookup:") + 2:]
                        table = table[:table.index("")]
                        self.assertEqual([row[2:].split()[0] for row in table], named)
                        self.assertEqual([row.split()[1] for row in table if row.startswith("* ")], moves)
                    else:
                        said = " ".join(out.split())
                        self.assertIn(f"From {named[0]} (", said)
                        self.assertIn(f"1 step moved the figures, in order: {moves[0]} ", said)
                        self.assertIn("the side branch merged map_lookup dearer: +158", said)
        finally:
            git(self.root, "reset", "-q", "--hard", self.commits[7])
            git(self.root, "branch", "-q", "-D", "side")

    def test_nothing_after_the_start_builds(self):
        """A search whose every step after GOOD cannot be built has no answer: 2, with why, never
        "no step moved" and 0."""
        (self.root / cases.PROGRAM).write_text(program(342, " broken in a scratch worktree"))
        git(self.root, "commit", "-q", "-a", "-m", "broken again")
        try:
            status, out, err = self.run_tool("--bisect", "HEAD~1")
        finally:
            git(self.root, "reset", "-q", "--hard", self.commits[7])
        self.assertEqual(status, 2, out + err)
        self.assertIn(f"instructions: no step after {self.commits[7]} can be built here: compiling", err)
        self.assertNotIn("No step moved", out + err)

    def test_one_commit_and_a_picture_that_cannot_be_drawn(self):
        crashes = "#!/bin/sh\necho 'Warning: empty x range [0:0], adjusting to [-1:1]' >&2\necho 'Segmentation fault' >&2\n" \
                  "exit 139\n"
        for case, gnuplot, said in [("gnuplot crashes", crashes, "the history's picture could not be drawn "
                                                                  "(Segmentation fault); its data is in"),
                                    ("no gnuplot", None, "gnuplot is not installed, so it is not drawn")]:
            with self.subTest(case):
                status, out, err = self.run_tool("--history", "HEAD~1..HEAD", gnuplot=gnuplot)
                self.assertEqual(status, 0, out + err)
                self.assertIn(f"  {self.commits[7]}", out.split("map_lookup, instructions a lookup:")[1])
                self.assertIn(said, " ".join((out + err).split()))
                tsv = (self.build / "bench" / "history.tsv").read_text(encoding="utf-8").splitlines()
                self.assertEqual(len(tsv), 2, tsv)
                self.assertEqual([len(row.split("\t")) for row in tsv], [7, 7])
                self.assertEqual(tsv[1].split("\t")[:2], ["0", self.commits[7]])

    def test_progress_only_on_a_terminal(self):
        for case, err in [("a terminal", Terminal()), ("a log", io.StringIO())]:
            with self.subTest(case):
                shutil.rmtree(self.build / "bench" / "instructions.store", ignore_errors=True)
                status, out, said = self.run_tool("--history", "HEAD~3..HEAD", err=err)
                self.assertEqual(status, 0, out + said)
                self.assertNotIn("\r", out)
                if case == "a log":
                    self.assertEqual(said, "")
                    continue
                shown = said.split("\r")
                told = {short: {s.strip().split(" ", 2)[2] for s in shown if s.strip().startswith(f"{k}/3 {short} ")}
                        for k, short in enumerate(self.commits[5:], 1)}
                self.assertEqual(told[self.commits[5]], {"configuring", "compiling", "measuring", "kept"}, shown)
                for short in self.commits[6:]:  # the same program: one measures it, the other is given it
                    self.assertLessEqual({"configuring", "kept"}, told[short], shown)
                self.assertEqual(shown[-1], "", "the line is left where it began")
                self.assertEqual(shown[-2].strip(), "", "the line is not cleared")

    def test_stopped_side_by_side(self):
        """Stopped while commits are measured side by side (an error in a thread, a termination
        signal to the tool): every step that the threads run is stopped at once, and ends as
        stopped, never as a program that failed to build, which the store would keep."""
        def raise_interrupt():
            raise KeyboardInterrupt()

        for case, stop in [("an error in a thread", raise_interrupt),
                           ("a termination signal", lambda: os.kill(os.getpid(), signal.SIGTERM))]:
            with self.subTest(case):
                ended, started = [], threading.Event()

                def work(item, stop=stop, ended=ended, started=started):
                    if item == 0:
                        started.wait(5)
                        time.sleep(0.2)  # the other's step under way
                        return stop()
                    started.set()
                    try:
                        return steps.run_step(["sleep", "5"], "sleeping")
                    except BaseException as error:
                        ended.append(type(error).__name__)
                        raise

                begun = time.monotonic()
                with steps.stopped_by_signals(), self.assertRaises((KeyboardInterrupt, steps.Interrupted)):
                    steps.side_by_side(work, [0, 1], 2)
                self.assertLess(time.monotonic() - begun, 3, "a step went on")
                self.assertEqual(ended, ["Interrupted"])

    def test_not_compared_names_both_sides_and_the_command(self):
        (self.root / cases.PROGRAM).write_text(program(400, " libc++"))
        git(self.root, "commit", "-q", "-a", "-m", "another library")
        (self.root / cases.PROGRAM).write_text(program(342))
        git(self.root, "commit", "-q", "-a", "-m", "the library back")
        try:
            status, out, err = self.run_tool("--against", "HEAD~1")
        finally:
            git(self.root, "reset", "-q", "--hard", "HEAD~2")
        self.assertEqual(status, 77, out + err)
        rows = out.splitlines()
        said = " ".join(out.split())
        self.assertIn("though both sides were measured here", said)
        self.assertNotIn("measured on another toolchain", said)
        self.assertIn('cxx_library: the baseline\'s "libc++ 14", the build\'s "libstdc++', said)
        record = rows.index("Record this toolchain's figures, review them and commit them:")
        self.assertEqual(rows[record + 1], f"  bench/instructions.py -b {self.build} -u")


class CommandLine(unittest.TestCase):
    """The command line, run in-process: saved files compared without measuring, the committed
    baseline and its fallback, and the refusals."""

    def run_tool(self, *arguments):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out):
            status = cli.run(list(arguments))
        return status, out.getvalue() + err.getvalue()

    def saved_file(self, scratch, name, figures):
        path = Path(scratch, name)
        path.write_text(saved.render(figures), encoding="utf-8")
        return str(path)

    def test_two_saved_files(self):
        with tempfile.TemporaryDirectory() as scratch:
            base = self.saved_file(scratch, "base.json", made())
            rows = [
                ("equal", [base, self.saved_file(scratch, "same.json", made())], 0, "Every case as in the baseline."),
                ("dearer", [base, self.saved_file(scratch, "dearer.json", made(parts=TWICE))], 1,
                 f"  cp {scratch}/dearer.json {base}"),
                ("another compiler", [base, self.saved_file(scratch, "other.json", with_toolchain(
                    made(map_lookup__position_1=176), compiler="GCC 13.1.0"))], 77, "Not compared"),
                ("no such baseline", [str(Path(scratch, "nothing.json")), base], 2, "instructions: no baseline "),
                ("a bad limit", [base, "-l", "1%", base], 2, "-l takes a percentage"),
            ]
            for case, arguments, status, text in rows:
                with self.subTest(case):
                    got, output = self.run_tool("-c", *arguments)
                    self.assertEqual(got, status, output)
                    self.assertIn(text, output)
                    self.assertNotIn(" -o ", output)

    def test_no_gain_to_keep_while_the_structure_fails(self):
        with tempfile.TemporaryDirectory() as scratch:
            faster = made(linear_lookup__position_136=Decimal(4000))
            faster["cases"][1]["string_compares"] = 4800
            base, now = self.saved_file(scratch, "b.json", made()), self.saved_file(scratch, "n.json", faster)
            got, output = self.run_tool("-c", base, now, "--markdown", f"{scratch}/v.md")
            self.assertEqual(got, 1, output)
            self.assertNotIn("Keep the gain", output)
            self.assertIn("No gain to keep while the structure check fails (below).", output)
            self.assertIn("  linear_lookup/position:136: 4800 string_compares in 1000 lookups, expected 136 a lookup", output)
            self.assertIn("**The structure check fails first**", Path(scratch, "v.md").read_text(encoding="utf-8"))
            # Cheaper with the structure sound: keep it.
            _, output = self.run_tool("-c", base, self.saved_file(scratch, "c.json", made(
                map_lookup__position_136=Decimal(170))))
            self.assertIn("Keep the gain: record the new figures.", output)

    def test_not_compared_names_the_side_and_the_command(self):
        """77 names the side measured elsewhere, and ends with the command that records."""
        with tempfile.TemporaryDirectory() as scratch:
            base = self.saved_file(scratch, "base.json", made())
            other = self.saved_file(scratch, "other.json", with_toolchain(made(map_lookup__position_1=176),
                                                                          compiler="GCC 13.1.0"))
            got, output = self.run_tool("-c", base, other)
            self.assertEqual(got, 77, output)
            rows = output.splitlines()
            said = " ".join(output.split())
            self.assertIn(f"and the baseline, {base}, was measured on another toolchain", said)
            self.assertIn('compiler: the baseline\'s "GCC 12.2.0", the build\'s "GCC 13.1.0"', said)
            record = rows.index("Record this toolchain's figures, review them and commit them:")
            self.assertEqual(rows[record + 1], f"  cp {other} {base}")

    def test_verdict_written_as_json_and_markdown(self):
        with tempfile.TemporaryDirectory() as scratch:
            base, now = self.saved_file(scratch, "b.json", made()), self.saved_file(scratch, "n.json", made(parts=TWICE))
            got, output = self.run_tool("-c", base, now, "--json", f"{scratch}/v.json", "--markdown", f"{scratch}/v.md")
            self.assertEqual(got, 1, output)
            data = json.loads(Path(scratch, "v.json").read_text(encoding="utf-8"))
            self.assertEqual((data["status"], [c["name"] for c in data["cases"] if c["outcome"] == "dearer"]),
                             (1, INDEX_CASES))
            self.assertTrue(Path(scratch, "v.md").read_text(encoding="utf-8").startswith(
                "### Instructions per lookup: dearer\n\n`map_lookup` is dearer: +41 instructions a lookup at "
                "position:136 (+23.429%), 4 of its 7 cases moved"))

    def test_committed_baseline(self):
        with tempfile.TemporaryDirectory() as scratch:
            # Without a build tree, saved figures are the plain build's, held to default.json as
            # committed; with no build to search, no --bisect is offered.
            committed = saved.read_figures(baselines.BASELINES / "default.json")
            for case, figures, status, said in [
                    ("as committed", committed, 0, r"(?m)^Every case as in the baseline\.$"),
                    ("a lookup dearer", dearer_by_one(committed, "map_lookup/workload"), 1,
                     r"(?ms)^map_lookup/workload +[0-9.]+ +[0-9.]+ +\+1 \(\+0\.[0-9]{3}%\)$.*"
                     r"^Dearer, a regression unless the change meant it: map_lookup/workload\.$")]:
                with self.subTest(case):
                    got, output = self.run_tool("-b", str(Path(scratch, "no-build")), "-C",
                                                self.saved_file(scratch, f"{status}.json", figures))
                    self.assertEqual(got, status, output)
                    self.assertIn("Against bench/baselines/default.json:", output)
                    self.assertRegex(output, said)
                    self.assertNotIn("--bisect", output)
            base = self.saved_file(scratch, "base.json", made())
            Path(scratch, "build").mkdir()
            Path(scratch, "build", "CMakeCache.txt").write_text("INSTRUCTIONS_BASELINE:STRING=none\n")
            got, output = self.run_tool("-b", str(Path(scratch, "build")), "-C", base)
            self.assertEqual(got, 77, output)
            self.assertIn("instructions: no baseline bench/baselines/none.json for this configuration", output)
            got, output = self.run_tool("-b", str(Path(scratch, "build")), "-C")
            self.assertEqual(got, 2, output)
            self.assertIn("/bench/instruction_driver.json: this build has no instruction driver", output)

    def test_another_toolchain_s_baseline_gives_way_to_the_program_it_records(self):
        with tempfile.TemporaryDirectory() as scratch:
            build = Path(scratch, "build")
            Trees().tree(scratch)
            described = build / "bench" / "instruction_driver.json"
            described.write_text(json.dumps({**json.loads(described.read_text()), "source": str(cases.ROOT)}))
            cache = build / "CMakeCache.txt"
            measured = self.saved_file(scratch, "now.json", with_toolchain(made(parts=TWICE), compiler="GCC 13.1.0",
                                                                           flags="-O2"))
            recorded = {**made(), "program": ["// the program as recorded", "int main() {}"]}
            compiled = []

            def build_driver(output, made_command, sources, what):
                compiled.append((Path(sources[-1]).read_text(), driver.code_flags(made_command)))

            def measure_driver(output, flags, profiles, source):
                return with_toolchain(made(), compiler="GCC 13.1.0", flags=" ".join(flags))

            with unittest.mock.patch.object(baselines, "BASELINES", Path(scratch)), \
                    unittest.mock.patch.object(driver, "build", build_driver), \
                    unittest.mock.patch.object(revision, "measure_driver", measure_driver):
                self.saved_file(scratch, "mine.json", recorded)
                cache.write_text("INSTRUCTIONS_BASELINE:STRING=mine\n")
                got, output = self.run_tool("-b", str(build), "-C", measured)
                self.assertEqual(got, 1, output)
                self.assertEqual(compiled, [("// the program as recorded\nint main() {}\n", ["-O3", "-DNDEBUG"])])
                note = " ".join(row.strip() for row in output.split("\nAgainst ")[0].splitlines())
                self.assertEqual(note, f'{scratch}/mine.json was measured on another toolchain (compiler: "GCC 12.2.0" '
                                       'there, "GCC 13.1.0" here), so these figures are compared with the program that '
                                       "it records, built and measured here with the flags that it records (-O3 -DNDEBUG).")
                self.assertIn(f"Against the program that {scratch}/mine.json records, built and measured here:", output)
                tool = __import__("shlex").join([str(cases.BENCH / "instructions.py"), "-b", str(build)])
                self.assertEqual(output.splitlines()[-1], f"  {tool} --bisect")
                self.assertIn('flags: "-O3 -DNDEBUG" there, "-O2" here', output)
                # The revision that INSTRUCTIONS_AGAINST names, where one is named.
                cache.write_text("INSTRUCTIONS_BASELINE:STRING=mine\nINSTRUCTIONS_AGAINST:STRING=v1\n")
                with unittest.mock.patch.object(gitrepo, "resolve", return_value=("abc1234" + "0" * 33, "abc1234")), \
                        unittest.mock.patch.object(revision, "measure_revision",
                                                   return_value=(with_toolchain(made(), compiler="GCC 13.1.0"),
                                                                 "abc1234")) as measuring:
                    got, output = self.run_tool("-b", str(build), "-C", measured)
                self.assertEqual((got, measuring.call_args.args[1]), (1, "abc1234" + "0" * 33), output)
                self.assertIn("Against v1 (abc1234), built and measured here:", output)
                self.assertEqual(output.splitlines()[-1], f"  {tool} --bisect v1")
                # A baseline that does not record its program gives no stand-in, and says so.
                del recorded["program"]
                self.saved_file(scratch, "mine.json", recorded)
                cache.write_text("INSTRUCTIONS_BASELINE:STRING=mine\n")
                got, output = self.run_tool("-b", str(build), "-C", measured)
                self.assertEqual(got, 77, output)
                self.assertEqual(output.splitlines()[0], "No program to compare with here instead: it does not record "
                                                         "the program's text.")

    def test_statuses_that_hold(self):
        with tempfile.TemporaryDirectory() as scratch:
            base, now = self.saved_file(scratch, "b.json", made()), self.saved_file(scratch, "n.json", made(parts=TWICE))
            # An empty name (an unset variable in a CI step) is refused, never taken as no option.
            for arguments in (["--against", ""], ["-c", "", now], ["-c", base, now, "-l", ""],
                              ["-c", base, now, "--json", ""], ["--bisect", ""], ["--history", ""], ["-b", "", "-C"],
                              ["-c", base, ""]):
                with self.subTest(arguments), contextlib.redirect_stderr(io.StringIO()) as err, \
                        self.assertRaises(SystemExit) as raised:
                    cli.run(arguments)
                self.assertEqual(raised.exception.code, 2)
                self.assertIn("is empty", err.getvalue())
            # A reader that went away turns no verdict into a pass.
            for case, figures, status in [("dearer", now, 1), ("as before", base, 2)]:
                with self.subTest(case):
                    read, write = os.pipe()
                    os.close(read)
                    try:
                        ran = subprocess.run([sys.executable, "-B", str(cases.BENCH / "instructions.py"), "-c", base,
                                              figures], stdout=write, stderr=subprocess.PIPE, text=True, check=False)
                    finally:
                        os.close(write)
                    self.assertEqual(ran.returncode, status, ran.stderr)
                    self.assertIn("the output was closed before the verdict was written whole", ran.stderr)

    def test_a_revision_is_refused_before_anything_is_built(self):
        with tempfile.TemporaryDirectory() as scratch:
            Path(scratch, "CMakeCache.txt").write_text("INSTRUCTIONS_BASELINE:STRING=default\n")
            with unittest.mock.patch.object(tree.Build, "build_driver", side_effect=AssertionError("built")):
                got, output = self.run_tool("-b", scratch, "--against", "no-such-revision-here")
            self.assertEqual(got, 2, output)
            self.assertRegex(output, "instructions: (no revision no-such-revision-here in |this clone is shallow and "
                                     "does not hold no-such-revision-here)")

    def test_saved_figures_of_another_configuration_are_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            other = self.saved_file(scratch, "clang.json", {"configuration": "clang", **made()})
            for mode in ("-u", "-C"):
                with self.subTest(mode):
                    got, output = self.run_tool("-b", str(Path(scratch, "no-build")), mode, other)
                    self.assertEqual(got, 2, output)
                    self.assertIn("holds the figures of the configuration clang, not of default", output)

    def test_options_that_cannot_go_together(self):
        for arguments in (["-c", "a.json", "-C"], ["-u", "-C"], ["-o", "a.json", "b.json"], ["-U", "-u"],
                          ["--against", "HEAD", "-C"], ["--json", "v.json"], ["--bisect", "--history"],
                          ["--bisect", "HEAD", "-C"], ["--history", "-s"],
                          ["--no-build", "saved.json"], ["-s", "-C"], ["-s", "-c", "b.json"], ["-s", "--against", "HEAD"],
                          ["-s", "-u"], ["-s", "--json", "v.json"]):
            with self.subTest(" ".join(arguments)), self.assertRaises(SystemExit) as stopped, \
                    contextlib.redirect_stderr(io.StringIO()) as err:
                cli.run(arguments)
            self.assertEqual(stopped.exception.code, 2)
            self.assertIn("cannot go together", err.getvalue())

    def test_every_option_has_its_help(self):
        for action in cli.parser()._actions:  # pylint: disable=protected-access
            with self.subTest(action.dest):
                self.assertTrue(action.help)
        build = next(a for a in cli.parser()._actions if a.dest == "build")  # pylint: disable=protected-access
        self.assertIn("(default: build-default in the source tree", build.help)

    def test_the_default_build_is_the_source_tree_s(self):
        with tempfile.TemporaryDirectory() as elsewhere, contextlib.chdir(elsewhere):
            self.assertEqual(cli.arguments([]).build, cases.ROOT / "build-default")

    def test_an_unexpected_error_is_one_line_and_status_2(self):
        with unittest.mock.patch.object(cli, "main", side_effect=OSError(28, "No space left on device")):
            status, output = self.run_tool("-c", "a", "b")
        self.assertEqual((status, output), (2, "instructions: unexpected error: OSError: [Errno 28] No space left "
                                               "on device\n"))

    def test_utf8_whatever_the_locale(self):
        run = subprocess.run([sys.executable, "-B", str(Path(__file__).with_name("instructions.py")), "--cases"],
                             capture_output=True, check=False, env={**os.environ, "LC_ALL": "POSIX", "PYTHONUTF8": "0"})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"map_lookup/workload\tmap_lookup\t407\tworkload", run.stdout)


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class SearchStart(unittest.TestCase):
    """Where --bisect starts by default, and how many commits it measures at once, in made-up
    repositories and under a restricted set of processors."""

    @staticmethod
    def history_of(repository, commits):
        """A repository made in one pass by git fast-import: `commits` is [(message, {file: text})],
        each commit on the one before it; their full names, oldest first."""
        stream = []
        for i, (message, files) in enumerate(commits):
            data = message.encode()
            stream += [b"commit refs/heads/main", b"mark :%d" % (i + 1), b"committer t <t@t> %d +0000" % (1700000000 + i),
                       b"data %d" % len(data), data] + ([b"from :%d" % i] if i else [])
            for name, text in files.items():
                blob = text.encode()
                stream += [b"M 100644 inline " + name.encode(), b"data %d" % len(blob), blob]
            stream.append(b"")
        git(repository, "init", "-q", "-b", "main")
        subprocess.run(["git", "-C", str(repository), "fast-import", "--quiet"], input=b"\n".join(stream) + b"\n",
                       check=True)
        git(repository, "checkout", "-q", "main")
        return git(repository, "rev-list", "--reverse", "main").split()

    @staticmethod
    def git_calls(during):
        """What `during()` gives, and how many git processes it started."""
        started = []
        run, popen = subprocess.run, subprocess.Popen

        def counted(real):
            def call(command, *args, **kwargs):
                if command and command[0] == "git":
                    started.append(command)
                return real(command, *args, **kwargs)
            return call
        with unittest.mock.patch.object(subprocess, "run", counted(run)), \
                unittest.mock.patch.object(subprocess, "Popen", counted(popen)):
            got = during()
        return got, len(started)

    def test_a_recording_reverted_starts_at_its_last_recording(self):
        """The start of the latest unbroken run of first-parent commits that hold the baseline as
        it is, never the oldest that ever held it: else the recording and its revert are named as
        moves."""
        old, new = '{"cases": [1]}\n', '{"cases": [2]}\n'
        with tempfile.TemporaryDirectory() as scratch:
            repository = Path(scratch)
            baseline = "bench/baselines/default.json"
            made = self.history_of(repository, [
                ("the first baseline", {cases.PROGRAM: "1\n", baseline: old}), ("words", {"README.md": "a\n"}),
                ("recorded again", {cases.PROGRAM: "2\n", baseline: new}), ("more words", {"README.md": "b\n"}),
                ("the recording reverted", {cases.PROGRAM: "1\n", baseline: old}), ("words again", {"README.md": "c\n"})])
            for case, content, expected in [("the content reverted to", json.loads(old), made[4]),
                                            ("a content that HEAD no longer holds", json.loads(new), None)]:
                with self.subTest(case):
                    self.assertEqual(gitrepo.brought_in(repository, "bench/baselines", content), expected)

    def test_a_long_history_of_words_in_one_pass(self):
        """Over 400 commits that touch only README, the start is the recording, every commit is
        a step, and git is asked as often as over four."""
        calls = {}
        for count in (4, 400):
            with self.subTest(count), tempfile.TemporaryDirectory() as scratch:
                repository = Path(scratch)
                content = {"cases": [1]}
                made = self.history_of(repository, [
                    ("the baseline recorded", {cases.PROGRAM: "1\n", "bench/baselines/default.json": json.dumps(content)}),
                    *((f"words {i}", {"README.md": f"{i}\n"}) for i in range(count))])
                (good, steps), calls[count] = self.git_calls(lambda: (
                    gitrepo.brought_in(repository, "bench/baselines", content),
                    gitrepo.steps_of(repository, made)))
                self.assertEqual(good, made[0])
                self.assertEqual([step.subject for step in steps],
                                 ["the baseline recorded", *(f"words {i}" for i in range(count))])
                self.assertEqual([step.recorded for step in steps], [True] + [False] * count)
                self.assertEqual({len(step.short) >= 7 and step.commit.startswith(step.short) for step in steps}, {True})
                self.assertEqual(steps[-1].date, "2023-11-14")
        self.assertEqual(calls[400], calls[4], "git asked once a commit")

    def test_workers_from_the_processors_it_may_run_on(self):
        """Counted from the processors that the process may run on, as taskset sets them, never
        from the machine's: each set, in a process of its own."""
        allowed = sorted(os.sched_getaffinity(0))
        count = ("import sys; sys.path.insert(0, sys.argv[1]); from costs import history, modes; "
                 "print(modes.workers_for([history.Step(f'{i:040x}', '', '', '') for i in range(20)]))")
        for processors in (allowed[:2],):
            with self.subTest(len(processors)):
                ran = subprocess.run([sys.executable, "-B", "-c", count, str(Path(__file__).resolve().parent)],
                                     capture_output=True, text=True, check=True,
                                     preexec_fn=lambda chosen=processors: os.sched_setaffinity(0, chosen))
                self.assertEqual(int(ran.stdout), min(len(processors), modes.MOST_WORKERS))
        with unittest.mock.patch.object(os, "sched_getaffinity", lambda pid: {0, 1, 2}):
            for commits, expected in [(0, 1), (1, 1), (2, 2), (20, 3)]:
                with self.subTest(commits=commits):
                    self.assertEqual(modes.workers_for([*steps_of(commits), history.Step(None, "", "", "")]), expected)


class Parts(unittest.TestCase):
    """The parts that CTest runs side by side hold every test of this file, each once."""

    def test_every_test_in_one_part(self):
        for parts in (1, 2, 6, 9):
            with self.subTest(parts=parts):
                self.assertTrue(parts_hold_every_test(parts))


def ids_of(suite):
    return [i for t in suite for i in (ids_of(t) if isinstance(t, unittest.TestSuite) else [t.id()])]


def parts_hold_every_test(parts):
    """Whether the `parts` parts together hold every test of this file, each once: checked before
    a part runs too, since a test in no part would never run, this one among them."""
    every = sorted(ids_of(unittest.TestLoader().loadTestsFromModule(sys.modules[__name__])))
    return sorted(i for number in range(1, parts + 1) for i in ids_of(part(number, parts))) == every


def part(number, parts):
    """The tests of one part of `parts`, each test in exactly one, for running the parts side by
    side: the tests, in the order of their classes' names and their own, dealt out to the parts
    as cards are, back and forth (1 to N, then N to 1), so that the slow tests of a class (a
    real repository, worktrees, threads) are spread over every part."""
    classes = sorted((c for c in globals().values() if isinstance(c, type) and issubclass(c, unittest.TestCase)),
                     key=lambda c: c.__name__)
    loader = unittest.TestLoader()
    tests = [test for c in classes for test in loader.loadTestsFromTestCase(c)]

    def dealt_to(i):
        turn, place = divmod(i, parts)
        return place if turn % 2 == 0 else parts - 1 - place
    return unittest.TestSuite(test for i, test in enumerate(tests) if dealt_to(i) == number - 1)


if __name__ == "__main__":
    # --part K/N runs the Kth of N parts, as CTest does, to run them side by side.
    if len(sys.argv) == 3 and sys.argv[1] == "--part" and re.fullmatch(r"[1-9]/[1-9]", sys.argv[2]):
        number, parts = map(int, sys.argv[2].split("/"))
        if not parts_hold_every_test(parts):
            sys.exit(f"instructions_test: the {parts} parts do not hold every test once")
        sys.exit(not unittest.TextTestRunner().run(part(number, parts)).wasSuccessful())
    unittest.main()
