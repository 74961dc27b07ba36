#!/usr/bin/env python3
"""Real slips, through the real tools: each row of the table below makes one edit to a scratch
clone of this repository (of the program, a header it includes, its target's flags or link
options, a baseline's toolchain, or the history), runs one command of bench/instructions.py there
with the real compiler, valgrind, addr2line and git, and holds its answer to the facts that it
must carry: the status, the lines and figures that carry the change, the function and commit
named, and what it must not say. The rows run side by side, each in a clone of its own. The
program that they edit is the one that the committed baseline records (where the program's text
has changed since, with the same figures, its lines are not those that the rows name), and before
anything is built every row's edits are tried on it and on HEAD's other files: a row that no
longer applies is named, and none runs.

Some rows hold answers that the tool gives only with a piece of work named in their `needs`;
every row runs unless --without leaves those out."""

import argparse
import concurrent.futures
import dataclasses
import importlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PROGRAM = "test_ro_vek_0001.cpp"
BASELINE = "bench/baselines/default.json"

# The answers that some rows need beyond what the tool has always given, each in a word.
NEEDS = {
    "header": "a slip in a header of the project rebuilds the driver and is named",
    "link": "the driver linked as the program is, its target's link options included",
    "merge": "a merge that moved a figure searched inside, naming the merged commit",
    "sentence": "the verdict's first sentence names the line and what it now does",
    "static-init": "the program's code found wherever it was inlined, static initialisation included",
    "once": "a line replaced in place shows, beneath each side, only what that side runs",
    "agrees": "advice and status that agree with the verdict: none to record or keep a gain against it",
    "owns": "recording writes only what it owns, never the README's prose",
}

KEY = "s_map.find(std::string(name))"
CONCATENATED = 's_map.find(std::string(name) + "")'
CONCATENATE = ("edit", PROGRAM, KEY, CONCATENATED)
COPY = ("edit", PROGRAM, f"    const auto found = {KEY};",
        "    const std::string key(name);\n    const std::string copy = key;\n    const auto found = s_map.find(copy);")
HASH_TWICE = ("edit", PROGRAM, f"    const auto found = {KEY};",
              f"    const auto found = s_map.count(std::string(name)) != 0 ? {KEY} : s_map.end();")
RESERVE_EVENTS = ("edit", PROGRAM, "s_map.reserve(2 * std::size_t{kEvents});", "s_map.reserve(std::size_t{kEvents});")
CONCATENATED_WORKLOAD = r"^map_lookup/workload +176\.4175 +246\.4175 +\+70 \(\+39\.679%\)$"
# The row of line 80 in the breakdown, +70 a lookup, and the line as it now reads.
LINE_80_PLUS_70 = r"^ +line 80 +[\d.]+ -> [\d.]+ +\+70 "
LINE_80_NOW = r"^ += " + re.escape('const auto found = s_map.find(std::string(name) + "");') + "$"
NOT_THE_TOOLCHAIN = r"a library or the toolchain"
DEARER_INDEX = r"Dearer, a regression unless the change meant it: map_lookup/"
SAME = r"^Every case as in the baseline\.$"


def commit(message):
    return ("commit", message)


@dataclasses.dataclass(frozen=True)
class Row:
    """One slip: the steps that make it in a scratch clone, the tool's arguments there ({build}
    is the clone's build tree, {scratch} the folder that holds it), the status it must end with
    (None: another row holds it), the patterns (Python's re, each line its own) that its output
    must hold and must lack, and what it needs (a word of NEEDS). With `tool="other"` a second,
    clean clone's tool measures the clone's build. The files that the command writes in
    {scratch} as verdict.* are checked too, each line as "--- NAME: LINE", and so are the
    files it leaves changed in the clone, as "--- changed: PATH"."""

    name: str
    steps: tuple
    command: tuple
    status: int | None
    holds: tuple = ()
    lacks: tuple = ()
    needs: str = ""
    tool: str = "clone"


