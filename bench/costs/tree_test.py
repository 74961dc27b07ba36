#!/usr/bin/env python3
"""Unit tests of costs.tree: a build tree: its driver found, refused or made, and the program's link
command as each generator wrote it."""

import os
import re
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
from costs import cases, driver, steps, tree  # noqa: E402
from costs import figures as saved  # noqa: E402


class Trees(testing.Trees, unittest.TestCase):
    """A build tree's driver, as the build describes it: found, refused when missing or older
    than a file it is made from, and chosen by configuration under a multi-config generator."""

    @staticmethod
    def made_by(build):
        """The driver made as the build's driver target makes it."""
        tree.Build(build).make_driver()

    def test_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            with self.assertRaisesRegex(saved.Refusal, r"is not a build tree: configure it first \(cmake --preset "
                                                       r"default, for build-default\)"):
                tree.describe(Path(scratch, "nothing"))
            build, driver_path, source = self.tree(scratch, described=False)
            with self.assertRaisesRegex(saved.Refusal, r"bench/instruction_driver.json: this build has no instruction "
                                                       r"driver .*: configure it again \(cmake "):
                tree.describe(build)

    def test_stale_by_what_made_it_never_by_a_time(self):
        with tempfile.TemporaryDirectory() as scratch, tempfile.TemporaryDirectory() as bench:
            # Copies of the harness and the cases header that it includes, to edit.
            for name in ("lookup_instructions.cpp", "lookup_cases.h"):
                shutil.copyfile(cases.BENCH / name, Path(bench, name))
            patched = unittest.mock.patch.object(driver, "HARNESS", Path(bench, "lookup_instructions.cpp"))
            patched.start()
            self.addCleanup(patched.stop)
            build, driver_path, source = self.tree(scratch)
            command = re.escape(f"build it first (cmake --build {build} --target lookup_instructions)")
            with self.assertRaisesRegex(saved.Refusal, rf"lookup_instructions is not what this tree makes now: it is "
                                                       rf"not built; .*{command}"):
                tree.Build(build).built_driver()
            self.made_by(build)
            self.assertEqual(tree.Build(build).built_driver()["driver"], str(driver_path))
            # What the compiler read, and the link as linked, are in the record; nothing else is.
            record = driver.read_record(driver_path)
            self.assertEqual(sorted(Path(path).name for path in record["sources"]),
                             ["lookup_cases.h", "lookup_instructions.cpp", "lookup_key.h", cases.PROGRAM])
            self.assertEqual(record["link"][-3:], [f"{driver_path}.o", "-o", str(driver_path)])
            # A source touched (a branch switched and back) leaves it current.
            os.utime(source, ns=(2_000_000_000_000_000_000, 2_000_000_000_000_000_000))
            self.assertEqual(tree.Build(build).built_driver()["driver"], str(driver_path))
            link = build / "CMakeFiles" / "test_ro_vek_0001.dir" / "link.txt"
            kept = {path: path.read_bytes() for path in [build / "compile_commands.json", link, source,
                                                          Path(scratch, "lookup_key.h"), *Path(bench).iterdir()]}
            for case, change, why in [
                    ("the program edited", lambda: source.write_text('#include "lookup_key.h"\nint main() { }\n'),
                     rf"a file that it was made from changed \({cases.PROGRAM}\)"),
                    ("a header of the project edited", lambda: Path(scratch, "lookup_key.h").write_text("// slip\n"),
                     r"a file that it was made from changed \(lookup_key\.h\)"),
                    ("the build configured with other flags", lambda: (build / "compile_commands.json").write_text(
                        kept[build / "compile_commands.json"].decode().replace("-O3", "-fno-inline -O3")),
                     "it was made with the code flags '-O3 -DNDEBUG', and the tree's are '-fno-inline -O3 -DNDEBUG'"),
                    ("a link option added", lambda: link.write_text(
                        kept[link].decode().replace(" -o ", " -static-libstdc++ -o ")),
                     "it was linked by another command, and the program's is now '.* -static-libstdc\\+\\+ -o "),
                    ("the harness edited", lambda: Path(bench, "lookup_instructions.cpp").write_text(
                        '#include "lookup_cases.h"\n// edited\n'),
                     r"a file that it was made from changed \(lookup_instructions\.cpp\)"),
                    ("the cases header edited", lambda: Path(bench, "lookup_cases.h").write_text("// edited\n"),
                     r"a file that it was made from changed \(lookup_cases\.h\)"),
                    ("the driver changed since", lambda: driver_path.write_text("another"), "it changed since it was made"),
                    ("its record lost", lambda: driver.record_path(driver_path).unlink(),
                     "it has no record of what it was made from")]:
                with self.subTest(case):
                    self.made_by(build)
                    change()
                    with self.assertRaisesRegex(saved.Refusal, rf"is not what this tree makes now: {why}.*; .*{command}"):
                        tree.Build(build).built_driver()
                    # The build's driver target makes it again.
                    self.assertTrue(tree.Build(build).make_driver())
                    self.assertEqual(tree.Build(build).built_driver()["driver"], str(driver_path))
                    for path, data in kept.items():
                        path.write_bytes(data)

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


