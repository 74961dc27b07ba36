"""The driver run under callgrind: each case's dump read into its figures, over the whole call
tree of its lookup, with the lines' texts and the machine code of the program's functions."""

import re
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

from . import disassembly, dumps, inlining
from .cases import PROGRAM
from .refusal import Refusal
from .steps import TEXT


def profile_name(case):
    return "callgrind.out." + re.sub(r"[/:]", ".", case)


def kept_profiles(directory):
    """{case: the path of its profile} of the profiles kept in a directory, or None."""
    if directory is None or not Path(directory).is_dir():
        return None
    found = {}
    for path in sorted(Path(directory).glob("callgrind.out.*")):
        for line in path.read_text(encoding="utf-8", errors="replace").splitlines()[:20]:
            if line.startswith(dumps.TRIGGER):
                found[line[len(dumps.TRIGGER):]] = str(path.resolve())
                break
    return found


def _texts():
    """A reader of source lines, each file read once."""
    files = {}

    def text_of(path, line):
        if path not in files:
            try:
                files[path] = Path(path).read_text(encoding="utf-8", errors="replace").splitlines()
            except OSError:
                files[path] = []
        lines = files[path]
        return lines[line - 1].rstrip() if 0 < line <= len(lines) else None

    return text_of


def _driver_output(stdout):
    """The driver's lines: the toolchain, the cases with their lookups, and the index's size."""
    toolchain, cases, keys = {}, [], None
    for line in stdout.splitlines():
        kind, key, value = (line.split(" ", 2) + ["", ""])[:3]
        if kind == "toolchain":
            toolchain[key] = value
        elif kind == "case" and value.isdigit():
            cases.append((key, int(value)))
        elif kind == "index" and key == "keys" and value.isdigit():
            keys = int(value)
        else:
            raise Refusal(f"the driver printed '{line}'")
    return toolchain, cases, keys


def measure(driver, flags, profiles, source):
    """Runs the driver under callgrind with an empty environment from a scratch directory, so
    nothing of the caller's (GLIBC_TUNABLES, LD_PRELOAD, MALLOC_*, VALGRIND_OPTS, a .valgrindrc)
    reaches a figure. Keeps each case's profile in `profiles`. Returns the figures, without a
    configuration; `source` is the source tree that the driver's program comes from, whose paths
    the lines are shown relative to and whose program's text the figures keep."""
    driver = Path(driver).resolve()
    valgrind = shutil.which("valgrind")
    if not valgrind:
        raise Refusal("valgrind is not installed (apt-get install valgrind)")
    profiles = Path(profiles)
    profiles.mkdir(parents=True, exist_ok=True)
    for old in profiles.glob("callgrind.out.*"):
        old.unlink()
    text_of = _texts()
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(
            [valgrind, "--tool=callgrind", "--quiet", f"--callgrind-out-file={scratch}/callgrind.out",
             "--compress-strings=no", "--compress-pos=no", "--dump-instr=yes", str(driver)],
            cwd=scratch, env={}, capture_output=True, check=False, **TEXT)
        if run.returncode != 0:
            tail = run.stderr.strip().splitlines()[-1:] or ["no message"]
            raise Refusal(f"the driver failed under valgrind (status {run.returncode}): {tail[0]}")
        found, listed, keys = _driver_output(run.stdout)
        read = {}
        for path in Path(scratch).glob("callgrind.out.*"):
            text = path.read_text(**TEXT)
            # The dump made before each case, which zeroes the counts for it, holds most of the
            # lines and none of the figures: it is not read.
            name = dumps.dumped_for(text)
            if name and not name.startswith("before "):
                read[name] = (dumps.read_dump(text), path)
        addresses = {address for dump, _ in read.values() for record in dump["functions"].values()
                     if record["object"] in (None, dump["command"])
                     for address in [*record["instructions"], *(a for a, *_ in record["calls_from"])]}
        chains = inlining.chains(driver, addresses) if addresses else None
        cases, parts, lines, ran = [], [], [], []
        for name, lookups in listed:
            if name not in read:
                raise Refusal(f"no callgrind dump for {name}")
            dump, path = read[name]
            seen = dumps.counts(dump)["lookups"]
            if seen != lookups:
                raise Refusal(f"{name}: callgrind saw {seen} lookups of {lookups}")
            case, case_parts, case_lines = dumps.case_figures(dump, source, text_of, chains)
            shutil.move(str(path), profiles / profile_name(name))
            cases.append(case)
            parts += case_parts
            lines += case_lines
            ran += [f for f in dumps.call_tree(dump, dumps.lookup_of(name))
                    if dump["functions"].get(f, {}).get("object") in (None, dump["command"]) and f not in ran]
        if not cases:
            raise Refusal("the driver measured no case")
    version = subprocess.run([valgrind, "--version"], capture_output=True, check=False,
                             **TEXT).stdout.strip()
    toolchain = {"compiler": found.get("compiler", ""), "c_library": found.get("c_library", ""),
                 "cxx_library": found.get("cxx_library", ""), "valgrind": version,
                 "cpu": found.get("cpu", ""), "flags": shlex.join(flags)}
    figures = {"toolchain": toolchain}
    if keys is not None:
        figures["index_keys"] = keys
    figures.update(cases=cases, parts=parts, lines=lines)
    own = disassembly.program_functions(driver, lambda file: dumps.relative(file, source) == PROGRAM) or []
    ran += [f for f in own if f not in ran]
    code = disassembly.functions_code(driver, ran)
    left_out = [disassembly.WITHOUT] if code is None else []
    if chains is None and addresses:
        left_out.append(inlining.WITHOUT)
    if left_out:
        figures["without"] = "; ".join(left_out)
    if code:
        figures["code"] = [{"function": f, "instruction": i} for f in ran for i in code.get(f, [])]
    program = Path(source) / PROGRAM
    if program.is_file():
        figures["program"] = program.read_text(encoding="utf-8", errors="replace").splitlines()
    return figures


def tell_left_out(figures, err):
    """What the figures just measured leave out, and the tool that would measure it, on
    standard error: the verdict that follows lacks it."""
    if figures.get("without") and err is not None:
        err.write(f"instructions: measured without {figures['without']}\n")
