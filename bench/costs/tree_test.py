#!/usr/bin/env python3
"""Unit tests of costs.tree: a build tree: its driver found or refused, and current as the build tool
says, under each generator."""

import shutil
import signal
import sys
import tempfile
import time
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import testing  # noqa: E402
from costs import steps, tree  # noqa: E402
from costs import figures as saved  # noqa: E402


class Trees(testing.Trees, unittest.TestCase):
    """A build tree's driver, as the build describes it: found, refused when missing or older
    than a file it is made from, and chosen by configuration under a multi-config generator."""

    def test_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            with self.assertRaisesRegex(saved.Refusal, r"is not a build tree: configure it first \(cmake --preset "
                                                       r"default, for build-default\)"):
                tree.describe(Path(scratch, "nothing"))
            build, driver_path, source = self.tree(scratch, described=False)
            with self.assertRaisesRegex(saved.Refusal, r"bench/instruction_driver.json: this build has no instruction "
                                                       r"driver .*: configure it again \(cmake "):
                tree.describe(build)

    def test_a_step_stopped_takes_its_children_with_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            pid_file = Path(scratch, "pid")
            # As the tool's own handler of SIGTERM does, once: at the first tick after one that saw
            # the step running (its child started, the step waiting for it), never while the step
            # is still being started.
            seen = []

            def stop(*_):
                if seen:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    raise steps.Interrupted()
                running = steps._RUNNING  # pylint: disable=protected-access
                if running and pid_file.is_file() and pid_file.read_text().strip():
                    seen.append(True)
            previous = signal.signal(signal.SIGALRM, stop)
            try:
                signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
                with self.assertRaises(steps.Interrupted):
                    steps.run_step(["bash", "-c", f"sleep 30 & echo $! > {pid_file}; wait"], "sleeping")
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
                signal.signal(signal.SIGALRM, previous)
            grandchild = int(pid_file.read_text())
            for _ in range(100):
                try:  # gone, or a zombie that no one has reaped yet
                    if Path(f"/proc/{grandchild}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z":
                        break
                except (FileNotFoundError, ProcessLookupError):
                    break
                time.sleep(0.02)
            else:
                self.fail(f"the build's own child {grandchild} outlived the tool")

    def test_multi_config(self):
        with tempfile.TemporaryDirectory() as scratch:
            build, _, _ = self.tree(scratch, multi="Release")
            with self.assertRaisesRegex(saved.Refusal, r"is a multi-config build: name its configuration with --config "
                                                       r"\(Release\)"):
                tree.describe(build)
            described = tree.describe(build, "Release")
            self.assertEqual(tree.build_command(described), ["cmake", "--build", str(build), "--config", "Release",
                                                             "--target", "lookup_instructions"])


@unittest.skipUnless(shutil.which("cmake") and shutil.which("c++"), "cmake or a compiler is not installed")
class Current(unittest.TestCase):
    """A driver is current when the build tool would make nothing of it: under each generator, a
    real project whose target stands for the driver, in a folder whose path holds a space, made
    stale by each kind of change."""

    LISTS = """cmake_minimum_required(VERSION 3.25)
project(p LANGUAGES CXX)
add_executable(lookup_instructions main.cpp)
target_compile_options(lookup_instructions PRIVATE {flags})
"""

    def test_current_as_the_build_tool_says(self):
        generators = ["Unix Makefiles"] + (["Ninja", "Ninja Multi-Config"] if shutil.which("ninja") else [])
        for generator in generators:
            with self.subTest(generator), tempfile.TemporaryDirectory() as scratch:
                source, build = Path(scratch, "sp ace", "s"), Path(scratch, "sp ace", "b")
                source.mkdir(parents=True)
                (source / "CMakeLists.txt").write_text(self.LISTS.format(flags="-O2"))
                (source / "key.h").write_text("// the key\n")
                (source / "main.cpp").write_text('#include "key.h"\nint main() {}\n')
                steps.run_step(["cmake", "-S", str(source), "-B", str(build), "-G", generator], "configuring")
                multi = "Multi" in generator
                driver_path = build / ("Release/lookup_instructions" if multi else "lookup_instructions")
                described = {"driver": str(driver_path), "target": "lookup_instructions", "build": str(build),
                             "config": "Release" if multi else "", "multi_config": multi}
                self.assertEqual(tree.stale(described, generator), "it is not built")
                for case, change in [("a header edited", lambda: (source / "key.h").write_text("// slipped\n")),
                                     ("the program edited", lambda: (source / "main.cpp").write_text(
                                         '#include "key.h"\nint main() { return 0; }\n')),
                                     ("a flag of the target", lambda: (source / "CMakeLists.txt").write_text(
                                         self.LISTS.format(flags="-O1")))]:
                    with self.subTest(case):
                        steps.run_step(tree.build_command(described), "building")
                        self.assertIsNone(tree.stale(described, generator))
                        time.sleep(0.02)  # the next write gets a later time than the build's, to the nanosecond
                        change()
                        self.assertIsNotNone(tree.stale(described, generator))


if __name__ == "__main__":
    unittest.main()
