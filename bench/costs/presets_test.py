#!/usr/bin/env python3
"""Unit tests of costs.presets: CMake's presets as CMake reads them, the user's file beside the
project's, a preset through what it inherits, and a file that cannot be read refused by name."""

import json
import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import presets  # noqa: E402
from costs.refusal import Refusal  # noqa: E402

PROJECT = {"version": 6, "configurePresets": [
    {"name": "base", "cacheVariables": {"A": "base"}},
    {"name": "flags", "cacheVariables": {"A": "flags"}},
    {"name": "default", "inherits": ["flags", "base"]},
    {"name": "alone", "inherits": "base"},
    {"name": "gone", "inherits": "nowhere"},
    {"name": "loop", "inherits": "loop"}], "testPresets": [{"name": "default", "configurePreset": "default"}]}
USER = {"version": 6, "configurePresets": [{"name": "mine", "inherits": "default"}, "not a preset"]}


class Presets(unittest.TestCase):
    def test_the_user_s_file_beside_the_project_s(self):
        with tempfile.TemporaryDirectory() as scratch:
            Path(scratch, "CMakePresets.json").write_text(json.dumps(PROJECT))
            self.assertEqual([p["name"] for p in presets.read(scratch)["configurePresets"]],
                             ["base", "flags", "default", "alone", "gone", "loop"])
            Path(scratch, "CMakeUserPresets.json").write_text(json.dumps(USER))
            found = presets.read(scratch)
            self.assertEqual([p["name"] for p in found["configurePresets"]][-1], "mine")  # what is no preset left out
            self.assertEqual([p["name"] for p in presets.chain(found, "configurePresets", "mine")],
                             ["base", "flags", "default", "mine"])
            self.assertEqual(list(found), ["configurePresets", "testPresets"])

    def test_a_file_that_is_no_presets_file_is_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            for name, text, message in (("missing.json", None, "cannot read {}: No such file or directory"),
                                        ("broken.json", "{", "{} is not a presets file: Expecting property name"),
                                        ("list.json", "[]", "{} is not a presets file: not an object")):
                path = Path(scratch, name)
                if text is not None:
                    path.write_text(text)
                with self.subTest(name), self.assertRaisesRegex(Refusal, "^" + re.escape(message.format(path))):
                    presets.read(scratch, [path])

    def test_a_preset_through_what_it_inherits(self):
        """Of several parents the first takes precedence, so it comes last, before the preset itself."""
        found = {"configurePresets": PROJECT["configurePresets"]}
        for name, chain in (("default", ["base", "flags", "default"]), ("alone", ["base", "alone"]),
                            ("base", ["base"])):
            with self.subTest(name):
                self.assertEqual([p["name"] for p in presets.chain(found, "configurePresets", name)], chain)
        for name, message in (("gone", "the preset 'gone' inherits 'nowhere', which the presets do not hold"),
                              ("loop", "the preset 'loop' inherits itself"),
                              ("none", "no configure preset 'none' in the presets")):
            with self.subTest(name), self.assertRaisesRegex(Refusal, "^" + re.escape(message) + "$"):
                presets.chain(found, "configurePresets", name)


if __name__ == "__main__":
    unittest.main()
