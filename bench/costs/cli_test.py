#!/usr/bin/env python3
"""Unit tests of costs.cli: the command line end to end: saved files compared, the committed
baseline, --config, another tree's tool."""

import contextlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import baselines, cases, cli, gitrepo, revision, steps, tree  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import INDEX_CASES, TWICE, Trees, made, with_toolchain  # noqa: E402


def dearer_by_one(figures, name):
    """A copy of saved figures with the case `name` one instruction a lookup dearer, in its
    lookup's own code."""
    figures = json.loads(saved.render(figures), parse_float=Decimal)
    case = next(c for c in figures["cases"] if c["name"] == name)
    case.update(instructions_per_lookup=case["instructions_per_lookup"] + 1,
                instructions=case["instructions"] + case["lookups"])
    own = next(p for p in figures["parts"] if p["case"] == name and p["function"] == cases.lookup_function(name))
    own["instructions_per_lookup"] += 1
    return figures


class CommandLine(unittest.TestCase):
    """The command line, run in-process: saved files compared without measuring, the committed
    baseline and its fallback, and the refusals."""

    def run_tool(self, *arguments):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out):
            status = cli.run(list(arguments))
        return status, out.getvalue() + err.getvalue()

    def saved_file(self, scratch, name, figures):
        path = Path(scratch, name)
        path.write_text(saved.render(figures), encoding="utf-8")
        return str(path)

    def test_two_saved_files(self):
        with tempfile.TemporaryDirectory() as scratch:
            base = self.saved_file(scratch, "base.json", made())
            rows = [
                ("equal", [base, self.saved_file(scratch, "same.json", made())], 0, "Every case as in the baseline."),
                ("dearer", [base, self.saved_file(scratch, "dearer.json", made(parts=TWICE))], 1,
                 f"  cp {scratch}/dearer.json {base}"),
                ("another compiler", [base, self.saved_file(scratch, "other.json", with_toolchain(
                    made(map_lookup__position_1=176), compiler="GCC 13.1.0"))], 77, "Not compared"),
                ("no such baseline", [str(Path(scratch, "nothing.json")), base], 2, "instructions: no baseline "),
                ("a bad limit", [base, "-l", "1%", base], 2, "-l takes a percentage"),
            ]
            for case, arguments, status, text in rows:
                with self.subTest(case):
                    got, output = self.run_tool("-c", *arguments)
                    self.assertEqual(got, status, output)
                    self.assertIn(text, output)
                    self.assertNotIn(" -o ", output)

    def test_no_gain_to_keep_while_the_structure_fails(self):
        with tempfile.TemporaryDirectory() as scratch:
            faster = made(linear_lookup__position_136=Decimal(4000))
            faster["cases"][1]["string_compares"] = 4800
            base, now = self.saved_file(scratch, "b.json", made()), self.saved_file(scratch, "n.json", faster)
            got, output = self.run_tool("-c", base, now, "--markdown", f"{scratch}/v.md")
            self.assertEqual(got, 1, output)
            self.assertNotIn("Keep the gain", output)
            self.assertIn("No gain to keep while the structure check fails (below).", output)
            self.assertIn("  linear_lookup/position:136: 4800 string_compares in 1000 lookups, expected 136 a lookup", output)
            self.assertIn("**The structure check fails first**", Path(scratch, "v.md").read_text(encoding="utf-8"))
            # Cheaper with the structure sound: keep it.
            _, output = self.run_tool("-c", base, self.saved_file(scratch, "c.json", made(
                map_lookup__position_136=Decimal(170))))
            self.assertIn("Keep the gain: record the new figures.", output)

    def test_not_compared_names_the_side_and_the_command(self):
        """77 names the side measured elsewhere, and ends with the command that records."""
        with tempfile.TemporaryDirectory() as scratch:
            base = self.saved_file(scratch, "base.json", made())
            other = self.saved_file(scratch, "other.json", with_toolchain(made(map_lookup__position_1=176),
                                                                          compiler="GCC 13.1.0"))
            got, output = self.run_tool("-c", base, other)
            self.assertEqual(got, 77, output)
            rows = output.splitlines()
            said = " ".join(output.split())
            self.assertIn(f"and the baseline, {base}, was measured on another toolchain", said)
            self.assertIn('compiler: the baseline\'s "GCC 12.2.0", the build\'s "GCC 13.1.0"', said)
            record = rows.index("Record this toolchain's figures, review them and commit them:")
            self.assertEqual(rows[record + 1], f"  cp {other} {base}")

    def test_verdict_written_as_json_and_markdown(self):
        with tempfile.TemporaryDirectory() as scratch:
            base, now = self.saved_file(scratch, "b.json", made()), self.saved_file(scratch, "n.json", made(parts=TWICE))
            got, output = self.run_tool("-c", base, now, "--json", f"{scratch}/v.json", "--markdown", f"{scratch}/v.md")
            self.assertEqual(got, 1, output)
            data = json.loads(Path(scratch, "v.json").read_text(encoding="utf-8"))
            self.assertEqual((data["status"], [c["name"] for c in data["cases"] if c["outcome"] == "dearer"]),
                             (1, INDEX_CASES))
            self.assertTrue(Path(scratch, "v.md").read_text(encoding="utf-8").startswith(
                "### Instructions per lookup: dearer\n\n`map_lookup` is dearer: +41 instructions a lookup at "
                "position:136 (+23.429%), 4 of its 7 cases moved"))

    def test_committed_baseline(self):
        with tempfile.TemporaryDirectory() as scratch:
            # Without a build tree, saved figures are the plain build's, held to default.json as
            # committed; with no build to search, no --bisect is offered.
            committed = saved.read_figures(baselines.BASELINES / "default.json")
            for case, figures, status, said in [
                    ("as committed", committed, 0, r"(?m)^Every case as in the baseline\.$"),
                    ("a lookup dearer", dearer_by_one(committed, "map_lookup/workload"), 1,
                     r"(?ms)^map_lookup/workload +[0-9.]+ +[0-9.]+ +\+1 \(\+0\.[0-9]{3}%\)$.*"
                     r"^Dearer, a regression unless the change meant it: map_lookup/workload\.$")]:
                with self.subTest(case):
                    got, output = self.run_tool("-b", str(Path(scratch, "no-build")), "-C",
                                                self.saved_file(scratch, f"{status}.json", figures))
                    self.assertEqual(got, status, output)
                    self.assertIn("Against bench/baselines/default.json:", output)
                    self.assertRegex(output, said)
                    self.assertNotIn("--bisect", output)
            base = self.saved_file(scratch, "base.json", made())
            Path(scratch, "build").mkdir()
            Path(scratch, "build", "CMakeCache.txt").write_text("INSTRUCTIONS_BASELINE:STRING=none\n")
            got, output = self.run_tool("-b", str(Path(scratch, "build")), "-C", base)
            self.assertEqual(got, 77, output)
            self.assertIn("instructions: no baseline bench/baselines/none.json for this configuration", output)
            got, output = self.run_tool("-b", str(Path(scratch, "build")), "-C")
            self.assertEqual(got, 2, output)
            self.assertIn("/bench/instruction_driver.json: this build has no instruction driver", output)

    def test_another_toolchain_s_baseline_gives_way_to_the_commit_that_recorded_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            build = Path(scratch, "build")
            Trees().tree(scratch)
            described = build / "bench" / "instruction_driver.json"
            described.write_text(json.dumps({**json.loads(described.read_text()), "source": str(cases.ROOT)}))
            cache = build / "CMakeCache.txt"
            measured = self.saved_file(scratch, "now.json", with_toolchain(made(parts=TWICE), compiler="GCC 13.1.0",
                                                                           flags="-O2"))
            tool = __import__("shlex").join([str(cases.BENCH / "instructions.py"), "-b", str(build)])
            theirs = (with_toolchain(made(), compiler="GCC 13.1.0"), "abc1234")
            with unittest.mock.patch.object(baselines, "BASELINES", Path(scratch)):
                self.saved_file(scratch, "mine.json", made())
                cache.write_text("INSTRUCTIONS_BASELINE:STRING=mine\n")
                # The commit that last changed the baseline, built and measured here.
                with unittest.mock.patch.object(revision, "recorded_by", return_value="abc1234" + "0" * 33), \
                        unittest.mock.patch.object(gitrepo, "short_name", return_value="abc1234"), \
                        unittest.mock.patch.object(revision, "measure_revision", return_value=theirs) as measuring:
                    got, output = self.run_tool("-b", str(build), "-C", measured)
                self.assertEqual((got, measuring.call_args.args[1]), (1, "abc1234" + "0" * 33), output)
                # The build's other flags before all, then the diagnosis, then why this baseline was
                # taken, then the verdict.
                self.assertTrue(output.startswith("This build was made otherwise than "), output)
                self.assertIn("(flags: `-O2` here, `-O3 -DNDEBUG` there)", " ".join(output.split()))
                self.assertTrue(output.split("\n`", 1)[1].startswith("map_lookup` is dearer: "), output)
                note = " ".join(row.strip() for row in output.split("\nAgainst ")[0].split("\n\n")[-1].splitlines())
                self.assertEqual(note, f'{scratch}/mine.json was measured on another toolchain (compiler: "GCC 12.2.0" '
                                       'there, "GCC 13.1.0" here), so these figures are compared with the commit that '
                                       "recorded it, abc1234, built and measured here.")
                self.assertIn("Against abc1234, built and measured here:", output)
                self.assertEqual(output.splitlines()[-1], f"  {tool} --bisect")
                # The revision that INSTRUCTIONS_AGAINST names, where one is named.
                cache.write_text("INSTRUCTIONS_BASELINE:STRING=mine\nINSTRUCTIONS_AGAINST:STRING=v1\n")
                with unittest.mock.patch.object(gitrepo, "resolve", return_value=("abc1234" + "0" * 33, "abc1234")), \
                        unittest.mock.patch.object(revision, "measure_revision", return_value=theirs) as measuring:
                    got, output = self.run_tool("-b", str(build), "-C", measured)
                self.assertEqual((got, measuring.call_args.args[1]), (1, "abc1234" + "0" * 33), output)
                self.assertIn("Against v1 (abc1234), built and measured here:", output)
                self.assertEqual(output.splitlines()[-1], f"  {tool} --bisect v1")
                # Where the commit that recorded it cannot be had, refused, never skipped nor measured
                # on this tree's files instead.
                cache.write_text("INSTRUCTIONS_BASELINE:STRING=mine\n")
                why = "the commit that recorded mine.json is not in this shallow clone: fetch the history first"
                with unittest.mock.patch.object(revision, "recorded_by", side_effect=saved.Refusal(why)), \
                        unittest.mock.patch.object(revision, "measure_revision") as measuring:
                    got, output = self.run_tool("-b", str(build), "-C", measured)
                self.assertEqual((got, measuring.called), (2, False), output)
                self.assertIn(why, output)

    def test_statuses_that_hold(self):
        with tempfile.TemporaryDirectory() as scratch:
            base, now = self.saved_file(scratch, "b.json", made()), self.saved_file(scratch, "n.json", made(parts=TWICE))
            # An empty name (an unset variable in a CI step) is refused, never taken as no option.
            for arguments in (["--against", ""], ["-c", "", now], ["-c", base, now, "-l", ""],
                              ["-c", base, now, "--json", ""], ["--bisect", ""], ["--history", ""], ["-b", "", "-C"],
                              ["-c", base, ""]):
                with self.subTest(arguments), contextlib.redirect_stderr(io.StringIO()) as err, \
                        self.assertRaises(SystemExit) as raised:
                    cli.run(arguments)
                self.assertEqual(raised.exception.code, 2)
                self.assertIn("is empty", err.getvalue())
            # A reader that went away turns no verdict into a pass. The rows' tools run side by side.
            started = []
            for case, figures, status in [("dearer", now, 1), ("as before", base, 2)]:
                read, write = os.pipe()
                os.close(read)
                try:
                    started.append((case, status, subprocess.Popen(
                        [sys.executable, "-B", str(cases.BENCH / "instructions.py"), "-c", base, figures],
                        stdout=write, stderr=subprocess.PIPE, text=True)))
                finally:
                    os.close(write)
            for case, status, ran in started:
                with self.subTest(case):
                    _, err = ran.communicate()
                    self.assertEqual(ran.returncode, status, err)
                    self.assertIn("the output was closed before the verdict was written whole", err)

    def test_a_revision_is_refused_before_anything_is_built(self):
        with tempfile.TemporaryDirectory() as scratch:
            Path(scratch, "CMakeCache.txt").write_text("INSTRUCTIONS_BASELINE:STRING=default\n")
            with unittest.mock.patch.object(tree.Build, "build_driver", side_effect=AssertionError("built")):
                got, output = self.run_tool("-b", scratch, "--against", "no-such-revision-here")
            self.assertEqual(got, 2, output)
            self.assertRegex(output, "instructions: (no revision no-such-revision-here in |this clone is shallow and "
                                     "does not hold no-such-revision-here)")

    def test_a_tree_configured_otherwise_records_no_baseline(self):
        """-u from a tree of the default preset configured Debug is refused before anything is built
        or measured, naming the preset that records its baseline; every committed file stays."""
        with tempfile.TemporaryDirectory() as scratch:
            build, _, _ = Trees().tree(scratch)
            described = build / "bench" / "instruction_driver.json"
            described.write_text(json.dumps({**json.loads(described.read_text()), "source": str(cases.ROOT)}))
            (build / "CMakeCache.txt").write_text("CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_CXX_COMPILER:FILEPATH=g++\n"
                                                 "INSTRUCTIONS_BASELINE:STRING=default\n")
            with unittest.mock.patch.object(tree.Build, "build_driver", side_effect=AssertionError("built")), \
                    unittest.mock.patch.object(baselines, "record", side_effect=AssertionError("recorded")):
                got, output = self.run_tool("-b", str(build), "-u")
            self.assertEqual(got, 2, output)
            self.assertIn("is configured otherwise than the preset that records default.json (CMAKE_BUILD_TYPE debug "
                          "here, release in the preset default)", output)
            self.assertIn("cmake --preset default, then bench/instructions.py -b build-default -u", output)

    def test_saved_figures_of_another_configuration_are_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            other = self.saved_file(scratch, "clang.json", {"configuration": "clang", **made()})
            for mode in ("-u", "-C"):
                with self.subTest(mode):
                    got, output = self.run_tool("-b", str(Path(scratch, "no-build")), mode, other)
                    self.assertEqual(got, 2, output)
                    self.assertIn("holds the figures of the configuration clang, not of default", output)

    def test_options_that_cannot_go_together(self):
        for arguments in (["-c", "a.json", "-C"], ["-u", "-C"], ["-o", "a.json", "b.json"], ["-U", "-u"],
                          ["--against", "HEAD", "-C"], ["--json", "v.json"], ["--bisect", "--history"],
                          ["--bisect", "HEAD", "-C"], ["--history", "-s"],
                          ["--no-build", "saved.json"], ["-s", "-C"], ["-s", "-c", "b.json"], ["-s", "--against", "HEAD"],
                          ["-s", "-u"], ["-s", "--json", "v.json"]):
            with self.subTest(" ".join(arguments)), self.assertRaises(SystemExit) as stopped, \
                    contextlib.redirect_stderr(io.StringIO()) as err:
                cli.run(arguments)
            self.assertEqual(stopped.exception.code, 2)
            self.assertIn("cannot go together", err.getvalue())

    def test_every_option_has_its_help(self):
        for action in cli.parser()._actions:  # pylint: disable=protected-access
            with self.subTest(action.dest):
                self.assertTrue(action.help)
        build = next(a for a in cli.parser()._actions if a.dest == "build")  # pylint: disable=protected-access
        self.assertIn("(default: build-default in the source tree", build.help)

    def test_the_default_build_is_the_source_tree_s(self):
        with tempfile.TemporaryDirectory() as elsewhere, contextlib.chdir(elsewhere):
            self.assertEqual(cli.arguments([]).build, cases.ROOT / "build-default")

    def test_an_unexpected_error_is_one_line_and_status_2(self):
        with unittest.mock.patch.object(cli, "main", side_effect=OSError(28, "No space left on device")):
            status, output = self.run_tool("-c", "a", "b")
        self.assertEqual((status, output), (2, "instructions: unexpected error: OSError: [Errno 28] No space left "
                                               "on device\n"))

    def test_interrupted_is_its_own_status(self):
        """Ctrl-C or a termination signal: said, and 130, never a verdict's status."""
        for stop in (KeyboardInterrupt(), steps.Interrupted("stopped by signal 15")):
            with self.subTest(type(stop).__name__), unittest.mock.patch.object(cli, "main", side_effect=stop):
                self.assertEqual(self.run_tool("-c", "a", "b"), (130, "instructions: interrupted\n"))

    def test_utf8_whatever_the_locale(self):
        run = subprocess.run([sys.executable, "-B", str(cases.BENCH / "instructions.py"), "--cases"],
                             capture_output=True, check=False, env={**os.environ, "LC_ALL": "POSIX", "PYTHONUTF8": "0"})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"map_lookup/workload\tmap_lookup\t407\tworkload", run.stdout)


