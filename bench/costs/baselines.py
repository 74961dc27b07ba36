"""The committed baselines, one a configuration that measures, and their recording."""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from . import disassembly, inlining, presets
from .cases import BENCH, ROOT
from .figures import parse_figures, render, write_text
from .refusal import NO_VERDICT, SAME, Refusal
from . import tree
from .steps import TEXT, first_errors, run_step
from .tree import Build

BASELINES = BENCH / "baselines"
PRESETS = ROOT / "CMakePresets.json"


def shown(path):
    """A path as a maintainer types it in the source tree."""
    return tree.shown(path, ROOT)


def configuration_baseline(build):
    """The name of the baseline that a build tree's configuration compares with: the cache's
    INSTRUCTIONS_BASELINE, which configurations that make the same code share."""
    name = build.value("INSTRUCTIONS_BASELINE")
    if not name or not re.fullmatch(r"[A-Za-z0-9_.+-]+", name) or name.startswith("."):
        raise Refusal(f"{build.top / 'CMakeCache.txt'} names no baseline "
                      "(INSTRUCTIONS_BASELINE): configure again")
    return name


def restore_hint(path):
    """How to get a sound committed baseline back."""
    return (f". Take the committed one back (git checkout -- {shown(path)}), or record it "
            "again (bench/instructions.py -U)")


def changes(old_text, new):
    """What differs between a file's old text and new figures, as a phrase: the cases whose
    figure changed, else those whose parts or lines did; None if the old text holds none."""
    try:
        old = parse_figures(old_text, "the old file")
    except Refusal:
        return None

    def keyed(figures, sections):
        found = {c["name"]: [c["instructions_per_lookup"]] for c in figures["cases"]}
        for section in sections:
            for record in figures.get(section, []):
                found.setdefault(record["case"], []).append(tuple(record.values()))
        return found

    def differing(sections):
        before, after = keyed(old, sections), keyed(new, sections)
        return [name for name in list(after) + [n for n in before if n not in after]
                if before.get(name) != after.get(name)]

    figures, breakdown = differing(()), differing(("parts", "lines"))
    if figures:
        return f"the figures of {len(figures)} cases changed: {' '.join(figures)}"
    if breakdown:
        return f"no figure changed; the parts or lines of {len(breakdown)} cases did"
    also = [what for key, what in (("code", "the machine code"), ("program", "the program's text"),
                                   ("toolchain", "the toolchain")) if old.get(key) != new.get(key)]
    return f"no figure changed; {' and '.join(also) if also else 'the layout'} did"


def record(path, figures):
    """Writes a baseline in place; returns what happened to it, said without git's help. Figures
    measured without the machine code keep the code that the baseline recorded, and say so."""
    path = Path(path)
    old = path.read_text(encoding="utf-8", errors="replace") if path.is_file() else None
    kept = ""
    if figures.get("without") and old is not None:
        try:
            recorded = parse_figures(old, path)
        except Refusal:
            recorded = {}
        without = figures["without"]
        figures = {key: value for key, value in figures.items() if key != "without"}
        said = []
        if inlining.WITHOUT in without:
            # Lines read without addr2line have no inlined code beneath them: the recorded ones stand.
            if recorded.get("lines"):
                figures["lines"] = recorded["lines"]
            said.append(lines_without(recorded))
        # Without addr2line the program's own functions are not known, so their code is not either.
        if not figures.get("code") or inlining.WITHOUT in without:
            if recorded.get("code"):
                figures["code"] = recorded["code"]
            if disassembly.WITHOUT in without:
                said.append(f"The {figures_without(recorded, figures)}")
            else:
                said.append("The machine code is the one recorded before." if recorded.get("code") else
                            "The machine code is not recorded whole.")
        kept = "".join(f" {sentence}" for sentence in said)
    text = render(figures)
    if old == text:
        return f"Unchanged: {shown(path)}" + (f".{kept}" if kept else "")
    write_text(path, text)
    if old is None:
        return f"Created {shown(path)}: review it and commit it.{kept}"
    what = changes(old, figures)
    return (f"Replaced {shown(path)}{f' ({what})' if what else ''}: review the difference (git diff) and "
            f"commit it.{kept}")


def figures_without(recorded, figures):
    """What a recording without objdump says of the machine code."""
    if recorded.get("code"):
        return ("machine code is the one recorded before: objdump is not installed, so it was not measured "
                "(apt-get install binutils).")
    return "machine code is not recorded: objdump is not installed (apt-get install binutils)."


