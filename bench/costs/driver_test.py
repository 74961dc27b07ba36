#!/usr/bin/env python3
"""Unit tests of costs.driver: every driver made by the program's own compile and link commands."""

import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, driver, tree  # noqa: E402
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

    def test_every_driver_made_by_the_program_s_own_commands(self):
        program = ["/usr/bin/clang++", "-stdlib=libc++", "-O3", "-DNDEBUG", "-std=gnu++17", "-Wall", "-Werror",
                   "-flto=auto", "-fmacro-prefix-map=/s/=", "-MD", "-MT", "a.o", "-MF", "a.o.d", "-o", "a.o", "-c",
                   "/s/test_ro_vek_0001.cpp"]
        link = ["/usr/bin/clang++", "-stdlib=libc++", "-O3", "-flto=auto", "-fuse-ld=gold", "-static-libstdc++",
                "a.o", "-o", "test_ro_vek_0001", "-Wl,-rpath,/l", "/l/libx.so"]
        made = driver.command(program, link, "/b", "/r", "/b/driver", ["-g0"])
        # Its own words all kept, warnings too, but for the files; the program's folder, wherever it
        # lies, mapped away from the code's texts; the harness compiled, listing what it read.
        self.assertEqual(made.compile, ["/usr/bin/clang++", "-stdlib=libc++", "-O3", "-DNDEBUG", "-std=gnu++17", "-Wall",
                                        "-Werror", "-flto=auto", "-fmacro-prefix-map=/s/=", "-fmacro-prefix-map=/r/=",
                                        f"-fmacro-prefix-map={cases.BENCH}/=bench/", "-g", "-g0", "-I/r", "-MMD", "-MF",
                                        "/b/driver.d", "-o", "/b/driver.o", "-c", str(driver.HARNESS)])
        # Linked as the program is, every link flag reaching the driver: only the object and the
        # output are the driver's.
        self.assertEqual(made.link, [*link[:6], "/b/driver.o", "-o", "/b/driver", *link[9:]])
        self.assertEqual((made.directory, made.program), ("/b", "/r/test_ro_vek_0001.cpp"))
        self.assertEqual(driver.code_flags(made.compile), ["-stdlib=libc++", "-O3", "-DNDEBUG", "-std=gnu++17",
                                                           "-flto=auto"])
        # The program that a baseline records, with the flags that it records, by the same
        # commands: its link, flags and all, as the build's.
        recorded = driver.with_code_flags(made, ["-O2", "-DX=a b"])
        self.assertEqual(driver.code_flags(recorded.compile), ["-O2", "-DX=a b"])
        self.assertEqual([w for w in recorded.compile if w not in ("-O2", "-DX=a b")],
                         [w for w in made.compile if w not in driver.code_flags(made.compile)])
        self.assertEqual(recorded.link, made.link)
        with self.assertRaisesRegex(saved.Refusal, r"the program's link command does not name its object \(a\.o\)"):
            driver.command(program, ["c++", "b.o", "-o", "p"], "/b", "/r", "/b/driver")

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

    def test_the_program_s_folder_mapped_once(self):
        # The build's rules map the program's folder where the program lies in it; a program
        # compiled elsewhere (a baseline's recorded program, in a scratch folder) has the driver's
        # map of its own folder, and the build's is kept for what else the build's folder holds.
        program = ["g++", "-O3", "-fmacro-prefix-map=/s/=", "-o", "a.o", "-c", "/s/test_ro_vek_0001.cpp"]
        link = ["g++", "a.o", "-o", "test_ro_vek_0001"]
        for case, program_dir, maps in [("in the build's own folder", "/s", ["-fmacro-prefix-map=/s/="]),
                                        ("in a scratch folder", "/r", ["-fmacro-prefix-map=/s/=", "-fmacro-prefix-map=/r/="])]:
            with self.subTest(case):
                made = driver.command(program, link, "/b", program_dir, "/b/driver")
                self.assertEqual([w for w in made.compile if w.startswith("-fmacro-prefix-map=") and not w.endswith("=bench/")],
                                 maps)


if __name__ == "__main__":
    unittest.main()
