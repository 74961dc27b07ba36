#!/usr/bin/env python3
"""Unit tests of costs.gitrepo: a release's annotated tag taken as the commit it names."""

import shutil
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


if __name__ == "__main__":
    unittest.main()
