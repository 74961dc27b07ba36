#!/usr/bin/env python3
"""Unit tests of costs.store: the store keeps only the program's own errors, the ones that the same
input always gives."""

import contextlib
import io
import os
import re
import shutil
import signal
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, cli, revision, steps, store, tree  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import Trees, git, made, program, with_toolchain  # noqa: E402


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class KeptErrors(unittest.TestCase):
    """Only the program's own errors are kept in the store, an error that the same input always
    gives: a compile or a configure ended by a signal, a time-out or the machine is tried again
    next time, and an error given from the store says so, with how to try again. Through
    --against, on a real repository, worktree and store, with a stand-in CMake and compiler (shell
    scripts) that fail while a file of theirs exists."""

    # (case, what the step does, whether its error is the program's own)
    ROWS = [
        ("a compile error", "echo 'p.cpp:1:14: error: expected ;' >&2; exit 1", True),
        ("CMake's error", "echo 'CMake Error at CMakeLists.txt:3 (add_executable):' >&2; exit 1", True),
        ("killed (as the out-of-memory killer kills)", "kill -KILL $$", False),
        ("a crash", "kill -SEGV $$", False),
        ("the compiler killed under its driver", "echo 'g++: fatal error: Killed signal terminated program cc1plus' "
                                                  ">&2; exit 1", False),
        ("killed under a shell", "sh -c 'kill -KILL $$'", False),
        ("a compiler killed under make (in CMake's checks)", "echo 'gmake[1]: *** [build.make:78: x.o] Killed' >&2; "
                                                             "echo 'gmake: *** [Makefile:127: x] Error 2' >&2; exit 1",
         False),
        ("a compiler killed under Ninja", "printf 'FAILED: x.o\\n/usr/bin/c++ -c x.cpp\\nKilled\\n' >&2; exit 1", False),
        ("a compiler's time limit", "echo 'make: *** [x.o] CPU time limit exceeded (core dumped)' >&2; exit 2", False),
        ("an error under make", "echo 'x.cpp:1:1: error: expected ;' >&2; echo 'gmake: *** [x] Error 1' >&2; exit 2", True),
        ("a time-out", "sleep 0 & exit 124", False),
        ("a full disk", "echo 'p.cpp:9: fatal error: error writing to /tmp/cc.s: No space left on device' >&2; exit 1",
         False),
        ("no memory", "echo 'virtual memory exhausted: Cannot allocate memory' >&2; exit 1", False),
        ("no memory, said by the compiler", "echo 'cc1plus: out of memory allocating 65536 bytes' >&2; exit 1", False),
        ("the compiler's own crash", "echo 'p.cpp:3:1: internal compiler error: Segmentation fault' >&2; exit 4", False),
    ]

    def test_only_the_program_s_own_errors_are_kept(self):
        for case, script, kept in self.ROWS:
            with self.subTest(case), self.assertRaises(steps.Failed) as failed:
                steps.run_step(["sh", "-c", script], "compiling")
            self.assertEqual(store.lasting(failed.exception), kept, case)
        self.assertFalse(store.lasting(saved.Refusal("cannot write the driver's record: No space left on device")))
        with self.assertRaisesRegex(steps.Failed, r"^compiling failed \(sh -c 'kill -KILL \$\$'\):\n  ended by signal 9 "
                                                  r"\(Killed\)$"):
            steps.run_step(["sh", "-c", "kill -KILL $$"], "compiling")

    # CMake: a configure writes the cache and the driver's description and compile command; a build
    # runs the compiler, which makes the driver from the program.
    CMAKE = r"""#!/bin/sh
told=${0%/*}
if [ "$1" = --build ]; then
  binary=$2
  "$told/c++" -O3 -DNDEBUG -o "$binary/bench/driver/lookup_instructions" -c "$(cat "$binary/source")" || exit 1
  exit 0
fi
[ -e "$told/configure.signal" ] && kill -KILL $$
[ -e "$told/configure.error" ] && { echo 'CMake Error at CMakeLists.txt:1 (project):' >&2; exit 1; }
while [ $# -gt 0 ]; do
  case $1 in -S) source=$2 ;; -B) binary=$2 ;; esac
  shift
done
/bin/mkdir -p "$binary/bench/driver"
printf 'test_ro_vek_0001_SOURCE_DIR:STATIC=%s\ntest_ro_vek_0001_BINARY_DIR:STATIC=%s\n' "$source" "$binary" \
  > "$binary/CMakeCache.txt"
echo "$source/test_ro_vek_0001.cpp" > "$binary/source"
driver=$binary/bench/driver/lookup_instructions
echo "{\"driver\": \"$driver\", \"target\": \"lookup_instructions\", \"build\": \"$binary\", \"source\": \"$source\",
 \"program\": \"$source/test_ro_vek_0001.cpp\", \"program_dir\": \"$source\", \"flags\": []}" \
  > "$binary/bench/instruction_driver.json"
echo "[{\"file\": \"/t/bench/lookup_instructions.cpp\", \"directory\": \"$binary\",
  \"command\": \"$told/c++ -O3 -DNDEBUG -o CMakeFiles/lookup_instructions.dir/x.o -c x.cpp\"}]" \
  > "$binary/compile_commands.json"
"""
    COMPILER = """#!/bin/sh
told=${0%/*}
[ "$1" = --version ] && { echo 'c++ (a stand-in) 1'; exit 0; }
case " $* " in *" -c "*) echo "$@" >> "$told/compiled" ;; esac
[ -e "$told/compile.signal" ] && kill -KILL $$
[ -e "$told/compile.error" ] && { echo "test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared" >&2; exit 1; }
# A wrapper whose compiler was killed, in bash's words, ending with 1 of its own.
[ -e "$told/compile.killed" ] && { bash -c "sh -c 'kill -KILL \\$\\$'; exit 1"; exit 1; }
for last; do :; done
while [ $# -gt 0 ]; do
  [ "$1" = -o ] && cat "$last" > "$2"
  shift
done
exit 0
"""

    def test_tried_again_unless_the_program_s_own(self):
        with tempfile.TemporaryDirectory() as scratch:
            root, tools = Path(scratch), Path(scratch, "tools")
            build, _, source = Trees().tree(scratch)
            source.write_text(program(200))
            (root / ".gitignore").write_text("build/\ntools/\n")
            git(root, "init", "-q")
            git(root, "add", "-A")
            git(root, "commit", "-q", "-m", "the program")
            tools.mkdir()
            for name, text in (("cmake", self.CMAKE), ("c++", self.COMPILER)):
                (tools / name).write_text(text)
                (tools / name).chmod(0o755)

            def against(*failing):
                for name in ("configure.signal", "configure.error", "compile.signal", "compile.killed",
                             "compile.error"):
                    (tools / name).unlink(missing_ok=True)
                for name in failing:
                    (tools / name).write_text("")
                (tools / "compiled").unlink(missing_ok=True)
                out, err = io.StringIO(), io.StringIO()
                with contextlib.redirect_stderr(err), unittest.mock.patch.object(sys, "stdout", out), \
                        unittest.mock.patch.object(cases, "ROOT", root), \
                        unittest.mock.patch.dict(os.environ, {"PATH": f"{tools}:{os.environ['PATH']}"}), \
                        unittest.mock.patch.object(tree.Build, "measure", lambda b, p, no_build=False: with_toolchain(
                            made(), flags="-O3 -DNDEBUG")), \
                        unittest.mock.patch.object(revision, "measure_driver", lambda d, flags, p, source: with_toolchain(
                            made(), flags=" ".join(flags))):
                    status = cli.run(["-b", str(build), "--against", "HEAD"])
                compiled = len((tools / "compiled").read_text().splitlines()) if (tools / "compiled").is_file() else 0
                return status, out.getvalue() + err.getvalue(), compiled

            kept = re.compile(r"kept from an earlier run \(delete (\S+) to try again\)")
            for failing, what in (("configure.signal", "configuring"), ("compile.signal", "building"),
                                  ("compile.killed", "building")):
                with self.subTest(failing):
                    for kept_folder in ("instructions.store", "instructions.workers"):  # as in a new build tree
                        shutil.rmtree(build / "bench" / kept_folder, ignore_errors=True)
                    for _ in range(2):  # each time tried again, never the answer kept
                        status, output, _ = against(failing)
                        self.assertEqual(status, 2, output)
                        self.assertRegex(output, rf"^instructions: {what} .* failed \(")
                        self.assertNotRegex(output, kept)
                    status, output, compiled = against()
                    self.assertEqual((status, compiled), (0, 1), output)
                    self.assertIn("Every case as in the baseline.", output)
            # The program's own error is kept, and given from the store, saying where it is kept.
            for failing, what in (("compile.error", "building"), ("configure.error", "configuring")):
                with self.subTest(failing):
                    for kept_folder in ("instructions.store", "instructions.workers"):  # as in a new build tree
                        shutil.rmtree(build / "bench" / kept_folder, ignore_errors=True)
                    status, first, _ = against(failing)
                    self.assertEqual(status, 2, first)
                    status, output, compiled = against()  # it builds now, but the answer is kept
                    self.assertEqual((status, compiled), (2, 0), output)
                    found = kept.search(output)
                    self.assertIsNotNone(found, output)
                    self.assertEqual(output.replace(found.group(0) + ": ", ""), first)
                    Path(found.group(1)).unlink()
                    status, output, _ = against()
                    self.assertEqual(status, 0, output)


