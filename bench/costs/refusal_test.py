#!/usr/bin/env python3
"""Unit tests of costs.refusal: each thing that keeps a verdict from being given, named with its
cause and status 2."""

import contextlib
import io
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import baselines, cases, cli, gitrepo, inlining, search_steps, tree  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import TWICE, git, made, with_toolchain  # noqa: E402


class CausesNamed(unittest.TestCase):
    """Each thing that keeps a verdict from being given, named with its cause and status 2:
    a tool that is not installed, a field that does not parse, an option's value."""

    def run_tool(self, *arguments):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out):
            try:
                status = cli.run(list(arguments))
            except SystemExit as stopped:
                status = stopped.code
        return status, " ".join((out.getvalue() + err.getvalue()).split())

    def test_malformed_fields(self):
        with tempfile.TemporaryDirectory() as scratch:
            build = Path(scratch, "build")
            (build / "bench").mkdir(parents=True)
            (build / "CMakeCache.txt").write_text("INSTRUCTIONS_BASELINE:STRING=default\n")
            program = str(cases.ROOT / cases.PROGRAM)
            sound = {"driver": str(build / "driver"), "target": "lookup_instructions", "build": str(build),
                     "config": "Release", "multi_config": False, "source": str(cases.ROOT), "program": program,
                     "program_dir": str(cases.ROOT), "flags": []}
            entry = {"directory": str(build), "command": f"g++ -O3 -c {program}", "file": program}
            other = {"directory": str(build), "command": "g++ -c x.cpp", "file": "x.cpp"}
            # (case, the description's changes, the compile commands, what is said)
            for case, changes, commands, said in [
                    ("the driver a number", {"driver": 5}, [entry],
                     'instruction_driver.json: its "driver" is not a path: configure the build again'),
                    ("the flags not a list", {"flags": "-O3"}, [entry], 'its "flags" is not a list of words'),
                    ("multi_config not true or false", {"multi_config": "no"}, [entry],
                     'its "multi_config" is not true or false'),
                    ("a file a number, in an entry the verdict does not need", {}, [entry, {**other, "file": 5}],
                     'compile_commands.json: entry 2\'s "file" is not a path: configure the build again'),
                    ("a command with an open quotation", {}, [{**other, "command": "g++ '-c x.cpp"}, entry],
                     'entry 1\'s "command" is not a command line\'s words (No closing quotation)'),
                    ("arguments not words", {}, [entry, {**other, "arguments": ["g++", 3]}],
                     'entry 2\'s "arguments" is not a list of words'),
                    ("the program's command empty", {}, [{**entry, "command": ""}],
                     f"the compile command of {program} is empty, so no driver can be made from it"),
                    ("not JSON", {}, "[{", "compile_commands.json is not JSON")]:
                with self.subTest(case):
                    (build / "bench" / "instruction_driver.json").write_text(json.dumps({**sound, **changes}))
                    (build / "compile_commands.json").write_text(
                        commands if isinstance(commands, str) else json.dumps(commands))
                    # The description is read first; the compile commands where a source's flags are asked.
                    asked = ["--flags", program] if commands != [entry] else ["--no-build", "-o", f"{scratch}/o.json"]
                    status, output = self.run_tool("-b", str(build), *asked)
                    self.assertEqual(status, 2, output)
                    self.assertIn(said, output)
                    self.assertNotIn("unexpected error", output)

    def test_a_baseline_s_flags_with_an_open_quotation(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch, "default.json")
            path.write_text(saved.render(with_toolchain(made(), flags="-O3 '-DNDEBUG")), encoding="utf-8")
            for arguments in (["-c", str(path), str(path)], ["--cases", str(path)]):
                with self.subTest(arguments[0]):
                    status, output = self.run_tool(*arguments)
                    self.assertEqual(status, 2, output)
                    self.assertIn(f"{path} is not a file of instruction counts, as saved by -o: its toolchain's "
                                  "flags are not a command line's words (No closing quotation)", output)

    def test_option_values(self):
        with tempfile.TemporaryDirectory() as scratch:
            base = Path(scratch, "b.json")
            base.write_text(saved.render(made()), encoding="utf-8")
            # (the options, what is said): a limit read wherever it is given, an empty file name refused.
            for arguments, said in [
                    (["-u", "-l", "abc"], "-l takes a percentage, such as 1 or 0.5: 'abc'"),
                    (["-l", "abc", str(base)], "-l takes a percentage"),
                    (["-s", "-l", "1%", str(base)], "-l takes a percentage"),
                    (["--history", "-l", "x"], "-l takes a percentage"),
                    (["-c", str(base), str(base), "--markdown", ""], "argument --markdown: the file is empty")]:
                with self.subTest(" ".join(arguments)), unittest.mock.patch.object(
                        tree.Build, "build_driver", side_effect=AssertionError("measured")):
                    status, output = self.run_tool(*arguments)
                    self.assertEqual(status, 2, output)
                    self.assertIn(said, output)

    def test_missing_tools(self):
        which = shutil.which
        # (case, the tool not installed, the options, what is said)
        for case, tool, arguments, said in [
                ("--bisect without git", "git", ["--bisect"], gitrepo.NO_GIT),
                ("--history without git", "git", ["--history"], gitrepo.NO_GIT),
                ("--against without git", "git", ["--against", "HEAD"], gitrepo.NO_GIT)]:
            with self.subTest(case), unittest.mock.patch.object(
                    shutil, "which", lambda name, tool=tool: None if name == tool else which(name)):
                status, output = self.run_tool(*arguments)
                self.assertEqual(status, 2, output)
                self.assertIn(said, output)
                self.assertNotIn("unexpected error", output)

    def test_a_shallow_clone_s_history(self):
        with tempfile.TemporaryDirectory() as scratch:
            origin, clone = Path(scratch, "origin"), Path(scratch, "clone")
            origin.mkdir()
            git(origin, "init", "-q")
            for text in ("int main() {}\n", "int main() { return 0; }\n"):
                (origin / cases.PROGRAM).write_text(text)
                git(origin, "add", ".")
                git(origin, "commit", "-q", "-m", "the program")
            subprocess.run(["git", "clone", "-q", "--depth", "1", f"file://{origin}", str(clone)], check=True)
            with unittest.mock.patch.object(cases, "ROOT", clone), \
                    self.assertRaisesRegex(saved.Refusal, r"this clone is shallow, so its history is cut"):
                search_steps.range_steps(cli.arguments(["--history"]))

    def test_recorded_without_addr2line(self):
        """Figures measured without addr2line keep the lines and the machine code recorded, and
        say so; the new figures are recorded."""
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "default.json"
            lines = [{"case": "linear_lookup/position:1", "line": "test_ro_vek_0001.cpp:80",
                      "instructions_per_lookup": 41, "text": "x", "under": ""}]
            code = [{"function": "map_lookup(char const*)", "instruction": "ret"}]
            baselines.record(path, {**made(), "lines": lines, "code": code})
            # Read without addr2line, the inlined code lands on the line above: `{`.
            unattributed = [{"case": "linear_lookup/position:1", "line": "test_ro_vek_0001.cpp:79",
                             "instructions_per_lookup": 41, "text": "{"}]
            now = {**made(parts=TWICE), "lines": unattributed,
                   "code": [{"function": "f", "instruction": "nop"}], "without": inlining.WITHOUT}
            said = baselines.record(path, now)
            kept = saved.read_figures(path)
            self.assertEqual((kept.get("lines"), kept.get("code")), (lines, code))
            self.assertEqual(kept["cases"], made(parts=TWICE)["cases"])
            self.assertIn("The lines, with the library code inlined beneath each, are the ones recorded before: "
                          "addr2line is not installed", said)

    def test_a_compiler_that_fails_says_its_own_error(self):
        said = {("clang++", "--version"): "clang++: error: unable to execute command: Segmentation fault"}
        missing = baselines.lacking(["clang", "libcxx"], run=lambda command: said.get(tuple(command), True))
        # libc++ is not tried with a compiler that fails.
        self.assertEqual(missing, [("clang", "clang++", "clang", said[("clang++", "--version")]),
                                   ("libcxx", "clang++", "clang", said[("clang++", "--version")])])
        text = baselines.lacking_text(missing)
        self.assertIn("the configurations clang and libcxx need clang++, which fails: clang++: error: unable to "
                      "execute command: Segmentation fault: mend it", text)
        self.assertNotIn("install it", text)
        absent = baselines.lacking(["clang"], run=lambda command: False)
        self.assertIn("needs clang++: install it (sudo apt-get install -y clang)", baselines.lacking_text(absent))


if __name__ == "__main__":
    unittest.main()
