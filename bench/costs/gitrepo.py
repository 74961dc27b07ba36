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
    # Peeled to its commit as it is named; but ":/text" takes the rest as the text it searches, so
    # that is named first, then peeled.
    if revision.startswith(":/"):
        named = git(root, "rev-parse", "--verify", "--quiet", "--end-of-options", revision)
        found = git(root, "rev-parse", "--verify", "--quiet", f"{named.stdout.strip()}^{{commit}}") \
            if named.returncode == 0 else named
    else:
        found = git(root, "rev-parse", "--verify", "--quiet", "--end-of-options", f"{revision}^{{commit}}")
    if found.returncode != 0:
        if git(root, "rev-parse", "--git-dir").returncode != 0:
            raise Refusal(f"{root} is not a git checkout: no revision can be built from it")
        if shallow(root):
            raise Refusal(f"this clone is shallow and does not hold {revision}: fetch its history "
                          "first (git fetch --unshallow), then try again")
        raise Refusal(f"no revision {revision} in {root}")
    commit = found.stdout.strip()
    if show(root, commit, PROGRAM) is None:
        raise Refusal(f"{revision} ({short_name(root, commit)}) does not hold the program ({PROGRAM})")
    return commit, short_name(root, commit)


_SHORT = {}  # (root, full commit name): its short name, asked of git once a run


def short_name(root, commit):
    known = (str(root), commit)
    if known not in _SHORT:
        _SHORT[known] = git(root, "rev-parse", "--short", commit).stdout.strip() or commit[:12]
    return _SHORT[known]


_SHOWN = {}  # (root, full commit name, path): the file's bytes, which that name fixes for good


def show(root, commit, path):
    """The bytes of a file as a commit holds it, or None where it holds no such file. A file found
    at a full commit name is read from git once: a search reads each program several times."""
    known = (str(root), commit, path)
    if known in _SHOWN:
        return _SHOWN[known]
    # "./": the path from the project's folder, which may lie below the top of its repository.
    found = git(root, "show", f"{commit}:./{path}", text=False)
    if found.returncode != 0:
        return None
    if len(commit) == 40 and all(c in "0123456789abcdef" for c in commit):
        _SHOWN[known] = found.stdout
    return found.stdout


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
    """A commit (its full name) as a step of the history: see steps_of."""
    return steps_of(root, [commit])[0]


def _given(root, arguments, commits):
    """What `git ARGUMENTS` prints, given COMMITS on its standard input, one a line."""
    return subprocess.run(["git", "-C", str(root), *arguments], input="".join(f"{c}\n" for c in commits),
                          capture_output=True, check=False, **TEXT).stdout


def changes_of(root, commits, path):
    """Each commit's changes under `path` against its first parent (a root commit's against
    nothing): {commit: [(file, its blob before or None, its blob after or None)]}, from one git
    call however many commits there are."""
    found, changes = {}, None
    # A merge against its first parent alone: -m, even with --first-parent, lists a merge's
    # difference from every parent (git 2.39), and a merge of a side branch cut before a
    # recording on the main line differs from that side in the baseline it did not change.
    for line in _given(root, ["diff-tree", "--stdin", "-r", "--raw", "--no-abbrev", "--no-renames",
                              "--diff-merges=first-parent", "--root", "--always", "--", path], commits).splitlines():
        if not line.startswith(":"):
            changes = found.setdefault(line.split()[0], []) if line.strip() else changes
            continue
        status, _, name = line.partition("\t")
        before, after = status.split()[2:4]
        changes.append((name, None if before.strip("0") == "" else before, None if after.strip("0") == "" else after))
    return found


