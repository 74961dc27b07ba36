"""CI's table of steps: every step that steps.py defines is a row, every preset has its rows,
every tree whose tests are timed has them run alone, every package is installed for some row;
the run's status is its steps'; and the judges that the steps use on made-up input."""

import ast
import contextlib
import functools
import inspect
import io
import json
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))
import ci  # noqa: E402  pylint: disable=wrong-import-position
import runner  # noqa: E402  pylint: disable=wrong-import-position
import steps  # noqa: E402  pylint: disable=wrong-import-position
from runner import Failed, Step  # noqa: E402  pylint: disable=wrong-import-position


def body(step):
    """The function of steps.py that a row runs."""
    runs = step.runs
    return runs.func if isinstance(runs, functools.partial) else runs


def uses(calls_only=False):
    """{function of steps.py: the names that its code uses (or calls)}."""
    tree = ast.parse(inspect.getsource(steps))

    def named(node):
        if calls_only:
            return node.func.id if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) else None
        return node.id if isinstance(node, ast.Name) else None
    return {node.name: {named(n) for n in ast.walk(node)} - {None}
            for node in tree.body if isinstance(node, ast.FunctionDef)}


def reaches(name, target, graph):
    """Whether the function `name` calls `target`, itself or through the functions it calls."""
    seen, pending = set(), [name]
    while pending:
        current = pending.pop()
        if current == target:
            return True
        if current not in seen:
            seen.add(current)
            pending += [n for n in graph.get(current, ()) if n in graph]
    return False


class Rows(unittest.TestCase):
    def test_the_table_is_one_the_queue_runs(self):
        self.assertEqual(runner.checked(ci.TABLE), [])

    def test_every_step_that_steps_defines_is_a_row(self):
        # A function of steps.py that no other function there uses is a step's body: a row left out
        # of the table leaves it unused. install runs before the queue, cores sizes the builds.
        graph = uses()
        used = set().union(*graph.values())
        entries = {name for name in graph if name not in used} - {"install", "cores"}
        rows = {body(step).__name__ for step in ci.TABLE if callable(step.runs)}
        self.assertEqual(entries - rows, set(), "steps that no row of the table runs")

    def test_every_preset_has_its_rows(self):
        presets = json.loads((steps.TOP / "CMakePresets.json").read_text())
        names = {p["name"] for p in presets["workflowPresets"]} - {"default"}
        rows = {step.name for step in ci.TABLE}
        self.assertEqual(names, set(steps.LABELS))
        for name in sorted(names):
            with self.subTest(name):
                self.assertLessEqual({f"preset-{name}", f"preset-{name}-timed"}, rows)
                row = next(step for step in ci.TABLE if step.name == f"preset-{name}")
                self.assertEqual(row.runs.args, (name,))

    def test_the_timed_tests_of_every_tree_run_alone(self):
        # A row that keeps timed tests for later (kept_timed) has a row after it that runs them
        # (timed_run), alone; and a row that runs timed tests runs alone.
        graph = uses(calls_only=True)
        for step in filter(lambda s: callable(s.runs), ci.TABLE):
            name = body(step).__name__
            with self.subTest(step.name):
                if reaches(name, "kept_timed", graph):
                    later = [s for s in ci.TABLE if step.name in s.after and callable(s.runs)
                             and reaches(body(s).__name__, "timed_run", graph)]
                    self.assertTrue(later and all(s.alone for s in later), f"{step.name}'s timed tests")
                if reaches(name, "timed_run", graph) or step.name == "dashboard":
                    self.assertTrue(step.alone)

    def test_every_package_is_installed_for_some_row(self):
        needed = {need for step in ci.TABLE for need in step.needs}
        # Python runs the program itself: its entry installs it.
        self.assertEqual(set(steps.PACKAGES) - needed, {"python"})
        self.assertIn("python3", (steps.TOP / ".ci" / "run").read_text())


