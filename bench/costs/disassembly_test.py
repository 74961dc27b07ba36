#!/usr/bin/env python3
"""Unit tests of costs.disassembly: the machine code of the driver's functions, and which functions
are the program's."""

import json
import os
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import disassembly, verdict_report  # noqa: E402
from costs.testing import TOOLCHAIN, TWICE, held, made, with_toolchain  # noqa: E402


class Disassembly(unittest.TestCase):
    LISTING = """
0000000000001230 <map_lookup(char const*)>:
    1230:\tpush   %rbx
    1231:\tlea    0x2e08(%rip),%rdi        # 4040 <s_map>
    1238:\tcall   1030 <strlen@plt>
    123d:\tje     1250 <map_lookup(char const*)+0x20>
    1242:\tret
    1243:\tnopw   0x0(%rax,%rax,1)
    124d:\tcs nopw 0x0(%rax,%rax,1)

0000000000001260 <linear_lookup(char const*)>:
    1260:\tret
"""

    def test_addresses_and_padding_left_out(self):
        self.assertEqual(disassembly.parse(self.LISTING, {"map_lookup(char const*)"}), {"map_lookup(char const*)": [
            "push %rbx", "lea (%rip),%rdi # <s_map>", "call <strlen@plt>", "je <map_lookup(char const*)+0x20>", "ret"]})

    def test_data_by_what_it_holds(self):
        held = {0x8020: '"EVENT_"', 0x8400: "00 00 00 00 00 00 91 40"}.get
        sizes = {"s_map": 56, "_IO_stdin_used": 4}
        for case, instruction, shown in [
                ("a field of an object: its offset is the code's", "cmpq $0x14,0x2e(%rip)        # 4058 <s_map+0x18>",
                 "cmpq $0x14,(%rip) # <s_map+0x18>"),
                ("a string past a symbol's end: by its text, wherever it lies",
                 "lea 0x1b(%rip),%rdi        # 8020 <_IO_stdin_used+0x20>", 'lea (%rip),%rdi # <_IO_stdin_used+…> = "EVENT_"'),
                ("a constant of the code, by its bytes: another reserve is another instruction",
                 "movsd 0x9(%rip),%xmm1        # 8400 <_IO_stdin_used+0x400>",
                 "movsd (%rip),%xmm1 # <_IO_stdin_used+…> = 00 00 00 00 00 00 91 40")]:
            with self.subTest(case):
                self.assertEqual(disassembly.normalised(instruction, sizes, held), shown)