class ConfigOfABuild(unittest.TestCase):
    """--config names a configuration that the build makes: on a single-config build its own
    build type (any case, as CMake takes it) or nothing, as CMake's tests give it
    (--config=$<CONFIG>, empty in a parent that names no build type); any other is refused."""

    def test_refused_unless_the_build_makes_it(self):
        rows = [("a single-config Release build", None, "Release", ["--config", "Bogus"], 2),
                ("", None, "Release", ["--config", "Debug"], 2),
                ("", None, "Release", ["--config", "Release"], 0),
                ("", None, "Release", ["--config", "release"], 0),
                ("", None, "Release", ["--config="], 0),
                ("", None, "Release", [], 0),
                ("a parent that names no build type", None, "", ["--config="], 0),
                ("", None, "", ["--config", "Release"], 2),
                ("a multi-config build", "Release", "Release", ["--config", "Release"], 0)]
        case = ""
        for named, multi, own, arguments, status in rows:
            case = named or case
            with self.subTest(case, arguments=arguments), tempfile.TemporaryDirectory() as scratch:
                build, _, _ = Trees().tree(scratch, multi=multi)
                if not multi:
                    description = build / "bench" / "instruction_driver.json"
                    description.write_text(json.dumps({**json.loads(description.read_text()), "config": own}))
                out, err = io.StringIO(), io.StringIO()
                with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out), \
                        unittest.mock.patch.object(cases, "ROOT", Path(scratch)):
                    got = cli.run(["-b", str(build), *arguments, "--flags", cases.PROGRAM])
                self.assertEqual(got, status, err.getvalue())
                if status == 0:
                    self.assertEqual(out.getvalue(), "-O3 -DNDEBUG\n")
                elif not multi:
                    self.assertEqual(err.getvalue(), f"instructions: {build} is a single-config build of "
                                                     f"{own or 'no build type'}, so --config {arguments[-1]} names a "
                                                     "configuration that it does not make: leave --config out"
                                                     + (f" (or name {own})\n" if own else "\n"))


