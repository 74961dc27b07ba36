"""The command line of bench/instructions.py: its options, and the mode that they name."""

import argparse
import os
import sys
from pathlib import Path

from . import baselines, cases, modes, search_steps, searching, tree, verdict
from .refusal import INTERRUPTED, NO_VERDICT, Refusal
from .steps import Interrupted, stopped_by_signals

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
compiler, the libraries' versions, valgrind and the CPU model all agree. Other flags are the
program's build rules, and move figures as a change of the code does: they are named beside
the changed cases, as is a library's rebuild (another build ID of the same version). Equal
figures pass whatever differs. With -C, where the committed baseline was measured on another
toolchain, the program that it records is built here with the flags that it records and
measured instead (the cache variable INSTRUCTIONS_AGAINST names a revision to take instead),
and the first line says so.

Every driver is made one way: this tree's harness compiled around a program by that program's
own compile command and linked by its own link command, for the build's own program as for
another revision's (configured as the build was, every cache variable given) and the program
that a baseline records. A driver keeps a record of what it was made from: both commands and
every file that the compiler said it read; one whose record is not what the tree would make now
is stale, whatever the files' times.

Figures once measured are kept in the build's bench/instructions.store by their content (the
files that its compile read, the harness and the project's headers among them, the compiler,
the code flags, the link command, valgrind and objdump), for the toolchain they were measured
on, so that --against, --bisect and --history measure each program once, whatever commits hold
it, and try a program that cannot be built once; the folder is safe to delete.

What --bisect promises: it finds every commit at which the figures moved from those of the step
measured before it, as long as the two ends of each span that it splits differ; a span whose two
ends agree is not searched, so a change and its revert that both lie between two steps measured
are passed over (--history, which measures every commit, shows them). Each span is split at the
commit nearest its middle that builds, so the commits measured, and the answer, follow from the
figures alone: the same on any machine, for any number of workers (more workers only measure
ahead the commits that the search may take next). At a merge that moved a figure, each line that
it joined (an octopus merge's every one) is searched the same way from where that line left the
first parent's history; a merge inside is searched in turn, one that merged the main line into the
branch is counted as the main line's, and what the merge moved itself (its resolution of a
conflict) is named as its own. A move over commits that cannot be built is named with them, and
no merge that ends it is searched inside.

With -b, the build is measured by the tool of the source tree it was configured from.

exit status: 0 measured (and nothing differs, or no commit moved a figure), 1 a case differs,
a commit moved a case, or the structure is wrong, 2 no verdict (no build, a stale driver with
--no-build, no valgrind, a failed run, a file that is missing, is not such a file or holds
other cases, a revision that cannot be built, a --config that a single-config build does not
make, -u from a tree configured otherwise than its baseline's presets, a GOOD off HEAD's
first-parent line, a shallow clone, an empty name, output that could not be written), 77
nothing comparable to compare with."""


def given(what):
    """An option's value that may not be empty (an unset variable in a CI step)."""
    def check(text):
        if not text.strip():
            raise argparse.ArgumentTypeError(f"{what} is empty")
        return text
    return check