# Steps: ("edit", FILE, OLD, NEW) replaces the one place that holds OLD; ("write", FILE, TEXT);
# ("commit", MESSAGE) commits every change; ("tag", NAME, MESSAGE) an annotated tag at HEAD;
# ("branch", NAME) and ("checkout", NAME); ("merge", NAME, MESSAGE) with a merge commit always;
# ("tool", ARGUMENTS, STATUS) runs the tool as a row's command is run and holds it to STATUS;
# ("configure", OPTIONS...) configures the build again with OPTIONS; ("shallow",) goes on in a
# clone of this one, one commit deep, configured afresh.
ROWS = (
    Row("concatenated key: -C", (CONCATENATE,), ("-b", "{build}", "-C"), 1,
        holds=(CONCATENATED_WORKLOAD, LINE_80_PLUS_70, LINE_80_NOW, r"^ +map_lookup\(…\), itself +[\d.]+ -> [\d.]+ +\+33 ",
               r"_M_append\(…\) +\(none\) -> 25 +\+25 +appeared", DEARER_INDEX),
        lacks=(r"^ +line 79 ", NOT_THE_TOOLCHAIN, r"^ +linear_lookup/")),
    # In substance: "`map_lookup` +70 a lookup (+39.679%): line 80 `...` now appends to the key
    # (`_M_append`, new) and copies it once more (`memcpy`, 1 -> 2 calls)", the Markdown's first
    # line under its heading (the text wraps its lines).
    Row("concatenated key: the first sentence", (CONCATENATE,),
        ("-b", "{build}", "-C", "--markdown", "{scratch}/verdict.md"), 1,
        holds=(r"^--- verdict\.md: #+ .*\n--- verdict\.md: \n--- verdict\.md: .*map_lookup.*\+70.*\(\+39\.679%\).*"
               r"line 80.*" + re.escape(CONCATENATED) + r".*append.*_M_append.*memcpy.*1 -> 2",),
        needs="sentence"),
    Row("concatenated key: --markdown", (CONCATENATE,),
        ("-b", "{build}", "-C", "--markdown", "{scratch}/verdict.md", "--json", "{scratch}/verdict.json"), 1,
        holds=(r"^--- verdict\.md: ### Instructions per lookup: dearer$",
               r"^--- verdict\.md: `map_lookup` is dearer: \+70 instructions a lookup on its workload \(\+39\.679%\)",
               r"^--- verdict\.md: \| `map_lookup/workload` \| 176\.4175 \| 246\.4175 \| \+70 \(\+39\.679%\) \|$",
               r'^--- verdict\.json: \{.*"status": 1, '),
        lacks=(NOT_THE_TOOLCHAIN,)),
    Row("--markdown \"\" refused", (CONCATENATE,), ("-b", "{build}", "-C", "--markdown", ""), 2,
        holds=(r"--markdown: the file is empty",), lacks=(r"Dearer",)),
    Row("copied key: -C", (COPY,),
        ("-b", "{build}", "-C"), 1,
        # The workload's breakdown, the lookup's one in the text.
        holds=(r"^ +line 80, gone +158\.4175 -> \(none\) +-158\.4175",
               r"^ +line 80 +\(none\) -> [\d.]+ +\+[\d.]+ +const std::string key\(name\);$",
               r"^ +line 82 +\(none\) -> [\d.]+ +\+[\d.]+ +const auto found = s_map\.find\(copy\);$",
               r"__memcpy\S* +12 -> 24 +\+12 +calls 1 -> 2", r"^map_lookup/workload +176\.4175 +\S+ +\+\S+ ",
               DEARER_INDEX),
        lacks=(r"^linear_lookup/workload .*\+", NOT_THE_TOOLCHAIN)),
    Row("copied key: each side apart", (COPY,), ("-b", "{build}", "-C"), 1,
        # Beneath the line that went, only what it ran (N -> none); beneath the new key, no hash.
        lacks=(r"^ +line 80, gone .*\n(?: {8}.*\n)*? {8}\S.*\(none\) -> ",
               r"^ +line 80 .*const std::string key\(name\);\n(?: {8}.*\n)*? {8}call std::_Hash_bytes"),
        needs="once"),
    Row("second hash: -C", (HASH_TWICE,), ("-b", "{build}", "-C"), 1,
        holds=(r"^The structure check fails first \(instructions\.figures\)",
               r"^  map_lookup/workload: 1600 string_hashes in 800 lookups, expected 1 a lookup$",
               r"std::_Hash_bytes\(…\) +49 -> 98 +\+49 +calls 1 -> 2", r"^ +line 80 +158\.4175 -> 326\.835 +\+168\.4175"),
        lacks=(r"Keep the gain", NOT_THE_TOOLCHAIN)),
    Row("second hash: no advice to record", (HASH_TWICE,), ("-b", "{build}", "-C"), 1,
        lacks=(r"record them", r"bench/instructions\.py .*-u$"), needs="agrees"),
    Row("reserve(kEvents): -C", (RESERVE_EVENTS,), ("-b", "{build}", "-C"), 1,
        holds=(r"^map_lookup/workload +176\.4175 +179\.705 +\+3\.2875 \(\+1\.863%\)$", r"build_index\(\)",
               r"^Dearer, a regression unless the change meant it: map_lookup/position:136 "),
        lacks=(NOT_THE_TOOLCHAIN,)),
    Row("reserve(kEvents): line 70 named", (RESERVE_EVENTS,), ("-b", "{build}", "-C"), 1,
        holds=(r"line 70 `s_map\.reserve\(std::size_t\{kEvents\}\);`\s+\(in\s+`build_index`\)\s+now\s+reserves\s+544\s+"
               r"\(was\s+1088\)",),
        needs="sentence"),
    Row("reserve(kEvents): no gain to keep", (RESERVE_EVENTS,), ("-b", "{build}", "-C"), 1,
        lacks=(r"Keep the gain",), needs="agrees"),
    Row("a slip in a project header: -C",
        (("write", "lookup_key.h", "#pragma once\n#include <string>\n\n// The index's key for a name.\n"
          "inline std::string lookup_key(const char *name)\n{\n    return std::string(name);\n}\n"),
         ("edit", PROGRAM, "#include <string>", '#include "lookup_key.h"'),
         ("edit", PROGRAM, KEY, "s_map.find(lookup_key(name))"),
         ("tool", ("-b", "{build}", "-u"), 0), commit("The key made in a header of its own, recorded"),
         ("edit", "lookup_key.h", "return std::string(name);", 'return std::string(name) + "";')),
        ("-b", "{build}", "-C"), 1,
        holds=(r"^map_lookup/workload +\S+ +\S+ +\+70 \(\+39\.679%\)$", r"lookup_key\.h", DEARER_INDEX),
        lacks=(SAME,), needs="header"),
    Row("linked statically: -C",
        (("edit", "CMakeLists.txt", "target_compile_features(test_ro_vek_0001 PRIVATE cxx_std_17)",
          "target_compile_features(test_ro_vek_0001 PRIVATE cxx_std_17)\n"
          "target_link_options(test_ro_vek_0001 PRIVATE -static-libstdc++ -static-libgcc)"),),
        ("-b", "{build}", "-C"), 1,
        holds=(r"^map_lookup/position:1 +214 +213 +-1 ",), lacks=(SAME,), needs="link"),
    Row("another toolchain's baseline: the slip against the commit that recorded it",
        (("edit", BASELINE, '"valgrind": "valgrind-3.19.0"', '"valgrind": "valgrind-3.18.0"'),
         commit("A baseline of another toolchain"), CONCATENATE),
        ("-b", "{build}", "-C"), 1,
        holds=(r"^Against {short:HEAD}, built and measured here:$", CONCATENATED_WORKLOAD, LINE_80_PLUS_70)),
    Row("another toolchain's baseline: a flag added to the program's target",
        (("edit", BASELINE, '"valgrind": "valgrind-3.19.0"', '"valgrind": "valgrind-3.18.0"'),
         commit("A baseline of another toolchain"),
         ("edit", "CMakeLists.txt", "target_compile_features(test_ro_vek_0001 PRIVATE cxx_std_17)",
          "target_compile_features(test_ro_vek_0001 PRIVATE cxx_std_17)\n"
          "target_compile_options(test_ro_vek_0001 PRIVATE -fno-inline)")),
        ("-b", "{build}", "-C"), 1,
        holds=(r"^Against {short:HEAD}, built and measured here:$",
               r'^  flags: "-O3 -DNDEBUG" there, "-O3 -DNDEBUG -fno-inline" here$', r"^linear_lookup/workload .* \+"),
        lacks=(SAME,)),
    Row("another toolchain's baseline: the slip, linked with -static-libstdc++",
        (("edit", BASELINE, '"valgrind": "valgrind-3.19.0"', '"valgrind": "valgrind-3.18.0"'),
         commit("A baseline of another toolchain"), ("configure", "-D", "CMAKE_EXE_LINKER_FLAGS=-static-libstdc++"),
         CONCATENATE),
        ("-b", "{build}", "-C"), 1,
        holds=(r"^Against {short:HEAD}, built and measured here:$",
               r"^map_lookup/workload +175\.4175 +244\.4175 +\+69 "), needs="link"),
    Row("s_map(4096): -C",
        (("edit", PROGRAM, "static std::unordered_map<std::string, std::int32_t> s_map;",
          "static std::unordered_map<std::string, std::int32_t> s_map(4096);"),),
        ("-b", "{build}", "-C"), 1,
        holds=(r"^linear_lookup/workload +\S+ +\S+ +\+",), lacks=(NOT_THE_TOOLCHAIN,), needs="static-init"),
    Row("--bisect: the slip between README commits",
        (("edit", "README.md", "# test_ro_vek_0001", "# test_ro_vek_0001 "), commit("README: a space"),
         CONCATENATE, commit("The key built by concatenation"),
         ("edit", "README.md", "# test_ro_vek_0001 ", "# test_ro_vek_0001"), commit("README: no space")),
        ("-b", "{build}", "--bisect"), 1,
        holds=(r"^1 step moved the figures, in order:$", r"^  {short:HEAD~1}  \S+  The key built by concatenation$",
               r"^  map_lookup/workload +176\.4175 -> 246\.4175 +\+70 \(\+39\.679%\)$", LINE_80_PLUS_70),
        lacks=(r"^  {short:HEAD}  ", r"^  {short:HEAD~2}  ")),
    Row("--bisect: the slip inside a merged branch",
        (("branch", "pr"), ("edit", "README.md", "# test_ro_vek_0001", "# test_ro_vek_0001 "),
         commit("README: a space"), CONCATENATE, commit("The key built by concatenation"),
         ("edit", "bench/README.md", "# Measurements", "# Measurements "), commit("bench/README: a space"),
         ("checkout", "main"), ("merge", "pr", "Merge pr into main")),
        ("-b", "{build}", "--bisect"), 1,
        holds=(r"{short:HEAD^2~1}\s.*The key built by concatenation",),
        needs="merge"),
    Row("--against an annotated tag",
        (("tag", "v1.0", "The first release"), CONCATENATE, commit("The key built by concatenation")),
        ("-b", "{build}", "--against", "v1.0"), 1,
        holds=(r"^Against v1\.0 \({short:v1.0^{{commit}}}\), built and measured here:$", CONCATENATED_WORKLOAD),
        lacks=(r"{short:v1.0}",)),
    Row("--bisect from an annotated tag",
        (("tag", "v1.0", "The first release"), CONCATENATE, commit("The key built by concatenation")),
        ("-b", "{build}", "--bisect", "v1.0"), 1,
        holds=(r"^From {short:v1.0^{{commit}}} \(",
               r"^  {short:HEAD}  \S+  The key built by concatenation$")),
    Row("--history: the slip marked",
        (CONCATENATE, commit("The key built by concatenation"),
         ("edit", "README.md", "# test_ro_vek_0001", "# test_ro_vek_0001 "), commit("README: a space")),
        ("-b", "{build}", "--history", "HEAD~3..HEAD"), None,
        holds=(r"^\* {short:HEAD~1} +\S+ +284 +245 +245 +245 +245 +203 +246\.4175 +The key built by concatenation$",
               r"^  {short:HEAD} +\S+ +284 .* README: a space$")),
    Row("--history: its status when a commit moved a case",
        (CONCATENATE, commit("The key built by concatenation"),
         ("edit", "README.md", "# test_ro_vek_0001", "# test_ro_vek_0001 "), commit("README: a space")),
        ("-b", "{build}", "--history", "HEAD~3..HEAD"), 1, needs="agrees"),
    Row("-u records the slip, and -C then holds it",
        (CONCATENATE, ("tool", ("-b", "{build}", "-u"), 0)),
        ("-b", "{build}", "-C"), 0,
        holds=(SAME, r"^--- changed: bench/baselines/default\.json$")),
    Row("-u writes only what it owns", (CONCATENATE, ("tool", ("-b", "{build}", "-u"), 0)),
        ("-b", "{build}", "-C"), 0, lacks=(r"^--- changed: README\.md$",), needs="owns"),
    Row("-b another tree: -C -b",
        (CONCATENATE,), ("-C", "-b", "{build}"), 1,
        holds=(CONCATENATED_WORKLOAD, LINE_80_PLUS_70), tool="other"),
    Row("-b another tree: -b -C",
        (CONCATENATE,), ("-b", "{build}", "-C"), 1,
        holds=(CONCATENATED_WORKLOAD, LINE_80_PLUS_70), tool="other"),
    Row("a clone one commit deep: --bisect refused, -C measured",
        (CONCATENATE, commit("The key built by concatenation"), ("shallow",),
         ("tool", ("-b", "{build}", "-C"), 1)),
        ("-b", "{build}", "--bisect"), 2,
        holds=(r"this clone is shallow, so its history is cut: fetch it whole first \(git fetch --unshallow\)",)),
)
# The modules beside this one that hold more rows, a name a line: each gives them as rows(table),
# made of this module's Row, steps and edits (handed in, as this module is still being read), or
# as a ROWS of its own.
ROW_MODULES = (
    "slips_build",
    "slips_searches",
    "slips_sentences",
)


