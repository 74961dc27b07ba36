"""The command line of bench/instructions.py: its options, and the mode that they name."""

import argparse
import signal
import sys
from pathlib import Path

from . import cases, modes, revision, tree
from .refusal import INTERRUPTED, NO_VERDICT, SAME, Refusal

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


def main(argv, out=None, err=None):
    """Reads the command line and runs the mode it names."""
    out, err = out or sys.stdout, err or sys.stderr
    args = arguments(argv)
    build = tree.Build(args.build, args.config)  # each of its files read once, for every mode
    return next(mode for chosen, mode in MODES if chosen(args))(args, build, out, err)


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
    except BrokenPipeError:  # the reader went away (| head): nothing more to say
        sys.stderr.close()
        return SAME
    except (KeyboardInterrupt, revision.Interrupted):
        print("instructions: interrupted", file=sys.stderr)
        return INTERRUPTED
    except Exception as error:  # pylint: disable=broad-except
        print(f"instructions: unexpected error: {type(error).__name__}: {error}", file=sys.stderr)
        return NO_VERDICT
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