def lines_without(recorded):
    """What a recording without addr2line says of the lines."""
    if recorded.get("lines"):
        return ("The lines, with the library code inlined beneath each, are the ones recorded before: addr2line is "
                "not installed, so they were not measured (apt-get install binutils).")
    return "The lines are not recorded: addr2line is not installed (apt-get install binutils)."


def resolve_preset(found, name):
    """A configure preset's cacheVariables and binaryDir, through what it inherits."""
    variables, binary = {}, None
    for preset in presets.chain(found, "configurePresets", name):
        variables.update(preset.get("cacheVariables", {}))
        binary = preset.get("binaryDir", binary)
    binary = (binary or "").replace("${sourceDir}", str(ROOT)).replace("${presetName}", name)
    if not binary or "$" in binary:
        raise Refusal(f"the preset '{name}' has no binaryDir that this tool can resolve")
    return variables, Path(binary)


# The cache variables of a configuration that choose the code a baseline measures.
CODE_VARIABLES = ("CMAKE_BUILD_TYPE", "CMAKE_CXX_COMPILER", "CMAKE_CXX_FLAGS", "CMAKE_CXX_STANDARD",
                  "CMAKE_EXE_LINKER_FLAGS", "CMAKE_INTERPROCEDURAL_OPTIMIZATION")


def code_settings(values, variables=CODE_VARIABLES):
    """{variable: value} of the variables that choose the code, as a preset or a cache gives them:
    a compiler by its command's name, a build type whatever its case, nothing as ""."""
    found = {}
    for name in variables:
        value = str(values.get(name) or "")
        if name == "CMAKE_BUILD_TYPE":
            value = value.lower()
        elif name == "CMAKE_CXX_COMPILER":
            value = Path(value).name
        found[name] = value
    return found


def same_command(one, other):
    """Whether two compilers' commands name the same program (c++ and g++, where c++ is g++)."""
    def resolved(command):
        return os.path.realpath(shutil.which(command or "") or command or "")
    return bool(one and other) and resolved(one) == resolved(other)


def recording_presets(found, name):
    """The configure presets whose trees compare with the baseline `name`: {preset: its
    variables}."""
    recorded = {}
    for preset in found.get("configurePresets", []):
        if preset.get("hidden"):
            continue
        try:
            variables, _ = resolve_preset(found, preset["name"])
        except Refusal:
            continue
        if variables.get("INSTRUCTIONS_BASELINE", variables.get("CONFIGURATION")) == name:
            recorded[preset["name"]] = variables
    return recorded


def configured_otherwise(build, name, found=None):
    """Why a build may not record the baseline `name`, or None: where its configuration makes
    other code than every preset that compares with that baseline (a Debug tree of the default
    preset, say), its figures would be recorded as theirs. Names the preset that records it."""
    found = found if found is not None else presets.read(ROOT, [PRESETS])
    recorded = recording_presets(found, name)
    if not recorded:
        return None
    given = {key: build.value(key) for key in CODE_VARIABLES}
    here = code_settings(given)
    for variables in recorded.values():
        wanted = code_settings(variables)
        if all(here[key] == wanted[key] or key == "CMAKE_CXX_COMPILER"
               and same_command(given.get(key), variables.get(key)) for key in CODE_VARIABLES):
            return None
    own = name if name in recorded else sorted(recorded)[0]
    wanted = code_settings(recorded[own])
    differ = [f"{key} {here[key] or 'unset'} here, {wanted[key] or 'unset'} in the preset {own}"
              for key in CODE_VARIABLES if here[key] != wanted[key]]
    return (f"{shown(build.path)} is configured otherwise than the preset that records {name}.json "
            f"({'; '.join(differ)}), so its figures are not that baseline's: record it from the preset's own tree "
            f"(cmake --preset {own}, then bench/instructions.py -b {shown(resolve_preset(found, own)[1])} -u), or "
            "every "
            "baseline at once (bench/instructions.py -U)")