def rows_of(name):
    module = importlib.import_module(name)
    return tuple(module.rows(sys.modules[__name__]) if hasattr(module, "rows") else module.ROWS)


ROWS += tuple(row for name in ROW_MODULES for row in rows_of(name))


def edited(text, old, new):
    """TEXT with its one OLD replaced by NEW; a refusal where OLD is not there once, so that a
    row whose edit no longer applies fails rather than measuring the program unchanged."""
    count = text.count(old)
    if count != 1:
        raise ValueError(f"{old!r} is there {count} times, not once")
    return text.replace(old, new)


def committed(name, source=ROOT):
    """FILE as SOURCE's HEAD holds it: the rows edit clones of HEAD, so an uncommitted change of
    the work tree is the guard's to catch, not this table's."""
    return run(["git", "show", f"HEAD:{name}"], cwd=source).stdout


def recorded_program(baseline_text):
    """The program's text as a baseline (its JSON's text) records it, or None where it records none."""
    lines = json.loads(baseline_text).get("program")
    return "\n".join(lines) + "\n" if lines else None


def unmade(rows, read):
    """Each row's edit that does not apply, as "ROW: WHY", READ(FILE) giving the text a row's steps
    start from; a file that a step writes is edited as written."""
    found = []
    for row in rows:
        texts = {}
        for kind, *what in row.steps:
            try:
                if kind == "write":
                    texts[what[0]] = what[1]
                elif kind == "edit":
                    texts[what[0]] = edited(texts[what[0]] if what[0] in texts else read(what[0]), what[1], what[2])
            except (ValueError, RuntimeError, OSError) as error:
                found.append(f"{row.name}: {what[0]}: {error}")
                break
    return found


