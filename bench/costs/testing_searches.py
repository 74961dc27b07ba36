"""The search tests' shared fixture: the tool run from the command line over a real repository made
for it, with the real workers, worktrees, store and threads, only the build of each revision (CMake
and the compiler) and valgrind standing in. Apart from testing.py, which every test file reads, since it loads the whole command line."""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import threading
import unittest.mock
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, cli, revision, steps, tree  # noqa: E402
from costs.testing import Trees, commits, git, made, program, short_names, with_toolchain  # noqa: E402


class Searches:
    """The tool run from the command line with only CMake, the compiler and valgrind standing in."""

    meet = False  # whether each measurement waits for another to run beside it

    @staticmethod
    def figures(text, flags):
        cost = Decimal(text.split("// ")[1].split()[0])
        library = {"cxx_library": "libc++ 14"} if "libc++" in text else {}
        return with_toolchain(made(map_lookup__workload=cost), flags=" ".join(flags), **library)

    def run_tool(self, *arguments, err=None, gnuplot=None):
        """The tool's status, standard output and standard error. `gnuplot`: a script that
        stands in for it, or None for none installed."""
        out, err = io.StringIO(), err or io.StringIO()

        def built(measurer, commit, short, worker, tell):
            """The worker's checkout at the commit, and a driver whose bytes are its program's text."""
            checkout = worker.check_out(commit)
            tell("building")
            text = (checkout / cases.PROGRAM).read_text()
            with self.lock:
                self.built.append(text)
            if "broken" in text:
                raise steps.Failed(f"building {short}'s driver failed (cmake --build build):\n  {checkout}/"
                                   f"{cases.PROGRAM}:1:14: error: 'broken' was not declared in this scope", 1,
                                   f"{checkout}/{cases.PROGRAM}:1:14: error: 'broken' was not declared in this scope")
            worker.build.mkdir(parents=True, exist_ok=True)
            made = worker.build / "lookup_instructions"
            made.write_text(text)
            return made, ["-O3", "-DNDEBUG"], checkout

        def measure_driver(output, flags, profiles, source):
            text = Path(source, cases.PROGRAM).read_text()
            with self.lock:
                self.active += 1
                self.most = max(self.most, self.active)
                self.measured.append(text)
                if self.meet:
                    # The first waits for a second to start, rather than trusting a pause: on a
                    # busy machine a pause may end before the next worker's worktree is made.
                    self.lock.notify_all()
                    self.lock.wait_for(lambda: self.most > 1, timeout=10)
            with self.lock:
                self.active -= 1
            return self.figures(text, flags)

        def measure_build(build, profiles, no_build=False):
            return self.figures((self.root / cases.PROGRAM).read_text(), ["-O3", "-DNDEBUG"])

        which = shutil.which
        bin_dir = self.root / "bin"
        if gnuplot:
            bin_dir.mkdir(exist_ok=True)
            (bin_dir / "gnuplot").write_text(gnuplot)
            (bin_dir / "gnuplot").chmod(0o755)
        with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out), \
                unittest.mock.patch.object(cases, "ROOT", self.root), \
                unittest.mock.patch.dict(os.environ, {"PATH": f"{bin_dir}:{os.environ['PATH']}"}), \
                unittest.mock.patch.object(shutil, "which", lambda name: None if name == "gnuplot" and not gnuplot
                                           else which(name)), \
                unittest.mock.patch.object(tree.Build, "measure", measure_build), \
                unittest.mock.patch.object(revision.Measurer, "_built", built), \
                unittest.mock.patch.object(revision, "measure_driver", measure_driver):
            status = cli.run(["-b", str(self.build), *arguments])
        return status, out.getvalue(), err.getvalue()


class SearchRepository(Searches):
    """The repository that the search tests search: a program, README-only commits, a slip, a commit
    that does not build, one that records a baseline; each test given a fresh store."""

    SUBJECT = "A subject long enough to be folded, " + "word " * 33 + "end"

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.root = Path(cls.scratch.name)
        cls.build, _, _ = Trees().tree(cls.scratch.name)
        git(cls.root, "init", "-q")
        cls.commits = short_names(cls.root, commits(cls.root, [
            ("the program", {".gitignore": "build/\nbin/\n", cases.PROGRAM: program(200)}),
            ("words", {"README.md": "a\n"}),
            ("more words", {"README.md": "b\n"}),
            ("a slip", {cases.PROGRAM: program(268)}),  # +34%
            ("broken", {cases.PROGRAM: "int main() { broken }\n"}),
            ("fixed", {cases.PROGRAM: program(268, " fixed")}),
            ("the index made dearer on purpose, and its baseline recorded",  # +27.6%
             {cases.PROGRAM: program(342), "bench/baselines/default.json": "{}\n"}),
            (f"{cls.SUBJECT}\nand a second line", {"README.md": "c\n"})]))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        shutil.rmtree(self.build / "bench" / "instructions.store", ignore_errors=True)
        self.built, self.measured, self.active, self.most = [], [], 0, 0
        self.lock = threading.Condition()
