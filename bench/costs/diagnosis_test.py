#!/usr/bin/env python3
"""Unit tests of costs.diagnosis: what moved each lookup, on the figures of real slips: the
verdict's first sentence."""

import json
import sys
import types
import unittest
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, search_report, verdict, verdict_report  # noqa: E402
from costs.refusal import NOT_COMPARED  # noqa: E402
from costs import figures as saved  # noqa: E402


SLIPS = cases.BENCH / "verdicts"  # figures of slips, measured for real (see class Diagnoses)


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
        # The workload cheaper, the name that the table lacks dearer: the headline follows the workload.
        ("insert", "map_lookup/workload", "    const auto found = s_map.try_emplace(std::string(name), 0).first;",
         "7 of its 7 cases moved (at position:545 it went the other way, +36, +26.277%), against "
         "bench/baselines/default.json: line 80 `const auto found = s_map.try_emplace(std::string(name), 0).first;` "
         "runs -0.09375 instructions a lookup (158.4175 -> 158.32375); at position:545, line 80 "
         "`const auto found = s_map.try_emplace(std::string(name), 0).first;` now compares strings (`memcmp`, new); "
         "the structure check fails: the index held 545 keys after the cases, not the table's 544: a lookup adds the "
         "names that it lacks.", []),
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
                outcome = "cheaper" if slip == "insert" else "dearer"
                self.assertEqual((first["lookup"], first["outcome"], first["case"]), ("map_lookup", outcome, case))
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
        sentence = verdict_report.diagnosis_sentences(held)[0]
        self.assertIn("is replaced by lines 80 to 82", sentence)
        # The copy added is line 81's: line 80's stands in for the one that went with the old line 80.
        self.assertIn("line 81 `const std::string copy = key;` now copies a string once more (`memcpy`, 1 -> 2 calls)",
                      sentence)

    def test_each_breakdown_once(self):
        """The cases whose code moved by the same changes share one breakdown, its heading naming
        them all; the text shows that of the case the move is told by and names the others, within
        its rows; the Markdown's tables say each case and each function once."""
        held = slipped("concat")
        text = verdict_report.text(held)
        self.assertEqual(sum(row.startswith("      line 80 ") for row in text), 1, "\n".join(text))
        self.assertLessEqual(len(text), verdict_report.TEXT_ROWS)
        start = next(i for i, row in enumerate(text) if "moved otherwise" in row)
        self.assertIn("position:545", " ".join(text[start:start + 2]))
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
        # Since when names the two sides of a move by their commits, not "baseline" and "now".
        since = "\n".join(search_report.sided(verdict_report.markdown(held).split("\n"),
                                               types.SimpleNamespace(name="abc1234"), types.SimpleNamespace(name="def5678")))
        self.assertNotEqual(since, verdict_report.markdown(held))
        sections = ["## The exact gate: against the committed baseline", "", verdict_report.markdown(held),
                    "## Since when: the commits that moved a figure", "", since,
                    "## Against the pull request's base, 0123456789ab", "", verdict_report.markdown(held)]
        summary = verdict_report.refer_repeated("\n".join(sections))
        self.assertEqual(summary.count(verdict_report.BREAKDOWN_OPENS), 1)
        self.assertEqual(summary.count("Where the instructions went: as under *The exact gate: against the committed "
                                       "baseline* above."), 2)
        self.assertLessEqual(len(summary.encode("utf-8")), 16 * 1024)


P = "test_ro_vek_0001.cpp:"
OWN, MEMCPY, NEW, MALLOC = ("map_lookup(char const*)", "__memcpy_avx_unaligned_erms", "operator new(unsigned long)",
                            "malloc")


def line(number, before, now, text="", under=None, where=None):
    """A row of a case's breakdown: a line of the program (`number`), or beneath one (`under`)."""
    return verdict.Line(where or f"{P}{number}", None, text or f"line {number}'s text", before, now,
                        f"{P}{under}" if under else None)


def moved(cases, differences=(), edited=None):
    """The verdict on cases made up of their parts and lines, as compare leaves it."""
    held = verdict.Verdict("the baseline", 1, list(cases), Fraction(0), list(differences), [])
    held.edited = edited or {}
    return held


def case(name, before, now, parts=(), lines=()):
    return verdict.Case(name, before, now, "dearer" if now > before else "cheaper", tuple(parts), tuple(lines))


