"""What git says of the source tree's history: revisions, first parents, commits' subjects and
the files that a commit holds. Nothing here builds or measures."""

import json
import shutil
import subprocess

from .cases import PROGRAM
from .history import Step
from .refusal import Refusal
from .steps import TEXT


NO_GIT = ("git is not installed, so no commit can be read: --against, --bisect and --history, and -C where "
          "INSTRUCTIONS_AGAINST names a revision, need it (apt-get install git)")


def git(root, *arguments, text=True):
    if shutil.which("git") is None:
        raise Refusal(NO_GIT)
    return subprocess.run(["git", "-C", str(root), *arguments], capture_output=True, check=False,
                          **(TEXT if text else {}))


def is_checkout(root):
    return shutil.which("git") is not None and git(root, "rev-parse", "--git-dir").returncode == 0


def resolve(root, revision):
    """The commit that `revision` names, with a short name for it, or a refusal: not a git
    checkout, no such revision (in a shallow clone: not fetched), or one without the program."""
    if not revision or revision.startswith("-"):
        raise Refusal(f"'{revision}' is not a revision")
    if shutil.which("git") is None:
        raise Refusal(NO_GIT)
    if git(root, "rev-parse", "--git-dir").returncode != 0:
        raise Refusal(f"{root} is not a git checkout: no revision can be built from it")
    # Named first, then peeled to its commit: ":/text" takes the rest as the text it searches.
    named = git(root, "rev-parse", "--verify", "--quiet", "--end-of-options", revision)
    found = git(root, "rev-parse", "--verify", "--quiet", f"{named.stdout.strip()}^{{commit}}") \
        if named.returncode == 0 else named
    if found.returncode != 0:
        if shallow(root):
            raise Refusal(f"this clone is shallow and does not hold {revision}: fetch its history "
                          "first (git fetch --unshallow), then try again")
        raise Refusal(f"no revision {revision} in {root}")
    commit = found.stdout.strip()
    if show(root, commit, PROGRAM) is None:
        raise Refusal(f"{revision} ({short_name(root, commit)}) does not hold the program ({PROGRAM})")
    return commit, short_name(root, commit)


def short_name(root, commit):
    return git(root, "rev-parse", "--short", commit).stdout.strip() or commit[:12]


def show(root, commit, path):
    """The bytes of a file as a commit holds it, or None where it holds no such file."""
    found = git(root, "show", f"{commit}:{path}", text=False)
    return found.stdout if found.returncode == 0 else None


def shallow(root):
    return git(root, "rev-parse", "--is-shallow-repository").stdout.strip() == "true"


def has_changes(root):
    """Whether the checkout's tracked files differ from HEAD."""
    status = git(root, "status", "--porcelain", "--untracked-files=no")
    return status.returncode == 0 and bool(status.stdout.strip())


def first_parent(root, *arguments):
    """The commits that `git rev-list --first-parent` lists for `arguments`, oldest first."""
    listed = git(root, "rev-list", "--first-parent", "--reverse", *arguments)
    if listed.returncode != 0:
        raise Refusal(f"git rev-list {' '.join(arguments)}: {listed.stderr.strip() or 'failed'}")
    return listed.stdout.split()


RECORDINGS = "bench/baselines"  # a commit that changes a file here records figures


def step_of(root, commit):
    """A commit as a step of the history: its short name, subject (the first line of its
    message), date, and whether it changed a baseline, against its first parent."""
    short, date, parents, message = (git(root, "log", "-1", "--format=%h%x00%cs%x00%P%x00%B", commit)
                                     .stdout.split("\0", 3) + ["", "", ""])[:4]
    title = (message.strip().splitlines() or [""])[0].strip()
    parents = parents.split()
    # The trees of the first parent and the commit: diff-tree -m, even with --first-parent, lists
    # a merge's difference from every parent (git 2.39), and a merge of a side branch cut before a
    # recording on the main line differs from that side in the baseline it did not change.
    compared = [parents[0], commit] if parents else ["--root", commit]
    changed = git(root, "diff-tree", "--no-commit-id", "--name-only", "-r", *compared, "--", RECORDINGS).stdout.split()
    return Step(commit, short.strip() or commit[:12], title, date.strip(), bool(changed), len(parents) > 1)


def merged_side(root, merge):
    """The commits that a merge brought in, as a line to search: where its two parents part
    (their common ancestor), then the first parents of its second parent back to there, oldest
    first."""
    parents = git(root, "rev-parse", f"{merge}^1", f"{merge}^2").stdout.split()
    base = git(root, "merge-base", *parents).stdout.strip() if len(parents) == 2 else ""
    if not base:
        raise Refusal(f"{short_name(root, merge)} has no second parent with an ancestor in common with its first")
    return [base] + first_parent(root, f"{base}..{parents[1]}")


def _content(data):
    """A baseline's content, whatever its layout: its parsed JSON, or None."""
    try:
        return json.loads(data) if data is not None else None
    except ValueError:
        return None


def brought_in(root, folder, content):
    """The first-parent commit of HEAD that brought `content` (a baseline's, parsed) into
    `folder`: the oldest of the commits, back from HEAD, in whose folder some file holds it, so
    that its layout, its name and the history's merges change nothing. None where HEAD holds it
    nowhere, or git cannot say."""
    if not is_checkout(root):
        return None
    listed = git(root, "rev-list", "--first-parent", "HEAD")
    found = None
    for commit in listed.stdout.split() if listed.returncode == 0 else []:
        names = git(root, "ls-tree", "--name-only", f"{commit}:{folder}").stdout.split()
        if not any(_content(show(root, commit, f"{folder}/{name}")) == content
                   for name in names if name.endswith(".json")):
            break
        found = commit
    return found