def steps_of(root, commits):
    """Commits (full names, in order) as steps of the history: each one's short name, subject
    (the first line of its message), date, whether it changed a baseline, against its first
    parent, and whether it is a merge; from two git calls however many commits there are."""
    if not commits:
        return []
    fields = _given(root, ["log", "--no-walk=unsorted", "--stdin", "-z", "--format=%H%x00%h%x00%cs%x00%P%x00%B"],
                    commits).split("\0")
    told = {fields[i].strip(): fields[i + 1:i + 5] for i in range(0, len(fields) - 4, 5)}
    recorded = {commit for commit, changes in changes_of(root, commits, RECORDINGS).items() if changes}
    steps = []
    for commit in commits:
        short, date, parents, message = told.get(commit, ["", "", "", ""])
        title = (message.strip().splitlines() or [""])[0].strip()
        steps.append(Step(commit, short.strip() or commit[:12], title, date.strip(), commit in recorded,
                          len(parents.split()) > 1))
    return steps


def merged_sides(root, merge):
    """The lines that a merge brought in, one for each parent after its first (an octopus
    merge's every one): where that parent's first-parent line left the first parent's history,
    then its commits since, oldest first. A branch that merged the main line in on its way
    starts where it left it, not at the last main-line commit that it merged; a parent already
    in the first parent's history brought nothing in, and has no line."""
    parents = git(root, "rev-parse", f"{merge}^@").stdout.split()
    lines = []
    for parent in parents[1:]:
        own = first_parent(root, parent, f"^{parents[0]}")
        if not own:
            continue
        fork = git(root, "rev-parse", "--verify", "--quiet", f"{own[0]}^1").stdout.strip()
        if not fork:
            raise Refusal(f"{short_name(root, merge)}'s parent {short_name(root, parent)} has no commit in common "
                          "with its first")
        lines.append([fork] + own)
    return lines


def is_ancestor(root, commit, of):
    """Whether `commit` is in the history of `of` (or is it)."""
    return git(root, "merge-base", "--is-ancestor", commit, of).returncode == 0


def _content(data):
    """A baseline's content, whatever its layout: its parsed JSON, or None."""
    try:
        return json.loads(data) if data is not None else None
    except ValueError:
        return None


class _Blobs:
    """Files' contents read by their blob names through one `git cat-file --batch`."""

    def __init__(self, root):
        self.process = subprocess.Popen(["git", "-C", str(root), "cat-file", "--batch"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.read = {}

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.stdin.close()
        self.process.stdout.close()
        self.process.wait()

    def content(self, blob):
        """A baseline's content as _content reads it, or None."""
        if blob not in self.read:
            self.process.stdin.write(f"{blob}\n".encode())
            self.process.stdin.flush()
            header = self.process.stdout.readline().split()
            data = None
            if len(header) == 3:
                data = self.process.stdout.read(int(header[2]))
                self.process.stdout.read(1)
            self.read[blob] = _content(data)
        return self.read[blob]


def brought_in(root, folder, content):
    """The first-parent commit of HEAD that brought `content` (a baseline's, parsed) into
    `folder` as it is now: the oldest of the unbroken run of commits, back from HEAD, in whose
    folder some file holds it (a content recorded, reverted and recorded again starts at its
    last recording), so that its layout, its name and the history's merges change nothing.
    None where HEAD holds it nowhere, or git cannot say. One pass over the history: the folder's
    files at HEAD, each commit's changes to them, and the contents read through one process."""
    if not is_checkout(root):
        return None
    listed = git(root, "rev-list", "--first-parent", "HEAD")
    commits = listed.stdout.split() if listed.returncode == 0 else []
    files = {}
    for line in git(root, "ls-tree", "HEAD", "--", f"{folder}/").stdout.splitlines():
        kind, _, name = line.partition("\t")
        if kind.split()[1:2] == ["blob"]:
            files[name] = kind.split()[2]
    changes = changes_of(root, commits, folder)
    with _Blobs(root) as blobs:
        def holds(held):
            return any(blobs.content(blob) == content for name, blob in held.items()
                       if name.endswith(".json") and name.rpartition("/")[0] == folder)

        if not commits or not holds(files):
            return None
        for commit in commits:
            before = dict(files)
            for name, was, _ in changes.get(commit, []):
                if was is None:
                    before.pop(name, None)
                else:
                    before[name] = was
            if before != files and not holds(before):
                return commit
            files = before
    return commits[-1]