class ProgramCode(unittest.TestCase):
    """Which functions are the program's, whose machine code the figures keep: any with an
    instruction that the debug information places in the program's file, at any depth of
    inlining, as s_map's constructor lies inlined into the static initialisation, whose first
    instruction is the harness's."""

    LISTING = """
0000000000001230 <map_lookup(char const*)>:
    1230:\tpush   %rbx
    1231:\tret

0000000000002c60 <_GLOBAL__sub_I__Z12program_mainv>:
    2c60:\tpush   %rbp
    2c61:\tmov    $0x1000,%esi
    2c66:\tcall   3000 <std::_Hashtable<std::string>::_M_allocate_buckets(unsigned long)>
    2c6b:\tret

0000000000003000 <std::_Hashtable<std::string>::_M_allocate_buckets(unsigned long)>:
    3000:\tmov    %rdi,%rax
    3003:\tret

0000000000004000 <_start>:
    4000:\tret
"""
    HARNESS, PROGRAM_FILE = "/src/bench/lookup_instructions.cpp", "/src/test_ro_vek_0001.cpp"
    HASHTABLE = "/usr/include/c++/12/bits/hashtable.h"

    def chains(self):
        frame = __import__("costs.inlining", fromlist=["Frame"]).Frame
        init = frame("_GLOBAL__sub_I__Z12program_mainv", self.HARNESS, 251)
        return {
            0x1230: [frame("map_lookup", self.PROGRAM_FILE, 79)],
            0x1231: [frame("map_lookup", self.PROGRAM_FILE, 81)],
            0x2c60: [init],
            # s_map(4096): the table's constructor, inlined into the program's static
            # initialisation, inlined in turn into the harness's.
            0x2c61: [frame("_Hashtable", self.HASHTABLE, 1172),
                     frame("__static_initialization_and_destruction_0", self.PROGRAM_FILE, 67), init],
            0x2c66: [frame("__static_initialization_and_destruction_0", self.PROGRAM_FILE, 67), init],
            0x2c6b: [init],
            0x3000: [frame("_M_allocate_buckets", self.HASHTABLE, 443)],
            0x3003: [frame("_M_allocate_buckets", self.HASHTABLE, 445)],
            0x4000: [],
        }

    def test_the_program_at_any_depth_of_inlining(self):
        functions = {"map_lookup(char const*)": 0x1230, "_GLOBAL__sub_I__Z12program_mainv": 0x2c60,
                     "std::_Hashtable<std::string>::_M_allocate_buckets(unsigned long)": 0x3000, "_start": 0x4000}
        addresses = disassembly.instruction_addresses(self.LISTING)
        self.assertEqual(addresses["_GLOBAL__sub_I__Z12program_mainv"], [0x2c60, 0x2c61, 0x2c66, 0x2c6b])
        chains = self.chains()
        # The order of the addresses; the static initialisation is the program's, the library's
        # out-of-line template and the start code are not.
        self.assertEqual(disassembly.own_functions(functions, addresses, chains, lambda f: f == self.PROGRAM_FILE),
                         ["map_lookup(char const*)", "_GLOBAL__sub_I__Z12program_mainv"])
        # Without the listing's addresses, a function is judged by its first instruction.
        self.assertEqual(disassembly.own_functions(functions, {}, chains, lambda f: f == self.PROGRAM_FILE),
                         ["map_lookup(char const*)"])

    def test_a_library_or_the_toolchain_named_only_for_the_same_program(self):
        """Figures that move with no function of the program changed are a library's or the
        toolchain's doing only where both sides record the program's text and flags alike."""
        text = ["static std::unordered_map<std::string, std::int32_t> s_map;"]
        library = "the change is in a library or the toolchain"
        # (case, the baseline's text, the text now, the flags now, whether a library is named)
        rows = [("the same text and flags", text, text, TOOLCHAIN["flags"], True),
                ("another text", text, ["static std::unordered_map<std::string, std::int32_t> s_map(4096);"],
                 TOOLCHAIN["flags"], False),
                ("other flags", text, text, "-O2 -DNDEBUG", False),
                ("no text recorded in the baseline", None, text, TOOLCHAIN["flags"], False)]
        for case, before, now, flags, named in rows:
            with self.subTest(case):
                baseline, measured = made(), with_toolchain(made(parts=TWICE), flags=flags)
                for figures, lines in ((baseline, before), (measured, now)):
                    figures["code"] = [{"function": "map_lookup(char const*)", "instruction": "ret"}]
                    if lines is not None:
                        figures["program"] = lines
                got = held(baseline, measured)
                self.assertEqual((got.code, got.same_program), ((), named))
                said = " ".join(" ".join(verdict_report.text(got)).split())
                self.assertEqual(library in said, named, said)
                if not named:
                    self.assertIn("No function of the program changed its machine code, but its text or its flags "
                                  "differ from the baseline's: the change is the program's", said)
                self.assertIs(json.loads(verdict_report.as_json(got))["same_program"], named)


