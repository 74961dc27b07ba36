#!/usr/bin/env python3
"""Unit tests of costs.searching: --history over a real repository, side by side, first parents
only, its picture and its progress."""

import io
import json
import os
import re
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import testing_searches  # noqa: E402
from costs import cases, formatting, tree  # noqa: E402
from costs.testing import Terminal, git, program  # noqa: E402


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class Histories(testing_searches.SearchRepository, unittest.TestCase):
    """--history (and --bisect over a merge) from the command line over the repository that
    Searches searches, with the real worktrees, store, threads and plotting script."""

    def test_history_side_by_side_each_program_once(self):
        scratch = self.root / "out"
        self.meet = (os.cpu_count() or 1) > 1
        status, out, err = self.run_tool("--history", "HEAD~7..HEAD", "--json", f"{scratch}/h.json",
                                         "--markdown", f"{scratch}/h.md")
        self.assertEqual(status, 1, out + err)  # 1, as the help says: commits moved a case
        # A log hears of each step as it finishes, counted: the build, then the commits.
        self.assertEqual([line.split(" ")[0] for line in err.splitlines()], [f"{k}/9" for k in range(1, 10)], err)
        # Two README-only commits hold the first program, side by side: each is built (a build
        # that does nothing, for the second), and the driver that both build is measured once.
        self.assertEqual(sorted(set(self.built)), sorted({program(200), program(268), "int main() { broken }\n",
                                                     program(268, " fixed"), program(342)}))
        self.assertEqual(len(self.measured), 4)
        if self.meet:
            self.assertGreater(self.most, 1, "no two commits were measured at once")
        rows = out.splitlines()
        self.assertEqual([row for row in rows if len(row) > formatting.WIDTH], [])
        self.assertEqual([row.split()[1] for row in rows if re.match(r"\* [0-9a-f]{7}", row)],
                         [self.commits[3], self.commits[6]])
        self.assertNotIn("a second line", out)
        said = " ".join(out.split())
        self.assertIn(f"{self.commits[4]} {git(self.root, 'log', '-1', '--format=%cs').strip()} broken: building "
                      f"{self.commits[4]}'s driver failed: test_ro_vek_0001.cpp:1:14: error: "
                      "'broken' was not declared in this scope", said)
        self.assertNotIn("g++", said)
        self.assertIn(f"| **`{self.commits[3]}`** |", Path(scratch, "h.md").read_text(encoding="utf-8"))
        data = json.loads(Path(scratch, "h.json").read_text(encoding="utf-8"))
        self.assertEqual([step["recorded"] for step in data["steps"]], [False] * 6 + [True, False])
        self.assertEqual(data["steps"][-1]["subject"], self.SUBJECT, "a subject is its message's first line")
        # Each worker's worktree is kept for the next run, in the build tree, and no other.
        listed = [line.split(" ", 1)[1] for line in git(self.root, "worktree", "list", "--porcelain").splitlines()
                  if line.startswith("worktree ")]
        workers = self.build / "bench" / "instructions.workers"
        self.assertEqual([Path(path).parent.parent for path in listed[1:]], [workers] * (len(listed) - 1))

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
                        self.assertIn("the side branch merged `map_lookup` is dearer: +158", said)
        finally:
            git(self.root, "reset", "-q", "--hard", self.commits[7])
            git(self.root, "branch", "-q", "-D", "side")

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
                self.assertLessEqual({"building", "measuring", "kept"}, told[self.commits[5]], shown)
                for short in self.commits[6:]:  # the same program: one measures it, the other is given it
                    self.assertLessEqual({"building", "measured"}, told[short], shown)
                self.assertEqual(shown[-1], "", "the line is left where it began")
                self.assertEqual(shown[-2].strip(), "", "the line is not cleared")


if __name__ == "__main__":
    unittest.main()
