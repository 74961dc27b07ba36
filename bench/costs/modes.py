"""The modes of bench/instructions.py, each a function of the parsed command line and the
streams it writes to, returning the exit status: they read and write the files, measure, and
leave every decision to the modules that own it (verdict, history, baselines)."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from . import baselines, callgrind, cases, figures as saved, gitrepo, history, report, revision, verdict
from .progress import Progress
from .refusal import DIFFERS, NOT_COMPARED, SAME, Refusal
from .steps import side_by_side
from .tree import shown
from .verdict import Comparison

SEARCH_DEFAULT = object()  # --bisect or --history given without a value


def revision_profiles(build):
    return build.path / "bench" / "instructions.revision.profiles"


def record_commands(build):
    """The commands that record the build's figures as its configuration's baseline, which every
    verdict that compares nothing (77) ends with."""
    return (f"bench/instructions.py -b {shlex.quote(baselines.shown(build.path))} -u",
            "or every configuration's baseline at once: bench/instructions.py -U")


def against_revision(rev, build, measured, limit, profiles, note=None, shown_as=None):
    """The verdict against REV, built and measured here; its profiles are kept beside the build's."""
    kept = revision_profiles(build)
    theirs, short = revision.measure_revision(cases.ROOT, rev, build, kept, measured["toolchain"])
    name = shown_as or rev
    return verdict.compare(Comparison(
        theirs, measured, f"{name} ({short}), built and measured here" if name != short else
        f"{short}, built and measured here", limit, record_commands(build), note, callgrind.kept_profiles(profiles),
        callgrind.kept_profiles(kept), measured_here=True))


def against_recorded(path, baseline, build, measured, limit, profiles, note):
    """The verdict against the program that a baseline records, built and measured here."""
    kept = revision_profiles(build)
    with revision.measurer(cases.ROOT, build, measured["toolchain"]) as measuring:
        theirs = measuring.recorded(baseline, kept)
    return verdict.compare(Comparison(
        theirs, measured, f"the program that {baselines.shown(path)} records, built and measured here", limit,
        record_commands(build), note, callgrind.kept_profiles(profiles), callgrind.kept_profiles(kept),
        measured_here=True))


def measure_build(args, build, profiles):
    """The build's figures: its driver built from the current source first, unless --no-build
    asks for it as it was built (refused where it is not what the tree makes now)."""
    return build.measure(profiles, args.no_build)


def make_driver(args, build, out, err):
    """--build-driver: the build's driver made from the program's compile command, unless current."""
    if build.make_driver():
        out.write(f"Made {shown(build.description()['driver'])}\n")
    return SAME


def range_steps(args):
    """--history's commits: RANGE's first parents, or the last 20."""
    root = cases.ROOT
    gitrepo.resolve(root, "HEAD")
    if args.history is not SEARCH_DEFAULT and args.history.startswith("-"):
        raise Refusal(f"'{args.history}' is not a range of commits")
    commits = gitrepo.first_parent(root, args.history) if args.history is not SEARCH_DEFAULT else \
        gitrepo.first_parent(root, "-n", "20", "HEAD")
    if not commits:
        raise Refusal(f"the range {args.history} holds no commit")
    return gitrepo.steps_of(root, commits)


def bisect_steps(args, build):
    """--bisect's steps: GOOD (by default the first-parent commit that brought the baseline's
    content in), each first-parent commit after it up to HEAD, then the working tree's changes,
    if any."""
    root = cases.ROOT
    if gitrepo.shallow(root):
        raise Refusal("this clone is shallow, so its history is cut: fetch it whole first (git fetch --unshallow), "
                      "then try again")
    good = args.bisect
    if good is SEARCH_DEFAULT:
        _, path = baselines.committed(build)
        content = saved.read_figures(path, "no baseline", baselines.restore_hint(path)) and \
            json.loads(path.read_text(encoding="utf-8"))
        good = gitrepo.brought_in(root, baselines.shown(path.parent), content)
        if good is None:
            raise Refusal(f"no commit of HEAD's first parents holds {baselines.shown(path)} as it is: commit it, or "
                          "name where to start, --bisect GOOD")
    commit, short = gitrepo.resolve(root, good)
    head, _ = gitrepo.resolve(root, "HEAD")
    line = gitrepo.first_parent(root, head)
    if commit not in line:
        raise Refusal(f"{good} ({short}) is not on HEAD's first-parent line, where the search goes step by step: "
                      "name one that is (git log --first-parent --oneline)")
    steps = gitrepo.steps_of(root, line[line.index(commit):])
    if gitrepo.has_changes(root):
        steps.append(history.Step(None, "", "the working tree's changes", ""))
    return steps


MOST_WORKERS = 8  # commits measured at once, each with a worktree, a compiler and a valgrind of its own


def workers_for(steps):
    """How many commits are measured at once: one a processor that this process may run on
    (under taskset, or a container's share, those alone), at most MOST_WORKERS, and no more
    than there are commits."""
    commits = sum(1 for step in steps if step.commit is not None)
    return max(1, min(len(os.sched_getaffinity(0)), MOST_WORKERS, commits))