class WhatTheBinarySays(unittest.TestCase):
    """What the debug information and the data of a driver say, through stand-ins that answer
    as the real tools do: the whole inline chain of an instruction (addr2line -i), and what an
    address that lea takes holds, the empty string too."""

    # addr2line as it answers for an address of the string's constructor inlined into map_lookup's
    # line 80: the innermost frame alone, and with -i the frames it is inlined into as well.
    ADDR2LINE = """#!/bin/sh
inline=no
for argument in "$@"; do [ "$argument" = -i ] && inline=yes; done
while read -r address; do
  printf '0x%016x\\n' "$address"
  echo 'std::__cxx11::basic_string<char>::basic_string(char const*, std::allocator<char> const&)'
  echo '/usr/include/c++/12/bits/basic_string.h:642'
  if [ $inline = yes ]; then echo 'map_lookup'; echo '/src/test_ro_vek_0001.cpp:80 (discriminator 1)'; fi
done
"""

    def test_the_whole_inline_chain(self):
        with tempfile.TemporaryDirectory() as scratch:
            tool = Path(scratch, "addr2line")
            tool.write_text(self.ADDR2LINE)
            tool.chmod(0o755)
            with unittest.mock.patch.dict(os.environ, {"PATH": f"{scratch}:{os.environ['PATH']}"}):
                found = __import__("costs.inlining", fromlist=["chains"]).chains(Path(scratch, "driver"), [0x300e])
        self.assertEqual([(frame.file, frame.line) for frame in found[0x300e]],
                         [("/usr/include/c++/12/bits/basic_string.h", 642), ("/src/test_ro_vek_0001.cpp", 80)],
                         "the string's constructor is not given to line 80, which it is inlined into")

    @staticmethod
    def elf(address, data):
        """A 64-bit ELF file of one section with contents, `data` at `address`, and a .bss."""
        header = bytearray(64)
        header[:5] = b"\x7fELF\x02"
        sections = 64 + len(data)
        struct = __import__("struct")
        struct.pack_into("<Q", header, 0x28, sections)
        struct.pack_into("<HH", header, 0x3A, 64, 3)
        table = bytes(64)  # the null section
        table += struct.pack("<IIQQQQ", 0, 1, 2, address, 64, len(data)).ljust(64, b"\0")  # PROGBITS
        table += struct.pack("<IIQQQQ", 0, 8, 3, address + 0x1000, 0, 64).ljust(64, b"\0")  # NOBITS
        return bytes(header) + data + table

    def test_what_an_address_holds(self):
        # The empty string, then "EVENT_", then a double's bytes.
        data = b"\0EVENT_\0" + bytes([0, 0, 0, 0, 0, 0, 0x91, 0x40])
        with tempfile.TemporaryDirectory() as scratch:
            binary = Path(scratch, "driver")
            binary.write_bytes(self.elf(0x8000, data))
            held = disassembly.contents(binary)
            # (case, the address, taken by lea, what it holds)
            for case, address, string, shown in [
                    ("the empty string, its address taken", 0x8000, True, '""'),
                    ("a string, its address taken", 0x8001, True, '"EVENT_"'),
                    ("a string, read", 0x8001, False, '"EVENT_"'),
                    ("a NUL byte read is a number's", 0x8000, False, "00 45 56 45 4e 54 5f 00"),
                    ("a double", 0x8008, False, "00 00 00 00 00 00 91 40"),
                    ("no bytes in the file", 0x9000, True, None)]:
                with self.subTest(case):
                    self.assertEqual(held(address, string), shown)
            self.assertEqual(disassembly.normalised("lea 0x1b(%rip),%rsi        # 8000 <_IO_stdin_used+0x4>",
                                                    {"_IO_stdin_used": 4}, held),
                             'lea (%rip),%rsi # <_IO_stdin_used+…> = ""')

    def test_a_lookups_clone_is_the_lookup(self):
        """A lookup's .cold clone, whose code changed, is the lookup's code, never outside it."""
        own = "map_lookup(char const*)"
        cold = f"{own} [clone .cold]"

        def code(figures, instruction):
            figures["code"] = [{"function": own, "instruction": "ret"}, {"function": cold, "instruction": instruction}]
            return figures

        got = held(code(made(), "call <abort@plt>"), code(made(parts=TWICE), "call <__cxa_throw@plt>"))
        self.assertEqual([(c.function, c.outside) for c in got.code], [(cold, False)])
        self.assertNotIn("outside the lookups", "\n".join(verdict_report.text(got)))


if __name__ == "__main__":
    unittest.main()
