#!/usr/bin/env python3
"""Unit tests of costs.gitrepo: a release's annotated tag taken as the commit it names; where
--bisect starts by default, and what a long history costs in git calls."""

import json
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, cli, gitrepo, search_steps, steps, tree  # noqa: E402
from costs.testing import git  # noqa: E402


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



@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class SearchStart(unittest.TestCase):
    """Where --bisect starts by default, in made-up repositories, and in how many git calls."""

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

    def test_a_baseline_once_committed_broken(self):
        """A baseline that was not JSON in some commit holds no content: the start is the commit
        that made it whole, not an unexpected error."""
        content = '{"cases": [1]}\n'
        with tempfile.TemporaryDirectory() as scratch:
            repository = Path(scratch)
            baseline = "bench/baselines/default.json"
            made = self.history_of(repository, [
                ("the program", {cases.PROGRAM: "1\n"}), ("a baseline left half-merged", {baseline: "<<<<<<< HEAD\n"}),
                ("the baseline whole", {baseline: content}), ("words", {"README.md": "a\n"})])
            self.assertEqual(gitrepo.brought_in(repository, "bench/baselines", json.loads(content)), made[2])

    def test_a_line_that_git_cannot_give_is_refused(self):
        """A range that names nothing, and a merge of two histories with no commit in common, each
        refused by name rather than searched as an empty line."""
        with tempfile.TemporaryDirectory() as scratch:
            repository = Path(scratch)
            made = self.history_of(repository, [("one", {"a": "1\n"}), ("two", {"a": "2\n"})])
            with self.assertRaisesRegex(gitrepo.Refusal, r"^git rev-list nowhere\.\.HEAD: fatal: .*nowhere"):
                gitrepo.first_parent(repository, "nowhere..HEAD")
            self.assertEqual(gitrepo.first_parent(repository, f"{made[0]}..HEAD"), made[1:])
            git(repository, "checkout", "-q", "--orphan", "other")
            (repository / "b").write_text("b\n")
            git(repository, "add", "b")
            git(repository, "commit", "-q", "-m", "another history")
            git(repository, "checkout", "-q", "main")
            git(repository, "merge", "-q", "--allow-unrelated-histories", "-m", "both histories", "other")
            merge = git(repository, "rev-parse", "HEAD").strip()
            short = git(repository, "rev-parse", "--short", merge).strip()
            with self.assertRaisesRegex(gitrepo.Refusal, rf"^{short}'s parent \w+ has no commit in common with its "
                                                         "first$"):
                gitrepo.merged_sides(repository, merge)
            self.assertEqual(gitrepo.merged_sides(repository, made[1]), [], "a commit that merged nothing")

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
                (good, steps_made), calls[count] = self.git_calls(lambda: (
                    gitrepo.brought_in(repository, "bench/baselines", content),
                    gitrepo.steps_of(repository, made)))
                self.assertEqual(good, made[0])
                self.assertEqual([step.subject for step in steps_made],
                                 ["the baseline recorded", *(f"words {i}" for i in range(count))])
                self.assertEqual([step.recorded for step in steps_made], [True] + [False] * count)
                self.assertEqual({len(step.short) >= 7 and step.commit.startswith(step.short) for step in steps_made},
                                 {True})
                self.assertEqual(steps_made[-1].date, "2023-11-14")
        self.assertEqual(calls[400], calls[4], "git asked once a commit")


if __name__ == "__main__":
    unittest.main()
