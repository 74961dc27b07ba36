"""Rows of the table of real slips (tests/real_slips.py) for the ways a project builds its program:
the program's folder on its include path, a header on a system include path, a library of the
project and a second source of the program's target, a generated header, response files under
Make and Ninja, a build tree named from the working folder, and the guard inside a folder of a
parent's repository. Each slip is made where the build reads it, never in the program's own text,
and must be found as a slip of the program would be."""

# The index's key made elsewhere than in the program, and the slip made there: the key built by
# concatenation, as the table's CONCATENATE makes it in the program.
KEY_FUNCTION = "inline std::string lookup_key(const char *name)\n{\n    return std::string(name);\n}\n"
SLIPPED_KEY = ("return std::string(name);", 'return std::string(name) + "";')
AFTER_FEATURES = "target_compile_features(test_ro_vek_0001 PRIVATE cxx_std_17)"
RECORD = ("tool", ("-b", "{build}", "-u"), 0)
# After `searched`: the slip at HEAD~1, between the recording and a README commit.
SLIP_NAMED = r"^  {short:HEAD~1}  \S+  The key's slip$"
NO_OTHER_STEP = (r"^  {short:HEAD}  ", r"^  {short:HEAD~2}  ")
# The key built apart costs a call more than in the program, whose figures the slip's move is not
# held to: dearer, whatever the figures.
SLIPPED_WORKLOAD = r"^map_lookup/workload +\S+ +\S+ +\+\d"
SLIPPED_MOVE = r"^  map_lookup/workload +\S+ -> \S+ +\+\d"
NINJA = ("configure", "-B", "build-ninja", "-G", "Ninja", "-D", "CMAKE_NINJA_FORCE_RESPONSE_FILE=ON")


def in_lists(text):
    return ("edit", "CMakeLists.txt", AFTER_FEATURES, f"{AFTER_FEATURES}\n{text}")


def key_in(table, path, lists, include=None):
    """The steps that move the key into `path`, a header that the program includes as `include`,
    or without one a source compiled apart that the program declares, with `lists` added to the
    build's rules; then the baseline of the program so built recorded and committed."""
    if include:
        text, use = "#pragma once\n#include <string>\n\n" + KEY_FUNCTION, ("#include <string>", f'#include "{include}"')
    else:
        text = "#include <string>\n\n" + KEY_FUNCTION.replace("inline ", "")
        use = ("#include <vector>\n", "#include <vector>\n\nstd::string lookup_key(const char *name);\n")
    return (("write", path, text), ("edit", table.PROGRAM, *use),
            ("edit", table.PROGRAM, table.KEY, "s_map.find(lookup_key(name))"), in_lists(lists), RECORD,
            table.commit("The key made apart, recorded"))


def searched(table, steps, path):
    """The slip committed in `path` after `steps`, and a README commit after it."""
    return (*steps, ("edit", path, *SLIPPED_KEY), table.commit("The key's slip"),
            ("edit", "README.md", "# test_ro_vek_0001", "# test_ro_vek_0001 "), table.commit("README: a space"))


