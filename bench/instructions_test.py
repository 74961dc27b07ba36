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
import shlex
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
from costs import baselines, callgrind, cases, cli, disassembly, dumps, history, revision, search_steps, store  # noqa: E402
from costs import formatting, history_report, search_report, verdict_report  # noqa: E402
from costs import driver, gitrepo, steps, tree, worktree  # noqa: E402
from costs import inlining, verdict, wording  # noqa: E402
from costs.progress import Progress  # noqa: E402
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
                text = [" ".join(row.split()) for row in verdict_report.text(got)]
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
        self.assertEqual([verdict_report.line_label(line) for line in got.lines], ["line 4 (was 3)", "line 8 (was 7)"])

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
        rows = verdict_report.program_line_rows(got.lines)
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
        text = verdict_report.text(got)
        self.assertIn("  map_lookup(…): 5 -> 6 instructions", text)
        diff = text[text.index("  map_lookup(…): 5 -> 6 instructions") + 1:]
        self.assertEqual([row for row in diff if row.startswith(("    +", "    -"))], ["    +call <memcpy@plt>"],
                         "\n".join(text))
        self.assertIn("     je <map_lookup(…)>", diff)
        self.assertNotIn("linear_lookup(…):", "\n".join(text))
        # The figures moved, the program's code did not: a library or the toolchain moved them.
        same = held({**code(made(), ["ret"]), "program": ["int main() {}"]},
                    {**code(made(parts=TWICE), ["ret"]), "program": ["int main() {}"]})
        self.assertEqual(same.code, ())
        self.assertIn("  No function of the program changed its machine code: the change is in a library or the "
                      "toolchain (or in the harness around the program).", verdict_report.text(same))
        # A function that no lookup runs changed: named as such, and no library is blamed.
        index = [{"function": "build_index()", "instruction": "mov $0x880,%esi"}]
        outside = held({**code(made(), ["ret"]), "code": code(made(), ["ret"])["code"] + index},
                       {**code(made(parts=TWICE), ["ret"]),
                        "code": code(made(), ["ret"])["code"] + [{"function": "build_index()",
                                                                  "instruction": "mov $0x440,%esi"}]})
        self.assertEqual([(c.function, c.outside) for c in outside.code], [("build_index()", True)])
        text = "\n".join(verdict_report.text(outside))
        self.assertIn("build_index(): 1 -> 1 instructions, outside the lookups: it moves them through what it builds", text)
        self.assertNotIn("the change is in a library", text)
        self.assertIn("  Machine code: not compared, a side kept none (record it again).",
                      verdict_report.text(held(made(), made(parts=TWICE))))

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
                text = verdict_report.text(got)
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
                      verdict_report.text(got))

    def test_reported(self):
        got = held(made(), made(parts=TWICE))
        text = verdict_report.text(got)
        self.assertIn(f"  {', '.join(INDEX_CASES)}:", text)
        self.assertTrue(any(re.fullmatch(rf"    {re.escape(MEMCPY)} +12 -> 24 +\+12  calls 1 -> 2", line)
                            for line in text), "\n".join(text))
        data = json.loads(verdict_report.as_json(got), parse_float=Decimal)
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
        markdown = verdict_report.markdown(held(made(), now)).splitlines()
        # The program's line, its cost in the baseline first, under the heading of its cases.
        heading = markdown.index(f"**{', '.join(f'`{n}`' for n in INDEX_CASES)}**:")
        self.assertIn("| line 80 | 4 | 9 | +5 | `const std::string key(name);` |", markdown[heading:])
        self.assertEqual(markdown[:3], ["### Instructions per lookup: dearer", "",
                                        "`map_lookup` is dearer: +41 instructions a lookup on its workload (+23.429%), "
                                        "5 of its 7 cases moved, against bench/baselines/default.json: the lookup now "
                                        "copies a string once more (`memcpy`, 1 -> 2 calls), with +29 instructions in "
                                        "`map_lookup` itself."])
        self.assertIn("| `map_lookup/position:136` | 175 | 216 | +41 (+23.429%) |", markdown)
        self.assertEqual([row for row in markdown[:markdown.index("<details><summary>Where the instructions went</summary>")]
                          if row.startswith("| `")],
                         [f"| `{n}` | 175 | 216 | +41 (+23.429%) |" for n in INDEX_CASES + ["map_lookup/workload"]])
        self.assertIn("9 other cases as before.", markdown)
        self.assertIn("<details><summary>Where the instructions went</summary>", markdown)
        self.assertEqual(markdown[-1], "</details>")
        both = verdict_report.markdown(held(made(), made(map_lookup__position_1=170, linear_lookup__position_136=4200)))
        self.assertTrue(both.startswith("### Instructions per lookup: dearer and cheaper\n\n`linear_lookup` is "
                                        "dearer: +120 instructions a lookup at position:136 (+2.941%), 1 of its 7 "
                                        "cases moved, against bench/baselines/default.json. `map_lookup` is cheaper: "
                                        "-5 instructions a lookup at position:1 (-2.857%), 1 of its 7 cases moved"),
                        both)
        for status, figures, heading in [(0, made(), "as before"), (0, made(map_lookup__position_1=Decimal("175.1")),
                                                                    "as before")]:
            with self.subTest(heading):
                got = held(made(), figures, "1")
                self.assertEqual(got.status, status)
                self.assertTrue(verdict_report.markdown(got).startswith(f"### Instructions per lookup: {heading}\n"))
        self.assertIn("No case differs from bench/baselines/default.json by more than 1%.",
                      verdict_report.markdown(held(made(), made(map_lookup__position_1=Decimal("175.1")), "1")))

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
        searched = [verdict.compare(verdict.Comparison(before, now, search_report.step_before(steps[0])))]
        for form, rows, breakdown in [
                ("the verdict", verdict_report.text(got), True),
                ("the search", search_report.bisection_text(found, searched), True),
                ("the history", history_report.history_text(history.history(steps, [before, now].__getitem__)), False)]:
            with self.subTest(form):
                self.assertEqual([row for row in rows if len(row) > formatting.WIDTH], [])
                if breakdown:
                    self.assertIn("    std::_Hashtable<…>::find(…)", "\n".join(rows))
                    self.assertTrue(any(row.endswith(", calls 1, from std::unordered_map<…>::find(…)") for row in rows),
                                    "\n".join(rows))
                    # The hunk's heading, the instruction taken away and the 200 added: 202 rows of the diff.
                    self.assertIn(f"    ... {202 - verdict_report.CODE_ROWS} more rows: both sides' code is whole in the "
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
        self.assertRegex(formatting.percent(got.dearer[0]), r"^\+571428571[0-9]{390,}\.[0-9]{3}%$")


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
                self.assertEqual(formatting.fold(name), short)

    def test_unambiguous(self):
        self.assertEqual(verdict_report.short_names(["f(int)", "f(char)", "a<int>::g()", "a<char>::g()", "h(int)"]), {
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
    than a file it is made from, and chosen by configuration under a multi-config generator."""

    # A compiler that stands in for the real one: a compile lists, as its dependency output,
    # its source and every file that it includes by quotes (from the includer's folder, then the
    # -I folders), as a real compiler lists what it read; a compile or a link writes its output.
    COMPILER = r"""#!/bin/bash
output= depfile= source= folders=()
while (($#)); do
  case $1 in -o) output=$2; shift ;; -MF) depfile=$2; shift ;; -c) source=$2; shift ;; -I*) folders+=("${1#-I}") ;; esac
  shift
done
if [[ -n $source ]]; then
  seen=() waiting=("$source")
  while ((${#waiting[@]})); do
    path=${waiting[-1]}
    unset 'waiting[-1]'
    for old in "${seen[@]}"; do [[ $old == "$path" ]] && continue 2; done
    seen+=("$path")
    while IFS= read -r name; do
      for folder in "${path%/*}" "${folders[@]}"; do
        if [[ -f $folder/$name ]]; then waiting+=("$folder/$name"); break; fi
      done
    done < <(sed -n 's/^#include "\(.*\)".*/\1/p' "$path")
  done
  { printf '%s:' "$output"; for path in "${seen[@]}"; do printf ' \\\n  %s' "${path// /\\ }"; done; echo; } > "$depfile"
fi
echo "$*" > "$output"
"""
    OBJECT = f"CMakeFiles/test_ro_vek_0001.dir/{cases.PROGRAM}.o"

    def tree(self, scratch, described=True, multi=None):
        """A build tree of the Makefiles generator, its compiler a stand-in (COMPILER), its program
        including a header of the project."""
        build = Path(scratch, "build")
        (build / "bench").mkdir(parents=True)
        (build / "CMakeCache.txt").write_text("CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_GENERATOR:INTERNAL=Unix Makefiles\n")
        source = Path(scratch, cases.PROGRAM)
        source.write_text('#include "lookup_key.h"\nint main() {}\n')
        Path(scratch, "lookup_key.h").write_text("// the key\n")
        compiler = Path(scratch, "c++")
        compiler.write_text(self.COMPILER)
        compiler.chmod(0o755)
        (build / "compile_commands.json").write_text(json.dumps(
            [{"directory": str(build), "file": str(source),
              "command": f"{compiler} -O3 -DNDEBUG -o {self.OBJECT} -c {source}"}]))
        (build / "CMakeFiles" / "test_ro_vek_0001.dir").mkdir(parents=True)
        (build / "CMakeFiles" / "test_ro_vek_0001.dir" / "link.txt").write_text(
            f"{compiler} -O3 -DNDEBUG {self.OBJECT} -o test_ro_vek_0001 \n")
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
        """The driver made as the build's driver target makes it."""
        tree.Build(build).make_driver()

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
            # Copies of the harness and the cases header that it includes, to edit.
            for name in ("lookup_instructions.cpp", "lookup_cases.h"):
                shutil.copyfile(cases.BENCH / name, Path(bench, name))
            patched = unittest.mock.patch.object(driver, "HARNESS", Path(bench, "lookup_instructions.cpp"))
            patched.start()
            self.addCleanup(patched.stop)
            build, driver_path, source = self.tree(scratch)
            command = re.escape(f"build it first (cmake --build {build} --target lookup_instructions)")
            with self.assertRaisesRegex(saved.Refusal, rf"lookup_instructions is not what this tree makes now: it is "
                                                       rf"not built; .*{command}"):
                tree.Build(build).built_driver()
            self.made_by(build)
            self.assertEqual(tree.Build(build).built_driver()["driver"], str(driver_path))
            # What the compiler read, and the link as linked, are in the record; nothing else is.
            record = driver.read_record(driver_path)
            self.assertEqual(sorted(Path(path).name for path in record["sources"]),
                             ["lookup_cases.h", "lookup_instructions.cpp", "lookup_key.h", cases.PROGRAM])
            self.assertEqual(record["link"][-3:], [f"{driver_path}.o", "-o", str(driver_path)])
            # A source touched (a branch switched and back) leaves it current.
            os.utime(source, ns=(2_000_000_000_000_000_000, 2_000_000_000_000_000_000))
            self.assertEqual(tree.Build(build).built_driver()["driver"], str(driver_path))
            link = build / "CMakeFiles" / "test_ro_vek_0001.dir" / "link.txt"
            kept = {path: path.read_bytes() for path in [build / "compile_commands.json", link, source,
                                                          Path(scratch, "lookup_key.h"), *Path(bench).iterdir()]}
            for case, change, why in [
                    ("the program edited", lambda: source.write_text('#include "lookup_key.h"\nint main() { }\n'),
                     rf"a file that it was made from changed \({cases.PROGRAM}\)"),
                    ("a header of the project edited", lambda: Path(scratch, "lookup_key.h").write_text("// slip\n"),
                     r"a file that it was made from changed \(lookup_key\.h\)"),
                    ("the build configured with other flags", lambda: (build / "compile_commands.json").write_text(
                        kept[build / "compile_commands.json"].decode().replace("-O3", "-fno-inline -O3")),
                     "it was made with the code flags '-O3 -DNDEBUG', and the tree's are '-fno-inline -O3 -DNDEBUG'"),
                    ("a link option added", lambda: link.write_text(
                        kept[link].decode().replace(" -o ", " -static-libstdc++ -o ")),
                     "it was linked by another command, and the program's is now '.* -static-libstdc\\+\\+ -o "),
                    ("the harness edited", lambda: Path(bench, "lookup_instructions.cpp").write_text(
                        '#include "lookup_cases.h"\n// edited\n'),
                     r"a file that it was made from changed \(lookup_instructions\.cpp\)"),
                    ("the cases header edited", lambda: Path(bench, "lookup_cases.h").write_text("// edited\n"),
                     r"a file that it was made from changed \(lookup_cases\.h\)"),
                    ("the driver changed since", lambda: driver_path.write_text("another"), "it changed since it was made"),
                    ("its record lost", lambda: driver.record_path(driver_path).unlink(),
                     "it has no record of what it was made from")]:
                with self.subTest(case):
                    self.made_by(build)
                    change()
                    with self.assertRaisesRegex(saved.Refusal, rf"is not what this tree makes now: {why}.*; .*{command}"):
                        tree.Build(build).built_driver()
                    # The build's driver target makes it again.
                    self.assertTrue(tree.Build(build).make_driver())
                    self.assertEqual(tree.Build(build).built_driver()["driver"], str(driver_path))
                    for path, data in kept.items():
                        path.write_bytes(data)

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

    def test_every_driver_made_by_the_program_s_own_commands(self):
        program = ["/usr/bin/clang++", "-stdlib=libc++", "-O3", "-DNDEBUG", "-std=gnu++17", "-Wall", "-Werror",
                   "-flto=auto", "-fmacro-prefix-map=/s/=", "-MD", "-MT", "a.o", "-MF", "a.o.d", "-o", "a.o", "-c",
                   "/s/test_ro_vek_0001.cpp"]
        link = ["/usr/bin/clang++", "-stdlib=libc++", "-O3", "-flto=auto", "-fuse-ld=gold", "-static-libstdc++",
                "a.o", "-o", "test_ro_vek_0001", "-Wl,-rpath,/l", "/l/libx.so"]
        made = driver.command(program, link, "/b", "/r", "/b/driver", ["-g0"])
        # Its own words all kept, warnings too, but for the files; the program's folder, wherever it
        # lies, mapped away from the code's texts; the harness compiled, listing what it read.
        self.assertEqual(made.compile, ["/usr/bin/clang++", "-stdlib=libc++", "-O3", "-DNDEBUG", "-std=gnu++17", "-Wall",
                                        "-Werror", "-flto=auto", "-fmacro-prefix-map=/s/=", "-fmacro-prefix-map=/r/=",
                                        f"-fmacro-prefix-map={cases.BENCH}/=bench/", "-g", "-g0", "-I/r", "-MMD", "-MF",
                                        "/b/driver.d", "-o", "/b/driver.o", "-c", str(driver.HARNESS)])
        # Linked as the program is, every link flag reaching the driver: only the object and the
        # output are the driver's.
        self.assertEqual(made.link, [*link[:6], "/b/driver.o", "-o", "/b/driver", *link[9:]])
        self.assertEqual((made.directory, made.program), ("/b", "/r/test_ro_vek_0001.cpp"))
        self.assertEqual(driver.code_flags(made.compile), ["-stdlib=libc++", "-O3", "-DNDEBUG", "-std=gnu++17",
                                                           "-flto=auto"])
        # The program that a baseline records, with the flags that it records, by the same
        # commands: its link, flags and all, as the build's.
        recorded = driver.with_code_flags(made, ["-O2", "-DX=a b"])
        self.assertEqual(driver.code_flags(recorded.compile), ["-O2", "-DX=a b"])
        self.assertEqual([w for w in recorded.compile if w not in ("-O2", "-DX=a b")],
                         [w for w in made.compile if w not in driver.code_flags(made.compile)])
        self.assertEqual(recorded.link, made.link)
        with self.assertRaisesRegex(saved.Refusal, r"the program's link command does not name its object \(a\.o\)"):
            driver.command(program, ["c++", "b.o", "-o", "p"], "/b", "/r", "/b/driver")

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

    def test_the_program_s_folder_mapped_once(self):
        # The build's rules map the program's folder where the program lies in it; a program
        # compiled elsewhere (a baseline's recorded program, in a scratch folder) has the driver's
        # map of its own folder, and the build's is kept for what else the build's folder holds.
        program = ["g++", "-O3", "-fmacro-prefix-map=/s/=", "-o", "a.o", "-c", "/s/test_ro_vek_0001.cpp"]
        link = ["g++", "a.o", "-o", "test_ro_vek_0001"]
        for case, program_dir, maps in [("in the build's own folder", "/s", ["-fmacro-prefix-map=/s/="]),
                                        ("in a scratch folder", "/r", ["-fmacro-prefix-map=/s/=", "-fmacro-prefix-map=/r/="])]:
            with self.subTest(case):
                made = driver.command(program, link, "/b", program_dir, "/b/driver")
                self.assertEqual([w for w in made.compile if w.startswith("-fmacro-prefix-map=") and not w.endswith("=bench/")],
                                 maps)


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
            self.assertEqual(lacks, [("libcxx", "libc++", "libc++-dev libc++abi-dev", None)])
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
        self.assertEqual(gitrepo.step_of(self.repository, commit).subject, "the program, its baseline recorded")

    def test_the_steps_of_a_search(self):
        elsewhere = git(self.repository, "commit-tree", "HEAD^{tree}", "-m", "elsewhere").strip()
        with unittest.mock.patch.object(cases, "ROOT", self.repository):
            steps = search_steps.bisect_steps(cli.arguments(["--bisect", "with-program"]), tree.Build(cases.ROOT / "build-default"))
            self.assertEqual([step.subject for step in steps], ["the program, its baseline recorded", "a slip", "words"])
            (self.repository / "README.md").write_text("changed\n")
            try:
                self.assertEqual(search_steps.bisect_steps(cli.arguments(["--bisect", "with-program"]), tree.Build(cases.ROOT / "build-default"))[-1],
                                 history.Step(None, "", "the working tree's changes", ""))
            finally:
                git(self.repository, "checkout", "README.md")
            with self.assertRaisesRegex(saved.Refusal, rf"{elsewhere} \({elsewhere[:7]}[0-9a-f]*\) is not on HEAD's "
                                                       r"first-parent line.*\(git log --first-parent --oneline\)"):
                search_steps.bisect_steps(cli.arguments(["--bisect", elsewhere]), tree.Build(cases.ROOT / "build-default"))
            # The range's first commit is measured against the one before it, which is measured too.
            self.assertEqual([step.subject for step in search_steps.range_steps(cli.arguments(["--history", "HEAD~2..HEAD"]))],
                             ["the program, its baseline recorded", "a slip", "words"])
            self.assertEqual(len(search_steps.range_steps(cli.arguments(["--history"]))), 4)
        with unittest.mock.patch.object(cases, "ROOT", self.shallow), \
                self.assertRaisesRegex(saved.Refusal, r"this clone is shallow, so its history is cut: fetch it whole "
                                                      r"first \(git fetch --unshallow\)"):
            search_steps.bisect_steps(cli.arguments(["--bisect", "HEAD"]), tree.Build(cases.ROOT / "build-default"))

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
            kept = []

            def configure(command, what, stop=stop, kept=kept):
                # Stopped while the commit, checked out, is being configured.
                kept.append(Path(command[command.index("-S") + 1]))
                self.assertTrue((kept[0] / cases.PROGRAM).is_file())
                if stop is None:
                    os.kill(os.getpid(), signal.SIGTERM)
                raise stop("stopped")
            with self.subTest(case), self.assertRaises(BaseException), steps.stopped_by_signals(), \
                    unittest.mock.patch.object(revision.configure, "run_step", configure), \
                    revision.measurer(self.repository, StubBuild(self.scratch.name)) as measuring:
                measuring.measure(commit, Path(self.scratch.name, "profiles"))
            self.assertEqual(len(kept), 1)
            self.assertFalse(kept[0].parent.exists())
            self.assertEqual(len(git(self.repository, "worktree", "list").splitlines()), 1)
        self.assertEqual(signal.getsignal(signal.SIGTERM), signal.SIG_DFL)

    @unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja"), "cmake or ninja is not installed")
    def test_configured_as_the_build(self):
        # A build's cache as a user, a preset and CMake left it; a revision's tree, configured as
        # the build was by the real cmake, a project that needs no compiler, so that it is quick.
        cache = {"CMAKE_GENERATOR": ("INTERNAL", "Ninja Multi-Config"), "CMAKE_BUILD_TYPE": ("STRING", ""),
                 "CMAKE_CONFIGURATION_TYPES": ("STRING", "Debug;Release"),
                 "CMAKE_INTERPROCEDURAL_OPTIMIZATION": ("UNINITIALIZED", "ON"), "CMAKE_CXX_STANDARD": ("STRING", "20"),
                 "MY_OWN_FLAG": ("BOOL", "ON"), "CMAKE_CXX_COMPILER_ID": ("INTERNAL", "GNU"),
                 "test_ro_vek_0001_SOURCE_DIR": ("STATIC", "/s"), "BUILD_TESTING": ("BOOL", "ON"),
                 "TEST_RO_VEK_0001_SUITE": ("BOOL", "ON")}
        with tempfile.TemporaryDirectory() as scratch:
            source, binary = Path(scratch, "source"), Path(scratch, "source", "build")
            source.mkdir()
            (source / "CMakeLists.txt").write_text("cmake_minimum_required(VERSION 3.25)\n"
                                                   "project(test_ro_vek_0001 LANGUAGES NONE)\n")
            revision.configure.configure(cache, source, binary, Path(scratch, "parent"), "configuring c1")
            given = tree.read_cache(binary)
        # Whatever a user, a preset or the project set reaches the revision, however it was given;
        # CMake's own state does not; the revision configures its program alone, with its compile
        # command.
        for name, value in [("CMAKE_INTERPROCEDURAL_OPTIMIZATION", "ON"), ("CMAKE_CXX_STANDARD", "20"),
                            ("MY_OWN_FLAG", "ON"), ("CMAKE_CONFIGURATION_TYPES", "Debug;Release"),
                            ("CMAKE_GENERATOR", "Ninja Multi-Config"), ("BUILD_TESTING", "OFF"),
                            ("TEST_RO_VEK_0001_SUITE", "OFF"), ("CMAKE_EXPORT_COMPILE_COMMANDS", "ON")]:
            with self.subTest(name):
                self.assertEqual(given[name][1], value)
        self.assertNotIn("CMAKE_CXX_COMPILER_ID", given)
        self.assertEqual(given["test_ro_vek_0001_SOURCE_DIR"][1], str(source))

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
        rows = history_report.history_text(found)
        self.assertEqual([row.split()[0] for row in rows[2:8]], ["c0", "c1", "c2", "*", "c4", "*"])
        self.assertIn("c1", rows[3])
        self.assertIn("cannot be built here", rows[3])
        data = json.loads(history_report.history_json(found))
        self.assertEqual([step["moved"] for step in data["steps"]], [False, False, False, True, False, True])
        self.assertEqual(history_report.history_tsv(found).splitlines(), ["# step\tcommit\tsubject\tmap_lookup/workload\t"
                                                                  "map_lookup moved"] + [
            f"{i}\tc{i}\tcommit {i}\t{values[i]}\t{int(i in (3, 5))}" for i in (0, 2, 3, 4, 5)])

    def test_each_lookup_marked_where_it_moved(self):
        """A lookup's table marks the commits that moved its own figures, never those that moved
        only the other lookup's: in the text, the Markdown, the picture's data and the JSON."""
        figures = [made(), made(linear_lookup__workload=13000), made(linear_lookup__workload=13000,
                                                                      map_lookup__workload=180)]
        found = history.history(steps_of(3), lambda i: figures[i])
        text = history_report.history_text(found)
        markdown = history_report.history_markdown(found).splitlines()
        tsv = [row.split("\t") for row in history_report.history_tsv(found).splitlines()]
        data = json.loads(history_report.history_json(found))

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
        text = search_report.bisection_text(found, verdicts)
        self.assertEqual([row for row in text if row.startswith("c") and "2026" in row], ["c3  2026-12-24  commit 3",
                                                                         "c9  2026-12-24  commit 9"])
        self.assertIn("2 steps moved the figures, in order:", text)
        self.assertIn("  map_lookup/workload           176 -> 177          +1 (+0.568%)", text)
        data = json.loads(search_report.bisection_json(found, verdicts))
        self.assertEqual([m["step"]["short"] for m in data["moves"]], ["c3", "c9"])
        markdown = search_report.bisection_markdown(found, verdicts)
        self.assertTrue(markdown.startswith(
            "### Since when: 2 steps moved the figures\n\n- **c3  2026-12-24  commit 3**: `map_lookup` dearer: +1 "
            "instructions a lookup on its workload (+0.568%), 1 of its 7 cases moved; a regression unless the change "
            "meant it.\n"), markdown)
        self.assertIn("\n#### c3  2026-12-24  commit 3\n", markdown)
        none = history.bisect(steps_of(4), lambda i: made())
        self.assertEqual(search_report.bisection_text(none, [])[-1], "No step moved a figure: every case as where the search "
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
                self.assertIn(said, " ".join(" ".join(search_report.bisection_text(found, verdicts)).split()))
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
                                                       search_report.step_before(steps[m.before]))) for m in found.moves]
        return steps, found, verdicts, history.history(steps, measure)

    def test_rows_fit_a_subject_by_its_first_line(self):
        steps, found, verdicts, commit_by_commit = self.searched()
        for name, rows in [("the search", search_report.bisection_text(found, verdicts)),
                           ("the history", history_report.history_text(commit_by_commit))]:
            with self.subTest(name):
                self.assertEqual([row for row in rows if len(row) > formatting.WIDTH], [])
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
        rows = search_report.bisection_text(found, verdicts)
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
        markdown = search_report.bisection_markdown(found, verdicts)
        self.assertIn(f"- **c5  2026-12-24  {self.RECORDED}**: re-recorded the baseline: `map_lookup` dearer", markdown)
        self.assertLess(markdown.index("- **c2"), markdown.index("#### c2"))


def program_steps(binary, source, config):
    """A revision's program's compile and link commands, as configuring it would give them."""
    tree_path, objects = Path(binary).parent, "CMakeFiles/test_ro_vek_0001.dir/test_ro_vek_0001.cpp.o"
    return (["g++", "-O3", f"-fmacro-prefix-map={tree_path}/=", "-o", objects, "-c", f"{tree_path}/{source}"],
            str(binary), ["g++", "-O3", objects, "-o", "test_ro_vek_0001"])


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

        def build(output, made, what):
            program = Path(made.program).read_text()
            self.compiled.append(program)
            # What the compiler would list as read: the program and the header it includes.
            read = [made.program] + [str(Path(made.program).with_name(name))
                                     for name in re.findall(r'#include "([^"]+)"', program)]
            driver.depfile_of(output).write_text(f"{output}.o: {' '.join(read)}\n")
            if "broken" in program:
                raise steps.Failed("compiling failed:\n  test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared", 1,
                                   "test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared")
            return {path: driver.digest(path) for path in read}

        answers = {}
        with unittest.mock.patch.object(revision.configure, "run_step", configure), \
                unittest.mock.patch.object(revision, "program_steps", program_steps), \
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
        # A second run configures, compiles and measures nothing, and gives the same answers, the
        # error said to be kept, with how to try again.
        self.configured, self.compiled = [], []
        again = self.measure_all()
        self.assertEqual(again, {**first, "broken": again["broken"]})
        self.assertEqual(again["broken"], store.from_store(first["broken"], next(Path(self.scratch.name).glob(
            "bench/instructions.store/*.error"))))
        self.assertRegex(again["broken"], r"^kept from an earlier run \(delete .*/instructions\.store/\w+\.error to try "
                                          r"again\): compiling failed:\n")
        self.assertEqual((self.configured, self.compiled), ([], []))
        # On another toolchain, what was measured is measured again; what would not build is known.
        for part in ("compiler", "c_library", "cxx_library", "valgrind", "cpu"):
            with self.subTest(part):
                self.compiled = []
                self.measure_all(dict(TOOLCHAIN, **{part: f"another {part}"}))
                self.assertEqual(self.compiled, ["int main() {}\n", "int main() {1}\n"])

    def test_a_program_s_key_is_its_content(self):
        files = {cases.PROGRAM: "p", "lookup_key.h": "h", "/t/bench/lookup_instructions.cpp": "i",
                 "/t/bench/lookup_cases.h": "c"}
        link = ["g++", "-O3", "a.o", "-o", "a"]
        base = store.content_key("/usr/bin/g++", ["-O3"], link, files)
        for case, key in [("another text", store.content_key("/usr/bin/g++", ["-O3"], link, {**files, cases.PROGRAM: "q"})),
                          ("another header", store.content_key("/usr/bin/g++", ["-O3"], link, {**files, "lookup_key.h": "g"})),
                          ("a header more", store.content_key("/usr/bin/g++", ["-O3"], link, {**files, "more.h": "m"})),
                          ("another harness", store.content_key("/usr/bin/g++", ["-O3"], link,
                                                                {**files, "/t/bench/lookup_instructions.cpp": "j"})),
                          ("another cases header", store.content_key("/usr/bin/g++", ["-O3"], link,
                                                                     {**files, "/t/bench/lookup_cases.h": "d"})),
                          ("another compiler", store.content_key("/usr/bin/clang++", ["-O3"], link, files)),
                          ("other flags", store.content_key("/usr/bin/g++", ["-O2"], link, files)),
                          ("another link", store.content_key("/usr/bin/g++", ["-O3"], [*link, "-static-libstdc++"],
                                                             files))]:
            with self.subTest(case):
                self.assertNotEqual(key, base)
        self.assertEqual(store.content_key("/usr/bin/g++", ["-O3"], link, dict(reversed(files.items()))), base)
        with unittest.mock.patch.object(shutil, "which", lambda name: None if name == "objdump" else f"/usr/bin/{name}"):
            self.assertNotEqual(store.content_key("/usr/bin/g++", ["-O3"], link, files), base)
        kept = store.Store(self.scratch.name, TOOLCHAIN)
        kept.put(base, made())
        self.assertEqual(kept.figures(base), made())
        Path(self.scratch.name, f"{base}.json").write_text("{", encoding="utf-8")
        self.assertIsNone(kept.figures(base), "an unreadable entry is measured again")

    def test_a_header_s_content_is_in_the_key(self):
        # The program includes a header of the project; the header changes, the program's text
        # does not; then a commit that only touches the README.
        for name, files in [("a header", {cases.PROGRAM: '#include "lookup_key.h"\nint main() {}\n',
                                          "lookup_key.h": "// the key\n"}),
                            ("the header slipped", {"lookup_key.h": "// the key, slipped\n"}),
                            ("words later", {"README.md": "d\n"})]:
            for file, text in files.items():
                Path(self.repository, file).write_text(text)
            git(self.repository, "add", "-A")
            git(self.repository, "commit", "-q", "-m", name)
            self.commits[name] = git(self.repository, "rev-parse", "HEAD").strip()
        self.measure_all()
        self.assertEqual(self.compiled.count('#include "lookup_key.h"\nint main() {}\n'), 2)
        self.configured, self.compiled = [], []
        self.measure_all()
        self.assertEqual(self.compiled, [])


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
        self.lock = threading.Lock()

    @staticmethod
    def figures(text, flags):
        cost = Decimal(text.split("// ")[1].split()[0])
        library = {"cxx_library": "libc++ 14"} if "libc++" in text else {}
        return with_toolchain(made(map_lookup__workload=cost), flags=" ".join(flags), **library)

    def run_tool(self, *arguments, err=None, gnuplot=None):
        """The tool's status, standard output and standard error. `gnuplot`: a script that
        stands in for it, or None for none installed."""
        out, err = io.StringIO(), err or io.StringIO()

        def build_driver(output, made, what):
            text = Path(made.program).read_text()
            with self.lock:
                self.built.append(text)
            driver.depfile_of(output).write_text(f"{output}.o: {made.program}\n")
            if "broken" in text:
                raise steps.Failed(f"{what} failed (g++ -O3 -o {output} {made.program}):\n  {made.program}:1:14: "
                                   f"error: 'broken' was not declared in this scope\n  {made.program}:1:20: error: "
                                   "expected ';'", 1, f"{made.program}:1:14: error: 'broken' was not declared in this scope")
            return {made.program: driver.digest(made.program)}

        def measure_driver(output, flags, profiles, source):
            text = Path(source, cases.PROGRAM).read_text()
            with self.lock:
                self.active += 1
                self.most = max(self.most, self.active)
                self.measured.append(text)
            time.sleep(0.05)
            with self.lock:
                self.active -= 1
            return self.figures(text, flags)

        def measure_build(build, profiles, no_build=False):
            return self.figures((self.root / cases.PROGRAM).read_text(), ["-O3", "-DNDEBUG"])

        def revision_steps(binary, source, config):
            words, directory, link = program_steps(binary, source, config)
            return [*words[:2], "-DNDEBUG", *words[2:]], directory, link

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
                unittest.mock.patch.object(revision.configure, "run_step", lambda command, what: ""), \
                unittest.mock.patch.object(revision, "program_steps", revision_steps), \
                unittest.mock.patch.object(driver, "build", build_driver), \
                unittest.mock.patch.object(revision, "measure_driver", measure_driver):
            status = cli.run(["-b", str(self.build), *arguments])
        return status, out.getvalue(), err.getvalue()

    def test_history_side_by_side_each_program_once(self):
        scratch = self.root / "out"
        status, out, err = self.run_tool("--history", "HEAD~7..HEAD", "--json", f"{scratch}/h.json",
                                         "--markdown", f"{scratch}/h.md")
        self.assertEqual(status, 1, out + err)  # 1, as the help says: commits moved a case
        # A log hears of each step as it finishes, counted: the build, then the commits.
        self.assertEqual([line.split(" ")[0] for line in err.splitlines()], [f"{k}/9" for k in range(1, 10)], err)
        # Two README-only commits hold the first program, side by side: it is measured once.
        self.assertEqual(sorted(self.built), sorted({program(200), program(268), "int main() { broken }\n",
                                                     program(268, " fixed"), program(342)}))
        self.assertEqual(len(self.measured), 4)
        if (os.cpu_count() or 1) > 1:
            self.assertGreater(self.most, 1, "no two commits were measured at once")
        rows = out.splitlines()
        self.assertEqual([row for row in rows if len(row) > formatting.WIDTH], [])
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
        self.assertEqual([step["recorded"] for step in data["steps"]], [False] * 6 + [True, False])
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
        (["--history", "HEAD~7..HEAD", "-l", "30"], 1, "moved at this commit by more than 30%",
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
        self.assertEqual([row for row in rows if len(row) > formatting.WIDTH], [])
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
        branch's own commits are none: they are named only as what the merge brought in."""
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
                    (["--history", "HEAD~2..HEAD"], 1, [self.commits[7], words, merge], [merge]),
                    (["--bisect", "HEAD~2"], 1, [self.commits[7], merge], [merge])]:
                with self.subTest(arguments[0]):
                    got, out, err = self.run_tool(*arguments)
                    self.assertEqual(got, status, out + err)
                    rows = out.splitlines()
                    self.assertEqual([row.split()[:3] for row in rows if side in row],
                                     [[side, git(self.root, "log", "-1", "--format=%cs", side).strip(), "dearer"]])
                    self.assertEqual(len([row for row in rows if "dearer on a side branch" in row]), 1)
                    if arguments[0] == "--history":
                        table = rows[rows.index("map_lookup, instructions a lookup:") + 2:]
                        table = table[:table.index("")]
                        self.assertEqual([row[2:].split()[0] for row in table], named)
                        self.assertEqual([row.split()[1] for row in table if row.startswith("M ")], moves)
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
                # The first commit alone: nothing before it holds the program.
                status, out, err = self.run_tool("--history", "HEAD~7", gnuplot=gnuplot)
                self.assertEqual(status, 0, out + err)
                self.assertIn(f"  {self.commits[0]}", out.split("map_lookup, instructions a lookup:")[1])
                self.assertIn(said, " ".join((out + err).split()))
                tsv = (self.build / "bench" / "history.tsv").read_text(encoding="utf-8").splitlines()
                self.assertEqual(len(tsv), 2, tsv)
                self.assertEqual([len(row.split("\t")) for row in tsv], [7, 7])
                self.assertEqual(tsv[1].split("\t")[:2], ["0", self.commits[0]])

    def test_progress_only_on_a_terminal(self):
        """At a terminal, one line rewritten in place, its count the steps finished; in a log, a
        line a step as it finishes, counted in order."""
        for case, err in [("a terminal", Terminal()), ("a log", io.StringIO())]:
            with self.subTest(case):
                shutil.rmtree(self.build / "bench" / "instructions.store", ignore_errors=True)
                status, out, said = self.run_tool("--history", "HEAD~3..HEAD", err=err)
                self.assertEqual(status, 1, out + said)
                self.assertNotIn("\r", out)
                # The build, the commit before the range (broken), and the range's three commits.
                if case == "a log":
                    lines = said.splitlines()
                    self.assertEqual([line.split(" ")[0] for line in lines], ["1/5", "2/5", "3/5", "4/5", "5/5"])
                    self.assertEqual(lines[0], f"1/5 {tree.shown(self.build)} measured")
                    self.assertEqual(sorted(line.split(" ", 1)[1] for line in lines[1:]),
                                     sorted([f"{self.commits[4]} cannot be built here"] +
                                            [f"{short} measured" for short in self.commits[5:]]))
                    continue
                shown = said.split("\r")
                counts = [int(s.split("/")[0]) for s in shown if re.match(r"\d+/5 ", s)]
                self.assertEqual(counts, sorted(counts), "the count goes back")
                self.assertEqual(counts[-1], 5, shown)
                told = {short: {s.strip().split(" ", 2)[2] for s in shown if re.match(rf"\d+/5 {short} ", s)}
                        for short in self.commits[5:]}
                self.assertLessEqual({"configuring", "compiling", "measuring", "kept"}, told[self.commits[5]], shown)
                for short in self.commits[6:]:  # the same program: one measures it, the other is given it
                    self.assertLessEqual({"configuring", "measured"}, told[short], shown)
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
            # A flag added to the program's target and a link option: the stand-in is compiled with
            # the flags that the baseline records, and linked as the program is.
            commands = build / "compile_commands.json"
            commands.write_text(commands.read_text().replace(" -O3 ", " -O3 -fno-inline "))
            link = build / "CMakeFiles" / "test_ro_vek_0001.dir" / "link.txt"
            link.write_text(link.read_text().replace(" -o ", " -static-libstdc++ -o "))
            cache = build / "CMakeCache.txt"
            measured = self.saved_file(scratch, "now.json", with_toolchain(made(parts=TWICE), compiler="GCC 13.1.0",
                                                                           flags="-O2"))
            recorded = {**made(), "program": ["// the program as recorded", "int main() {}"]}
            compiled = []

            def build_driver(output, made_command, what):
                compiled.append((Path(made_command.program).read_text(), driver.code_flags(made_command.compile)))
                self.assertIn("-static-libstdc++", made_command.link)
                return {made_command.program: driver.digest(made_command.program)}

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
                # The diagnosis first, then why this baseline was taken, then the verdict.
                self.assertTrue(output.startswith("`map_lookup` is dearer: "), output)
                note = " ".join(row.strip() for row in output.split("\nAgainst ")[0].split("\n\n")[-1].splitlines())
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


SLIPS = Path(__file__).with_name("verdicts")  # figures of slips, measured for real (see class Diagnoses)


def slipped(name, commands=("bench/instructions.py -b build-default -u",
                            "or every configuration's baseline at once: bench/instructions.py -U")):
    """The verdict on a slip's figures against the figures of the program as committed, with
    what the structure check finds, as -C gives it."""
    baseline, measured = (saved.read_figures(SLIPS / f"{n}.json") for n in ("baseline", name))
    held = verdict.compare(verdict.Comparison(baseline, measured, "bench/baselines/default.json",
                                              record_commands=commands))
    listed, events = cases.project_cases()
    held.structure = tuple(verdict.structure_faults(measured, listed, events))
    return held


class Diagnoses(unittest.TestCase):
    """The verdict's first sentence on slips that a new user makes. Each file of bench/verdicts is
    the figures of `bench/instructions.py -b build-default -o FILE` on the program with one slip
    (baseline.json: on the program as committed), measured for real, then cut to the parts and
    lines of map_lookup/position:1, position:545 and workload and to the machine code of
    map_lookup and build_index. The slips: concat `s_map.find(std::string(name) + "")`;
    copied `const std::string key(name); const std::string copy = key; ... s_map.find(copy)` on
    line 80, copied3 the same on three lines; hash2 `if (s_map.count(name) == 0) { return 0; }`
    before the find; insert `s_map.try_emplace(std::string(name), 0).first`; reserveK
    `s_map.reserve(std::size_t{kEvents})` and reserve64 `s_map.reserve(64)` on line 70."""

    # (slip, the case the move is told by, its line of the program, the words of the sentence,
    # the calls that moved as (kind, calls before, calls now))
    SLIPS = [
        ("concat", "map_lookup/workload", '    const auto found = s_map.find(std::string(name) + "");',
         'line 80 `const auto found = s_map.find(std::string(name) + "");` now appends to a string (`_M_append`, new) '
         "and copies a string once more (`memcpy`, 1 -> 2 calls), with +33 instructions in `map_lookup` itself.",
         [("append", None, 1), ("copy", 1, 2)]),
        ("copied", "map_lookup/workload",
         "    const std::string key(name); const std::string copy = key; const auto found = s_map.find(copy);",
         "line 80 `const std::string key(name); const std::string copy = key; const auto found = s_map.find(copy);` "
         "now copies a string once more (`memcpy`, 1 -> 2 calls)", [("copy", 1, 2)]),
        ("hash2", "map_lookup/workload",
         "    if (s_map.count(name) == 0) { return 0; } const auto found = s_map.find(std::string(name));",
         "now searches the index (`find`, new), hashes a string once more (`_Hash_bytes`, 1 -> 2 calls), compares "
         "strings once more (`memcmp`, 1 -> 2 calls), measures a string's length once more (`strlen`, 1 -> 2 calls) "
         "and copies a string once more (`memcpy`, 1 -> 2 calls), with +37 instructions in `map_lookup` itself; the "
         "structure check fails: 1600 string_hashes in 800 lookups, expected 1 a lookup (and 5 more below).",
         [("search", None, 1), ("hash", 1, 2), ("compare", 1, 2), ("measure", 1, 2), ("copy", 1, 2)]),
        ("insert", "map_lookup/position:545", "    const auto found = s_map.try_emplace(std::string(name), 0).first;",
         "now compares strings (`memcmp`, new), with +18 instructions in `map_lookup` itself; the structure check "
         "fails: the index held 545 keys after the cases, not the table's 544: a lookup adds the names that it lacks.",
         [("compare", None, 1)]),
        ("reserveK", "map_lookup/workload", "    const auto found = s_map.find(std::string(name));",
         "line 70 `s_map.reserve(std::size_t{kEvents});` (in `build_index`) now reserves 544 (was 1088), which moves "
         "line 80 `const auto found = s_map.find(std::string(name));` by +3.2875 instructions a lookup.", []),
        ("reserve64", "map_lookup/workload", "    const auto found = s_map.find(std::string(name));",
         "line 70 `s_map.reserve(64);` (in `build_index`) now reserves 64 (was 1088)", []),
    ]

    def test_the_first_sentence(self):
        for slip, case, line, words, calls in self.SLIPS:
            with self.subTest(slip):
                held = slipped(slip)
                data = json.loads(verdict_report.as_json(held), parse_float=Decimal)["diagnosis"]
                first = data["causes"][0]
                self.assertEqual((first["lookup"], first["outcome"], first["case"]), ("map_lookup", "dearer", case))
                self.assertEqual(first["lines"][0]["text"], line)
                self.assertEqual([(c["kind"], c["calls_before"], c["calls_now"]) for c in first["calls"]], calls)
                self.assertIn(words, data["sentences"][0])
                # The text opens with it, and the Markdown's first paragraph is it, word for word.
                text = verdict_report.text(held)
                self.assertEqual(" ".join(" ".join(text[:text.index("")]).split()), " ".join(data["sentences"]))
                self.assertEqual(verdict_report.markdown(held).splitlines()[2], " ".join(data["sentences"]))

    def test_what_the_program_builds_as_its_values(self):
        for slip, now in [("reserveK", "544"), ("reserve64", "64")]:
            with self.subTest(slip):
                built = json.loads(verdict_report.as_json(slipped(slip)), parse_float=Decimal)["diagnosis"]["causes"][0]["built"]
                self.assertEqual(built, [{"function": "build_index()", "line": "test_ro_vek_0001.cpp:70",
                                          "text": built[0]["text"], "was_text": "s_map.reserve(2 * std::size_t{kEvents});",
                                          "before": ["1088"], "now": [now]}])
                # The machine code shows the double it reads, never the harness's symbol beside it.
                code = "\n".join(verdict_report.text(slipped(slip)))
                self.assertIn(f"+movsd (%rip),%xmm1 # = {now} (a double)", code)
                self.assertNotIn("kPositions", code)

    def test_a_line_replaced_in_place_shows_each_side_s_own(self):
        """Line 80 edited into three lines: beneath the line gone only what it ran, beneath the
        new line 80 only what that runs."""
        held = slipped("copied3")
        cause = json.loads(verdict_report.as_json(held), parse_float=Decimal)["diagnosis"]["causes"][0]
        self.assertEqual(([line["line"] for line in cause["lines"]], [line["was"] for line in cause["replaced"]]),
                         ([f"test_ro_vek_0001.cpp:{n}" for n in (80, 81, 82)], ["test_ro_vek_0001.cpp:80"]))
        workload = next(c for c in held.cases if c.name == "map_lookup/workload")
        gone = [line for line in workload.lines if line.under_was == "test_ro_vek_0001.cpp:80"]
        new = [line for line in workload.lines if line.under == "test_ro_vek_0001.cpp:80"]
        self.assertTrue(gone and new)
        self.assertEqual([line for line in gone if line.now is not None], [])
        self.assertEqual([line for line in new if line.before is not None], [])
        text = verdict_report.text(held)
        start = text.index("  map_lookup/workload:")
        side = next(i for i in range(start, len(text)) if text[i].startswith("      line 80, gone "))
        now = next(i for i in range(side + 1, len(text)) if text[i].startswith("      line 80 "))
        self.assertEqual([row for row in text[side + 1:now] if "(none) -> " in row], [])
        self.assertEqual([row for row in text[now + 1:now + 8] if "-> (none)" in row], [])
        self.assertIn("is replaced by lines 80 to 82", verdict_report.diagnosis_sentences(held)[0])

    def test_each_breakdown_once(self):
        """The cases whose code moved by the same changes share one breakdown, its heading naming
        them all; the Markdown's tables say each case and each function once."""
        held = slipped("concat")
        text = verdict_report.text(held)
        self.assertEqual(sum(row.startswith("      line 80 ") for row in text), 2, "\n".join(text))  # 545 differs
        self.assertIn("  map_lookup/position:1, map_lookup/workload (figures of map_lookup/workload; the others moved "
                      "alike):", text)
        markdown = verdict_report.markdown(held)
        self.assertEqual(markdown.count("| `__memcpy_avx_unaligned_erms` |"), 2)  # two groups, a row each
        self.assertNotIn("``", markdown.replace("```", ""))

    def test_advice_that_agrees(self):
        # (slip, what the text must say, what it must not)
        for slip, said, unsaid in [
                ("reserveK", ["No gain to keep while a case is dearer (above)",
                              "To take these figures as the baseline, record every configuration's"],
                 ["Keep the gain"]),
                ("hash2", ["The structure check fails first"], ["To take these figures as the baseline", "Keep the gain"]),
                ("concat", ["  bench/instructions.py -U\n  or this configuration's alone: "
                            "bench/instructions.py -b build-default -u"], ["Keep the gain"])]:
            with self.subTest(slip):
                held = slipped(slip)
                held.bisect_command = "bench/instructions.py -b build-default --bisect"
                text, markdown = "\n".join(verdict_report.text(held)), verdict_report.markdown(held)
                for words in said:
                    self.assertIn(words, text)
                for words in unsaid:
                    self.assertNotIn(words, text)
                    self.assertNotIn(words, markdown)
                self.assertIn("- `bench/instructions.py -b build-default --bisect`", markdown)
                self.assertEqual("- `bench/instructions.py -U`" in markdown, not held.structure)

    def test_the_workflow_s_summary_shows_a_breakdown_once(self):
        """The users' workflow's red summary of one slip: the verdict, since when and against the
        base, one breakdown, within 16 KB."""
        held = slipped("concat")
        sections = ["## The exact gate: against the committed baseline", "", verdict_report.markdown(held),
                    "## Since when: the commits that moved a figure", "", verdict_report.markdown(held),
                    "## Against the pull request's base, 0123456789ab", "", verdict_report.markdown(held)]
        summary = verdict_report.refer_repeated("\n".join(sections))
        self.assertEqual(summary.count(verdict_report.BREAKDOWN_OPENS), 1)
        self.assertEqual(summary.count("Where the instructions went: as under *The exact gate: against the committed "
                                       "baseline* above."), 2)
        self.assertLessEqual(len(summary.encode("utf-8")), 16 * 1024)


class Words(unittest.TestCase):
    """The words table: each kind of the library's function by a demangled name; one it does not
    know named as it is."""

    KINDS = [
        ("std::_Hash_bytes(void const*, unsigned long, unsigned long)", "hash", "_Hash_bytes"),
        ("std::hash<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >::operator()"
         "(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&) const", "hash",
         "operator()"),
        ("__memcmp_avx2_movbe", "compare", "memcmp"),
        ("__strcmp_avx2", "compare", "strcmp"),
        ("__memcpy_avx_unaligned_erms", "copy", "memcpy"),
        ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_construct<char const*>"
         "(char const*, char const*, std::forward_iterator_tag)", "copy", "_M_construct"),
        ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_append(char const*, "
         "unsigned long)", "append", "_M_append"),
        ("operator new(unsigned long)", "allocate", "operator new"),
        ("malloc", "allocate", "malloc"),
        ("operator delete(void*, unsigned long)", "free", "operator delete"),
        ("free", "free", "free"),
        ("std::_Hashtable<std::__cxx11::basic_string<char>, int, std::__detail::_Prime_rehash_policy>::"
         "_M_insert_unique_node(unsigned long, unsigned long, std::__detail::_Hash_node<int, true>*, unsigned long)",
         "insert", "_M_insert_unique_node"),
        ("std::_Hashtable<std::__cxx11::basic_string<char>, int, std::__detail::_Prime_rehash_policy>::_M_rehash("
         "unsigned long, unsigned long const&)", "rehash", "_M_rehash"),
        ("std::_Hashtable<std::__cxx11::basic_string<char>, int, std::__detail::_Prime_rehash_policy>::find("
         "std::__cxx11::basic_string<char> const&)", "search", "find"),
        ("__cxa_throw", "throw", "__cxa_throw"),
        ("std::__throw_length_error(char const*)", "throw", "__throw_length_error"),
        ("__strlen_avx2", "measure", "strlen"),
    ]

    def test_each_kind(self):
        for name, kind, plain in self.KINDS:
            with self.subTest(name):
                self.assertEqual((wording.kind_of(name) or (None,))[0], kind)
                self.assertEqual(wording.plain_name(name), plain)

    def test_calls_in_words(self):
        copy = "__memcpy_avx_unaligned_erms"
        for function, before, now, said in [
                (copy, None, 1, ("copies a string", "`memcpy`, new")),
                (copy, 1, 2, ("copies a string once more", "`memcpy`, 1 -> 2 calls")),
                (copy, 1, 4, ("copies a string 3 times more", "`memcpy`, 1 -> 4 calls")),
                (copy, 2, 1, ("copies a string less often", "`memcpy`, 2 -> 1 calls")),
                (copy, 1, None, ("no longer copies a string", "`memcpy`, gone")),
                ("my_own_helper(int)", None, 1, ("calls `my_own_helper(int)`", "`my_own_helper(int)`, new"))]:
            with self.subTest(said[0]):
                self.assertEqual(wording.call_words(function, before, now), said)
class ParentBuild:
    """A build tree as a Measurer reads it: its cache, and the configuration measured."""

    def __init__(self, path, cache, config="Release"):
        self.path, self.cache, self.config = Path(path), cache, config

    def description(self):
        return {"config": self.config}


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class RevisionConfigured(unittest.TestCase):
    """A commit configured as the build was, in a real repository and store, CMake and the
    compiler standing in: inside a parent where the build made the project a parent's part (the
    project makes of a build type there what it does not at the top), for every build type and
    for none; and kept under every word of the build's configuration, so that a build configured
    again configures the commit again and compiles it by the new command."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.repository = Path(cls.scratch.name, "r")
        cls.repository.mkdir()
        git(cls.repository, "init", "-q")
        Path(cls.repository, cases.PROGRAM).write_text("int main() {}\n")
        git(cls.repository, "add", "-A")
        git(cls.repository, "commit", "-q", "-m", "the program")
        cls.commit = git(cls.repository, "rev-parse", "HEAD").strip()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @staticmethod
    def cache(build_type="Release", flags="", top_level="ON"):
        found = {"CMAKE_GENERATOR": ("INTERNAL", "Unix Makefiles"), "CMAKE_BUILD_TYPE": ("STRING", build_type),
                 "CMAKE_CXX_FLAGS": ("STRING", flags)}
        if top_level is not None:
            found["test_ro_vek_0001_IS_TOP_LEVEL"] = ("STATIC", top_level)
        return found

    def measure(self, build):
        """The commit measured for `build`: [(each configure command, the parent project that its
        -S names, or None)], the tree checked out, and the code flags of what was measured."""
        configured, trees = [], []

        def configure_step(command, what):
            lists = Path(command[command.index("-S") + 1], "CMakeLists.txt")
            configured.append((command, lists.read_text() if lists.is_file() else None))

        def revision_steps(binary, source, config):
            trees.append(Path(binary).parent)
            words = next(w for w in configured[-1][0] if w.startswith("-DCMAKE_CXX_FLAGS:")).split("=", 1)[1]
            objects = "CMakeFiles/test_ro_vek_0001.dir/test_ro_vek_0001.cpp.o"
            return (["g++", *shlex.split(words), f"-DCONFIGURED_FOR_{config}", "-o", objects, "-c",
                     f"{Path(binary).parent}/{source}"], str(binary), ["g++", objects, "-o", "test_ro_vek_0001"])

        def build_driver(output, made, what):
            driver.depfile_of(output).write_text(f"{output}.o: {made.program}\n")
            return {made.program: driver.digest(made.program)}

        with unittest.mock.patch.object(revision.configure, "run_step", configure_step), \
                unittest.mock.patch.object(revision, "program_steps", revision_steps), \
                unittest.mock.patch.object(driver, "build", build_driver), \
                unittest.mock.patch.object(revision, "measure_driver", lambda d, flags, p, source: with_toolchain(
                    made(), flags=" ".join(flags))), \
                revision.measurer(self.repository, build, TOOLCHAIN) as measuring:
            figures = measuring.measure(self.commit, Path(self.scratch.name, "profiles"))
        return configured, trees, figures["toolchain"]["flags"]

    def test_inside_a_parent_for_every_build_type(self):
        for build_type in ("", "Debug", "Release", "RelWithDebInfo", "MinSizeRel"):
            for top_level in ("ON", "OFF", None):
                with self.subTest(build_type=build_type, top_level=top_level), tempfile.TemporaryDirectory() as build:
                    configured, trees, _ = self.measure(ParentBuild(build, self.cache(build_type, top_level=top_level)))
                    [(command, lists)] = configured
                    self.assertIn(f"-DCMAKE_BUILD_TYPE:STRING={build_type}", command)
                    source = command[command.index("-S") + 1]
                    if top_level == "OFF":
                        self.assertNotEqual(Path(source), trees[0], "configured as a top-level project")
                        self.assertIn(f"add_subdirectory([==[{trees[0]}]==] test_ro_vek_0001)", lists)
                        self.assertRegex(lists, r"project\(\w+ LANGUAGES CXX\)")
                    else:  # at the top, as the build was (or as a build before CMake kept the record)
                        self.assertEqual((Path(source), lists), (trees[0], None))

    def test_kept_under_the_build_s_configuration(self):
        """Each build configured otherwise configures the commit again and compiles it by its own
        command; the same configuration again is kept."""
        rows = [("the build", self.cache(), "Release", True, "-DCONFIGURED_FOR_Release"),
                ("the same again", self.cache(), "Release", False, "-DCONFIGURED_FOR_Release"),
                ("configured with other flags", self.cache(flags="-fno-inline"), "Release", True,
                 "-fno-inline -DCONFIGURED_FOR_Release"),
                ("another configuration measured", self.cache(), "Debug", True, "-DCONFIGURED_FOR_Debug"),
                ("made a parent's part", self.cache(top_level="OFF"), "Release", True, "-DCONFIGURED_FOR_Release"),
                ("the first again", self.cache(), "Release", False, "-DCONFIGURED_FOR_Release")]
        with tempfile.TemporaryDirectory() as build:
            for case, cache, config, configures, flags in rows:
                with self.subTest(case):
                    configured, _, measured = self.measure(ParentBuild(build, cache, config))
                    self.assertEqual(len(configured), int(configures), "configured again" if configures else "kept")
                    self.assertEqual(measured, flags, "compiled by the command that the build's configuration gives")


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class KeptErrors(unittest.TestCase):
    """Only the program's own errors are kept in the store, an error that the same input always
    gives: a compile or a configure ended by a signal, a time-out or the machine is tried again
    next time, and an error given from the store says so, with how to try again. Through
    --against, on a real repository, worktree and store, with a stand-in CMake and compiler (shell
    scripts) that fail while a file of theirs exists."""

    # (case, what the step does, whether its error is the program's own)
    ROWS = [
        ("a compile error", "echo 'p.cpp:1:14: error: expected ;' >&2; exit 1", True),
        ("CMake's error", "echo 'CMake Error at CMakeLists.txt:3 (add_executable):' >&2; exit 1", True),
        ("killed (as the out-of-memory killer kills)", "kill -KILL $$", False),
        ("a crash", "kill -SEGV $$", False),
        ("the compiler killed under its driver", "echo 'g++: fatal error: Killed signal terminated program cc1plus' "
                                                  ">&2; exit 1", False),
        ("killed under a shell", "sh -c 'kill -KILL $$'", False),
        ("a compiler killed under make (in CMake's checks)", "echo 'gmake[1]: *** [build.make:78: x.o] Killed' >&2; "
                                                             "echo 'gmake: *** [Makefile:127: x] Error 2' >&2; exit 1",
         False),
        ("a compiler killed under Ninja", "printf 'FAILED: x.o\\n/usr/bin/c++ -c x.cpp\\nKilled\\n' >&2; exit 1", False),
        ("a compiler's time limit", "echo 'make: *** [x.o] CPU time limit exceeded (core dumped)' >&2; exit 2", False),
        ("an error under make", "echo 'x.cpp:1:1: error: expected ;' >&2; echo 'gmake: *** [x] Error 1' >&2; exit 2", True),
        ("a time-out", "sleep 0 & exit 124", False),
        ("a full disk", "echo 'p.cpp:9: fatal error: error writing to /tmp/cc.s: No space left on device' >&2; exit 1",
         False),
        ("no memory", "echo 'virtual memory exhausted: Cannot allocate memory' >&2; exit 1", False),
        ("no memory, said by the compiler", "echo 'cc1plus: out of memory allocating 65536 bytes' >&2; exit 1", False),
        ("the compiler's own crash", "echo 'p.cpp:3:1: internal compiler error: Segmentation fault' >&2; exit 4", False),
    ]

    def test_only_the_program_s_own_errors_are_kept(self):
        for case, script, kept in self.ROWS:
            with self.subTest(case), self.assertRaises(steps.Failed) as failed:
                steps.run_step(["sh", "-c", script], "compiling")
            self.assertEqual(store.lasting(failed.exception), kept, case)
        self.assertFalse(store.lasting(saved.Refusal("cannot write the driver's record: No space left on device")))
        with self.assertRaisesRegex(steps.Failed, r"^compiling failed \(sh -c 'kill -KILL \$\$'\):\n  ended by signal 9 "
                                                  r"\(Killed\)$"):
            steps.run_step(["sh", "-c", "kill -KILL $$"], "compiling")

    CMAKE = r"""#!/bin/sh
told=${0%/*}
[ -e "$told/configure.signal" ] && kill -KILL $$
[ -e "$told/configure.error" ] && { echo 'CMake Error at CMakeLists.txt:1 (project):' >&2; exit 1; }
while [ $# -gt 0 ]; do
  case $1 in -S) source=$2 ;; -B) binary=$2 ;; esac
  shift
done
/bin/mkdir -p "$binary"
: > "$binary/CMakeCache.txt"
objects=CMakeFiles/test_ro_vek_0001.dir
echo "[{\"file\": \"$source/test_ro_vek_0001.cpp\", \"command\": \"$told/c++ -O3 -DNDEBUG -o $objects/p.o -c x.cpp\"}]" \
  > "$binary/compile_commands.json"
/bin/mkdir -p "$binary/$objects"
echo "$told/c++ -O3 $objects/p.o -o test_ro_vek_0001" > "$binary/$objects/link.txt"
"""
    COMPILER = """#!/bin/sh
told=${0%/*}
[ "$1" = --version ] && { echo 'c++ (a stand-in) 1'; exit 0; }
case " $* " in *" -c "*) echo "$@" >> "$told/compiled" ;; esac
[ -e "$told/compile.signal" ] && kill -KILL $$
for last; do :; done
while [ $# -gt 0 ]; do
  [ "$1" = -MF ] && echo "x.o: $last" > "$2"
  [ "$1" = -o ] && : > "$2"
  shift
done
[ -e "$told/compile.error" ] && { echo "test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared" >&2; exit 1; }
exit 0
"""

    def test_tried_again_unless_the_program_s_own(self):
        with tempfile.TemporaryDirectory() as scratch:
            root, tools = Path(scratch), Path(scratch, "tools")
            build, _, source = Trees().tree(scratch)
            source.write_text(program(200))
            (root / ".gitignore").write_text("build/\ntools/\n")
            git(root, "init", "-q")
            git(root, "add", "-A")
            git(root, "commit", "-q", "-m", "the program")
            tools.mkdir()
            for name, text in (("cmake", self.CMAKE), ("c++", self.COMPILER)):
                (tools / name).write_text(text)
                (tools / name).chmod(0o755)

            def against(*failing):
                for name in ("configure.signal", "configure.error", "compile.signal", "compile.error"):
                    (tools / name).unlink(missing_ok=True)
                for name in failing:
                    (tools / name).write_text("")
                (tools / "compiled").unlink(missing_ok=True)
                out, err = io.StringIO(), io.StringIO()
                with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out), \
                        unittest.mock.patch.object(cases, "ROOT", root), \
                        unittest.mock.patch.dict(os.environ, {"PATH": f"{tools}:{os.environ['PATH']}"}), \
                        unittest.mock.patch.object(tree.Build, "measure", lambda b, p, no_build=False: with_toolchain(
                            made(), flags="-O3 -DNDEBUG")), \
                        unittest.mock.patch.object(revision, "measure_driver", lambda d, flags, p, source: with_toolchain(
                            made(), flags=" ".join(flags))):
                    status = cli.run(["-b", str(build), "--against", "HEAD"])
                compiled = len((tools / "compiled").read_text().splitlines()) if (tools / "compiled").is_file() else 0
                return status, out.getvalue() + err.getvalue(), compiled

            kept = re.compile(r"kept from an earlier run \(delete (\S+) to try again\)")
            for failing, what in (("configure.signal", "configuring"), ("compile.signal", "compiling")):
                with self.subTest(failing):
                    shutil.rmtree(build / "bench" / "instructions.store", ignore_errors=True)
                    for _ in range(2):  # each time tried again, never the answer kept
                        status, output, _ = against(failing)
                        self.assertEqual(status, 2, output)
                        self.assertRegex(output, rf"^instructions: {what} .* failed \(")
                        self.assertNotRegex(output, kept)
                    status, output, compiled = against()
                    self.assertEqual((status, compiled), (0, 1), output)
                    self.assertIn("Every case as in the baseline.", output)
            # The program's own error is kept, and given from the store, saying where it is kept.
            for failing, what in (("compile.error", "compiling"), ("configure.error", "configuring")):
                with self.subTest(failing):
                    shutil.rmtree(build / "bench" / "instructions.store", ignore_errors=True)
                    status, first, _ = against(failing)
                    self.assertEqual(status, 2, first)
                    status, output, compiled = against()  # it builds now, but the answer is kept
                    self.assertEqual((status, compiled), (2, 0), output)
                    found = kept.search(output)
                    self.assertIsNotNone(found, output)
                    self.assertEqual(output.replace(found.group(0) + ": ", ""), first)
                    Path(found.group(1)).unlink()
                    status, output, _ = against()
                    self.assertEqual(status, 0, output)


class ConfigOfABuild(unittest.TestCase):
    """--config names a configuration that the build makes: on a single-config build its own
    build type (any case, as CMake takes it) or nothing, as CMake's tests give it
    (--config=$<CONFIG>, empty in a parent that names no build type); any other is refused."""

    def test_refused_unless_the_build_makes_it(self):
        rows = [("a single-config Release build", None, "Release", ["--config", "Bogus"], 2),
                ("", None, "Release", ["--config", "Debug"], 2),
                ("", None, "Release", ["--config", "Release"], 0),
                ("", None, "Release", ["--config", "release"], 0),
                ("", None, "Release", ["--config="], 0),
                ("", None, "Release", [], 0),
                ("a parent that names no build type", None, "", ["--config="], 0),
                ("", None, "", ["--config", "Release"], 2),
                ("a multi-config build", "Release", "Release", ["--config", "Release"], 0)]
        case = ""
        for named, multi, own, arguments, status in rows:
            case = named or case
            with self.subTest(case, arguments=arguments), tempfile.TemporaryDirectory() as scratch:
                build, _, _ = Trees().tree(scratch, multi=multi)
                if not multi:
                    description = build / "bench" / "instruction_driver.json"
                    description.write_text(json.dumps({**json.loads(description.read_text()), "config": own}))
                out, err = io.StringIO(), io.StringIO()
                with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out), \
                        unittest.mock.patch.object(cases, "ROOT", Path(scratch)):
                    got = cli.run(["-b", str(build), *arguments, "--flags", cases.PROGRAM])
                self.assertEqual(got, status, err.getvalue())
                if status == 0:
                    self.assertEqual(out.getvalue(), "-O3 -DNDEBUG\n")
                elif not multi:
                    self.assertEqual(err.getvalue(), f"instructions: {build} is a single-config build of "
                                                     f"{own or 'no build type'}, so --config {arguments[-1]} names a "
                                                     "configuration that it does not make: leave --config out"
                                                     + (f" (or name {own})\n" if own else "\n"))


class Links(unittest.TestCase):
    """The program's link command, as each generator wrote it, and only the command that links
    the program's object: CMake's generators stand in, each by the file or the answer that it
    gives."""

    TARGET = "CMakeFiles/test_ro_vek_0001.dir"

    def test_each_generator_s_own_record(self):
        rows = [  # generator, the folder where the program's compile runs, its objects' folder, its output
            ("Unix Makefiles", "sub", self.TARGET, "test_ro_vek_0001"),
            ("Ninja", "", f"sub/{self.TARGET}", "sub/test_ro_vek_0001"),
            ("Ninja Multi-Config", "", f"sub/{self.TARGET}/Release", "sub/Release/test_ro_vek_0001"),
        ]
        for generator, where, objects, output in rows:
            with self.subTest(generator), tempfile.TemporaryDirectory() as top:
                Path(top, "CMakeCache.txt").write_text(f"CMAKE_GENERATOR:INTERNAL={generator}\n"
                                                       f"CMAKE_MAKE_PROGRAM:FILEPATH={top}/ninja\n")
                directory, program_object = Path(top, where), f"{objects}/test_ro_vek_0001.cpp.o"
                link = ["/usr/bin/c++", "-O3", "-DNDEBUG", "-static-libstdc++", program_object, "-o", output, "-lm"]
                if generator.startswith("Ninja"):
                    # Every command that makes the target: the compile first, then the link
                    # between a pre-link step and a post-build one.
                    manifest = "build-Release.ninja" if "Multi" in generator else "build.ninja"
                    answer = (f"/usr/bin/c++ -O3 -MD -MT {program_object} -MF {program_object}.d -o {program_object} "
                              f"-c /s/test_ro_vek_0001.cpp\n: && {' '.join(link)} && cd /b && cp {output} /elsewhere\n")
                    Path(top, "ninja").write_text(f"#!/bin/bash\n[ \"$*\" = '-C {directory} -f {manifest} -t commands "
                                                  f"test_ro_vek_0001' ] && cat <<'EOF'\n{answer}EOF\n")
                    Path(top, "ninja").chmod(0o755)
                else:
                    Path(directory, objects).mkdir(parents=True)
                    Path(directory, objects, "link.txt").write_text(" ".join(link) + " \n")
                compile_words = ["/usr/bin/c++", "-O3", "-o", program_object, "-c", "/s/test_ro_vek_0001.cpp"]
                self.assertEqual(tree.link_command(directory, compile_words, directory, "Release"), link)
        with tempfile.TemporaryDirectory() as top:
            Path(top, "CMakeCache.txt").write_text("CMAKE_GENERATOR:INTERNAL=Unix Makefiles\n")
            with self.assertRaisesRegex(saved.Refusal, r"cannot read the program's link command, .*link\.txt"):
                tree.link_command(top, ["c++", "-o", f"{self.TARGET}/p.o", "-c", "p.cpp"], top)
            with self.assertRaisesRegex(saved.Refusal, r"the program's object p\.o lies in no target's folder"):
                tree.link_command(top, ["c++", "-o", "p.o", "-c", "p.cpp"], top)
            Path(top, self.TARGET).mkdir(parents=True)
            Path(top, self.TARGET, "link.txt").write_text("c++ other.o -o p\n")
            with self.assertRaisesRegex(saved.Refusal, r"the build holds no command that links test_ro_vek_0001's "
                                                       r"object"):
                tree.link_command(top, ["c++", "-o", f"{self.TARGET}/p.o", "-c", "p.cpp"], top)


class LinkedOtherwise(unittest.TestCase):
    """A library linked into the program where the baseline loaded it, or the other way, at the
    same version: the program's link options did it, so the figures are compared, as for other
    flags, and a note names both sides; at another version it is another toolchain."""

    def test_a_library_linked_in(self):
        shared, linked_in = TOOLCHAIN["cxx_library"], "libstdc++ 20220819, linked in"
        moved = made(map_lookup__position_1=Decimal("174"))
        for case, there, here, status in [("linked in now", shared, linked_in, 1),
                                          ("loaded now", linked_in, shared, 1),
                                          ("linked in, another version", shared, "libstdc++ 20230427, linked in", 77)]:
            with self.subTest(case):
                got = held(with_toolchain(made(), cxx_library=there), with_toolchain(moved, cxx_library=here))
                self.assertEqual(got.status, status, verdict_report.text(got))
                if status == 1:
                    self.assertEqual([c.name for c in got.dearer + got.cheaper], ["map_lookup/position:1"])
                    self.assertIn("Note: the program was linked otherwise, which moves figures as a change of the code "
                                  f'does:\n  cxx_library: "{there}" there, "{here}" here', "\n".join(verdict_report.text(got)))
                    self.assertNotIn("rebuilt", "\n".join(verdict_report.text(got)))


def on_screen(text):
    """What a terminal shows of a line written with carriage returns: each overwrites from the
    line's start, and leaves what it does not reach."""
    screen = []
    for number, piece in enumerate(text.split("\r")):
        if number:
            screen[:len(piece)] = piece
        else:
            screen = list(piece)
    return "".join(screen)


class ProgressLines(unittest.TestCase):
    """What a search says of its steps: at a terminal in place, in a log a line each."""

    def test_shown(self):
        # (case, standard error, the calls made, what it shows at the end)
        for case, stream, calls, shown in [
                ("a shorter line blanks what the longer left", Terminal(),
                 [("tell", "abc", "configuring"), ("tell", "abc", "kept")], "0/2 abc kept"),
                ("a step finished counts", Terminal(),
                 [("tell", "abc", "compiling"), ("done", "abc", "measured"), ("tell", "def", "configuring")],
                 "1/2 def configuring"),
                ("cleared at the end", Terminal(), [("tell", "abc", "configuring"), ("clear",)], ""),
                ("a log: a line a finished step, none for what it is doing", io.StringIO(),
                 [("tell", "abc", "configuring"), ("done", "abc", "measured"), ("tell", "def", "compiling"),
                  ("done", "def", "cannot be built here"), ("clear",)],
                 "1/2 abc measured\n2/2 def cannot be built here\n")]:
            with self.subTest(case):
                told = Progress(stream, 2)
                for name, *arguments in calls:
                    getattr(told, name)(*arguments)
                written = stream.getvalue()
                self.assertEqual(on_screen(written).rstrip(" ") if isinstance(stream, Terminal) else written, shown)


class CausesNamed(unittest.TestCase):
    """Each thing that keeps a verdict from being given, named with its cause and status 2:
    a tool that is not installed, a field that does not parse, an option's value."""

    def run_tool(self, *arguments):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out):
            try:
                status = cli.run(list(arguments))
            except SystemExit as stopped:
                status = stopped.code
        return status, " ".join((out.getvalue() + err.getvalue()).split())

    def test_malformed_fields(self):
        with tempfile.TemporaryDirectory() as scratch:
            build = Path(scratch, "build")
            (build / "bench").mkdir(parents=True)
            (build / "CMakeCache.txt").write_text("INSTRUCTIONS_BASELINE:STRING=default\n")
            program = str(cases.ROOT / cases.PROGRAM)
            sound = {"driver": str(build / "driver"), "target": "lookup_instructions", "build": str(build),
                     "config": "Release", "multi_config": False, "source": str(cases.ROOT), "program": program,
                     "program_dir": str(cases.ROOT), "flags": []}
            entry = {"directory": str(build), "command": f"g++ -O3 -c {program}", "file": program}
            other = {"directory": str(build), "command": "g++ -c x.cpp", "file": "x.cpp"}
            # (case, the description's changes, the compile commands, what is said)
            for case, changes, commands, said in [
                    ("the driver a number", {"driver": 5}, [entry],
                     'instruction_driver.json: its "driver" is not a path: configure the build again'),
                    ("the flags not a list", {"flags": "-O3"}, [entry], 'its "flags" is not a list of words'),
                    ("multi_config not true or false", {"multi_config": "no"}, [entry],
                     'its "multi_config" is not true or false'),
                    ("a file a number, in an entry the verdict does not need", {}, [entry, {**other, "file": 5}],
                     'compile_commands.json: entry 2\'s "file" is not a path: configure the build again'),
                    ("a command with an open quotation", {}, [{**other, "command": "g++ '-c x.cpp"}, entry],
                     'entry 1\'s "command" is not a command line\'s words (No closing quotation)'),
                    ("arguments not words", {}, [entry, {**other, "arguments": ["g++", 3]}],
                     'entry 2\'s "arguments" is not a list of words'),
                    ("the program's command empty", {}, [{**entry, "command": ""}],
                     f"the compile command of {program} is empty, so no driver can be made from it"),
                    ("not JSON", {}, "[{", "compile_commands.json is not JSON")]:
                with self.subTest(case):
                    (build / "bench" / "instruction_driver.json").write_text(json.dumps({**sound, **changes}))
                    (build / "compile_commands.json").write_text(
                        commands if isinstance(commands, str) else json.dumps(commands))
                    status, output = self.run_tool("-b", str(build), "--build-driver")
                    self.assertEqual(status, 2, output)
                    self.assertIn(said, output)
                    self.assertNotIn("unexpected error", output)

    def test_a_baseline_s_flags_with_an_open_quotation(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch, "default.json")
            path.write_text(saved.render(with_toolchain(made(), flags="-O3 '-DNDEBUG")), encoding="utf-8")
            for arguments in (["-c", str(path), str(path)], ["--cases", str(path)]):
                with self.subTest(arguments[0]):
                    status, output = self.run_tool(*arguments)
                    self.assertEqual(status, 2, output)
                    self.assertIn(f"{path} is not a file of instruction counts, as saved by -o: its toolchain's "
                                  "flags are not a command line's words (No closing quotation)", output)

    def test_option_values(self):
        with tempfile.TemporaryDirectory() as scratch:
            base = Path(scratch, "b.json")
            base.write_text(saved.render(made()), encoding="utf-8")
            # (the options, what is said): a limit read wherever it is given, an empty file name refused.
            for arguments, said in [
                    (["-u", "-l", "abc"], "-l takes a percentage, such as 1 or 0.5: 'abc'"),
                    (["-l", "abc", str(base)], "-l takes a percentage"),
                    (["-s", "-l", "1%", str(base)], "-l takes a percentage"),
                    (["--history", "-l", "x"], "-l takes a percentage"),
                    (["-c", str(base), str(base), "--markdown", ""], "argument --markdown: the file is empty")]:
                with self.subTest(" ".join(arguments)), unittest.mock.patch.object(
                        tree.Build, "build_driver", side_effect=AssertionError("measured")):
                    status, output = self.run_tool(*arguments)
                    self.assertEqual(status, 2, output)
                    self.assertIn(said, output)

    def test_missing_tools(self):
        which = shutil.which
        # (case, the tool not installed, the options, what is said)
        for case, tool, arguments, said in [
                ("--bisect without git", "git", ["--bisect"], gitrepo.NO_GIT),
                ("--history without git", "git", ["--history"], gitrepo.NO_GIT),
                ("--against without git", "git", ["--against", "HEAD"], gitrepo.NO_GIT)]:
            with self.subTest(case), unittest.mock.patch.object(
                    shutil, "which", lambda name, tool=tool: None if name == tool else which(name)):
                status, output = self.run_tool(*arguments)
                self.assertEqual(status, 2, output)
                self.assertIn(said, output)
                self.assertNotIn("unexpected error", output)

    def test_a_shallow_clone_s_history(self):
        with tempfile.TemporaryDirectory() as scratch:
            origin, clone = Path(scratch, "origin"), Path(scratch, "clone")
            origin.mkdir()
            git(origin, "init", "-q")
            for text in ("int main() {}\n", "int main() { return 0; }\n"):
                (origin / cases.PROGRAM).write_text(text)
                git(origin, "add", ".")
                git(origin, "commit", "-q", "-m", "the program")
            subprocess.run(["git", "clone", "-q", "--depth", "1", f"file://{origin}", str(clone)], check=True)
            with unittest.mock.patch.object(cases, "ROOT", clone), \
                    self.assertRaisesRegex(saved.Refusal, r"this clone is shallow, so its history is cut"):
                search_steps.range_steps(cli.arguments(["--history"]))

    def test_recorded_without_addr2line(self):
        """Figures measured without addr2line keep the lines and the machine code recorded, and
        say so; the new figures are recorded."""
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "default.json"
            lines = [{"case": "linear_lookup/position:1", "line": "test_ro_vek_0001.cpp:80",
                      "instructions_per_lookup": 41, "text": "x", "under": ""}]
            code = [{"function": "map_lookup(char const*)", "instruction": "ret"}]
            baselines.record(path, {**made(), "lines": lines, "code": code})
            # Read without addr2line, the inlined code lands on the line above: `{`.
            unattributed = [{"case": "linear_lookup/position:1", "line": "test_ro_vek_0001.cpp:79",
                             "instructions_per_lookup": 41, "text": "{"}]
            now = {**made(parts=TWICE), "lines": unattributed,
                   "code": [{"function": "f", "instruction": "nop"}], "without": inlining.WITHOUT}
            said = baselines.record(path, now)
            kept = saved.read_figures(path)
            self.assertEqual((kept.get("lines"), kept.get("code")), (lines, code))
            self.assertEqual(kept["cases"], made(parts=TWICE)["cases"])
            self.assertIn("The lines, with the library code inlined beneath each, are the ones recorded before: "
                          "addr2line is not installed", said)

    def test_a_compiler_that_fails_says_its_own_error(self):
        said = {("clang++", "--version"): "clang++: error: unable to execute command: Segmentation fault"}
        missing = baselines.lacking(["clang", "libcxx"], run=lambda command: said.get(tuple(command), True))
        # libc++ is not tried with a compiler that fails.
        self.assertEqual(missing, [("clang", "clang++", "clang", said[("clang++", "--version")]),
                                   ("libcxx", "clang++", "clang", said[("clang++", "--version")])])
        text = baselines.lacking_text(missing)
        self.assertIn("the configurations clang and libcxx need clang++, which fails: clang++: error: unable to "
                      "execute command: Segmentation fault: mend it", text)
        self.assertNotIn("install it", text)
        absent = baselines.lacking(["clang"], run=lambda command: False)
        self.assertIn("needs clang++: install it (sudo apt-get install -y clang)", baselines.lacking_text(absent))


class Pictures(unittest.TestCase):
    """bench/plot.py's own work, before gnuplot: what it hands gnuplot, and what it refuses."""

    def setUp(self):
        self.plot = runpy.run_path(str(cases.BENCH / "plot.py"), run_name="plot")

    def test_what_gnuplot_is_given(self):
        self.assertEqual(self.plot["assignments"]({"data": "/tmp/it's here", "mean": 407, "host": ""}),
                         "data='/tmp/it''s here'; mean=407; host=''")
        reach = "# host: Made-up CPU, 2 cores\nextra_ns\trun\n# a note\n0\t1\n"
        self.assertEqual(self.plot["host_of"](reach), "Made-up CPU, 2 cores")
        self.assertEqual(self.plot["host_of"]("extra_ns\n"), "")
        self.assertEqual(self.plot["without_comments"](reach), "extra_ns\trun\n0\t1\n")

    def test_each_lookup_s_cases_by_kind(self):
        listed = [(f"{lookup}/{name}", lookup, position, kind) for lookup in ("linear_lookup", "map_lookup")
                  for name, position, kind in [("position:1", 1, "found"), ("position:544", 544, "found"),
                                               ("position:545", 545, "absent"), ("workload", 407, "workload")]]
        figures = {"cases": [{"name": name, "instructions_per_lookup": Decimal("12.5") if "545" in name else 41}
                             for name, *_ in listed]}
        drawn = self.plot["series"](listed, figures)
        self.assertEqual(drawn[("linear_lookup", "found")], "1\t41\n544\t41\n")
        self.assertEqual(drawn[("map_lookup", "absent")], "545\t12.5\n")
        figures["cases"] = [c for c in figures["cases"] if c["name"] != "map_lookup/workload"]
        with self.assertRaisesRegex(saved.Refusal, "the baseline lacks the workload cases of map_lookup"):
            self.plot["series"](listed, figures)

    def test_refused_with_its_cause(self):
        with tempfile.TemporaryDirectory() as scratch:
            tsv = Path(scratch, "history.tsv")
            tsv.write_text("# step\n", encoding="utf-8")
            # (case, the stand-in for gnuplot or None for none, the TSV, what is said)
            for case, gnuplot, history, said in [
                    ("gnuplot fails in its own words", "echo 'line 3: undefined variable: data' >&2; exit 1", tsv,
                     "line 3: undefined variable: data\n"),
                    ("gnuplot fails silently", "exit 3", tsv, "plot: gnuplot failed on history.gp (status 3)\n"),
                    ("gnuplot not installed", None, tsv, "plot: gnuplot is not installed (apt-get install gnuplot-nox)\n"),
                    ("no data", "exit 0", Path(scratch, "none.tsv"),
                     f"plot: no {scratch}/none.tsv: bench/instructions.py --history writes it\n")]:
                with self.subTest(case):
                    tools = Path(scratch, "bin")
                    shutil.rmtree(tools, ignore_errors=True)
                    tools.mkdir()
                    if gnuplot:
                        (tools / "gnuplot").write_text(f"#!/bin/sh\n{gnuplot}\n")
                        (tools / "gnuplot").chmod(0o755)
                    with contextlib.redirect_stderr(io.StringIO()) as err, \
                            unittest.mock.patch.dict(os.environ, {"PATH": str(tools)}):
                        self.assertEqual(self.plot["main"](["-H", str(history)]), 2)
                    self.assertEqual(err.getvalue(), said)

    def test_options_that_cannot_go_together(self):
        for arguments in (["-k", "-m"], ["-k", "-o", "x"], ["-H", "h.tsv", "-k"], ["-H", "h.tsv", "-m"], ["extra"]):
            with self.subTest(" ".join(arguments)), contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(self.plot["main"](arguments), 2)
                self.assertIn("usage: bench/plot.sh", err.getvalue())


class ProgramCode(unittest.TestCase):
    """Which functions are the program's, whose machine code the figures keep: any with an
    instruction that the debug information places in the program's file, at any depth of
    inlining, as s_map's constructor lies inlined into the static initialisation, whose first
    instruction is the harness's."""

    LISTING = """
0000000000001230 <map_lookup(char const*)>:
    1230:\tpush   %rbx
    1231:\tret

0000000000002c60 <_GLOBAL__sub_I__Z12program_mainv>:
    2c60:\tpush   %rbp
    2c61:\tmov    $0x1000,%esi
    2c66:\tcall   3000 <std::_Hashtable<std::string>::_M_allocate_buckets(unsigned long)>
    2c6b:\tret

0000000000003000 <std::_Hashtable<std::string>::_M_allocate_buckets(unsigned long)>:
    3000:\tmov    %rdi,%rax
    3003:\tret

0000000000004000 <_start>:
    4000:\tret
"""
    HARNESS, PROGRAM_FILE = "/src/bench/lookup_instructions.cpp", "/src/test_ro_vek_0001.cpp"
    HASHTABLE = "/usr/include/c++/12/bits/hashtable.h"

    def chains(self):
        frame = __import__("costs.inlining", fromlist=["Frame"]).Frame
        init = frame("_GLOBAL__sub_I__Z12program_mainv", self.HARNESS, 251)
        return {
            0x1230: [frame("map_lookup", self.PROGRAM_FILE, 79)],
            0x1231: [frame("map_lookup", self.PROGRAM_FILE, 81)],
            0x2c60: [init],
            # s_map(4096): the table's constructor, inlined into the program's static
            # initialisation, inlined in turn into the harness's.
            0x2c61: [frame("_Hashtable", self.HASHTABLE, 1172),
                     frame("__static_initialization_and_destruction_0", self.PROGRAM_FILE, 67), init],
            0x2c66: [frame("__static_initialization_and_destruction_0", self.PROGRAM_FILE, 67), init],
            0x2c6b: [init],
            0x3000: [frame("_M_allocate_buckets", self.HASHTABLE, 443)],
            0x3003: [frame("_M_allocate_buckets", self.HASHTABLE, 445)],
            0x4000: [],
        }

    def test_the_program_at_any_depth_of_inlining(self):
        functions = {"map_lookup(char const*)": 0x1230, "_GLOBAL__sub_I__Z12program_mainv": 0x2c60,
                     "std::_Hashtable<std::string>::_M_allocate_buckets(unsigned long)": 0x3000, "_start": 0x4000}
        addresses = disassembly.instruction_addresses(self.LISTING)
        self.assertEqual(addresses["_GLOBAL__sub_I__Z12program_mainv"], [0x2c60, 0x2c61, 0x2c66, 0x2c6b])
        chains = self.chains()
        # The order of the addresses; the static initialisation is the program's, the library's
        # out-of-line template and the start code are not.
        self.assertEqual(disassembly.own_functions(functions, addresses, chains, lambda f: f == self.PROGRAM_FILE),
                         ["map_lookup(char const*)", "_GLOBAL__sub_I__Z12program_mainv"])
        # Without the listing's addresses, a function is judged by its first instruction.
        self.assertEqual(disassembly.own_functions(functions, {}, chains, lambda f: f == self.PROGRAM_FILE),
                         ["map_lookup(char const*)"])

    def test_a_library_or_the_toolchain_named_only_for_the_same_program(self):
        """Figures that move with no function of the program changed are a library's or the
        toolchain's doing only where both sides record the program's text and flags alike."""
        text = ["static std::unordered_map<std::string, std::int32_t> s_map;"]
        library = "the change is in a library or the toolchain"
        # (case, the baseline's text, the text now, the flags now, whether a library is named)
        rows = [("the same text and flags", text, text, TOOLCHAIN["flags"], True),
                ("another text", text, ["static std::unordered_map<std::string, std::int32_t> s_map(4096);"],
                 TOOLCHAIN["flags"], False),
                ("other flags", text, text, "-O2 -DNDEBUG", False),
                ("no text recorded in the baseline", None, text, TOOLCHAIN["flags"], False)]
        for case, before, now, flags, named in rows:
            with self.subTest(case):
                baseline, measured = made(), with_toolchain(made(parts=TWICE), flags=flags)
                for figures, lines in ((baseline, before), (measured, now)):
                    figures["code"] = [{"function": "map_lookup(char const*)", "instruction": "ret"}]
                    if lines is not None:
                        figures["program"] = lines
                got = held(baseline, measured)
                self.assertEqual((got.code, got.same_program), ((), named))
                said = " ".join(" ".join(verdict_report.text(got)).split())
                self.assertEqual(library in said, named, said)
                if not named:
                    self.assertIn("No function of the program changed its machine code, but its text or its flags "
                                  "differ from the baseline's: the change is the program's", said)
                self.assertIs(json.loads(verdict_report.as_json(got))["same_program"], named)


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class MergeSteps(unittest.TestCase):
    """A merge as a step, in a real repository: it records figures only where it changed a
    baseline against its first parent, whatever its other side holds."""

    def test_recorded_against_the_first_parent_alone(self):
        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch)
            git(root, "init", "-q", "-b", "main")
            baseline = root / "bench" / "baselines" / "default.json"
            baseline.parent.mkdir(parents=True)

            def commit(message, **files):
                for name, text in files.items():
                    (root / name).write_text(text)
                git(root, "add", "-A")
                git(root, "commit", "-q", "-m", message)
                return git(root, "rev-parse", "HEAD").strip()

            first = commit("the program", **{cases.PROGRAM: program(200)}, **{"README.md": "a\n"})
            baseline.write_text("{}\n")
            recording = commit("a baseline")
            git(root, "checkout", "-q", "-b", "side", first)
            commit("words on a side branch cut before the recording", **{"README.md": "b\n"})
            git(root, "checkout", "-q", "main")
            git(root, "merge", "-q", "--no-ff", "-m", "the side branch merged", "side")
            merged = git(root, "rev-parse", "HEAD").strip()
            git(root, "checkout", "-q", "-b", "recording", first)
            baseline.parent.mkdir(parents=True, exist_ok=True)
            baseline.write_text('{"cases": []}\n')
            commit("a baseline recorded on a side branch")
            git(root, "checkout", "-q", "main")
            git(root, "merge", "-q", "--no-ff", "-X", "theirs", "-m", "the recording merged", "recording")
            merged_recording = git(root, "rev-parse", "HEAD").strip()
            # (case, the commit, whether it recorded figures, whether it is a merge)
            for case, commit_, recorded, merge in [
                    ("the root commit", first, False, False), ("a recording", recording, True, False),
                    ("a merge whose other side lacks the recording", merged, False, True),
                    ("a merge that brings a recording in", merged_recording, True, True)]:
                with self.subTest(case):
                    step = gitrepo.step_of(root, commit_)
                    self.assertEqual((step.recorded, step.merge), (recorded, merge))


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class MergedSearches(unittest.TestCase):
    """A pull request as a forge checks it out, a merge onto the main line of a branch of a README
    commit, a slip and another README commit: --bisect and --history name the branch's slip, as
    what the merge brought in, in every form; a merge that moved the figures itself says so.
    Over real repositories and worktrees, only CMake, the compiler and valgrind stand in (as in
    Searches)."""

    run_tool = Searches.run_tool
    figures = staticmethod(Searches.figures)

    def repository(self, merge_itself=False):
        """The repository, HEAD the merge: {subject: short name}, and "merge"."""
        self.built, self.measured, self.active, self.most = [], [], 0, 0
        self.lock = threading.Lock()
        scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.addCleanup(scratch.cleanup)
        self.root = Path(scratch.name)
        self.build, _, _ = Trees().tree(scratch.name)
        git(self.root, "init", "-q", "-b", "main")
        (self.root / ".gitignore").write_text("build/\nbin/\n")
        shorts = {}

        def commit(message, **files):
            for name, text in files.items():
                (self.root / name).write_text(text)
            git(self.root, "add", "-A")
            git(self.root, "commit", "-q", "-m", message)
            shorts[message] = git(self.root, "rev-parse", "--short", "HEAD").strip()

        commit("the program", **{cases.PROGRAM: program(200), "README.md": "a\n"})
        commit("words on the main line", **{"README.md": "b\n"})
        git(self.root, "checkout", "-q", "-b", "pr")
        commit("README on the branch", **{"README.md": "c\n"})
        if not merge_itself:
            commit("The key built by concatenation", **{cases.PROGRAM: program(268)})
        commit("more README on the branch", **{"README.md": "d\n"})
        git(self.root, "checkout", "-q", "main")
        # The main line goes on after the branch was cut: the two lines part before the merge's
        # first parent.
        commit("words on the main line since", **{"NEWS.md": "e\n"})
        git(self.root, "merge", "-q", "--no-ff", "--no-commit", "pr")
        if merge_itself:
            (self.root / cases.PROGRAM).write_text(program(268))
            git(self.root, "add", "-A")
        git(self.root, "commit", "-q", "-m", "Merge pr into main")
        shorts["merge"] = git(self.root, "rev-parse", "--short", "HEAD").strip()
        return shorts

    def test_the_branch_commit_that_moved_a_figure_named_by_the_search(self):
        self.branch_commit_named(["--bisect", "HEAD^1"], 1)

    def test_the_branch_commit_that_moved_a_figure_named_by_the_history(self):
        self.branch_commit_named(["--history", "HEAD~3..HEAD"], 1)

    def branch_commit_named(self, arguments, status):
        searched = arguments[0] == "--bisect"
        shorts = self.repository()
        slip, merge = shorts["The key built by concatenation"], shorts["merge"]
        out_dir = self.root / "out"
        got, out, err = self.run_tool(*arguments, "--json", f"{out_dir}/s.json", "--markdown", f"{out_dir}/s.md")
        self.assertEqual(got, status, out + err)
        said = " ".join(out.split())
        self.assertIn(f"{merge} ", said)
        self.assertIn(f"A merge: of the commits that it brought in (from {shorts['words on the main line']}, "
                      f"where its two lines part), this one moved the figures: {slip} ", said)
        self.assertIn("The key built by concatenation map_lookup dearer: +68", said)
        for other in ("README on the branch", "more README on the branch"):
            self.assertNotIn(shorts[other], out)
        self.assertEqual([row for row in out.splitlines() if len(row) > formatting.WIDTH], [])
        data = json.loads((out_dir / "s.json").read_text(encoding="utf-8"))
        merged = data["moves"][0]["merged"] if searched else data["steps"][-1]["merged"]
        self.assertEqual([m["step"]["short"] for m in merged["moves"]], [slip])
        self.assertEqual(merged["moves"][0]["verdict"]["status"], 1)
        markdown = (out_dir / "s.md").read_text(encoding="utf-8")
        self.assertIn(f"  - brought in by the merge: **{slip} ", markdown)
        if searched:
            self.assertIn(f"#### {merge} ", markdown)
            self.assertRegex(markdown, f"(?m)^#### {slip} .* \\(brought in by {merge}\\)$")
        else:
            table = out.splitlines()[out.splitlines().index("map_lookup, instructions a lookup:") + 2:]
            # The commit before the range first, so that the range's first is marked where it moved.
            self.assertEqual([row.split()[:2] for row in table[:4]],
                             [[shorts[name], git(self.root, "log", "-1", "--format=%cs").strip()]
                              for name in ("the program", "words on the main line", "words on the main line since")]
                             + [["M", merge]])
            self.assertIn("M the same, at a merge, searched inside:", out)

    def test_a_merge_that_moved_the_figures_itself(self):
        shorts = self.repository(merge_itself=True)
        got, out, err = self.run_tool("--bisect", "HEAD^1", "--json", f"{self.root}/s.json")
        self.assertEqual(got, 1, out + err)
        said = " ".join(out.split())
        self.assertIn(f"1 step moved the figures, in order: {shorts['merge']} ", said)
        self.assertIn(f"A merge: no commit that it brought in (from {shorts['words on the main line']}, where its two "
                      "lines part) moved a figure; the merge itself did, in joining the two lines.", said)
        data = json.loads((self.root / "s.json").read_text(encoding="utf-8"))
        self.assertEqual(data["moves"][0]["merged"]["moves"], [])


class WhatTheBinarySays(unittest.TestCase):
    """What the debug information and the data of a driver say, through stand-ins that answer
    as the real tools do: the whole inline chain of an instruction (addr2line -i), and what an
    address that lea takes holds, the empty string too."""

    # addr2line as it answers for an address of the string's constructor inlined into map_lookup's
    # line 80: the innermost frame alone, and with -i the frames it is inlined into as well.
    ADDR2LINE = """#!/bin/sh
inline=no
for argument in "$@"; do [ "$argument" = -i ] && inline=yes; done
while read -r address; do
  printf '0x%016x\\n' "$address"
  echo 'std::__cxx11::basic_string<char>::basic_string(char const*, std::allocator<char> const&)'
  echo '/usr/include/c++/12/bits/basic_string.h:642'
  if [ $inline = yes ]; then echo 'map_lookup'; echo '/src/test_ro_vek_0001.cpp:80 (discriminator 1)'; fi
done
"""

    def test_the_whole_inline_chain(self):
        with tempfile.TemporaryDirectory() as scratch:
            tool = Path(scratch, "addr2line")
            tool.write_text(self.ADDR2LINE)
            tool.chmod(0o755)
            with unittest.mock.patch.dict(os.environ, {"PATH": f"{scratch}:{os.environ['PATH']}"}):
                found = __import__("costs.inlining", fromlist=["chains"]).chains(Path(scratch, "driver"), [0x300e])
        self.assertEqual([(frame.file, frame.line) for frame in found[0x300e]],
                         [("/usr/include/c++/12/bits/basic_string.h", 642), ("/src/test_ro_vek_0001.cpp", 80)],
                         "the string's constructor is not given to line 80, which it is inlined into")

    @staticmethod
    def elf(address, data):
        """A 64-bit ELF file of one section with contents, `data` at `address`, and a .bss."""
        header = bytearray(64)
        header[:5] = b"\x7fELF\x02"
        sections = 64 + len(data)
        struct = __import__("struct")
        struct.pack_into("<Q", header, 0x28, sections)
        struct.pack_into("<HH", header, 0x3A, 64, 3)
        table = bytes(64)  # the null section
        table += struct.pack("<IIQQQQ", 0, 1, 2, address, 64, len(data)).ljust(64, b"\0")  # PROGBITS
        table += struct.pack("<IIQQQQ", 0, 8, 3, address + 0x1000, 0, 64).ljust(64, b"\0")  # NOBITS
        return bytes(header) + data + table

    def test_what_an_address_holds(self):
        # The empty string, then "EVENT_", then a double's bytes.
        data = b"\0EVENT_\0" + bytes([0, 0, 0, 0, 0, 0, 0x91, 0x40])
        with tempfile.TemporaryDirectory() as scratch:
            binary = Path(scratch, "driver")
            binary.write_bytes(self.elf(0x8000, data))
            held = disassembly.contents(binary)
            # (case, the address, taken by lea, what it holds)
            for case, address, string, shown in [
                    ("the empty string, its address taken", 0x8000, True, '""'),
                    ("a string, its address taken", 0x8001, True, '"EVENT_"'),
                    ("a string, read", 0x8001, False, '"EVENT_"'),
                    ("a NUL byte read is a number's", 0x8000, False, "00 45 56 45 4e 54 5f 00"),
                    ("a double", 0x8008, False, "00 00 00 00 00 00 91 40"),
                    ("no bytes in the file", 0x9000, True, None)]:
                with self.subTest(case):
                    self.assertEqual(held(address, string), shown)
            self.assertEqual(disassembly.normalised("lea 0x1b(%rip),%rsi        # 8000 <_IO_stdin_used+0x4>",
                                                    {"_IO_stdin_used": 4}, held),
                             'lea (%rip),%rsi # <_IO_stdin_used+…> = ""')

    def test_a_lookups_clone_is_the_lookup(self):
        """A lookup's .cold clone, whose code changed, is the lookup's code, never outside it."""
        own = "map_lookup(char const*)"
        cold = f"{own} [clone .cold]"

        def code(figures, instruction):
            figures["code"] = [{"function": own, "instruction": "ret"}, {"function": cold, "instruction": instruction}]
            return figures

        got = held(code(made(), "call <abort@plt>"), code(made(parts=TWICE), "call <__cxa_throw@plt>"))
        self.assertEqual([(c.function, c.outside) for c in got.code], [(cold, False)])
        self.assertNotIn("outside the lookups", "\n".join(verdict_report.text(got)))


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class AnnotatedTags(unittest.TestCase):
    """A release tagged with a message (git tag -a) names a tag object, not a commit: every
    revision is taken as the commit it names, for --against and for --bisect alike."""

    def test_peeled_to_its_commit(self):
        with tempfile.TemporaryDirectory() as scratch:
            repository = Path(scratch)
            git(repository, "init", "-q")
            (repository / cases.PROGRAM).write_text("int main() {}\n")
            git(repository, "add", ".")
            git(repository, "commit", "-q", "-m", "the program")
            git(repository, "tag", "-a", "v1.0", "-m", "the first release")
            (repository / cases.PROGRAM).write_text("int main() { return 0; }\n")
            git(repository, "commit", "-q", "-a", "-m", "a slip")
            tagged = git(repository, "rev-parse", "v1.0^{commit}").strip()
            self.assertNotEqual(git(repository, "rev-parse", "v1.0").strip(), tagged)  # the fixture's point
            commit, short = gitrepo.resolve(repository, "v1.0")
            self.assertEqual(commit, tagged)
            self.assertTrue(tagged.startswith(short), short)
            with unittest.mock.patch.object(cases, "ROOT", repository):
                steps = search_steps.bisect_steps(cli.arguments(["--bisect", "v1.0"]), tree.Build(repository / "build-default"))
            self.assertEqual([(step.commit, step.subject) for step in steps][0], (tagged, "the program"))
            self.assertEqual([step.subject for step in steps], ["the program", "a slip"])


class AnotherTreesTool(unittest.TestCase):
    """A build configured from another source tree is measured by that tree's own tool, given
    the whole command line as it was typed, whatever the order of its options."""

    def test_the_whole_command_line_goes_to_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            other = Path(scratch, "other")
            (other / "bench").mkdir(parents=True)
            (other / "bench" / "instructions.py").write_text(
                "import json, sys\nprint(json.dumps(sys.argv[1:]))\nsys.exit(5)\n")
            build = Path(scratch, "build")
            (build / "bench").mkdir(parents=True)
            (build / "CMakeCache.txt").write_text("CMAKE_BUILD_TYPE:STRING=Release\n")
            (build / "bench" / "instruction_driver.json").write_text(json.dumps(
                {"driver": str(build / "bench" / "lookup_instructions"), "target": "lookup_instructions",
                 "build": str(build), "source": str(other), "program": str(other / cases.PROGRAM),
                 "program_dir": str(other), "flags": []}))
            for arguments in (["-C", "-b", str(build)], ["-b", str(build), "-C"],
                              ["--markdown", "v.md", "-b", str(build), "--against", "HEAD~1"]):
                with self.subTest(arguments):
                    ran = subprocess.run([sys.executable, "-B", str(cases.BENCH / "instructions.py"), *arguments],
                                         capture_output=True, text=True, check=False)
                    self.assertEqual((ran.returncode, json.loads(ran.stdout)), (5, arguments), ran.stderr)


def part(number, parts):
    """The test classes of one part of `parts`, each class in exactly one, for running the parts
    side by side: every other class in the order of their names."""
    classes = sorted((c for c in globals().values() if isinstance(c, type) and issubclass(c, unittest.TestCase)),
                     key=lambda c: c.__name__)
    loader = unittest.TestLoader()
    return unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in classes[number - 1::parts])


if __name__ == "__main__":
    # --part K/N runs the Kth of N parts, as CTest does, to run them side by side.
    if len(sys.argv) == 3 and sys.argv[1] == "--part" and re.fullmatch(r"[1-9]/[1-9]", sys.argv[2]):
        number, parts = map(int, sys.argv[2].split("/"))
        sys.exit(not unittest.TextTestRunner().run(part(number, parts)).wasSuccessful())
    unittest.main()
