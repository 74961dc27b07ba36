#!/usr/bin/env python3
"""Unit tests of bench/documents.py: a figure changed by hand in a document is refused, naming
the text and the command that writes it again; marks it cannot write are refused; writing
makes every text the data's; the reach's texts follow from made-up runs."""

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
        out, err = io.StringIO(), io.StringIO()
        status = documents.main(list(arguments), out, err, documents=[document], data=self.data)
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
                         ["bench/README.md"])
        with tempfile.TemporaryDirectory() as scratch:
            top = Path(scratch, "README.md")
            for case, text, status in [("no marker", "counts do not\n", 0),
                                       ("a marker", "counts (<!-- exact:workload -->1<!-- /exact -->)\n", 2),
                                       ("an end marker alone", "counts 1<!-- /exact -->\n", 2)]:
                with self.subTest(case):
                    top.write_text(text, encoding="utf-8")
                    out, err = io.StringIO(), io.StringIO()
                    self.assertEqual(documents.main(["--write"], out, err, documents=[], unwritten=[top]), status,
                                     err.getvalue())
                    self.assertEqual(top.read_text(encoding="utf-8"), text)
                    if status:
                        self.assertIn("its prose is never written: quote the figure in bench/README.md", err.getvalue())


if __name__ == "__main__":
    unittest.main()
