"""The queue that runs CI's steps side by side: each step a process of its own, in a process group
of its own, with a log of its own that is shown whole when the step ends; the first step that
fails fails the run, and the steps still running are stopped. Steps that must run alone (the
timed tests, whose clock another step's load would disturb) start when nothing else runs, and
nothing starts beside them. At the end, the seconds that each step took and its processes'
processor seconds, in the order the steps ended, also on a failure."""

import dataclasses
import os
import signal
import sys
import tempfile
import time
import traceback
from typing import Callable, Optional, Sequence, Tuple, Union


class Failed(Exception):
    """A step's check that did not hold, said in the step's own words."""


@dataclasses.dataclass(frozen=True)
class Step:
    """A row of CI's table: its name (one word), what it runs (a function, called in the step's
    own process, that raises on a failure; or a command, as a list of its words, whose status is
    the step's), the packages it needs (see install), the steps that
    must have ended well before it starts, whether it must run alone, and the seconds it may take
    before it is stopped and failed."""
    name: str
    runs: Union[Callable[[], None], Sequence[str]]
    needs: Tuple[str, ...] = ()
    after: Tuple[str, ...] = ()
    alone: bool = False
    limit: int = 1200


@dataclasses.dataclass
class Outcome:
    """How a step ended: 'passed', 'failed' (with its exit status), 'took too long' or 'did not
    end' (stopped when the run stopped); its seconds and its processes' processor seconds."""
    name: str
    how: str
    seconds: float
    processor: float
    status: Optional[int] = None


def checked(steps):
    """The table's own faults, one line each: a name used twice or not one word, and a step that
    comes after one that is not in the table before it."""
    found, seen = [], set()
    for step in steps:
        if not step.name or any(c.isspace() for c in step.name):
            found.append(f"the step {step.name!r} is not named by one word")
        if step.name in seen:
            found.append(f"two steps are named {step.name}")
        found += [f"{step.name} comes after {name}, which is not a step before it" for name in step.after
                  if name not in seen]
        seen.add(step.name)
    return found


def chosen(steps, names):
    """The steps named (all where none is), with the steps that they come after, in the table's
    order; raises KeyError for a name that the table lacks."""
    by_name = {step.name: step for step in steps}
    wanted, pending = set(), list(names or by_name)
    while pending:
        name = pending.pop()
        if name not in wanted:
            wanted.add(name)
            pending += by_name[name].after
    return [step for step in steps if step.name in wanted]


def next_step(waiting, running, ended_well, at_once):
    """The step of `waiting` (in the table's order) to start now, or None: at most `at_once` at a
    time, none beside a step that runs alone, each only once those it comes after ended well. A
    step that runs alone starts when nothing runs and no other step could start: the alone ones
    wait for the others, so that the cores are never left idle for them to drain."""
    if len(running) >= at_once or any(step.alone for step in running):
        return None
    ready = [step for step in waiting if set(step.after) <= ended_well]
    for step in ready:
        if not step.alone:
            return step
    return ready[0] if ready and not running else None


def start(step, log):
    """Runs the step in a child process that leads a process group of its own, its output (and
    that of everything it starts) into the file `log`, no standard input; returns its process
    number. The child's status is 0 when the step's function returned, 1 when it raised; a
    command's own."""
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:  # pragma: no cover (the child reports by its status, and ends here)
        status = 1
        try:
            os.setpgid(0, 0)
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(fd, 1)
            os.dup2(fd, 2)
            os.close(fd)
            null = os.open(os.devnull, os.O_RDONLY)
            os.dup2(null, 0)
            os.close(null)
            # Each line out at once, so that the step's prints and its commands' output keep their
            # order; both into the log, whatever the parent had made of them.
            sys.stdout = open(1, "w", buffering=1, encoding="utf-8", errors="replace", closefd=False)
            sys.stderr = open(2, "w", buffering=1, encoding="utf-8", errors="replace", closefd=False)
            if callable(step.runs):
                step.runs()
                status = 0
            else:
                os.execvp(step.runs[0], list(step.runs))
        except Failed as failure:
            print(f"ci: {failure}", file=sys.stderr)
        except BaseException:  # pylint: disable=broad-except
            traceback.print_exc()
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(status)  # pylint: disable=protected-access
    try:
        os.setpgid(pid, pid)  # also here, so that no kill can come before the child's own call
    except OSError:
        pass
    return pid


