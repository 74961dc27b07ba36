"""The queue of CI's steps: which step starts when, that every step is waited for and judged by
its own status, that a failure stops the others' process groups, the seconds and processor
seconds of each, and the table at the end."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import runner  # noqa: E402  pylint: disable=wrong-import-position
from runner import Failed, Step  # noqa: E402  pylint: disable=wrong-import-position


def nothing():
    pass


def sleeping(seconds):
    return lambda: time.sleep(seconds)


def failing(seconds=0.0, why="a check did not hold"):
    def run():
        time.sleep(seconds)
        raise Failed(why)
    return run


def state(pid):
    """A process's state letter (R, S, Z...), or "gone"."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


def step(name, runs=nothing, after=(), alone=False, limit=60):
    return Step(name, runs, after=after, alone=alone, limit=limit)


def ran(steps, at_once=2):
    """The outcomes of a run, and what it said, in order."""
    said = []
    outcomes = runner.run(steps, at_once, say=said.append, poll=0.01)
    return outcomes, "".join(said)


class Starts(unittest.TestCase):
    """next_step: at most so many at once, each after those it needs, the alone ones by themselves."""
    A, B, C = step("a"), step("b"), step("c", after=("a",))
    T, U = step("t", alone=True), step("u", after=("a",), alone=True)

    def test_which_step_starts(self):
        a, b, c, t, u = self.A, self.B, self.C, self.T, self.U
        for case, waiting, running, ended_well, at_once, starts in [
                ("the first in the table's order", [a, b], [], set(), 2, a),
                ("none past the steps at once", [b], [a, c], set(), 2, None),
                ("one that waits on a step still running is passed over", [c, b], [a], set(), 2, b),
                ("it starts once that step ended well", [c], [], {"a"}, 2, c),
                ("nor while nothing else runs, where that step never ended well", [c], [], set(), 2, None),
                ("an alone step waits while others could start", [t, b], [], set(), 2, b),
                ("and while another runs", [t], [a], set(), 2, None),
                ("it starts when nothing runs and nothing else could", [t, c], [], set(), 2, t),
                ("nothing starts beside it", [b], [t], set(), 2, None),
                ("an alone step after another waits for it to end well", [u], [], set(), 2, None),
                ("one at once", [b], [a], set(), 1, None)]:
            with self.subTest(case):
                self.assertIs(runner.next_step(waiting, running, ended_well, at_once), starts)


class Table(unittest.TestCase):
    def test_the_table_refuses_what_the_queue_cannot_run(self):
        for case, steps, faults in [
                ("a good table", [step("a"), step("b", after=("a",))], []),
                ("a name twice", [step("a"), step("a")], ["two steps are named a"]),
                ("a name of two words", [step("a b")], ["the step 'a b' is not named by one word"]),
                ("after a step that is not in the table", [step("b", after=("x",))],
                 ["b comes after x, which is not a step before it"]),
                ("after a step that comes later", [step("b", after=("a",)), step("a")],
                 ["b comes after a, which is not a step before it"])]:
            with self.subTest(case):
                self.assertEqual(runner.checked(steps), faults)

    def test_a_step_chosen_brings_those_it_comes_after(self):
        steps = [step("a"), step("b"), step("c", after=("a",)), step("d", after=("c",))]
        self.assertEqual([s.name for s in runner.chosen(steps, ["d"])], ["a", "c", "d"])
        self.assertEqual([s.name for s in runner.chosen(steps, [])], ["a", "b", "c", "d"])
        with self.assertRaises(KeyError):
            runner.chosen(steps, ["e"])


