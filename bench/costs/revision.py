"""Another revision measured here by this tree's harness: its program, checked out in a scratch
worktree and compiled as its own build rules compile it, with this tree's driver around it, run
by this tool. Both sides of a comparison are then measured, described and printed alike, on
one toolchain, so they are always comparable."""

import contextlib
import re
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

from .callgrind import measure as measure_driver
from .cases import PROGRAM
from .refusal import Refusal
from .history import Step
from .store import Store, key_of
from .tree import TEXT, code_flags, compile_entry, read_cache, run_step

HARNESS = Path(__file__).resolve().parents[1] / "lookup_instructions.cpp"
# The cache variables that choose the code: the build's own are given to the revision's.
CODE_VARIABLES = re.compile(r"CMAKE_(C|CXX)_COMPILER|CMAKE_(C|CXX)_FLAGS(_[A-Z]+)?|CMAKE_BUILD_TYPE|"
                            r"CMAKE_CXX_STANDARD|CMAKE_CXX_EXTENSIONS|CMAKE_EXE_LINKER_FLAGS|"
                            r"CMAKE_TOOLCHAIN_FILE|CONFIGURATION|INSTRUCTIONS_BASELINE")


def git(root, *arguments):
    return subprocess.run(["git", "-C", str(root), *arguments], capture_output=True, check=False, **TEXT)


def resolve(root, revision):
    """The commit that `revision` names, with a short name for it, or a refusal: not a git
    checkout, no such revision (in a shallow clone: not fetched), or one without the program."""
    if not revision or revision.startswith("-"):
        raise Refusal(f"'{revision}' is not a revision")
    if shutil.which("git") is None:
        raise Refusal("git is not installed: a revision cannot be built (apt-get install git)")
    if git(root, "rev-parse", "--git-dir").returncode != 0:
        raise Refusal(f"{root} is not a git checkout: no revision can be built from it")
    # Named first, then peeled to its commit: ":/text" takes the rest as the text it searches.
    named = git(root, "rev-parse", "--verify", "--quiet", "--end-of-options", revision)
    found = git(root, "rev-parse", "--verify", "--quiet", f"{named.stdout.strip()}^{{commit}}") \
        if named.returncode == 0 else named
    if found.returncode != 0:
        if shallow(root):
            raise Refusal(f"this clone is shallow and does not hold {revision}: fetch its history "
                          "first (git fetch --unshallow), then try again")
        raise Refusal(f"no revision {revision} in {root}")
    commit = found.stdout.strip()
    short = git(root, "rev-parse", "--short", commit).stdout.strip() or commit[:12]
    if git(root, "cat-file", "-e", f"{commit}:{PROGRAM}").returncode != 0:
        raise Refusal(f"{revision} ({short}) does not hold the program ({PROGRAM})")
    return commit, short


def recording_commit(root, path):
    """The commit that recorded a file: the last that changed it, whatever came after; None
    where git cannot say (no git, not a checkout, a history that lacks it)."""
    if shutil.which("git") is None:
        return None
    found = git(root, "log", "-1", "--format=%H", "--", str(Path(path).absolute()))
    return (found.stdout.strip() or None) if found.returncode == 0 else None


def shallow(root):
    return git(root, "rev-parse", "--is-shallow-repository").stdout.strip() == "true"


def is_ancestor(root, older, newer):
    return git(root, "merge-base", "--is-ancestor", older, newer).returncode == 0


def has_changes(root):
    """Whether the checkout's tracked files differ from HEAD."""
    status = git(root, "status", "--porcelain", "--untracked-files=no")
    return status.returncode == 0 and bool(status.stdout.strip())


def first_parent(root, *arguments):
    """The commits that `git rev-list --first-parent` lists for `arguments`, oldest first."""
    listed = git(root, "rev-list", "--first-parent", "--reverse", *arguments)
    if listed.returncode != 0:
        raise Refusal(f"git rev-list {' '.join(arguments)}: {listed.stderr.strip() or 'failed'}")
    return listed.stdout.split()


def step_of(root, commit):
    """A commit as a step of the history: its short name, subject and date."""
    short, title, date = (git(root, "log", "-1", "--format=%h%x00%s%x00%cs", commit).stdout.strip().split("\0")
                          + ["", ""])[:3]
    return Step(commit, short or commit[:12], title, date)


