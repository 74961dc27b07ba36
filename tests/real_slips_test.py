#!/usr/bin/env python3
"""Unit tests of tests/real_slips.py's own logic: its edits, its facts and its table. Nothing is
built or measured here, and the program's text is never read: whether each row's edits still apply
to the program is tried by tests/real_slips.py itself, in CI."""

import contextlib
import io
import json
import shutil
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import real_slips  # noqa: E402  pylint: disable=wrong-import-position

ROW = real_slips.Row("a row", (), ("-C",), 1, holds=(r"^line 80 .*\+70$", r"^  {short:HEAD~1}  slip$"),
                     lacks=(r"toolchain",))


class Edits(unittest.TestCase):
    def test_one_place_exactly(self):
        self.assertEqual(real_slips.edited("a find(x) b", "find(x)", "find(y)"), "a find(y) b")
        for text in ("nothing here", "find(x) find(x)"):
            with self.subTest(text), self.assertRaisesRegex(ValueError, r"'find\(x\)' is there [02] times, not once"):
                real_slips.edited(text, "find(x)", "find(y)")

    def test_each_row_whose_edit_no_longer_applies_is_named(self):
        """Tried before anything is built (on the program that the baseline records, in CI alone:
        the users' suite never reads the program's text, which they may change as they like)."""
        texts = {"p.cpp": "a find(x) b\n", "CMakeLists.txt": "project(p)\n"}
        rows = [real_slips.Row("applies", (("edit", "p.cpp", "find(x)", "find(y)"), ("commit", "m")), (), 1),
                real_slips.Row("twice in a row", (("edit", "p.cpp", "find(x)", "find(y)"),
                                                  ("edit", "p.cpp", "find(y)", "find(z)")), (), 1),
                real_slips.Row("a file it writes", (("write", "k.h", "key\n"), ("edit", "k.h", "key", "copy")), (), 1),
                real_slips.Row("gone", (("edit", "p.cpp", "find(q)", "find(y)"),), (), 1),
                real_slips.Row("gone after the first", (("edit", "p.cpp", "find(x)", "find(y)"),
                                                        ("edit", "p.cpp", "find(x)", "find(z)")), (), 1),
                real_slips.Row("no such file", (("edit", "q.cpp", "x", "y"),), (), 1)]

        def read(name):
            if name not in texts:
                raise RuntimeError(f"git show HEAD:{name} failed")
            return texts[name]

        self.assertEqual(real_slips.unmade(rows, read), [
            "gone: p.cpp: 'find(q)' is there 0 times, not once", "gone after the first: p.cpp: 'find(x)' is there 0 "
            "times, not once", "no such file: q.cpp: git show HEAD:q.cpp failed"])

    def test_a_stale_row_stops_the_run_before_anything_is_built(self):
        """Named on standard error, status 1; no row chosen, 2; in neither is a clone made."""
        rows = (real_slips.Row("fresh", (("edit", "p.cpp", "find(x)", "find(y)"),), (), 1),
                real_slips.Row("stale", (("edit", "p.cpp", "find(q)", "find(y)"),), (), 1))
        for arguments, status, said in ((["-k", "fresh|stale"], 1, "real_slips: these rows' edits no longer apply, so "
                                         "they would measure the program unchanged:\n  stale: p.cpp: 'find(q)' is "
                                         "there 0 times, not once\n"),
                                        (["-k", "none"], 2, "real_slips: no row chosen\n")):
            with self.subTest(arguments), unittest.mock.patch.object(real_slips, "ROWS", rows), \
                    unittest.mock.patch.object(real_slips, "starting_texts", lambda: {"p.cpp": "a find(x)"}.get), \
                    unittest.mock.patch.object(real_slips, "held", side_effect=AssertionError("a clone was made")), \
                    contextlib.redirect_stdout(io.StringIO()) as out, contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(real_slips.main(arguments), status)
            self.assertEqual((out.getvalue(), err.getvalue()), ("", said))

    def test_the_program_as_the_baseline_records_it(self):
        self.assertEqual(real_slips.recorded_program('{"program": ["int main()", "{", "}"]}'), "int main()\n{\n}\n")
        for baseline in ('{"cases": []}', '{"program": []}'):
            self.assertIsNone(real_slips.recorded_program(baseline))

    @unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
    def test_a_clone_edits_the_program_that_its_baseline_records(self):
        """The program's text changed with the same figures (the gate holds): put back as recorded,
        in a commit of its own; where it is as recorded, no commit is made."""
        with tempfile.TemporaryDirectory() as scratch:
            clone = Path(scratch)
            (clone / "bench/baselines").mkdir(parents=True)
            (clone / real_slips.BASELINE).write_text(json.dumps({"program": ["// a comment", "int main() {}"]}))
            for text, commits in (("// the comment reworded\nint main() {}\n", 2),
                                  ("// a comment\nint main() {}\n", 1)):
                with self.subTest(text):
                    shutil.rmtree(clone / ".git", ignore_errors=True)
                    (clone / real_slips.PROGRAM).write_text(text)
                    real_slips.run(["git", "init", "-q"], cwd=clone)
                    real_slips.run(["git", "add", "-A"], cwd=clone)
                    real_slips.run(["git", "commit", "-q", "-m", "the project"], cwd=clone)
                    real_slips.as_recorded(clone)
                    self.assertEqual((clone / real_slips.PROGRAM).read_text(), "// a comment\nint main() {}\n")
                    shown = real_slips.run(["git", "log", "--format=%s"], cwd=clone).stdout.splitlines()
                    self.assertEqual(len(shown), commits)
                    self.assertEqual(real_slips.run(["git", "status", "--porcelain"], cwd=clone).stdout, "")