class AnotherTreesTool(unittest.TestCase):
    """A build configured from another source tree is measured by that tree's own tool, given
    the whole command line as it was typed, whatever the order of its options."""

    def test_a_tree_without_the_tool_is_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            build, _, _ = Trees().tree(scratch)
            elsewhere = Path(scratch).resolve()
            with unittest.mock.patch.object(cases, "ROOT", Path(scratch, "not-the-source")):
                status, output = CommandLine.run_tool(self, "-b", str(build), "-C")
        self.assertEqual((status, output), (2, f"instructions: {build} was configured from {elsewhere}, which has no "
                                               "bench/instructions.py to measure it\n"))

    def test_the_whole_command_line_goes_to_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            other = Path(scratch, "other")
            (other / "bench").mkdir(parents=True)
            (other / "bench" / "instructions.py").write_text(
                "import json, sys\nprint(json.dumps(sys.argv[1:]))\nsys.exit(5)\n")
            build = Path(scratch, "build")
            (build / "bench").mkdir(parents=True)
            (build / "CMakeCache.txt").write_text("CMAKE_BUILD_TYPE:STRING=Release\n")
            (build / "bench" / "instruction_driver.json").write_text(json.dumps(
                {"driver": str(build / "bench" / "lookup_instructions"), "target": "lookup_instructions",
                 "build": str(build), "source": str(other), "program": str(other / cases.PROGRAM),
                 "program_dir": str(other), "flags": []}))
            # The rows' tools run side by side.
            started = [(arguments, subprocess.Popen([sys.executable, "-B", str(cases.BENCH / "instructions.py"),
                                                     *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                    text=True))
                       for arguments in (["-C", "-b", str(build)], ["-b", str(build), "-C"],
                                         ["--markdown", "v.md", "-b", str(build), "--against", "HEAD~1"])]
            for arguments, ran in started:
                with self.subTest(arguments):
                    out, err = ran.communicate()
                    self.assertEqual((ran.returncode, json.loads(out)), (5, arguments), err)


if __name__ == "__main__":
    unittest.main()
