#!/usr/bin/env python3
"""Unit tests of costs.wording: the words for what a function of the library does."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import wording  # noqa: E402


class Words(unittest.TestCase):
    """The words table: each kind of the library's function by a demangled name; one it does not
    know named as it is."""

    KINDS = [
        ("std::_Hash_bytes(void const*, unsigned long, unsigned long)", "hash", "_Hash_bytes"),
        ("std::hash<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >::operator()"
         "(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&) const", "hash",
         "operator()"),
        ("__memcmp_avx2_movbe", "compare", "memcmp"),
        ("__strcmp_avx2", "compare", "strcmp"),
        ("__memcpy_avx_unaligned_erms", "copy", "memcpy"),
        ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_construct<char const*>"
         "(char const*, char const*, std::forward_iterator_tag)", "copy", "_M_construct"),
        ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_append(char const*, "
         "unsigned long)", "append", "_M_append"),
        ("operator new(unsigned long)", "allocate", "operator new"),
        ("malloc", "allocate", "malloc"),
        ("operator delete(void*, unsigned long)", "free", "operator delete"),
        ("free", "free", "free"),
        ("std::_Hashtable<std::__cxx11::basic_string<char>, int, std::__detail::_Prime_rehash_policy>::"
         "_M_insert_unique_node(unsigned long, unsigned long, std::__detail::_Hash_node<int, true>*, unsigned long)",
         "insert", "_M_insert_unique_node"),
        ("std::_Hashtable<std::__cxx11::basic_string<char>, int, std::__detail::_Prime_rehash_policy>::_M_rehash("
         "unsigned long, unsigned long const&)", "rehash", "_M_rehash"),
        ("std::_Hashtable<std::__cxx11::basic_string<char>, int, std::__detail::_Prime_rehash_policy>::find("
         "std::__cxx11::basic_string<char> const&)", "search", "find"),
        ("__cxa_throw", "throw", "__cxa_throw"),
        ("std::__throw_length_error(char const*)", "throw", "__throw_length_error"),
        ("__strlen_avx2", "measure", "strlen"),
        # The index's operator[] inserts; a vector's (at -O0) only reads an element.
        ("std::__detail::_Map_base<std::__cxx11::basic_string<char>, std::pair<std::__cxx11::basic_string<char> "
         "const, int>, true>::operator[](char const* const&)", "insert", "operator[]"),
        ("std::vector<inputevent, std::allocator<inputevent> >::operator[](unsigned long)", None, "operator[]"),
        ("_int_malloc", "allocate", "_int_malloc"),
        ("_int_free", "free", "_int_free"),
    ]

    def test_each_kind(self):
        for name, kind, plain in self.KINDS:
            with self.subTest(name):
                self.assertEqual((wording.kind_of(name) or (None,))[0], kind)
                self.assertEqual(wording.plain_name(name), plain)

    def test_calls_in_words(self):
        copy = "__memcpy_avx_unaligned_erms"
        for function, before, now, said in [
                (copy, None, 1, ("copies a string", "`memcpy`, new")),
                (copy, 1, 2, ("copies a string once more", "`memcpy`, 1 -> 2 calls")),
                (copy, 1, 4, ("copies a string 3 times more", "`memcpy`, 1 -> 4 calls")),
                (copy, 2, 1, ("copies a string less often", "`memcpy`, 2 -> 1 calls")),
                (copy, 1, None, ("no longer copies a string", "`memcpy`, gone")),
                ("my_own_helper(int)", None, 1, ("calls `my_own_helper`", "new")),
                ("std::__cxx11::basic_string<char>::reserve(unsigned long)", None, 1,
                 ("calls `basic_string::reserve`", "new")),
                ("std::iterator_traits<char const*>::difference_type std::distance<char const*>(char const*, "
                 "char const*)", 1, 2, ("calls `std::distance` once more", "1 -> 2 calls"))]:
            with self.subTest(said[0]):
                self.assertEqual(wording.call_words(function, before, now), said)


if __name__ == "__main__":
    unittest.main()