def processor_seconds(usage):
    """User and system seconds of a reaped process and of the processes it waited for."""
    return usage.ru_utime + usage.ru_stime


def stop(pid, grace=5.0):
    """Stops the process group that `pid` leads (TERM, then KILL after `grace` seconds) and
    reaps its leader; returns its resource usage."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pid, sig)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + grace
        while True:
            done, _, usage = os.wait4(pid, os.WNOHANG)
            if done:
                return usage
            if sig == signal.SIGKILL:
                _, _, usage = os.wait4(pid, 0)
                return usage
            if time.monotonic() > deadline:
                break
            time.sleep(0.02)
    raise AssertionError("unreachable")  # pragma: no cover


def run(steps, at_once=2, say=None, poll=0.05):
    """Runs the steps through the queue; returns each step's Outcome in the order they ended, the
    steps stopped on the way out last. `say` takes each ended step's log, whole, then the line
    that says why the run fails."""
    say = say or shown
    waiting, running, ended_well, outcomes = list(steps), {}, set(), []
    with tempfile.TemporaryDirectory(prefix="ci-logs.") as logs:
        try:
            while waiting or running:
                while True:
                    step = next_step(waiting, [s for s, _ in running.values()], ended_well, at_once)
                    if step is None:
                        break
                    waiting.remove(step)
                    running[start(step, os.path.join(logs, step.name + ".log"))] = (step, time.monotonic())
                if not running:
                    names = " ".join(s.name for s in waiting)
                    say(f"ci: nothing can start: {names} wait on steps that did not end well\n")
                    outcomes += [Outcome(s.name, "not started", 0.0, 0.0) for s in waiting]
                    return outcomes
                pid, status, usage = os.wait4(-1, os.WNOHANG)
                if pid == 0:
                    late = [(p, s) for p, (s, began) in running.items() if time.monotonic() - began > s.limit]
                    for late_pid, step in late:
                        began = running.pop(late_pid)[1]
                        usage = stop(late_pid)
                        outcomes.append(Outcome(step.name, "took too long", time.monotonic() - began,
                                                processor_seconds(usage)))
                        say(read(logs, step.name))
                        say(f"ci: {step.name} took longer than its {step.limit} s, and was stopped (its log above)\n")
                        return outcomes
                    time.sleep(poll)
                    continue
                if pid not in running:
                    continue
                step, began = running.pop(pid)
                code = os.waitstatus_to_exitcode(status)
                outcomes.append(Outcome(step.name, "passed" if code == 0 else "failed", time.monotonic() - began,
                                        processor_seconds(usage), code))
                say(read(logs, step.name))
                if code != 0:
                    say(f"ci: {step.name} failed (its log above)\n")
                    return outcomes
                ended_well.add(step.name)
            return outcomes
        finally:
            for pid, (step, began) in running.items():
                usage = stop(pid)
                outcomes.append(Outcome(step.name, "did not end", time.monotonic() - began, processor_seconds(usage)))


def shown(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def read(logs, name):
    try:
        with open(os.path.join(logs, name + ".log"), encoding="utf-8", errors="replace") as log:
            return log.read()
    except OSError:
        return ""


def passed(outcomes, steps):
    """Whether the run passed: every step ended, each well."""
    ended = {outcome.name: outcome.how for outcome in outcomes}
    return all(ended.get(step.name) == "passed" for step in steps)


def table(outcomes, seconds):
    """The lines of the table at the end of CI's log: each step's seconds and processor seconds,
    in the order they ended, then the run's seconds and all the steps' processor seconds."""
    lines = ["ci: the seconds that each step took, in the order they ended (steps side by side overlap),"
             " and the processor seconds (user and system) of its processes:"]
    for outcome in outcomes:
        how = "" if outcome.how == "passed" else f" ({outcome.how})"
        lines.append(f"{outcome.seconds:5.0f} s  {outcome.name}, {outcome.processor:.0f} s of processor time{how}")
    lines.append(f"{seconds:5.0f} s  in all, {sum(o.processor for o in outcomes):.0f} s of processor time")
    return lines
