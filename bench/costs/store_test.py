#!/usr/bin/env python3
"""Unit tests of costs.store: each driver's figures, measured once and kept by its bytes."""

import re
import shutil
import sys
import tempfile
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import cases, revision, steps, store  # noqa: E402
from costs import figures as saved  # noqa: E402
from costs.testing import StubBuild, TOOLCHAIN, commits, git, made, with_toolchain  # noqa: E402


@unittest.skipUnless(shutil.which("git"), "git is not installed (apt-get install git)")
class Store(unittest.TestCase):
    """Each driver measured once, by its bytes: commits that build the same driver (README-only
    ones) cost no measurement, a commit that does not build is tried once, and what was kept is
    given back only for its toolchain. The build of each revision stands in (a driver whose bytes
    are its program and the headers it includes, as a compiler's would change with them); the
    repository, the workers, the keys and the store are real."""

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
        self.compiled, self.measured = [], []

    def tearDown(self):
        self.scratch.cleanup()

    def measure_all(self, toolchain=TOOLCHAIN):
        def built(measurer, commit, short, worker, tell):
            checkout = worker.check_out(commit)
            program = (checkout / cases.PROGRAM).read_text()
            self.compiled.append(program)
            if "broken" in program:
                raise steps.Failed("building failed:\n  test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared", 1,
                                   "test_ro_vek_0001.cpp:1:14: error: 'broken' was not declared")
            headers = [(checkout / name).read_text() for name in re.findall(r'#include "([^"]+)"', program)]
            worker.build.mkdir(parents=True, exist_ok=True)
            (worker.build / "driver").write_text(program + "".join(headers))
            return worker.build / "driver", ["-O3"], checkout

        answers = {}
        with unittest.mock.patch.object(revision.Measurer, "_built", built), \
                unittest.mock.patch.object(revision, "measure_driver", lambda d, flags, p, source: (
                    self.measured.append(Path(d).read_text()), with_toolchain(
                        made(), **dict(toolchain, flags=" ".join(flags))))[1]), \
                revision.measurer(self.repository, StubBuild(self.scratch.name), toolchain) as measuring:
            for name, commit in self.commits.items():
                try:
                    answers[name] = measuring.measure(commit, Path(self.scratch.name, "profiles"))["toolchain"]["flags"]
                except saved.Refusal as refusal:
                    answers[name] = str(refusal)
        return answers

    def test_each_driver_measured_once(self):
        first = self.measure_all()
        self.assertEqual(self.compiled, [self.text(name) for name in self.commits])
        self.assertEqual(self.measured, ["int main() {}\n", "int main() {1}\n"])
        self.assertEqual(first["words"], "-O3")
        self.assertIn("error: 'broken' was not declared", first["broken"])
        # A second run measures nothing and builds nothing that did not build: the same answers, the
        # error said to be kept, with how to try again.
        self.compiled, self.measured = [], []
        again = self.measure_all()
        self.assertEqual(again, {**first, "broken": again["broken"], "words again": again["words again"]})
        kept = next(Path(self.scratch.name).glob(f"bench/instructions.store/commits/{self.commits['broken']}-*.json"))
        self.assertEqual(again["broken"], store.from_store(first["broken"], kept))
        self.assertRegex(again["broken"], r"^kept from an earlier run \(delete .*/instructions\.store/commits/\S+\.json "
                                          r"to try again\): building failed:\n")
        self.assertNotIn(self.text("broken"), self.compiled)
        self.assertEqual(self.measured, [])
        # On another toolchain, what was measured is measured again; what would not build is known.
        for part in ("compiler", "c_library", "cxx_library", "valgrind", "cpu"):
            with self.subTest(part):
                self.measured = []
                self.measure_all(dict(TOOLCHAIN, **{part: f"another {part}"}))
                self.assertEqual(self.measured, ["int main() {}\n", "int main() {1}\n"])

    def text(self, name):
        return git(self.repository, "show", f"{self.commits[name]}:{cases.PROGRAM}")

    def test_a_driver_s_key(self):
        with tempfile.TemporaryDirectory() as scratch:
            driver = Path(scratch, "driver")
            driver.write_bytes(b"\x7fELF one")
            cases_now = [b"kPositions = {1, 136}", b"cases.py"]
            base = store.driver_key(driver, cases_now)
            self.assertEqual(store.driver_key(driver, cases_now), base)
            driver.write_bytes(b"\x7fELF two")
            self.assertNotEqual(store.driver_key(driver, cases_now), base, "another driver")
            driver.write_bytes(b"\x7fELF one")
            self.assertNotEqual(store.driver_key(driver, [b"kPositions = {1, 137}", b"cases.py"]), base, "other cases")
            library = Path(scratch, "libstdc++.so.6")
            library.write_bytes(b"one")
            with unittest.mock.patch.object(store, "loaded_libraries", lambda program: [str(library)]):
                with_library = store.driver_key(driver, cases_now)
                library.write_bytes(b"rebuilt")
                self.assertNotEqual(store.driver_key(driver, cases_now), with_library, "a library rebuilt")
            with unittest.mock.patch.object(shutil, "which", lambda name: None if name == "objdump" else f"/usr/bin/{name}"):
                self.assertNotEqual(store.driver_key(driver, cases_now), base, "no objdump")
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
        self.assertEqual([text for text in self.measured if "lookup_key.h" in text],
                         ['#include "lookup_key.h"\nint main() {}\n// the key\n',
                          '#include "lookup_key.h"\nint main() {}\n// the key, slipped\n'])
        self.measured = []
        self.measure_all()
        self.assertEqual(self.measured, [])


if __name__ == "__main__":
    unittest.main()
