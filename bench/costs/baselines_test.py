#!/usr/bin/env python3
"""Unit tests of costs.baselines: the committed baselines, one a configuration, and their recording."""

import io
import json
import shutil
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import baselines, cases, steps, tree  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import TWICE, made  # noqa: E402


class Configurations(unittest.TestCase):
    def test_baseline_named_by_the_cache(self):
        with tempfile.TemporaryDirectory() as build:
            cache = Path(build, "CMakeCache.txt")
            with self.assertRaisesRegex(saved.Refusal, "no .*CMakeCache.txt: configure first"):
                baselines.configuration_baseline(tree.Build(build))
            for text in ("CMAKE_BUILD_TYPE:STRING=Release\n", "INSTRUCTIONS_BASELINE:STRING=../../etc/passwd\n",
                         "INSTRUCTIONS_BASELINE:STRING=..\n"):
                cache.write_text(text)
                with self.subTest(text), self.assertRaisesRegex(saved.Refusal, "names no baseline"):
                    baselines.configuration_baseline(tree.Build(build))
            cache.write_text("INSTRUCTIONS_BASELINE:STRING=cxx20\n")
            self.assertEqual(baselines.configuration_baseline(tree.Build(build)), "cxx20")
            self.assertEqual(baselines.configuration_baseline(tree.Build(Path(build, "a", "b"))), "cxx20")

    def test_each_baseline_is_a_preset_that_compares_with_it(self):
        presets = json.loads(baselines.PRESETS.read_text(encoding="utf-8"))
        for path in sorted(baselines.BASELINES.glob("*.json")):
            with self.subTest(path.stem):
                variables, binary = baselines.resolve_preset(presets, path.stem)
                self.assertEqual(variables.get("INSTRUCTIONS_BASELINE", variables.get("CONFIGURATION")), path.stem)
                self.assertEqual(binary, cases.ROOT / f"build-{path.stem}")

    def test_a_preset_that_shares_a_baseline(self):
        variables, binary = baselines.resolve_preset(json.loads(baselines.PRESETS.read_text(encoding="utf-8")), "ndebug")
        self.assertEqual((variables["INSTRUCTIONS_BASELINE"], binary), ("default", cases.ROOT / "build-ndebug"))

    def test_a_build_configured_otherwise_records_no_preset_s_baseline(self):
        """A tree of the default preset configured Debug makes other code than every preset whose
        baseline is default.json: its -u is refused, naming the preset that records it; the trees of
        the presets that share that baseline (ndebug: no build type, the same flags) record it."""
        found = {"configurePresets": [
            {"name": "base", "hidden": True, "binaryDir": "${sourceDir}/build-${presetName}",
             "cacheVariables": {"CMAKE_BUILD_TYPE": "Release", "CMAKE_CXX_COMPILER": "g++"}},
            {"name": "default", "inherits": "base", "cacheVariables": {"CONFIGURATION": "default"}},
            {"name": "ndebug", "inherits": "base", "cacheVariables": {
                "CONFIGURATION": "ndebug", "INSTRUCTIONS_BASELINE": "default", "CMAKE_BUILD_TYPE": "None",
                "CMAKE_CXX_FLAGS": "-O3 -DNDEBUG"}},
            {"name": "clang", "inherits": "base", "cacheVariables": {"CONFIGURATION": "clang",
                                                                      "CMAKE_CXX_COMPILER": "clang++"}}]}

        class Configured:
            def __init__(self, **values):
                self.path, self.values = cases.ROOT / "build-default", values

            def value(self, name):
                return self.values.get(name)

        for case, values, refused in [
                ("the default preset's", {"CMAKE_BUILD_TYPE": "Release", "CMAKE_CXX_COMPILER": "/usr/bin/g++",
                                          "CMAKE_CXX_FLAGS": ""}, None),
                ("the plain build's compiler, the same g++", {
                    "CMAKE_BUILD_TYPE": "Release", "CMAKE_CXX_COMPILER": shutil.which("g++") or "g++"}, None),
                ("ndebug's", {"CMAKE_BUILD_TYPE": "None", "CMAKE_CXX_COMPILER": "/usr/bin/g++",
                              "CMAKE_CXX_FLAGS": "-O3 -DNDEBUG"}, None),
                ("Debug", {"CMAKE_BUILD_TYPE": "Debug", "CMAKE_CXX_COMPILER": "/usr/bin/g++"},
                 "CMAKE_BUILD_TYPE debug here, release in the preset default"),
                ("another compiler", {"CMAKE_BUILD_TYPE": "Release", "CMAKE_CXX_COMPILER": "/usr/bin/clang++"},
                 "CMAKE_CXX_COMPILER clang++ here, g++ in the preset default"),
                ("flags of its own", {"CMAKE_BUILD_TYPE": "Release", "CMAKE_CXX_COMPILER": "g++",
                                      "CMAKE_CXX_FLAGS": "-march=native"},
                 "CMAKE_CXX_FLAGS -march=native here, unset in the preset default")]:
            with self.subTest(case):
                why = baselines.configured_otherwise(Configured(**values), "default", found)
                if refused is None:
                    self.assertIsNone(why)
                else:
                    self.assertIn(f"build-default is configured otherwise than the preset that records default.json "
                                  f"({refused})", why)
                    self.assertIn("cmake --preset default, then bench/instructions.py -b build-default -u", why)

    def test_of_several_parents_the_first_wins(self):
        found = {"configurePresets": [
            {"name": "a", "hidden": True, "binaryDir": "${sourceDir}/build-a", "cacheVariables": {"INSTRUCTIONS_BASELINE": "a"}},
            {"name": "b", "hidden": True, "binaryDir": "${sourceDir}/build-b",
             "cacheVariables": {"INSTRUCTIONS_BASELINE": "b", "X": "b"}},
            {"name": "ab", "inherits": ["a", "b"]}]}
        self.assertEqual(baselines.resolve_preset(found, "ab"),
                         ({"INSTRUCTIONS_BASELINE": "a", "X": "b"}, cases.ROOT / "build-a"))


