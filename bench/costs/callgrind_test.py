#!/usr/bin/env python3
"""Unit tests of costs.callgrind: the driver run under a stand-in for callgrind, each case's dump
turned into its figures."""

import io
import json
import os
import re
import sys
import tempfile
import unittest
import unittest.mock
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import callgrind, disassembly, driver, dumps, inlining  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import TOOLCHAIN  # noqa: E402


class Measuring(unittest.TestCase):
    """The measurement, with a stand-in for valgrind that prints what it is told to and writes
    made-up dumps: each way a run can go wrong is refused, and totals of any size stay exact."""

    TOOLCHAIN_LINES = "".join(f"toolchain {key} {TOOLCHAIN[key]}\n" for key in ("compiler", "c_library",
                                                                             "cxx_library", "cpu"))
    # A shell script, so that each run starts no interpreter: the dumps and the words it is told
    # to give lie beside it.
    STAND_IN = """#!/bin/sh
told=${0%/*}
if [ "$1" = --version ]; then echo valgrind-3.19.0; exit 0; fi
for argument in "$@"; do
  case $argument in --callgrind-out-file=*) out=${argument#--callgrind-out-file=} ;; esac
done
for dump in "$told"/dump.*; do
  [ -e "$dump" ] && /bin/cat "$dump" > "$out.${dump##*.}"
done
/bin/cat "$told/stdout"
echo "==1== the driver's last words" >&2
exit $(/bin/cat "$told/status")
"""

    @staticmethod
    def dump(case, lookups, instructions):
        lookup = f"{case.split('/')[0]}(char const*)"
        return (f"desc: Trigger: Client Request: {case}\nfn=main\ncfn={lookup}\n"
                f"calls={lookups} 1\n1 {instructions}\nfn={lookup}\n1 {instructions}\n")

    def measured(self, stdout, dumps, status=0, valgrind=True):
        with tempfile.TemporaryDirectory() as scratch:
            build, tools = Path(scratch, "build"), Path(scratch, "tools")
            (build / "bench").mkdir(parents=True)
            tools.mkdir()
            driver = build / "bench" / "lookup_instructions"
            driver.write_text("")
            driver.chmod(0o755)
            (build / "compile_commands.json").write_text(json.dumps(
                [{"file": "/p/bench/lookup_instructions.cpp", "command": "g++ -O3 -DNDEBUG -g -c x.cpp"}]))
            if valgrind:
                stand_in = tools / "valgrind"
                stand_in.write_text(self.STAND_IN)
                stand_in.chmod(0o755)
                (tools / "stdout").write_text(stdout)
                (tools / "status").write_text(str(status))
                for number, text in dumps.items():
                    (tools / f"dump.{number}").write_text(text)
            with unittest.mock.patch.dict(os.environ, {"PATH": str(tools)}):
                return callgrind.measure(driver, ["-O3", "-DNDEBUG"], Path(scratch, "profiles"), Path(scratch, "source"))

    def test_exact_at_any_size(self):
        figures = self.measured(self.TOOLCHAIN_LINES + "case map_lookup/workload 2500000000\nindex keys 544\n",
                                {"1": "desc: Trigger: Client Request: before map_lookup/workload\n",
                                 "2": self.dump("map_lookup/workload", 2_500_000_000, 3_000_000_000_001)})
        self.assertEqual(figures["toolchain"], TOOLCHAIN)
        self.assertEqual(figures["index_keys"], 544)
        self.assertIn('"instructions_per_lookup": 1200.0000000004, "lookups": 2500000000, '
                      '"instructions": 3000000000001', saved.render(figures))
        self.assertEqual(figures["parts"], [{"case": "map_lookup/workload", "function": "map_lookup(char const*)",
                                             "calls_per_lookup": 1, "instructions_per_lookup": Decimal("1200.0000000004"),
                                             "callers": []}])

    def test_without_addr2line_the_figures_say_so(self):
        """Measured where addr2line is not installed (nor objdump: the stand-ins' PATH holds
        neither), figures whose dump names addresses say what they leave out, and standard error
        says so before any verdict."""
        dump = "positions: instr line\n" + self.dump("map_lookup/workload", 800, 8000).replace("\n1 ", "\n0x401000 1 ")
        figures = self.measured(self.TOOLCHAIN_LINES + "case map_lookup/workload 800\n", {"1": dump})
        self.assertIn(inlining.WITHOUT, figures["without"])
        self.assertIn(disassembly.WITHOUT, figures["without"])
        err = io.StringIO()
        callgrind.tell_left_out(figures, err)
        self.assertEqual(err.getvalue(), f"instructions: measured without {figures['without']}\n")
        self.assertIn("addr2line is not installed", err.getvalue())

    REFUSED = [
        ("valgrind missing", "", {}, 0, False, "valgrind is not installed"),
        ("the driver failing", "", {}, 1, True, "the driver failed under valgrind (status 1): ==1== the driver's last words"),
        ("a line of another kind", "lookup map_lookup/workload 8000\n", {}, 0, True,
         "the driver printed 'lookup map_lookup/workload 8000'"),
        ("no dump", "case map_lookup/workload 8000\n", {}, 0, True, "no callgrind dump for map_lookup/workload"),
        ("only the dump before the case", "case map_lookup/workload 8000\n",
         {"1": "desc: Trigger: Client Request: before map_lookup/workload\n"}, 0, True,
         "no callgrind dump for map_lookup/workload"),
        ("a dump of another case", "case map_lookup/workload 8000\n",
         {"1": dump.__func__("map_lookup/position:1", 8000, 1)}, 0, True, "no callgrind dump for map_lookup/workload"),
        ("the index's size that is not a count", "index keys many\n", {}, 0, True,
         "the driver printed 'index keys many'"),
        ("other lookups than the driver made", "case map_lookup/workload 8000\n",
         {"1": dump.__func__("map_lookup/workload", 7999, 1)}, 0, True,
         "map_lookup/workload: callgrind saw 7999 lookups of 8000"),
        ("no case", TOOLCHAIN_LINES, {}, 0, True, "the driver measured no case"),
    ]

    def test_refused(self):
        for case, stdout, dumps, status, valgrind, message in self.REFUSED:
            with self.subTest(case), self.assertRaisesRegex(saved.Refusal, re.escape(message)):
                self.measured(stdout, dumps, status, valgrind)


if __name__ == "__main__":
    unittest.main()
