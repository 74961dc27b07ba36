"""The instruction driver, made one way for every side of a comparison: the harness
(bench/lookup_instructions.cpp, with the cases of bench/lookup_cases.h) compiled and linked
around a program's source by that program's own compile command, its outputs and dependency
files left out, its file names mapped so that no path reaches the code, with debug information.
The build's driver, another revision's and the program that a baseline records are all made by
`command` here, so two sides differ only where their programs or their build rules do.

Beside the driver lies its record: the command that made it and a digest of each of its sources
and of the driver itself. A driver is current when its record is what the tree would make now;
the time of a file never decides."""

import hashlib
import json
import re
import shlex
from pathlib import Path

from .cases import BENCH, PROGRAM
from .refusal import Refusal
from .steps import run_step

HARNESS = BENCH / "lookup_instructions.cpp"
CASES_HEADER = BENCH / "lookup_cases.h"
HARNESS_SOURCES = (HARNESS, CASES_HEADER)  # this tree's, around every revision's program

# A compile command's words, by what they do to the code: files and outputs, include paths,
# warnings and what only changes how names and diagnostics are shown are not the code's; every
# other word is (the code flags, which a toolchain's "flags" records).
WITH_VALUE = {"-o": "output", "-MF": "output", "-MT": "output", "-MQ": "output", "-I": "include",
              "-isystem": "include", "-iquote": "include", "-idirafter": "include"}
SOURCE_FILE = re.compile(r".*\.(cpp|cc|cxx|c\+\+|C)$")
NOT_CODE = re.compile(r"-(I|iquote|isystem|idirafter)|-W(?![lap],)|-fdiagnostics-|-f(macro|debug|file)-prefix-map=|"
                      r"-g|-DCMAKE_INTDIR=")


def words_of(command):
    """A compile command as its words; quoting is the shell's, so a path with a space is one word."""
    return shlex.split(command) if isinstance(command, str) else list(command)


def classified(command):
    """[(kind, words)] of a compile command after the compiler: kind "output" (the file compiled,
    -c, -o and dependency files), "include", "shown" (warnings, diagnostics, mapped file names,
    debug information) or "code"."""
    words, found, i = words_of(command)[1:], [], 0
    while i < len(words):
        word = words[i]
        if word in WITH_VALUE:
            found.append((WITH_VALUE[word], words[i:i + 2]))
            i += 2
            continue
        if word in ("-c", "-MD", "-MMD") or SOURCE_FILE.fullmatch(word) and not word.startswith("-"):
            kind = "output"
        elif NOT_CODE.match(word):
            kind = "include" if re.match(r"-(I|iquote|isystem|idirafter)", word) else "shown"
        else:
            kind = "code"
        found.append((kind, [word]))
        i += 1
    return found


def code_flags(command):
    """The flags of a compile command that make the code (see `classified`)."""
    return [word for kind, words in classified(command) if kind == "code" for word in words]


def command(program_command, linker_flags, program_dir, output, extra=()):
    """The command that compiles and links the harness around the program in `program_dir` by
    the program's compile command: its compiler and every word of it but the files and outputs,
    the program's and the harness's directories mapped away from the file names that the code
    holds (assertion texts), debug information (`extra` after it: -g0 takes it away), then the
    linker's flags."""
    words = words_of(program_command)
    kept = [word for kind, group in classified(words) if kind != "output" for word in group]
    return [words[0], *kept, f"-fmacro-prefix-map={program_dir}/=", f"-fmacro-prefix-map={BENCH}/=bench/",
            "-g", *extra, f"-I{program_dir}", "-o", str(output), str(HARNESS), *linker_flags]


def with_code_flags(made, flags):
    """A driver's command with its code flags replaced by `flags` (a recorded toolchain's, as
    words), where the first of them stood."""
    words, out, placed = words_of(made), [], False
    out.append(words[0])
    for kind, group in classified(words):
        if kind != "code":
            out += group
        elif not placed:
            out += flags
            placed = True
    return out if placed else [*out, *flags]


def sources_of(program_dir):
    """The files that a driver is made from: the harness, the cases and the program."""
    return [*HARNESS_SOURCES, Path(program_dir) / PROGRAM]


def digest(path):
    try:
        return hashlib.sha256(Path(path).read_bytes()).hexdigest()
    except OSError:
        return None


def record_path(driver):
    return Path(str(driver) + ".record.json")


def expected_record(made, sources):
    return {"command": list(made), "sources": {str(s): digest(s) for s in sources}}


def read_record(driver):
    try:
        found = json.loads(record_path(driver).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None
    return found if isinstance(found, dict) else None


def stale(driver, made, sources):
    """Why the driver is not what `made` would make of `sources` now, or None: missing, never
    recorded, made by another command, from other sources, or changed since."""
    if not Path(driver).is_file():
        return "it is not built"
    found = read_record(driver)
    if found is None:
        return "it has no record of what it was made from"
    expected = expected_record(made, sources)
    if found.get("command") != expected["command"]:
        old = found.get("command") if isinstance(found.get("command"), list) else [""]
        if code_flags(old) != code_flags(made):
            return (f"it was made with the code flags '{shlex.join(code_flags(old))}', and the tree's are "
                    f"'{shlex.join(code_flags(made))}'")
        return "it was made by another command"
    changed = [Path(s).name for s, d in expected["sources"].items() if found.get("sources", {}).get(s) != d]
    if changed or set(found.get("sources", {})) != set(expected["sources"]):
        return f"it was made from other sources ({', '.join(changed) or 'another list'})"
    if found.get("driver") != digest(driver):
        return "it changed since it was made"
    return None


def build(driver, made, sources, what="compiling the driver"):
    """Makes the driver by `made` unless it is current; returns whether it made it. The record is
    removed first and written last, so a build stopped on the way leaves a stale driver."""
    if stale(driver, made, sources) is None:
        return False
    record = record_path(driver)
    record.unlink(missing_ok=True)
    Path(driver).parent.mkdir(parents=True, exist_ok=True)
    run_step(made, what)
    written = {**expected_record(made, sources), "driver": digest(driver)}
    try:
        record.write_text(json.dumps(written, indent=1) + "\n", encoding="utf-8")
    except OSError as error:
        raise Refusal(f"cannot write {record}: {error.strerror or error}") from None
    return True


def flags_made_with(driver):
    """The code flags of the command that made the driver, from its record."""
    found = read_record(driver)
    if found is None or not isinstance(found.get("command"), list):
        raise Refusal(f"{driver} has no record of what it was made from: build it again")
    return code_flags(found["command"])


def linker_flags(cache, config):
    """The linker's flags that the build gives a program of the configuration: the cache's
    CMAKE_EXE_LINKER_FLAGS and those of the configuration."""
    names = ["CMAKE_EXE_LINKER_FLAGS"] + ([f"CMAKE_EXE_LINKER_FLAGS_{config.upper()}"] if config else [])
    return [word for name in names for word in shlex.split(cache.get(name, ("", ""))[1])]