class Facts(unittest.TestCase):
    SHORTS = {"HEAD~1": "abc1234", "v1.0^{commit}": "def5678"}

    def test_each_fact_that_fails_is_named(self):
        rows = [
            ("every fact holds", 1, "line 80  196 -> 266  +70\n  abc1234  slip\n", []),
            ("another status", 0, "line 80  196 -> 266  +70\n  abc1234  slip\n", ["status 0, not 1"]),
            ("a figure missing", 1, "line 80  196 -> 266  +69\n  abc1234  slip\n", [r"lacks /^line 80 .*\+70$/"]),
            ("another commit", 1, "line 80 +70\n  abc1235  slip\n", [r"lacks /^  {short:HEAD~1}  slip$/"]),
            ("a word it must not say", 1, "line 80 +70\n  abc1234  slip\nthe toolchain moved\n",
             ["says /toolchain/: 'the toolchain moved'"]),
        ]
        for case, status, output, expected in rows:
            with self.subTest(case):
                self.assertEqual(real_slips.failures(ROW, status, output, self.SHORTS), expected)

    def test_the_status_each_row_expects(self):
        """0 is a status like any (a row that expects it fails on any other); None leaves it to another row."""
        for expected, status, failures in ((0, 0, []), (0, 1, ["status 1, not 0"]), (0, 2, ["status 2, not 0"]),
                                           (2, 0, ["status 0, not 2"]), (None, 5, []), (None, 0, [])):
            with self.subTest(expected=expected, status=status):
                self.assertEqual(real_slips.failures(real_slips.Row("r", (), (), expected), status, "", {}), failures)

    def test_a_short_name_is_matched_literally(self):
        self.assertEqual(real_slips.expanded(r"^From {short:v1.0^{{commit}}} \(", self.SHORTS), r"^From def5678 \(")
        self.assertEqual(real_slips.revisions([r"{short:HEAD~1} x", r"{short:v1.0^{{commit}}}", "none"]),
                         ["HEAD~1", "v1.0^{commit}"])
        self.assertEqual(real_slips.expanded("{short:HEAD~1}", {"HEAD~1": "a.b"}), r"a\.b")

    def test_placeholders_of_a_command(self):
        self.assertEqual(real_slips.arguments_of(("-b", "{build}", "--markdown", "{scratch}/v.md"), "/b", "/s"),
                         ["-b", "/b", "--markdown", "/s/v.md"])


