#!/usr/bin/env python3
"""Unit tests of costs.verdict_report: a verdict printed: its breakdown in text, in Markdown for a
pull request, and in JSON."""

import json
import re
import sys
import unittest
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import formatting, history, history_report, search_report, steps, verdict, verdict_report  # noqa: E402
from costs.testing import INDEX_CASES, MEMCPY, STRCMP, STRLEN, TOOLCHAIN, TWICE, held, made, with_toolchain  # noqa: E402


def called_from(figures, callers):
    """Figures whose parts are called from the functions named: {function: [caller, ...]}."""
    for row in figures["parts"]:
        if row["function"] in callers:
            row["callers"] = list(callers[row["function"]])
    return figures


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
                # The text shows the group of the case that the lookup's move is told by (the one that
                # moved most) and names the others; the Markdown shows each group.
                text, markdown = verdict_report.text(got), verdict_report.markdown(got).splitlines()
                told = max(got.dearer, key=lambda c: abs(c.change)).name
                for names, line_rows in shown.items():
                    heading = f"**{', '.join(f'`{n}`' for n in names)}**:"
                    start = markdown.index(heading)
                    end = next((i for i in range(start + 1, len(markdown))
                                if markdown[i].startswith(("**", "Machine"))), len(markdown))
                    self.assertEqual([" ".join(row.replace("|", " ").split()) for row in markdown[start:end]
                                      if row.startswith("| line ") and "| baseline |" not in row],
                                     [r.replace(" -> ", " ") for r in line_rows])
                    if told not in names:
                        self.assertIn(f"map_lookup's other cases moved otherwise, each breakdown in the JSON and the "
                                      f"Markdown: {', '.join(n.split('/')[1] for n in names)}",
                                      " ".join(" ".join(text).split()))
                        continue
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
                    self.assertIn(f"    ... {202 - verdict_report.DETAIL[0][4]} more rows: both sides' code is whole "
                                  f"in the JSON {verdict_report.JSON_WHERE}", rows)


class Advice(unittest.TestCase):
    """What to record: every configuration's baseline first only where the program's own machine
    code changed; a flag, a link or a library that moved the figures is this configuration's."""

    COMMANDS = ("bench/instructions.py -b build-default -u",
                "or every configuration's baseline at once: bench/instructions.py -U")

    def advised(self, baseline, measured, code):
        got = verdict.compare(verdict.Comparison(baseline, measured, "bench/baselines/default.json",
                                                 record_commands=self.COMMANDS))
        got.code = code
        return got, verdict_report.advice(got), "\n".join(verdict_report.text(got)), verdict_report.markdown(got)

    def test_each_change_s_own_advice(self):
        moved = made(map_lookup__position_1=Decimal("174"))
        changed = (verdict.Code("map_lookup(char const*)", ("ret",), ("nop", "ret")),)
        linked = "libstdc++ 20220819, linked in"
        rebuilt = TOOLCHAIN["c_library"].rsplit(" ", 1)[0] + " 0123"
        for case, measured, code, first in [
                ("the program's code changed", made(map_lookup__position_1=Decimal("174")), changed, "-U"),
                ("another flag", with_toolchain(made(map_lookup__position_1=Decimal("174")), flags="-O2"), (), "-u"),
                ("another flag, no code kept", with_toolchain(made(map_lookup__position_1=Decimal("174")), flags="-O2"),
                 None, "-u"),
                ("linked otherwise",
                 with_toolchain(made(map_lookup__position_1=Decimal("174")), cxx_library=linked), (), "-u"),
                ("a library rebuilt", with_toolchain(moved, c_library=rebuilt), (), "-u")]:
            with self.subTest(case):
                got, advice, text, markdown = self.advised(made(), measured, code)
                self.assertEqual(got.status, 1, text)
                heading, commands = advice[0]
                self.assertTrue(commands[0][1].endswith(f" {first}"), advice)
                said = "the program's code changed" in heading
                self.assertEqual(said, first == "-U", heading)
                self.assertEqual("the program's code changed" in text, said)
                self.assertEqual("the program's code changed" in markdown, said)


class Equal(unittest.TestCase):
    def test_an_equal_run_names_what_the_program_builds_otherwise(self):
        """Every case equal, while build_index builds otherwise (rehash in the reserve's place):
        the text and the Markdown name its line; with nothing built otherwise, nothing more."""
        got = held(made(), made())
        self.assertEqual(got.status, 0)
        plain = verdict_report.text(got)
        got.built = (verdict.Built("build_index()", "test_ro_vek_0001.cpp:70", "s_map.rehash(1088);",
                                   "s_map.reserve(1088);"),)
        said = ("The program builds otherwise, though no figure moved: line 70 `s_map.rehash(1088);` (in "
                "`build_index`) now reads so (was `s_map.reserve(1088);`).")
        self.assertEqual(" ".join(" ".join(verdict_report.text(got)[len(plain):]).split()), said)
        self.assertIn(f"\n{said}\n", verdict_report.markdown(got))
        self.assertNotIn("builds otherwise", "\n".join(plain))


class CallLabels(unittest.TestCase):
    def test_two_calls_of_one_class_read_apart(self):
        """Beneath a line, two calls of std::string's members, each clipped to the column, read
        apart: by class and name where the whole name is too wide."""
        string = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::"
        labels = [verdict_report.line_label(verdict.Line(f"call {string}{member}", None, "", None, 25,
                                                         "test_ro_vek_0001.cpp:81"))
                  for member in ("_M_append(char const*, unsigned long)", "reserve(unsigned long)")]
        self.assertEqual(labels, ["call basic_string::_M_append(…)", "call basic_string::reserve(…)"])
        rows = verdict_report.beneath_rows([verdict.Line(f"call {string}{m}", None, "", None, 25, "x:81")
                                            for m in ("_M_append(char const*, unsigned long)", "reserve(unsigned long)")],
                                           verdict_report.BENEATH_WIDTH)
        self.assertEqual(len({row.split()[1] for row in rows}), 2, rows)


class MarkdownLines(unittest.TestCase):
    def test_each_row_beneath_a_line_once(self):
        """The pull request's summary gives each row beneath a line of the program once, under the
        line it lies beneath, a line gone as gone."""
        def row(where, before, now, under=None, under_was=None, text=""):
            return verdict.Line(where, None, text, before, now, under, under_was)

        lines = (row("test_ro_vek_0001.cpp:80", 196, 266, text="the find"),
                 row("call std::_Hash_bytes(void const*, unsigned long, unsigned long)", 72, 80,
                     under="test_ro_vek_0001.cpp:80"),
                 row("/usr/include/c++/12/bits/basic_string.h:235", 4, 6, under="test_ro_vek_0001.cpp:80"),
                 row("call __memcpy_avx_unaligned_erms", 12, None, under_was="test_ro_vek_0001.cpp:81"))
        rows = verdict_report.markdown_line_rows(lines)
        beneath = [r for r in rows if "beneath line" in r]
        self.assertEqual(len(beneath), len(set(beneath)), rows)
        self.assertEqual(len(beneath), 3, rows)
        self.assertEqual(sum("beneath line 81, gone: call __memcpy" in r for r in rows), 1, rows)
        self.assertEqual(rows[0], "| line 80 | 196 | 266 | +70 | `the find` |")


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


if __name__ == "__main__":
    unittest.main()
