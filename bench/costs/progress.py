"""What a long search is doing, on standard error. At a terminal, one line rewritten in place
(k/n, a step's short name, what it is doing; k the steps finished), cleared at the end. Where
standard error is not a terminal (a log, a pipe, CI), a line for each step as it finishes, so
that a log shows how far the search got and what each step took."""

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
    """tell(name, doing) shows `k/n name doing` at a terminal, in place of what it showed
    before; done(name, outcome) counts a step finished and says so, at a terminal in place, in
    a log on a line of its own; clear() leaves the terminal's line empty. Threads may tell at
    once."""

    def __init__(self, stream, total):
        self.stream, self.terminal = stream, is_terminal(stream)
        self.total, self.finished = total, 0
        self._shown = 0
        self._lock = threading.Lock()

    def _show(self, line):
        """The terminal's line rewritten: what a longer line before it left is blanked."""
        line = line[:columns(self.stream) - 1]
        self.stream.write("\r" + line + " " * (self._shown - len(line)))
        self.stream.flush()
        self._shown = len(line)

    def tell(self, name, doing):
        if not self.terminal:
            return
        with self._lock:
            self._show(f"{self.finished}/{self.total} {name} {doing}")

    def done(self, name, outcome):
        with self._lock:
            self.finished += 1
            line = f"{self.finished}/{self.total} {name} {outcome}"
            if self.terminal:
                self._show(line)
            else:
                self.stream.write(line + "\n")
                self.stream.flush()

    def clear(self):
        if not self.terminal or not self._shown:
            return
        with self._lock:
            self.stream.write("\r" + " " * self._shown + "\r")
            self.stream.flush()
            self._shown = 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.clear()