class Recording(unittest.TestCase):
    """-U: each configuration's tree configured afresh from its preset, its driver built from
    the current source, then measured; the steps stand in for cmake and valgrind."""

    def test_every_baseline_configured_afresh_built_and_measured(self):
        steps = []
        with tempfile.TemporaryDirectory() as scratch, \
                unittest.mock.patch.object(baselines, "BASELINES", Path(scratch)), \
                unittest.mock.patch.object(baselines, "run_step", lambda c, w: steps.append(c)), \
                unittest.mock.patch.object(tree.Build, "measure", lambda b, p, no_build=False: steps.append(
                    ["build and measure", b.path.name, no_build]) or made()), \
                unittest.mock.patch.object(baselines, "configuration_baseline", lambda b: b.path.name[len("build-"):]):
            for name in ("default", "clang"):
                Path(scratch, f"{name}.json").write_text(saved.render(made(parts=TWICE)), encoding="utf-8")
            out = io.StringIO()
            self.assertEqual(baselines.record_all(out, check=lambda names: []), 0, out.getvalue())
            self.assertEqual(steps, [["cmake", "--preset", "clang", "--fresh"], ["build and measure", "build-clang", False],
                                     ["cmake", "--preset", "default", "--fresh"],
                                     ["build and measure", "build-default", False]])
            self.assertIn("(the figures of 4 cases changed: ", out.getvalue())
            self.assertEqual(saved.parse_figures(Path(scratch, "clang.json").read_text(encoding="utf-8"), "x")
                             ["configuration"], "clang")

    def test_all_or_nothing(self):
        # clang cannot be measured: no baseline is written, the one that could be measured neither.
        def one(name, build):
            if name == "clang":
                raise saved.Refusal("configuring the preset clang failed (cmake --preset clang --fresh):\n"
                                    "  CMake Error: CMAKE_CXX_COMPILER clang++ is not a full path")
            return {"configuration": name, **made(parts=TWICE)}
        with tempfile.TemporaryDirectory() as scratch, \
                unittest.mock.patch.object(baselines, "BASELINES", Path(scratch)):
            for name in ("clang", "default"):
                Path(scratch, f"{name}.json").write_text(saved.render(made()), encoding="utf-8")
            out = io.StringIO()
            self.assertEqual(baselines.record_all(out, one=one, check=lambda names: []), 2)
            self.assertIn("instructions: clang: configuring the preset clang failed (cmake --preset clang --fresh):\n"
                          "  CMake Error: CMAKE_CXX_COMPILER clang++ is not a full path\n", out.getvalue())
            self.assertIn("instructions: nothing recorded, since clang could not be measured: every baseline is as "
                          "it was", out.getvalue())
            for name in ("clang", "default"):
                self.assertEqual(Path(scratch, f"{name}.json").read_text(encoding="utf-8"), saved.render(made()))

    def test_what_a_configuration_lacks_is_named_before_anything_is_measured(self):
        measured = []
        with tempfile.TemporaryDirectory() as scratch, \
                unittest.mock.patch.object(baselines, "BASELINES", Path(scratch)):
            for name in ("clang", "default", "libcxx"):
                Path(scratch, f"{name}.json").write_text(saved.render(made()), encoding="utf-8")
            lacks = baselines.lacking(["clang", "default", "libcxx"], run=lambda command: "-stdlib=libc++" not in command)
            self.assertEqual(lacks, [("libcxx", "libc++", "libc++-dev libc++abi-dev", None)])
            with self.assertRaisesRegex(saved.Refusal, r"^nothing measured, since the configuration libcxx needs libc\+\+: "
                                                       r"install it \(sudo apt-get install -y libc\+\+-dev libc\+\+abi-dev\)"):
                baselines.record_all(io.StringIO(), one=lambda name, build: measured.append(name),
                                     check=lambda names: lacks)
            self.assertEqual(measured, [])

    def test_a_failed_step_is_named_with_its_first_error(self):
        with self.assertRaises(saved.Refusal) as raised:
            steps.run_step(["bash", "-c", "echo checking; echo 'x.cpp:3:1: error: expected ;' >&2; echo more; exit 1"],
                          "building it")
        self.assertEqual(str(raised.exception), "building it failed (bash -c 'echo checking; echo '\"'\"'x.cpp:3:1: "
                                                "error: expected ;'\"'\"' >&2; echo more; exit 1'):\n"
                                                "  x.cpp:3:1: error: expected ;")
        # CMake's words about a compiler that fails come after the compiler's own.
        output = ("-- Check for working CXX compiler: /usr/bin/clang++ - broken\nCMake Error at /usr/share/cmake/"
                  "CMakeTestCXXCompiler.cmake:63 (message):\n  The C++ compiler is not able to compile a simple test "
                  "program.\n    /tmp/x/testCXXCompiler.cxx:1:10: fatal error: 'string' file not found\n")
        self.assertEqual(steps.first_errors(output)[0], "/tmp/x/testCXXCompiler.cxx:1:10: fatal error: 'string' file "
                                                       "not found")


if __name__ == "__main__":
    unittest.main()
