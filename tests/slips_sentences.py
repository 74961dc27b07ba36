"""The first sentence of a verdict, slip by slip: rows of the table of real slips (tests/real_slips.py,
which adds them to its own), each a realistic slip made in a scratch clone and measured by the real
tools, with the facts that its first sentence must hold, as the slip's breakdown shows them: the
line that carries the change and its file, what that line now does, the lookup and the sign, and
what the sentence must not say. The first sentence is the text up to its first blank line; each
fact below is read there, the whole output's others are marked as such."""

import sys
from pathlib import Path


def _table():
    """The module that defines Row: real_slips, whether it runs as the script or was imported."""
    main = sys.modules.get("__main__")
    if main is not None and Path(getattr(main, "__file__", "") or "").name == "real_slips.py":
        return main
    import real_slips  # pylint: disable=import-outside-toplevel
    return real_slips


_TABLE = _table()
Row, PROGRAM, KEY = _TABLE.Row, _TABLE.PROGRAM, _TABLE.KEY
VERDICT = ("-b", "{build}", "-C")
# The first sentence: the text before the verdict's first blank line (\A: the start of the output).
FIRST = r"\A(?:.+\n)*?.*"
# What a sentence must not open with: the program's main named for its own constants.
NOT_MAIN = FIRST + r"`program_main`"


def first(*words):
    """A pattern that holds where the first sentence holds each of WORDS, in order, across its
    wrapped lines (each a regular expression of its own, spaces free to be line breaks)."""
    return FIRST + r"[\s\S]*?".join(word.replace(" ", r"\s+") for word in words)


MAP_LOOKUP = """static std::int32_t map_lookup(const char *name)
{
    const auto found = s_map.find(std::string(name));
    return found == s_map.end() ? 0 : found->second;
}"""
# The key taken by value in a helper: the copy is made at the call, line 87.
BY_VALUE = ("edit", PROGRAM, MAP_LOOKUP, """static std::int32_t position_of(std::string key)
{
    const auto found = s_map.find(key);
    return found == s_map.end() ? 0 : found->second;
}

static std::int32_t map_lookup(const char *name)
{
    const std::string key(name);
    return position_of(key);
}""")
COPIED = ("edit", PROGRAM, f"    const auto found = {KEY};",
          "    const std::string key(name);\n    const std::string copy = key;\n"
          "    const auto found = s_map.find(copy);")
SPLIT = ("edit", PROGRAM, f"    const auto found = {KEY};",
         '    std::string key(name);\n    key += "";\n    const auto found = s_map.find(key);')
# The key made by a header of the project's, recorded, then that header's slip: room reserved.
HEADER = (("write", "lookup_key.h", "#pragma once\n#include <string>\n\n// The index's key for a name.\n"
           "inline std::string lookup_key(const char *name)\n{\n    return std::string(name);\n}\n"),
          ("edit", PROGRAM, "#include <string>", '#include "lookup_key.h"'),
          ("edit", PROGRAM, KEY, "s_map.find(lookup_key(name))"),
          ("tool", ("-b", "{build}", "-u"), 0), ("commit", "The key made in a header of its own, recorded"),
          ("edit", "lookup_key.h", "    return std::string(name);",
           "    std::string key(name);\n    key.reserve(32);\n    return key;"))
INSERTING = ("edit", PROGRAM,
             "    const auto found = s_map.find(std::string(name));\n"
             "    return found == s_map.end() ? 0 : found->second;",
             "    return s_map[name];")
SCAN_LOOP = ("    for (std::size_t position = 1; g_events[position].name != nullptr; ++position) {\n"
             "        if (std::strcmp(")
# The scan made faster: the lengths compared first, the name's once, each entry's as its string keeps it.
FASTER = ("edit", PROGRAM, SCAN_LOOP,
          "    const std::size_t length = std::strlen(name);\n"
          "    for (std::size_t position = 1; g_events[position].name != nullptr; ++position) {\n"
          "        if (g_confnames[position].size() == length && std::strcmp(")
LOAD_FACTOR = ("edit", PROGRAM, "    s_map.reserve(2 * std::size_t{kEvents});",
               "    s_map.max_load_factor(8);\n    s_map.reserve(2 * std::size_t{kEvents});")
