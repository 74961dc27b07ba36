"""The command line of bench/instructions.py."""

import argparse
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from . import baselines, callgrind, cases, figures as saved, history, report, revision, tree, verdict
from .figures import Refusal

DESCRIPTION = """\
Exact costs: the instructions that each lookup executes, counted by valgrind's callgrind.

Builds the lookup_instructions driver of a build from the current source, runs it under
callgrind and prints, for each of the companion's cases, its instructions per lookup, with the
parts that make them up: the own instructions of each function that the lookup runs, the lines
of the program's code that ran, and the machine code of the program's functions. The same
build on the same toolchain gives the same figures on every run, busy machine or not, so any
change is a change of the code (or of a library)."""

EPILOG = """\
Figures that differ from the baseline's are compared only where they are comparable: when the
compiler, the libraries' versions, valgrind, the CPU model and the flags all agree. A library's
rebuild (another build ID of the same version) is named beside the changed cases. Equal figures
pass whatever differs. With -C, where the committed baseline was measured on another
toolchain, the commit that recorded it (the last that changed the file) is built and measured
here instead (the cache variable INSTRUCTIONS_AGAINST names another revision), and the first
line says so. Another revision is always measured by this tree's driver and tool, around its
own program compiled as its own build rules compile it.

A revision's figures, once measured, are kept in the build's bench/instructions.store for its
toolchain, so that --against, --bisect and --history measure each commit once; the folder is
safe to delete.

exit status: 0 measured (and nothing differs, or no commit moved a figure), 1 a case differs,
a commit moved a case, or the structure is wrong, 2 no verdict (no build, a stale driver with
--no-build, no valgrind, a failed run, a file that is missing, is not such a file or holds
other cases, a revision that cannot be built, a GOOD that is not an ancestor of HEAD, a
shallow clone), 77 nothing comparable to compare with."""


def parser():
    made = argparse.ArgumentParser(prog="bench/instructions.py", description=DESCRIPTION, epilog=EPILOG,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)
    made.add_argument("-b", dest="build", metavar="BUILD_DIR", default=None,
                      help="the build tree whose driver is measured (default: build-default in the "
                           "source tree, as `cmake --workflow --preset default` makes it)")
    made.add_argument("--no-build", action="store_true",
                      help="measure the driver as it was built, without building it first, as a CTest "
                           "test does; refuse a driver older than a source it is made from")
    made.add_argument("--config", metavar="CONFIG",
                      help="the configuration of a multi-config build (Release, say) whose driver is "
                           "measured (default: the build's only one)")
    made.add_argument("-o", dest="output", metavar="FILE",
                      help="also save the figures as JSON, with the toolchain they were measured on, "
                           "and each case's callgrind profile in FILE's name with .profiles")
    made.add_argument("-u", dest="record", action="store_true",
                      help="record the figures as the build's configuration's baseline, "
                           "bench/baselines/NAME.json, in place, for review")
    made.add_argument("-U", dest="record_all", action="store_true",
                      help="record every configuration's baseline: configure each preset's tree "
                           "afresh, build its driver from the current source, measure, rewrite, and "
                           "say what changed; takes no other option")
    made.add_argument("-c", dest="baseline", metavar="BASELINE",
                      help="compare the figures with BASELINE, a file saved by -o, naming every case "
                           "that got dearer or cheaper and the parts and lines that moved")
    made.add_argument("-C", dest="committed", action="store_true",
                      help="the same, with the build's configuration's committed baseline; where "
                           "that was measured on another toolchain, with the commit that recorded it, "
                           "built and measured here")
    made.add_argument("--against", metavar="REV",
                      help="the same, with REV (a commit, a tag, HEAD~1, a merge base): its program "
                           "compiled in a scratch worktree with the build's configuration, inside this "
                           "tree's driver, and measured here")
    made.add_argument("--bisect", metavar="GOOD", nargs="?", const="",
                      help="find, by binary search over the first-parent history from GOOD (default: the "
                           "commit that recorded the build's configuration's baseline) to HEAD and the "
                           "working tree's changes, each commit that moved a case's figure, with its "
                           "verdict against the step before it")
    made.add_argument("--history", metavar="RANGE", nargs="?", const="",
                      help="each case's figure at each first-parent commit of RANGE (default: the last 20 "
                           "commits), as tables, and as a picture in the build's bench/history.svg")
    made.add_argument("-l", dest="limit", metavar="PERCENT", default="0",
                      help="let a case differ by up to PERCENT either way, on a comparable toolchain "
                           "(default: 0, any difference counts)")
    made.add_argument("-s", dest="structure", action="store_true",
                      help="check each lookup's calls: the index hashes once and never allocates, "
                           "compares strings or adds a key, the scan compares once an entry up to the "
                           "name; prints the dashboard's CTest measurements")
    made.add_argument("--json", metavar="FILE",
                      help="also write the verdict, the search's moves or the history as JSON to FILE")
    made.add_argument("--markdown", metavar="FILE",
                      help="also write the verdict or the search's moves as Markdown to FILE, for a pull "
                           "request's summary")
    made.add_argument("--cases", action="store_true",
                      help="list the cases, one a line: name, lookup, position and kind, and with "
                           "SAVED each one's instructions per lookup")
    made.add_argument("--flags", metavar="SOURCE",
                      help="print the flags that make the code of SOURCE (a path, or a file's name) "
                           "from the build's compile commands")
    made.add_argument("saved", metavar="SAVED", nargs="?",
                      help="take the figures from this file, saved by -o, instead of measuring")
    return made


