#!/usr/bin/env python3
"""Unit tests of costs.dumps: callgrind's dumps read: each function's own instructions, lines and
calls."""

import sys
import unittest
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, dumps  # noqa: E402
from costs import figures as saved  # noqa: E402


class Dumps(unittest.TestCase):
    FIND = "std::_Hashtable<std::string, int>::find(std::string const&)"
    # 8000 lookups; in a lookup: map_lookup 4 instructions of its own, strlen 3, find 5 and the
    # hash 8 (called from both); and now and then strcmp and allocations, operator new's malloc
    # counted once.
    DUMP = f"""\
cmd: /b/bench/lookup_instructions
desc: Trigger: Client Request: map_lookup/workload
ob=/b/bench/lookup_instructions
fl=/src/bench/lookup_instructions.cpp
fn=(anonymous namespace)::measure_all()
12 100
cfn=map_lookup(char const*)
calls=5000 12
12 100170
cfn=map_lookup(char const*)
calls=3000 12
12 60000
fn=(below main)
cfn=(anonymous namespace)::measure_all()
calls=0 1
1 160270
fl=/src/tests/../test_ro_vek_0001.cpp
fn=map_lookup(char const*)
80 8000
fi=/usr/include/c++/12/bits/basic_string.h
234 16000
cob=/usr/lib/libc.so.6
cfn=__strlen_avx2
calls=8000 0
234 24000
cfn=__strcmp_avx2
calls=7 0
234 70
cfn={FIND}
calls=8000 0
234 104000
cfn=std::_Hash_bytes(void const*, unsigned long, unsigned long)
calls=8000 0
234 32000
cfn=operator new(unsigned long)
calls=3 0
1 60
cfn=malloc
calls=4 0
1 40
fe=/src/test_ro_vek_0001.cpp
81 8000
fl=/usr/include/c++/12/bits/hashtable.h
fn={FIND}
1640 40000
cfn=std::_Hash_bytes(void const*, unsigned long, unsigned long)
calls=8000 0
1641 32000
ob=/usr/lib/libc.so.6
fl=???
fn=__strlen_avx2
0 24000
fn=__strcmp_avx2
0 70
fn=malloc
0 70
ob=/usr/lib/libstdc++.so.6
fn=std::_Hash_bytes(void const*, unsigned long, unsigned long)
0 64000
fn=operator new(unsigned long)
0 30
cfn=malloc
calls=3 0
0 30
"""
    HASH = "std::_Hash_bytes(void const*, unsigned long, unsigned long)"

    def test_the_whole_call_tree(self):
        dump = dumps.read_dump(self.DUMP)
        self.assertEqual(dumps.call_tree(dump, "map_lookup(char const*)"), [
            "map_lookup(char const*)", "__strlen_avx2", "__strcmp_avx2", self.FIND, self.HASH,
            "operator new(unsigned long)", "malloc"])
        texts = {("/src/test_ro_vek_0001.cpp", 80): "{", ("/src/test_ro_vek_0001.cpp", 81): "    return x;"}
        case, parts, lines = dumps.case_figures(dump, "/src", lambda file, line: texts.get((file, line)))
        self.assertEqual({k: case[k] for k in ("lookups", "instructions", "string_compares", "string_hashes",
                                               "allocations")},
                         {"lookups": 8000, "instructions": 160170, "string_compares": 7, "string_hashes": 16000,
                          "allocations": 7})
        self.assertEqual(case["instructions_per_lookup"], Decimal("20.02125"))
        self.assertEqual([(p["function"], p["calls_per_lookup"], p["instructions_per_lookup"], p["callers"])
                          for p in parts], [
            ("map_lookup(char const*)", 1, 4, []),
            ("__strcmp_avx2", Decimal("0.000875"), Decimal("0.00875"), ["map_lookup(char const*)"]),
            ("__strlen_avx2", 1, 3, ["map_lookup(char const*)"]),
            ("malloc", Decimal("0.000875"), Decimal("0.00875"), ["map_lookup(char const*)", "operator new(unsigned long)"]),
            ("operator new(unsigned long)", Decimal("0.000375"), Decimal("0.00375"), ["map_lookup(char const*)"]),
            (self.HASH, 2, 8, ["map_lookup(char const*)", self.FIND]),
            (self.FIND, 1, 5, ["map_lookup(char const*)"])])
        self.assertEqual(sum(Fraction(p["instructions_per_lookup"]) for p in parts), Fraction("20.02125"))
        # The driver's own lines, the program's first, with their text; none of the libraries'.
        self.assertEqual([(r["line"], r["instructions_per_lookup"], r["text"]) for r in lines], [
            ("test_ro_vek_0001.cpp:80", 1, "{"), ("test_ro_vek_0001.cpp:81", 1, "    return x;"),
            ("/usr/include/c++/12/bits/basic_string.h:234", 2, ""),
            ("/usr/include/c++/12/bits/hashtable.h:1640", 5, "")])

    def test_code_outside_the_lookups_is_refused(self):
        # measure_all also calls strlen: its own instructions are no longer all the lookups'.
        text = self.DUMP.replace("fn=(below main)", "cfn=__strlen_avx2\ncalls=1 0\n12 5\nfn=(below main)").replace(
            "0 24000", "0 24005")
        with self.assertRaisesRegex(saved.Refusal, r"map_lookup/workload: the functions that map_lookup\(char const\*\) "
                                                   r"runs executed 160175 instructions, and its calls 160170"):
            dumps.case_figures(dumps.read_dump(text), "/src")

    # 100 lookups, by instruction: map_lookup's key built from basic_string.h's code inlined
    # into line 80, strlen called from it, the out-of-line find (the library's template, no line
    # of the program in it) called from line 80 too, and line 81's return.
    BY_INSTRUCTION = """\
cmd: /b/bench/lookup_instructions
desc: Trigger: Client Request: map_lookup/position:1
positions: instr line
ob=/b/bench/lookup_instructions
fl=/src/bench/lookup_instructions.cpp
fn=run_case()
0x10 12 100
cfn=map_lookup(char const*)
calls=100 0x3000 79
0x14 12 4500
fl=/src/test_ro_vek_0001.cpp
fn=map_lookup(char const*)
0x3000 79 200
fi=/usr/include/c++/12/bits/basic_string.h
0x3004 200 300
cob=/usr/lib/libc.so.6
cfn=__strlen_avx2
calls=100 0x9000 10
0x3008 395 1300
fe=/src/test_ro_vek_0001.cpp
cfn=find(std::string const&)
calls=100 0x4000 1640
0x300c 80 2500
0x3010 81 200
fl=/usr/include/c++/12/bits/hashtable.h
fn=find(std::string const&)
0x4000 1640 2000
cob=/usr/lib/libc.so.6
cfn=__memcmp_avx2_movbe
calls=100 0x9100 1
0x4004 1645 500
ob=/usr/lib/libc.so.6
fl=strlen-avx2.S
fn=__strlen_avx2
0x9000 10 1300
fn=__memcmp_avx2_movbe
0x9100 1 500
"""

    def test_each_line_of_the_program_with_all_it_runs(self):
        frame = __import__("costs.inlining", fromlist=["Frame"]).Frame
        here, string = "/src/test_ro_vek_0001.cpp", "/usr/include/c++/12/bits/basic_string.h"
        chains = {0x3000: [frame("map_lookup", here, 79)],
                  0x3004: [frame("basic_string", string, 200), frame("map_lookup", here, 80)],
                  0x3008: [frame("length", "/usr/include/c++/12/bits/char_traits.h", 395),
                           frame("basic_string", string, 635), frame("map_lookup", here, 80)],
                  0x300c: [frame("map_lookup", here, 80)], 0x3010: [frame("map_lookup", here, 81)],
                  0x4000: [frame("find", "/usr/include/c++/12/bits/hashtable.h", 1640)],
                  0x4004: [frame("find", "/usr/include/c++/12/bits/hashtable.h", 1645)]}
        case, _, lines = dumps.case_figures(dumps.read_dump(self.BY_INSTRUCTION), "/src",
                                            lambda file, line: f"text of {line}", chains)
        self.assertEqual([(r["line"], r.get("under"), r["instructions_per_lookup"]) for r in lines], [
            ("test_ro_vek_0001.cpp:79", None, 2),
            ("test_ro_vek_0001.cpp:80", None, 41),
            (f"{string}:200", "test_ro_vek_0001.cpp:80", 3),
            ("call __strlen_avx2", "test_ro_vek_0001.cpp:80", 13),
            ("call find(std::string const&)", "test_ro_vek_0001.cpp:80", 25),
            ("test_ro_vek_0001.cpp:81", None, 2)])
        self.assertEqual(sum(r["instructions_per_lookup"] for r in lines if "under" not in r),
                         case["instructions_per_lookup"])
        self.assertEqual(lines[1]["text"], "text of 80")

    def test_lines_in_the_order_of_their_numbers(self):
        """The records in the order of the code, by number: line 99 before line 100, the
        program's and a header's beneath it alike."""
        frame = __import__("costs.inlining", fromlist=["Frame"]).Frame
        here, string = "/src/test_ro_vek_0001.cpp", "/usr/include/c++/12/bits/basic_string.h"
        # A second instruction of the header inlined into the key's line.
        dump = dumps.read_dump(self.BY_INSTRUCTION.replace("0x3004 200 300\n", "0x3004 200 300\n0x3006 201 100\n")
                               .replace("0x14 12 4500", "0x14 12 4600"))
        # (case, the program's three lines, the header's two lines beneath the second)
        for case, (first, key, last), (header, other) in [("two digits", (79, 80, 81), (200, 201)),
                                                          ("either side of 100", (98, 99, 100), (99, 100)),
                                                          ("either side of 1000", (999, 1000, 1001), (9, 10))]:
            with self.subTest(case):
                chains = {0x3000: [frame("map_lookup", here, first)],
                          0x3004: [frame("basic_string", string, header), frame("map_lookup", here, key)],
                          0x3006: [frame("basic_string", string, other), frame("map_lookup", here, key)],
                          0x3008: [frame("basic_string", string, 635), frame("map_lookup", here, key)],
                          0x300c: [frame("map_lookup", here, key)], 0x3010: [frame("map_lookup", here, last)],
                          0x4000: [frame("find", "/usr/include/c++/12/bits/hashtable.h", 1640)],
                          0x4004: [frame("find", "/usr/include/c++/12/bits/hashtable.h", 1645)]}
                _, _, lines = dumps.case_figures(dump, "/src", lambda file, line: "", chains)
                program = f"{cases.PROGRAM}:{key}"
                self.assertEqual([(r["line"], r.get("under")) for r in lines], [
                    (f"{cases.PROGRAM}:{first}", None), (program, None), (f"{string}:{header}", program),
                    (f"{string}:{other}", program), ("call __strlen_avx2", program),
                    ("call find(std::string const&)", program), (f"{cases.PROGRAM}:{last}", None)])


if __name__ == "__main__":
    unittest.main()