def since_when(args, build, out, err):
    """--bisect and --history: the build measured first (its toolchain keys the store, and it is
    the working tree's step), then the commits, side by side, each in a scratch worktree, each
    program measured once; what it is doing on standard error, where that is a terminal."""
    limit = verdict.parse_limit(args.limit)
    steps = bisect_steps(args, build) if args.bisect is not None else range_steps(args)
    workers = workers_for(steps)
    with tempfile.TemporaryDirectory() as scratch, Progress(err, len(steps)) as progress:
        progress.tell(0, baselines.shown(build.path),
                      "measuring" if args.no_build else "building its driver and measuring")
        current = measure_build(args, build, Path(scratch, "build"))
        with revision.measurer(cases.ROOT, build, current["toolchain"]) as measuring:
            def measure(i):
                step = steps[i]
                if step.commit is None:
                    return current

                def tell(doing):
                    progress.tell(i + 1, step.short, doing)
                try:
                    return measuring.measure(step.commit, Path(scratch, f"revision-{i}"), tell)
                except Refusal:
                    tell("cannot be built here")
                    raise

            def measure_many(indices):
                return side_by_side(measure, indices, workers)

            if args.history is not None:
                found = history.history(steps, measure, limit, measure_many)
            else:
                found = history.bisect(steps, measure, limit, measure_many, workers)
    if args.history is not None:
        out.write("".join(f"{line}\n" for line in report.history_text(found)))
        if args.json:
            saved.write_text(args.json, report.history_json(found))
        if args.markdown:
            saved.write_text(args.markdown, report.history_markdown(found))
        draw_history(build.path / "bench", report.history_tsv(found), out, err)
        return SAME
    verdicts = [verdict.compare(Comparison(found.figures[m.before], found.figures[m.after],
                                           report.step_before(steps[m.before]), limit, record_commands(build),
                                           measured_here=True)) for m in found.moves]
    out.write("".join(f"{line}\n" for line in report.bisection_text(found, verdicts)))
    if args.json:
        saved.write_text(args.json, report.bisection_json(found, verdicts))
    if args.markdown:
        saved.write_text(args.markdown, report.bisection_markdown(found, verdicts))
    return found.status


def draw_history(directory, data, out, err):
    """The history's picture, BUILD/bench/history.svg, drawn from its data by the project's
    plotting, where gnuplot is installed. One that cannot be drawn is said, with why, on
    standard error: the tables stand, printed already, and so does the status."""
    tsv = Path(directory) / "history.tsv"
    saved.write_text(tsv, data)
    if shutil.which("gnuplot") is None:
        out.write("".join(f"{line}\n" for line in report.wrapped(
            f"The data of the picture is in {tsv}; gnuplot is not installed, so it is not drawn "
            "(apt-get install gnuplot-nox).")))
        return
    drawn = subprocess.run(["bash", str(cases.BENCH / "plot.sh"), "-H", str(tsv), "-o", str(directory)],
                           capture_output=True, check=False, encoding="utf-8", errors="replace")
    if drawn.returncode != 0:
        said = [" ".join(line.split()) for line in drawn.stderr.splitlines()
                if line.strip() and not line.lstrip().startswith("Warning:")]
        why = said[-1] if said else f"status {drawn.returncode}"
        err.write("".join(f"{line}\n" for line in report.wrapped(
            f"instructions: the history's picture could not be drawn ({why}); its data is in {tsv}")))
        return
    out.write(f"The picture: {Path(directory) / 'history.svg'}\n")


def saved_without_build(args, build):
    """Saved figures without a build tree: the plain build's, whose baseline is the default's."""
    return bool(args.saved) and not build.configured


def committed_verdict(args, build, measured, limit, profiles, err):
    """-C: the committed baseline, or where that is of another toolchain the commit that recorded it."""
    plain = saved_without_build(args, build)
    name, path = baselines.committed(build, plain)
    made_by = measured.get("configuration")
    if args.saved and made_by and made_by != name:
        raise Refusal(f"{args.saved} holds the figures of the configuration {made_by}, not of {name}: compare "
                      f"them with their own build's baseline (bench/instructions.py -b build-{made_by} -C {args.saved})")
    build_shown = shlex.quote(baselines.shown(build.path))
    # Whole paths: the commands run from any folder (a parent project's, CI's).
    tool = shlex.join([str(cases.BENCH / "instructions.py"), "-b", str(build.path.absolute())])
    commands = [f"bench/instructions.py -b {build_shown} -u",
                "or every configuration's baseline at once: bench/instructions.py -U"]
    if not path.is_file():
        err.write(f"instructions: no baseline {baselines.shown(path)} for this configuration, so "
                  "these figures have nothing to be compared with.\nRecord them, review them and "
                  "commit them:\n" + "".join(f"  {c}\n" for c in commands))
        return None
    baseline = saved.read_figures(path, "no baseline", baselines.restore_hint(path))
    held = verdict.compare(Comparison(baseline, measured, baselines.shown(path), limit, tuple(commands),
                                      profiles=callgrind.kept_profiles(profiles)))
    bisect = f"{tool} --bisect"
    if held.status == DIFFERS and not plain:
        held.bisect_command = bisect
    if held.status != NOT_COMPARED or plain:
        return held
    differs = "; ".join(report.difference_text(d) for d in held.deciding)
    named = (build.value("INSTRUCTIONS_AGAINST") or "").strip()
    why = f"{baselines.shown(path)} was measured on another toolchain ({differs}), so these figures are compared with"
    try:
        if named:
            commit, short = gitrepo.resolve(cases.ROOT, named)
            held = against_revision(commit, build, measured, limit, profiles,
                                    f"{why} the revision that INSTRUCTIONS_AGAINST names, {named} ({short}), built "
                                    "and measured here.", shown_as=named)
        else:
            flags = baseline["toolchain"].get("flags")
            held = against_recorded(path, baseline, build, measured, limit, profiles,
                                    f"{why} the program that it records, built and measured here with the flags "
                                    f"that it records ({flags or 'none'}).")
    except Refusal as refusal:
        held.note = f"No program to compare with here instead: {refusal}."
        return held
    if held.status == DIFFERS:
        held.bisect_command = bisect + (f" {shlex.quote(named)}" if named else "")
    return held


