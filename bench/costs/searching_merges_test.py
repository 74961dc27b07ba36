#!/usr/bin/env python3
"""Unit tests of costs.searching: a merge that moved a figure searched inside, as a forge checks out
a pull request."""

import json
import re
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

# The histories searched, each a list of steps on a repository whose first commit holds the program
# at 200 on `main`: ("commit", MESSAGE, {file: text}), ("branch", NAME) from HEAD, ("checkout",
# NAME), ("merge", [NAMES], MESSAGE, the program's figure that the merge leaves, or None for git's).
PULL_REQUEST = [
    ("branch", "pr"), ("commit", "README on the branch", {"README.md": "c\n"}),
    ("commit", "The key built by concatenation", {cases.PROGRAM: program(268)}),
    ("commit", "more README on the branch", {"README.md": "d\n"}),
    ("checkout", "main"), ("commit", "words on the main line since", {"NEWS.md": "e\n"}),
    ("merge", ["pr"], "Merge pr into main", None)]
MERGE_ITSELF = [
    ("branch", "pr"), ("commit", "README on the branch", {"README.md": "c\n"}),
    ("commit", "more README on the branch", {"README.md": "d\n"}),
    ("checkout", "main"), ("commit", "words on the main line since", {"NEWS.md": "e\n"}),
    ("merge", ["pr"], "Merge pr into main", 268)]
# The usual pull request kept up to date: the branch merged the main line in, which had moved the
# figures itself, before the slip.
MAIN_MERGED_IN = [
    ("branch", "pr"), ("commit", "README on the branch", {"README.md": "c\n"}),
    ("checkout", "main"), ("commit", "The index reserves less", {cases.PROGRAM: program(210)}),
    ("commit", "words on the main line since", {"NEWS.md": "e\n"}),
    ("checkout", "pr"), ("merge", ["main"], "Merge main into pr", None),
    ("commit", "The key built by concatenation", {cases.PROGRAM: program(278)}),
    ("commit", "more README on the branch", {"README.md": "d\n"}),
    ("checkout", "main"), ("merge", ["pr"], "Merge pr into main", None)]
# The same, the last merge's resolution moving the figures beyond the branch's.
MAIN_MERGED_IN_RESOLVED = MAIN_MERGED_IN[:-1] + [("merge", ["pr"], "Merge pr into main", 300)]
# A branch that merged another, which holds the slip.
NESTED = [
    ("branch", "pr"), ("commit", "README on the branch", {"README.md": "c\n"}),
    ("branch", "topic"), ("commit", "The key built by concatenation", {cases.PROGRAM: program(268)}),
    ("checkout", "pr"), ("commit", "more README on the branch", {"README.md": "d\n"}),
    ("merge", ["topic"], "Merge topic into pr", None),
    ("checkout", "main"), ("commit", "words on the main line since", {"NEWS.md": "e\n"}),
    ("merge", ["pr"], "Merge pr into main", None)]
# The branch changed the program one way, the merge's resolution another.
RESOLVED = [
    ("branch", "pr"), ("commit", "The key reserved on the branch", {cases.PROGRAM: program(230)}),
    ("checkout", "main"), ("commit", "words on the main line since", {"NEWS.md": "e\n"}),
    ("merge", ["pr"], "Merge pr into main", 268)]
# Three branches merged at once, the slip on the third parent's.
OCTOPUS = [
    ("branch", "words"), ("commit", "README on a branch", {"README.md": "c\n"}),
    ("checkout", "main"), ("branch", "pr"), ("commit", "The key built by concatenation", {cases.PROGRAM: program(268)}),
    ("checkout", "main"), ("branch", "news"), ("commit", "NEWS on a branch", {"NEWS.md": "n\n"}),
    ("checkout", "main"), ("commit", "words on the main line since", {"TODO.md": "e\n"}),
    ("merge", ["words", "pr", "news"], "Merge three branches", None)]