def measure_one(name, path):
    """Configures a preset's tree afresh, so that a tree configured otherwise is put back,
    builds its driver from the current source and measures it: the figures of its baseline."""
    run_step(["cmake", "--preset", name, "--fresh"], f"configuring the preset {name}")
    build = Build(path)
    found = configuration_baseline(build)
    if found != name:
        raise Refusal(f"{shown(path)} compares with {found}.json, not {name}.json")
    return {"configuration": name, **build.measure(Path(path) / "bench" / "instructions.profiles")}


# What each configuration that measures needs beyond the README's install line: (what is
# checked, the command that checks it, the packages that bring it).
NEEDS = {
    "clang": [("clang++", ["clang++", "--version"], "clang")],
    "libcxx": [("clang++", ["clang++", "--version"], "clang"),
               ("libc++", ["clang++", "-stdlib=libc++", "-x", "c++", "-fsyntax-only", "-"], "libc++-dev libc++abi-dev")],
}


def lacking(names, run=None):
    """[(configuration, what it lacks, the packages that bring it, the error of one that is
    there and fails, or None)] of the configurations named. `run(command)` is True where the
    command works, else the first errors it printed, or False where it is not there at all."""
    def works(command):
        try:
            ran = subprocess.run(command, input="#include <string>\n", capture_output=True, check=False,
                                 timeout=120, **TEXT)
        except (OSError, subprocess.TimeoutExpired):
            return False
        return ran.returncode == 0 or "; ".join(first_errors(ran.stdout + ran.stderr))

    run = run or works
    found = []
    for name in names:
        for what, command, packages in NEEDS.get(name, ()):
            said = run(command)
            if said is not True:
                found.append((name, what, packages, said or None))
                break  # what it needs after a tool that is not there or fails says nothing more
    return found


def lacking_text(missing):
    """Why -U measures nothing: each thing a configuration lacks, a tool that fails in its own
    words, and the packages to install where one is not there."""
    absent = [(name, what, packages) for name, what, packages, said in missing if said is None]
    failures = {}
    for name, what, _, said in missing:
        if said is not None:
            failures.setdefault((what, said), []).append(name)
    failing = [f"the configuration{'s' if len(names) > 1 else ''} {' and '.join(names)} "
               f"need{'' if len(names) > 1 else 's'} {what}, which fails: {said}"
               for (what, said), names in failures.items()]
    text = "nothing measured, since " + "; ".join(
        [f"the configuration {name} needs {what}" for name, what, _ in absent] + failing)
    if absent:
        packages = " ".join(dict.fromkeys(word for *_, brought in absent for word in brought.split()))
        return text + f": install it (sudo apt-get install -y {packages}), then record again"
    return text + ": mend it, then record again"


def record_all(out=sys.stdout, one=measure_one, check=lacking):
    """-U: every configuration with a baseline measured again, then all recorded, or none where
    any could not be measured; nothing at all where a configuration lacks a package it needs,
    which is named first. Returns the exit status."""
    found = presets.read(ROOT, [PRESETS])
    names = sorted(path.stem for path in BASELINES.glob("*.json"))
    if not names:
        raise Refusal(f"{shown(BASELINES)} holds no baseline to record again")
    missing = check(names)
    if missing:
        raise Refusal(lacking_text(missing))
    measured, failed = {}, []
    for name in names:
        _, build = resolve_preset(found, name)
        out.write(f"== {name}: {shown(build)}\n")
        out.flush()
        try:
            measured[name] = one(name, build)
        except Refusal as refusal:
            out.write(f"instructions: {name}: {refusal}\n")
            failed.append(name)
    if failed:
        out.write(f"instructions: nothing recorded, since {' '.join(failed)} could not be measured: every "
                  "baseline is as it was\n")
        return NO_VERDICT
    for name in names:
        out.write(record(BASELINES / f"{name}.json", measured[name]) + "\n")
    return SAME


def committed(build, saved_without_build=False):
    """The committed baseline that a build compares with: (its name, its path). Saved figures
    without a build tree are the plain build's."""
    name = "default" if saved_without_build else configuration_baseline(build)
    return name, BASELINES / f"{name}.json"


def record_commands(build):
    """The commands that record the build's figures as its configuration's baseline, which every
    verdict that compares nothing (77) ends with."""
    return (f"bench/instructions.py -b {shlex.quote(shown(build.path))} -u",
            "or every configuration's baseline at once: bench/instructions.py -U")


def saved_without_build(args, build):
    """Saved figures without a build tree: the plain build's, whose baseline is the default's."""
    return bool(args.saved) and not build.configured
