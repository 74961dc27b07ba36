#!/usr/bin/env python3
"""Unit tests of costs.searching: a merge that moved a figure searched inside, as a forge checks out
a pull request."""

import json
import shutil
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, formatting  # noqa: E402
from costs.testing import Trees, git, program  # noqa: E402
from costs.testing_searches import Searches  # noqa: E402


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class MergedSearches(Searches, unittest.TestCase):
    """A pull request as a forge checks it out, a merge onto the main line of a branch of a README
    commit, a slip and another README commit: --bisect and --history name the branch's slip, as
    what the merge brought in, in every form; a merge that moved the figures itself says so.
    Over real repositories and worktrees, only CMake, the compiler and valgrind stand in (as in
    Searches)."""

    made = {}  # {merge_itself: (its root, its build, its short names)}, made once for the tests that search it

    def repository(self, merge_itself=False):
        """The repository, HEAD the merge, with an empty store: {subject: short name}, and "merge"."""
        self.built, self.measured, self.active, self.most = [], [], 0, 0
        self.lock = threading.Lock()
        if merge_itself not in self.made:
            scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
            self.addClassCleanup(scratch.cleanup)
            self.root = Path(scratch.name)
            self.build, _, _ = Trees().tree(scratch.name)
            self.made[merge_itself] = (self.root, self.build, self.made_repository(merge_itself))
        self.root, self.build, shorts = self.made[merge_itself]
        shutil.rmtree(self.build / "bench" / "instructions.store", ignore_errors=True)
        return shorts

    def made_repository(self, merge_itself):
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
        self.assertIn("The key built by concatenation `map_lookup` is dearer: +68", said)
        for other in ("README on the branch", "more README on the branch"):
            self.assertNotRegex(out, rf"(?m)^ *{shorts[other]}  ", "named as a move")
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
                      "lines part) moved a figure; the merge itself did, in joining the two lines: map_lookup/workload.", said)
        data = json.loads((self.root / "s.json").read_text(encoding="utf-8"))
        self.assertEqual(data["moves"][0]["merged"]["moves"], [])


if __name__ == "__main__":
    unittest.main()
