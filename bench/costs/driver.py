"""The instruction driver, made one way for every side of a comparison: the harness
(bench/lookup_instructions.cpp) compiled around a program's source by that program's own compile
command, its outputs and dependency files left out, its file names mapped so that no path reaches
the code, with debug information; then linked by the program's own link command, as the build
links the program. The build's driver, another revision's and the program that a baseline
records are all made by `command` here, so two sides differ only where their programs or their
build rules do.

Beside the driver lies its record: both commands, a digest of each file that the compiler said
it read (its dependency output), and of the driver itself. A driver is current when its
commands are what the tree would run now and every file it read holds what it held; the time of
a file never decides."""

import dataclasses
import hashlib
import json
import os
import re
import shlex
from pathlib import Path

from .cases import BENCH, PROGRAM
from .refusal import Refusal
from .steps import run_step

HARNESS = BENCH / "lookup_instructions.cpp"  # this tree's, around every revision's program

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


@dataclasses.dataclass(frozen=True)
class Recipe:
    """How a driver is made: `compile`, the harness compiled into an object by the program's
    compile command, and `link`, that object linked by the program's link command, both run in
    `directory`, where the build runs the program's; `program`, the program's source that the
    harness includes."""
    compile: list
    link: list
    directory: str
    program: str


def object_of(driver):
    return Path(str(driver) + ".o")


def depfile_of(driver):
    return Path(str(driver) + ".d")


def program_object(program_command):
    """The object file that the program's compile command writes (its -o)."""
    words = words_of(program_command)
    if "-o" in words[:-1]:
        return words[words.index("-o") + 1]
    raise Refusal(f"the program's compile command names no object file (-o): {shlex.join(words)}")


def linked(link_command, program_object_file, harness_object, output):
    """The program's link command with the driver's two parts in place of the program's, and
    nothing else changed: the harness's object where the program's stood (the harness includes
    the program, so the program's own object would give every function twice, main too), and the
    driver as the output. Every other word (its link options, the build's linker flags, its
    libraries, the flags that CMake adds to a link) is the build's, as it links the program."""
    words, found, out, i = words_of(link_command), set(), [], 0
    while i < len(words):
        if words[i] == "-o" and i + 1 < len(words):
            out += ["-o", str(output)]
            found.add("output")
            i += 2
            continue
        if os.path.normpath(words[i]) == os.path.normpath(program_object_file):
            out.append(str(harness_object))
            found.add("object")
        else:
            out.append(words[i])
        i += 1
    if found != {"output", "object"}:
        raise Refusal(f"the program's link command does not name its object ({program_object_file}) and its "
                      f"output: {shlex.join(words)}")
    return out


def command(program_command, link_command, directory, program_dir, output, extra=()):
    """The Recipe that makes the driver `output` around the program in `program_dir`: compiled by
    the program's compile command, its compiler and every word of it but the files and outputs,
    the program's and the harness's directories mapped away from the file names that the code
    holds (assertion texts), debug information (`extra` after it: -g0 takes it away), with the
    files that it reads listed; then linked by the program's link command (see `linked`)."""
    words = words_of(program_command)
    own_map = f"-fmacro-prefix-map={program_dir}/="
    # The build's rules map the program's folder already where the program lies in its own tree; the
    # driver maps it itself for a program compiled elsewhere (a baseline's recorded program, in a
    # scratch folder that the build's map does not name), and once where the two are the same.
    kept = [word for kind, group in classified(words) if kind != "output" for word in group if word != own_map]
    harness_object = object_of(output)
    # -MMD leaves out the system headers (the compiler's and the libraries' that it is given as
    # such): they come with the compiler, its version and the libraries that the figures'
    # toolchain records, and the code flags choose among them; every other file is listed.
    compiling = [words[0], *kept, own_map, f"-fmacro-prefix-map={BENCH}/=bench/",
                 "-g", *extra, f"-I{program_dir}", "-MMD", "-MF", str(depfile_of(output)), "-o", str(harness_object),
                 "-c", str(HARNESS)]
    return Recipe(compiling, linked(link_command, program_object(words), harness_object, output), str(directory),
                  str(Path(program_dir) / PROGRAM))


