#!/usr/bin/env python3
"""Unit tests of costs.drawing: the history's picture: what the plotting hands gnuplot, and what it
refuses."""

import contextlib
import io
import os
import runpy
import shutil
import sys
import tempfile
import unittest
import unittest.mock
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, history  # noqa: E402
from costs import figures as saved  # noqa: E402


class Pictures(unittest.TestCase):
    """bench/plot.py's own work, before gnuplot: what it hands gnuplot, and what it refuses."""

    def setUp(self):
        self.plot = runpy.run_path(str(cases.BENCH / "plot.py"), run_name="plot")

    def test_what_gnuplot_is_given(self):
        self.assertEqual(self.plot["assignments"]({"data": "/tmp/it's here", "mean": 407, "host": ""}),
                         "data='/tmp/it''s here'; mean=407; host=''")
        reach = "# host: Made-up CPU, 2 cores\nextra_ns\trun\n# a note\n0\t1\n"
        self.assertEqual(self.plot["host_of"](reach), "Made-up CPU, 2 cores")
        self.assertEqual(self.plot["host_of"]("extra_ns\n"), "")
        self.assertEqual(self.plot["without_comments"](reach), "extra_ns\trun\n0\t1\n")

    def test_each_lookup_s_cases_by_kind(self):
        listed = [(f"{lookup}/{name}", lookup, position, kind) for lookup in ("linear_lookup", "map_lookup")
                  for name, position, kind in [("position:1", 1, "found"), ("position:544", 544, "found"),
                                               ("position:545", 545, "absent"), ("workload", 407, "workload")]]
        figures = {"cases": [{"name": name, "instructions_per_lookup": Decimal("12.5") if "545" in name else 41}
                             for name, *_ in listed]}
        drawn = self.plot["series"](listed, figures)
        self.assertEqual(drawn[("linear_lookup", "found")], "1\t41\n544\t41\n")
        self.assertEqual(drawn[("map_lookup", "absent")], "545\t12.5\n")
        figures["cases"] = [c for c in figures["cases"] if c["name"] != "map_lookup/workload"]
        with self.assertRaisesRegex(saved.Refusal, "the baseline lacks the workload cases of map_lookup"):
            self.plot["series"](listed, figures)

    def test_refused_with_its_cause(self):
        with tempfile.TemporaryDirectory() as scratch:
            tsv = Path(scratch, "history.tsv")
            tsv.write_text("# step\n", encoding="utf-8")
            # (case, the stand-in for gnuplot or None for none, the TSV, what is said)
            for case, gnuplot, history, said in [
                    ("gnuplot fails in its own words", "echo 'line 3: undefined variable: data' >&2; exit 1", tsv,
                     "line 3: undefined variable: data\n"),
                    ("gnuplot fails silently", "exit 3", tsv, "plot: gnuplot failed on history.gp (status 3)\n"),
                    ("gnuplot not installed", None, tsv, "plot: gnuplot is not installed (apt-get install gnuplot-nox)\n"),
                    ("no data", "exit 0", Path(scratch, "none.tsv"),
                     f"plot: no {scratch}/none.tsv: bench/instructions.py --history writes it\n")]:
                with self.subTest(case):
                    tools = Path(scratch, "bin")
                    shutil.rmtree(tools, ignore_errors=True)
                    tools.mkdir()
                    if gnuplot:
                        (tools / "gnuplot").write_text(f"#!/bin/sh\n{gnuplot}\n")
                        (tools / "gnuplot").chmod(0o755)
                    with contextlib.redirect_stderr(io.StringIO()) as err, \
                            unittest.mock.patch.dict(os.environ, {"PATH": str(tools)}):
                        self.assertEqual(self.plot["main"](["-H", str(history)]), 2)
                    self.assertEqual(err.getvalue(), said)

    def test_options_that_cannot_go_together(self):
        for arguments in (["-k", "-m"], ["-k", "-o", "x"], ["-H", "h.tsv", "-k"], ["-H", "h.tsv", "-m"], ["extra"]):
            with self.subTest(" ".join(arguments)), contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(self.plot["main"](arguments), 2)
                self.assertIn("usage: bench/plot.sh", err.getvalue())


if __name__ == "__main__":
    unittest.main()
