"""The unit tests' shared made-up inputs: figures, toolchains, programs, repositories, build
trees and the tool run with stand-ins, for the tests beside each module of the package.
INSTRUCTIONS_STAND_IN names a file run first that replaces part of the tool, for the canary
that proves the tests can fail."""

import io
import json
import os
import runpy
import subprocess
import sys
from fractions import Fraction
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, verdict  # noqa: E402
from costs import figures as saved  # noqa: E402

if os.environ.get("INSTRUCTIONS_STAND_IN"):
    runpy.run_path(os.environ["INSTRUCTIONS_STAND_IN"])


BUILD_ID = "93ac61ec5a8eb1396f9fbd350e3169a558528a40"


TOOLCHAIN = {
    "compiler": "GCC 12.2.0",
    "c_library": f"glibc 2.36, libc.so.6, build-id {BUILD_ID}",
    "cxx_library": "libstdc++ 20220819, libstdc++.so.6.0.30, build-id 289ee39f",
    "valgrind": "valgrind-3.19.0",
    "cpu": "Intel(R) Core(TM) i7-4910MQ CPU @ 2.90GHz",
    "flags": "-O3 -DNDEBUG",
}
STRCMP, HASH, MEMCMP, MEMCPY, STRLEN = ("__strcmp_avx2", "std::_Hash_bytes(void const*, unsigned long, "
                                        "unsigned long)", "__memcmp_avx2_movbe",
                                        "__memcpy_avx_unaligned_erms", "__strlen_avx2")
INDEX_PARTS = {"map_lookup(char const*)": (1, 83), HASH: (1, 49), MEMCMP: (1, 18), MEMCPY: (1, 12),
               STRLEN: (1, 13)}
INDEX_LINES = {"test_ro_vek_0001.cpp:80": 4, "test_ro_vek_0001.cpp:81": 3,
               "/usr/include/c++/12/bits/basic_string.h:234": 3}


def made(parts=None, lines=None, **per_lookup):
    """Made-up figures of every case, as -o saves them: the scan 10 instructions an entry of
    its own and 20 in strcmp, the index 175 in five parts, each with the calls that it must
    make. `parts` changes a case's parts ({case: {function: (calls, instructions) or None}}),
    `lines` its lines, and the case's figure follows; `per_lookup` sets a case's figure in its
    own code, with / in its name written as __ and : as _."""
    listed, events = cases.project_cases()
    found = {"toolchain": dict(TOOLCHAIN), "cases": [], "parts": [], "lines": []}
    for name, lookup, position, kind in listed:
        lookups = 8000 if kind == "workload" else 1000
        scan = lookup == "linear_lookup"
        own = f"{lookup}(char const*)"
        its = ({own: (1, 10 * min(position, events)), STRCMP: (min(position, events), 20 * min(position, events))}
               if scan else dict(INDEX_PARTS))
        key = name.replace("/", "__").replace(":", "_")
        if key in per_lookup:
            its[own] = (1, per_lookup[key] - (sum(i for _, i in its.values()) - its[own][1]))
        for function, change in (parts or {}).get(name, {}).items():
            its.pop(function) if change is None else its.__setitem__(function, change)
        figure = sum(Fraction(i) for _, i in its.values())
        found["cases"].append({"name": name, "instructions_per_lookup": saved.exact(figure), "lookups": lookups,
                               "instructions": int(figure * lookups),
                               "string_compares": min(position, events) * lookups if scan else 0,
                               "string_hashes": 0 if scan else lookups, "allocations": 0})
        found["parts"] += [{"case": name, "function": f, "calls_per_lookup": c, "instructions_per_lookup": i}
                           for f, (c, i) in its.items()]
        its_lines = {} if scan else dict(INDEX_LINES)
        its_lines.update((lines or {}).get(name, {}))
        found["lines"] += [{"case": name, "line": where, "instructions_per_lookup": cost}
                           for where, cost in its_lines.items() if cost is not None]
    return found


def with_toolchain(figures, **changes):
    figures["toolchain"].update(changes)
    return figures


def held(baseline, measured, limit="0"):
    return verdict.compare(verdict.Comparison(baseline, measured, "bench/baselines/default.json",
                                              verdict.parse_limit(limit), ("bench/instructions.py -b build-default -u",)))


INDEX_CASES = [f"map_lookup/position:{p}" for p in (136, 272, 407, 544)]
TWICE = {name: {MEMCPY: (2, 24), "map_lookup(char const*)": (1, 112)} for name in INDEX_CASES}


