#!/usr/bin/env python3
"""Unit tests of costs.steps: the steps run side by side, stopped at once."""

import os
import signal
import sys
import threading
import time
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
# pylint: disable=wrong-import-position
from costs import steps  # noqa: E402


class StoppedSideBySide(unittest.TestCase):
    """The steps of commits measured side by side, as a search runs them, stopped together."""

    def test_stopped_side_by_side(self):
        """Stopped while commits are measured side by side (an error in a thread, a termination
        signal to the tool): every step that the threads run is stopped at once, and ends as
        stopped, never as a program that failed to build, which the store would keep. A step
        that ignores the termination (a compiler's driver that traps it) is killed after the grace."""
        def raise_interrupt():
            raise KeyboardInterrupt()

        sleep, deaf = ["sleep", "5"], ["sh", "-c", "trap '' TERM; sleep 5"]
        for case, stop, command in [("an error in a thread", raise_interrupt, sleep),
                                    ("a termination signal", lambda: os.kill(os.getpid(), signal.SIGTERM), sleep),
                                    ("a step deaf to the termination", raise_interrupt, deaf)]:
            with self.subTest(case):
                ended, started = [], threading.Event()

                def work(item, stop=stop, ended=ended, started=started, command=command):
                    if item == 0:
                        started.wait(5)
                        waited = time.monotonic()
                        # The other's step under way: its process started, rather than a pause.
                        while not steps._RUNNING and time.monotonic() - waited < 5:  # pylint: disable=protected-access
                            time.sleep(0.005)
                        return stop()
                    started.set()
                    try:
                        return steps.run_step(command, "sleeping")
                    except BaseException as error:
                        ended.append(type(error).__name__)
                        raise

                begun = time.monotonic()
                with steps.stopped_by_signals(), self.assertRaises((KeyboardInterrupt, steps.Interrupted)), \
                        unittest.mock.patch.object(steps, "GRACE", 0.3):
                    steps.side_by_side(work, [0, 1], 2)
                self.assertLess(time.monotonic() - begun, 3, "a step went on")
                self.assertEqual(ended, ["Interrupted"])


if __name__ == "__main__":
    unittest.main()
