"""The driver run under callgrind, its dumps read, and the flags it was built with."""

import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

from .figures import COUNT_KEYS, Refusal, exact_per_lookup

TEXT = {"encoding": "utf-8", "errors": "replace"}


def read_dump(text):
    """From one callgrind dump (uncompressed names and positions): the case it was dumped for,
    the calls of its lookup with the instructions they executed, and what the lookups called:
    string comparisons, string hashes (libstdc++'s or libc++'s) and allocations, anywhere
    below them. A call line is followed by the callee's inclusive cost; an operator new calls
    malloc, and only the outer allocation counts. Also the lookup's direct callees, each with
    its calls and inclusive instructions, and its own instructions by (file, line)."""
    name = lookup = fn = cfn = None
    where = "???"
    counts = dict.fromkeys(COUNT_KEYS, 0)
    callees, lines = {}, {}
    rows = iter(text.splitlines())
    for row in rows:
        if row.startswith("desc: Trigger: Client Request: "):
            name = row[len("desc: Trigger: Client Request: "):]
            lookup = name.split("/")[0] + "(char const*)"
        elif row.startswith("fn="):
            fn = row[3:]
        elif row.startswith(("fl=", "fi=", "fe=")):
            where = row[3:]
        elif row.startswith("cfn="):
            cfn = row[4:]
        elif row.startswith("calls="):
            calls = int(row[6:].split()[0])
            cost = next(rows, "").split()
            inclusive = int(cost[1]) if len(cost) > 1 else 0
            if cfn == lookup:
                counts["lookups"] += calls
                counts["instructions"] += inclusive
            elif re.search(r"(^|_)strcmp(_|@|$)", cfn or ""):
                counts["string_compares"] += calls
            elif re.match(r"std::(_Hash_bytes\(|__1::__murmur2_or_cityhash<)", cfn or ""):
                counts["string_hashes"] += calls
            elif re.match(r"operator new", cfn or "") or (
                    re.match(r"(malloc|calloc|realloc|aligned_alloc|posix_memalign|memalign)(@|$)",
                             cfn or "") and not re.match(r"operator new", fn or "")):
                counts["allocations"] += calls
            if fn == lookup and cfn != lookup:
                was = callees.get(cfn, (0, 0))
                callees[cfn] = (was[0] + calls, was[1] + inclusive)
        elif fn == lookup and row[:1].isdigit() and where != "???":
            position, cost = row.split()[:2]
            lines[(where, int(position))] = lines.get((where, int(position)), 0) + int(cost)
    return {"name": name, "lookup": lookup, "counts": counts, "callees": callees, "lines": lines}


def case_figures(dump, source=None):
    """One case's records from a read dump: the case, its parts (the lookup's own code first,
    as what its calls leave of its inclusive cost, so that the parts add up exactly, then each
    function it calls) and the lines of its own code, with the source tree's paths made
    relative to it. Callgrind's line costs count each instruction after a call once more for
    each call made while the case was checked, just before counting began, so the lines may
    add up to a little more than the own code: compared between two builds, that cancels."""
    name, lookup, counts = dump["name"], dump["lookup"], dump["counts"]
    lookups = counts["lookups"]
    case = {"name": name, "instructions_per_lookup": exact_per_lookup(counts["instructions"], lookups),
            **counts}
    own = counts["instructions"] - sum(cost for _, cost in dump["callees"].values())
    parts = [(lookup, lookups, own)] + sorted((f, c, i) for f, (c, i) in dump["callees"].items())
    part_rows = [{"case": name, "function": function,
                  "calls_per_lookup": exact_per_lookup(calls, lookups),
                  "instructions_per_lookup": exact_per_lookup(instructions, lookups)}
                 for function, calls, instructions in parts]
    prefix = str(source).rstrip("/") + "/" if source else None
    shown = {}
    for (file, line), cost in dump["lines"].items():
        file = file[len(prefix):] if prefix and file.startswith(prefix) else file
        shown[(file, line)] = shown.get((file, line), 0) + cost
    # The source tree's own lines first, then the library headers' inlined into them.
    line_rows = [{"case": name, "line": f"{file}:{line}",
                  "instructions_per_lookup": exact_per_lookup(cost, lookups)}
                 for (file, line), cost in sorted(shown.items(), key=lambda i: (i[0][0].startswith("/"), i[0]))]
    return case, part_rows, line_rows


def code_flags(command):
    """The flags of a compile command that make the code: without the compiler, the files,
    include paths, warnings, dependency files, diagnostics' looks and debug information
    (which instructions.debug_info shows to change no figure). Quoting is the shell's, so a
    path with a space is one word."""
    words = shlex.split(command) if isinstance(command, str) else list(command)
    flags, skip = [], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-c", "-I", "-isystem", "-iquote", "-idirafter", "-MF", "-MT", "-MQ"):
            skip = True
        elif re.match(r"-W[lap],", word):
            flags.append(word)
        elif re.match(r"-(I|W|MD$|MMD$|fdiagnostics-|fmacro-prefix-map=|fdebug-prefix-map=|g)", word):
            continue
        else:
            flags.append(word)
    return flags