def arguments(argv):
    made = parser()
    args = made.parse_args(argv)
    verdicts = sum(bool(x) for x in (args.baseline, args.committed, args.against))
    searches = sum(x is not None for x in (args.bisect, args.history))
    conflicts = [
        (searches > 1 or searches and (verdicts or args.record or args.record_all or args.structure or args.output
                                       or args.saved or args.cases or args.flags),
         "--bisect or --history with another mode"),
        (args.history is not None and args.markdown, "--history and --markdown"),
        (verdicts > 1, "-c, -C and --against"),
        (args.record and verdicts, "-u with -c, -C or --against"),
        (args.saved and args.output, "SAVED and -o"),
        (args.record_all and len(argv) > 1, "-U with anything else"),
        ((args.cases or args.flags) and (args.record or verdicts or args.output or args.structure),
         "--cases or --flags with a verdict"),
        ((args.json or args.markdown) and not (verdicts or searches),
         "--json or --markdown without -c, -C, --against, --bisect or --history"),
        (args.no_build and args.saved, "--no-build and SAVED"),
        (args.structure and (verdicts or args.record or args.json or args.markdown),
         "-s with -c, -C, --against, -u, --json or --markdown (run each on its own)"),
    ]
    for conflict, what in conflicts:
        if conflict:
            made.error(f"{what} cannot go together")
    args.build = Path(args.build) if args.build else cases.ROOT / "build-default"
    return args


def against_revision(rev, build, measured, limit, profiles, note=None, shown_as=None):
    """The verdict against REV, built and measured here; its profiles are kept beside the build's."""
    kept = build / "bench" / "instructions.revision.profiles"
    theirs, short = revision.measure_revision(cases.ROOT, rev, build, kept, measured["toolchain"])
    name = shown_as or rev
    return verdict.compare(theirs, measured, limit,
                           f"{name} ({short}), built and measured here" if name != short else
                           f"{short}, built and measured here", [], profiles, note, kept)


def measure_build(args, profiles):
    """The build's figures: its driver built from the current source first, unless --no-build
    asks for it as it was built (refused if older than its sources)."""
    described = (tree.built_driver(args.build, args.config) if args.no_build else
                 tree.build_driver(args.build, args.config))
    return callgrind.measure(described["driver"],
                             tree.compile_flags(args.build, "lookup_instructions.cpp", described.get("config")),
                             profiles, described["source"])


