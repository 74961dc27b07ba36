#!/usr/bin/env python3
"""Unit tests of costs.progress: what a search says of its steps, at a terminal and in a log."""

import io
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs.progress import Progress  # noqa: E402
from costs.testing import Terminal  # noqa: E402


def on_screen(text):
    """What a terminal shows of a line written with carriage returns: each overwrites from the
    line's start, and leaves what it does not reach."""
    screen = []
    for number, piece in enumerate(text.split("\r")):
        if number:
            screen[:len(piece)] = piece
        else:
            screen = list(piece)
    return "".join(screen)


class ProgressLines(unittest.TestCase):
    """What a search says of its steps: at a terminal in place, in a log a line each."""

    def test_shown(self):
        # (case, standard error, the calls made, what it shows at the end)
        for case, stream, calls, shown in [
                ("a shorter line blanks what the longer left", Terminal(),
                 [("tell", "abc", "configuring"), ("tell", "abc", "kept")], "0/2 abc kept"),
                ("a step finished counts", Terminal(),
                 [("tell", "abc", "compiling"), ("done", "abc", "measured"), ("tell", "def", "configuring")],
                 "1/2 def configuring"),
                ("cleared at the end", Terminal(), [("tell", "abc", "configuring"), ("clear",)], ""),
                ("a log: a line a finished step, none for what it is doing", io.StringIO(),
                 [("tell", "abc", "configuring"), ("done", "abc", "measured"), ("tell", "def", "compiling"),
                  ("done", "def", "cannot be built here"), ("clear",)],
                 "1/2 abc measured\n2/2 def cannot be built here\n")]:
            with self.subTest(case):
                told = Progress(stream, 2)
                for name, *arguments in calls:
                    getattr(told, name)(*arguments)
                written = stream.getvalue()
                self.assertEqual(on_screen(written).rstrip(" ") if isinstance(stream, Terminal) else written, shown)


if __name__ == "__main__":
    unittest.main()
