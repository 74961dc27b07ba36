"""The other programs that the tool runs (git, CMake, the compiler), and the signals that stop
it: a termination signal ends the tool as Ctrl-C does, through the same exception, so that
every step is stopped and every scratch tree removed on the way out."""

import contextlib
import os
import re
import shlex
import signal
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor

from .refusal import Refusal

TEXT = {"encoding": "utf-8", "errors": "replace"}
STOPPING = (signal.SIGTERM, signal.SIGHUP)
GRACE = 2.0  # seconds that a stopped step has to end before it is killed


class Interrupted(BaseException):
    """A termination signal, raised so that scratch trees are still removed."""


class Failed(Refusal):
    """A step that failed: its status (negative for the signal that ended it) and all it printed,
    from which a store tells the program's own error from the machine's."""

    def __init__(self, message, returncode, output):
        super().__init__(message)
        self.returncode, self.output = returncode, output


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
    """The lines of a failed step's output that say what went wrong, a compiler's own words
    ("file:line: error: ...") first, else its last lines."""
    lines = output.strip().splitlines()
    own = [line.strip() for line in lines if re.search(r"(^|: )(fatal )?error: ", line.strip())]
    errors = [line for line in lines if re.search(r"\berror\b|Error|fatal", line) and line.strip() not in own]
    return ((own[:3] + errors[:3 - min(len(own), 2)]) or lines[-5:]) if lines else ["no message"]


_RUNNING = set()  # the steps running in any thread, stopped together when the tool is stopped
_LOCK = threading.Lock()
_STOPPING = threading.Event()


def run_step(command, what, cwd=None):
    """Runs a command in a process group of its own and returns its standard output, or refuses
    naming it and the first error it printed. Stopped on the way (Ctrl-C, a termination signal),
    its whole group is stopped with it: no compiler goes on in a scratch tree being removed. A
    step stopped because the tool stops ends in Interrupted, never in a refusal that a store
    could keep as the program's own error."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                          cwd=cwd, **TEXT) as process:
        with _LOCK:
            if _STOPPING.is_set():
                stop_group(process)
                raise Interrupted("stopped")
            _RUNNING.add(process)
        try:
            stdout, stderr = process.communicate()
        except BaseException:
            stop_group(process)
            raise
        finally:
            with _LOCK:
                _RUNNING.discard(process)
    if _STOPPING.is_set():
        raise Interrupted("stopped")
    if process.returncode != 0:
        said = first_errors(stdout + stderr)
        if process.returncode < 0:  # what it printed, if anything, is not why it ended
            number = -process.returncode
            said = [f"ended by signal {number} ({signal.strsignal(number) or 'unknown'})",
                    *(line for line in said if line != "no message")]
        raise Failed(f"{what} failed ({shlex.join(command)}):\n  " + "\n  ".join(said), process.returncode,
                     stdout + stderr)
    return stdout


def _outcome(function, item):
    try:
        return function(item)
    except Refusal as refusal:
        return refusal


def side_by_side(function, items, workers):
    """{item: function(item), or the Refusal it raised}, up to `workers` of them at once, each in
    a thread of its own. Stopped on the way (Ctrl-C or a termination signal reach this thread
    alone), every step that the threads run is stopped with it and no other starts, so that the
    scratch trees can be removed; an error in a thread stops the others the same way."""
    items = list(items)
    if workers <= 1 or len(items) <= 1:
        return {item: _outcome(function, item) for item in items}
    pool = ThreadPoolExecutor(max_workers=min(workers, len(items)))
    try:
        futures = {item: pool.submit(_outcome, function, item) for item in items}
        return {item: future.result() for item, future in futures.items()}
    except BaseException:
        with _LOCK:
            _STOPPING.set()
            running = list(_RUNNING)
        for process in running:
            stop_group(process)
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        _STOPPING.clear()


def without_scratch(why, tree):
    """A failed step's refusal with the scratch tree's path taken out of the errors that it
    quotes (the lines after the first, which names the command whole): it says nothing of the
    program, and would make the same error read differently at every run."""
    first, *errors = why.split("\n")
    return "\n".join([first] + [line.replace(f"{tree}/", "") for line in errors])
