#!/usr/bin/env python3
"""Unit tests of costs.revision: another commit's program, in made-up repositories: each refusal,
the workers kept and given back, and a revision configured as the build was."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, cli, gitrepo, history, revision, search_steps, steps, tree  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import StubBuild, commits, git  # noqa: E402


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class Revisions(unittest.TestCase):
    """Another revision, in made-up repositories: each refusal, the workers kept and given back."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.repository = Path(cls.scratch.name, "repository")
        cls.repository.mkdir()
        git(cls.repository, "init", "-q")
        # A slip after the baseline's commit, then a commit that touches only the README: the
        # baseline's commit stays the one that recorded it.
        _, recorded, _, _ = commits(cls.repository, [
            ("before the program", {"README.md": "before the program\n"}),
            ("the program, its baseline recorded", {cases.PROGRAM: "int main() {}\n", "baseline.json": "{}\n"}),
            ("a slip", {cases.PROGRAM: "int main() { return 0; }\n"}),
            ("words", {"README.md": "words\n"})])
        git(cls.repository, "tag", "with-program", recorded)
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

    def test_the_stand_in_is_the_commit_that_recorded_the_baseline(self):
        # The baseline recorded with the program, then a slip and a change of the baseline's layout
        # alone: the recording's commit; in a clone one commit deep, which lacks it, refused with how
        # to fetch it; a baseline edited since, refused.
        baseline = "bench/baselines/default.json"
        with tempfile.TemporaryDirectory() as scratch:
            repository = Path(scratch, "r")
            repository.mkdir()
            git(repository, "init", "-q")
            recorded, _, _ = commits(repository, [
                ("recorded", {cases.PROGRAM: "int main() {}\n", baseline: '{"cases": [1]}\n'}),
                ("a slip", {cases.PROGRAM: "int main() { return 0; }\n"}),
                ("its layout", {baseline: '{"cases": [ 1 ]}\n'})])
            self.assertEqual(revision.recorded_by(repository, baseline), recorded)
            shallow = Path(scratch, "shallow")
            subprocess.run(["git", "clone", "-q", "--depth", "1", f"file://{repository}", str(shallow)], check=True)
            with self.assertRaisesRegex(saved.Refusal, r"the commit that recorded bench/baselines/default\.json is not "
                                                       r"in this shallow clone: fetch the history first \(git fetch "
                                                       r"--unshallow\)"):
                revision.recorded_by(shallow, baseline)
            Path(repository, baseline).write_text('{"cases": [2]}\n')
            with self.assertRaisesRegex(saved.Refusal, r"no commit of HEAD's first parents holds bench/baselines/"
                                                       r"default\.json as it is: commit it first"):
                revision.recorded_by(repository, baseline)

    def test_workers_kept_and_given_back(self):
        commit, _ = gitrepo.resolve(self.repository, "HEAD")
        # One whose folder is gone (a build tree deleted): the next run forgets it.
        left = Path(self.scratch.name, "left")
        git(self.repository, "worktree", "add", "-q", "--detach", str(left), commit)
        shutil.rmtree(left)
        with tempfile.TemporaryDirectory() as build:
            for case, stop in [("Ctrl-C", KeyboardInterrupt), ("a termination signal", None),
                               ("a refusal", saved.Refusal)]:
                kept = []

                def configure(command, what, cwd=None, stop=stop, kept=kept):
                    # Stopped while the commit, checked out, is being configured.
                    kept.append(Path(command[command.index("-S") + 1]))
                    self.assertTrue((kept[0] / cases.PROGRAM).is_file())
                    if stop is None:
                        os.kill(os.getpid(), signal.SIGTERM)
                    raise stop("stopped")
                with self.subTest(case), self.assertRaises(BaseException), steps.stopped_by_signals(), \
                        unittest.mock.patch.object(revision, "run_step", configure), \
                        revision.measurer(self.repository, StubBuild(build)) as measuring:
                    measuring.measure(commit, Path(self.scratch.name, "profiles"))
                # The same worker each time: given back, its worktree kept for the next run.
                self.assertEqual(kept, [Path(build, "bench", "instructions.workers", "0", "source")])
                listed = git(self.repository, "worktree", "list", "--porcelain")
                self.assertEqual([line.split(" ", 1)[1] for line in listed.splitlines() if line.startswith("worktree ")],
                                 [str(self.repository), str(kept[0])])
            # A worker that another run holds is not taken.
            with revision.measurer(self.repository, StubBuild(build)) as holding, \
                    holding._worker() as held:  # pylint: disable=protected-access
                with revision.measurer(self.repository, StubBuild(build)) as other, \
                        other._worker() as taken:  # pylint: disable=protected-access
                    self.assertEqual((held.folder.name, taken.folder.name), ("0", "1"))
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
            # The harness's rules stand in: they say that they were given.
            harness = Path(scratch, "instruction_revision.cmake")
            harness.write_text('set(HARNESS_GIVEN ON CACHE BOOL "")\n')
            with unittest.mock.patch.dict(revision.configure.OWN,
                                          {"CMAKE_PROJECT_test_ro_vek_0001_INCLUDE": f"FILEPATH={harness}"}):
                made = revision.configure.plan(cache, scratch, source, scratch, binary)
                steps.run_step(made.command, "configuring c1")
            given = tree.read_cache(binary)
        # Whatever a user, a preset or the project set reaches the revision, however it was given;
        # CMake's own state does not; the revision configures its driver alone, with its compile
        # commands, around this tree's harness.
        for name, value in [("CMAKE_INTERPROCEDURAL_OPTIMIZATION", "ON"), ("CMAKE_CXX_STANDARD", "20"),
                            ("MY_OWN_FLAG", "ON"), ("CMAKE_CONFIGURATION_TYPES", "Debug;Release"),
                            ("CMAKE_GENERATOR", "Ninja Multi-Config"), ("BUILD_TESTING", "OFF"),
                            ("TEST_RO_VEK_0001_SUITE", "OFF"), ("CMAKE_EXPORT_COMPILE_COMMANDS", "ON"),
                            ("HARNESS_GIVEN", "ON")]:
            with self.subTest(name):
                self.assertEqual(given[name][1], value)
        self.assertNotIn("CMAKE_CXX_COMPILER_ID", given)
        self.assertEqual(given["test_ro_vek_0001_SOURCE_DIR"][1], str(source))


if __name__ == "__main__":
    unittest.main()
