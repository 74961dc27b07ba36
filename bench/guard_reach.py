#!/usr/bin/env python3
"""How much slower the index may become before the guard fires. Runs the program with the
slow_hash library preloaded, making every string hash a set number of nanoseconds dearer, a few
times at each step, and prints a table: each run's ratio and verdict, and the scan's and the
index's cost per lookup (their spans over 800 000 lookups), averaged over the runs.

  bench/guard_reach.py [-b BUILD_DIR] [-r RUNS] [-o FILE] [EXTRA_NS ...]

BUILD_DIR holds a build of the program and its tests (default build-default, as made by
`cmake --workflow --preset default`), RUNS is the runs at each step (default 3) and the steps
default to 0 25 50 75 100 150 200. FILE, if given, receives every run as a line of tab-separated
data (extra_ns, run, linear_us, map_us, ratio, verdict) under a header line and a first line
"# host: CPU, N cores" that names the machine, for bench/plot.sh. Before any figure it proves
that the slowed hash is in effect, and refuses otherwise. Run it on a quiet machine: it takes
about RUNS x 2 s a step. Steps are taken in increasing order. Exit status: 0 measured, 1 refused,
2 no build, or runs or steps that cannot be measured (fewer than 1 run, a negative step).
"""

import argparse
import os
import re
import subprocess
import sys
from pathlib import Path

LINE = re.compile(r"^(PASS|FAIL)  ro-vek-0001  N=544 B=800  linear=([0-9]+) us  "
                  r"map=([0-9]+) us  ratio=([0-9.]+)x$")
LOOKUPS_A_RUN = 800_000
PROOF_NS = 1000  # the extra cost that proves the library is in effect


class Refusal(Exception):
    pass


def judge_run(extra, stdout, stderr):
    """One run's (verdict, linear_us, map_us, ratio) from what it printed, or a refusal: a
    loader that could not preload the library says so on stderr, and then nothing is slowed."""
    if "LD_PRELOAD" in stderr:
        raise Refusal(f"the slowed hash was not loaded: {stderr.strip()}")
    found = LINE.match(stdout.rstrip("\n"))
    if not found:
        said = f"; it said: {stderr.strip()}" if stderr.strip() else ""
        raise Refusal(f"unexpected output at {extra} ns: '{stdout.rstrip()}'{said}")
    verdict, linear, index, ratio = found.groups()
    return verdict, int(linear), int(index), ratio


def prove_in_effect(run):
    """The slowed hash is in effect when a microsecond more a hash makes the index's span at
    least the 0.8 s that its 800 000 hashes add."""
    _, _, index, _ = run(PROOF_NS)
    if index < PROOF_NS * LOOKUPS_A_RUN // 1000:
        raise Refusal(f"with every hash {PROOF_NS} ns dearer the index took {index} us, not the "
                      "800 000 us that 800 000 hashes add: the slowed hash is not in effect")


HEADER = f"{'extra ns':<9}  {'ratio of each run':<30}  {'scan/lookup':<12}  index/lookup"


def step_line(runs):
    """A step's runs, each (extra_ns, run, verdict, linear_us, map_us, ratio), as a line of the
    table: each run's ratio and verdict, and the mean cost of a lookup of each kind."""
    ratios = "".join(f"{row[5]} {row[2]}  " for row in runs)
    # Spans in microseconds over 800 000 lookups: nanoseconds a lookup are the span over 800.
    scan_ns = sum(row[3] for row in runs) / len(runs) / 800
    return f"+{runs[0][0]:<8}  {ratios:<30}  {f'{scan_ns:.0f} ns':<12}  {index_ns(runs)} ns"


def index_ns(runs):
    return f"{sum(row[4] for row in runs) / len(runs) / 800:.1f}"


def conclusion(rows):
    """From which step on every run failed, and what the index then cost: against its unslowed
    cost where step 0 was measured."""
    steps = [[row for row in rows if row[0] == extra] for extra in sorted(dict.fromkeys(r[0] for r in rows))]
    failing = None
    for runs in steps:
        failing = (failing or runs) if all(row[2] == "FAIL" for row in runs) else None
    if not failing:
        return "No step made every run fail: try larger steps."
    slow = index_ns(failing)
    if steps[0][0][0] != 0:
        return (f"Every run fails from +{failing[0][0]} ns a hash on: the index then costs {slow} ns a "
                "lookup (step 0 was not measured, so nothing says what it costs unslowed).")
    base = index_ns(steps[0])
    return (f"Every run fails from +{failing[0][0]} ns a hash on: the index then costs {slow} ns a "
            f"lookup, {float(slow) / float(base):.1f} times its {base} ns unslowed (+0).")


