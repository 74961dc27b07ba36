#!/usr/bin/env python3
"""Tests of .github/guard-summary.sh, the users' workflow's steps: what it writes into the summary,
what it keeps, what it says on standard error and its status, run in a scratch checkout with
stand-ins for CMake (the suite, a status given) and for bench/instructions.py (each mode's
answer given: its status, Markdown, JSON and standard error). A workspace is run more than once,
as a runner that keeps its checkout does: nothing of an earlier run is shown or kept as this one's."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SCRIPT = ".github/guard-summary.sh"
KEEP = Path("build-default/guard")

# The suite: its status from suite.status, and on failure CTest's list of the failed tests.
CMAKE = """#!/bin/sh
status=$(cat "${0%/*}/suite.status")
if [ "$status" != 0 ]; then
  mkdir -p build-default/Testing/Temporary
  printf '12:instructions.compare\\n40:canary.smoke_check\\n' > build-default/Testing/Temporary/LastTestsFailed.log
fi
exit "$status"
"""
# The tool: its answer for the mode it is given (-C, --bisect or --against) from answers.json
# beside the checkout, each "{run}" in what it writes as the run's number; each call's arguments
# appended to calls.log.
TOOL = """import json, sys
from pathlib import Path
here = Path(__file__).resolve().parents[2]
arguments = sys.argv[1:]
with open(here / "calls.log", "a", encoding="utf-8") as log:
    log.write(" ".join(arguments) + "\\n")
mode = next(word for word in arguments if word in ("-C", "--bisect", "--against"))
answers = json.loads((here / "answers.json").read_text())
answer = answers[mode]
def option(name):
    return arguments[arguments.index(name) + 1] if name in arguments else None
for name, key in (("--markdown", "markdown"), ("--json", "json"), ("-o", "figures")):
    if option(name) and answer.get(key) is not None:
        Path(option(name)).write_text(answer[key].replace("{run}", answers["run"]))
