"""The other programs that the tool runs (git, CMake, the compiler), and the signals that stop
it: a termination signal ends the tool as Ctrl-C does, through the same exception, so that
every step is stopped and every scratch tree removed on the way out."""

import contextlib
import os
import re
import shlex
import signal
import subprocess

from .refusal import Refusal

TEXT = {"encoding": "utf-8", "errors": "replace"}
STOPPING = (signal.SIGTERM, signal.SIGHUP)
GRACE = 2.0  # seconds that a stopped step has to end before it is killed


class Interrupted(BaseException):
    """A termination signal, raised so that scratch trees are still removed."""


@contextlib.contextmanager
def stopped_by_signals():
    """Within it, SIGTERM and SIGHUP raise Interrupted."""
    def stop(number, _frame):
        raise Interrupted(f"stopped by signal {number}")

    previous = {number: signal.signal(number, stop) for number in STOPPING}
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def stop_group(process):
    """Stops a step's whole process group: SIGTERM first, so that a compiler removes its
    temporary files, then SIGKILL for what did not end within the grace."""
    for number in (signal.SIGTERM, signal.SIGKILL):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, number)
        try:
            process.wait(GRACE)
            return
        except subprocess.TimeoutExpired:
            continue


def first_errors(output):
    """The lines of a failed step's output that say what went wrong, else its last lines."""
    lines = output.strip().splitlines()
    errors = [line for line in lines if re.search(r"\berror\b|Error|fatal", line)]
    return (errors[:3] or lines[-5:]) if lines else ["no message"]


def run_step(command, what, cwd=None):
    """Runs a command in a process group of its own and returns its standard output, or refuses
    naming it and the first error it printed. Stopped on the way (Ctrl-C, a termination signal),
    its whole group is stopped with it: no compiler goes on in a scratch tree being removed."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                          cwd=cwd, **TEXT) as process:
        try:
            stdout, stderr = process.communicate()
        except BaseException:
            stop_group(process)
            raise
    if process.returncode != 0:
        raise Refusal(f"{what} failed ({shlex.join(command)}):\n  " + "\n  ".join(first_errors(stdout + stderr)))
    return stdout
