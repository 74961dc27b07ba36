#!/usr/bin/env python3
"""Unit tests of costs.store: each program's figures, measured once and kept by their content."""

import re
import shutil
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, driver, revision, steps, store  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import StubBuild, TOOLCHAIN, commits, git, made, program_steps, with_toolchain  # noqa: E402


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class Store(unittest.TestCase):
    """Each program measured once, by its content: commits that hold the same program and build
    rules (README-only ones) cost no measurement, a program that does not build is tried once,
    and what was kept is given back only for its toolchain. Configuring and compiling stand in;
    the repository, the keys and the store are real."""

    @classmethod
    def setUpClass(cls):
        # The repository made once, commit by commit, and copied for each test, which may add to it.
        cls.template = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        repository = Path(cls.template.name, "r")
        repository.mkdir()
        git(repository, "init", "-q")
        changes = [("first", {cases.PROGRAM: "int main() {}\n"}), ("words", {"README.md": "a\n"}),
                   ("more words", {"README.md": "b\n"}), ("a slip", {cases.PROGRAM: "int main() {1}\n"}),
                   ("broken", {cases.PROGRAM: "int main() { broken }\n"}), ("words again", {"README.md": "c\n"})]
        cls.template_commits = dict(zip((name for name, _ in changes), commits(repository, changes)))

    @classmethod
    def tearDownClass(cls):
        cls.template.cleanup()

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.repository = Path(self.scratch.name, "r")
        shutil.copytree(Path(self.template.name, "r"), self.repository, symlinks=True)
        self.commits = dict(self.template_commits)
        self.configured, self.compiled = [], []

    def tearDown(self):
        self.scratch.cleanup()

    def measure_all(self, toolchain=TOOLCHAIN):
        def configure(command, what):
            self.configured.append(what)

        def build(output, made, what):
            program = Path(made.program).read_text()
            self.compiled.append(program)
            # What the compiler would list as read: the program and the header it includes.
            read = [made.program] + [str(Path(made.program).with_name(name))
                                     for name in re.findall(r'#include "([^"]+)"', program)]
            driver.depfile_of(output).write_text(f"{output}.o: {' '.join(read)}\n")
            if "broken" in program:
                raise steps.Failed("compiling failed:\n  test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared", 1,
                                   "test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared")
            return {path: driver.digest(path) for path in read}

        answers = {}
        with unittest.mock.patch.object(revision.configure, "run_step", configure), \
                unittest.mock.patch.object(revision, "program_steps", program_steps), \
                unittest.mock.patch.object(driver, "build", build), \
                unittest.mock.patch.object(revision, "measure_driver", lambda d, flags, p, source: with_toolchain(
                    made(), **dict(toolchain, flags=" ".join(flags)))), \
                revision.measurer(self.repository, StubBuild(self.scratch.name), toolchain) as measuring:
            for name, commit in self.commits.items():
                try:
                    answers[name] = measuring.measure(commit, Path(self.scratch.name, "profiles"))["toolchain"]["flags"]
                except saved.Refusal as refusal:
                    answers[name] = str(refusal)
        return answers

    def test_each_program_measured_once(self):
        first = self.measure_all()
        self.assertEqual(self.compiled, ["int main() {}\n", "int main() {1}\n", "int main() { broken }\n"])
        self.assertEqual(len(self.configured), len(self.commits))
        self.assertEqual(first["words"], "-O3")
        self.assertIn("error: 'broken' was not declared", first["broken"])
        # A second run configures, compiles and measures nothing, and gives the same answers, the
        # error said to be kept, with how to try again.
        self.configured, self.compiled = [], []
        again = self.measure_all()
        self.assertEqual(again, {**first, "broken": again["broken"]})
        self.assertEqual(again["broken"], store.from_store(first["broken"], next(Path(self.scratch.name).glob(
            "bench/instructions.store/*.error"))))
        self.assertRegex(again["broken"], r"^kept from an earlier run \(delete .*/instructions\.store/\w+\.error to try "
                                          r"again\): compiling failed:\n")
        self.assertEqual((self.configured, self.compiled), ([], []))
        # On another toolchain, what was measured is measured again; what would not build is known.
        for part in ("compiler", "c_library", "cxx_library", "valgrind", "cpu"):
            with self.subTest(part):
                self.compiled = []
                self.measure_all(dict(TOOLCHAIN, **{part: f"another {part}"}))
                self.assertEqual(self.compiled, ["int main() {}\n", "int main() {1}\n"])

    def test_a_program_s_key_is_its_content(self):
        files = {cases.PROGRAM: "p", "lookup_key.h": "h", "/t/bench/lookup_instructions.cpp": "i",
                 "/t/bench/lookup_cases.h": "c"}
        link = ["g++", "-O3", "a.o", "-o", "a"]
        base = store.content_key("/usr/bin/g++", ["-O3"], link, files)
        for case, key in [("another text", store.content_key("/usr/bin/g++", ["-O3"], link, {**files, cases.PROGRAM: "q"})),
                          ("another header", store.content_key("/usr/bin/g++", ["-O3"], link, {**files, "lookup_key.h": "g"})),
                          ("a header more", store.content_key("/usr/bin/g++", ["-O3"], link, {**files, "more.h": "m"})),
                          ("another harness", store.content_key("/usr/bin/g++", ["-O3"], link,
                                                                {**files, "/t/bench/lookup_instructions.cpp": "j"})),
                          ("another cases header", store.content_key("/usr/bin/g++", ["-O3"], link,
                                                                     {**files, "/t/bench/lookup_cases.h": "d"})),
                          ("another compiler", store.content_key("/usr/bin/clang++", ["-O3"], link, files)),
                          ("other flags", store.content_key("/usr/bin/g++", ["-O2"], link, files)),
                          ("another link", store.content_key("/usr/bin/g++", ["-O3"], [*link, "-static-libstdc++"],
                                                             files))]:
            with self.subTest(case):
                self.assertNotEqual(key, base)
        self.assertEqual(store.content_key("/usr/bin/g++", ["-O3"], link, dict(reversed(files.items()))), base)
        with unittest.mock.patch.object(shutil, "which", lambda name: None if name == "objdump" else f"/usr/bin/{name}"):
            self.assertNotEqual(store.content_key("/usr/bin/g++", ["-O3"], link, files), base)
        kept = store.Store(self.scratch.name, TOOLCHAIN)
        kept.put(base, made())
        self.assertEqual(kept.figures(base), made())
        Path(self.scratch.name, f"{base}.json").write_text("{", encoding="utf-8")
        self.assertIsNone(kept.figures(base), "an unreadable entry is measured again")

    def test_a_header_s_content_is_in_the_key(self):
        # The program includes a header of the project; the header changes, the program's text
        # does not; then a commit that only touches the README.
        changes = [("a header", {cases.PROGRAM: '#include "lookup_key.h"\nint main() {}\n',
                                 "lookup_key.h": "// the key\n"}),
                   ("the header slipped", {"lookup_key.h": "// the key, slipped\n"}),
                   ("words later", {"README.md": "d\n"})]
        self.commits.update(zip((name for name, _ in changes), commits(self.repository, changes)))
        self.measure_all()
        self.assertEqual(self.compiled.count('#include "lookup_key.h"\nint main() {}\n'), 2)
        self.configured, self.compiled = [], []
        self.measure_all()
        self.assertEqual(self.compiled, [])


if __name__ == "__main__":
    unittest.main()