class Runs(unittest.TestCase):
    def test_every_step_is_waited_for_and_judged(self):
        # The last steps to start end after nothing is left to start: the run waits for them.
        for case, steps, hows in [
                ("all pass", [step("a", sleeping(0.05)), step("b", sleeping(0.3)), step("c", sleeping(0.4))],
                 {"a": "passed", "b": "passed", "c": "passed"}),
                ("the last to end fails", [step("a"), step("b", failing(0.4))], {"a": "passed", "b": "failed"})]:
            with self.subTest(case):
                outcomes, said = ran(steps)
                self.assertEqual({o.name: o.how for o in outcomes}, hows, said)
                self.assertEqual(runner.passed(outcomes, steps), all(h == "passed" for h in hows.values()))

    def test_a_step_is_judged_by_its_own_status(self):
        def exits(status):
            return lambda: subprocess.run(["sh", "-c", f"exit {status}"], check=True)
        for case, runs, how, status in [
                ("it returned", nothing, "passed", 0),
                ("a check raised", failing(), "failed", 1),
                ("a command failed", exits(3), "failed", 1),
                ("it ended the process itself", lambda: os._exit(4), "failed", 4),  # pylint: disable=protected-access
                ("a signal ended it", lambda: os.kill(os.getpid(), signal.SIGKILL), "failed", -signal.SIGKILL),
                ("a command that passes", ["true"], "passed", 0),
                ("a command that fails", ["sh", "-c", "exit 5"], "failed", 5),
                ("a command that is not there", ["no-such-command-here"], "failed", 1)]:
            with self.subTest(case):
                outcomes, said = ran([step("only", runs)])
                self.assertEqual([(o.name, o.how, o.status) for o in outcomes], [("only", how, status)], said)
                self.assertEqual(runner.passed(outcomes, [step("only")]), how == "passed")
                self.assertEqual(said.endswith("ci: only failed (its log above)\n"), how == "failed")

    def test_the_first_failure_stops_the_rest_and_their_process_groups(self):
        with tempfile.TemporaryDirectory() as scratch:
            pid_file = Path(scratch, "pid")

            def long_running():
                child = subprocess.Popen(["sleep", "60"])  # pylint: disable=consider-using-with
                pid_file.write_text(str(child.pid))
                child.wait()

            began = time.monotonic()
            outcomes, said = ran([step("slow", long_running), step("fails", failing(0.3, "the figures differ")),
                                  step("never", nothing)])
            self.assertLess(time.monotonic() - began, 30)
            self.assertEqual([(o.name, o.how) for o in outcomes], [("fails", "failed"), ("slow", "did not end")])
            self.assertIn("ci: the figures differ\n", said)
            self.assertFalse(runner.passed(outcomes, [step("slow"), step("fails"), step("never")]))
            # The step's own child, in its process group, was stopped with it (gone, or a zombie
            # that no one reaps in a container).
            time.sleep(0.1)
            self.assertIn(state(int(pid_file.read_text())), ("gone", "Z"))

    def test_a_step_that_can_never_start_fails_the_run(self):
        steps = [step("a"), step("b", after=("not-chosen",))]
        outcomes, said = ran(steps)
        self.assertEqual([(o.name, o.how) for o in outcomes], [("a", "passed"), ("b", "not started")])
        self.assertFalse(runner.passed(outcomes, steps))
        self.assertIn("ci: nothing can start: b wait on steps that did not end well", said)

    def test_a_step_past_its_limit_is_stopped_and_fails(self):
        outcomes, said = ran([step("hangs", sleeping(30), limit=0.3)])
        self.assertEqual([(o.name, o.how) for o in outcomes], [("hangs", "took too long")])
        self.assertLess(outcomes[0].seconds, 10)
        self.assertIn("ci: hangs took longer than its 0.3 s, and was stopped", said)

    def test_each_log_is_shown_whole_when_its_step_ends(self):
        def talks():
            print("first, from the step")
            subprocess.run(["sh", "-c", "echo then its command; echo and its error >&2"], check=True)
            print("last, from the step")
        outcomes, said = ran([step("talks", talks), step("quiet", sleeping(0.2))])
        self.assertEqual([o.name for o in outcomes], ["talks", "quiet"])
        self.assertEqual(said, "first, from the step\nthen its command\nand its error\nlast, from the step\n")

    def test_a_step_that_runs_alone_has_nothing_beside_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            def spans(name, seconds):
                def run():
                    start = time.time()
                    time.sleep(seconds)
                    Path(scratch, name).write_text(f"{start} {time.time()}")
                return run
            steps = [step("a", spans("a", 0.3)), step("timed", spans("timed", 0.2), after=("a",), alone=True),
                     step("b", spans("b", 0.5)), step("c", spans("c", 0.2))]
            outcomes, said = ran(steps)
            self.assertTrue(runner.passed(outcomes, steps), said)
            span = {name: tuple(map(float, Path(scratch, name).read_text().split())) for name in "abc"}
            alone = tuple(map(float, Path(scratch, "timed").read_text().split()))
            for name, (start, end) in span.items():
                with self.subTest(name):
                    self.assertTrue(end <= alone[0] or start >= alone[1], (name, span, alone))
            self.assertEqual(outcomes[-1].name, "timed")

    def test_seconds_and_processor_seconds(self):
        def busy():
            subprocess.run([sys.executable, "-c", "import time\nend = time.process_time() + 0.4\n"
                            "while time.process_time() < end: pass"], check=True)
        outcomes, said = ran([step("busy", busy), step("idle", sleeping(0.5))])
        taken = {o.name: o for o in outcomes}
        self.assertGreater(taken["busy"].processor, 0.3, said)
        self.assertLess(taken["idle"].processor, 0.3)
        self.assertGreater(taken["idle"].seconds, 0.45)


class Report(unittest.TestCase):
    def test_the_table_of_seconds(self):
        outcomes = [runner.Outcome("default", "passed", 138.4, 84.2, 0),
                    runner.Outcome("preset-arm64", "failed", 53.0, 69.0, 1),
                    runner.Outcome("real-slips", "did not end", 82.0, 40.6)]
        self.assertEqual(runner.table(outcomes, 288.2), [
            "ci: the seconds that each step took, in the order they ended (steps side by side overlap), and the "
            "processor seconds (user and system) of its processes:",
            "  138 s  default, 84 s of processor time",
            "   53 s  preset-arm64, 69 s of processor time (failed)",
            "   82 s  real-slips, 41 s of processor time (did not end)",
            "  288 s  in all, 194 s of processor time"])

    def test_passed_only_where_every_step_ended_well(self):
        steps = [step("a"), step("b")]
        for case, hows, passed in [("both passed", ["passed", "passed"], True),
                                   ("one missing", ["passed"], False),
                                   ("one did not end", ["passed", "did not end"], False),
                                   ("one not started", ["passed", "not started"], False)]:
            with self.subTest(case):
                outcomes = [runner.Outcome(name, how, 1, 1) for name, how in zip("ab", hows)]
                self.assertEqual(runner.passed(outcomes, steps), passed)


if __name__ == "__main__":
    unittest.main()