sys.stderr.write(answer.get("stderr", ""))
sys.exit(answer["status"])
"""


def answer(status, markdown=None, stderr="", figures=None):
    """What the tool gives in a mode; what it writes is marked with the run ("run-{run}")."""
    return {"status": status, "markdown": markdown, "stderr": stderr,
            "json": json.dumps({"status": status, "from": "run-{run}"}) if markdown is not None else None,
            "figures": figures}


FIGURES = '{"from": "run-{run}"}'
SAME = answer(0, "### Instructions per lookup: as before\n\nEvery case as in the baseline (run-{run}).\n",
              figures=FIGURES)
DEARER = answer(1, "### Instructions per lookup: dearer\n\n`map_lookup` is dearer: +70 a lookup (run-{run})\n",
                figures=FIGURES)
SINCE = answer(1, "1 step moved the figures, in order:\n\n  abc1234  The key built by concatenation (run-{run})\n")
NO_BUILD = answer(2, stderr="instructions: build-default holds no build of the program: build it first\n")
NO_HISTORY = answer(2, stderr="instructions: this clone is shallow, so its history is cut\n")
NO_BASE = answer(2, stderr="instructions: --against: no commit 0123456\n")


class Workspace:
    """A scratch checkout (one commit) that holds the script, the stand-in tool and the real
    bench/costs (for the summary's last step), with the stand-in CMake on PATH."""

    def __init__(self, top):
        self.top, self.tools = Path(top) / "checkout", Path(top) / "tools"
        for name in (SCRIPT, "bench/instructions.py"):
            (self.top / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(ROOT / SCRIPT, self.top / SCRIPT)
        (self.top / "bench/instructions.py").write_text(TOOL)
        (self.top / "bench/costs").symlink_to(ROOT / "bench/costs")
        (self.top / "bench/plots").mkdir()
        (self.top / "bench/plots/positions.svg").write_text("<svg/>")
        (self.top / ".gitignore").write_text("build-default/\n")
        self.tools.mkdir()
        (self.tools / "cmake").write_text(CMAKE)
        (self.tools / "cmake").chmod(0o755)
        identity = ["-c", "user.name=guard", "-c", "user.email=guard@localhost"]
        for command in (["init", "-q"], ["add", "-A"], [*identity, "commit", "-q", "-m", "the project"]):
            subprocess.run(["git", *command], cwd=self.top, check=True, capture_output=True)
        self.runs = 0

    def run(self, suite, answers, *options):
        """The script's (status, summary, standard error, the tool's calls) with these answers."""
        self.runs += 1
        (self.tools / "suite.status").write_text(str(suite))
        (self.top.parent / "answers.json").write_text(json.dumps({**answers, "run": str(self.runs)}))
        (self.top.parent / "calls.log").write_text("")
        summary = self.top.parent / f"summary-{self.runs}.md"
        env = {**os.environ, "PATH": f"{self.tools}:{os.environ['PATH']}", "GITHUB_STEP_SUMMARY": str(summary)}
        done = subprocess.run(["bash", SCRIPT, *options], cwd=self.top, env=env, capture_output=True, text=True,
                              check=False)
        return (done.returncode, summary.read_text() if summary.exists() else "", done.stderr,
                (self.top.parent / "calls.log").read_text().splitlines())

    def kept(self):
        """{name: text} of what the script keeps for the artifact."""
        folder = self.top / KEEP
        return {path.name: path.read_text() for path in sorted(folder.iterdir())} if folder.is_dir() else {}


def no_verdict(status, refusal):
    return f"No verdict (bench/instructions.py, status {status}):\n\n```\n{refusal}```\n"


@unittest.skipUnless(shutil.which("git") and shutil.which("bash"), "git and bash are needed (apt-get install git)")
class GuardSummary(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.addCleanup(self.scratch.cleanup)
        self.workspace = Workspace(self.scratch.name)

    def test_each_run_alone(self):
        """(case, the suite's status, the answers, options, the summary's parts in order, what it
        must lack, what standard error holds, the files kept)."""
        rows = [
            ("green", 0, {"-C": SAME}, (),
             ["The suite (`cmake --workflow --preset default`) passed.", "## The exact gate", SAME["markdown"]],
             ["Since when", "No verdict"], "", {"verdict.md", "verdict.json", "figures.json", "positions.svg"}),
            ("red: since when searched", 8, {"-C": DEARER, "--bisect": SINCE}, (),
             ["failed, status 8: instructions.compare canary.smoke_check", DEARER["markdown"],
              "## Since when", SINCE["markdown"]], ["No verdict"], "",
             {"verdict.md", "verdict.json", "figures.json", "since.md", "since.json", "positions.svg"}),
            ("no build: refused, said on standard error", 2, {"-C": NO_BUILD}, (),
             ["## The exact gate", no_verdict(2, NO_BUILD["stderr"])], ["Since when", "as before"],
             NO_BUILD["stderr"], {"positions.svg"}),
            ("a base that cannot be fetched", 0, {"-C": SAME, "--against": NO_BASE}, ("-B", "0123456" * 5 + "01234"),
             [SAME["markdown"], "## Against the pull request's base, 012345601234", no_verdict(2, NO_BASE["stderr"])],
             [], "guard: could not fetch 0123456", {"verdict.md", "verdict.json", "figures.json", "positions.svg"}),
        ]
        for case, suite, answers, options, holds, lacks, stderr, kept in rows:
            with self.subTest(case):
                shutil.rmtree(self.workspace.top / KEEP, ignore_errors=True)
                status, summary, said, _ = self.workspace.run(suite, answers, *options)
                self.assertEqual(status, suite, summary + said)  # the suite's status alone
                position = 0
                for part in holds:
                    part = part.replace("{run}", str(self.workspace.runs))
                    found = summary.find(part, position)
                    self.assertGreaterEqual(found, 0, f"{part!r} not after {position} in\n{summary}")
                    position = found + len(part)
                for part in lacks:
                    self.assertNotIn(part, summary)
                self.assertIn(stderr, said)
                for refusal in (answer.get("stderr") for answer in answers.values()):
                    if refusal:
                        self.assertEqual(said.count(refusal), 1, said)  # on standard error once
                self.assertEqual(set(self.workspace.kept()), kept)

    def test_a_verdict_not_given_again_is_not_the_last_run_s(self):
        """Run again in the same workspace: what this run cannot give is said so, and nothing that
        the last run wrote is shown or kept as this run's."""
        red = (8, {"-C": DEARER, "--bisect": SINCE})
        rows = [
            ("the gate refused after a red run", (2, {"-C": NO_BUILD}), no_verdict(2, NO_BUILD["stderr"]),
             {"positions.svg"}),
            ("the search refused after a red run", (8, {"-C": DEARER, "--bisect": NO_HISTORY}),
             no_verdict(2, NO_HISTORY["stderr"]), {"verdict.md", "verdict.json", "figures.json", "positions.svg"}),
            ("green after a red run", (0, {"-C": SAME}), "Every case as in the baseline",
             {"verdict.md", "verdict.json", "figures.json", "positions.svg"}),
        ]
        for case, (suite, answers), shown, kept in rows:
            with self.subTest(case):
                shutil.rmtree(self.workspace.top / KEEP, ignore_errors=True)
                self.workspace.run(*red)
                status, summary, said, _ = self.workspace.run(suite, answers)
                earlier, now = f"run-{self.workspace.runs - 1}", f"run-{self.workspace.runs}"
                self.assertEqual(status, suite)
                self.assertIn(shown, summary)
                self.assertNotIn(earlier, summary, "the last run's verdict shown as this run's")
                self.assertEqual(set(self.workspace.kept()), kept)
                for name, text in self.workspace.kept().items():
                    if name != "positions.svg":
                        self.assertIn(now, text, f"the last run's {name} kept as this run's")
                refusals = [answer["stderr"] for answer in answers.values() if answer["stderr"]]
                self.assertEqual([said.count(refusal) for refusal in refusals], [1] * len(refusals), said)

    def test_usage(self):
        for options, status, said in ((("-B", "main"), 2, "guard: -B takes a commit's 40 hex digits\n"),
                                      (("-x",), 2, "illegal option"), (("-h",), 0, "")):
            with self.subTest(options):
                status_now, _, stderr, calls = self.workspace.run(0, {}, *options)
                self.assertEqual((status_now, calls), (status, []))
                self.assertIn(said, stderr)


if __name__ == "__main__":
    unittest.main()
