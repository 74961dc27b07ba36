#!/usr/bin/env python3
"""Exact costs: the instructions that each lookup executes, counted by valgrind's callgrind.

Runs the lookup_instructions driver under callgrind and prints, for each of the companion's
cases, its instructions per lookup. The same build on the same toolchain gives the same figures
on every run, busy machine or not, so any change is a change of the code (or of a library).

  bench/instructions.py [-b BUILD_DIR] [-o FILE] [-u] [-c BASELINE | -C] [-l PERCENT] [-s] [SAVED]
  bench/instructions.py -U
  bench/instructions.py --cases [SAVED]
  bench/instructions.py -b BUILD_DIR --flags SOURCE_FILE

  -b  the build tree (default build-default, as made by `cmake --workflow --preset default`)
  -o  also save the figures as JSON, with the toolchain they were measured on
  -u  record them as the build's configuration's baseline, bench/baselines/NAME.json
  -U  record the baseline of every configuration that has one: configure and build each
      preset's tree that is missing, measure, rewrite, and show what changed (git diff --stat)
  -c  compare them with BASELINE, a file saved by -o, and exit 1 naming every case that got
      dearer or cheaper
  -C  the same, with the build's configuration's baseline; exit 77 if it has none
  -l  let a case differ by up to PERCENT either way (default 0: any difference counts)
  -s  check each lookup's calls: the index hashes once and never allocates or compares
      strings, the scan compares once an entry up to the name; prints CTest measurements
  SAVED  take the figures from this file, saved by -o, instead of measuring
  --cases  the cases, one a line: name, lookup, position and kind, and with SAVED each one's
      instructions per lookup
  --flags  the flags that make the code of SOURCE_FILE, from the build's compile commands

Figures that differ from the baseline's are compared only where they are comparable: when the
compiler, the libraries' versions, valgrind, the CPU model and the flags all agree. A library's
rebuild (another build ID of the same version) is named beside the changed cases. Equal figures
pass whatever differs. Exit status: 0 measured (and nothing differs), 1 a case differs or the
structure is wrong, 2 no verdict (no build, valgrind, a failed run, or a file that is missing,
is not such a file or holds other cases), 77 nothing comparable to compare with.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
BASELINES = BENCH / "baselines"
PRESETS = ROOT / "CMakePresets.json"
TOOLCHAIN_KEYS = ("compiler", "c_library", "cxx_library", "valgrind", "cpu", "flags")
COUNT_KEYS = ("lookups", "instructions", "string_compares", "string_hashes", "allocations")


class Refusal(Exception):
    """No verdict: the message says why. Exit status 2, or the one given."""

    def __init__(self, message, status=2):
        super().__init__(message)
        self.status = status


# --- The cases, from the header that the companion and the driver share ----------------------


def constant(text, name, where):
    """The initializer of `name` in C++ source text: `name = VALUE;` or `name = {{...}};`."""
    found = re.search(r"\b%s\s*=\s*(\{\{.*?\}\}|\{[^}]*\}|[^;]*);" % re.escape(name), text, re.S)
    if not found:
        raise Refusal(f"{where} does not define {name}")
    return found.group(1)


def read_cases(header, program):
    """Each case as (name, lookup, position, kind), in the driver's order, from the texts of
    lookup_cases.h and the program: kind is "found", "absent" (past the table's last entry)
    or "workload", whose position is the workload's mean."""
    events = int(constant(program, "kEvents", "the program"))
    lookups = re.findall(r'\{"([a-z_]+)",', constant(header, "kLookups", "lookup_cases.h"))
    positions = [int(p) for p in re.findall(r"\d+", constant(header, "kPositions", "lookup_cases.h"))]
    mean = int(constant(header, "kWorkloadMeanPosition", "lookup_cases.h"))
    if not lookups or not positions:
        raise Refusal("lookup_cases.h names no lookup or no position")
    cases = []
    for lookup in lookups:
        for position in positions:
            kind = "found" if position <= events else "absent"
            cases.append((f"{lookup}/position:{position}", lookup, position, kind))
        cases.append((f"{lookup}/workload", lookup, mean, "workload"))
    return cases, events


def project_cases():
    return read_cases((BENCH / "lookup_cases.h").read_text(),
                      (ROOT / "test_ro_vek_0001.cpp").read_text())


# --- Saved figures -------------------------------------------------------------------------


def decimal_text(number):
    """A number as an exact decimal without trailing zeros; refuses one that has none."""
    share = Fraction(number)
    twos = fives = 0
    rest = share.denominator
    while rest % 2 == 0:
        rest, twos = rest // 2, twos + 1
    while rest % 5 == 0:
        rest, fives = rest // 5, fives + 1
    if rest != 1:
        raise Refusal(f"{share} has no exact decimal")
    digits = max(twos, fives)
    scaled = abs(share.numerator) * 10**digits // share.denominator
    whole, fraction = divmod(scaled, 10**digits)
    text = str(whole) + (f".{fraction:0{digits}d}".rstrip("0") if digits else "")
    return ("-" if share < 0 else "") + text


def exact_per_lookup(instructions, lookups):
    """instructions / lookups, exact: an int, or a Decimal of every digit."""
    if lookups <= 0:
        raise Refusal("a case made no lookup")
    text = decimal_text(Fraction(instructions, lookups))
    return Decimal(text) if "." in text else int(text)


def render(figures):
    """The bytes that -o saves and -u records: one line a case, keys in a fixed order, no paths
    and no dates, so the same build on the same toolchain always writes the same file."""
    lines = ["{", '  "toolchain": {']
    toolchain = [f"    {json.dumps(k)}: {json.dumps(v, ensure_ascii=False)}"
                 for k, v in figures["toolchain"].items()]
    lines.append(",\n".join(toolchain))
    lines += ["  },", '  "cases": [']

    def value(v):
        return str(v) if isinstance(v, Decimal) else json.dumps(v, ensure_ascii=False)

    rows = ["    {" + ", ".join(f"{json.dumps(k)}: {value(v)}" for k, v in case.items()) + "}"
            for case in figures["cases"]]
    lines.append(",\n".join(rows))
    lines += ["  ]", "}"]
    return "\n".join(lines) + "\n"


def parse_figures(text, where):
    """Figures as saved by -o: a toolchain object and cases, each with a name and an exact
    instructions_per_lookup; or a refusal."""
    refusal = Refusal(f"{where} is not a file of instruction counts, as saved by -o")
    try:
        figures = json.loads(text, parse_float=Decimal)
    except ValueError:
        raise refusal from None
    if not isinstance(figures, dict):
        raise refusal
    cases, toolchain = figures.get("cases"), figures.get("toolchain")
    if not isinstance(cases, list) or not cases:
        raise refusal
    for case in cases:
        figure = case.get("instructions_per_lookup") if isinstance(case, dict) else None
        if (not isinstance(case, dict) or not isinstance(case.get("name"), str)
                or isinstance(figure, bool) or not isinstance(figure, (int, Decimal))):
            raise refusal
    if not isinstance(toolchain, dict) or not all(isinstance(v, str) for v in toolchain.values()):
        raise Refusal(f"{where} does not say what toolchain it was measured on: measure again")
    return figures


def read_figures(path, missing="no saved figures"):
    try:
        text = Path(path).read_text()
    except FileNotFoundError:
        raise Refusal(f"{missing} {path}") from None
    except (OSError, UnicodeDecodeError):
        text = ""
    return parse_figures(text, path)


# --- Comparing -----------------------------------------------------------------------------


def split_build(value):
    """A library's record as (version and file, build ID): "glibc 2.36, libc.so.6, build-id X"."""
    head, marker, build = (value or "").rpartition(", build-id ")
    return (head, build) if marker else (value, None)


def toolchain_differences(there, here):
    """What differs between two toolchains, each as (deciding, text): a difference in a
    library's build ID alone does not decide whether figures are comparable."""
    found = []
    for key in list(there) + [k for k in here if k not in there]:
        was, now = there.get(key), here.get(key)
        if was == now:
            continue
        (was_version, was_build), (now_version, now_build) = split_build(was), split_build(now)
        if was_version == now_version and was_build and now_build:
            found.append((False, f"{key}: build-id {was_build} there, {now_build} here"))
        else:
            shown = [json.dumps(v, ensure_ascii=False) if v is not None else "not recorded"
                     for v in (was, now)]
            found.append((True, f"{key}: {shown[0]} there, {shown[1]} here"))
    return found


def signed(number):
    text = format(number, "f")
    return text if text.startswith("-") else "+" + text


def compare(baseline, measured, limit, baseline_name, record_commands, profiles=None):
    """The verdict on measured figures against a baseline: (exit status, lines to print).
    0 every case within the limit, 1 a case differs on a comparable toolchain, 77 figures
    that differ on another toolchain. Refuses when the two hold other cases. `profiles` holds
    the measured cases' callgrind profiles, if kept."""
    before = {case["name"]: case["instructions_per_lookup"] for case in baseline["cases"]}
    names = [case["name"] for case in measured["cases"]]
    missing = [name for name in names if name not in before]
    extra = [name for name in before if name not in names]
    if missing or extra:
        parts = ([f"not in it: {' '.join(missing)}"] if missing else []) + (
            [f"only in it: {' '.join(extra)}"] if extra else [])
        raise Refusal(f"{baseline_name} holds other cases: {'; '.join(parts)}")

    limit = Fraction(limit)
    lines = [f"Against {baseline_name}:", f"{'case':<28}  {'baseline':>14}  {'now':>14}  change"]
    dearer, cheaper = [], []
    for case in measured["cases"]:
        name, was, now = case["name"], before[case["name"]], case["instructions_per_lookup"]
        change = "0"
        if now != was:
            percent = (Fraction(now) / Fraction(was) - 1) * 100 if was > 0 else Fraction(10**9)
            change = f"{signed(Decimal(now) - Decimal(was))} ({float(percent):+.3f}%)"
            if percent > limit:
                dearer.append(name)
            elif -percent > limit:
                cheaper.append(name)
        lines.append(f"{name:<28}  {str(was):>14}  {str(now):>14}  {change}")

    differences = toolchain_differences(baseline["toolchain"], measured["toolchain"])
    limit_text = f" by more than {decimal_text(limit)}%" if limit else ""
    if not dearer and not cheaper:
        lines.append("Every case as in the baseline." if not limit else f"No case differs{limit_text}.")
        if differences:
            lines.append("The same figures on a toolchain that differs in "
                         + "; ".join(text for _, text in differences) + ".")
        return 0, lines

    deciding = [text for is_deciding, text in differences if is_deciding]
    if deciding:
        lines.append("Not compared: the figures differ, and the baseline was measured on another "
                     "toolchain, so the difference need not be the code's:")
        lines += [f"  {text}" for text in deciding]
        lines.append("Record this toolchain's figures, review them and commit them:")
        lines += [f"  {command}" for command in record_commands]
        return 77, lines

    if dearer:
        lines.append(f"Dearer{limit_text}, a regression unless the change meant it: {' '.join(dearer)}.")
        kept = [profiles / profile_name(name) for name in dearer] if profiles else []
        kept = [path for path in kept if path.is_file()]
        if kept:
            lines.append("Where the instructions went:")
            lines += [f"  callgrind_annotate --inclusive=yes {shlex.quote(str(path.resolve()))}"
                      for path in kept]
    if cheaper:
        lines.append(f"Cheaper{limit_text}: {' '.join(cheaper)}. Keep the gain: record the new figures.")
    rebuilt = [text for is_deciding, text in differences if not is_deciding]
    if rebuilt:
        lines.append("Note: a library was rebuilt, and a rebuilt library can move a figure: judge "
                     "whether the code or the library moved these cases.")
        lines += [f"  {text}" for text in rebuilt]
    lines.append("To take these figures as the baseline, record them, review the difference and commit it:")
    lines += [f"  {command}" for command in record_commands]
    return 1, lines


def parse_limit(text):
    if not re.fullmatch(r"[0-9]+([.][0-9]+)?", text):
        raise Refusal(f"-l takes a percentage, such as 1 or 0.5: '{text}'")
    return Fraction(Decimal(text))


# --- The structure of each lookup ------------------------------------------------------------


def structure_faults(figures, cases, events):
    """What each case's call counts say against what the fix promises: a map_lookup makes one
    string hash, no allocation and no string comparison; a linear_lookup of the name at
    position P makes P string comparisons (all of the table's for a name it lacks, the mean
    position's a lookup over the workload), and neither hashes nor allocates."""
    measured = {case.get("name"): case for case in figures["cases"]}
    faults = [f"{name}: not measured" for name, *_ in cases if name not in measured]
    expected = {name: (lookup, min(position, events)) for name, lookup, position, _ in cases}
    for case in figures["cases"]:
        name = case["name"]
        counts = {key: case.get(key) for key in COUNT_KEYS}
        if name not in expected:
            faults.append(f"{name}: not a case of lookup_cases.h")
            continue
        if any(isinstance(v, bool) or not isinstance(v, int) for v in counts.values()):
            faults.append(f"{name}: no call counts")
            continue
        if not counts["lookups"] > 0 or not case["instructions_per_lookup"] > 0:
            faults.append(f"{name}: no instructions measured")
            continue
        lookup, position = expected[name]
        scan = lookup == "linear_lookup"
        for field, per_lookup in (("string_compares", position if scan else 0),
                                  ("string_hashes", 0 if scan else 1), ("allocations", 0)):
            if counts[field] != per_lookup * counts["lookups"]:
                faults.append(f"{name}: {counts[field]} {field} in {counts['lookups']} lookups, "
                              f"expected {per_lookup} a lookup")
    return faults


def dashboard_measurements(figures):
    """The workload's figures as CTest measurements, kept in Test.xml by a dashboard run."""
    found = {case["name"]: case["instructions_per_lookup"] for case in figures["cases"]}
    linear, index = found.get("linear_lookup/workload"), found.get("map_lookup/workload")
    if linear is None or index is None or not index > 0:
        return []
    # Two decimals, halves rounded away from zero.
    ratio = decimal_text(Fraction(int(Fraction(linear) / Fraction(index) * 100 + Fraction(1, 2)), 100))
    return [f'<CTestMeasurement type="numeric/double" name="{name}">{value}</CTestMeasurement>'
            for name, value in (("linear_instructions", linear), ("map_instructions", index),
                                ("instruction_ratio", ratio))]


# --- Measuring -----------------------------------------------------------------------------


def code_flags(command):
    """The flags of a compile command that make the code: without the compiler, the files,
    include paths, warnings, dependency files and diagnostics' looks. Quoting is the shell's,
    so a path with a space is one word."""
    words = shlex.split(command) if isinstance(command, str) else list(command)
    flags, skip = [], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-c", "-I", "-isystem", "-iquote", "-idirafter", "-MF", "-MT", "-MQ"):
            skip = True
        elif re.match(r"-W[lap],", word):
            flags.append(word)
        elif re.match(r"-(I|W|MD$|MMD$|fdiagnostics-|fmacro-prefix-map=)", word):
            continue
        else:
            flags.append(word)
    return flags


def compile_flags(build, source_name):
    """The code flags of the file named `source_name`, from the build's compile commands."""
    path = Path(build) / "compile_commands.json"
    try:
        entries = json.loads(path.read_text())
    except (OSError, ValueError):
        entries = []
    for entry in entries if isinstance(entries, list) else []:
        if isinstance(entry, dict) and Path(str(entry.get("file", ""))).name == source_name:
            return code_flags(entry.get("arguments") or entry.get("command", ""))
    raise Refusal(f"{path} does not hold the compile command of {source_name}: configure again")


def parse_dump(text):
    """From one callgrind dump (uncompressed names): the case it was dumped for, the calls of its
    lookup and the instructions they executed, and what the lookups called: string
    comparisons, string hashes (libstdc++'s or libc++'s) and allocations. A call line is
    followed by the callee's inclusive cost; an operator new calls malloc, and only the outer
    allocation counts."""
    name = lookup = fn = cfn = None
    counts = dict.fromkeys(COUNT_KEYS, 0)
    lines = iter(text.splitlines())
    for line in lines:
        if line.startswith("desc: Trigger: Client Request: "):
            name = line[len("desc: Trigger: Client Request: "):]
            lookup = name.split("/")[0]
        elif line.startswith("fn="):
            fn = line[3:]
        elif line.startswith("cfn="):
            cfn = line[4:]
        elif line.startswith("calls="):
            calls = int(line[6:].split()[0])
            cost = next(lines, "").split()
            if cfn == f"{lookup}(char const*)":
                counts["lookups"] += calls
                counts["instructions"] += int(cost[1]) if len(cost) > 1 else 0
            elif re.search(r"(^|_)strcmp(_|@|$)", cfn or ""):
                counts["string_compares"] += calls
            elif re.match(r"std::(_Hash_bytes\(|__1::__murmur2_or_cityhash<)", cfn or ""):
                counts["string_hashes"] += calls
            elif re.match(r"operator new", cfn or "") or (
                    re.match(r"(malloc|calloc|realloc|aligned_alloc|posix_memalign|memalign)(@|$)",
                             cfn or "") and not re.match(r"operator new", fn or "")):
                counts["allocations"] += calls
    return name, counts


def profile_name(case):
    return "callgrind.out." + re.sub(r"[/:]", ".", case)


def measure(build, profiles):
    """Runs the driver under callgrind with an empty environment from a scratch directory, so
    nothing of the caller's (GLIBC_TUNABLES, LD_PRELOAD, MALLOC_*, VALGRIND_OPTS, a .valgrindrc)
    reaches a figure. Keeps each case's profile in `profiles`. Returns the figures."""
    driver = Path(build) / "bench" / "lookup_instructions"
    if not os.access(driver, os.X_OK):
        raise Refusal(f"no {driver}: build first, or name the build with -b")
    valgrind = shutil.which("valgrind")
    if not valgrind:
        raise Refusal("valgrind is not installed (apt-get install valgrind)")
    flags = compile_flags(build, "lookup_instructions.cpp")
    profiles.mkdir(parents=True, exist_ok=True)
    for old in profiles.glob("callgrind.out.*"):
        old.unlink()
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(
            [valgrind, "--tool=callgrind", "--quiet", f"--callgrind-out-file={scratch}/callgrind.out",
             "--compress-strings=no", "--compress-pos=no", str(driver.resolve())],
            cwd=scratch, env={}, capture_output=True, text=True, check=False)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            raise Refusal("the driver failed under valgrind")
        found, cases = {}, []
        for line in run.stdout.splitlines():
            kind, key, value = (line.split(" ", 2) + ["", ""])[:3]
            if kind == "toolchain":
                found[key] = value
                continue
            if kind != "case":
                raise Refusal(f"the driver printed '{line}'")
            dump = Path(scratch) / f"callgrind.out.{len(cases) + 1}"
            if not dump.is_file():
                raise Refusal(f"no callgrind dump for {key}")
            dumped, counts = parse_dump(dump.read_text())
            if dumped != key:
                raise Refusal(f"the dump for {key} is named '{dumped}'")
            if counts["lookups"] != int(value):
                raise Refusal(f"{key}: callgrind saw {counts['lookups']} lookups of {value}")
            shutil.move(str(dump), profiles / profile_name(key))
            cases.append({"name": key,
                          "instructions_per_lookup": exact_per_lookup(counts["instructions"],
                                                                      counts["lookups"]),
                          **counts})
        if not cases:
            raise Refusal("the driver measured no case")
    version = subprocess.run([valgrind, "--version"], capture_output=True, text=True,
                             check=False).stdout.strip()
    toolchain = {"compiler": found.get("compiler", ""), "c_library": found.get("c_library", ""),
                 "cxx_library": found.get("cxx_library", ""), "valgrind": version,
                 "cpu": found.get("cpu", ""), "flags": " ".join(flags)}
    return {"toolchain": toolchain, "cases": cases}


# --- Baselines -----------------------------------------------------------------------------


def configuration_baseline(build):
    """The name of the baseline that a build tree's configuration compares with: the cache's
    INSTRUCTIONS_BASELINE, which configurations that make the same code share."""
    cache = Path(build) / "CMakeCache.txt"
    try:
        text = cache.read_text()
    except OSError:
        raise Refusal(f"no {cache}: configure first, or name the build with -b") from None
    found = re.search(r"^INSTRUCTIONS_BASELINE:[A-Z]+=(.+)$", text, re.M)
    if not found or not re.fullmatch(r"[A-Za-z0-9_.+-]+", found.group(1)):
        raise Refusal(f"{cache} names no baseline (INSTRUCTIONS_BASELINE): configure again")
    return found.group(1)


def record(path, text):
    """Writes a baseline in place; returns what happened to it."""
    path = Path(path)
    if path.is_file() and path.read_text() == text:
        return f"Unchanged: {shown(path)}"
    verb = "Replaced" if path.exists() else "Created"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return f"{verb} {shown(path)}: review the difference (git diff) and commit it."


def shown(path):
    """A path as a maintainer types it in the source tree."""
    path = Path(path).absolute()
    try:
        return str(path.relative_to(ROOT))
    except ValueError:
        return str(path)


def resolve_preset(presets, name):
    """A configure preset's cacheVariables and binaryDir, through what it inherits."""
    by_name = {p.get("name"): p for p in presets.get("configurePresets", [])}
    if name not in by_name:
        raise Refusal(f"CMakePresets.json has no configure preset '{name}'")
    merged = {"cacheVariables": {}, "binaryDir": None}

    def walk(preset):
        inherits = preset.get("inherits", [])
        for parent in reversed([inherits] if isinstance(inherits, str) else inherits):
            walk(by_name[parent])
        merged["cacheVariables"].update(preset.get("cacheVariables", {}))
        merged["binaryDir"] = preset.get("binaryDir", merged["binaryDir"])

    walk(by_name[name])
    binary = (merged["binaryDir"] or "").replace("${sourceDir}", str(ROOT)).replace("${presetName}", name)
    if not binary or "$" in binary:
        raise Refusal(f"the preset '{name}' has no binaryDir that this tool can resolve")
    return merged["cacheVariables"], Path(binary)


def record_all(out):
    """-U: every configuration with a baseline, configured and built where its tree is missing,
    measured and recorded. Returns the exit status."""
    presets = json.loads(PRESETS.read_text())
    names = sorted(path.stem for path in BASELINES.glob("*.json"))
    if not names:
        raise Refusal(f"{shown(BASELINES)} holds no baseline to record again")
    failed = []
    for name in names:
        _, build = resolve_preset(presets, name)
        steps = [] if (build / "CMakeCache.txt").is_file() else [["cmake", "--preset", name]]
        steps.append(["cmake", "--build", str(build), "--target", "lookup_instructions"])
        out.write(f"== {name}: {shown(build)}\n")
        out.flush()
        try:
            for step in steps:
                if subprocess.run(step, cwd=ROOT, stdout=subprocess.DEVNULL, check=False).returncode:
                    raise Refusal(f"'{' '.join(step)}' failed")
            if configuration_baseline(build) != name:
                raise Refusal(f"{shown(build)} compares with {configuration_baseline(build)}.json, "
                              f"not {name}.json")
            figures = measure(build, build / "bench" / "instructions.profiles")
            out.write(record(BASELINES / f"{name}.json", render(figures)) + "\n")
        except Refusal as refusal:
            out.write(f"instructions: {name}: {refusal}\n")
            failed.append(name)
    diff = subprocess.run(["git", "diff", "--stat", "--", shown(BASELINES)], cwd=ROOT,
                          capture_output=True, text=True, check=False)
    out.write(diff.stdout if diff.stdout else "No baseline changed.\n")
    if failed:
        out.write(f"instructions: not recorded: {' '.join(failed)}\n")
        return 2
    return 0


# --- The command line ----------------------------------------------------------------------


def arguments(argv):
    parser = argparse.ArgumentParser(prog="instructions.py", usage=__doc__.split("\n\n")[1],
                                     add_help=True)
    parser.add_argument("-b", dest="build", default="build-default")
    parser.add_argument("-o", dest="output")
    parser.add_argument("-u", dest="record", action="store_true")
    parser.add_argument("-U", dest="record_all", action="store_true")
    parser.add_argument("-c", dest="baseline")
    parser.add_argument("-C", dest="committed", action="store_true")
    parser.add_argument("-l", dest="limit", default="0")
    parser.add_argument("-s", dest="structure", action="store_true")
    parser.add_argument("--cases", action="store_true")
    parser.add_argument("--flags", metavar="SOURCE_FILE")
    parser.add_argument("saved", nargs="?")
    args = parser.parse_args(argv)
    conflicts = [
        (args.baseline and args.committed, "-c and -C"),
        (args.record and (args.baseline or args.committed), "-u with -c or -C"),
        (args.saved and args.output, "SAVED and -o"),
        (args.record_all and (len(argv) > 1), "-U with anything else"),
        ((args.cases or args.flags) and (args.record or args.baseline or args.committed
                                          or args.output or args.structure), "--cases or --flags with a verdict"),
    ]
    for conflict, what in conflicts:
        if conflict:
            parser.error(f"{what} cannot go together")
    return args


def main(argv, out=sys.stdout):
    args = arguments(argv)
    if args.record_all:
        return record_all(out)
    if args.flags:
        out.write(" ".join(compile_flags(args.build, args.flags)) + "\n")
        return 0
    if args.cases:
        cases, _ = project_cases()
        figures = {}
        if args.saved:
            figures = {c["name"]: c["instructions_per_lookup"] for c in read_figures(args.saved)["cases"]}
        for name, lookup, position, kind in cases:
            row = [name, lookup, str(position), kind]
            if args.saved:
                if name not in figures:
                    raise Refusal(f"{args.saved} lacks the case {name}")
                row.append(str(figures[name]))
            out.write("\t".join(row) + "\n")
        return 0
    limit = parse_limit(args.limit)
    build_shown = shlex.quote(shown(args.build))

    # Files are read before anything is measured, so -o may overwrite them.
    baseline = read_figures(args.baseline, "no baseline") if args.baseline else None
    if args.saved:
        measured = read_figures(args.saved)
        profiles = Path(re.sub(r"\.json$", "", args.saved) + ".profiles")
    else:
        profiles = Path(re.sub(r"\.json$", "", args.output) + ".profiles") if args.output else (
            Path(args.build) / "bench" / "instructions.profiles")
        measured = measure(args.build, profiles)
        if args.output:
            Path(args.output).write_text(render(measured))

    if args.structure:
        cases, events = project_cases()
        faults = structure_faults(measured, cases, events)
        if faults:
            sys.stderr.write("".join(f"{fault}\n" for fault in faults))
            return 1
        out.write("Every case measured; each lookup makes the calls that it must.\n")
        out.write("".join(f"{line}\n" for line in dashboard_measurements(measured)))
        return 0

    if args.record or args.committed:
        # Saved figures without a build tree are the plain build's.
        plain = args.saved and not (Path(args.build) / "CMakeCache.txt").exists()
        name = "default" if plain else configuration_baseline(args.build)
        committed = BASELINES / f"{name}.json"
        if args.record:
            out.write(record(committed, render(measured)) + "\n")
            return 0
        commands = [f"bench/instructions.py -b {build_shown} -u",
                    "or every configuration's baseline at once: bench/instructions.py -U"]
        if not committed.is_file():
            sys.stderr.write(f"instructions: no baseline {shown(committed)} for this configuration, so "
                             "these figures have nothing to be compared with.\nRecord them, review "
                             "them and commit them:\n" + "".join(f"  {c}\n" for c in commands))
            return 77
        baseline, baseline_name = read_figures(committed, "no baseline"), shown(committed)
    elif baseline is not None:
        commands = [f"bench/instructions.py -b {build_shown} -o {args.baseline}"]
        baseline_name = shown(args.baseline)
    else:
        out.write(f"{'case':<28}  instructions/lookup\n")
        for case in measured["cases"]:
            out.write(f"{case['name']:<28}  {str(case['instructions_per_lookup']):>19}\n")
        return 0

    status, lines = compare(baseline, measured, limit, baseline_name, commands, profiles)
    out.write("".join(f"{line}\n" for line in lines))
    return status


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Refusal as refusal:
        print(f"instructions: {refusal}", file=sys.stderr)
        sys.exit(refusal.status)
