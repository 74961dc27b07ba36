#!/usr/bin/env python3
"""Unit tests of bench/instructions.py on made-up figures, dumps and commands: each verdict,
each refusal, the exactness of every figure and the bytes it records. Nothing is measured.
INSTRUCTIONS_TOOL names another file to test in its place, for the canary that proves these
tests can fail."""

import copy
import importlib.util
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from decimal import Decimal
from pathlib import Path

TOOL_PATH = Path(os.environ.get("INSTRUCTIONS_TOOL") or Path(__file__).with_name("instructions.py"))
location = importlib.util.spec_from_file_location("instructions", TOOL_PATH)
tool = importlib.util.module_from_spec(location)
location.loader.exec_module(tool)

BUILD_ID = "93ac61ec5a8eb1396f9fbd350e3169a558528a40"
REBUILT = "f87f3a7b00000000000000000000000000000000"
TOOLCHAIN = {
    "compiler": "GCC 12.2.0",
    "c_library": f"glibc 2.36, libc.so.6, build-id {BUILD_ID}",
    "cxx_library": "libstdc++ 20220819, libstdc++.so.6.0.30, build-id 289ee39f",
    "valgrind": "valgrind-3.19.0",
    "cpu": "Intel(R) Core(TM) i7-4910MQ CPU @ 2.90GHz",
    "flags": "-O3 -DNDEBUG",
}


def figures(**per_lookup):
    """Made-up figures of every case, as -o saves them: the scan 30 instructions an entry, the
    index 175, each with the calls that it must make; `per_lookup` overrides a case's figure,
    with / in its name written as __ and : as _."""
    cases, events = tool.project_cases()
    made = []
    for name, lookup, position, kind in cases:
        lookups = 8000 if kind == "workload" else 1000
        scan = lookup == "linear_lookup"
        figure = per_lookup.get(name.replace("/", "__").replace(":", "_"),
                                30 * position if scan else 175)
        made.append({"name": name, "instructions_per_lookup": figure, "lookups": lookups,
                     "instructions": int(figure * lookups),
                     "string_compares": min(position, events) * lookups if scan else 0,
                     "string_hashes": 0 if scan else lookups, "allocations": 0})
    return {"toolchain": dict(TOOLCHAIN), "cases": made}


def with_toolchain(made, **changes):
    made["toolchain"].update(changes)
    return made


def verdict(baseline, measured, limit="0"):
    return tool.compare(baseline, measured, tool.parse_limit(limit), "bench/baselines/default.json",
                        ["bench/instructions.py -b build-default -u"])


INDEX = Decimal("176.4175")