def parser():
    made = argparse.ArgumentParser(prog="bench/instructions.py", description=DESCRIPTION, epilog=EPILOG,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)
    made.add_argument("-b", dest="build", metavar="BUILD_DIR", default=None, type=given("the build tree"),
                      help="the build tree whose driver is measured (default: build-default in the "
                           "source tree, as `cmake --workflow --preset default` makes it)")
    made.add_argument("--no-build", action="store_true",
                      help="measure the driver as it was built, without building it first, as a CTest "
                           "test does; refuse a driver that the build tool would make again")
    made.add_argument("--config", metavar="CONFIG",
                      help="the configuration of a multi-config build (Release, say) whose driver is "
                           "measured (default: the build's only one); on a single-config build, only its own "
                           "build type, or nothing")
    made.add_argument("-o", dest="output", metavar="FILE", type=given("the file"),
                      help="also save the figures as JSON, with the toolchain they were measured on, "
                           "and each case's callgrind profile in FILE's name with .profiles")
    made.add_argument("-u", dest="record", action="store_true",
                      help="record the figures as the build's configuration's baseline, "
                           "bench/baselines/NAME.json, in place, for review; refused from a tree configured "
                           "otherwise than every preset that compares with that baseline (a Debug tree, say)")
    made.add_argument("-U", dest="record_all", action="store_true",
                      help="record every configuration's baseline: configure each preset's tree "
                           "afresh, build its driver from the current source, measure, rewrite, and "
                           "say what changed; takes no other option")
    made.add_argument("-c", dest="baseline", metavar="BASELINE", type=given("the baseline"),
                      help="compare the figures with BASELINE, a file saved by -o, naming every case "
                           "that got dearer or cheaper and the parts and lines that moved")
    made.add_argument("-C", dest="committed", action="store_true",
                      help="the same, with the build's configuration's committed baseline; where "
                           "that was measured on another toolchain, with the commit that recorded it, "
                           "built and measured here")
    made.add_argument("--against", metavar="REV", type=given("the revision"),
                      help="the same, with REV (a commit, a tag, HEAD~1, a merge base): its program "
                           "compiled in a scratch worktree with the build's configuration, inside this "
                           "tree's driver, and measured here")
    made.add_argument("--bisect", metavar="GOOD", nargs="?", const=search_steps.SEARCH_DEFAULT, type=given("GOOD"),
                      help="find, by binary search over HEAD's first-parent line from GOOD (default: the "
                           "first-parent commit that brought in the build's configuration's baseline as it is) to HEAD and the "
                           "working tree's changes, each commit that moved a case's figure, with what it did (the "
                           "verdict's first sentence) and its verdict against the step before it, and at a merge the "
                           "commit that it brought in that moved it (what it promises: below); the same commits on any "
                           "machine, several measured at once, a scratch worktree each, up to one a processor that "
                           f"it may run on ({searching.MOST_WORKERS} at most)")
    made.add_argument("--history", metavar="RANGE", nargs="?", const=search_steps.SEARCH_DEFAULT, type=given("RANGE"),
                      help="each case's figure at each first-parent commit of RANGE (default: the last 20 "
                           "commits) and at the one before it, so that its first is marked where it moved, with "
                           "the commit that a merge brought in that moved one, as tables, and as a picture in the build's bench/history.svg; the "
                           "commits measured side by side, a scratch worktree each, up to one a processor that it may run "
                           f"on ({searching.MOST_WORKERS} at most)")
    made.add_argument("-l", dest="limit", metavar="PERCENT", default="0", type=given("the limit"),
                      help="let a case differ by up to PERCENT either way, on a comparable toolchain, and with "
                           "--bisect and --history let a commit move a case by as much without being a move "
                           "(default: 0, any difference counts)")
    made.add_argument("-s", dest="structure", action="store_true",
                      help="check each lookup's calls: the index hashes once and never allocates, "
                           "compares strings or adds a key, the scan compares once an entry up to the "
                           "name; prints the dashboard's CTest measurements")
    made.add_argument("--json", metavar="FILE", type=given("the file"),
                      help="also write the verdict, the search's moves or the history as JSON to FILE")
    made.add_argument("--markdown", metavar="FILE", type=given("the file"),
                      help="also write the verdict, the search's moves or the history as Markdown to FILE, "
                           "for a pull request's summary")
    made.add_argument("--cases", action="store_true",
                      help="list the cases, one a line: name, lookup, position and kind, and with "
                           "SAVED each one's instructions per lookup")
    made.add_argument("--flags", metavar="SOURCE", type=given("the source"),
                      help="print the flags that make the code of SOURCE (a path, or a file's name) "
                           "from the build's compile commands")
    made.add_argument("saved", metavar="SAVED", nargs="?", type=given("the saved figures"),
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
    verdict.parse_limit(args.limit)  # wherever it is given: no mode takes a limit that another refuses
    args.build = Path(args.build) if args.build else cases.ROOT / "build-default"
    return args


# The modes, in the order they are chosen: the first whose option was given runs.
MODES = [
    (lambda args: args.record_all, modes.record_every_baseline),
    (lambda args: args.flags, modes.print_flags),
    (lambda args: args.cases, modes.list_cases),
    (lambda args: args.bisect is not None or args.history is not None, modes.since_when),
    (lambda args: args.structure, modes.check_structure),
    (lambda args: args.record, modes.record_baseline),
    (lambda args: args.against or args.committed or args.baseline, modes.give_verdict),
    (lambda args: True, modes.print_figures),
]


class Output:
    """Standard output that a reader may close (| head, | true): what cannot be written is
    dropped, and the tool ends with its verdict's status all the same, never 0 for it."""

    def __init__(self, stream):
        self.stream, self.closed = stream, False

    def write(self, text):
        if self.closed:
            return
        try:
            self.stream.write(text)
            self.stream.flush()
        except BrokenPipeError:
            self.closed = True
            # Python's own flush at exit would fail again: it writes to nothing instead.
            os.dup2(os.open(os.devnull, os.O_WRONLY), self.stream.fileno())

    def flush(self):
        self.write("")


def own_tool(build):
    """Where the build was configured from another source tree than this tool's: that tree's
    own tool, which measures it with that tree's sources, baselines and history; else None."""
    try:
        source = tree.Build(build).source.resolve()
    except Refusal:
        return None
    tool = source / "bench" / "instructions.py"
    if source == cases.ROOT.resolve():
        return None
    if not tool.is_file():
        raise Refusal(f"{build} was configured from {source}, which has no bench/instructions.py to measure it")
    return tool


def refuse_another_config(build, config):
    """--config on a single-config build names its own build type, or nothing (CMake's tests
    give --config=$<CONFIG>, empty in a parent that names no build type): the build makes no
    other, and its figures would be taken for that one's. Where the build has no driver's
    description, the mode that needs one says so."""
    if not config or not build.configured:
        return
    try:
        described = build.description()
    except Refusal:
        return
    own = described.get("config") or ""
    if not described.get("multi_config") and config.lower() != own.lower():
        raise Refusal(f"{tree.shown(build.path)} is a single-config build of {own or 'no build type'}, so --config "
                      f"{config} names a configuration that it does not make: leave --config out"
                      + (f" (or name {own})" if own else ""))


def main(argv, out=None, err=None):
    """Reads the command line and runs the mode it names."""
    out, err = out or sys.stdout, err or sys.stderr
    args = arguments(argv)
    build = tree.Build(args.build, args.config)  # each of its files read once, for every mode
    refuse_another_config(build, args.config)
    if args.record and not args.saved and build.configured:
        why = baselines.configured_otherwise(build, baselines.configuration_baseline(build))
        if why:
            raise Refusal(why)
    return next(mode for chosen, mode in MODES if chosen(args))(args, build, out, err)


def run(argv=None):
    """The script's entry: a refusal is one line and its status; so is any unexpected error,
    with status 2, never 1, which says that a case differs. A termination signal ends the tool
    as Ctrl-C does: its builds and scratch trees with it."""
    argv = sys.argv[1:] if argv is None else argv
    out = Output(sys.stdout)
    try:
        with stopped_by_signals():
            other = own_tool(arguments(argv).build)
            if other is not None:
                sys.stdout.flush()
                os.execv(sys.executable, [sys.executable, "-B", str(other), *argv])
            status = main(argv, out)
    except Refusal as refusal:
        print(f"instructions: {refusal}", file=sys.stderr)
        return refusal.status
    except (KeyboardInterrupt, Interrupted):
        print("instructions: interrupted", file=sys.stderr)
        return INTERRUPTED
    except Exception as error:  # pylint: disable=broad-except
        print(f"instructions: unexpected error: {type(error).__name__}: {error}", file=sys.stderr)
        return NO_VERDICT
    if out.closed:
        print("instructions: the output was closed before the verdict was written whole", file=sys.stderr)
        return status or NO_VERDICT
    return status