def write_documents(out, err):
    """After -U: the figures that the documents quote, and the pictures, from the new data."""
    written = subprocess.run([sys.executable, "-B", str(cases.BENCH / "documents.py"), "--write"],
                             capture_output=True, check=False, encoding="utf-8", errors="replace")
    out.write(written.stdout)
    err.write(written.stderr)
    status = written.returncode
    if shutil.which("gnuplot") is None:
        out.write("gnuplot is not installed, so the pictures are not drawn again: bench/plot.sh draws them\n")
        return status
    drawn = subprocess.run(["bash", str(cases.BENCH / "plot.sh")], capture_output=True, check=False,
                           encoding="utf-8", errors="replace")
    out.write(drawn.stdout)
    err.write(drawn.stderr)
    return status or (2 if drawn.returncode else 0)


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


def figures_of(args, build):
    """The figures that a mode works on, with the folder of their profiles: SAVED's, or the
    build's, measured from the current source (and saved with -o)."""
    if args.saved:
        return saved.read_figures(args.saved), Path(str(args.saved).removesuffix(".json") + ".profiles")
    profiles = Path(str(args.output).removesuffix(".json") + ".profiles") if args.output else (
        build.path / "bench" / "instructions.profiles")
    if args.against:  # a revision that cannot be measured is refused before anything is built
        gitrepo.resolve(cases.ROOT, args.against)
    measured = measure_build(args, build, profiles)
    if build.configured:
        name = build.value("INSTRUCTIONS_BASELINE")
        measured = {"configuration": name, **measured} if name else measured
    if args.output:
        saved.write_text(args.output, saved.render(measured))
    return measured, profiles


def check_structure(args, build, out, err):
    """-s: each lookup's calls, and the dashboard's measurements."""
    measured, _ = figures_of(args, build)
    listed, events = cases.project_cases()
    faults = verdict.structure_faults(measured, listed, events)
    if faults:
        err.write("".join(f"{fault}\n" for fault in faults))
        return DIFFERS
    out.write("Every case measured; each lookup makes the calls that it must.\n")
    out.write("".join(f"{line}\n" for line in report.dashboard_measurements(verdict.dashboard_figures(measured))))
    return SAME


def record_baseline(args, build, out, err):
    """-u: the figures recorded as the build's configuration's baseline."""
    measured, _ = figures_of(args, build)
    name, path = baselines.committed(build, saved_without_build(args, build))
    if args.saved and measured.get("configuration") != name:
        made_by = measured.get("configuration")
        raise Refusal(f"{args.saved} holds the figures of " + (
            f"the configuration {made_by}" if made_by else "no named configuration") +
            f", not of {name}: record {name}'s from its own build (bench/instructions.py -b "
            f"build-{name} -u)")
    said = baselines.record(path, {**measured, "configuration": name})
    out.write(said + "\n")
    # What quotes the baselines (the documents' figures, the pictures) follows them, so that the
    # suite is green after a recording.
    return SAME if said.startswith("Unchanged") else write_documents(out, err)


def give_verdict(args, build, out, err):
    """-c, -C or --against: the figures held to a baseline, printed, and written as asked."""
    limit = verdict.parse_limit(args.limit)
    # The baseline is read before anything is measured, so that -o may overwrite it.
    baseline = saved.read_figures(args.baseline, "no baseline") if args.baseline else None
    measured, profiles = figures_of(args, build)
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
    out.write("".join(f"{line}\n" for line in report.text(held)))
    if args.json:
        saved.write_text(args.json, report.as_json(held))
    if args.markdown:
        saved.write_text(args.markdown, report.markdown(held))
    return held.status


def print_figures(args, build, out, err):
    """No mode: each case's instructions a lookup."""
    verdict.parse_limit(args.limit)
    measured, _ = figures_of(args, build)
    out.write(f"{'case':<28}  instructions/lookup\n")
    for case in measured["cases"]:
        out.write(f"{case['name']:<28}  {saved.decimal_text(case['instructions_per_lookup']):>19}\n")
    return SAME