class Carriers(unittest.TestCase):
    """Each fact of the first sentence from the row of the breakdown that carries it."""

    def test_the_line_that_moved_most_either_way(self):
        """Where no call moved, the line named is the one that moved most, whichever way the
        lookup went: a cheaper lookup's largest fall, not its largest rise."""
        for outcome, (a, b) in [("cheaper", (-50, 3)), ("dearer", (50, -3))]:
            with self.subTest(outcome):
                lines = (line(80, 196, 196 + a, "the find"), line(81, 3, 3 + b, "the return"))
                held = moved([case("map_lookup/workload", 200, 200 + a + b, lines=lines)])
                sentence = verdict_report.diagnosis_sentences(held)[0]
                self.assertIn(f"`map_lookup` is {outcome}", sentence)
                self.assertIn(f"line 80 `the find` runs {a:+d} instructions a lookup", sentence)

    def test_each_call_on_the_line_beneath_which_it_moved(self):
        """The copy is told of the line whose row carries it (87), not of the line that moved
        most (80); an allocation that the program's code does not call itself of the line that
        carries its caller's; each kind of call once, each name once."""
        parts = (verdict.Part(OWN, True, 80, 109, 1, 1), verdict.Part(MEMCPY, False, 12, 24, 1, 2, (OWN,)),
                 verdict.Part(NEW, False, None, 13, None, 1, (OWN,)),
                 verdict.Part(MALLOC, False, None, 41, None, 1, (NEW,)))
        lines = (line(80, 100, 200, "const auto found = s_map.find(key);"),
                 line(80, None, 50, where="call std::_Hash_bytes(void const*, unsigned long, unsigned long)",
                      under=80),
                 line(81, 3, 60, "return position_of(key);"),
                 line(81, None, 12, where=f"call {MEMCPY}", under=81),
                 line(81, None, 54, where=f"call {NEW}", under=81))
        held = moved([case("map_lookup/workload", 200, 300, parts, lines)])
        sentence = verdict_report.diagnosis_sentences(held)[0]
        self.assertIn("line 81 `return position_of(key);` now allocates memory (`malloc`, `operator new`, new) and "
                      "copies a string once more (`memcpy`, 1 -> 2 calls), with +29 instructions in `map_lookup` "
                      "itself.", sentence)
        self.assertNotIn("line 80", sentence)

    def test_a_header_of_the_project_by_its_file(self):
        parts = (verdict.Part(OWN, True, 80, 80, 1, 1), verdict.Part(NEW, False, None, 13, None, 1, (OWN,)),
                 verdict.Part("operator delete(void*)", False, None, 3, None, 1, (OWN,)))
        lines = (line(0, 1, 17, "key.reserve(32);", where="lookup_key.h:8"),
                 verdict.Line(f"call {NEW}", None, "", None, 16, "lookup_key.h:8"),
                 verdict.Line("call operator delete(void*)", None, "", None, 3, "lookup_key.h:8"))
        held = moved([case("map_lookup/workload", 200, 216, parts, lines)])
        self.assertIn("lookup_key.h:8 `key.reserve(32);` now allocates and frees memory (`operator new`, "
                      "`operator delete`, new)", verdict_report.diagnosis_sentences(held)[0])

    def test_the_headline_follows_the_workload(self):
        """A scan that got cheaper on its workload and dearer at position:1 is cheaper, says where it
        went the other way, and that the guard's margin shrinks; one sentence for the lookup."""
        held = moved([case("linear_lookup/position:1", 41, 66, lines=(line(58, None, 25, "the length"),)),
                      case("linear_lookup/workload", 12877, 11797, lines=(line(60, 10606, 9526, "the test"),))])
        sentences = verdict_report.diagnosis_sentences(held)
        self.assertEqual(len(sentences), 1, sentences)
        self.assertTrue(sentences[0].startswith("`linear_lookup` is cheaper: -1080 instructions a lookup on its "
                                                "workload (-8.387%), 2 of its 2 cases moved (at position:1 it went "
                                                "the other way, +25, +60.976%)"), sentences[0])
        self.assertIn("its margin shrinks", sentences[0])

    def test_a_build_made_otherwise_is_said_first(self):
        flags = verdict.Difference("flags", "-O3 -DNDEBUG", "", deciding=False)
        held = moved([case("map_lookup/workload", 200, 900, lines=(line(80, 196, 896, "the find"),))], [flags])
        sentences = verdict_report.diagnosis_sentences(held)
        self.assertEqual(sentences[0], "This build was made otherwise than the baseline (flags: none here, "
                                       "`-O3 -DNDEBUG` there): a build of another type or with other flags moves "
                                       "every figure, so what follows is the build's doing as much as the code's.")
        self.assertTrue(sentences[1].startswith("`map_lookup` is dearer"))
        # Figures of another toolchain, not compared: the build's other flags come first all the same.
        held.status = NOT_COMPARED
        held.differences.append(verdict.Difference("compiler", "GCC 12.2.0", "GCC 13.1.0", deciding=True))
        self.assertTrue(verdict_report.text(held)[0].startswith("This build was made otherwise than the baseline"))
        self.assertTrue(verdict_report.markdown(held).splitlines()[2].startswith(sentences[0]))


if __name__ == "__main__":
    unittest.main()
