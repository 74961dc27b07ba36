"""The workers that build other revisions: each a folder kept in the build tree, BUILD/bench/
instructions.workers/N, that holds a worktree of the repository (`source`), moved from commit to
commit, and the build tree of the revision checked out there (`build`), kept from run to run so
that the build tool remakes only what a commit changed. A worker is held by one run at a time
(a lock on its folder): another run, or another thread, takes the next."""

import contextlib
import fcntl
import os
import shutil
import threading
from pathlib import Path

from .gitrepo import git
from .refusal import Refusal

# Adding, removing and pruning worktrees edit the repository's list of them: one at a time, whatever
# thread asks, so that no add reads another's entry half made (git 2.39: "failed to read
# .git/worktrees/source13/commondir").
_LISTING = threading.Lock()


def prune(root):
    """Forgets the worktrees whose folders are gone (a build tree deleted, say)."""
    with _LISTING:
        git(root, "worktree", "prune")


class Worker:
    """One kept folder: its worktree, checked out when first asked for, and its revision's build."""

    def __init__(self, repository, folder):
        self.repository, self.folder = Path(repository), Path(folder)
        self.checkout, self.build = self.folder / "source", self.folder / "build"
        self.scratch = self.folder / "scratch"  # what a measurement writes, emptied for each

    def _registered(self):
        listed = git(self.repository, "worktree", "list", "--porcelain").stdout
        return f"worktree {self.checkout}\n" in listed + "\n" or f"worktree {self.checkout.resolve()}\n" in listed

    def check_out(self, commit):
        """The worktree at `commit`, every file as the commit holds it, nothing else in it."""
        with _LISTING:
            if not (self.checkout / ".git").exists() or not self._registered():
                shutil.rmtree(self.checkout, ignore_errors=True)
                git(self.repository, "worktree", "prune")
                done = git(self.repository, "worktree", "add", "--detach", "--quiet", str(self.checkout), commit)
                if done.returncode != 0:
                    raise Refusal(f"git could not check out {commit[:12]}: {done.stderr.strip()}")
                return self.checkout
        done = git(self.checkout, "checkout", "--quiet", "--detach", "--force", commit)
        if done.returncode == 0:
            done = git(self.checkout, "clean", "-ffdxq")
        if done.returncode != 0:
            raise Refusal(f"git could not check out {commit[:12]}: {done.stderr.strip()}")
        return self.checkout

    def fresh_build(self):
        """The revision's build tree emptied, for a configure from nothing."""
        shutil.rmtree(self.build, ignore_errors=True)
        self.build.mkdir(parents=True)

    def fresh_scratch(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        self.scratch.mkdir(parents=True)
        return self.scratch


class Workers:
    """The workers of one build tree, each held by one thread of one run at a time; given back on
    the way out, their folders kept."""

    def __init__(self, repository, folder, stack):
        self.repository, self.folder, self._stack = repository, Path(folder), stack
        self._lock = threading.Lock()
        self._free, self._made = [], 0

    def _take(self):
        """The next folder that no run holds, locked for this one until it ends."""
        self.folder.mkdir(parents=True, exist_ok=True)
        number = self._made
        while True:
            folder = self.folder / str(number)
            folder.mkdir(exist_ok=True)
            handle = os.open(folder / "lock", os.O_RDWR | os.O_CREAT, 0o644)
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(handle)
                number += 1
                continue
            self._stack.callback(os.close, handle)
            self._made = number + 1
            return Worker(self.repository, folder)

    @contextlib.contextmanager
    def worker(self):
        with self._lock:
            worker = self._free.pop() if self._free else self._take()
        try:
            yield worker
        finally:
            with self._lock:
                self._free.append(worker)