# The commit before the merge cannot be built: the move may be it, and the merge is not searched.
BROKEN_BEFORE = [
    ("branch", "pr"), ("commit", "The key built by concatenation", {cases.PROGRAM: program(268)}),
    ("checkout", "main"), ("commit", "broken on the main line", {cases.PROGRAM: "int main() { broken }\n"}),
    ("merge", ["pr"], "Merge pr into main", 268)]


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class MergedSearches(Searches, unittest.TestCase):
    """Pull requests as a forge checks them out, a merge onto the main line: --bisect and --history
    name the branch's slip, as what the merge brought in, in every form; a merge that moved the
    figures itself says so. Over real repositories and worktrees, only CMake, the compiler and
    valgrind stand in (as in Searches)."""

    made = {}  # {name: (its root, its build, its short names)}, each made once for the tests that search it

    def repository(self, name, history):
        """The repository of `history`, HEAD its last merge, with an empty store: {subject: short name}."""
        self.built, self.measured, self.active, self.most = [], [], 0, 0
        self.lock = threading.Lock()
        if name not in self.made:
            scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
            self.addClassCleanup(scratch.cleanup)
            self.root = Path(scratch.name)
            self.build, _, _ = Trees().tree(scratch.name)
            self.made[name] = (self.root, self.build, self.made_repository(history))
        self.root, self.build, shorts = self.made[name]
        shutil.rmtree(self.build / "bench" / "instructions.store", ignore_errors=True)
        return shorts

    def made_repository(self, history):
        git(self.root, "init", "-q", "-b", "main")
        (self.root / ".gitignore").write_text("build/\nbin/\n")
        shorts = {}

        def commit(message):
            git(self.root, "commit", "-q", "-m", message)
            shorts[message] = git(self.root, "rev-parse", "--short", "HEAD").strip()

        def write(files):
            for name, text in files.items():
                (self.root / name).write_text(text)
            git(self.root, "add", "-A")

        write({cases.PROGRAM: program(200), "README.md": "a\n"})
        commit("the program")
        write({"README.md": "b\n"})
        commit("words on the main line")
        for kind, *what in history:
            if kind == "commit":
                write(what[1])
                commit(what[0])
            elif kind == "branch":
                git(self.root, "checkout", "-q", "-b", what[0])
            elif kind == "checkout":
                git(self.root, "checkout", "-q", what[0])
            else:
                names, message, figure = what
                # Where the merge leaves a figure of its own, any conflict is resolved by it.
                git(self.root, "merge", "-q", "--no-ff", "--no-commit", *(["-X", "theirs"] if figure else []), *names)
                if figure is not None:
                    write({cases.PROGRAM: program(figure)})
                commit(message)
        return shorts

    def searched(self, history, *arguments):
        """The tool run over `history`: its status, its text, its JSON, its Markdown, what it said
        on standard error, and the history's short names."""
        shorts = self.repository(str(history), history)
        out_dir = self.root / "out"
        got, out, err = self.run_tool(*arguments, "--json", f"{out_dir}/s.json", "--markdown", f"{out_dir}/s.md")
        self.assertEqual([row for row in out.splitlines() if len(row) > formatting.WIDTH], [])
        return (got, out, json.loads((out_dir / "s.json").read_text(encoding="utf-8")),
                (out_dir / "s.md").read_text(encoding="utf-8"), err, shorts)

    def test_the_branch_commit_that_moved_a_figure_named_by_the_search(self):
        self.branch_commit_named(["--bisect", "HEAD^1"])

    def test_the_branch_commit_that_moved_a_figure_named_by_the_history(self):
        self.branch_commit_named(["--history", "HEAD~3..HEAD"])

    def branch_commit_named(self, arguments):
        searched = arguments[0] == "--bisect"
        got, out, data, markdown, err, shorts = self.searched(PULL_REQUEST, *arguments)
        slip, merge = shorts["The key built by concatenation"], shorts["Merge pr into main"]
        self.assertEqual(got, 1, out + err)
        said = " ".join(out.split())
        self.assertIn(f"{merge} ", said)
        self.assertIn(f"A merge: of the commits that it brought in (from {shorts['words on the main line']}, "
                      f"where its two lines part), this one moved the figures: {slip} ", said)
        self.assertIn("The key built by concatenation `map_lookup` is dearer: +68", said)
        for other in ("README on the branch", "more README on the branch"):
            self.assertNotRegex(out, rf"(?m)^ *{shorts[other]}  ", "named as a move")
        merged = data["moves"][0]["merged"] if searched else data["steps"][-1]["merged"]
        self.assertEqual([m["step"]["short"] for line in merged["lines"] for m in line["moves"]], [slip])
        self.assertEqual(merged["lines"][0]["moves"][0]["verdict"]["status"], 1)
        self.assertIn(f"  - brought in by the merge: **{slip} ", markdown)
        # What the merge brought in is counted: the count ends at its total, never beyond it.
        counts = [tuple(map(int, re.match(r"(\d+)/(\d+) ", line).groups())) for line in err.splitlines()]
        self.assertEqual([k for k, _ in counts], list(range(1, len(counts) + 1)), err)
        self.assertTrue(all(k <= n for k, n in counts), err)
        self.assertEqual(counts[-1][0], counts[-1][1], err)
        self.assertIn(f"{slip} (brought in by {merge}) measured", err)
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
            # The picture names the commit inside the merge that moved the figures, not the merge.
            tsv = [row.split("\t") for row in (self.build / "bench" / "history.tsv").read_text().splitlines()]
            self.assertEqual(tsv[-1][1:3], [merge, f"{slip}: The key built by concatenation"])

    def test_a_merge_that_moved_the_figures_itself(self):
        # (case, the history, what the answer says, the commits named as moves inside the merge, the
        # cases that the merge moved itself)
        for case, history, said, inside, own in [
                ("the branch changed no figure", MERGE_ITSELF,
                 "A merge: no commit that it brought in (from {words on the main line}, where its two lines part) "
                 "moved a figure; the merge itself did, in joining the two lines: map_lookup/workload.", [], [
                     "map_lookup/workload"]),
                ("its resolution beside the branch's own change", RESOLVED,
                 "The merge itself moved map_lookup/workload too, beyond what its lines brought in: a change of its "
                 "own, such as the resolution of a conflict.", ["The key reserved on the branch"],
                 ["map_lookup/workload"]),
                ("the branch's change as the merge leaves it", PULL_REQUEST, "this one moved the figures",
                 ["The key built by concatenation"], []),
                ("its resolution, the branch having merged the main line in", MAIN_MERGED_IN_RESOLVED,
                 "The merge itself moved map_lookup/workload too", ["Merge main into pr", "The key built by concatenation"],
                 ["map_lookup/workload"])]:
            with self.subTest(case):
                got, out, data, markdown, err, shorts = self.searched(history, "--bisect", "HEAD^1")
                self.assertEqual(got, 1, out + err)
                text = " ".join(out.split())
                merge = [short for subject, short in shorts.items() if subject.startswith("Merge")][-1]
                self.assertIn(f"1 step moved the figures, in order: {merge} ", text)
                self.assertIn(said.format(**shorts), text)
                merged = data["moves"][0]["merged"]
                self.assertEqual([m["step"]["short"] for line in merged["lines"] for m in line["moves"]],
                                 [shorts[subject] for subject in inside])
                self.assertEqual(merged["own_cases"], own)
                self.assertEqual("the merge itself" in markdown, bool(own), markdown)

    def test_a_branch_that_merged_the_main_line_in(self):
        """Searched from where it left the main line: its README commit is no move, its merge of the
        main line is named for the main line's commit that moved the figures, counted as the main
        line's; the slip is the branch's."""
        got, out, data, _, err, shorts = self.searched(MAIN_MERGED_IN, "--bisect", "HEAD^1")
        self.assertEqual(got, 1, out + err)
        text = " ".join(out.split())
        slip, main_move = shorts["The key built by concatenation"], shorts["The index reserves less"]
        self.assertIn(f"(from {shorts['words on the main line']}, where its two lines part), this one moved the "
                      f"figures: {slip} ", text)
        self.assertIn(f"The branch merged the main line in at {shorts['Merge main into pr']} (Merge main into pr), "
                      f"bringing in main-line commits that moved the figures, counted as the main line's, not the "
                      f"branch's: {main_move} (The index reserves less).", text)
        for other in ("README on the branch", "more README on the branch", "words on the main line since"):
            self.assertNotRegex(out, rf"(?m)^ *{shorts[other]}  ", "named as a move")
        self.assertNotRegex(out, rf"(?m)^ *{shorts['Merge main into pr']}  ", "the merge of the main line named")
        line = data["moves"][0]["merged"]["lines"][0]
        self.assertEqual(line["from"]["short"], shorts["words on the main line"])
        merge_of_main = next(m for m in line["moves"] if m["step"]["short"] == shorts["Merge main into pr"])
        self.assertTrue(merge_of_main["merged"]["main_line"])
        self.assertEqual([m["step"]["short"] for m in merge_of_main["merged"]["lines"][0]["moves"]], [main_move])

    def test_merges_inside_and_octopus(self):
        """A merge among those that a merge brought in is searched in turn, down to its commit that
        moved the figures; an octopus merge along every parent."""
        for case, history, where in [("a branch that merged another", NESTED, ["lines", 0, "moves", 0, "merged"]),
                                     ("an octopus merge", OCTOPUS, [])]:
            with self.subTest(case):
                got, out, data, markdown, err, shorts = self.searched(history, "--bisect", "HEAD^1")
                self.assertEqual(got, 1, out + err)
                slip = shorts["The key built by concatenation"]
                self.assertRegex(out, rf"(?m)^ +{slip}  \S+  The key built by concatenation$")
                merged = data["moves"][0]["merged"]
                for key in where:
                    merged = merged[key]
                self.assertEqual([m["step"]["short"] for line in merged["lines"] for m in line["moves"]], [slip])
                self.assertNotIn("the merge itself", " ".join(out.split()))
                if history is OCTOPUS:
                    self.assertEqual(len(merged["lines"]), 3)
                    self.assertIn(f"brought in through its parent 3, {slip},", " ".join(out.split()))

    def test_a_move_over_a_step_that_cannot_be_built(self):
        """Ending at a merge, a move over a step that cannot be built may be that step's: the merge
        is not searched inside, by the search or the history."""
        for arguments in (["--bisect", "HEAD~2"], ["--history", "HEAD~2..HEAD"]):
            with self.subTest(arguments[0]):
                got, out, data, _, err, shorts = self.searched(BROKEN_BEFORE, *arguments)
                self.assertEqual(got, 1, out + err)
                self.assertNotIn("A merge", out)
                self.assertNotIn("brought in by", err)
                if arguments[0] == "--bisect":
                    self.assertEqual([m["merged"] for m in data["moves"]], [None])
                    self.assertIn(f"or one of the steps before it, which cannot be built here: "
                                  f"{shorts['broken on the main line']}", " ".join(out.split()))
                else:
                    self.assertEqual([step["merged"] for step in data["steps"]], [None] * len(data["steps"]))
                    self.assertRegex(out, rf"(?m)^\* {shorts['Merge pr into main']} ")


if __name__ == "__main__":
    unittest.main()
