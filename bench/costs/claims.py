"""The claims of the threads that measure at once: each takes a bench of its own (a worktree and a
scratch folder), given back for the next when it is done, and a program (a content key) is measured
by one of them at a time, any other that meets it waiting for it."""

import contextlib
import shutil
import tempfile
import threading

from .worktree import Bench, prune


class Claims:
    """The benches of one Measurer's threads and the content keys that they measure, the benches
    removed by `stack` on the way out."""

    def __init__(self, root, stack):
        self.root = root
        self._stack = stack
        self._lock = threading.Lock()
        self._free = []  # benches that no measurement holds
        self._pruned = False  # whether the worktrees that a killed run left were pruned
        self._claims = {}  # {content key: the lock of its measurement}

    @contextlib.contextmanager
    def bench(self):
        with self._lock:
            if self._free:
                bench = self._free.pop()
            else:
                if not self._pruned:
                    prune(self.root)
                    self._pruned = True
                bench = Bench(self.root, tempfile.mkdtemp(prefix="instructions-driver-"))
                self._stack.callback(shutil.rmtree, bench.scratch, True)
                self._stack.callback(bench.worktree.remove)
        try:
            yield bench
        finally:
            with self._lock:
                self._free.append(bench)

    @contextlib.contextmanager
    def claim(self, key, tell):
        """The one measurement of a content key at a time."""
        with self._lock:
            claim = self._claims.setdefault(key, threading.Lock())
        if not claim.acquire(blocking=False):
            tell("waiting: another commit of the same program is being measured")
            claim.acquire()
        try:
            yield
        finally:
            claim.release()