class Status(unittest.TestCase):
    """The run's status is that of its steps, with the table of seconds at the end either way."""

    def run_table(self, table):
        out = io.StringIO()
        with mock.patch.object(ci, "TABLE", table), mock.patch.object(ci, "environment", lambda: None), \
                contextlib.redirect_stdout(out):
            status = ci.main(["--no-install"])
        return status, out.getvalue()

    def test_a_run_passes_only_where_every_step_did(self):
        def fails():
            raise Failed("a check did not hold")
        for case, table, status, ended in [
                ("all pass", [Step("a", lambda: None), Step("b", lambda: None, after=("a",))], 0, ["a", "b"]),
                ("one fails", [Step("a", lambda: None), Step("b", fails)], 1, ["a", "b"]),
                ("one after a failure never starts", [Step("a", fails), Step("b", lambda: None, after=("a",))], 1,
                 ["a"])]:
            with self.subTest(case):
                found, said = self.run_table(table)
                self.assertEqual(found, status, said)
                table_lines = said[said.index("ci: the seconds"):].splitlines()
                self.assertEqual(sorted(line.split()[2].rstrip(",") for line in table_lines[1:-1]), ended)
                self.assertRegex(table_lines[-1], r"^ +\d+ s  in all, \d+ s of processor time$")

    def test_a_table_that_the_queue_cannot_run_is_refused(self):
        error = io.StringIO()
        with mock.patch.object(ci, "TABLE", [Step("a", lambda: None), Step("a", lambda: None)]), \
                contextlib.redirect_stderr(error):
            self.assertEqual(ci.main(["--list"]), 2)
        self.assertEqual(error.getvalue(), "ci: two steps are named a\n")


class Judges(unittest.TestCase):
    def test_the_timed_tests_of_a_tree(self):
        def listed(*tests):
            return {"tests": [{"name": name, "properties": [{"name": key, "value": value} for key, value in props]}
                              for name, props in tests]}
        for case, tests, regex in [
                ("labelled timing", [("process.benchmark", [("LABELS", ["process", "timing"])]),
                                     ("unit.index", [("LABELS", ["unit"])])], r"^(process\.benchmark)$"),
                ("run alone", [("guard", [("RUN_SERIAL", True)]), ("unit.index", [])], r"^(guard)$"),
                ("both", [("a.b", [("LABELS", ["timing"])]), ("c", [("RUN_SERIAL", True)])], r"^(a\.b|c)$"),
                ("none", [("unit.index", [("LABELS", ["unit"]), ("RUN_SERIAL", False)])], None)]:
            with self.subTest(case):
                self.assertEqual(steps.timed_regex(listed(*tests)), regex)

    def test_what_is_installed(self):
        commands, packages = {"ninja"}, {"libc++-dev"}
        for case, needs, missing in [
                ("all there", ["ninja", "libc++"], []),
                ("a command missing", ["ninja", "emulator"], ["qemu-user"]),
                ("a package missing", ["libc++abi", "libc++"], ["libc++abi-dev"]),
                ("each once", ["coverage", "coverage", "cross"], ["python3-coverage", "g++-aarch64-linux-gnu"])]:
            with self.subTest(case):
                self.assertEqual(sorted(steps.missing(needs, commands.__contains__, packages.__contains__)),
                                 sorted(missing))

    def test_commands_in_turn_into_a_log_up_to_the_first_that_fails(self):
        with tempfile.TemporaryDirectory() as scratch:
            log, made = Path(scratch, "log"), []

            def later():
                made.append("made")
                return ["sh", "-c", "echo third"]
            self.assertTrue(steps.logged(log, ["echo", "first"], ["sh", "-c", "echo second >&2"], later))
            self.assertEqual(log.read_text().splitlines(),
                             ["+ echo first", "first", "+ sh -c echo second >&2", "second", "+ sh -c echo third",
                              "third"])
            self.assertFalse(steps.logged(log, ["false"], later))
            self.assertEqual((made, log.read_text().splitlines()[-1]), (["made"], "+ false"))

    def test_the_workflow_of_a_preset(self):
        with tempfile.TemporaryDirectory() as scratch:
            presets = Path(scratch, "CMakePresets.json")
            presets.write_text(json.dumps({"workflowPresets": [
                {"name": "mine", "steps": [{"type": "configure", "name": "mine"}, {"type": "build", "name": "x"}]}]}))
            self.assertEqual(steps.workflow_of("mine", presets), [("configure", "mine"), ("build", "x")])
            self.assertEqual(steps.workflow_of("theirs", presets), [])


if __name__ == "__main__":
    unittest.main()
