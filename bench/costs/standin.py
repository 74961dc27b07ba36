"""The stand-in for a committed baseline: what a verdict is held against when it is no baseline of this
toolchain, a revision built and measured here; and -C's choice, the committed baseline, or where that is
of another toolchain the commit that INSTRUCTIONS_AGAINST names or else the commit that recorded it."""

import os
import shlex

from . import baselines, callgrind, cases, figures as saved, gitrepo, revision, verdict, verdict_report
from .baselines import record_commands, saved_without_build
from .refusal import DIFFERS, NOT_COMPARED, Refusal
from .verdict import Comparison

def revision_profiles(build):
    return build.path / "bench" / "instructions.revision.profiles"


def against_revision(rev, build, measured, limit, profiles, note=None, shown_as=None):
    """The verdict against REV, built and measured here; its profiles are kept beside the build's."""
    kept = revision_profiles(build)
    theirs, short = revision.measure_revision(cases.ROOT, rev, build, kept, measured["toolchain"])
    name = shown_as or rev
    return verdict.compare(Comparison(
        theirs, measured, f"{name} ({short}), built and measured here" if name != short else
        f"{short}, built and measured here", limit, record_commands(build), note, callgrind.kept_profiles(profiles),
        callgrind.kept_profiles(kept), measured_here=True))


def committed_verdict(args, build, measured, limit, profiles, err):
    """-C: the committed baseline, or where that is of another toolchain the commit that recorded it."""
    plain = saved_without_build(args, build)
    name, path = baselines.committed(build, plain)
    made_by = measured.get("configuration")
    if args.saved and made_by and made_by != name:
        raise Refusal(f"{args.saved} holds the figures of the configuration {made_by}, not of {name}: compare "
                      f"them with their own build's baseline (bench/instructions.py -b build-{made_by} -C {args.saved})")
    # Whole paths: the commands run from any folder (a parent project's, CI's).
    tool = shlex.join([str(cases.BENCH / "instructions.py"), "-b", str(build.path.absolute())])
    commands = baselines.record_commands(build)
    if not path.is_file():
        err.write(f"instructions: no baseline {baselines.shown(path)} for this configuration, so "
                  "these figures have nothing to be compared with.\nRecord them, review them and "
                  "commit them:\n" + "".join(f"  {c}\n" for c in commands))
        return None
    baseline = saved.read_figures(path, "no baseline", baselines.restore_hint(path))
    held = verdict.compare(Comparison(baseline, measured, baselines.shown(path), limit, commands,
                                      profiles=callgrind.kept_profiles(profiles)))
    bisect = f"{tool} --bisect"
    if held.status == DIFFERS and not plain:
        held.bisect_command = bisect
    if held.status != NOT_COMPARED or plain:
        return held
    differs = "; ".join(verdict_report.difference_text(d) for d in held.deciding)
    named = (build.value("INSTRUCTIONS_AGAINST") or "").strip()
    why = f"{baselines.shown(path)} was measured on another toolchain ({differs}), so these figures are compared with"
    # Refused with 2 where the stand-in cannot be had: never this tree's files in its place, never a skip.
    if named:
        commit, short = gitrepo.resolve(cases.ROOT, named)
        held = against_revision(commit, build, measured, limit, profiles,
                                f"{why} the revision that INSTRUCTIONS_AGAINST names, {named} ({short}), built "
                                "and measured here.", shown_as=named)
    else:
        if not gitrepo.is_checkout(cases.ROOT):
            raise Refusal(f"{baselines.shown(path)} was measured on another toolchain, and the commit that recorded "
                          "it, which would be measured here instead, cannot be had outside a git checkout")
        commit = revision.recorded_by(cases.ROOT, os.path.relpath(path.resolve(), cases.ROOT.resolve()))
        short = gitrepo.short_name(cases.ROOT, commit)
        held = against_revision(commit, build, measured, limit, profiles,
                                f"{why} the commit that recorded it, {short}, built and measured here.", shown_as=short)
    if held.status == DIFFERS:
        held.bisect_command = bisect + (f" {shlex.quote(named)}" if named else "")
    return held