class Trees:
    """A build tree of the Makefiles generator, its compiler a stand-in."""

    # A compiler that stands in for the real one: a compile lists, as its dependency output,
    # its source and every file that it includes by quotes (from the includer's folder, then the
    # -I folders), as a real compiler lists what it read; a compile or a link writes its output.
    COMPILER = r"""#!/bin/bash
output= depfile= source= folders=()
while (($#)); do
  case $1 in -o) output=$2; shift ;; -MF) depfile=$2; shift ;; -c) source=$2; shift ;; -I*) folders+=("${1#-I}") ;; esac
  shift
done
if [[ -n $source ]]; then
  seen=() waiting=("$source")
  while ((${#waiting[@]})); do
    path=${waiting[-1]}
    unset 'waiting[-1]'
    for old in "${seen[@]}"; do [[ $old == "$path" ]] && continue 2; done
    seen+=("$path")
    while IFS= read -r name; do
      for folder in "${path%/*}" "${folders[@]}"; do
        if [[ -f $folder/$name ]]; then waiting+=("$folder/$name"); break; fi
      done
    done < <(sed -n 's/^#include "\(.*\)".*/\1/p' "$path")
  done
  { printf '%s:' "$output"; for path in "${seen[@]}"; do printf ' \\\n  %s' "${path// /\\ }"; done; echo; } > "$depfile"
fi
echo "$*" > "$output"
"""

    OBJECT = f"CMakeFiles/test_ro_vek_0001.dir/{cases.PROGRAM}.o"

    def tree(self, scratch, described=True, multi=None):
        """A build tree of the Makefiles generator, its compiler a stand-in (COMPILER), its program
        including a header of the project."""
        build = Path(scratch, "build")
        (build / "bench").mkdir(parents=True)
        (build / "CMakeCache.txt").write_text("CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_GENERATOR:INTERNAL=Unix Makefiles\n")
        source = Path(scratch, cases.PROGRAM)
        source.write_text('#include "lookup_key.h"\nint main() {}\n')
        Path(scratch, "lookup_key.h").write_text("// the key\n")
        compiler = Path(scratch, "c++")
        compiler.write_text(self.COMPILER)
        compiler.chmod(0o755)
        (build / "compile_commands.json").write_text(json.dumps(
            [{"directory": str(build), "file": str(source),
              "command": f"{compiler} -O3 -DNDEBUG -o {self.OBJECT} -c {source}"}]))
        (build / "CMakeFiles" / "test_ro_vek_0001.dir").mkdir(parents=True)
        (build / "CMakeFiles" / "test_ro_vek_0001.dir" / "link.txt").write_text(
            f"{compiler} -O3 -DNDEBUG {self.OBJECT} -o test_ro_vek_0001 \n")
        driver_path = build / "bench" / "lookup_instructions"
        description = {"driver": str(driver_path), "target": "lookup_instructions", "build": str(build),
                       "config": multi or "Release", "multi_config": bool(multi), "source": scratch,
                       "program": str(source), "program_dir": scratch, "flags": []}
        if described:
            name = f"instruction_driver-{multi}.json" if multi else "instruction_driver.json"
            (build / "bench" / name).write_text(json.dumps(description))
        return build, driver_path, source


def git(repository, *arguments):
    return subprocess.run(["git", "-C", str(repository), "-c", "user.name=t", "-c", "user.email=t@t",
                           *arguments], capture_output=True, text=True, check=True).stdout


def commits(repository, changes):
    """Commits each change in turn, (message, {path: text}) a commit, onto the branch checked out
    in `repository` (an empty one too), in one run of git fast-import rather than three commands a
    commit; then checks out the last. The commits' full names, in order."""
    branch = git(repository, "symbolic-ref", "HEAD").strip()
    parent = subprocess.run(["git", "-C", str(repository), "rev-parse", "--verify", "--quiet", "HEAD"],
                            capture_output=True, text=True, check=False).stdout.strip()

    def data(text):
        return f"data {len(text.encode())}\n{text}\n"

    stream = ""
    for mark, (message, files) in enumerate(changes, 1):
        # The message ends in one newline, as git commit -m keeps it.
        stream += f"commit {branch}\nmark :{mark}\ncommitter t <t@t> now\n" + data(message.rstrip("\n") + "\n")
        if mark == 1 and parent:
            stream += f"from {parent}\n"
        stream += "".join(f"M 100644 inline {path}\n" + data(text) for path, text in files.items())
    marks = Path(repository, ".git", "fast-import.marks")
    subprocess.run(["git", "-C", str(repository), "fast-import", "--quiet", "--date-format=now",
                    f"--export-marks={marks}"], input=stream, capture_output=True, text=True,
                   check=True)
    named = dict(line.split() for line in marks.read_text(encoding="utf-8").splitlines())
    marks.unlink()
    git(repository, "reset", "-q", "--hard")
    return [named[f":{mark}"] for mark in range(1, len(changes) + 1)]


def short_names(repository, names):
    """Each commit's short name, from one git command."""
    return git(repository, "log", "--no-walk=unsorted", "--format=%h", *names).split() if names else []


class StubBuild:
    """A build tree as a Measurer reads it."""

    def __init__(self, path):
        self.path, self.cache = Path(path), {"CMAKE_BUILD_TYPE": ("STRING", "Release")}

    def description(self):
        return {"config": "Release"}


def program(cost, note=""):
    """A made-up program whose text names its figure: the index's workload at `cost`."""
    return f"constexpr int kEvents = 544;  // {cost}{note}\n"


class Terminal(io.StringIO):
    """Standard error as a terminal."""

    def isatty(self):
        return True
