#!/usr/bin/env python3
"""Unit tests of costs.configure: another commit configured as the build was, inside a parent where
the build was, and configured again only where the build's configuration changed."""

import json
import shutil
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, configure, revision  # noqa: E402
from costs.testing import TOOLCHAIN, commits, git, made, with_toolchain  # noqa: E402


class ParentBuild:
    """A build tree as a Measurer reads it: its cache, and the configuration measured."""

    def __init__(self, path, cache, config="Release"):
        self.path, self.cache, self.config = Path(path), cache, config

    def description(self):
        return {"config": self.config}


def cache(build_type="Release", flags="", top_level="ON", **more):
    found = {"CMAKE_GENERATOR": ("INTERNAL", "Unix Makefiles"), "CMAKE_BUILD_TYPE": ("STRING", build_type),
             "CMAKE_CXX_FLAGS": ("STRING", flags)}
    if top_level is not None:
        found["test_ro_vek_0001_IS_TOP_LEVEL"] = ("STATIC", top_level)
    return {**found, **{name: ("PATH", value) for name, value in more.items()}}


class Planned(unittest.TestCase):
    """Where a revision is configured from, and with what: its checkout at the top, the parent's
    tree at that revision where the repository holds the parent, the parent as it is (the project's
    source moved to the checkout) where it does not; every path into the build tree or the
    repository moved to the revision's."""

    def test_plan(self):
        repository, checkout, binary = "/r", "/w/source", "/w/build"
        rows = [
            ("at the top", cache(CMAKE_HOME_DIRECTORY="/r"), "/r", "/w/source", None),
            ("at the top, below the repository's top", cache(CMAKE_HOME_DIRECTORY="/r/guard"), "/r/guard",
             "/w/source/guard", None),
            ("a parent in the repository, at that revision",
             cache(top_level="OFF", CMAKE_HOME_DIRECTORY="/r"), "/r/guard", "/w/source", ("GUARD", None)),
            ("a parent outside, its path to the project moved",
             cache(top_level="OFF", CMAKE_HOME_DIRECTORY="/p", GUARD_SOURCE="/r"), "/r", "/p",
             ("GUARD_SOURCE", "/w/source")),
            ("a path into the build tree, inside the repository",
             cache(CMAKE_HOME_DIRECTORY="/r", CMAKE_CACHEFILE_DIR="/r/build-default",
                   FETCHCONTENT_BASE_DIR="/r/build-default/_deps"), "/r", "/w/source",
             ("FETCHCONTENT_BASE_DIR", "/w/build/_deps")),
        ]
        for case, found, project, source, moved in rows:
            with self.subTest(case):
                made = configure.plan(found, repository, project, checkout, binary)
                command = made.command
                self.assertEqual(command[command.index("-S") + 1], source)
                self.assertEqual(made.project, str(Path(checkout, Path(project).relative_to(repository))))
                if moved and moved[1]:
                    self.assertIn(f"-D{moved[0]}:PATH={moved[1]}", command)
                if found["test_ro_vek_0001_IS_TOP_LEVEL"][1] == "OFF":
                    self.assertIn(f"-DFETCHCONTENT_SOURCE_DIR_TEST_RO_VEK_0001:PATH={made.project}", command)
                # The revision's own words last, over whatever the cache said.
                self.assertEqual(command[-len(configure.OWN):], [f"-D{n}:{v}" for n, v in configure.OWN.items()])
                self.assertIn(f"-DCMAKE_PROJECT_test_ro_vek_0001_INCLUDE:FILEPATH={configure.REVISION_INCLUDE}",
                              command)

    def test_a_compiler_cache_where_installed(self):
        for which, launcher in ((lambda name: f"/usr/bin/{name}", True), (lambda name: None, False)):
            with self.subTest(launcher=launcher), unittest.mock.patch.object(shutil, "which", which):
                command = configure.plan(cache(), "/r", "/r", "/w/source", "/w/build").command
                self.assertEqual("-DCMAKE_CXX_COMPILER_LAUNCHER:STRING=ccache" in command, launcher)
        with unittest.mock.patch.object(shutil, "which", lambda name: f"/usr/bin/{name}"):
            own = cache(CMAKE_CXX_COMPILER_LAUNCHER="distcc")
            self.assertNotIn("-DCMAKE_CXX_COMPILER_LAUNCHER:STRING=ccache",
                             configure.plan(own, "/r", "/r", "/w/source", "/w/build").command)

    def test_moved(self):
        places = {"/r/build": "/r/build/bench/w/0/build", "/r": "/w"}
        for text, moved in [("/r", "/w"), ("/r/a;/r/build/_deps", "/w/a;/r/build/bench/w/0/build/_deps"),
                            ("/rx", "/rx"), ("-DX=/r/y", "-DX=/w/y"), ("/usr/bin/c++", "/usr/bin/c++")]:
            with self.subTest(text):
                self.assertEqual(configure.moved(text, places), moved)

    def test_the_project_must_come_from_the_checkout(self):
        made = configure.Plan([], "/w/source")
        configure.check_placed({"test_ro_vek_0001_SOURCE_DIR": ("STATIC", "/w/source/")}, made)
        for found in ({"test_ro_vek_0001_SOURCE_DIR": ("STATIC", "/r")}, {}):
            with self.subTest(found=found), self.assertRaises(configure.Refusal):
                configure.check_placed(found, made)


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class ConfiguredAgain(unittest.TestCase):
    """A worker's build tree configured once for the build's configuration, then built again for
    each commit; configured again from nothing where the build's configuration changed; a build
    that fails in the kept tree tried once from nothing. CMake and the build stand in."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.repository = Path(cls.scratch.name, "r")
        cls.repository.mkdir()
        git(cls.repository, "init", "-q")
        cls.commits = commits(cls.repository, [("the program", {cases.PROGRAM: "int main() {}\n"}),
                                               ("words", {"README.md": "a\n"})])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def measure(self, build, commit, fail_kept_build=False):
        steps = []

        def run_step(command, what, cwd=None):
            if "-S" in command:
                binary = Path(command[command.index("-B") + 1])
                source = command[command.index("-S") + 1]
                flags = next(w for w in command if w.startswith("-DCMAKE_CXX_FLAGS:")).split("=", 1)[1]
                (binary / "bench").mkdir(parents=True, exist_ok=True)
                (binary / "CMakeCache.txt").write_text(f"test_ro_vek_0001_SOURCE_DIR:STATIC={source}\n"
                                                       f"test_ro_vek_0001_BINARY_DIR:STATIC={binary}\n")
                (binary / "bench" / "instruction_driver.json").write_text(json.dumps({
                    "driver": str(binary / "driver"), "target": "lookup_instructions", "build": str(binary),
                    "source": source, "program": "p", "program_dir": source, "flags": []}))
                (binary / "compile_commands.json").write_text(json.dumps([{
                    "file": "/t/bench/lookup_instructions.cpp", "directory": str(binary),
                    "command": f"c++ -O3 {flags} -o CMakeFiles/lookup_instructions.dir/x.o -c x.cpp"}]))
                steps.append("configure")
            else:
                binary = Path(command[command.index("--build") + 1])
                steps.append("build")
                if fail_kept_build and steps.count("configure") == 0:
                    raise revision.Failed("building failed", 2, "gmake: *** [all] Error 2")
                (binary / "driver").write_text("a driver")
            return ""

        with unittest.mock.patch.object(revision, "run_step", run_step), \
                unittest.mock.patch.object(revision, "measure_driver", lambda d, flags, p, source: with_toolchain(
                    made(), flags=" ".join(flags))), \
                revision.measurer(self.repository, build, TOOLCHAIN) as measuring:
            figures = measuring.measure(commit, Path(self.scratch.name, "profiles"))
        return steps, figures["toolchain"]["flags"]

    def test_configured_again_only_for_another_configuration(self):
        with tempfile.TemporaryDirectory() as build:
            rows = [("the build", cache(), self.commits[0], False, ["configure", "build"], "-O3"),
                    ("another commit", cache(), self.commits[1], False, ["build"], "-O3"),
                    ("configured with other flags", cache(flags="-fno-inline"), self.commits[1], False,
                     ["configure", "build"], "-O3 -fno-inline"),
                    ("a kept build that fails, tried from nothing", cache(flags="-fno-inline"), self.commits[0], True,
                     ["build", "configure", "build"], "-O3 -fno-inline")]
            for case, found, commit, fail, steps, flags in rows:
                with self.subTest(case):
                    shutil.rmtree(Path(build, "bench", "instructions.store"), ignore_errors=True)
                    self.assertEqual(self.measure(ParentBuild(build, found), commit, fail), (steps, flags))


if __name__ == "__main__":
    unittest.main()
