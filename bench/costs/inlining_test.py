#!/usr/bin/env python3
"""Unit tests of costs.inlining: the lines an instruction stands for, through every call inlined
into it."""

import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position


class Inlining(unittest.TestCase):
    LISTING = """0x000000000000300e
std::__cxx11::basic_string<char>::_Alloc_hider::_Alloc_hider(char*, std::allocator<char> const&)
/usr/include/c++/12/bits/basic_string.h:200
map_lookup
/src/test_ro_vek_0001.cpp:80 (discriminator 2)
0x0000000000009999
??
??:0
"""

    def test_each_address_with_its_inline_chain(self):
        frame = __import__("costs.inlining", fromlist=["Frame"]).Frame
        self.assertEqual(__import__("costs.inlining", fromlist=["parse"]).parse(self.LISTING), {
            0x300e: [frame("std::__cxx11::basic_string<char>::_Alloc_hider::_Alloc_hider(char*, std::allocator<char> "
                           "const&)", "/usr/include/c++/12/bits/basic_string.h", 200),
                     frame("map_lookup", "/src/test_ro_vek_0001.cpp", 80)],
            0x9999: []})

    @unittest.skipUnless(shutil.which("addr2line"), "addr2line is not installed (apt-get install binutils)")
    def test_a_binary_without_debug_information(self):
        # addr2line answers for every address, with no frames where it knows no line.
        self.assertEqual(__import__("costs.inlining", fromlist=["chains"]).chains(sys.executable, [0x10]), {0x10: []})


if __name__ == "__main__":
    unittest.main()
