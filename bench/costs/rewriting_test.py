#!/usr/bin/env python3
"""Unit tests of costs.rewriting: after a recording, the documents' figures written again and the
pictures redrawn where gnuplot is there, with stand-ins for the two scripts."""

import io
import subprocess
import sys
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import rewriting  # noqa: E402


class Rewriting(unittest.TestCase):
    def rewritten(self, gnuplot, statuses=(0, 0)):
        """What write_documents says and runs, gnuplot found or not, the scripts ending with
        `statuses` (the documents', the pictures')."""
        ran, out, err = [], io.StringIO(), io.StringIO()

        def run(command, **_):
            ran.append(Path(command[-2] if command[-1] == "--write" else command[-1]).name)
            return subprocess.CompletedProcess(command, statuses[len(ran) - 1], f"{ran[-1]} said\n", "")

        def which(name):
            return gnuplot if name == "gnuplot" else None

        with unittest.mock.patch.object(rewriting.shutil, "which", which), \
                unittest.mock.patch.object(rewriting.subprocess, "run", run):
            status = rewriting.write_documents(out, err)
        return status, ran, out.getvalue()

    def test_pictures_redrawn_where_gnuplot_is_there(self):
        status, ran, said = self.rewritten("/usr/bin/gnuplot")
        self.assertEqual((status, ran), (0, ["documents.py", "plot.py"]))
        self.assertNotIn("not installed", said)
        self.assertIn("plot.py said", said)

    def test_without_gnuplot_said_and_not_drawn(self):
        status, ran, said = self.rewritten(None)
        self.assertEqual((status, ran), (0, ["documents.py"]))
        self.assertIn("gnuplot is not installed, so the pictures are not drawn again", said)

    def test_a_failure_of_either_ends_with_its_status(self):
        for statuses, status in [((1, 0), 1), ((0, 1), 2)]:
            with self.subTest(statuses):
                self.assertEqual(self.rewritten("/usr/bin/gnuplot", statuses)[0], status)


if __name__ == "__main__":
    unittest.main()
