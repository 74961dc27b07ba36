"""The modes of bench/instructions.py, each a function of the parsed command line and the
streams it writes to, returning the exit status: they read and write the files, measure, and
leave every decision to the modules that own it (verdict, history, baselines)."""

import shlex
from pathlib import Path

from . import baselines, callgrind, cases, figures as saved, gitrepo, history_report, search_report, searching, verdict
from . import verdict_report
from .baselines import saved_without_build
from .callgrind import tell_left_out
from .drawing import draw_history
from .refusal import DIFFERS, NOT_COMPARED, SAME, Refusal
from .rewriting import write_documents
from .search_steps import bisect_steps, range_steps
from .standin import against_revision, committed_verdict
from .verdict import Comparison


def since_when(args, build, out, err):
    """--bisect and --history: the commits that the search takes, measured by its threads, then
    printed and written as asked."""
    limit = verdict.parse_limit(args.limit)
    steps = bisect_steps(args, build) if args.bisect is not None else range_steps(args)
    found = searching.search(args, build, steps, limit, err)
    if args.history is not None:
        out.write("".join(f"{line}\n" for line in history_report.history_text(found)))
        if args.json:
            saved.write_text(args.json, history_report.history_json(found))
        if args.markdown:
            saved.write_text(args.markdown, history_report.history_markdown(found))
        draw_history(build.path / "bench", history_report.history_tsv(found), out, err)
        return DIFFERS if found.moved else SAME  # as the help says: 1 where a commit moved a case
    verdicts = found.verdicts
    out.write("".join(f"{line}\n" for line in search_report.bisection_text(found, verdicts)))
    if args.json:
        saved.write_text(args.json, search_report.bisection_json(found, verdicts))
    if args.markdown:
        saved.write_text(args.markdown, search_report.bisection_markdown(found, verdicts))
    return found.status


def record_every_baseline(args, build, out, err):
    """-U, then the documents' figures and the pictures from the new data."""
    return baselines.record_all(out) or write_documents(out, err)


def print_flags(args, build, out, err):
    """--flags SOURCE."""
    out.write(" ".join(build.code_flags(args.flags)) + "\n")
    return SAME


def list_cases(args, build, out, err):
    """--cases [SAVED]."""
    listed, _ = cases.project_cases()
    found = {}
    if args.saved:
        found = {c["name"]: c["instructions_per_lookup"] for c in saved.read_figures(args.saved)["cases"]}
    for name, lookup, position, kind in listed:
        row = [name, lookup, str(position), kind]
        if args.saved:
            if name not in found:
                raise Refusal(f"{args.saved} lacks the case {name}")
            row.append(saved.decimal_text(found[name]))
        out.write("\t".join(row) + "\n")
    return SAME


def figures_of(args, build, err=None):
    """The figures that a mode works on, with the folder of their profiles: SAVED's, or the
    build's, measured from the current source (and saved with -o)."""
    if args.saved:
        return saved.read_figures(args.saved), Path(str(args.saved).removesuffix(".json") + ".profiles")
    profiles = Path(str(args.output).removesuffix(".json") + ".profiles") if args.output else (
        build.path / "bench" / "instructions.profiles")
    if args.against:  # a revision that cannot be measured is refused before anything is built
        gitrepo.resolve(cases.ROOT, args.against)
    # Its driver built from the current source first, unless --no-build asks for it as it was built
    # (refused where it is not what the tree makes now).
    measured = build.measure(profiles, args.no_build)
    tell_left_out(measured, err)
    if build.configured:
        name = build.value("INSTRUCTIONS_BASELINE")
        measured = {"configuration": name, **measured} if name else measured
    if args.output:
        saved.write_text(args.output, saved.render(measured))
    return measured, profiles


def check_structure(args, build, out, err):
    """-s: each lookup's calls, and the dashboard's measurements."""
    measured, _ = figures_of(args, build, err)
    listed, events = cases.project_cases()
    faults = verdict.structure_faults(measured, listed, events)
    if faults:
        err.write("".join(f"{fault}\n" for fault in faults))
        return DIFFERS
    out.write("Every case measured; each lookup makes the calls that it must.\n")
    out.write("".join(f"{line}\n" for line in verdict_report.dashboard_measurements(verdict.dashboard_figures(measured))))
    return SAME


def others_stale(before, measured, path):
    """What -u says where the program's own machine code changed, which every configuration
    builds: the other configurations' baselines are stale too, and -U records them all."""
    others = sorted(p.stem for p in path.parent.glob("*.json") if p != path)
    if before is None or not others or before.get("code") == measured.get("code"):
        return []
    return [f"The program's machine code changed, which moves every configuration's figures: the other baselines "
            f"({', '.join(others)}) are stale too. Record them all: bench/instructions.py -U"]


def record_baseline(args, build, out, err):
    """-u: the figures recorded as the build's configuration's baseline."""
    measured, _ = figures_of(args, build, err)
    name, path = baselines.committed(build, saved_without_build(args, build))
    if args.saved and measured.get("configuration") != name:
        made_by = measured.get("configuration")
        raise Refusal(f"{args.saved} holds the figures of " + (
            f"the configuration {made_by}" if made_by else "no named configuration") +
            f", not of {name}: record {name}'s from its own build (bench/instructions.py -b "
            f"build-{name} -u)")
    before = saved.read_figures(path, "no baseline") if path.is_file() else None
    said = baselines.record(path, {**measured, "configuration": name})
    out.write(said + "\n")
    out.write("".join(f"{line}\n" for line in others_stale(before, measured, path)))
    # What quotes the baselines (the documents' figures, the pictures) follows them, so that the
    # suite is green after a recording.
    return SAME if said.startswith("Unchanged") else write_documents(out, err)


def give_verdict(args, build, out, err):
    """-c, -C or --against: the figures held to a baseline, printed, and written as asked."""
    limit = verdict.parse_limit(args.limit)
    # The baseline is read before anything is measured, so that -o may overwrite it.
    baseline = saved.read_figures(args.baseline, "no baseline") if args.baseline else None
    measured, profiles = figures_of(args, build, err)
    if args.against:
        held = against_revision(args.against, build, measured, limit, profiles)
    elif args.committed:
        held = committed_verdict(args, build, measured, limit, profiles, err)
        if held is None:
            return NOT_COMPARED
    else:
        commands = ([f"cp {shlex.quote(str(args.saved))} {shlex.quote(str(args.baseline))}"] if args.saved
                    else [f"bench/instructions.py -b {shlex.quote(baselines.shown(build.path))} -o "
                          f"{shlex.quote(str(args.baseline))}"])
        held = verdict.compare(Comparison(baseline, measured, baselines.shown(args.baseline), limit,
                                          tuple(commands), profiles=callgrind.kept_profiles(profiles)))
    listed, events = cases.project_cases()  # the structure first: no advice on figures against it
    held.structure = tuple(verdict.structure_faults(measured, listed, events))
    out.write("".join(f"{line}\n" for line in verdict_report.text(held)))
    if args.json:
        saved.write_text(args.json, verdict_report.as_json(held))
    if args.markdown:
        saved.write_text(args.markdown, verdict_report.markdown(held))
    return held.status


def print_figures(args, build, out, err):
    """No mode: each case's instructions a lookup."""
    verdict.parse_limit(args.limit)
    measured, _ = figures_of(args, build, err)
    out.write(f"{'case':<28}  instructions/lookup\n")
    for case in measured["cases"]:
        out.write(f"{case['name']:<28}  {saved.decimal_text(case['instructions_per_lookup']):>19}\n")
    return SAME
