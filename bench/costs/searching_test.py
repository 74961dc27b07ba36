#!/usr/bin/env python3
"""Unit tests of costs.searching: --bisect's answers over a real repository, with the real
worktrees, store and threads."""

import json
import os
import re
import shutil
import subprocess
import sys
import unittest
import unittest.mock
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import testing_searches  # noqa: E402
from costs import cases, formatting, history, searching  # noqa: E402
from costs.testing import git, program, short_names  # noqa: E402
from costs import testing  # noqa: E402


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class Searches(testing_searches.SearchRepository, unittest.TestCase):
    """--bisect and --history from the command line over a real repository, with the real
    worktrees, store, threads and plotting script: only CMake, the compiler and valgrind stand in,
    each program's figures the ones its text names; where the test asks it, the first measurement
    waits for a second to start, so that commits measured side by side are seen to overlap."""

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
                ("text", " ".join(out.split()), ["`map_lookup` is dearer: +68 instructions",
                                                 "map_lookup/workload 200 -> 268 +68 (+34.000%)"]),
                ("JSON", moved, [f"{self.commits[3]}: map_lookup/workload dearer 200 -> 268; "
                                 f"{self.commits[6]}: map_lookup/workload dearer 268 -> 342"]),
                ("Markdown", markdown, ["`map_lookup` is dearer: +68 instructions",
                                        "| `map_lookup/workload` | 200 | 268 | +68 (+34.000%) |"])]:
            with self.subTest(form):
                for text in expected:
                    self.assertIn(text, said)
                self.assertNotIn("cheaper", said)
        rows = out.splitlines()
        self.assertEqual([row for row in rows if len(row) > formatting.WIDTH], [])
        # Each move's breakdown headed by the two commits that it compares, never a baseline and now.
        self.assertIn(f"each function it runs ({self.commits[2]} -> {self.commits[3]}):", out)
        self.assertIn(f"| function | {self.commits[2]} | {self.commits[3]} | change |", markdown)
        for form, said in (("text", out), ("Markdown", markdown)):
            self.assertNotRegex(said, r"baseline -> now|\| baseline \| now \|", form)
        answer = " ".join(" ".join(rows[:next(i for i, row in enumerate(rows) if row.startswith("Against "))]).split())
        slip, recording = answer.split(f" {self.commits[6]} ")
        self.assertIn(f"{self.commits[3]} ", slip)
        self.assertIn("`map_lookup` is dearer: +68 instructions a lookup on its workload (+34.000%), 1 of its 7 cases "
                      f"moved, against {self.commits[2]}; a regression unless the change meant it.", slip)
        self.assertIn("the index made dearer on purpose, and its baseline recorded It re-recorded the baseline: "
                      "`map_lookup` is dearer: +74", recording)
        self.assertNotIn("regression", recording)
        # The step that cannot be built lies in a span whose ends agree: the search never takes it.
        self.assertNotIn("broken", recording)
        self.assertEqual(len([row for row in rows if re.match(r"\s+map_lookup/workload\s", row)]), 2)

    def test_the_same_answer_under_any_number_of_workers(self):
        """A slip, its revert, a change that stays and a README commit: the same commits named, on
        the same commits measured, under one worker and under as many as there are commits."""
        made = testing.commits(self.root, [("a slip", {cases.PROGRAM: program(400)}),
                                           ("its revert", {cases.PROGRAM: program(342)}),
                                           ("reserve(kEvents)", {cases.PROGRAM: program(350)}),
                                           ("words", {"README.md": "e\n"})])
        answers = {}
        try:
            for workers in (1, 2, 13):
                with self.subTest(workers=workers), \
                        unittest.mock.patch.object(os, "sched_getaffinity", lambda pid, n=workers: set(range(n))), \
                        unittest.mock.patch.object(searching, "MOST_WORKERS", workers):
                    shutil.rmtree(self.build / "bench" / "instructions.store", ignore_errors=True)
                    status, out, err = self.run_tool("--bisect", "HEAD~4", "--json", f"{self.root}/out/w.json")
                    self.assertEqual(status, 1, out + err)
                    data = json.loads(Path(self.root, "out", "w.json").read_text(encoding="utf-8"))
                    answers[workers] = ([m["step"]["short"] for m in data["moves"]], data["measured"])
                    # A log hears of each step as it finishes, counted against the steps taken so far:
                    # the count ends at its total, one at a time the build and the commits measured, not
                    # every commit of the line.
                    counts = [line.split(" ")[0].split("/") for line in err.splitlines()]
                    self.assertEqual([int(k) for k, _ in counts], list(range(1, len(counts) + 1)), err)
                    self.assertEqual(counts[-1][0], counts[-1][1], err)
                    if workers == 1:
                        self.assertEqual(int(counts[-1][1]), 1 + data["measured"], err)
        finally:
            git(self.root, "reset", "-q", "--hard", self.commits[7])
        # The slip and its revert lie between two steps measured, whose figures agree: passed over.
        self.assertEqual(answers[1], (short_names(self.root, [made[2]]), 4))
        self.assertEqual(answers, {workers: answers[1] for workers in answers})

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
        self.assertIn(f"instructions: no step after {self.commits[7]} can be built here: building", err)
        self.assertNotIn("No step moved", out + err)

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



class Workers(unittest.TestCase):
    """How many commits a search measures at once: counted from the processors that the process
    may run on, as taskset sets them, never from the machine's."""

    def test_workers_from_the_processors_it_may_run_on(self):
        allowed = sorted(os.sched_getaffinity(0))
        count = ("import sys; sys.path.insert(0, sys.argv[1]); from costs import history, searching; "
                 "print(searching.workers_for([history.Step(f'{i:040x}', '', '', '') for i in range(20)]))")
        for processors in (allowed[:2],):
            with self.subTest(len(processors)):
                ran = subprocess.run([sys.executable, "-B", "-c", count, str(Path(__file__).resolve().parents[1])],
                                     capture_output=True, text=True, check=True,
                                     preexec_fn=lambda chosen=processors: os.sched_setaffinity(0, chosen))
                self.assertEqual(int(ran.stdout), min(len(processors), searching.MOST_WORKERS))
        with unittest.mock.patch.object(os, "sched_getaffinity", lambda pid: {0, 1, 2}):
            for commits, expected in [(0, 1), (1, 1), (2, 2), (20, 3)]:
                with self.subTest(commits=commits):
                    steps = [history.Step(f"{i:040x}", "", "", "") for i in range(commits)]
                    self.assertEqual(searching.workers_for([*steps, history.Step(None, "", "", "")]), expected)


if __name__ == "__main__":
    unittest.main()
