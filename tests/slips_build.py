"""Rows of the table of real slips (tests/real_slips.py) for the ways a project builds its program:
the program's folder on its include path, a header on a system include path, a library of the
project and a second source of the program's target, a generated header, response files under
Make and Ninja, and the guard inside a folder of a parent's repository. Each slip is made where
the build reads it, never in the program's own text, and must be found as a slip of the program
would be."""

from real_slips import BASELINE, CONCATENATE, CONCATENATED_WORKLOAD, KEY, PROGRAM, SAME, Row, commit

# The index's key made elsewhere than in the program, and the slip made there: the key built by
# concatenation, as CONCATENATE makes it in the program.
KEY_FUNCTION = "inline std::string lookup_key(const char *name)\n{\n    return std::string(name);\n}\n"
SLIPPED_KEY = ("return std::string(name);", 'return std::string(name) + "";')
USE_KEY = ("edit", PROGRAM, KEY, "s_map.find(lookup_key(name))")
AFTER_FEATURES = "target_compile_features(test_ro_vek_0001 PRIVATE cxx_std_17)"
OTHER_TOOLCHAIN = ("edit", BASELINE, '"valgrind": "valgrind-3.19.0"', '"valgrind": "valgrind-3.18.0"')
RECORD = ("tool", ("-b", "{build}", "-u"), 0)
# After `searched`: the slip at HEAD~1, between the recording and a README commit.
SLIP_NAMED = r"^  {short:HEAD~1}  \S+  The key's slip$"
NO_OTHER_STEP = (r"^  {short:HEAD}  ", r"^  {short:HEAD~2}  ")


def in_lists(text):
    return ("edit", "CMakeLists.txt", AFTER_FEATURES, f"{AFTER_FEATURES}\n{text}")


def key_in(path, include, lists, header=True):
    """The steps that move the key into `path`, which the program includes as `include` (or
    declares, where the key is compiled apart), with `lists` added to the build's rules, and
    record the baseline of the program so built."""
    declared = "std::string lookup_key(const char *name);\n"
    text = ("#pragma once\n#include <string>\n\n" + KEY_FUNCTION) if header else \
        ("#include <string>\n\n" + KEY_FUNCTION.replace("inline ", ""))
    include_step = ("edit", PROGRAM, "#include <string>", f'#include "{include}"') if header else \
        ("edit", PROGRAM, "#include <vector>\n", f"#include <vector>\n\n{declared}")
    return (("write", path, text), include_step, USE_KEY, in_lists(lists), RECORD,
            commit("The key made apart, recorded"))


def searched(steps, path):
    """The slip committed in `path` after `steps`, and a README commit after it."""
    return (*steps, ("edit", path, *SLIPPED_KEY), commit("The key's slip"),
            ("edit", "README.md", "# test_ro_vek_0001", "# test_ro_vek_0001 "), commit("README: a space"))


SYSTEM_HEADER = key_in("third_party/keys/vendored_key.h", "vendored_key.h",
                       "include_directories(SYSTEM ${CMAKE_CURRENT_SOURCE_DIR}/third_party/keys)")
LIBRARY = key_in("lookup_core.cpp", None, "add_library(lookup_core STATIC lookup_core.cpp)\n"
                 "target_link_libraries(test_ro_vek_0001 PRIVATE lookup_core)", header=False)
SECOND_SOURCE = key_in("lookup_core.cpp", None, "target_sources(test_ro_vek_0001 PRIVATE lookup_core.cpp)",
                       header=False)
GENERATED = key_in("key_config.h.in", "key_config.h",
                   "configure_file(key_config.h.in key_config.h)\n"
                   "target_include_directories(test_ro_vek_0001 PRIVATE ${CMAKE_CURRENT_BINARY_DIR})")
# The key built apart costs a call more than in the program, whose figures the slip's move is
# not held to: dearer, whatever the figures.
SLIPPED_WORKLOAD = r"^map_lookup/workload +\S+ +\S+ +\+\d"
SLIPPED_MOVE = r"^  map_lookup/workload +\S+ -> \S+ +\+\d"

