#!/usr/bin/env python3
"""Unit tests of costs.configure: another commit configured as the build was, inside a parent where
the build was."""

import shlex
import shutil
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, driver, revision  # noqa: E402
from costs.testing import TOOLCHAIN, commits, git, made, with_toolchain  # noqa: E402


class ParentBuild:
    """A build tree as a Measurer reads it: its cache, and the configuration measured."""

    def __init__(self, path, cache, config="Release"):
        self.path, self.cache, self.config = Path(path), cache, config

    def description(self):
        return {"config": self.config}


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class RevisionConfigured(unittest.TestCase):
    """A commit configured as the build was, in a real repository and store, CMake and the
    compiler standing in: inside a parent where the build made the project a parent's part (the
    project makes of a build type there what it does not at the top), for every build type and
    for none; and kept under every word of the build's configuration, so that a build configured
    again configures the commit again and compiles it by the new command."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.repository = Path(cls.scratch.name, "r")
        cls.repository.mkdir()
        git(cls.repository, "init", "-q")
        [cls.commit] = commits(cls.repository, [("the program", {cases.PROGRAM: "int main() {}\n"})])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @staticmethod
    def cache(build_type="Release", flags="", top_level="ON"):
        found = {"CMAKE_GENERATOR": ("INTERNAL", "Unix Makefiles"), "CMAKE_BUILD_TYPE": ("STRING", build_type),
                 "CMAKE_CXX_FLAGS": ("STRING", flags)}
        if top_level is not None:
            found["test_ro_vek_0001_IS_TOP_LEVEL"] = ("STATIC", top_level)
        return found

    def measure(self, build):
        """The commit measured for `build`: [(each configure command, the parent project that its
        -S names, or None)], the tree checked out, and the code flags of what was measured."""
        configured, trees = [], []

        def configure_step(command, what):
            lists = Path(command[command.index("-S") + 1], "CMakeLists.txt")
            configured.append((command, lists.read_text() if lists.is_file() else None))

        def revision_steps(binary, source, config):
            trees.append(Path(binary).parent)
            words = next(w for w in configured[-1][0] if w.startswith("-DCMAKE_CXX_FLAGS:")).split("=", 1)[1]
            objects = "CMakeFiles/test_ro_vek_0001.dir/test_ro_vek_0001.cpp.o"
            return (["g++", *shlex.split(words), f"-DCONFIGURED_FOR_{config}", "-o", objects, "-c",
                     f"{Path(binary).parent}/{source}"], str(binary), ["g++", objects, "-o", "test_ro_vek_0001"])

        def build_driver(output, made, what):
            driver.depfile_of(output).write_text(f"{output}.o: {made.program}\n")
            return {made.program: driver.digest(made.program)}

        with unittest.mock.patch.object(revision.configure, "run_step", configure_step), \
                unittest.mock.patch.object(revision, "program_steps", revision_steps), \
                unittest.mock.patch.object(driver, "build", build_driver), \
                unittest.mock.patch.object(revision, "measure_driver", lambda d, flags, p, source: with_toolchain(
                    made(), flags=" ".join(flags))), \
                revision.measurer(self.repository, build, TOOLCHAIN) as measuring:
            figures = measuring.measure(self.commit, Path(self.scratch.name, "profiles"))
        return configured, trees, figures["toolchain"]["flags"]

    def test_inside_a_parent_for_every_build_type(self):
        for build_type in ("", "Debug", "Release", "RelWithDebInfo", "MinSizeRel"):
            for top_level in ("ON", "OFF", None):
                with self.subTest(build_type=build_type, top_level=top_level), tempfile.TemporaryDirectory() as build:
                    configured, trees, _ = self.measure(ParentBuild(build, self.cache(build_type, top_level=top_level)))
                    [(command, lists)] = configured
                    self.assertIn(f"-DCMAKE_BUILD_TYPE:STRING={build_type}", command)
                    source = command[command.index("-S") + 1]
                    if top_level == "OFF":
                        self.assertNotEqual(Path(source), trees[0], "configured as a top-level project")
                        self.assertIn(f"add_subdirectory([==[{trees[0]}]==] test_ro_vek_0001)", lists)
                        self.assertRegex(lists, r"project\(\w+ LANGUAGES CXX\)")
                    else:  # at the top, as the build was (or as a build before CMake kept the record)
                        self.assertEqual((Path(source), lists), (trees[0], None))

    def test_kept_under_the_build_s_configuration(self):
        """Each build configured otherwise configures the commit again and compiles it by its own
        command; the same configuration again is kept."""
        rows = [("the build", self.cache(), "Release", True, "-DCONFIGURED_FOR_Release"),
                ("the same again", self.cache(), "Release", False, "-DCONFIGURED_FOR_Release"),
                ("configured with other flags", self.cache(flags="-fno-inline"), "Release", True,
                 "-fno-inline -DCONFIGURED_FOR_Release"),
                ("another configuration measured", self.cache(), "Debug", True, "-DCONFIGURED_FOR_Debug"),
                ("made a parent's part", self.cache(top_level="OFF"), "Release", True, "-DCONFIGURED_FOR_Release"),
                ("the first again", self.cache(), "Release", False, "-DCONFIGURED_FOR_Release")]
        with tempfile.TemporaryDirectory() as build:
            for case, cache, config, configures, flags in rows:
                with self.subTest(case):
                    configured, _, measured = self.measure(ParentBuild(build, cache, config))
                    self.assertEqual(len(configured), int(configures), "configured again" if configures else "kept")
                    self.assertEqual(measured, flags, "compiled by the command that the build's configuration gives")


if __name__ == "__main__":
    unittest.main()
