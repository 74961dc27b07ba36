"""What the tool ends with: its exit statuses, by name, and the refusal that stands for no verdict."""

SAME = 0  # measured, and nothing differs (no commit moved a figure)
DIFFERS = 1  # a case differs, a commit moved a case, or the structure is wrong
NO_VERDICT = 2  # no build, a failed run, a file that cannot be read, a revision that cannot be built ...
NOT_COMPARED = 77  # the figures differ on another toolchain, or there is no baseline (CTest's skip)
INTERRUPTED = 130  # Ctrl-C or a termination signal


class Refusal(Exception):
    """No verdict: the message says why. Exit status NO_VERDICT, or the one given."""

    def __init__(self, message, status=NO_VERDICT):
        super().__init__(message)
        self.status = status
