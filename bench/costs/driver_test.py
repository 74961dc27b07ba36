#!/usr/bin/env python3
"""Unit tests of costs.driver: a compile command's code flags, which the figures record."""

import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import driver, tree  # noqa: E402
from costs import figures as saved  # noqa: E402


class Flags(unittest.TestCase):
    ROWS = [
        ("the plain build", "/usr/bin/g++  -I/work/p -O3 -DNDEBUG -Wall -Wextra -Werror -o "
         "bench/CMakeFiles/x.dir/x.cpp.o -c /work/p/bench/lookup_instructions.cpp", "-O3 -DNDEBUG"),
        ("a path with a space", '/usr/bin/g++ -I"/w/rev space/p" -O3 -DNDEBUG '
         '"-fmacro-prefix-map=/w/rev space/p/=" -o x.o -c "/w/rev space/p/bench/lookup_instructions.cpp"',
         "-O3 -DNDEBUG"),
        ("dependency files, include paths and diagnostics", "c++ -MD -MT a.o -MF a.d -isystem /usr/x "
         "-iquote q -fdiagnostics-color=always -std=gnu++20 -c a.cpp", "-std=gnu++20"),
        ("debug information", "c++ -O3 -g -g0 -ggdb3 -fdebug-prefix-map=/p=. -c a.cpp", "-O3"),
        ("machine flags", "c++ -O3 -march=native -mtune=znver4 -c a.cpp", "-O3 -march=native -mtune=znver4"),
        ("a multi-config build's configuration", 'c++ -DCMAKE_INTDIR=\\"Release\\" -O3 -DNDEBUG -c a.cpp',
         "-O3 -DNDEBUG"),
        ("what the linker, assembler and preprocessor are told", "c++ -Wl,-z,now -Wa,--noexecstack "
         "-Wp,-D_FORTIFY_SOURCE=2 -Wshadow -stdlib=libc++ -c a.cpp",
         "-Wl,-z,now -Wa,--noexecstack -Wp,-D_FORTIFY_SOURCE=2 -stdlib=libc++"),
    ]

    def test_code_flags(self):
        for case, command, flags in self.ROWS:
            with self.subTest(case):
                self.assertEqual(" ".join(driver.code_flags(command)), flags)
                self.assertEqual(" ".join(driver.code_flags(__import__("shlex").split(command))), flags)

    def test_compile_flags_of_a_file(self):
        with tempfile.TemporaryDirectory() as top:
            entries = [{"file": "/p/test_ro_vek_0001.cpp", "command": "g++ -O3 -c /p/test_ro_vek_0001.cpp"},
                       {"file": "/p/bench/lookup_instructions.cpp",
                        "arguments": ["g++", "-O2", "-c", "/p/bench/lookup_instructions.cpp"]}]
            Path(top, "compile_commands.json").write_text(json.dumps(entries))
            Path(top, "CMakeCache.txt").write_text("")
            # A subproject's tree: CMake writes the compile commands at the top of the build.
            build = Path(top, "_deps", "test_ro_vek_0001-build")
            build.mkdir(parents=True)
            for name, flags in [("lookup_instructions.cpp", ["-O2"]), ("bench/lookup_instructions.cpp", ["-O2"]),
                                ("/p/bench/lookup_instructions.cpp", ["-O2"]), ("test_ro_vek_0001.cpp", ["-O3"])]:
                with self.subTest(name):
                    self.assertEqual(tree.compile_flags(build, name), flags)
            # A multi-config build: one entry a configuration, the one asked for taken.
            Path(top, "compile_commands.json").write_text(json.dumps([
                {"file": "/p/bench/lookup_instructions.cpp", "command": f'g++ -DCMAKE_INTDIR=\\"{config}\\" {flags} -c x.cpp'}
                for config, flags in (("Debug", "-g"), ("Release", "-O3 -DNDEBUG"), ("RelWithDebInfo", "-O2 -g -DNDEBUG"))]))
            for config, flags in (("Release", ["-O3", "-DNDEBUG"]), ("RelWithDebInfo", ["-O2", "-DNDEBUG"]), (None, [])):
                with self.subTest(config):
                    self.assertEqual(tree.compile_flags(build, "lookup_instructions.cpp", config), flags)
            for name in ("x.cpp", "tests/lookup_instructions.cpp"):
                with self.subTest(name), self.assertRaisesRegex(saved.Refusal, f"does not hold the compile command of {name}"):
                    tree.compile_flags(build, name)


if __name__ == "__main__":
    unittest.main()
