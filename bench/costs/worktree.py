"""A commit checked out in a scratch worktree, removed on the way out, also when the tool is
stopped; one left behind by a run that was killed is pruned by the next."""

import contextlib
import shutil
import tempfile
import threading
from pathlib import Path

from .gitrepo import git
from .refusal import Refusal
from .steps import stopped_by_signals

# Adding and pruning worktrees edit the repository's list of them: one at a time, whatever
# thread asks, so that a prune never takes a worktree that another thread is adding.
_LISTING = threading.Lock()


class Worktree:
    """One scratch worktree, moved from commit to commit."""

    def __init__(self, root):
        self.root, self.path, self._scratch = root, None, None

    def check_out(self, commit):
        if self.path is None:
            self._scratch = Path(tempfile.mkdtemp(prefix="instructions-revision-"))
            self.path = self._scratch / "source"
            with _LISTING:
                git(self.root, "worktree", "prune")
                done = git(self.root, "worktree", "add", "--detach", "--quiet", str(self.path), commit)
        else:
            done = git(self.path, "checkout", "--quiet", "--detach", "--force", commit)
        if done.returncode != 0:
            raise Refusal(f"git could not check out {commit[:12]}: {done.stderr.strip()}")
        return self.path

    def remove(self):
        if self.path is not None:
            with _LISTING:
                git(self.root, "worktree", "remove", "--force", str(self.path))
                shutil.rmtree(self._scratch, ignore_errors=True)
                git(self.root, "worktree", "prune")
            self.path = None


@contextlib.contextmanager
def scratch_worktree(root, commit=None):
    """A Worktree of `root` (checked out at `commit`, if given), removed on the way out."""
    made = Worktree(root)
    with stopped_by_signals():
        try:
            if commit is not None:
                made.check_out(commit)
            yield made
        finally:
            made.remove()
