#!/usr/bin/env python3
"""Unit tests of bench/documents.py: a figure changed by hand in a document is refused, naming
the text and the command that writes it again; marks it cannot write are refused; writing
makes every text the data's; the reach's texts follow from made-up runs; a broken link, an
option without its one row, a test without its row of the table of red tests or one that does
not say it, and a command block's mark out of place are each refused by name."""

import io
import sys
import tempfile
import unittest
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import documents  # noqa: E402  pylint: disable=wrong-import-position

RUNS = """# host: Made-up CPU, 2 cores
extra_ns\trun\tlinear_us\tmap_us\tratio\tverdict
0\t1\t560000\t16000\t35.0\tPASS
0\t2\t560000\t16000\t35.0\tPASS
25\t1\t560000\t40000\t14.0\tPASS
25\t2\t560000\t61000\t9.2\tFAIL
50\t1\t560000\t48000\t11.7\tPASS
50\t2\t560000\t56000\t10.0\tPASS
75\t1\t560000\t64000\t8.8\tFAIL
75\t2\t560000\t64000\t8.8\tFAIL
"""


class Texts(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.reach = Path(self.scratch.name, "reach.tsv")
        self.reach.write_text(RUNS, encoding="utf-8")
        self.data = documents.Data(reach=self.reach)

    def tearDown(self):
        self.scratch.cleanup()

    def check(self, text, *arguments):
        document = Path(self.scratch.name, "README.md")
        document.write_text(text, encoding="utf-8")
        for picture in ("reach.svg", "positions.svg"):
            Path(self.scratch.name, "plots").mkdir(exist_ok=True)
            Path(self.scratch.name, "plots", picture).write_text("", encoding="utf-8")
        out, err = io.StringIO(), io.StringIO()
        status = documents.main(list(arguments), out, err, documents=[document], data=self.data, unwritten=[],
                                guide=document, options=[], tests=[])
        return status, out.getvalue() + err.getvalue(), document.read_text(encoding="utf-8")

    def test_a_figure_changed_by_hand(self):
        sound = f"counts (<!-- exact:workload -->{documents.workload(self.data)}<!-- /exact -->)\n"
        self.assertEqual(self.check(sound)[0], 0)
        status, output, _ = self.check(sound.replace(" an index lookup", "1 an index lookup"))
        self.assertEqual(status, 1, output)
        self.assertIn("README.md: 'workload' is not what the committed data gives", output)
        self.assertIn("write them again from the data: bench/instructions.py -U", output)

    def test_written_from_the_data(self):
        status, output, written = self.check("a <!-- exact:reach-table --><!-- /exact --> b "
                                             "<!-- exact:reach-passes -->x<!-- /exact -->\n", "--write")
        self.assertEqual(status, 0, output)
        self.assertIn("| +50 | 11.7, 10.0 PASS | 700 ns | 65.0 ns |", written)
        self.assertIn("| +25 | 14.0 PASS, 9.2 FAIL | 700 ns | 63.1 ns |", written)
        self.assertIn("| +75 | 8.8, 8.8 FAIL | 700 ns | 80.0 ns |", written)
        self.assertIn("Here the index may become 3.2 times slower (from 20 to 65 ns a lookup, +50) and still", written)
        self.assertIn("b <!-- exact:reach-passes -->3.2 times as slow (65 ns)<!-- /exact -->", written)
        self.assertEqual(self.check(written)[0], 0)

    def test_the_step_from_which_every_run_fails(self):
        # (case, each step's verdicts from +0 on, the step the index still passes at, the one it fails from)
        for case, verdicts, passes, fails in [
                ("a step that fails whole, then one that passes", ["PASS PASS", "FAIL FAIL", "PASS PASS", "FAIL FAIL"],
                 50, 75),
                ("a step that fails in part", ["PASS PASS", "PASS FAIL", "FAIL FAIL", "FAIL FAIL"], 25, 50),
                ("the last step alone", ["PASS PASS", "PASS PASS", "PASS PASS", "FAIL FAIL"], 50, 75)]:
            with self.subTest(case):
                rows = [f"{25 * step}\t{run + 1}\t560000\t{16000 + 8000 * step}\t1.0\t{verdict}"
                        for step, pair in enumerate(verdicts) for run, verdict in enumerate(pair.split())]
                self.reach.write_text("# host: h\nextra_ns\trun\tlinear_us\tmap_us\tratio\tverdict\n"
                                      + "\n".join(rows) + "\n", encoding="utf-8")
                found_passes, found_fails, base = documents.reach_bounds(self.data)
                self.assertEqual((found_passes[0], found_fails[0], base[0]), (passes, fails, 0))

    def test_refused(self):
        for case, text, message in [
                ("a mark it cannot write", "<!-- exact:nothing -->1<!-- /exact -->", "no text is written for "
                                                                                      "'<!-- exact:nothing -->'"),
                ("a mark without its end", "<!-- exact:workload -->1", "without its '<!-- /exact -->'"),
                ("a name outside the letters the texts use", "<!-- exact:work_load -->99 999.999<!-- /exact -->",
                 "no text is written for '<!-- exact:work_load -->'"),
                ("a name in capitals", "<!-- exact:Workload -->1<!-- /exact -->",
                 "no text is written for '<!-- exact:Workload -->'")]:
            with self.subTest(case):
                status, output, _ = self.check(text)
                self.assertEqual(status, 2, output)
                self.assertIn(message, output)
        self.reach.write_text(RUNS.replace("0\t1\t", "5\t1\t").replace("0\t2\t", "5\t2\t", 1), encoding="utf-8")
        status, output, _ = self.check("<!-- exact:reach-fails -->1<!-- /exact -->")
        self.assertEqual(status, 2, output)
        self.assertIn("has no unslowed step (+0)", output)

    def test_grouped(self):
        for value, text in [(41, "41"), (4101, "4 101"), (Decimal("12877.305"), "12 877.305"),
                            (Decimal("176.4175"), "176.4175"), (1234567, "1 234 567")]:
            with self.subTest(text):
                self.assertEqual(documents.grouped(value), text)


class WhatRecordingWrites(unittest.TestCase):
    """Recording writes the marked texts of bench/README.md alone, and none with a negative cost."""

    def test_the_cost_of_an_entry_more(self):
        # (case, the total, each share, the sentence)
        for case, total, shares, sentence in [
                ("each share a cost", 30, [(10, "its own code"), (20, "`__strcmp_avx2`")],
                 "Each entry more costs the scan 30 instructions: 10 in its own code and 20 in `__strcmp_avx2`"),
                ("a share that fell", 4, [(6, "its own code"), (-2, "`__strcmp_avx2`")],
                 "Each entry more costs the scan 4 instructions: 6 in its own code and 2 fewer in `__strcmp_avx2`"),
                ("a total that fell", -3, [(-5, "its own code"), (2, "`__strcmp_avx2`")],
                 "Each entry more saves the scan 3 instructions: 5 fewer in its own code and 2 in `__strcmp_avx2`")]:
            with self.subTest(case):
                said = documents.per_entry_sentence(total, shares)
                self.assertTrue(said.startswith(sentence + " (from 272 to 544)"), said)
                self.assertNotRegex(said, r"(^|\s)-\d")

    def test_the_top_readme_is_never_written(self):
        self.assertEqual([path.relative_to(documents.ROOT).as_posix() for path in documents.DOCUMENTS],
                         ["bench/README.md", "bench/DESIGN.md"])
        with tempfile.TemporaryDirectory() as scratch:
            top = Path(scratch, "README.md")
            for case, text, status in [("no marker", "counts do not\n", 0),
                                       ("a marker", "counts (<!-- exact:workload -->1<!-- /exact -->)\n", 2),
                                       ("an end marker alone", "counts 1<!-- /exact -->\n", 2)]:
                with self.subTest(case):
                    top.write_text(text, encoding="utf-8")
                    out, err = io.StringIO(), io.StringIO()
                    self.assertEqual(documents.main(["--write"], out, err, documents=[], unwritten=[top], guide=top,
                                                    options=[], tests=[]), status, err.getvalue())
                    self.assertEqual(top.read_text(encoding="utf-8"), text)
                    if status:
                        self.assertIn("its prose is never written: quote the figure in bench/README.md", err.getvalue())


SHAPED = """# A guide

- [Its part](#its-part)
- [Its design](DESIGN.md#the-files)

## Its part

<!-- example: it only shows what changed -->
```sh
git diff
```

```sh
true
```

```text
what it prints
```

```cpp
int main() {}
```

## Every option

| option | what it does |
|---|---|
| `SAVED` | a file |
| `-b BUILD_DIR` | the build |
| `-h`, `--help` | every option |
"""
OPTIONS = [{"SAVED"}, {"-b"}, {"-h", "--help"}]
ROWS = """# made-up rows
a.* | a's failure | do a
a.b | b's failure | do b
memcheck | memcheck's failure | do m
"""


def told(name, *command):
    return {"name": name, "command": list(command) or ["cmake", "-D", f"TEST={name}", "-P", "/t/when_red.cmake",
                                                       "--", "true"]}


TESTS = [told("a.x"), told("a.b"), told("memcheck"), told("a.c.d")]


class Shape(unittest.TestCase):
    """Links, options, the tests' rows and the command blocks' marks, each fault refused by name."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.folder = Path(self.scratch.name)
        (self.folder / "reach.tsv").write_text(RUNS, encoding="utf-8")

    def tearDown(self):
        self.scratch.cleanup()

    def check(self, guide=SHAPED, design="# Design\n\n## The files\n", options=None, tests=None, rows=ROWS,
              arguments=()):
        paths = {name: self.folder / name for name in ("README.md", "DESIGN.md", "when_red.txt")}
        for name, text in (("README.md", guide), ("DESIGN.md", design), ("when_red.txt", rows)):
            paths[name].write_text(text, encoding="utf-8")
        data = documents.Data(reach=self.folder / "reach.tsv", when_red=paths["when_red.txt"])
        out, err = io.StringIO(), io.StringIO()
        status = documents.main(list(arguments), out, err, documents=[paths["README.md"], paths["DESIGN.md"]],
                                data=data, unwritten=[], guide=paths["README.md"],
                                options=OPTIONS if options is None else options,
                                tests=TESTS if tests is None else tests)
        return status, out.getvalue() + err.getvalue()

    def test_sound(self):
        status, output = self.check()
        self.assertEqual(status, 0, output)
        # What CTest lists for a unit test executable not built yet is no test, and has no row.
        status, output = self.check(tests=TESTS + [{"name": "internals_test_NOT_BUILT", "command": ["/b/x"]}])
        self.assertEqual(status, 0, output)

    def test_refused(self):
        # (case, the guide, the design, the tool's options, the suite's tests, the message)
        for case, guide, design, options, tests, message in [
                ("a link to no file", SHAPED.replace("(DESIGN.md#", "(DESIGNS.md#"), None, None, None,
                 "the link 'DESIGNS.md#the-files' leads to no file"),
                ("a link to no heading of its own document", SHAPED.replace("(#its-part)", "(#its-parts)"), None, None,
                 None, "the link '#its-parts' leads to no heading of the document itself"),
                ("a link to no heading of another", None, "# Design\n\n## The file\n", None, None,
                 "the link 'DESIGN.md#the-files' leads to no heading of DESIGN.md"),
                ("an option without its row", None, None, OPTIONS + [{"--bisect"}], None,
                 "'Every option': --bisect of --help has 0 rows, not one"),
                ("an option with two rows", SHAPED + "| `-b DIR` | again |\n", None, None, None,
                 "'Every option': -b of --help has 2 rows, not one"),
                ("a row for an option that the tool lacks", None, None, OPTIONS[1:], None,
                 "'Every option': a row for SAVED, which --help does not give"),
                ("a test without its row", None, None, None, TESTS + [told("bench.new")],
                 "no row names the test bench.new: add one"),
                ("a test that does not say its row", None, None, None, TESTS + [told("a.plain", "/b/plain")],
                 "the test a.plain does not say its row at its failure: register it with add_explained_test()"),
                ("a mark without its reason", SHAPED.replace("example: it only shows what changed", "example: "),
                 None, None, None, "an example's mark without its reason"),
                ("a mark before no block", SHAPED.replace("## Every option", "<!-- example: why -->\n\nwords\n\n"
                                                                           "## Every option"), None, None, None,
                 "an example's mark that stands before no block"),
                ("a mark before what commands print", SHAPED.replace("```text", "<!-- example: why -->\n```text"),
                 None, None, None, "an example's mark stands before a block that holds no commands"),
                ("commands under another shell's name", SHAPED.replace("```sh\ntrue", "```bash\ntrue"), None, None,
                 None, "a block names its language, and commands are `sh`, not 'bash'"),
                ("a block that names no language", SHAPED.replace("```text", "```"), None, None, None,
                 "a block names its language, and commands are `sh`, not ''")]:
            with self.subTest(case):
                status, output = self.check(guide or SHAPED, design or "# Design\n\n## The files\n", options, tests)
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)

    def test_a_build_named_that_holds_no_tests(self):
        (self.folder / "README.md").write_text(SHAPED, encoding="utf-8")
        out, err = io.StringIO(), io.StringIO()
        status = documents.main(["-b", str(self.folder / "no-build")], out, err, documents=[], unwritten=[],
                                guide=self.folder / "README.md", options=OPTIONS)
        self.assertEqual(status, 2, err.getvalue())
        self.assertIn("no-build is not a build whose tests CTest can list", err.getvalue())

    def test_the_table_of_red_tests_quoted(self):
        guide = SHAPED + "\n<!-- exact:when-red -->| `a.*` | a's failure | do it |<!-- /exact -->\n"
        status, output = self.check(guide)
        self.assertEqual(status, 1, output)
        self.assertIn("'when-red' is not what the committed data gives", output)
        status, output = self.check(guide, arguments=["--write"])
        written = (self.folder / "README.md").read_text(encoding="utf-8")
        self.assertEqual(status, 0, output)
        self.assertIn("| test | what its failure means | what to do |\n|---|---|---|\n| `a.*` | a's failure | do a |\n"
                      "| `a.b` | b's failure | do b |\n", written)

    def test_rows_refused(self):
        for case, rows, message in [
                ("two cells", "a.* | its failure\n", "a row is 'FAMILY | what its failure means | what to do'"),
                ("a semicolon", "a.* | its failure; more | do\n", "no semicolon inside its words"),
                ("a family of two words", "a b | its failure | do\n", "'a b' is neither a test's name nor a prefix"),
                ("a star inside", "a.*.b | its failure | do\n", "'a.*.b' is neither a test's name nor a prefix"),
                ("a row twice", "a.* | x | y\na.* | x | z\n", ":2: a second row for a.*")]:
            with self.subTest(case):
                status, output = self.check(rows=rows)
                self.assertEqual(status, 2, output)
                self.assertIn(message, output)

    def test_the_row_that_names_a_test(self):
        rows = documents.when_red_rows(ROWS, "rows")
        for test, family in [("a.b", "a.b"), ("a.x", "a.*"), ("a.b.c", "a.*"), ("a", None), ("memcheck", "memcheck"),
                             ("memcheck.leak", None), ("b.x", None)]:
            with self.subTest(test):
                found = documents.row_for(test, rows)
                self.assertEqual(found and found[0], family)

    def test_which_tests_say_their_row(self):
        expect_failure = ["cmake", "-DCOMMAND=x", "-P", "/t/expect_failure.cmake"]
        for case, test, says in [
                ("through the script", told("a.x"), True),
                ("a unit test, by its listener", told("unit.A.b", "/b/tests/internals_test", "--gtest_filter=A.b"),
                 True),
                ("another program named unit.", told("unit.A.b", "/b/other"), False),
                ("the canary runner's own, judged by a pattern",
                 dict(told("canary.canary_runner.x", *expect_failure),
                      properties=[{"name": "PASS_REGULAR_EXPRESSION", "value": ["ended with"]}]), True),
                ("the canary runner's without a pattern", told("canary.canary_runner.x", *expect_failure), False),
                ("a plain command", told("a.x", "/usr/bin/valgrind", "/b/program"), False)]:
            with self.subTest(case):
                self.assertEqual(documents.told(test), says)

    def test_the_blocks_listed_and_run(self):
        status, output = self.check(arguments=["--commands"])
        self.assertEqual(status, 0, output)
        self.assertIn("line 9: example (it only shows what changed)\n    git diff\n", output)
        self.assertIn("line 13: runs\n    true\n", output)
        self.assertNotIn("what it prints", output)
        ran = self.folder / "ran"
        out = io.StringIO()
        blocks = [(1, "true\n", None), (2, f"touch {ran}.example\n", "an example"), (3, "false\ntrue\n", None),
                  (4, f"touch {ran}\n", None)]
        self.assertEqual(documents.run_blocks(blocks, out), 1)
        self.assertIn("the block of line 3 failed, status 1", out.getvalue())
        self.assertFalse(ran.exists() or Path(f"{ran}.example").exists())


if __name__ == "__main__":
    unittest.main()