def range_steps(args):
    """--history's commits: RANGE's first parents, or the last 20."""
    root = cases.ROOT
    revision.resolve(root, "HEAD")
    if args.history.startswith("-"):
        raise Refusal(f"'{args.history}' is not a range of commits")
    commits = revision.first_parent(root, args.history) if args.history else revision.first_parent(root, "-n", "20", "HEAD")
    if not commits:
        raise Refusal(f"the range {args.history} holds no commit")
    return [revision.step_of(root, commit) for commit in commits]


def bisect_steps(args):
    """--bisect's steps: GOOD, each first-parent commit after it up to HEAD, then the working
    tree's changes, if any."""
    root = cases.ROOT
    if revision.shallow(root):
        raise Refusal("this clone is shallow, so its history is cut: fetch it whole first (git fetch --unshallow), "
                      "then try again")
    good = args.bisect
    if not good:
        _, path = baselines.committed(args.build)
        good = revision.recording_commit(root, path)
        if good is None:
            raise Refusal(f"no commit recorded {baselines.shown(path)}: name where to start, --bisect GOOD")
    commit, short = revision.resolve(root, good)
    head, _ = revision.resolve(root, "HEAD")
    if not revision.is_ancestor(root, commit, head):
        raise Refusal(f"{good} ({short}) is not an ancestor of HEAD, so no history leads from it to here: name one "
                      "that is (git log --first-parent --oneline)")
    steps = [revision.step_of(root, c) for c in [commit, *revision.first_parent(root, f"{commit}..{head}")]]
    if revision.has_changes(root):
        steps.append(history.Step(None, "", "the working tree's changes", ""))
    return steps


def since_when(args, out):
    """--bisect and --history: the build measured first (its toolchain keys the store, and it is
    the working tree's step), then each commit, each measured once."""
    steps = bisect_steps(args) if args.bisect is not None else range_steps(args)
    with tempfile.TemporaryDirectory() as scratch:
        current = measure_build(args, Path(scratch, "build"))
        with revision.measurer(cases.ROOT, args.build, current["toolchain"]) as measure_commit:
            def measure(i):
                commit = steps[i].commit
                return current if commit is None else measure_commit(commit, Path(scratch, "revision"))

            if args.history is not None:
                found = history.history(steps, measure)
            else:
                found = history.bisect(steps, measure)
    if args.history is not None:
        out.write("".join(f"{line}\n" for line in report.history_text(found)))
        if args.json:
            saved.write_text(args.json, report.history_json(found))
        draw_history(args.build / "bench", report.history_tsv(found), out)
        return 0
    verdicts = [verdict.compare(found.figures[m.before], found.figures[m.after], 0,
                                f"{steps[m.before].name} ({steps[m.before].subject}), the step before it", [])
                for m in found.moves]
    out.write("".join(f"{line}\n" for line in report.bisection_text(found, verdicts)))
    if args.json:
        saved.write_text(args.json, report.bisection_json(found, verdicts))
    if args.markdown:
        saved.write_text(args.markdown, report.bisection_markdown(found, verdicts))
    return found.status


def draw_history(directory, data, out):
    """The history's picture, BUILD/bench/history.svg, drawn from its data by the project's
    plotting, where gnuplot is installed."""
    tsv = Path(directory) / "history.tsv"
    saved.write_text(tsv, data)
    if shutil.which("gnuplot") is None:
        out.write(f"The data of the picture is in {tsv}; gnuplot is not installed, so it is not drawn "
                  "(apt-get install gnuplot-nox).\n")
        return
    drawn = subprocess.run(["bash", str(cases.BENCH / "plot.sh"), "-H", str(tsv), "-o", str(directory)],
                           capture_output=True, check=False, encoding="utf-8", errors="replace")
    if drawn.returncode != 0:
        raise Refusal(f"the history's picture could not be drawn: {drawn.stderr.strip()}")
    out.write(f"The picture: {Path(directory) / 'history.svg'}\n")


