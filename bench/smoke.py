#!/usr/bin/env python3
"""The companion's smoke check: runs lookup_benchmark briefly, a few repetitions of every case,
and fails unless every case of lookup_cases.h ran without error and reported a time, each
workload case its time per lookup, per_lookup times the 800 names is the workload's time per
iteration of the same run, within 10%, and the scan at position 544 costs at least 20 times
its cost at 1 (about 400 times on a quiet machine), on each case's fastest repetition, every
time in seconds whatever unit the report gives it in. No
bound is near enough to what load can do to a time to be crossed by load alone: where the
index's times at 272 and 544 differed by twice under full load, the index's flatness is held
exactly by the instruction counts instead (bench/instructions.py -s). The case names are what
people filter on.

  bench/smoke.py BENCHMARK     run the companion and check its report
  bench/smoke.py -r REPORT     check a report saved with --benchmark_format=json

Exit status: 0 sound, 1 naming each fault (a companion that failed among them, in its own
words), 2 for a report that cannot be read or a companion that could not be run.
"""

import argparse
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from costs.cases import project_cases, workload_size  # noqa: E402  pylint: disable=wrong-import-position

REPETITIONS = 5
SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


class Unreadable(Exception):
    pass


def read_report(text):
    """The runs of a Google Benchmark JSON report, each repetition of each case (aggregates
    left out), as dictionaries."""
    try:
        runs = json.loads(text)["benchmarks"]
        if not isinstance(runs, list) or not all(isinstance(run, dict) and "name" in run for run in runs):
            raise TypeError("not a list of named runs")
    except (ValueError, KeyError, TypeError) as error:
        raise Unreadable(f"not a report of Google Benchmark's: {error!r}") from None
    return [run for run in runs if run.get("run_type", "iteration") == "iteration"]


def number(run, key):
    value = run.get(key)
    return value if isinstance(value, (int, float)) and not isinstance(value, bool) else 0


def seconds_of(run, key="real_time"):
    """A run's time in seconds, whatever unit the report gives it in."""
    return number(run, key) * SECONDS[run.get("time_unit", "ns")]


def faults(runs, case_names):
    """What is wrong with the report, one line each."""
    found = []
    named = {}
    for run in runs:
        named.setdefault(run.get("run_name", run["name"]), []).append(run)
    found += [f"{name}: did not run" for name in case_names if name not in named]
    fastest = {}
    for name, repetitions in named.items():
        errors = [run for run in repetitions if run.get("error_occurred")]
        if errors:
            found.append(f"{name}: {errors[0].get('error_message', 'an error')}")
            continue
        if not all(number(run, "real_time") > 0 for run in repetitions):
            found.append(f"{name}: no time reported")
            continue
        if name.endswith("/workload") and not all(number(run, "per_lookup") > 0 for run in repetitions):
            found.append(f"{name}: no time per lookup reported")
            continue
        if not all(run.get("time_unit", "ns") in SECONDS for run in repetitions):
            found.append(f"{name}: a time in a unit that is none of {', '.join(SECONDS)}")
            continue
        fastest[name] = min(repetitions, key=seconds_of)

    def time(name):
        return seconds_of(fastest[name]) if name in fastest else None

    scan_1, scan_544 = time("linear_lookup/position:1"), time("linear_lookup/position:544")
    if scan_1 and scan_544 and scan_544 < 20 * scan_1:
        found.append("linear_lookup/position:544: not 20 times the time at position 1")
    for name in ("linear_lookup/workload", "map_lookup/workload"):
        run = fastest.get(name)
        if run is None:
            continue
        seconds = number(run, "cpu_time") * SECONDS[run.get("time_unit", "ns")]
        queries = workload_size()
        if seconds > 0 and not 0.9 <= run["per_lookup"] * queries / seconds <= 1.1:
            found.append(f"{name}: per_lookup {run['per_lookup']} s times {queries} is not the "
                         f"{seconds} s of an iteration")
    return found


class CouldNotRun(Exception):
    pass


class Failed(Exception):
    pass


def run_companion(benchmark):
    """The companion's JSON report of a short run. Refuses, with the companion's own last words,
    one that could not be run (not there, not a program: the shell's 126 and 127) as no
    verdict, and one that failed as a fault."""
    try:
        done = subprocess.run([benchmark, "--benchmark_min_time=0.01", "--benchmark_format=json",
                               f"--benchmark_repetitions={REPETITIONS}"],
                              capture_output=True, check=False, encoding="utf-8", errors="replace")
    except OSError as error:
        raise CouldNotRun(f"{benchmark} could not be run: {error.strerror}") from None
    words = (done.stderr.strip().splitlines() or ["no message"])[-3:]
    if done.returncode in (126, 127):
        raise CouldNotRun(f"{benchmark} could not be run (status {done.returncode}): " + " / ".join(words))
    if done.returncode != 0:
        raise Failed(f"{benchmark} failed (status {done.returncode}): " + " / ".join(words))
    return done.stdout


def main(argv, out=sys.stdout, err=sys.stderr):
    parser = argparse.ArgumentParser(prog="bench/smoke.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("benchmark", nargs="?", help="the lookup_benchmark program to run")
    parser.add_argument("-r", dest="report", help="check this saved report instead of running one")
    args = parser.parse_args(argv)
    if bool(args.benchmark) == bool(args.report):
        parser.error("give BENCHMARK or -r REPORT")
    try:
        if args.report:
            text = Path(args.report).read_text(encoding="utf-8")
        else:
            text = run_companion(args.benchmark)
        runs = read_report(text)
    except Failed as error:
        err.write(f"smoke: {error}\n")
        return 1
    except (OSError, Unreadable, CouldNotRun) as error:
        err.write(f"smoke: {error}\n")
        return 2
    for run in runs:
        out.write(f"{run['name']}: {run.get('real_time')} {run.get('time_unit', '')}\n")
    found = faults(runs, [name for name, *_ in project_cases()[0]])
    err.write("".join(f"{fault}\n" for fault in found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
