#!/usr/bin/env python3
"""Unit tests of costs.formatting: what every printed result shares: names folded."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import formatting, verdict_report  # noqa: E402


class Names(unittest.TestCase):
    ROWS = [
        ("std::_Hashtable<std::string, std::pair<std::string const, int>>::find(std::string const&)",
         "std::_Hashtable<…>::find(…)"),
        ("map_lookup(char const*)", "map_lookup(…)"),
        ("(anonymous namespace)::measure_all()", "(anonymous namespace)::measure_all()"),
        ("std::less<int>::operator()(int const&, int const&) const", "std::less<…>::operator()(…) const"),
        ("bool operator< <char>(std::string const&, char const*)", "bool operator< <…>(…)"),
        ("__strlen_avx2", "__strlen_avx2"),
    ]

    def test_folded(self):
        for name, short in self.ROWS:
            with self.subTest(name):
                self.assertEqual(formatting.fold(name), short)

    def test_unambiguous(self):
        self.assertEqual(verdict_report.short_names(["f(int)", "f(char)", "a<int>::g()", "a<char>::g()", "h(int)"]), {
            "f(int)": "f(int)", "f(char)": "f(char)", "a<int>::g()": "a<int>::g()", "a<char>::g()": "a<char>::g()",
            "h(int)": "h(…)"})


if __name__ == "__main__":
    unittest.main()