def saved_without_build(args):
    """Saved figures without a build tree: the plain build's, whose baseline is the default's."""
    return bool(args.saved) and not tree.configured(args.build)


def committed_verdict(args, measured, limit, profiles, err):
    """-C: the committed baseline, or where that is of another toolchain the last commit."""
    plain = saved_without_build(args)
    name, path = baselines.committed(args.build, plain)
    made_by = measured.get("configuration")
    if args.saved and made_by and made_by != name:
        raise Refusal(f"{args.saved} holds the figures of the configuration {made_by}, not of {name}: compare "
                      f"them with their own build's baseline (bench/instructions.py -b build-{made_by} -C {args.saved})")
    build_shown = shlex.quote(baselines.shown(args.build))
    commands = [f"bench/instructions.py -b {build_shown} -u",
                "or every configuration's baseline at once: bench/instructions.py -U"]
    if not path.is_file():
        err.write(f"instructions: no baseline {baselines.shown(path)} for this configuration, so "
                  "these figures have nothing to be compared with.\nRecord them, review them and "
                  "commit them:\n" + "".join(f"  {c}\n" for c in commands))
        return None
    baseline = saved.read_figures(path, "no baseline", baselines.restore_hint(path))
    held = verdict.compare(baseline, measured, limit, baselines.shown(path), commands, profiles)
    bisect = f"bench/instructions.py -b {build_shown} --bisect"
    if held.status == 1 and not plain:
        held.bisect_command = bisect
    if held.status != 77 or plain:
        return held
    differs = "; ".join(report.difference_text(d) for d in held.deciding)
    named = (baselines.cache_value(args.build, "INSTRUCTIONS_AGAINST") or "").strip()
    rev = named or revision.recording_commit(cases.ROOT, path)
    if rev is None:
        held.note = (f"No commit to compare with here instead: git does not say which commit recorded "
                     f"{baselines.shown(path)} (no git, or not a checkout).")
        return held
    try:
        commit, short = revision.resolve(cases.ROOT, rev)
        which = (f"the revision that INSTRUCTIONS_AGAINST names, {rev} ({short})" if named else
                 f"the commit that recorded it, {short} ({revision.subject(cases.ROOT, commit)})")
        held = against_revision(commit, args.build, measured, limit, profiles,
                                f"{baselines.shown(path)} was measured on another toolchain ({differs}), "
                                f"so these figures are compared with {which}, built and measured here.",
                                shown_as=named or short)
        if held.status == 1:
            held.bisect_command = bisect + (f" {shlex.quote(named)}" if named else "")
        return held
    except Refusal as refusal:
        held.note = f"No commit to compare with here instead: {refusal}."
        return held


def write_documents(out, err):
    """After -U: the figures that the documents quote, and the pictures, from the new data."""
    import documents  # noqa: E402  pylint: disable=import-outside-toplevel  (bench/, beside the tool)
    status = documents.main(["--write"], out, err)
    if shutil.which("gnuplot") is None:
        out.write("gnuplot is not installed, so the pictures are not drawn again: bench/plot.sh draws them\n")
        return status
    drawn = subprocess.run(["bash", str(cases.BENCH / "plot.sh")], capture_output=True, check=False,
                           encoding="utf-8", errors="replace")
    out.write(drawn.stdout)
    err.write(drawn.stderr)
    return status or (2 if drawn.returncode else 0)