ROWS = (
    Row("the program's folder on its include path: another toolchain's baseline against the commit that recorded it",
        (in_lists("target_include_directories(test_ro_vek_0001 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})"),
         OTHER_TOOLCHAIN, commit("A baseline of another toolchain, the program's folder on its include path"),
         CONCATENATE, commit("The key built by concatenation")),
        ("-b", "{build}", "-C"), 1,
        holds=(r"^Against {short:HEAD~1}, built and measured here:$", CONCATENATED_WORKLOAD),
        lacks=(SAME,)),
    Row("a header on a system include path: -C",
        (*SYSTEM_HEADER, ("edit", "third_party/keys/vendored_key.h", *SLIPPED_KEY)),
        ("-b", "{build}", "-C"), 1, holds=(SLIPPED_WORKLOAD,), lacks=(SAME,)),
    Row("a header on a system include path: --bisect",
        searched(SYSTEM_HEADER, "third_party/keys/vendored_key.h"),
        ("-b", "{build}", "--bisect", "HEAD~2"), 1, holds=(SLIP_NAMED, SLIPPED_MOVE), lacks=NO_OTHER_STEP),
    Row("a library of the project: -C", (*LIBRARY, ("edit", "lookup_core.cpp", *SLIPPED_KEY)),
        ("-b", "{build}", "-C"), 1, holds=(SLIPPED_WORKLOAD,), lacks=(SAME,)),
    Row("a library of the project: --bisect", searched(LIBRARY, "lookup_core.cpp"),
        ("-b", "{build}", "--bisect", "HEAD~2"), 1, holds=(SLIP_NAMED, SLIPPED_MOVE), lacks=NO_OTHER_STEP),
    Row("a second source of the program's target: -C", (*SECOND_SOURCE, ("edit", "lookup_core.cpp", *SLIPPED_KEY)),
        ("-b", "{build}", "-C"), 1, holds=(SLIPPED_WORKLOAD,), lacks=(SAME,)),
    Row("a second source of the program's target: --bisect", searched(SECOND_SOURCE, "lookup_core.cpp"),
        ("-b", "{build}", "--bisect", "HEAD~2"), 1, holds=(SLIP_NAMED, SLIPPED_MOVE), lacks=NO_OTHER_STEP),
    # Searched twice: the second search builds in the workers that the first kept.
    Row("a generated header: --bisect twice",
        (*searched(GENERATED, "key_config.h.in"), ("tool", ("-b", "{build}", "--bisect", "HEAD~2"), 1)),
        ("-b", "{build}", "--bisect", "HEAD~2"), 1, holds=(SLIP_NAMED, SLIPPED_MOVE), lacks=NO_OTHER_STEP),
    Row("a generated header: --history after --against",
        (*searched(GENERATED, "key_config.h.in"), ("tool", ("-b", "{build}", "--against", "HEAD~2"), 1)),
        ("-b", "{build}", "--history", "HEAD~3..HEAD"), 1,
        holds=(r"^\* {short:HEAD~1} ",), lacks=(r"cannot be built", r"^\* {short:HEAD} ")),
    Row("response files for objects under Make: -C",
        (("configure", "-D", "CMAKE_CXX_USE_RESPONSE_FILE_FOR_OBJECTS=ON"), CONCATENATE),
        ("-b", "{build}", "-C"), 1, holds=(CONCATENATED_WORKLOAD,)),
    Row("response files under Ninja: -C, clean",
        (("configure", "-B", "build-ninja", "-G", "Ninja", "-D", "CMAKE_NINJA_FORCE_RESPONSE_FILE=ON"),),
        ("-b", "{scratch}/tree/build-ninja", "-C"), 0, holds=(SAME,)),
    Row("response files under Ninja: -C, the slip",
        (("configure", "-B", "build-ninja", "-G", "Ninja", "-D", "CMAKE_NINJA_FORCE_RESPONSE_FILE=ON"), CONCATENATE),
        ("-b", "{scratch}/tree/build-ninja", "-C"), 1, holds=(CONCATENATED_WORKLOAD,)),
    Row("a build tree named from the working folder: --against HEAD",
        (), ("-b", "build-default", "--against", "HEAD"), 0, holds=(SAME,)),
    Row("the guard in a folder of a parent's repository: --against HEAD",
        (("nest", "guard"),), ("-b", "{build}", "--against", "HEAD"), 0, holds=(SAME,)),
    Row("the guard in a folder of a parent's repository: --bisect",
        (("nest", "guard"), CONCATENATE, commit("The key's slip")),
        ("-b", "{build}", "--bisect", "HEAD~1"), 1,
        holds=(r"^  {short:HEAD}  \S+  The key's slip$", SLIPPED_MOVE)),
)