def subject(root, commit):
    """A commit's subject line."""
    return step_of(root, commit).subject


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
    cache variable that chooses the code. Only the program's compile command is wanted, so no
    tests and no suite."""
    command = ["cmake", "-S", str(source), "-B", str(binary)]
    generator = cache.get("CMAKE_GENERATOR", ("", ""))[1]
    if generator:
        command += ["-G", generator]
    for name, (kind, value) in sorted(cache.items()):
        if CODE_VARIABLES.fullmatch(name) and kind not in ("INTERNAL", "STATIC"):
            command.append(f"-D{name}:{kind}={value}")
    return command + ["-DBUILD_TESTING=OFF", "-DTEST_RO_VEK_0001_SUITE=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]


def harness_command(program_command, cache, source, driver):
    """The command that compiles and links this tree's driver around a revision's program with
    the flags that its build rules give the program (its compile command, less the files, the
    dependency files and the warnings), with debug information, as the build's driver has."""
    words, kept, skip = list(program_command), [], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
        elif not (word in ("-MD", "-MMD") or word.startswith("-W") and not word.startswith(("-Wl,", "-Wa,", "-Wp,"))):
            kept.append(word)
    build_type = cache.get("CMAKE_BUILD_TYPE", ("", ""))[1].upper()
    linker = " ".join(cache.get(name, ("", ""))[1] for name in
                      ("CMAKE_EXE_LINKER_FLAGS", f"CMAKE_EXE_LINKER_FLAGS_{build_type}" if build_type else ""))
    return [words[0], *kept, "-g", "-I", str(source), "-o", str(driver), str(HARNESS), *linker.split()]


def harness_texts():
    """The sources of this tree's driver, which the figures of every revision depend on."""
    return [path.read_text(encoding="utf-8", errors="replace") for path in (HARNESS, HARNESS.with_name("lookup_cases.h"))]


@contextlib.contextmanager
def measurer(root, build, toolchain=None):
    """A function measure(commit, profiles) that measures commits here by this tree's harness,
    one after another in one scratch worktree, removed on the way out. With `toolchain` (the
    build's own, as measured), each commit is measured once: its figures are kept in the
    build's store and given back for that toolchain alone."""
    cache = build.cache
    code_variables = [word for word in configure_command(cache, "", "") if word.startswith("-D")]
    kept = (Store(build.path / "bench" / "instructions.store", key_of(code_variables, harness_texts()), toolchain)
            if toolchain is not None else None)
    with contextlib.ExitStack() as stack:
        trees = []

        def measure(commit, profiles):
            found = kept.get(commit) if kept is not None else None
            if found is not None:  # measured before: no profile of this commit is at hand
                for old in Path(profiles).glob("callgrind.out.*"):
                    old.unlink()
                return found
            if not trees:
                trees.append(stack.enter_context(scratch_worktree(root, commit)))
            else:
                moved = git(trees[0], "checkout", "--quiet", "--detach", "--force", commit)
                if moved.returncode != 0:
                    raise Refusal(f"git could not check out {commit[:12]}: {moved.stderr.strip()}")
            tree = trees[0]
            short = git(root, "rev-parse", "--short", commit).stdout.strip() or commit[:12]
            binary = tree / "build"
            run_step(configure_command(cache, tree, binary), f"configuring {short}")
            program = compile_entry(binary, PROGRAM)
            driver = binary / "lookup_instructions"
            command = harness_command(program, read_cache(binary), tree, driver)
            run_step(command, f"compiling {short}'s program inside the driver")
            figures = measure_driver(driver, code_flags(program), profiles, tree)
            if kept is not None:
                kept.put(commit, figures)
            return figures

        yield measure


def measure_revision(root, revision, build, profiles, toolchain=None):
    """REV's figures, measured here: its program compiled in a scratch worktree with the build's
    configuration, inside this tree's driver (or kept from an earlier measurement on
    `toolchain`). Returns (figures, the commit's short name)."""
    commit, short = resolve(root, revision)
    with measurer(root, build, toolchain) as measure:
        return measure(commit, profiles), short
