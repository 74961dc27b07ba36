"""The commits that a search takes: --history's range of first parents (and the one before it),
--bisect's first parents from GOOD to HEAD, then the working tree's changes."""

import json

from . import baselines, cases, figures as saved, gitrepo, history
from .refusal import Refusal

SEARCH_DEFAULT = object()  # --bisect or --history given without a value


def range_steps(args):
    """--history's commits: RANGE's first parents, or the last 20."""
    root = cases.ROOT
    gitrepo.resolve(root, "HEAD")
    if args.history is not SEARCH_DEFAULT and args.history.startswith("-"):
        raise Refusal(f"'{args.history}' is not a range of commits")
    if gitrepo.shallow(root):
        raise Refusal("this clone is shallow, so its history is cut: fetch it whole first (git fetch --unshallow), "
                      "then try again")
    commits = gitrepo.first_parent(root, args.history) if args.history is not SEARCH_DEFAULT else \
        gitrepo.first_parent(root, "-n", "20", "HEAD")
    if not commits:
        raise Refusal(f"the range {args.history} holds no commit")
    return gitrepo.steps_of(root, with_the_one_before(root, commits))


def with_the_one_before(root, commits):
    """The commits of a range and, first, the first parent of its oldest where that holds the
    program: measured too, so that the range's first commit is marked where it moved."""
    parent = gitrepo.git(root, "rev-parse", "--verify", "--quiet", f"{commits[0]}^1")
    before = parent.stdout.strip() if parent.returncode == 0 else None
    if before and gitrepo.show(root, before, cases.PROGRAM) is not None:
        return [before, *commits]
    return commits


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
