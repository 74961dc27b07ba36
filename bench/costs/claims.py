"""The claims of the threads that measure at once: each takes a worker of its own (worktree.Workers),
given back for the next when it is done, and a driver (its key) is measured by one of them at a
time, any other that meets it waiting for it."""

import contextlib
import threading

from .worktree import Workers


class Claims:
    """The workers of one Measurer's threads and the keys that they measure."""

    def __init__(self, root, folder, stack):
        self.workers = Workers(root, folder, stack)
        self._lock = threading.Lock()
        self._claims = {}  # {key: the lock of its measurement}

    def bench(self):
        return self.workers.worker()

    @contextlib.contextmanager
    def claim(self, key, tell):
        """The one measurement of a key at a time."""
        with self._lock:
            claim = self._claims.setdefault(key, threading.Lock())
        if not claim.acquire(blocking=False):
            tell("waiting: another commit of the same driver is being measured")
            claim.acquire()
        try:
            yield
        finally:
            claim.release()
