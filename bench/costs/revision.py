"""Another revision's driver, built here in a scratch worktree with the configuration of the
build it is compared with, and measured on this machine: measured by one toolchain, the two
sides are always comparable."""

import contextlib
import re
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

from .callgrind import TEXT, measure, read_cache
from .figures import Refusal

DRIVER = "bench/lookup_instructions.cpp"
# The cache variables that choose the code: the build's own are given to the revision's.
CODE_VARIABLES = re.compile(r"CMAKE_(C|CXX)_COMPILER|CMAKE_(C|CXX)_FLAGS(_[A-Z]+)?|CMAKE_BUILD_TYPE|"
                            r"CMAKE_CXX_STANDARD|CMAKE_CXX_EXTENSIONS|CMAKE_EXE_LINKER_FLAGS|"
                            r"CMAKE_TOOLCHAIN_FILE|CONFIGURATION|INSTRUCTIONS_BASELINE")


def git(root, *arguments):
    return subprocess.run(["git", "-C", str(root), *arguments], capture_output=True, check=False, **TEXT)


def resolve(root, revision):
    """The commit that `revision` names, with a short name for it, or a refusal: not a git
    checkout, no such revision (in a shallow clone: not fetched), or one without a driver."""
    if not revision or revision.startswith("-"):
        raise Refusal(f"'{revision}' is not a revision")
    if shutil.which("git") is None:
        raise Refusal("git is not installed: a revision cannot be built (apt-get install git)")
    if git(root, "rev-parse", "--git-dir").returncode != 0:
        raise Refusal(f"{root} is not a git checkout: no revision can be built from it")
    found = git(root, "rev-parse", "--verify", "--quiet", "--end-of-options", f"{revision}^{{commit}}")
    if found.returncode != 0:
        if git(root, "rev-parse", "--is-shallow-repository").stdout.strip() == "true":
            raise Refusal(f"this clone is shallow and does not hold {revision}: fetch its history "
                          "first (git fetch --unshallow), then try again")
        raise Refusal(f"no revision {revision} in {root}")
    commit = found.stdout.strip()
    short = git(root, "rev-parse", "--short", commit).stdout.strip() or commit[:12]
    if git(root, "cat-file", "-e", f"{commit}:{DRIVER}").returncode != 0:
        raise Refusal(f"{revision} ({short}) has no instruction driver ({DRIVER}): it comes from "
                      "before the exact costs")
    return commit, short


class Interrupted(BaseException):
    """A termination signal, raised so that the scratch worktree is still removed."""


@contextlib.contextmanager
def scratch_worktree(root, commit):
    """A detached worktree of `commit` in a scratch directory, removed on the way out, also
    when interrupted (Ctrl-C, SIGTERM, SIGHUP)."""
    def stop(number, _frame):
        raise Interrupted(f"stopped by signal {number}")

    previous = {number: signal.signal(number, stop) for number in (signal.SIGTERM, signal.SIGHUP)}
    scratch = Path(tempfile.mkdtemp(prefix="instructions-revision-"))
    tree = scratch / "source"
    try:
        added = git(root, "worktree", "add", "--detach", "--quiet", str(tree), commit)
        if added.returncode != 0:
            raise Refusal(f"git could not check out {commit[:12]}: {added.stderr.strip()}")
        yield tree
    finally:
        git(root, "worktree", "remove", "--force", str(tree))
        shutil.rmtree(scratch, ignore_errors=True)
        git(root, "worktree", "prune")
        for number, handler in previous.items():
            signal.signal(number, handler)


def configure_command(cache, source, binary):
    """The command that configures a revision's tree as the build was: its generator, and every
    cache variable that chooses the code. Only the driver is wanted, so no tests."""
    command = ["cmake", "-S", str(source), "-B", str(binary)]
    generator = cache.get("CMAKE_GENERATOR", ("", ""))[1]
    if generator:
        command += ["-G", generator]
    for name, (kind, value) in sorted(cache.items()):
        if CODE_VARIABLES.fullmatch(name) and kind not in ("INTERNAL", "STATIC"):
            command.append(f"-D{name}:{kind}={value}")
    return command + ["-DBUILD_TESTING=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]


def run_step(command, what):
    done = subprocess.run(command, capture_output=True, check=False, **TEXT)
    if done.returncode != 0:
        tail = (done.stdout + done.stderr).strip().splitlines()[-5:]
        raise Refusal(f"{what} failed:\n  " + "\n  ".join(tail))


def build_driver(build, target="lookup_instructions"):
    """Builds a tree's driver from its current source."""
    run_step(["cmake", "--build", str(build), "--target", target], f"building {build}'s driver")


def source_of(build):
    """The source tree that a build tree was configured from."""
    cache = read_cache(build)
    for name in ("test_ro_vek_0001_SOURCE_DIR", "CMAKE_HOME_DIRECTORY"):
        if name in cache:
            return Path(cache[name][1])
    return None


def measure_revision(root, revision, build, profiles):
    """REV's figures, measured here: its driver built in a scratch worktree with the build's
    configuration. Returns (figures, the commit's short name)."""
    commit, short = resolve(root, revision)
    cache = read_cache(build)
    with scratch_worktree(root, commit) as tree:
        binary = tree / "build"
        run_step(configure_command(cache, tree, binary), f"configuring {revision} ({short})")
        build_driver(binary)
        figures = measure(binary, profiles, source=tree)
    return figures, short