def rows(table):
    """The rows, made of the table's Row, steps and edits."""
    row, commit, same = table.Row, table.commit, table.SAME
    system_header = key_in(table, "third_party/keys/vendored_key.h",
                           "include_directories(SYSTEM ${CMAKE_CURRENT_SOURCE_DIR}/third_party/keys)", "vendored_key.h")
    library = key_in(table, "lookup_core.cpp", "add_library(lookup_core STATIC lookup_core.cpp)\n"
                     "target_link_libraries(test_ro_vek_0001 PRIVATE lookup_core)")
    second_source = key_in(table, "lookup_core.cpp", "target_sources(test_ro_vek_0001 PRIVATE lookup_core.cpp)")
    generated = key_in(table, "key_config.h.in", "configure_file(key_config.h.in key_config.h)\n"
                       "target_include_directories(test_ro_vek_0001 PRIVATE ${CMAKE_CURRENT_BINARY_DIR})", "key_config.h")
    bisect = ("-b", "{build}", "--bisect", "HEAD~2")
    return (
        row("the program's folder on its include path: another toolchain's baseline against the commit that "
            "recorded it",
            (in_lists("target_include_directories(test_ro_vek_0001 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})"),
             ("edit", table.BASELINE, '"valgrind": "valgrind-3.19.0"', '"valgrind": "valgrind-3.18.0"'),
             commit("A baseline of another toolchain, the program's folder on its include path"),
             table.CONCATENATE, commit("The key built by concatenation")),
            ("-b", "{build}", "-C"), 1,
            holds=(r"^Against {short:HEAD~1}, built and measured here:$", table.CONCATENATED_WORKLOAD),
            lacks=(same,)),
        row("a header on a system include path: -C",
            (*system_header, ("edit", "third_party/keys/vendored_key.h", *SLIPPED_KEY)),
            ("-b", "{build}", "-C"), 1, holds=(SLIPPED_WORKLOAD,), lacks=(same,)),
        row("a header on a system include path: --bisect", searched(table, system_header,
                                                                    "third_party/keys/vendored_key.h"),
            bisect, 1, holds=(SLIP_NAMED, SLIPPED_MOVE), lacks=NO_OTHER_STEP),
        row("a library of the project: -C", (*library, ("edit", "lookup_core.cpp", *SLIPPED_KEY)),
            ("-b", "{build}", "-C"), 1, holds=(SLIPPED_WORKLOAD,), lacks=(same,)),
        row("a library of the project: --bisect", searched(table, library, "lookup_core.cpp"),
            bisect, 1, holds=(SLIP_NAMED, SLIPPED_MOVE), lacks=NO_OTHER_STEP),
        row("a second source of the program's target: -C", (*second_source, ("edit", "lookup_core.cpp", *SLIPPED_KEY)),
            ("-b", "{build}", "-C"), 1, holds=(SLIPPED_WORKLOAD,), lacks=(same,)),
        row("a second source of the program's target: --bisect", searched(table, second_source, "lookup_core.cpp"),
            bisect, 1, holds=(SLIP_NAMED, SLIPPED_MOVE), lacks=NO_OTHER_STEP),
        # Searched twice: the second search builds in the workers that the first kept.
        row("a generated header: --bisect twice", (*searched(table, generated, "key_config.h.in"), ("tool", bisect, 1)),
            bisect, 1, holds=(SLIP_NAMED, SLIPPED_MOVE), lacks=NO_OTHER_STEP),
        row("a generated header: --history after --against",
            (*searched(table, generated, "key_config.h.in"), ("tool", ("-b", "{build}", "--against", "HEAD~2"), 1)),
            ("-b", "{build}", "--history", "HEAD~3..HEAD"), 1,
            holds=(r"^\* {short:HEAD~1} ",), lacks=(r"cannot be built", r"^\* {short:HEAD} ")),
        row("response files for objects under Make: -C",
            (("configure", "-D", "CMAKE_CXX_USE_RESPONSE_FILE_FOR_OBJECTS=ON"), table.CONCATENATE),
            ("-b", "{build}", "-C"), 1, holds=(table.CONCATENATED_WORKLOAD,)),
        row("response files under Ninja: -C, clean", (NINJA,), ("-b", "{scratch}/tree/build-ninja", "-C"), 0,
            holds=(same,)),
        row("response files under Ninja: -C, the slip", (NINJA, table.CONCATENATE),
            ("-b", "{scratch}/tree/build-ninja", "-C"), 1, holds=(table.CONCATENATED_WORKLOAD,)),
        # The harness's cases changed between two runs: the other side measured again with them,
        # never its figures of the old cases.
        row("the harness changed between two runs: --against HEAD",
            (("tool", ("-b", "{build}", "--against", "HEAD"), 0),
             ("edit", "bench/lookup_cases.h", "std::array<std::int32_t, 6> kPositions = {1, 136,",
              "std::array<std::int32_t, 7> kPositions = {1, 100, 136,")),
            ("-b", "{build}", "--against", "HEAD"), 0, holds=(same, r"^map_lookup/position:100 +175 +175 +0$")),
        row("a build tree named from the working folder: --against HEAD",
            (), ("-b", "build-default", "--against", "HEAD"), 0, holds=(same,)),
        row("the guard in a folder of a parent's repository: --against HEAD",
            (("nest", "guard"),), ("-b", "{build}", "--against", "HEAD"), 0, holds=(same,)),
        row("the guard in a folder of a parent's repository: --bisect",
            (("nest", "guard"), table.CONCATENATE, commit("The key's slip")),
            ("-b", "{build}", "--bisect", "HEAD~1"), 1,
            holds=(r"^  {short:HEAD}  \S+  The key's slip$", SLIPPED_MOVE)),
    )
