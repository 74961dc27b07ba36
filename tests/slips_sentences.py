"""Draft."""
import sys
from pathlib import Path

def _table():
    main = sys.modules.get("__main__")
    if main is not None and Path(getattr(main, "__file__", "") or "").name == "real_slips.py":
        return main
    import real_slips
    return real_slips

_t = _table()
Row, PROGRAM, KEY = _t.Row, _t.PROGRAM, _t.KEY
C = ("-b", "{build}", "-C")
MAP_LOOKUP = """static std::int32_t map_lookup(const char *name)
{
    const auto found = s_map.find(std::string(name));
    return found == s_map.end() ? 0 : found->second;
}"""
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
SPLIT = ("edit", PROGRAM, f"    const auto found = {KEY};",
         '    std::string key(name);\n    key += "";\n    const auto found = s_map.find(key);')
HEADER = (("write", "lookup_key.h", "#pragma once\n#include <string>\n\n// The index's key for a name.\n"
           "inline std::string lookup_key(const char *name)\n{\n    return std::string(name);\n}\n"),
          ("edit", PROGRAM, "#include <string>", '#include "lookup_key.h"'),
          ("edit", PROGRAM, KEY, "s_map.find(lookup_key(name))"),
          ("tool", ("-b", "{build}", "-u"), 0), ("commit", "The key made in a header of its own, recorded"),
          ("edit", "lookup_key.h", "    return std::string(name);",
           "    std::string key(name);\n    key.reserve(32);\n    return key;"))
INSERTING = ("edit", PROGRAM, "    const auto found = s_map.find(std::string(name));\n    return found == s_map.end() ? 0 : found->second;",
             "    return s_map[name];")
FASTER = ("edit", PROGRAM, "    for (std::size_t position = 1; g_events[position].name != nullptr; ++position) {\n        if (std::strcmp(",
          "    const std::size_t length = std::strlen(name);\n    for (std::size_t position = 1; g_events[position].name != nullptr; ++position) {\n        if (std::strlen(g_events[position].confname) == length && std::strcmp(")
LOAD = ("edit", PROGRAM, "    s_map.reserve(2 * std::size_t{kEvents});", "    s_map.max_load_factor(8);\n    s_map.reserve(2 * std::size_t{kEvents});")
REHASH = ("edit", PROGRAM, "s_map.reserve(2 * std::size_t{kEvents});", "s_map.rehash(2 * std::size_t{kEvents});")
RESERVE_64 = ("edit", PROGRAM, "s_map.reserve(2 * std::size_t{kEvents});", "s_map.reserve(64);")
ABOVE = ("edit", PROGRAM, "// 800 names far from", "// The workload.\n//\n// 800 names far from")
ABOVE_AND_SLIP = (ABOVE, ("edit", PROGRAM, KEY, 's_map.find(std::string(name) + "")'))
STRING_SCAN = ("edit", PROGRAM, "if (std::strcmp(g_events[position].confname, name) == 0) {",
               "if (std::string(g_events[position].confname) == name) {")
DEBUG = (("configure", "-D", "CMAKE_BUILD_TYPE=Debug"),)

ROWS = [
    Row("x by value", (BY_VALUE,), C, 1),
    Row("x split", (SPLIT,), C, 1),
    Row("x header", HEADER, C, 1),
    Row("x inserting", (INSERTING,), C, 1),
    Row("x faster", (FASTER,), C, 1),
    Row("x load", (LOAD,), C, 1),
    Row("x rehash", (REHASH,), C, 1),
    Row("x reserve64", (RESERVE_64,), C, 1),
    Row("x above", ABOVE_AND_SLIP, C, 1),
    Row("x abovealone", (ABOVE,), C, 0),
    Row("x stringscan", (STRING_SCAN,), C, 1),
    Row("x debug", DEBUG, C, 1),
    Row("x debugu", DEBUG, ("-b", "{build}", "-u"), 2),
]
FASTER2 = ("edit", PROGRAM, "    for (std::size_t position = 1; g_events[position].name != nullptr; ++position) {\n        if (std::strcmp(",
          "    const std::size_t length = std::strlen(name);\n    for (std::size_t position = 1; g_events[position].name != nullptr; ++position) {\n        if (g_confnames[position].size() == length && std::strcmp(")
ROWS.insert(5, Row("x faster2", (FASTER2,), C, 1))