class Links(unittest.TestCase):
    """The program's link command, as each generator wrote it, and only the command that links
    the program's object: CMake's generators stand in, each by the file or the answer that it
    gives."""

    TARGET = "CMakeFiles/test_ro_vek_0001.dir"

    def test_each_generator_s_own_record(self):
        rows = [  # generator, the folder where the program's compile runs, its objects' folder, its output
            ("Unix Makefiles", "sub", self.TARGET, "test_ro_vek_0001"),
            ("Ninja", "", f"sub/{self.TARGET}", "sub/test_ro_vek_0001"),
            ("Ninja Multi-Config", "", f"sub/{self.TARGET}/Release", "sub/Release/test_ro_vek_0001"),
        ]
        for generator, where, objects, output in rows:
            with self.subTest(generator), tempfile.TemporaryDirectory() as top:
                Path(top, "CMakeCache.txt").write_text(f"CMAKE_GENERATOR:INTERNAL={generator}\n"
                                                       f"CMAKE_MAKE_PROGRAM:FILEPATH={top}/ninja\n")
                directory, program_object = Path(top, where), f"{objects}/test_ro_vek_0001.cpp.o"
                link = ["/usr/bin/c++", "-O3", "-DNDEBUG", "-static-libstdc++", program_object, "-o", output, "-lm"]
                if generator.startswith("Ninja"):
                    # Every command that makes the target: the compile first, then the link
                    # between a pre-link step and a post-build one.
                    manifest = "build-Release.ninja" if "Multi" in generator else "build.ninja"
                    answer = (f"/usr/bin/c++ -O3 -MD -MT {program_object} -MF {program_object}.d -o {program_object} "
                              f"-c /s/test_ro_vek_0001.cpp\n: && {' '.join(link)} && cd /b && cp {output} /elsewhere\n")
                    Path(top, "ninja").write_text(f"#!/bin/bash\n[ \"$*\" = '-C {directory} -f {manifest} -t commands "
                                                  f"test_ro_vek_0001' ] && cat <<'EOF'\n{answer}EOF\n")
                    Path(top, "ninja").chmod(0o755)
                else:
                    Path(directory, objects).mkdir(parents=True)
                    Path(directory, objects, "link.txt").write_text(" ".join(link) + " \n")
                compile_words = ["/usr/bin/c++", "-O3", "-o", program_object, "-c", "/s/test_ro_vek_0001.cpp"]
                self.assertEqual(tree.link_command(directory, compile_words, directory, "Release"), link)
        with tempfile.TemporaryDirectory() as top:
            Path(top, "CMakeCache.txt").write_text("CMAKE_GENERATOR:INTERNAL=Unix Makefiles\n")
            with self.assertRaisesRegex(saved.Refusal, r"cannot read the program's link command, .*link\.txt"):
                tree.link_command(top, ["c++", "-o", f"{self.TARGET}/p.o", "-c", "p.cpp"], top)
            with self.assertRaisesRegex(saved.Refusal, r"the program's object p\.o lies in no target's folder"):
                tree.link_command(top, ["c++", "-o", "p.o", "-c", "p.cpp"], top)
            Path(top, self.TARGET).mkdir(parents=True)
            Path(top, self.TARGET, "link.txt").write_text("c++ other.o -o p\n")
            with self.assertRaisesRegex(saved.Refusal, r"the build holds no command that links test_ro_vek_0001's "
                                                       r"object"):
                tree.link_command(top, ["c++", "-o", f"{self.TARGET}/p.o", "-c", "p.cpp"], top)


if __name__ == "__main__":
    unittest.main()
