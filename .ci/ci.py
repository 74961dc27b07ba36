#!/usr/bin/env python3
"""Continuous integration: formatting, then each preset's configure, build and whole test suite,
every one from a fresh build tree, the users' workflow, and the figures that a dashboard run
keeps. Each preset must have run every test it registered, none disabled or skipped, each of its
gates and its labels among them. Independent steps run side by side, each with build trees and a
log of its own, the log shown whole when the step ends; the timed tests run alone, with nothing
beside them. The first failure fails the run, and the end of the log gives the seconds that each
step took, and its processes' processor seconds.

  .ci/run [STEP...]       every step, or those named (with the steps they come after)
  .ci/run coverage        the unit tests under branch coverage alone: the report in build-coverage/
"""

import argparse
import functools
import os
import signal
import sys
import tempfile
import time
from pathlib import Path

import runner
import steps
from runner import Step

# The rows, in the order they start (the longest first, so that none is left to run alone at the
# end): name, what it runs, what it needs (keys of steps.PACKAGES, installed where missing), the
# steps it comes after, and the seconds it may take. A row that runs alone starts when no other
# can, and nothing starts beside it: the timed tests of each tree, whose clock another step's load
# would disturb, run so, in a row of their own after the row that builds the tree.
# What a step needs to run the default suite whole: gnuplot, for the pictures' redraw.
SUITE = ("gnuplot",)


def preset_rows(name, needs=(), limit=900):
    return [Step(f"preset-{name}", functools.partial(steps.preset, name), (*SUITE, *needs), limit=limit),
            Step(f"preset-{name}-timed", functools.partial(steps.preset_timed, name), after=(f"preset-{name}",),
                 alone=True, limit=300)]


TABLE = [
    Step("clang-format", steps.clang_format, limit=300),
    Step("users-workflow", steps.users_workflow, SUITE, limit=1200),
    Step("default", steps.default_preset, SUITE, limit=1200),
    Step("dashboard", steps.dashboard, after=("default",), alone=True, limit=600),
    *preset_rows("libcxx", ("libc++", "libc++abi", "googletest-source")),
    *preset_rows("arm64", ("cross", "emulator")),
    *preset_rows("clang", ("ninja",)),
    # Its rows build under Make and under Ninja; where ccache is installed, the clones that it keeps
    # compile again only what their slips changed.
    Step("real-slips", steps.real_slips, (*SUITE, "ninja", "ccache"), limit=1200),
    Step("parent-project", steps.parent_project, SUITE, limit=900),
    Step("parent-project-timed", steps.parent_project_timed, after=("parent-project",), alone=True, limit=300),
    Step("multi-config", steps.multi_config, (*SUITE, "ninja"), limit=900),
    Step("multi-config-timed", steps.multi_config_timed, after=("multi-config",), alone=True, limit=300),
    *preset_rows("sanitize"),
    *preset_rows("cxx20"),
    *preset_rows("ndebug"),
    Step("without-optional-tools", steps.without_optional_tools, limit=600),
    Step("without-optional-tools-timed", steps.without_optional_tools_timed, after=("without-optional-tools",),
         alone=True, limit=300),
    *preset_rows("minimal"),
    Step("another-toolchains-baseline", steps.stand_in, limit=900),
    Step("interprocedural-optimisation", steps.interprocedural, limit=600),
    Step("recorded-again", steps.recorded_again, SUITE, limit=900),
    Step("guide", steps.guide, SUITE, limit=900),
    Step("coverage", steps.coverage, ("coverage",), limit=600),
    Step("user-presets", steps.user_presets, limit=300),
    Step("without-valgrind", steps.without_valgrind, ("cross", "emulator"), limit=300),
]


def arguments(argv):
    description, examples = __doc__.split("\n\n", maxsplit=1)
    parser = argparse.ArgumentParser(prog=".ci/run", description=description, epilog=examples,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("steps", nargs="*", metavar="STEP",
                        help="run only these steps, with the steps they come after (default: every step; --list "
                             "names them)")
    parser.add_argument("-j", "--at-once", type=int, default=int(os.environ.get("CI_STEPS_AT_ONCE", "2")),
                        metavar="N", help="steps side by side at most (default: CI_STEPS_AT_ONCE, or 2): on two "
                                          "cores, one step's configure, timed tests and single-threaded runs "
                                          "leave the cores to the others")
    parser.add_argument("--list", action="store_true", help="print the table of steps, and run none")
    parser.add_argument("--no-install", action="store_true",
                        help="install nothing, even where a step needs a package that the machine lacks")
    return parser.parse_args(argv)


def listed(table):
    """The table as lines: each step's name, how long it may take, and what it needs and comes after."""
    lines = []
    for step in table:
        notes = [f"{step.limit} s at most"] + (["alone"] if step.alone else [])
        notes += [f"needs {' '.join(steps.PACKAGES[need][0] for need in step.needs)}"] if step.needs else []
        notes += [f"after {' '.join(step.after)}"] if step.after else []
        lines.append(f"{step.name:30} {', '.join(notes)}")
    return lines


def environment():
    """The environment that every step inherits: Python by the interpreter itself, ahead of any
    launcher that looks it up at each start (a version manager's shims), since each configure
    asks it several questions and the steps start it often; builds as wide as the cores that
    this process may use, unless the caller said."""
    os.environ["PATH"] = os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", "")
    os.environ.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(steps.cores()))


def main(argv=None):
    args = arguments(sys.argv[1:] if argv is None else argv)
    faults = runner.checked(TABLE)
    if faults:
        print("".join(f"ci: {fault}\n" for fault in faults), end="", file=sys.stderr)
        return 2
    if args.list:
        print("\n".join(listed(TABLE)))
        return 0
    try:
        chosen = runner.chosen(TABLE, args.steps)
    except KeyError as unknown:
        print(f"ci: no step is named {unknown} (--list names them)", file=sys.stderr)
        return 2
    os.chdir(steps.TOP)
    environment()
    # A stop from outside (the runner's time out, ^C) stops every step's process group on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    began, outcomes = time.monotonic(), []
    try:
        if not args.no_install:
            needs = [need for step in chosen for need in step.needs]
            outcomes += runner.run([Step("install", functools.partial(steps.install, needs))])
        if all(outcome.how == "passed" for outcome in outcomes):
            with tempfile.TemporaryDirectory(prefix="ci.") as scratch:
                steps.SCRATCH = Path(scratch)
                outcomes += runner.run(chosen, args.at_once)
    finally:
        print("\n".join(runner.table(outcomes, time.monotonic() - began)), flush=True)
    return 0 if runner.passed(outcomes, chosen) else 1


if __name__ == "__main__":
    sys.exit(main())
