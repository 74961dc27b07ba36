#!/usr/bin/env python3
"""Unit tests of costs.history: since when: the steps that moved a figure, and the history, on made-
up figures."""

import dataclasses
import json
import re
import sys
import unittest
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import formatting, history, history_report, search_report, verdict, verdict_report  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import INDEX_CASES, MEMCPY, TWICE, made  # noqa: E402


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
        # A slip and its revert between two steps that the search measures: passed over.
        ("a slip, its revert, a change, a README commit", [1, 2, 1, 3, 3], [(2, 3, ())], 5),
        ("steps that cannot be built on both sides of the middle", [1, 1, None, None, None, 2, 2, 2],
         [(1, 5, (2, 3, 4))], 8),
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

    # (case, the first parent's figure, the merge's, each line's (first, last), the limit, whether
    # the merge moved the case itself)
    OWN = [
        ("no line moved it, the merge did", 200, 268, [(200, 200)], "0", True),
        ("no line moved it, nor the merge", 200, 200, [(200, 200)], "0", False),
        ("the line's move, as the merge leaves it", 200, 268, [(200, 268)], "0", False),
        ("the merge left it otherwise than the line", 200, 268, [(200, 230)], "0", True),
        ("the first parent and the line both moved it: not told", 210, 300, [(200, 230)], "0", False),
        ("two lines moved it: not told", 200, 300, [(200, 230), (200, 250)], "0", False),
        ("an octopus: one line of three moved it", 200, 268, [(200, 200), (200, 268), (200, 200)], "0", False),
        ("the merge's own move within the limit", 200, 201, [(200, 200)], "1", False),
    ]

    def test_own_cases(self):
        """What a merge moved itself, beyond what its lines brought in, where that can be told."""
        for case, before, merge, lines, limit, own in self.OWN:
            with self.subTest(case):
                self.assertEqual(history.own_cases(one_case(before), one_case(merge),
                                                   [(one_case(a), one_case(b)) for a, b in lines],
                                                   verdict.parse_limit(limit)), ("map_lookup/workload",) if own else ())

    def test_merges_moved(self):
        """A merge is searched inside where it moved the figures from its first parent: never where
        the step before it could not be built, in the search or the history."""
        steps = [history.Step(f"{i:040x}", f"c{i}", "", "", merge=i in (2, 4)) for i in range(5)]
        for case, values, merges in [("a merge's move", [1, 1, 2, 2, 2], [2]),
                                     ("a move over a step that cannot be built, at a merge", [1, 1, 1, None, 2], []),
                                     ("a move at a commit that is no merge", [1, 2, 2, 2, 2], [])]:
            def measure(i, values=values):
                if values[i] is None:
                    raise saved.Refusal("no")
                return one_case(values[i])
            with self.subTest(case):
                self.assertEqual(history.merges_moved(history.bisect(steps, measure)), merges)
                self.assertEqual(history.merges_moved(history.history(steps, measure)), merges)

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
            "### Since when: 2 steps moved the figures\n\n- **c3  2026-12-24  commit 3**: `map_lookup` is dearer: +1 "
            "instructions a lookup on its workload (+0.568%), 1 of its 7 cases moved, against c2; a regression unless "
            "the change meant it.\n"), markdown)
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
        ("cheaper beyond the limit", [200, 120, 120], "30", [(0, 1, ())], [1],
         "`map_lookup` is cheaper by more than 30%: -80 instructions"),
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
        """Measuring several steps at once, the search finds the same moves, on the same steps
        measured, each once, as one at a time: the answer does not follow the number of workers;
        the history asks for every step at once."""
        for case, values, moves, _ in self.ROWS:
            alone, rounds = None, None
            for at_once in (1, 2, 3, 8, 13, len(values) + 1):
                with self.subTest(case, at_once=at_once):
                    batches = []

                    def measure_many(indices, values=values, batches=batches):
                        batches.append(list(indices))
                        return {i: saved.Refusal(f"step {i} does not build") if values[i] is None else
                                one_case(values[i]) for i in indices}

                    found = history.bisect(steps_of(len(values)), None, Fraction(0), measure_many, at_once)
                    answer = ([(m.before, m.after, m.skipped) for m in found.moves], sorted(found.figures),
                              found.skipped)
                    alone = alone or answer
                    self.assertEqual(answer[0], moves)
                    self.assertEqual(answer, alone, "another answer, or other steps that it rests on")
                    measured = [i for batch in batches for i in batch]
                    self.assertEqual(len(measured), len(set(measured)), "a step measured twice")
                    self.assertEqual(batches[0][:2], [0, len(values) - 1], "the two ends first, at once")
                    self.assertLessEqual(max(len(batch) for batch in batches), max(at_once, 2))
                    rounds = rounds if at_once > 1 else len(batches)
                    if moves and len(values) > 4 and at_once > 2:
                        self.assertLess(len(batches), rounds, f"no quicker than one at a time: {batches}")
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
        # The verdict's own first sentence, as -C gives it, against the step before the move.
        sentence = " ".join(verdict_report.diagnosis_sentences(dataclasses.replace(verdicts[0], against="c1")))
        self.assertIn("`map_lookup` is dearer: +41 instructions a lookup at position:136 (+23.429%), 4 of its 7 cases "
                      "moved, against c1: ", sentence)
        self.assertIn(f"c2 2026-12-24 a slip {sentence[:-1]}; a regression unless the change meant it.", answer)
        recording = answer[answer.index("c5 2026-12-24"):]
        self.assertIn("It re-recorded the baseline: `map_lookup` is dearer: +41", recording)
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
        self.assertIn(f"- **c5  2026-12-24  {self.RECORDED}**: It re-recorded the baseline: `map_lookup` is dearer",
                      markdown)
        self.assertLess(markdown.index("- **c2"), markdown.index("#### c2"))


if __name__ == "__main__":
    unittest.main()