def main(argv, out=None, err=None):
    out, err = out or sys.stdout, err or sys.stderr
    args = arguments(argv)
    if args.record_all:
        status = baselines.record_all(out)
        return status or write_documents(out, err)
    if args.flags:
        out.write(" ".join(tree.compile_flags(args.build, args.flags)) + "\n")
        return 0
    if args.cases:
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
        return 0
    limit = verdict.parse_limit(args.limit)
    if args.bisect is not None or args.history is not None:
        return since_when(args, out)

    # Files are read before anything is measured, so -o may overwrite them.
    baseline = saved.read_figures(args.baseline, "no baseline") if args.baseline else None
    if args.saved:
        measured = saved.read_figures(args.saved)
        profiles = Path(str(args.saved).removesuffix(".json") + ".profiles")
    else:
        profiles = Path(str(args.output).removesuffix(".json") + ".profiles") if args.output else (
            args.build / "bench" / "instructions.profiles")
        if args.against:  # a revision that cannot be measured is refused before anything is built
            revision.resolve(cases.ROOT, args.against)
        measured = measure_build(args, profiles)
        if tree.configured(args.build):
            name = baselines.cache_value(args.build, "INSTRUCTIONS_BASELINE")
            measured = {"configuration": name, **measured} if name else measured
        if args.output:
            saved.write_text(args.output, saved.render(measured))

    if args.structure:
        listed, events = cases.project_cases()
        faults = verdict.structure_faults(measured, listed, events)
        if faults:
            err.write("".join(f"{fault}\n" for fault in faults))
            return 1
        out.write("Every case measured; each lookup makes the calls that it must.\n")
        out.write("".join(f"{line}\n" for line in report.dashboard_measurements(verdict.dashboard_figures(measured))))
        return 0

    if args.record:
        name, path = baselines.committed(args.build, saved_without_build(args))
        if args.saved and measured.get("configuration") != name:
            made_by = measured.get("configuration")
            raise Refusal(f"{args.saved} holds the figures of " + (
                f"the configuration {made_by}" if made_by else "no named configuration") +
                f", not of {name}: record {name}'s from its own build (bench/instructions.py -b "
                f"build-{name} -u)")
        out.write(baselines.record(path, {**measured, "configuration": name}) + "\n")
        return 0

    if args.against:
        held = against_revision(args.against, args.build, measured, limit, profiles)
    elif args.committed:
        held = committed_verdict(args, measured, limit, profiles, err)
        if held is None:
            return 77
    elif baseline is not None:
        commands = ([f"cp {shlex.quote(str(args.saved))} {shlex.quote(str(args.baseline))}"] if args.saved
                    else [f"bench/instructions.py -b {shlex.quote(baselines.shown(args.build))} -o "
                          f"{shlex.quote(str(args.baseline))}"])
        held = verdict.compare(baseline, measured, limit, baselines.shown(args.baseline), commands, profiles)
    else:
        out.write(f"{'case':<28}  instructions/lookup\n")
        for case in measured["cases"]:
            out.write(f"{case['name']:<28}  {saved.decimal_text(case['instructions_per_lookup']):>19}\n")
        return 0

    out.write("".join(f"{line}\n" for line in report.text(held)))
    if args.json:
        saved.write_text(args.json, report.as_json(held))
    if args.markdown:
        saved.write_text(args.markdown, report.markdown(held))
    return held.status


def run(argv=None):
    """The script's entry: a refusal is one line and its status; so is any unexpected error,
    with status 2, never 1, which says that a case differs."""
    def stop(number, _frame):
        raise revision.Interrupted(f"stopped by signal {number}")

    # A termination signal ends the tool as Ctrl-C does: its builds and scratch trees with it.
    previous = {number: signal.signal(number, stop) for number in (signal.SIGTERM, signal.SIGHUP)}
    try:
        return main(sys.argv[1:] if argv is None else argv)
    except Refusal as refusal:
        print(f"instructions: {refusal}", file=sys.stderr)
        return refusal.status
    except (KeyboardInterrupt, revision.Interrupted):
        print("instructions: interrupted", file=sys.stderr)
        return 130
    except Exception as error:  # pylint: disable=broad-except
        print(f"instructions: unexpected error: {type(error).__name__}: {error}", file=sys.stderr)
        return 2
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