class Table(unittest.TestCase):
    def test_rows_named_once_needing_known_answers(self):
        names = [row.name for row in real_slips.ROWS]
        self.assertEqual(len(names), len(set(names)))
        for row in real_slips.ROWS:
            with self.subTest(row.name):
                self.assertIn(row.needs, ["", *real_slips.NEEDS])
                self.assertIn(row.tool, ("clone", "other"))

    def test_the_first_sentence_as_written_holds_its_row(self):
        """The row that needs the diagnosis first holds the sentence it asks for, and no other line."""
        row = next(row for row in real_slips.ROWS if row.name == "concatenated key: the first sentence")
        written = ("--- verdict.md: ### Instructions per lookup: dearer\n--- verdict.md: \n"
                   "--- verdict.md: `map_lookup` "
                   '+70 a lookup (+39.679%): line 80 `s_map.find(std::string(name) + "")` now appends to the key '
                   "(`_M_append`, new) and copies it once more (`memcpy`, 1 -> 2 calls).\n")
        self.assertEqual(real_slips.failures(row, 1, written, {}), [])
        self.assertEqual(len(real_slips.failures(row, 1, written.replace("line 80", "line 79"), {})), 1)

    def test_a_line_replaced_in_place_each_side_apart(self):
        row = next(row for row in real_slips.ROWS if row.name == "copied key: each side apart")
        gone = ("      line 80, gone                            196 -> (none)       -196  const auto found = …\n"
                "        = const auto found = s_map.find(std::string(name));\n"
                "        call std::_Hash_bytes(…)                72 -> (none)        -72  \n")
        new = ("      line 80                     (none) -> 54            +54  const std::string key(name);\n"
               "        call __strlen_avx2                  (none) -> 13            +13  \n"
               "      line 81                     (none) -> 36            +36  const std::string copy = key;\n")
        hash_now = "        call std::_Hash_bytes(…)            (none) -> 72            +72  \n"
        apart = gone + new + "      line 82                               (none) -> 143          +143  …\n" + hash_now
        self.assertEqual(real_slips.failures(row, 1, apart, {}), [])
        # Beneath the line that went, a row that appeared; beneath the new key, the hash.
        hash_beneath_the_key = new.replace("        call __strlen", hash_now + "        call __s")
        for mixed in (gone + hash_now + new, gone + hash_beneath_the_key):
            with self.subTest(mixed):
                self.assertEqual(len(real_slips.failures(row, 1, mixed, {})), 1)

    def test_chosen_by_name_and_by_need(self):
        rows = [real_slips.Row("a: -C", (), (), 0), real_slips.Row("b: -C", (), (), 0, needs="merge")]
        self.assertEqual(real_slips.chosen(rows), rows)
        self.assertEqual(real_slips.chosen(rows, "^b"), rows[1:])
        self.assertEqual(real_slips.chosen(rows, without=["merge"]), rows[:1])

    def test_rows_share_a_clone_only_where_nothing_writes_into_it(self):
        one, two = ("edit", "a", "b", "c"), ("edit", "a", "b", "d")
        rows = [real_slips.Row("x", (one,), ("-C",), 0), real_slips.Row("y", (two,), ("-C",), 0),
                real_slips.Row("z", (one,), ("--json", "v"), 0), real_slips.Row("u", (one,), ("-u",), 0)]
        self.assertEqual([[row.name for row in group] for group in real_slips.groups(rows)], [["x", "z"], ["y"], ["u"]])


if __name__ == "__main__":
    unittest.main()
