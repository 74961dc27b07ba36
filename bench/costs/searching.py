"""The threads of a search: the build measured, then the commits side by side, each in a worktree of its
own, how many at once, each move's verdict, and the commits that a merge which moved a figure brought in
searched the same way."""

import itertools
import os
import tempfile
from pathlib import Path

from . import baselines, cases, gitrepo, history, revision, search_report, verdict
from .baselines import record_commands
from .callgrind import tell_left_out
from .progress import Progress
from .refusal import Refusal
from .steps import side_by_side
from .verdict import Comparison

MOST_WORKERS = 8  # commits measured at once, each with a worktree, a compiler and a valgrind of its own


def workers_for(steps):
    """How many commits are measured at once: one a processor that this process may run on
    (under taskset, or a container's share, those alone), at most MOST_WORKERS, and no more
    than there are commits."""
    commits = sum(1 for step in steps if step.commit is not None)
    return max(1, min(len(os.sched_getaffinity(0)), MOST_WORKERS, commits))


def search(args, build, steps, limit, err):
    """--bisect's or --history's STEPS measured: the build first (its toolchain keys the store, and it is
    the working tree's step), then the commits, side by side, each in a scratch worktree, each
    program measured once; what it is doing on standard error, in place at a terminal, else a
    line a step as it finishes."""
    workers = workers_for(steps)
    # The build, then each commit: the most that the search measures.
    total = 1 + sum(1 for step in steps if step.commit is not None)
    with tempfile.TemporaryDirectory() as scratch, Progress(err, total) as progress:
        progress.tell(baselines.shown(build.path), "measuring" if args.no_build else "building its driver and measuring")
        current = build.measure(Path(scratch, "build"), args.no_build)
        progress.done(baselines.shown(build.path), "measured")
        if current.get("without"):
            progress.clear()
            tell_left_out(current, err)
        places = itertools.count()
        with revision.measurer(cases.ROOT, build, current["toolchain"]) as measuring:
            def measurer_of(line, name=lambda step: step.short, counted=True):
                """measure and measure_many for the steps of `line`, each told by `name(step)`;
                `counted` where the total told at the start holds them (a merged side's do not)."""
                if not counted:
                    progress.total += sum(1 for step in line if step.commit is not None)

                def measure(i):
                    step = line[i]
                    if step.commit is None:
                        return current

                    def tell(doing):
                        progress.tell(name(step), doing)
                    try:
                        found = measuring.measure(step.commit, Path(scratch, f"revision-{next(places)}"), tell)
                    except Refusal:
                        progress.done(name(step), "cannot be built here")
                        raise
                    progress.done(name(step), "measured")
                    return found

                return measure, lambda indices: side_by_side(measure, indices, workers)

            measure, measure_many = measurer_of(steps)
            if args.history is not None:
                found = history.history(steps, measure, limit, measure_many)
            else:
                found = history.bisect(steps, measure, limit, measure_many, workers)
                found.verdicts = move_verdicts(found, limit, build)
            search_merged(found, measurer_of, limit, build, workers)
    return found


def move_verdicts(found, limit, build):
    """Each move's verdict against the step measured before it."""
    return [verdict.compare(Comparison(found.figures[m.before], found.figures[m.after],
                                       search_report.step_before(found.steps[m.before]), limit, record_commands(build),
                                       measured_here=True)) for m in found.moves]


def search_merged(found, measurer_of, limit, build, workers):
    """Where a merge moved a figure, the commits that it brought in searched the same way, from
    where its two lines part, so that the commit there that moved it is named (a pull request's
    own, where a forge's merge is measured); a merge among those is searched in turn."""
    for index in history.merges_moved(found):
        merge = found.steps[index]
        try:
            line = gitrepo.steps_of(cases.ROOT, gitrepo.merged_side(cases.ROOT, merge.commit))
            measure, measure_many = measurer_of(line, lambda step, by=merge.short: f"{step.short} (brought in by {by})",
                                                counted=False)
            inner = history.bisect(line, measure, limit, measure_many, workers)
        except Refusal as refusal:
            found.merged[index] = str(refusal)
            continue
        inner.verdicts = move_verdicts(inner, limit, build)
        search_merged(inner, measurer_of, limit, build, workers)
        found.merged[index] = inner