def checked_steps(runs, steps):
    """The runs and steps that can be measured, the steps in increasing order without repeats,
    and a note if they were given otherwise; or a refusal."""
    if runs < 1:
        raise Refusal(f"-r takes the runs at each step, 1 or more, not {runs}")
    negative = [step for step in steps if step < 0]
    if negative:
        raise Refusal(f"a step is the extra nanoseconds a hash, 0 or more, not {negative[0]}")
    ordered = sorted(set(steps))
    note = None if ordered == list(steps) else "steps taken in order: " + " ".join(map(str, ordered))
    return ordered, note


def data(rows, host):
    header = f"# host: {host}\nextra_ns\trun\tlinear_us\tmap_us\tratio\tverdict\n"
    return header + "".join(f"{extra}\t{number}\t{linear}\t{index}\t{ratio}\t{verdict}\n"
                            for extra, number, verdict, linear, index, ratio in rows)


def host_name():
    model = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    return f"{model}, {os.cpu_count()} cores"


def runner(program, library):
    """A run of the program with the library preloaded by its bare name, found through
    LD_LIBRARY_PATH: the loader splits LD_PRELOAD at spaces, and the build's path may hold one."""
    library_path = ":".join(filter(None, [str(library.parent), os.environ.get("LD_LIBRARY_PATH")]))

    def run(extra):
        # A failing run aborts after printing its line.
        environment = dict(os.environ, SLOW_HASH_EXTRA_NS=str(extra), LD_PRELOAD=library.name,
                           LD_LIBRARY_PATH=library_path)
        done = subprocess.run([str(program)], env=environment, capture_output=True, text=True,
                              check=False)
        return judge_run(extra, done.stdout, done.stderr)

    return run


def parser():
    """The command line, its names those of the usage line that the module's text gives."""
    made = argparse.ArgumentParser(prog="bench/guard_reach.py", usage=__doc__.split("\n\n")[1].strip()
                                   .replace("bench/guard_reach.py", "%(prog)s", 1),
                                   description=__doc__.split("\n\n")[0])
    made.add_argument("-b", dest="build", metavar="BUILD_DIR", default="build-default",
                      help="the build tree with the program and its tests (default: build-default)")
    made.add_argument("-r", dest="runs", metavar="RUNS", type=int, default=3, help="runs at each step (default: 3)")
    made.add_argument("-o", dest="output", metavar="FILE", help="also save every run as tab-separated data")
    made.add_argument("steps", metavar="EXTRA_NS", nargs="*", type=int, default=[0, 25, 50, 75, 100, 150, 200],
                      help="extra nanoseconds a hash (default: 0 25 50 75 100 150 200)")
    return made


def main(argv):
    args = parser().parse_args(argv)
    try:
        args.steps, note = checked_steps(args.runs, args.steps)
    except Refusal as refusal:
        print(f"guard_reach: {refusal}", file=sys.stderr)
        return 2
    if note:
        print(note)
    program = Path(args.build) / "test_ro_vek_0001"
    library = Path(args.build) / "tests" / "libslow_hash.so"
    for file in (program, library):
        if not file.exists():
            print(f"guard_reach: no {file}: build it first (cmake --workflow --preset default), or name "
                  "another build tree with -b", file=sys.stderr)
            return 2
    run = runner(program.resolve(), library.resolve())
    rows = []
    try:
        prove_in_effect(run)
        print(HEADER, flush=True)
        for extra in args.steps:
            runs = [(extra, number, *run(extra)) for number in range(1, args.runs + 1)]
            print(step_line(runs), flush=True)
            rows += runs
    except Refusal as refusal:
        print(f"guard_reach: {refusal}", file=sys.stderr)
        return 1
    print(conclusion(rows))
    if args.output:
        Path(args.output).write_text(data(rows, host_name()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
