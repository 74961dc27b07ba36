"""What a long search is doing, for the one who waits at a terminal: one line on standard error,
rewritten in place (k/n, the commit's short name, what it is doing), cleared at the end. Where
standard error is not a terminal (a log, a pipe, CI) it writes nothing at all."""

import os
import threading


def is_terminal(stream):
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError, OSError):
        return False


def columns(stream):
    try:
        return os.get_terminal_size(stream.fileno()).columns or 80  # 0: a terminal that does not say
    except (AttributeError, ValueError, OSError):
        return 80


class Progress:
    """tell(k, name, doing) shows `k/n name doing` in place of what it showed before; clear()
    leaves the line empty. Threads may tell at once."""

    def __init__(self, stream, total):
        self.stream = stream if is_terminal(stream) else None
        self.total = total
        self._shown = 0
        self._lock = threading.Lock()

    def tell(self, number, name, doing):
        if self.stream is None:
            return
        line = f"{number}/{self.total} {name} {doing}"[:columns(self.stream) - 1]
        with self._lock:
            self.stream.write("\r" + line + " " * (self._shown - len(line)))
            self.stream.flush()
            self._shown = len(line)

    def clear(self):
        if self.stream is None or not self._shown:
            return
        with self._lock:
            self.stream.write("\r" + " " * self._shown + "\r")
            self.stream.flush()
            self._shown = 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.clear()
