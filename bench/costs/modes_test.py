#!/usr/bin/env python3
"""Unit tests of costs.modes: what -u says of the other configurations' baselines."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import modes  # noqa: E402

CODE = [{"function": "map_lookup(char const*)", "instruction": "mov %rdi,%rbx"}]
OTHER = [{"function": "map_lookup(char const*)", "instruction": "call <_M_append>"}]


class OthersStale(unittest.TestCase):
    def test_said_where_the_program_s_code_changed(self):
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            for name in ("default", "clang", "cxx20"):
                (folder / f"{name}.json").write_text("{}\n")
            path = folder / "default.json"
            # (case, the baseline before, the figures recorded, whether the others are said stale)
            for case, before, measured, said in [
                    ("the code changed", {"code": CODE}, {"code": OTHER}, True),
                    ("the same code, other figures", {"code": CODE}, {"code": CODE}, False),
                    ("no baseline before", None, {"code": OTHER}, False)]:
                with self.subTest(case):
                    lines = modes.others_stale(before, measured, path)
                    self.assertEqual(bool(lines), said)
                    if said:
                        self.assertIn("the other baselines (clang, cxx20) are stale too", lines[0])
                        self.assertTrue(lines[0].endswith("bench/instructions.py -U"))
            (folder / "clang.json").unlink()
            (folder / "cxx20.json").unlink()
            self.assertEqual(modes.others_stale({"code": CODE}, {"code": OTHER}, path), [], "no other baseline")


if __name__ == "__main__":
    unittest.main()
