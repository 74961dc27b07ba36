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
    line a step as it finishes, counted against the steps that the search has taken so far, so
    that the count ends at its total."""
    workers = workers_for(steps)
    # The build, and --history's every commit: what the search measures at least; a bisection adds
    # each round's steps as it takes them.
    total = 1 + (sum(1 for step in steps if step.commit is not None) if args.history is not None else 0)
    with tempfile.TemporaryDirectory() as scratch, Progress(err, total) as progress:
        progress.tell(baselines.shown(build.path), "measuring" if args.no_build else "building its driver and measuring")
        current = build.measure(Path(scratch, "build"), args.no_build)
        progress.done(baselines.shown(build.path), "measured")
        if current.get("without"):
            progress.clear()
            tell_left_out(current, err)
        places = itertools.count()
        with revision.measurer(cases.ROOT, build, current["toolchain"]) as measuring:
            def measurer_of(line, name=lambda step: step.short, counted=False):
                """measure and measure_many for the steps of `line`, each told by `name(step)`;
                `counted` where the total told at the start holds them already, else each
                batch of commits is added to it as it is asked for."""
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

                def measure_many(indices):
                    indices = list(indices)
                    if not counted:
                        progress.total += sum(1 for i in indices if line[i].commit is not None)
                    return side_by_side(measure, indices, workers)

                return measure, measure_many

            if args.history is not None:
                measure, measure_many = measurer_of(steps, counted=True)
                found = history.history(steps, measure, limit, measure_many)
            else:
                measure, measure_many = measurer_of(steps)
                found = history.bisect(steps, measure, limit, measure_many, workers)
                found.verdicts = move_verdicts(found, limit, build)
            search_merged(found, measurer_of, limit, build, workers)
    return found


def move_verdicts(found, limit, build):
    """Each move's verdict against the step measured before it."""
    return [verdict.compare(Comparison(found.figures[m.before], found.figures[m.after],
                                       search_report.step_before(found.steps[m.before]), limit, record_commands(build),
                                       measured_here=True)) for m in found.moves]


def search_merged(found, measurer_of, limit, build, workers, main_line=None):
    """Where a merge moved a figure, each line that it joined to its first parent (an octopus
    merge's every one) searched the same way, from where that line left the first parent's
    history, so that the commit there that moved it is named (a pull request's own, where a
    forge's merge is measured); a merge among those is searched in turn. Inside a branch, a merge
    that brought in only the main line's commits (`main_line`: the first parent of the merge
    that the branch ends in) is marked so, and what it moved is counted as the main line's; the
    cases that the merge moved itself are named as its own."""
    root = cases.ROOT
    for index in history.merges_moved(found):
        merge = found.steps[index]
        try:
            sides = gitrepo.merged_sides(root, merge.commit)
        except Refusal as refusal:
            found.merged[index] = history.Merged([str(refusal)])
            continue
        inside = main_line or found.steps[index - 1].commit
        lines = []
        for side in sides:
            line = gitrepo.steps_of(root, side)
            measure, measure_many = measurer_of(line, lambda step, by=merge.short: f"{step.short} (brought in by {by})")
            try:
                inner = history.bisect(line, measure, limit, measure_many, workers)
            except Refusal as refusal:
                lines.append(str(refusal))
                continue
            inner.verdicts = move_verdicts(inner, limit, build)
            search_merged(inner, measurer_of, limit, build, workers, inside)
            lines.append(inner)
        own = own_cases(found, index, sides, lines, limit)
        from_main = main_line is not None and bool(sides) and all(
            gitrepo.is_ancestor(root, side[-1], main_line) for side in sides)
        found.merged[index] = history.Merged(lines, own, from_main)


def own_cases(found, index, sides, lines, limit):
    """The cases that the merge at `index` moved itself, where its lines' ends were measured:
    against the one line's last commit where that holds the first parent already (a branch that
    merged the main line in up to it), else as history.own_cases tells them apart."""
    ends = [(line.figures[0], line.figures.get(len(line.steps) - 1)) for line in lines
            if isinstance(line, history.Bisection)]
    # The first parent's figures: a history's are a list, None where it could not be built.
    before = found.figures.get(index - 1) if isinstance(found.figures, dict) else found.figures[index - 1]
    merge = found.figures[index]
    if len(ends) < len(lines) or any(last is None for _, last in ends) or before is None:
        return ()
    if len(sides) == 1 and gitrepo.is_ancestor(cases.ROOT, found.steps[index - 1].commit, sides[0][-1]):
        return history.cases_moved(ends[0][1], merge, limit)
    return history.own_cases(before, merge, ends, limit)