class Verdicts(unittest.TestCase):
    # (case, baseline, measured, limit, exit status, the start of a line that must be printed,
    # or a regular expression for a whole line, from ^ to $)
    ROWS = [
        ("unchanged", figures(), figures(), "0", 0, "Every case as in the baseline."),
        ("dearer by one instruction in 8000 lookups",
         figures(map_lookup__workload=Decimal("176.417375")),
         figures(map_lookup__workload=INDEX), "0", 1,
         r"^map_lookup/workload +176\.417375 +176\.4175 +\+0\.000125 \(\+0\.000%\)$"),
        ("dearer by 2 percent", figures(), figures(map_lookup__position_136=Decimal("178.5")), "0", 1,
         "Dearer, a regression unless the change meant it: map_lookup/position:136."),
        ("cheaper by 2 percent", figures(), figures(map_lookup__position_136=Decimal("171.5")), "0", 1,
         "Cheaper: map_lookup/position:136. Keep the gain: record the new figures."),
        ("the command that records", figures(), figures(map_lookup__position_136=171), "0", 1,
         "  bench/instructions.py -b build-default -u"),
        ("within a limit either way", figures(),
         figures(map_lookup__position_1=Decimal("173.25"), map_lookup__position_136=Decimal("176.75")),
         "1", 0, "No case differs by more than 1%."),
        ("over a lower limit", figures(), figures(map_lookup__position_1=Decimal("175.875")), "0.25", 1,
         "Dearer by more than 0.25%, a regression unless the change meant it: map_lookup/position:1."),
        ("equal figures on a rebuilt C library", figures(),
         with_toolchain(figures(), c_library=f"glibc 2.36, libc.so.6, build-id {REBUILT}"), "0", 0,
         f"The same figures on a toolchain that differs in c_library: build-id {BUILD_ID} there, "
         f"{REBUILT} here."),
        ("equal figures on another compiler", figures(),
         with_toolchain(figures(), compiler="GCC 13.1.0"), "0", 0, "Every case as in the baseline."),
        ("a changed case on a rebuilt C library is compared", figures(),
         with_toolchain(figures(map_lookup__workload=Decimal("176.5")),
                        c_library=f"glibc 2.36, libc.so.6, build-id {REBUILT}"), "0", 1,
         f"  c_library: build-id {BUILD_ID} there, {REBUILT} here"),
        ("the note beside it", figures(),
         with_toolchain(figures(map_lookup__workload=Decimal("176.5")),
                        c_library=f"glibc 2.36, libc.so.6, build-id {REBUILT}"), "0", 1,
         "Note: a library was rebuilt, and a rebuilt library can move a figure: judge whether the "
         "code or the library moved these cases."),
    ]
    # A changed case with each part of the toolchain that decides comparability changed too.
    NOT_COMPARABLE = [
        ("compiler", "GCC 13.1.0", '  compiler: "GCC 12.2.0" there, "GCC 13.1.0" here'),
        ("c_library", f"glibc 2.37, libc.so.6, build-id {REBUILT}", "  c_library: "),
        ("cxx_library", "libstdc++ 20230427, libstdc++.so.6.0.31, build-id 1", "  cxx_library: "),
        ("valgrind", "valgrind-3.20.0", '  valgrind: "valgrind-3.19.0" there, "valgrind-3.20.0" here'),
        ("cpu", "Intel(R) Core(TM)2 Duo",
         '  cpu: "Intel(R) Core(TM) i7-4910MQ CPU @ 2.90GHz" there, "Intel(R) Core(TM)2 Duo" here'),
        ("flags", "-O2", '  flags: "-O3 -DNDEBUG" there, "-O2" here'),
    ]

    def test_verdicts(self):
        for case, baseline, measured, limit, status, line in self.ROWS:
            with self.subTest(case):
                got, lines = verdict(baseline, measured, limit)
                self.assertEqual(got, status, "\n".join(lines))
                if line.startswith("^"):
                    self.assertRegex("\n".join(lines), re.compile(line, re.M))
                else:
                    self.assertTrue(any(printed.startswith(line) for printed in lines), "\n".join(lines))

    def test_another_toolchain_is_not_compared(self):
        for key, value, line in self.NOT_COMPARABLE:
            with self.subTest(key):
                measured = with_toolchain(figures(map_lookup__workload=Decimal("176.5")), **{key: value})
                got, lines = verdict(figures(), measured)
                self.assertEqual(got, 77, "\n".join(lines))
                self.assertTrue(any(printed.startswith(line) for printed in lines), "\n".join(lines))
                self.assertIn("  bench/instructions.py -b build-default -u", lines)

    def test_other_cases_are_refused(self):
        renamed = figures()
        renamed["cases"][6]["name"] = "linear_lookup/position:0"
        dropped = figures()
        del dropped["cases"][6]
        for case, baseline, message in [
                ("a case missing", dropped, "holds other cases: not in it: linear_lookup/workload"),
                ("a case renamed", renamed, "holds other cases: not in it: linear_lookup/workload; "
                                            "only in it: linear_lookup/position:0")]:
            with self.subTest(case), self.assertRaisesRegex(tool.Refusal, message + "$"):
                verdict(baseline, figures())

    def test_limit_is_a_plain_percentage(self):
        for text in ("1%", "-1", "0.5.1", ""):
            with self.subTest(text), self.assertRaisesRegex(tool.Refusal, "-l takes a percentage"):
                tool.parse_limit(text)