def top_of_build(build):
    """The top of the build tree that holds `build`: where CMake writes CMakeCache.txt and
    compile_commands.json, also when this project is part of a parent's build."""
    build = Path(build).absolute()
    for directory in (build, *build.parents):
        if (directory / "CMakeCache.txt").is_file():
            return directory
    return build


def configured(build):
    """Whether a build tree has been configured: it has a cache, or lies in one that has."""
    return (top_of_build(build) / "CMakeCache.txt").is_file()


def read_cache(build):
    """{name: (type, value)} of a build tree's CMakeCache.txt."""
    path = top_of_build(build) / "CMakeCache.txt"
    try:
        text = path.read_text(encoding="utf-8", errors="replace")
    except OSError:
        raise Refusal(f"no {path}: configure first, or name the build with -b") from None
    found = {}
    for line in text.splitlines():
        matched = re.match(r"([A-Za-z0-9_.+-]+):([A-Z]+)=(.*)$", line)
        if matched:
            found[matched.group(1)] = (matched.group(2), matched.group(3))
    return found


def compile_flags(build, source):
    """The code flags of a source file from the build's compile commands. `source` is a path,
    which matches the entry whose file's path ends with it, or a bare file name."""
    path = top_of_build(build) / "compile_commands.json"
    try:
        entries = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        entries = []
    wanted = Path(os.path.normpath(source)).parts
    for entry in entries if isinstance(entries, list) else []:
        if not isinstance(entry, dict):
            continue
        parts = Path(os.path.normpath(str(entry.get("file", "")))).parts
        if parts[-len(wanted):] == wanted or (Path(source).is_absolute() and
                                               Path(source).resolve() == Path(entry.get("file", "")).resolve()):
            return code_flags(entry.get("arguments") or entry.get("command", ""))
    raise Refusal(f"{path} does not hold the compile command of {source}: configure the build "
                  "again, with compile commands exported (as the presets do)")


def profile_name(case):
    return "callgrind.out." + re.sub(r"[/:]", ".", case)


def driver_of(build):
    return Path(build) / "bench" / "lookup_instructions"


def measure(build, profiles, source=None):
    """Runs the driver under callgrind with an empty environment from a scratch directory, so
    nothing of the caller's (GLIBC_TUNABLES, LD_PRELOAD, MALLOC_*, VALGRIND_OPTS, a .valgrindrc)
    reaches a figure. Keeps each case's profile in `profiles`. Returns the figures, without a
    configuration; `source` is the source tree whose paths the lines are shown relative to."""
    driver = driver_of(build)
    if not os.access(driver, os.X_OK):
        raise Refusal(f"no {driver}: build it first (cmake --build {shlex.quote(str(build))} "
                      "--target lookup_instructions), or name another build tree with -b")
    valgrind = shutil.which("valgrind")
    if not valgrind:
        raise Refusal("valgrind is not installed (apt-get install valgrind)")
    flags = compile_flags(build, "lookup_instructions.cpp")
    profiles = Path(profiles)
    profiles.mkdir(parents=True, exist_ok=True)
    for old in profiles.glob("callgrind.out.*"):
        old.unlink()
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(
            [valgrind, "--tool=callgrind", "--quiet", f"--callgrind-out-file={scratch}/callgrind.out",
             "--compress-strings=no", "--compress-pos=no", str(driver.resolve())],
            cwd=scratch, env={}, capture_output=True, check=False, **TEXT)
        if run.returncode != 0:
            tail = run.stderr.strip().splitlines()[-1:] or ["no message"]
            raise Refusal(f"the driver failed under valgrind (status {run.returncode}): {tail[0]}")
        found, cases, parts, lines = {}, [], [], []
        for line in run.stdout.splitlines():
            kind, key, value = (line.split(" ", 2) + ["", ""])[:3]
            if kind == "toolchain":
                found[key] = value
                continue
            if kind != "case":
                raise Refusal(f"the driver printed '{line}'")
            dump_path = Path(scratch) / f"callgrind.out.{len(cases) + 1}"
            if not dump_path.is_file():
                raise Refusal(f"no callgrind dump for {key}")
            dump = read_dump(dump_path.read_text(**TEXT))
            if dump["name"] != key:
                raise Refusal(f"the dump for {key} is named '{dump['name']}'")
            if dump["counts"]["lookups"] != int(value):
                raise Refusal(f"{key}: callgrind saw {dump['counts']['lookups']} lookups of {value}")
            shutil.move(str(dump_path), profiles / profile_name(key))
            case, case_parts, case_lines = case_figures(dump, source)
            cases.append(case)
            parts += case_parts
            lines += case_lines
        if not cases:
            raise Refusal("the driver measured no case")
    version = subprocess.run([valgrind, "--version"], capture_output=True, check=False,
                             **TEXT).stdout.strip()
    toolchain = {"compiler": found.get("compiler", ""), "c_library": found.get("c_library", ""),
                 "cxx_library": found.get("cxx_library", ""), "valgrind": version,
                 "cpu": found.get("cpu", ""), "flags": " ".join(flags)}
    return {"toolchain": toolchain, "cases": cases, "parts": parts, "lines": lines}