class SignalsInEveryShellsWords(unittest.TestCase):
    """A step ended by a signal, in the words that each shell and build tool really says it in
    (bash after the process's number, dash alone on a line, make after the target, a shell under
    make or Ninja), is the machine's trouble and never kept, whatever status the step then ends
    with; the same shells' words for a compile error are kept. Each row is run for real, here."""

    # The signals that end a compile on a machine: the out-of-memory killer, a crash, an abort,
    # a bus error, a floating point exception, a limit of processor time or of a file's size, a
    # termination.
    SIGNALS = ("KILL", "SEGV", "ABRT", "BUS", "FPE", "XCPU", "XFSZ", "TERM")
    # (shell, the tool it needs, the command whose child SIGNAL kills): each ends with 1 or 2
    # after it, as a compiler's wrapper or a build tool does.
    ROWS = [
        ("bash, after the process's number", "bash", ["bash", "-c", "sh -c 'kill -{signal} $$'; exit 1"]),
        ("bash running a wrapper script", "bash", ["bash", "{scratch}/wrapper", "{signal}"]),
        ("dash, alone on its line", "dash", ["dash", "-c", "sh -c 'kill -{signal} $$'; exit 1"]),
        ("make, after the target", "make", ["make", "-s", "-f", "{scratch}/Makefile", "direct", "SIGNAL={signal}"]),
        ("make's shell", "make", ["make", "-s", "-f", "{scratch}/Makefile", "shell", "SIGNAL={signal}"]),
        ("make with bash as its shell", "make", ["make", "-s", "-f", "{scratch}/Makefile", "shell", "SHELL=bash",
                                                  "SIGNAL={signal}"]),
        ("Ninja's shell", "ninja", ["ninja", "-f", "{scratch}/{signal}.ninja"]),
    ]
    MAKEFILE = ("direct:\n\t{scratch}/self_kill $(SIGNAL)\n"
                "shell:\n\tcd . && sh -c 'kill -$(SIGNAL) $$$$'; exit 1\n")
    NINJA = "rule compile\n  command = cd . && sh -c 'kill -{signal} $$$$'; exit 1\nbuild x.o: compile\n"

    def run_row(self, command, scratch, signal_name):
        argv = [part.format(scratch=scratch, signal=signal_name) for part in command]
        with self.assertRaises(steps.Failed) as failed:
            steps.run_step(argv, "compiling", cwd=scratch)
        return failed.exception

    def test_a_signal_is_never_kept(self):
        with tempfile.TemporaryDirectory() as scratch:
            (Path(scratch) / "wrapper").write_text("sh -c \"kill -$1 \\$\\$\"\nexit 1\n")
            (Path(scratch) / "self_kill").write_text("#!/bin/sh\nkill -$1 $$\n")
            (Path(scratch) / "self_kill").chmod(0o755)
            (Path(scratch) / "Makefile").write_text(self.MAKEFILE.format(scratch=scratch))
            for name in self.SIGNALS:
                (Path(scratch) / f"{name}.ninja").write_text(self.NINJA.format(signal=name))
            for row, tool, command in self.ROWS:
                if not shutil.which(tool):
                    continue  # the shells at hand are tried; the pattern is the same for all
                for name in self.SIGNALS:
                    with self.subTest(row, signal=name):
                        refusal = self.run_row(command, scratch, name)
                        said = signal.strsignal(getattr(signal, f"SIG{name}"))
                        self.assertIn(said, refusal.output, "the shell no longer says it: the row proves nothing")
                        self.assertTrue(0 < refusal.returncode < 128, refusal.returncode)
                        self.assertFalse(store.lasting(refusal), refusal.output)

    def test_a_crash_that_dumped_its_core(self):
        """Where the machine writes a core, the shells add "(core dumped)" after the signal's name."""
        with tempfile.TemporaryDirectory() as scratch:
            for shell in ("bash", "dash"):
                if shutil.which(shell):
                    with self.subTest(shell):
                        refusal = self.run_row([shell, "-c", "ulimit -c unlimited; sh -c 'kill -SEGV $$'; exit 1"],
                                               scratch, "SEGV")
                        self.assertFalse(store.lasting(refusal), refusal.output)

    def test_the_same_shells_words_for_a_compile_error_are_kept(self):
        """A process's number, a target or a line of its own in what a compile error says is no signal."""
        for words in ("bash: line 1: x.cpp:3:9: error: 4242 is not a type", "make: *** [Makefile:2: x.o] Error 1",
                      "x.cpp:7:1: error: 'Killed' was not declared in this scope",
                      "x.cpp:7:1: error: expected ';' before 'Terminated'", "FAILED: x.o\nx.cpp:2: error: 12 Killedx"):
            with self.subTest(words), self.assertRaises(steps.Failed) as failed:
                steps.run_step(["sh", "-c", 'printf "%s\\n" "$1" >&2; exit 1', "sh", words], "compiling")
            self.assertTrue(store.lasting(failed.exception), words)


if __name__ == "__main__":
    unittest.main()