def with_code_flags(made, flags):
    """A Recipe with its compile's code flags replaced by `flags` (a recorded toolchain's, as
    words), where the first of them stood; its link as it was."""
    words, out, placed = words_of(made.compile), [], False
    out.append(words[0])
    for kind, group in classified(words):
        if kind != "code":
            out += group
        elif not placed:
            out += flags
            placed = True
    return dataclasses.replace(made, compile=out if placed else [*out, *flags])


def files_read(depfile, directory):
    """The files that a compile read, as its dependency output (make's syntax) lists them, each
    an absolute path (a relative one is the compile's directory's); the first word, the object,
    left out."""
    try:
        text = Path(depfile).read_text(encoding="utf-8", errors="surrogateescape")
    except OSError:
        return None
    words, word, i = [], "", 0
    while i < len(text):
        char = text[i]
        if char == "\\" and i + 1 < len(text) and text[i + 1] in " #\n\\":
            if text[i + 1] != "\n":
                word += text[i + 1]
            elif word:
                words.append(word)
                word = ""
            i += 2
            continue
        if char == "$" and text[i + 1:i + 2] == "$":
            word += "$"
            i += 2
            continue
        if char.isspace():
            if word:
                words.append(word)
            word = ""
        else:
            word += char
        i += 1
    if word:
        words.append(word)
    target = next((n for n, w in enumerate(words) if w.endswith(":")), None)
    if target is None:
        return None
    return [os.path.normpath(Path(directory, w)) for w in words[target + 1:]]


def digest(path):
    try:
        return hashlib.sha256(Path(path).read_bytes()).hexdigest()
    except OSError:
        return None


def record_path(driver):
    return Path(str(driver) + ".record.json")


def read_record(driver):
    try:
        found = json.loads(record_path(driver).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None
    return found if isinstance(found, dict) else None


def stale(driver, made):
    """Why the driver is not what `made` (a Recipe) would make now, or None: missing, never
    recorded, compiled or linked by another command, a file that it read changed, or the driver
    changed since."""
    if not Path(driver).is_file():
        return "it is not built"
    found = read_record(driver)
    if found is None or not isinstance(found.get("sources"), dict) or not isinstance(found.get("compile"), list):
        return "it has no record of what it was made from"
    if found.get("compile") != made.compile:
        old = found["compile"]
        if code_flags(old) != code_flags(made.compile):
            return (f"it was made with the code flags '{shlex.join(code_flags(old))}', and the tree's are "
                    f"'{shlex.join(code_flags(made.compile))}'")
        return "it was compiled by another command"
    if found.get("link") != made.link or found.get("directory") != made.directory:
        return f"it was linked by another command, and the program's is now '{shlex.join(made.link)}'"
    changed = [Path(s).name for s, d in found["sources"].items() if digest(s) != d]
    if changed:
        return f"a file that it was made from changed ({', '.join(changed)})"
    if found.get("driver") != digest(driver):
        return "it changed since it was made"
    return None


def build(driver, made, what="compiling the driver"):
    """Makes the driver by `made` (a Recipe) unless it is current; returns {each file that its
    compile read: its digest}. The record is removed first and
    written last, so a build stopped on the way leaves a stale driver."""
    if stale(driver, made) is None:
        return read_record(driver)["sources"]
    record = record_path(driver)
    record.unlink(missing_ok=True)
    depfile = depfile_of(driver)
    depfile.unlink(missing_ok=True)
    Path(driver).parent.mkdir(parents=True, exist_ok=True)
    # Where a revision's configure was kept, its build folder, where the commands run, is new.
    Path(made.directory).mkdir(parents=True, exist_ok=True)
    run_step(made.compile, what, made.directory)
    read = files_read(depfile, made.directory)
    if not read:
        raise Refusal(f"{what}: the compiler listed no file that it read ({depfile})")
    run_step(made.link, what.replace("compiling", "linking", 1), made.directory)
    sources = {path: digest(path) for path in read}
    written = {"compile": made.compile, "link": made.link, "directory": made.directory, "sources": sources,
               "driver": digest(driver)}
    try:
        record.write_text(json.dumps(written, indent=1) + "\n", encoding="utf-8")
    except OSError as error:
        raise Refusal(f"cannot write {record}: {error.strerror or error}") from None
    return sources


def flags_made_with(driver):
    """The code flags of the command that compiled the driver, from its record."""
    found = read_record(driver)
    if found is None or not isinstance(found.get("compile"), list):
        raise Refusal(f"{driver} has no record of what it was made from: build it again")
    return code_flags(found["compile"])