def starting_texts(source=ROOT):
    """What the rows' steps start from: the program that SOURCE's committed baseline records, and
    HEAD's other files."""
    program = recorded_program(committed(BASELINE, source))
    return lambda name: program if name == PROGRAM and program is not None else committed(name, source)


def as_recorded(clone):
    """Puts the program that the clone's baseline records in its place, committed, where HEAD's
    differs from it."""
    program = recorded_program((clone / BASELINE).read_text(encoding="utf-8"))
    if program is not None and (clone / PROGRAM).read_text(encoding="utf-8") != program:
        (clone / PROGRAM).write_text(program, encoding="utf-8")
        run(["git", "commit", "-q", "-m", f"The program as {BASELINE} records it", PROGRAM], cwd=clone)


PLACEHOLDER = re.compile(r"\{short:([^{}]+(?:\{\{commit\}\})?)\}")


def revisions(patterns):
    """The revisions that the patterns name as {short:REV}."""
    return sorted({m.group(1).replace("{{", "{").replace("}}", "}")
                   for pattern in patterns for m in PLACEHOLDER.finditer(pattern)})


def expanded(pattern, shorts):
    """PATTERN with each {short:REV} as the short name that `shorts` gives REV, matched literally."""
    return PLACEHOLDER.sub(lambda m: re.escape(shorts[m.group(1).replace("{{", "{").replace("}}", "}")]), pattern)


