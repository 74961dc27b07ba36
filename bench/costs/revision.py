"""Another commit's program measured here, built as its user would build it: checked out in a
worker's worktree, configured by CMake with this build's cache (configure.plan) around this tree's
harness, and built by the build tool, incrementally, in the worker's kept build tree; then its
driver measured by this tool, or its figures taken from the build's store, which keeps them by the
driver's bytes (store.driver_key), so that a driver is measured once, whatever commits build it."""

import contextlib
import json
import os
from pathlib import Path

from . import configure, gitrepo, tree
from .callgrind import measure as measure_driver
from .cases import BENCH, PROGRAM
from .claims import Claims
from .refusal import Refusal
from .steps import Failed, run_step, without_scratch
from .store import Store, commit_key, driver_key, lasting

# What this tree gives every revision's driver: the harness, its cases and the rules that build it.
HARNESS_FILES = ("lookup_instructions.cpp", "lookup_cases.h", "instruction_driver.cmake", "instruction_revision.cmake")
CASES = ("lookup_cases.h", "costs/cases.py")


def _silent(doing):
    """What a measurement says it is doing, where nobody asked."""


def _bytes(path):
    try:
        return Path(path).read_bytes()
    except OSError:
        return b""


def repository_of(root):
    """The top of the git repository that holds the project's folder `root`."""
    found = gitrepo.git(root, "rev-parse", "--show-toplevel")
    if found.returncode != 0:
        raise Refusal(f"{root} is not in a git checkout: {found.stderr.strip()}")
    return Path(found.stdout.strip())


class Measurer:
    """measure(commit, profiles): a commit's figures, measured here at most once for `toolchain`
    (the build's own, as measured): kept in the build's store, or with toolchain None measured
    every time. Threads may measure at once: each takes a worker of its own, and a driver that two
    of them build alike (commits that hold the same program) is measured by the first, the other
    waiting for it and given what it kept."""

    def __init__(self, root, build, toolchain, stack):
        self.root, self.build = Path(root), build
        self.repository = repository_of(self.root)
        self.config = build.description().get("config") or ""
        self.store = Store(build.path / "bench" / "instructions.store", toolchain) if toolchain else None
        claims = Claims(self.repository, build.path.absolute() / "bench" / "instructions.workers", stack)
        self._worker, self._claim = claims.bench, claims.claim
        self.cases = [_bytes(BENCH / name) for name in CASES]
        self.measured = []  # the keys measured, in order

    def _plan(self, worker):
        return configure.plan(self.build.cache, self.repository, self.root, worker.checkout, worker.build)

    def _commit_key(self, commit):
        """A commit's key as this build configures it: the configure's words with no worker's folder in
        them, the configuration, and the harness that every revision is built around."""
        words = configure.plan(self.build.cache, self.repository, self.root, "@CHECKOUT@", "@BINARY@").command
        return commit_key(commit, [*words, self.config, *(_bytes(BENCH / name) for name in HARNESS_FILES)])

    def _build_command(self, worker):
        """The command that builds the worker's driver, as the build's own is built."""
        return tree.build_command({**self.build.description(), "build": str(worker.build), "config": self.config,
                                   "target": "lookup_instructions"})

    def _configure(self, worker, made, short, fresh):
        """Configures the worker's build tree unless it was configured by the same command; from
        nothing where `fresh`."""
        record = worker.folder / "configured.txt"
        said = "\0".join(made.command)
        if fresh or not (worker.build / "CMakeCache.txt").is_file() or _bytes(record).decode(errors="replace") != said:
            worker.fresh_build()
            record.unlink(missing_ok=True)
            run_step(made.command, f"configuring {short}")
            record.write_text(said, encoding="utf-8")
            return True
        return False

    def _built(self, commit, short, worker, tell):
        """(the driver, the code flags that compiled it, the project's folder in the checkout) of
        `commit`, built in the worker. A build that fails in a kept build tree is tried once more
        from nothing before the commit is called unbuildable."""
        worker.check_out(commit)
        made = self._plan(worker)
        if not Path(made.project, PROGRAM).is_file():
            raise Refusal(f"{short} does not hold the program ({PROGRAM})")
        for fresh in (False, True):
            try:
                tell("configuring" if self._configure(worker, made, short, fresh) else "building")
                run_step(self._build_command(worker), f"building {short}'s driver")
                break
            except Failed:
                if fresh or not (worker.build / "CMakeCache.txt").is_file():
                    raise
                tell("building again from nothing")
        cache = tree.read_cache(worker.build)
        configure.check_placed(cache, made)
        binary = cache.get(f"{configure.PROJECT}_BINARY_DIR", ("", str(worker.build)))[1]
        described = tree.describe(binary, self.config or None)
        flags = tree.driver_flags(worker.build, described["target"], described.get("config"))
        return Path(described["driver"]), flags, made.project

    def measure(self, commit, profiles, tell=_silent):
        """A commit's figures; `tell(doing)` hears what it is doing (configuring, building,
        measuring, kept)."""
        short = gitrepo.short_name(self.root, commit)
        key = self._commit_key(commit)
        kept = self.store.commit(key) if self.store else None
        if kept is not None:
            raise Refusal(kept["error"])
        with self._worker() as worker:
            try:
                driver, flags, source = self._built(commit, short, worker, tell)
            except Refusal as refusal:
                why = without_scratch(str(refusal), worker.checkout).replace(str(worker.folder), "WORKER")
                if self.store and lasting(refusal):
                    self.store.put_commit(key, {"error": why})
                raise Refusal(why) from None
            measured_key = driver_key(driver, self.cases)
            with self._claim(measured_key, tell):
                found = self.store.figures(measured_key) if self.store else None
                if found is not None:
                    for old in Path(profiles).glob("callgrind.out.*"):
                        old.unlink()  # measured before: no profile of it is at hand
                    tell("kept")
                    return found
                tell("measuring")
                figures = measure_driver(driver, flags, profiles, source)
                self.measured.append(measured_key)
                if self.store:
                    self.store.put(measured_key, figures)
                tell("kept")
                return figures


@contextlib.contextmanager
def measurer(root, build, toolchain=None):
    """A Measurer, its workers given back on the way out."""
    with contextlib.ExitStack() as stack:
        yield Measurer(root, build, toolchain, stack)


def measure_revision(root, revision, build, profiles, toolchain=None):
    """REV's figures, measured here (or kept for `toolchain`). Returns (figures, its short name)."""
    commit, short = gitrepo.resolve(root, revision)
    with measurer(root, build, toolchain) as measuring:
        return measuring.measure(commit, profiles), short


def recorded_by(root, path):
    """The commit that recorded a committed baseline (its path relative to `root`): the first-parent
    commit that brought its content in as it is now (a change of its layout alone records nothing),
    whose program it records; refused where the clone does not hold it (a shallow clone, whose
    oldest commit may only have inherited it), with the command that fetches it."""
    try:
        content = json.loads(Path(root, path).read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        raise Refusal(f"cannot read {path}: {error}") from None
    commit = gitrepo.brought_in(root, os.path.dirname(str(path)) or ".", content)
    if commit is None:
        raise Refusal(f"no commit of HEAD's first parents holds {path} as it is: commit it first")
    if gitrepo.shallow(root):
        boundary = gitrepo.git(root, "rev-parse", "--git-path", "shallow").stdout.strip()
        shallow_file = Path(boundary) if os.path.isabs(boundary) else Path(root, boundary)
        if commit in _bytes(shallow_file).decode(errors="replace").split():
            raise Refusal(f"the commit that recorded {path} is not in this shallow clone: fetch the history first "
                          "(git fetch --unshallow)")
    return commit