class SavedFiles(unittest.TestCase):
    REFUSED = [
        ("not JSON", "{", "is not a file of instruction counts"),
        ("a benchmark report", '{"benchmarks": []}', "is not a file of instruction counts"),
        ("a list", "[]", "is not a file of instruction counts"),
        ("no cases", '{"toolchain": {}, "cases": []}', "is not a file of instruction counts"),
        ("a figure as text", '{"toolchain": {}, "cases": [{"name": "a", "instructions_per_lookup": "1"}]}',
         "is not a file of instruction counts"),
        ("a figure as a truth value",
         '{"toolchain": {}, "cases": [{"name": "a", "instructions_per_lookup": true}]}',
         "is not a file of instruction counts"),
        ("no toolchain", '{"cases": [{"name": "a", "instructions_per_lookup": 1}]}',
         "does not say what toolchain it was measured on"),
    ]

    def test_refused(self):
        for case, text, message in self.REFUSED:
            with self.subTest(case), self.assertRaisesRegex(tool.Refusal, message):
                tool.parse_figures(text, "made.json")

    def test_committed_baselines_are_rendered_byte_for_byte(self):
        for path in sorted((tool.BENCH / "baselines").glob("*.json")):
            with self.subTest(path.name):
                text = path.read_text()
                self.assertEqual(tool.render(tool.parse_figures(text, path)), text)

    def test_recording_rewrites_in_place(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "default.json"
            first, second = tool.render(figures()), tool.render(figures(map_lookup__position_1=200))
            self.assertRegex(tool.record(path, first), r"^Created .*default\.json: review")
            self.assertRegex(tool.record(path, first), r"^Unchanged: .*default\.json$")
            self.assertEqual(path.read_text(), first)
            self.assertRegex(tool.record(path, second), r"^Replaced .*default\.json: review")
            self.assertEqual(path.read_text(), second)


class ExactFigures(unittest.TestCase):
    def test_per_lookup(self):
        for instructions, lookups, expected in [
                (41000, 1000, 41), (103018440, 8000, Decimal("12877.305")),
                (1411340, 8000, Decimal("176.4175")), (3_000_000_000_001, 1000, Decimal("3000000000.001")),
                (2_500_000_000 * 8000, 8000, 2_500_000_000)]:
            with self.subTest(instructions):
                got = tool.exact_per_lookup(instructions, lookups)
                self.assertEqual(got, expected)
                self.assertEqual(str(got), str(expected))

    def test_no_exact_decimal_is_refused(self):
        with self.assertRaisesRegex(tool.Refusal, "has no exact decimal"):
            tool.exact_per_lookup(1, 3)

    DUMP = """\
desc: Trigger: Client Request: map_lookup/workload
fn=main
cfn=map_lookup(char const*)
calls=5000000000 12
12 3000000000
cfn=map_lookup(char const*)
calls=3000000000 12
12 2500000000
fn=map_lookup(char const*)
cfn=__strcmp_avx2
calls=7 0
1 70
cfn=std::_Hash_bytes(void const*, unsigned long, unsigned long)
calls=8000 0
1 49000
cfn=std::__1::__murmur2_or_cityhash<unsigned long, 64ul>::operator()(void const*, unsigned long)
calls=2 0
1 76
cfn=operator new(unsigned long)
calls=3 0
1 300
cfn=malloc
calls=4 0
1 100
fn=operator new(unsigned long)
cfn=malloc
calls=3 0
1 90
"""

    def test_dump(self):
        name, counts = tool.parse_dump(self.DUMP)
        self.assertEqual(name, "map_lookup/workload")
        self.assertEqual(counts, {"lookups": 8_000_000_000, "instructions": 5_500_000_000,
                                  "string_compares": 7, "string_hashes": 8002, "allocations": 7})


class Measuring(unittest.TestCase):
    """The measurement, with a stand-in for valgrind that prints what it is told to and writes
    made-up dumps: each way a run can go wrong is refused, and totals of any size stay exact."""

    TOOLCHAIN_LINES = "".join(f"toolchain {key} {TOOLCHAIN[key]}\n" for key in ("compiler", "c_library",
                                                                             "cxx_library", "cpu"))
    STAND_IN = """#!{python}
import json, pathlib, sys
told = json.loads(pathlib.Path(__file__).with_name("told.json").read_text())
if sys.argv[1:] == ["--version"]:
    print("valgrind-3.19.0")
    sys.exit(0)
out = next(a for a in sys.argv if a.startswith("--callgrind-out-file=")).split("=", 1)[1]
for number, text in told["dumps"].items():
    pathlib.Path(out + "." + number).write_text(text)
sys.stdout.write(told["stdout"])
sys.exit(told["status"])
"""

    @staticmethod
    def dump(case, lookups, instructions):
        return (f"desc: Trigger: Client Request: {case}\nfn=main\ncfn={case.split('/')[0]}(char const*)\n"
                f"calls={lookups} 1\n1 {instructions}\n")

    def measured(self, stdout, dumps, status=0, valgrind=True):
        with tempfile.TemporaryDirectory() as scratch:
            build, tools = Path(scratch, "build"), Path(scratch, "tools")
            (build / "bench").mkdir(parents=True)
            tools.mkdir()
            driver = build / "bench" / "lookup_instructions"
            driver.write_text("")
            driver.chmod(0o755)
            (build / "compile_commands.json").write_text(json.dumps(
                [{"file": "/p/bench/lookup_instructions.cpp", "command": "g++ -O3 -DNDEBUG -c x.cpp"}]))
            if valgrind:
                stand_in = tools / "valgrind"
                stand_in.write_text(self.STAND_IN.format(python=sys.executable))
                stand_in.chmod(0o755)
                (tools / "told.json").write_text(json.dumps({"stdout": stdout, "dumps": dumps, "status": status}))
            with unittest.mock.patch.dict(os.environ, {"PATH": str(tools)}):
                return tool.measure(build, Path(scratch, "profiles"))

    def test_exact_at_any_size(self):
        figures = self.measured(self.TOOLCHAIN_LINES + "case map_lookup/workload 2500000000\n",
                                {"1": self.dump("map_lookup/workload", 2_500_000_000, 3_000_000_000_001)})
        self.assertEqual(figures["toolchain"], TOOLCHAIN)
        self.assertIn('"instructions_per_lookup": 1200.0000000004, "lookups": 2500000000, '
                      '"instructions": 3000000000001', tool.render(figures))

    REFUSED = [
        ("valgrind missing", "", {}, 0, False, "valgrind is not installed"),
        ("the driver failing", "", {}, 1, True, "the driver failed under valgrind"),
        ("a line of another kind", "lookup map_lookup/workload 8000\n", {}, 0, True,
         "the driver printed 'lookup map_lookup/workload 8000'"),
        ("no dump", "case map_lookup/workload 8000\n", {}, 0, True, "no callgrind dump for map_lookup/workload"),
        ("a dump of another case", "case map_lookup/workload 8000\n",
         {"1": dump.__func__("map_lookup/position:1", 8000, 1)}, 0, True,
         "the dump for map_lookup/workload is named 'map_lookup/position:1'"),
        ("other lookups than the driver made", "case map_lookup/workload 8000\n",
         {"1": dump.__func__("map_lookup/workload", 7999, 1)}, 0, True,
         "map_lookup/workload: callgrind saw 7999 lookups of 8000"),
        ("no case", TOOLCHAIN_LINES, {}, 0, True, "the driver measured no case"),
    ]

    def test_refused(self):
        for case, stdout, dumps, status, valgrind, message in self.REFUSED:
            with self.subTest(case), self.assertRaisesRegex(tool.Refusal, re.escape(message)):
                self.measured(stdout, dumps, status, valgrind)


class Flags(unittest.TestCase):
    ROWS = [
        ("the plain build", "/usr/bin/g++  -I/work/p -O3 -DNDEBUG -Wall -Wextra -Werror -o "
         "bench/CMakeFiles/x.dir/x.cpp.o -c /work/p/bench/lookup_instructions.cpp", "-O3 -DNDEBUG"),
        ("a path with a space", '/usr/bin/g++ -I"/w/rev space/p" -O3 -DNDEBUG '
         '"-fmacro-prefix-map=/w/rev space/p/=" -o x.o -c "/w/rev space/p/bench/lookup_instructions.cpp"',
         "-O3 -DNDEBUG"),
        ("dependency files, include paths and diagnostics", "c++ -MD -MT a.o -MF a.d -isystem /usr/x "
         "-iquote q -fdiagnostics-color=always -std=gnu++20 -c a.cpp", "-std=gnu++20"),
        ("what the linker, assembler and preprocessor are told", "c++ -Wl,-z,now -Wa,--noexecstack "
         "-Wp,-D_FORTIFY_SOURCE=2 -Wshadow -stdlib=libc++ -c a.cpp",
         "-Wl,-z,now -Wa,--noexecstack -Wp,-D_FORTIFY_SOURCE=2 -stdlib=libc++"),
    ]

    def test_code_flags(self):
        for case, command, flags in self.ROWS:
            with self.subTest(case):
                self.assertEqual(" ".join(tool.code_flags(command)), flags)
                self.assertEqual(" ".join(tool.code_flags(__import__("shlex").split(command))), flags)

    def test_compile_flags_of_a_file(self):
        with tempfile.TemporaryDirectory() as build:
            entries = [{"file": "/p/test_ro_vek_0001.cpp", "command": "g++ -O3 -c /p/test_ro_vek_0001.cpp"},
                       {"file": "/p/bench/lookup_instructions.cpp",
                        "arguments": ["g++", "-O2", "-c", "/p/bench/lookup_instructions.cpp"]}]
            Path(build, "compile_commands.json").write_text(json.dumps(entries))
            self.assertEqual(tool.compile_flags(build, "lookup_instructions.cpp"), ["-O2"])
            self.assertEqual(tool.compile_flags(build, "test_ro_vek_0001.cpp"), ["-O3"])
            with self.assertRaisesRegex(tool.Refusal, "does not hold the compile command of x.cpp"):
                tool.compile_flags(build, "x.cpp")


class Structure(unittest.TestCase):
    @staticmethod
    def changed(name, **counts):
        made = figures()
        case = next(c for c in made["cases"] if c["name"] == name)
        case.update(counts)
        return made

    # One made-up fault of each kind, and how it must be named.
    ROWS = [
        ("an index that hashes twice", "map_lookup/workload", {"string_hashes": 16000},
         "map_lookup/workload: 16000 string_hashes in 8000 lookups, expected 1 a lookup"),
        ("an index that allocates its key", "map_lookup/position:136", {"allocations": 1000},
         "map_lookup/position:136: 1000 allocations in 1000 lookups, expected 0 a lookup"),
        ("an index that compares strings", "map_lookup/position:1", {"string_compares": 1000},
         "map_lookup/position:1: 1000 string_compares in 1000 lookups, expected 0 a lookup"),
        ("a scan that stops short", "linear_lookup/position:272", {"string_compares": 271000},
         "linear_lookup/position:272: 271000 string_compares in 1000 lookups, expected 272 a lookup"),
        ("a scan past the end for a name the table lacks", "linear_lookup/position:545",
         {"string_compares": 545000},
         "linear_lookup/position:545: 545000 string_compares in 1000 lookups, expected 544 a lookup"),
        ("a scan that hashes", "linear_lookup/workload", {"string_hashes": 8000},
         "linear_lookup/workload: 8000 string_hashes in 8000 lookups, expected 0 a lookup"),
        ("a scan that allocates", "linear_lookup/position:1", {"allocations": 1},
         "linear_lookup/position:1: 1 allocations in 1000 lookups, expected 0 a lookup"),
        ("a count that reads zero", "map_lookup/position:544", {"string_hashes": 0},
         "map_lookup/position:544: 0 string_hashes in 1000 lookups, expected 1 a lookup"),
        ("no instructions", "linear_lookup/position:1", {"instructions_per_lookup": 0},
         "linear_lookup/position:1: no instructions measured"),
        ("no call counts", "map_lookup/position:1", {"allocations": None},
         "map_lookup/position:1: no call counts"),
    ]

    def test_faults(self):
        cases, events = tool.project_cases()
        self.assertEqual(tool.structure_faults(figures(), cases, events), [])
        for case, name, counts, fault in self.ROWS:
            with self.subTest(case):
                self.assertEqual(tool.structure_faults(self.changed(name, **counts), cases, events), [fault])

    def test_every_count_zero(self):
        cases, events = tool.project_cases()
        made = figures()
        for case in made["cases"]:
            case.update(string_compares=0, string_hashes=0, allocations=0)
        faults = tool.structure_faults(made, cases, events)
        self.assertEqual(len(faults), len(made["cases"]), faults)

    def test_cases_missing_or_unknown(self):
        cases, events = tool.project_cases()
        made = figures()
        made["cases"][0]["name"] = "linear_lookup/position:2"
        self.assertEqual(tool.structure_faults(made, cases, events),
                         ["linear_lookup/position:1: not measured",
                          "linear_lookup/position:2: not a case of lookup_cases.h"])

    def test_dashboard_measurements(self):
        made = figures(linear_lookup__workload=Decimal("12877.305"), map_lookup__workload=INDEX)
        self.assertEqual(tool.dashboard_measurements(made), [
            '<CTestMeasurement type="numeric/double" name="linear_instructions">12877.305</CTestMeasurement>',
            '<CTestMeasurement type="numeric/double" name="map_instructions">176.4175</CTestMeasurement>',
            '<CTestMeasurement type="numeric/double" name="instruction_ratio">72.99</CTestMeasurement>'])


class Cases(unittest.TestCase):
    def test_from_the_shared_header(self):
        header = ('inline constexpr std::array<std::pair<const char *, lookup_function>, 2> kLookups = {{\n'
                  '    {"linear_lookup", linear_lookup},\n    {"map_lookup", map_lookup},\n}};\n'
                  'inline constexpr std::array<std::int32_t, 2> kPositions = {3, 11};\n'
                  'inline constexpr std::int32_t kWorkloadMeanPosition = 7;\n')
        cases, events = tool.read_cases(header, "constexpr std::int32_t kEvents = 10;")
        self.assertEqual(events, 10)
        self.assertEqual(cases, [
            ("linear_lookup/position:3", "linear_lookup", 3, "found"),
            ("linear_lookup/position:11", "linear_lookup", 11, "absent"),
            ("linear_lookup/workload", "linear_lookup", 7, "workload"),
            ("map_lookup/position:3", "map_lookup", 3, "found"),
            ("map_lookup/position:11", "map_lookup", 11, "absent"),
            ("map_lookup/workload", "map_lookup", 7, "workload")])
        with self.assertRaisesRegex(tool.Refusal, "lookup_cases.h does not define kWorkloadMeanPosition"):
            tool.read_cases(header.replace("kWorkloadMeanPosition", "kMean"), "kEvents = 10;")


class Configurations(unittest.TestCase):
    def test_baseline_named_by_the_cache(self):
        with tempfile.TemporaryDirectory() as build:
            cache = Path(build, "CMakeCache.txt")
            with self.assertRaisesRegex(tool.Refusal, "no .*CMakeCache.txt: configure first"):
                tool.configuration_baseline(build)
            cache.write_text("CMAKE_BUILD_TYPE:STRING=Release\n")
            with self.assertRaisesRegex(tool.Refusal, "names no baseline"):
                tool.configuration_baseline(build)
            cache.write_text("INSTRUCTIONS_BASELINE:STRING=../../etc/passwd\n")
            with self.assertRaisesRegex(tool.Refusal, "names no baseline"):
                tool.configuration_baseline(build)
            cache.write_text("INSTRUCTIONS_BASELINE:STRING=cxx20\n")
            self.assertEqual(tool.configuration_baseline(build), "cxx20")

    def test_each_baseline_is_a_preset_that_compares_with_it(self):
        presets = json.loads(tool.PRESETS.read_text())
        for path in sorted((tool.BENCH / "baselines").glob("*.json")):
            with self.subTest(path.stem):
                variables, binary = tool.resolve_preset(presets, path.stem)
                self.assertEqual(variables.get("INSTRUCTIONS_BASELINE", variables.get("CONFIGURATION")),
                                 path.stem)
                self.assertEqual(binary, tool.ROOT / f"build-{path.stem}")

    def test_a_preset_that_shares_a_baseline(self):
        variables, binary = tool.resolve_preset(json.loads(tool.PRESETS.read_text()), "ndebug")
        self.assertEqual(variables["INSTRUCTIONS_BASELINE"], "default")
        self.assertEqual(binary, tool.ROOT / "build-ndebug")


class CommandLine(unittest.TestCase):
    """The command line itself: two saved files compared without measuring, and its refusals."""

    def run_tool(self, *arguments, cwd=None):
        run = subprocess.run([sys.executable, str(TOOL_PATH), *arguments], capture_output=True,
                             text=True, cwd=cwd, check=False)
        return run.returncode, run.stdout + run.stderr

    def test_exit_statuses(self):
        with tempfile.TemporaryDirectory() as scratch:
            def saved(name, made):
                path = Path(scratch, name)
                path.write_text(tool.render(made))
                return str(path)
            base = saved("base.json", figures())
            rows = [
                ("equal", [base, saved("same.json", figures())], 0, "Every case as in the baseline."),
                ("dearer", [base, saved("dearer.json", figures(map_lookup__position_1=176))], 1,
                 "Dearer, a regression"),
                ("another compiler", [base, saved("other.json", with_toolchain(
                    figures(map_lookup__position_1=176), compiler="GCC 13.1.0"))], 77, "Not compared"),
                ("no such baseline", [str(Path(scratch, "nothing.json")), base], 2,
                 "instructions: no baseline "),
                ("a bad limit", [base, "-l", "1%", base], 2, "-l takes a percentage"),
            ]
            for case, arguments, status, text in rows:
                with self.subTest(case):
                    got, output = self.run_tool("-c", *arguments)
                    self.assertEqual(got, status, output)
                    self.assertIn(text, output)
            got, output = self.run_tool("-b", str(Path(scratch, "no-build")), "-C", base, cwd=scratch)
            self.assertIn("Against bench/baselines/default.json:", output)
            # A configuration with no baseline of its own, and a build with no driver.
            Path(scratch, "build").mkdir()
            Path(scratch, "build", "CMakeCache.txt").write_text("INSTRUCTIONS_BASELINE:STRING=none\n")
            got, output = self.run_tool("-b", str(Path(scratch, "build")), "-C", base)
            self.assertEqual(got, 77, output)
            self.assertIn("instructions: no baseline bench/baselines/none.json for this configuration", output)
            got, output = self.run_tool("-b", str(Path(scratch, "build")), "-C")
            self.assertEqual(got, 2, output)
            self.assertIn("/bench/lookup_instructions: build first, or name the build with -b", output)

    def test_options_that_cannot_go_together(self):
        for arguments in (["-c", "a.json", "-C"], ["-u", "-C"], ["-o", "a.json", "b.json"], ["-U", "-u"]):
            with self.subTest(" ".join(arguments)):
                got, output = self.run_tool(*arguments)
                self.assertEqual(got, 2, output)
                self.assertIn("cannot go together", output)


if __name__ == "__main__":
    unittest.main()