def failures(row, status, output, shorts):
    """What the answer lacks: each a line; none where it holds every fact of the row."""
    found = []
    if row.status is not None and status != row.status:
        found.append(f"status {status}, not {row.status}")
    for pattern in row.holds:
        if not re.search(expanded(pattern, shorts), output, re.M):
            found.append(f"lacks /{pattern}/")
    for pattern in row.lacks:
        match = re.search(expanded(pattern, shorts), output, re.M)
        if match:
            start, end = output.rfind("\n", 0, match.start()) + 1, output.find("\n", match.end())
            found.append(f"says /{pattern}/: {output[start:end if end >= 0 else len(output)]!r}")
    return found


def arguments_of(command, build, scratch):
    return [part.replace("{build}", str(build)).replace("{scratch}", str(scratch)) for part in command]


def chosen(rows, pattern=None, without=()):
    """The rows whose name PATTERN finds (every one by default), less those that need one of WITHOUT."""
    return [row for row in rows if (pattern is None or re.search(pattern, row.name)) and row.needs not in without]


@dataclasses.dataclass
class Result:
    row: Row
    status: int = None
    output: str = ""
    failures: list = dataclasses.field(default_factory=list)
    seconds: float = 0.0


IDENTITY = {"GIT_AUTHOR_NAME": "slips", "GIT_AUTHOR_EMAIL": "slips@localhost", "GIT_COMMITTER_NAME": "slips",
            "GIT_COMMITTER_EMAIL": "slips@localhost"}


