"""A commit checked out in a scratch worktree, removed on the way out, also when the tool is
stopped; one left behind by a run that was killed is pruned by the next. A measurement's bench is
such a worktree and a scratch folder for its driver."""

import shutil
import tempfile
import threading
from pathlib import Path

from .gitrepo import git
from .refusal import Refusal

# Adding and pruning worktrees edit the repository's list of them: one at a time, whatever
# thread asks, so that a prune never takes a worktree that another thread is adding, and no add
# reads another's entry half made (git 2.39: "failed to read .git/worktrees/source13/commondir").
_LISTING = threading.Lock()


def prune(root):
    """Forgets the worktrees that a run that was killed left behind: a run prunes once, before
    its first worktree, since a worktree removed here leaves nothing to prune."""
    with _LISTING:
        git(root, "worktree", "prune")


class Worktree:
    """One scratch worktree, moved from commit to commit."""

    def __init__(self, root):
        self.root, self.path, self._scratch = root, None, None

    def check_out(self, commit):
        if self.path is None:
            self._scratch = Path(tempfile.mkdtemp(prefix="instructions-revision-"))
            self.path = self._scratch / "source"
            with _LISTING:
                done = git(self.root, "worktree", "add", "--detach", "--quiet", str(self.path), commit)
        else:
            done = git(self.path, "checkout", "--quiet", "--detach", "--force", commit)
        if done.returncode != 0:
            raise Refusal(f"git could not check out {commit[:12]}: {done.stderr.strip()}")
        return self.path

    def remove(self):
        if self.path is not None:
            with _LISTING:
                removed = git(self.root, "worktree", "remove", "--force", str(self.path)).returncode == 0
                shutil.rmtree(self._scratch, ignore_errors=True)
                if not removed:
                    git(self.root, "worktree", "prune")
            self.path = None


class Bench:
    """Where one measurement at a time is made: a scratch worktree, checked out when first asked
    for, and a scratch folder for the driver."""

    def __init__(self, root, scratch):
        self.worktree, self.scratch = Worktree(root), Path(scratch)

    @property
    def output(self):
        return self.scratch / "lookup_instructions"