REHASH = ("edit", PROGRAM, "s_map.reserve(2 * std::size_t{kEvents});", "s_map.rehash(2 * std::size_t{kEvents});")
RESERVE_64 = ("edit", PROGRAM, "s_map.reserve(2 * std::size_t{kEvents});", "s_map.reserve(64);")
# Lines added above main move the assertions' line numbers that its code holds.
ABOVE = ("edit", PROGRAM, "// 800 names far from", "// The workload.\n//\n// 800 names far from")
CONCATENATED = ("edit", PROGRAM, KEY, 's_map.find(std::string(name) + "")')
STRING_SCAN = ("edit", PROGRAM, "if (std::strcmp(g_events[position].confname, name) == 0) {",
               "if (std::string(g_events[position].confname) == name) {")
HASH_TWICE = ("edit", PROGRAM, f"    const auto found = {KEY};",
              f"    const auto found = s_map.count(std::string(name)) != 0 ? {KEY} : s_map.end();")
DEBUG = (("configure", "-D", "CMAKE_BUILD_TYPE=Debug"),)

ROWS = [
    Row("sentence: the key by value in a helper", (BY_VALUE,), VERDICT, 1,
        holds=(first(r"^`map_lookup` is dearer: \+41 instructions a lookup on its workload",
                     r"line 87 `return position_of\(key\);` now copies a string once more \(`memcpy`, 1 -> 2 calls\)"),
               r"^      line 87 \(was 81\) .*return position_of\(key\);$"),
        lacks=(NOT_MAIN, first(r"line 80 `const auto found = s_map\.find\(key\);` now"), FIRST + "cheaper")),
    Row("sentence: a line split in two", (SPLIT,), VERDICT, 1,
        holds=(first(r"^`map_lookup` is dearer: \+34 instructions", r"is replaced by lines 80 to 82",
                     r'line 81 `key \+= "";` now appends to a string \(`_M_append`, new\)'),),
        lacks=(NOT_MAIN, first(r"line 80 `std::string key\(name\);` now appends"))),
    Row("sentence: the key copied on a line of its own", (COPIED,), VERDICT, 1,
        holds=(first(r"^`map_lookup` is dearer: \+41 instructions", r"is replaced by lines 80 to 82",
                     r"line 81 `const std::string copy = key;` now copies a string once more "
                     r"\(`memcpy`, 1 -> 2 calls\)"),
               r"^      line 81 +\(none\) -> [\d.]+ +\+[\d.]+ +const std::string copy = key;$"),
        lacks=(NOT_MAIN, first(r"line 80 `const std::string key\(name\);` now copies"))),
    Row("sentence: a header's slip", HEADER, VERDICT, 1,
        holds=(first(r"^`map_lookup` is dearer:", r"lookup_key\.h:8 `key\.reserve\(32\);` now calls "
                     r"`basic_string::reserve` \(new\), allocates memory "
                     r"\(`malloc`, `operator new`, `_M_create`, new\)",
                     r"line 80 `const auto found = s_map\.find\(lookup_key\(name\)\);` now frees memory"),
               r"^      lookup_key\.h:8 +\(none\) -> "),
        lacks=(first(r"allocates memory[\s\S]*allocates memory"), first(r"`std::__cxx11::basic_string<"), NOT_MAIN),
        needs="header"),
    Row("sentence: an inserting lookup", (INSERTING,), VERDICT, 1,
        holds=(first(r"^`map_lookup` is dearer:", r"are replaced by line 80",
                     r"line 80 `return s_map\[name\];` now inserts into the index \(`operator\[\]`, new\)",
                     r"the structure check fails: the index held 545 keys"),),
        lacks=(NOT_MAIN,)),
    Row("sentence: a faster scan", (FASTER,), VERDICT, 1,
        holds=(first(r"^`linear_lookup` is cheaper: -1079\.9075 instructions a lookup on its workload \(-8\.386%\)",
                     r"\(at position:1 it went the other way, \+25, \+60\.976%\)",
                     r"line 60 `if \(g_confnames\[position\]\.size\(\) == length && std::strcmp\(g_events\[position\]"
                     r"\.confname, name\) == 0\) \{` now compares strings less often \(`strcmp`, 407 -> 308 calls\)",
                     r"line 58 `const std::size_t length = std::strlen\(name\);` now measures a string's length",
                     r"its margin shrinks"),),
        lacks=(FIRST + r"`linear_lookup` is dearer", NOT_MAIN)),
    Row("sentence: max_load_factor before the reserve", (LOAD_FACTOR,), VERDICT, 1,
        holds=(first(r"^`map_lookup` is dearer: \+13\.98 instructions",
                     r"line 70 `s_map\.max_load_factor\(8\);` \(in `build_index`\) is new"),),
        lacks=(r"unexpected error", r"ValueError")),
    Row("sentence: rehash in the reserve's place", (REHASH,), VERDICT, 0,
        holds=(r"^Every case as in the baseline\.$",
               r"^The program builds otherwise, though no figure moved: line 70 `s_map\.rehash\(2 \* std::size_t"),
        lacks=(r"unexpected error",)),
    Row("sentence: reserve(64)", (RESERVE_64,), VERDICT, 1,
        holds=(first(r"^`map_lookup` is dearer: \+1\.3125 instructions a lookup on its workload",
                     r"\(at position:1 it went the other way, -14, -6\.542%\)",
                     r"line 70 `s_map\.reserve\(64\);` \(in `build_index`\) now reserves 64 \(was 1088\)"),),
        lacks=(FIRST + r"`map_lookup` is cheaper",)),
    Row("sentence: lines added above main, and the key concatenated", (ABOVE, CONCATENATED), VERDICT, 1,
        holds=(first(r"^`map_lookup` is dearer: \+70 instructions",
                     r'line 80 `const auto found = s_map\.find\(std::string\(name\) \+ ""\);` now appends to a string '
                     r"\(`_M_append`, new\) and copies a string once more \(`memcpy`, 1 -> 2 calls\)"),),
        lacks=(NOT_MAIN, first("program_main"))),
    Row("sentence: lines added above main alone", (ABOVE,), VERDICT, 0,
        holds=(r"^Every case as in the baseline\.$",), lacks=(r"program_main", r"builds otherwise")),
    Row("sentence: the scan over strings made of each entry", (STRING_SCAN,), VERDICT, 1,
        holds=(first(r"^`linear_lookup` is dearer:",
                     r"line 59 `if \(std::string\(g_events\[position\]\.confname\) == name\) \{` now compares strings "
                     r"\(`compare`, `memcmp`, new\)", r"no longer compares strings \(`strcmp`, gone\)"),),
        lacks=(NOT_MAIN, first(r"compares strings \([^)]*\)[\s\S]*, compares strings \([^)]*, new\)"))),
    Row("sentence: a second hash", (HASH_TWICE,), VERDICT, 1,
        holds=(first(r"^`map_lookup` is dearer:", r"line 80 `const auto found = s_map\.count",
                     r"hashes a string once more \(`_Hash_bytes`, 1 -> 2 calls\)", "the structure check fails"),),
        lacks=(NOT_MAIN,)),
    Row("sentence: a Debug build", DEBUG, VERDICT, 1,
        holds=(first(r"^This build was made otherwise than bench/baselines/default\.json \(flags: none here, "
                     r"`-O3 -DNDEBUG` there\)"),),
        lacks=(first(r"inserts into the index"), first(r"changes the calls of \d+ more functions[\s\S]*"
                                                       r"changes the calls of \d+ more functions[\s\S]*"
                                                       r"changes the calls"))),
    Row("sentence: a Debug build refused as the default's baseline", DEBUG, ("-b", "{build}", "-u"), 2,
        holds=(r"^instructions: \S+ is configured otherwise than the preset that records default\.json "
               r"\(CMAKE_BUILD_TYPE debug here, release in the preset default\)",
               r"cmake --preset default, then bench/instructions\.py -b build-default -u"),
        lacks=(r"^--- changed: bench/baselines/default\.json$", r"^Replaced ")),
]