def run(command, cwd, check=True):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, check=False,
                          env={**os.environ, **IDENTITY})
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


# The default preset, less the libraries of the unit tests and the companion benchmark: nothing
# that the tool measures or says reads them, and each configure, of a clone or of a revision that
# the tool configures as the build was, is the quicker without their checks (a clone's by half).
CONFIGURE = ["cmake", "--preset", "default", "-D", "CMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
             "-D", "CMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]


def configured_clone(source, clone, depth=None):
    run(["git", "clone", "-q", *(["--depth", str(depth), f"file://{source}"] if depth else [str(source)]),
         str(clone)], cwd=clone.parent)
    run(["git", "checkout", "-q", "-B", "main"], cwd=clone)
    run(CONFIGURE, cwd=clone)
    return clone / "build-default"


def tool_run(tool, arguments, cwd):
    done = run([sys.executable, "-B", str(tool), *arguments], cwd=cwd, check=False)
    return done.returncode, done.stdout + done.stderr


def make_step(step, clone, build, scratch):
    """One step of a row in CLONE; returns the (clone, build) that the row goes on in."""
    kind, *what = step
    if kind == "edit":
        path = clone / what[0]
        path.write_text(edited(path.read_text(encoding="utf-8"), what[1], what[2]), encoding="utf-8")
    elif kind == "write":
        (clone / what[0]).parent.mkdir(parents=True, exist_ok=True)
        (clone / what[0]).write_text(what[1], encoding="utf-8")
    elif kind == "commit":
        run(["git", "add", "-A"], cwd=clone)
        run(["git", "commit", "-q", "-m", what[0]], cwd=clone)
    elif kind == "tag":
        run(["git", "tag", "-a", what[0], "-m", what[1]], cwd=clone)
    elif kind == "branch":
        run(["git", "checkout", "-q", "-b", what[0]], cwd=clone)
    elif kind == "checkout":
        run(["git", "checkout", "-q", what[0]], cwd=clone)
    elif kind == "merge":  # of one branch, or of several at once (an octopus merge)
        run(["git", "merge", "-q", "--no-ff", "-m", what[1], *what[0].split()], cwd=clone)
    elif kind == "merge-edit":  # a merge whose own change, its resolution, makes an edit
        run(["git", "merge", "-q", "--no-ff", "--no-commit", what[0]], cwd=clone)
        path = clone / what[2]
        path.write_text(edited(path.read_text(encoding="utf-8"), what[3], what[4]), encoding="utf-8")
        run(["git", "commit", "-q", "-a", "-m", what[1]], cwd=clone)
    elif kind == "configure":
        run([*CONFIGURE, *what], cwd=clone)
    elif kind == "tool":
        status, output = tool_run(clone / "bench" / "instructions.py", arguments_of(what[0], build, scratch), clone)
        if status != what[1]:
            raise RuntimeError(f"the step {' '.join(what[0])} ended with {status}, not {what[1]}:\n{output}")
    elif kind == "nest":
        # The clone made a folder of a parent project's repository: every file moved into it, the
        # parent adding it, the build configured from the parent's top, its suite on.
        moved = [path.name for path in clone.iterdir() if path.name not in (".git", "build-default")]
        (clone / what[0]).mkdir()
        run(["git", "mv", "-k", *moved, what[0]], cwd=clone)
        (clone / "CMakeLists.txt").write_text("cmake_minimum_required(VERSION 3.25)\nproject(parent LANGUAGES CXX)\n"
                                              f"include(CTest)\nadd_subdirectory({what[0]})\n", encoding="utf-8")
        run(["git", "add", "-A"], cwd=clone)
        run(["git", "commit", "-q", "-m", f"The guard kept in {what[0]}/"], cwd=clone)
        shutil.rmtree(build)
        run(["cmake", "-S", ".", "-B", "build-default", "-D", "CMAKE_BUILD_TYPE=Release",
             "-D", "TEST_RO_VEK_0001_SUITE=ON", *CONFIGURE[3:]], cwd=clone)
        return clone / what[0], clone / "build-default" / what[0]
    elif kind == "shallow":
        deep = scratch / "deep"
        clone.rename(deep)
        shutil.rmtree(deep / "build-default")
        build = configured_clone(deep, clone, depth=1)
    else:
        raise ValueError(f"no step {kind}")
    return clone, build


def changed_files(clone):
    listed = run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=clone).stdout.splitlines()
    return [f"--- changed: {line[3:]}" for line in listed]


