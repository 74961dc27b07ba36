"""Programs other than the build's own measured here, each by the build's own recipe: another
commit's program, compiled and linked by the commands that its own build rules give it when
configured as the build was, and the program that a baseline records, compiled by the build's
compile command with the code flags that the baseline records and linked by the build's link
command. Either is compiled inside this tree's harness by the one recipe that makes every driver
(driver.command), measured by this tool and kept in the build's store by its content, so that a
program is measured once, whatever commits hold it."""

import contextlib
import shlex
from pathlib import Path

from . import configure, driver, gitrepo
from .callgrind import measure as measure_driver
from .cases import PROGRAM
from .claims import Claims
from .refusal import Refusal
from .steps import without_scratch
from .store import Store, commit_key, content_key, contents, digest_of, lasting, names_of
from .tree import program_steps

# Where a commit's tree, its build and a parent around it lie, in what is kept of it.
SOURCE, BINARY, PARENT = "@SOURCE@", "@BINARY@", "@PARENT@"


def _silent(doing):
    """What a measurement says it is doing, where nobody asked."""


class Measurer:
    """measure(commit, profiles) and recorded(baseline, profiles): a commit's figures, or those
    of the program that a baseline records, each measured here at most once for `toolchain` (the
    build's own, as measured): kept in the build's store, or with toolchain None measured every
    time. Threads may measure at once: each takes a bench of its own (a worktree and a scratch
    folder), and a program that two of them meet at once (commits that hold the same program) is
    measured by the first, the other waiting for it and given what it kept."""

    def __init__(self, root, build, toolchain, stack):
        self.root, self.build = Path(root), build
        self.config = build.description().get("config") or ""
        self.store = Store(build.path / "bench" / "instructions.store", toolchain) if toolchain else None
        claims = Claims(self.root, stack)
        self._bench, self._claim = claims.bench, claims.claim
        self.measured = []  # the content keys measured, in order

    def configured(self, commit, short, bench, tell=_silent):
        """(the program's compile command, the directory where it runs, its link command) that
        configuring `commit` as the build was gives, SOURCE standing for its tree; kept under the
        commit and the build's configuration (every word that configures it, and the
        configuration measured), unless the configure failed for another reason than the
        commit's own."""
        cache = self.build.cache
        words, lists = configure.plan(cache, SOURCE, BINARY, PARENT)
        key = commit_key(commit, words + [lists or "", self.config])
        kept = self.store.commit(key) if self.store else None
        if kept is None:
            tell("configuring")
            tree = bench.worktree.check_out(commit)
            binary = tree / "build"
            keep = True
            try:
                configure.configure(cache, tree, binary, bench.scratch / "parent", f"configuring {short}")
            except Refusal as refusal:
                kept, keep = {"error": without_scratch(str(refusal), tree)}, lasting(refusal)
            else:
                try:  # the revision's own build rules, configured: they hold its program or not
                    command, directory, link = program_steps(binary, PROGRAM, self.config)
                    kept = {"command": [w.replace(str(tree), SOURCE) for w in command],
                            "directory": directory.replace(str(tree), SOURCE),
                            "link": [w.replace(str(tree), SOURCE) for w in link]}
                except Refusal as refusal:
                    kept = {"error": without_scratch(str(refusal), tree)}
            if self.store and keep:
                self.store.put_commit(key, kept)
        if "error" in kept:
            raise Refusal(kept["error"])
        return kept["command"], kept["directory"], kept["link"]

    def _figures(self, text, made_at, link, in_tree, program_dir, output, profiles, what, tell):
        """The figures of the program `text`, compiled by made_at(its directory) into `output` and
        measured; or kept. `link` is the program's link command as the key holds it,
        `in_tree(name)` a file of the program's folder as the program's side holds it, and
        `program_dir()` gives the directory where it lies, for a build.

        Kept by what was compiled and linked: the commands, then every file that the compile
        read (its dependency output), each by its content. Which files a program reads is known
        once it was compiled: the store keeps it under the program's text and the commands, and
        the files named there, as this side holds them, complete the key."""
        sample = made_at(SOURCE)
        compiler, flags = sample.compile[0], driver.code_flags(sample.compile)
        base = content_key(compiler, flags, link, {PROGRAM: digest_of(text)})
        with self._claim(base, tell):
            names = self.store.reads(base) if self.store else None
            if names is not None:
                key = content_key(compiler, flags, link, contents(names, in_tree))
                found = self.store.figures(key)
                if found is not None:
                    for old in Path(profiles).glob("callgrind.out.*"):
                        old.unlink()  # measured before: no profile of it is at hand
                    tell("kept")
                    return found
                error = self.store.error(key)
                if error:
                    raise Refusal(error)
            tell("compiling")
            directory = program_dir()
            made = made_at(directory)

            def on_disk(name):
                return Path(directory, name).read_bytes() if Path(directory, name).is_file() else None

            def key_of(read):
                names = names_of(read, directory)
                if self.store:
                    self.store.put_reads(base, names)
                return content_key(compiler, flags, link, contents(names, on_disk))

            try:
                read = driver.build(output, made, what)
            except Refusal as refusal:
                why = without_scratch(str(refusal), directory)
                # Kept only where the compiler said what it read: else (a header missing, a compile
                # stopped) no key can tell the same input from another.
                read = driver.files_read(driver.depfile_of(output), made.directory)
                if self.store and read and lasting(refusal):
                    self.store.put_error(key_of(read), why)
                raise Refusal(why) from None
            key = key_of(read)
            found = self.store.figures(key) if self.store else None
            if found is not None:
                tell("kept")  # another commit of the same files measured it
                return found
            tell("measuring")
            figures = measure_driver(output, driver.code_flags(made.compile), profiles, directory)
            self.measured.append(key)
            if self.store:
                self.store.put(key, figures)
            tell("kept")
            return figures

    def measure(self, commit, profiles, tell=_silent):
        """A commit's figures; `tell(doing)` hears what it is doing (configuring, compiling,
        measuring, kept)."""
        short = gitrepo.short_name(self.root, commit)
        with self._bench() as bench:
            command, directory, link = self.configured(commit, short, bench, tell)
            text = gitrepo.show(self.root, commit, PROGRAM)
            if text is None:
                raise Refusal(f"{short} does not hold the program ({PROGRAM})")

            def made_at(tree):
                def at(word):
                    return word.replace(SOURCE, str(tree))
                return driver.command([at(w) for w in command], [at(w) for w in link], at(directory), tree,
                                      bench.output)

            return self._figures(text, made_at, link, lambda name: gitrepo.show(self.root, commit, name),
                                 lambda: bench.worktree.check_out(commit), bench.output, profiles,
                                 f"compiling {short}'s program inside the driver", tell)

    def recorded(self, baseline, profiles, tell=_silent):
        """The figures of the program that a baseline records, compiled by the build's compile
        command with the code flags that it records, and linked by the build's link command;
        refused with what it lacks."""
        lines, flags = baseline.get("program"), baseline.get("toolchain", {}).get("flags")
        missing = [what for what, found in (("the program's text", lines), ("its flags", flags is not None))
                   if not found]
        if missing:
            raise Refusal(f"it does not record {' or '.join(missing)}")
        text = ("\n".join(lines) + "\n").encode("utf-8")
        command, directory, link = self.build.program_steps()
        with self._bench() as bench:
            def made_at(program_dir):
                made = driver.command(command, link, directory, program_dir, bench.output)
                return driver.with_code_flags(made, shlex.split(flags))

            def program_dir():
                folder = bench.scratch / "recorded"
                folder.mkdir(exist_ok=True)
                (folder / PROGRAM).write_bytes(text)
                return folder

            return self._figures(text, made_at, link, lambda name: text if name == PROGRAM else None, program_dir,
                                 bench.output, profiles, "compiling the recorded program inside the driver", tell)


@contextlib.contextmanager
def measurer(root, build, toolchain=None):
    """A Measurer, its scratch trees removed on the way out."""
    with contextlib.ExitStack() as stack:
        yield Measurer(root, build, toolchain, stack)


def measure_revision(root, revision, build, profiles, toolchain=None):
    """REV's figures, measured here (or kept for `toolchain`). Returns (figures, its short name)."""
    commit, short = gitrepo.resolve(root, revision)
    with measurer(root, build, toolchain) as measuring:
        return measuring.measure(commit, profiles), short
