#!/usr/bin/env python3
"""Unit tests of costs.search_steps: a merge as a step of a search, in a real repository."""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, gitrepo  # noqa: E402
from costs.testing import git, program  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