RECORDS = ("-u", "-U")  # commands that write into the tree: a clone of their own


def groups(rows):
    """The rows in groups that share one scratch clone and its build (and so its driver and its
    store of figures): the same steps, and no command that writes into the tree."""
    shared, alone = {}, []
    for row in rows:
        if any(part in RECORDS for part in row.command):
            alone.append([row])
        else:
            shared.setdefault(row.steps, []).append(row)
    return [*shared.values(), *alone]


def held(rows, source=ROOT):
    """Makes the rows' slip (their steps, the same for each) in a scratch clone of SOURCE's
    HEAD, runs each row's command there in turn, and checks each answer."""
    results = [Result(row) for row in rows]
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="slip-") as scratch:
        scratch = Path(scratch)
        clone = scratch / "tree"
        try:
            build = configured_clone(source, clone)
            as_recorded(clone)
            for step in rows[0].steps:
                clone, build = make_step(step, clone, build, scratch)
        except (RuntimeError, ValueError, OSError) as error:
            for result in results:
                result.failures = [f"could not be made: {error}"]
            return results
        for result in results:
            row = result.row
            try:
                tool = clone / "bench" / "instructions.py"
                if row.tool == "other":
                    other = scratch / "other"
                    if not other.exists():
                        run(["git", "clone", "-q", str(source), str(other)], cwd=scratch)
                    tool = other / "bench" / "instructions.py"
                for path in scratch.glob("verdict.*"):
                    path.unlink()
                result.status, result.output = tool_run(tool, arguments_of(row.command, build, scratch), clone)
                written = [f"--- {path.name}: {line.strip()}" for path in sorted(scratch.glob("verdict.*"))
                           for line in path.read_text(encoding="utf-8").splitlines()]
                result.output += "\n".join(["", *written, *changed_files(clone), ""])
                shorts = {rev: run(["git", "rev-parse", "--short", rev], cwd=clone).stdout.strip()
                          for rev in revisions(row.holds + row.lacks)}
                result.failures = failures(row, result.status, result.output, shorts)
            except (RuntimeError, ValueError, OSError) as error:
                result.failures = [f"could not be checked: {error}"]
            result.seconds = time.monotonic() - started
    return results


def cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def parser():
    made = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    made.add_argument("-k", dest="pattern", metavar="PATTERN",
                      help="run only the rows whose name this pattern (Python's re) finds")
    made.add_argument("--without", metavar="NEED", action="append", default=[], choices=sorted(NEEDS),
                      help="leave out the rows that need this answer (repeatable): " +
                           "; ".join(f"{k}: {v}" for k, v in NEEDS.items()))
    made.add_argument("-j", dest="jobs", metavar="N", type=int, default=None,
                      help="rows run at once (default: the cores this process may run on)")
    made.add_argument("--list", action="store_true", help="list the rows, each with what it needs, and run none")
    made.add_argument("--keep", metavar="DIR", type=Path,
                      help="write each row's whole answer to DIR, a file a row")
    return made


def report(results):
    """The lines that say how each row fared, the failures' answers after."""
    lines = []
    for result in results:
        needs = f" [needs {result.row.needs}]" if result.row.needs else ""
        verdict = "ok" if not result.failures else "FAILED"
        lines.append(f"{verdict:6} {result.row.name}{needs} ({result.seconds:.0f} s)")
        lines.extend(f"         {failure}" for failure in result.failures)
    return lines


def file_name(row):
    return re.sub(r"[^A-Za-z0-9]+", "_", row.name).strip("_") + ".txt"


def main(argv=None):
    args = parser().parse_args(argv)
    rows = chosen(ROWS, args.pattern, args.without)
    if args.list:
        for row in rows:
            print(f"{row.name}{f'  [needs {row.needs}]' if row.needs else ''}")
        return 0
    if not rows:
        print("real_slips: no row chosen", file=sys.stderr)
        return 2
    stale = unmade(rows, starting_texts())
    if stale:
        print("real_slips: these rows' edits no longer apply, so they would measure the program unchanged:",
              *stale, sep="\n  ", file=sys.stderr)
        return 1
    # The longest first: the searches measure several commits.
    order = sorted(groups(rows), key=lambda group: not any(
        part in ("--bisect", "--history") for row in group for part in row.command))
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs or cores()) as pool:
        done = {result.row.name: result for found in pool.map(held, order) for result in found}
    results = [done[row.name] for row in rows]
    print("\n".join(report(results)))
    if args.keep:
        args.keep.mkdir(parents=True, exist_ok=True)
        for result in results:
            (args.keep / file_name(result.row)).write_text(result.output, encoding="utf-8")
    failed = [result for result in results if result.failures]
    for result in failed:
        print(f"\n=== {result.row.name}: status {result.status}\n{result.output[-6000:]}")
    print(f"{len(results) - len(failed)} of {len(results)} rows hold their facts")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
