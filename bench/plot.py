#!/usr/bin/env python3
"""Draws the pictures of the measurements as SVG with gnuplot and bench/plot.gp: reach.svg, every
run of guard_reach.py (reach.tsv: the ratio against the extra cost of a hash), and positions.svg,
each lookup's instructions by the name's position (bench/baselines/default.json); and, with -H,
the history's picture with bench/history.gp. bench/plot.sh runs it.

  bench/plot.sh [-d DIR] [-o OUT_DIR]       draw from the files saved in DIR (default: bench/plots,
                                            where they are committed) into OUT_DIR (default: DIR)
  bench/plot.sh -m [-b BUILD_DIR] [-d DIR]  measure the reach anew with guard_reach.py into DIR
                                            first (about a minute, on a quiet core: taskset -c 3),
                                            from BUILD_DIR (build-default)
  bench/plot.sh -k [-d DIR]                 check: draw into a scratch folder, fail unless each
                                            picture in DIR is what its data draws
  bench/plot.sh -H TSV [-o OUT_DIR]         draw history.svg from TSV (bench/instructions.py
                                            --history writes it), into TSV's folder

Exit status: 0 drawn (with -k: every picture what its data draws), 1 a stale picture, 2 an error.
"""

import argparse
import filecmp
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
# pylint: disable=wrong-import-position
from costs.cases import project_cases  # noqa: E402
from costs.figures import decimal_text, read_figures  # noqa: E402
from costs.refusal import Refusal  # noqa: E402

BENCH = Path(__file__).resolve().parent
PICTURES = ("reach", "positions")
LOOKUPS = ("linear_lookup", "map_lookup")
KINDS = ("found", "absent", "workload")


class Stale(Exception):
    """A committed picture that its data does not draw."""


class Failed(Exception):
    """gnuplot failed, and said why already, or this says it."""


def gnuplot_text(value):
    """A value as a gnuplot string in single quotes, in which a quote is written twice."""
    return "'" + str(value).replace("'", "''") + "'"


def assignments(values):
    """gnuplot's -e text that sets each variable: a text quoted, a number as it is."""
    return "; ".join(f"{name}={value if isinstance(value, (int, float)) else gnuplot_text(value)}"
                     for name, value in values.items())


def host_of(reach_text):
    """The machine that the reach was measured on, from its "# host: " line ("" if none)."""
    return next((line[len("# host: "):] for line in reach_text.splitlines() if line.startswith("# host: ")), "")


def without_comments(reach_text):
    """The reach's rows as gnuplot reads them: its header line and runs, without the # lines."""
    return "".join(line for line in reach_text.splitlines(keepends=True) if not line.startswith("#"))


def series(listed, figures):
    """{(lookup, kind): "position<TAB>figure" lines} of each lookup's cases of each kind: a name
    found, a name the table lacks (looked for past its last entry), and the workload at its mean
    position; refused where a baseline lacks any of them."""
    found = {c["name"]: c["instructions_per_lookup"] for c in figures["cases"]}
    drawn = {}
    for name, lookup, position, kind in listed:
        if name in found:
            drawn.setdefault((lookup, kind), []).append(f"{position}\t{decimal_text(found[name])}\n")
    for lookup in LOOKUPS:
        for kind in KINDS:
            if not drawn.get((lookup, kind)):
                raise Refusal(f"the baseline lacks the {kind} cases of {lookup}")
    return {key: "".join(rows) for key, rows in drawn.items()}


def gnuplot(values, script):
    """Runs gnuplot on one of the project's scripts with its variables set, its words on
    standard error; where it fails, they are the last words said, or else its status is."""
    ran = subprocess.run(["gnuplot", "-e", assignments(values), str(script)], capture_output=True, check=False,
                         encoding="utf-8", errors="replace")
    sys.stderr.write(ran.stderr)
    if ran.returncode != 0:
        raise Failed("" if ran.stderr.strip() else f"gnuplot failed on {script.name} (status {ran.returncode})")


def finished(picture):
    """Refuses a picture that gnuplot did not finish."""
    try:
        whole = "</svg>" in picture.read_text(encoding="utf-8", errors="replace")
    except OSError:
        whole = False
    if not whole:
        raise Refusal(f"gnuplot did not finish {picture}")


def draw_history(tsv, out):
    tsv = Path(tsv)
    out = Path(out) if out else tsv.parent
    if not tsv.is_file():
        raise Refusal(f"no {tsv}: bench/instructions.py --history writes it")
    gnuplot({"data": str(tsv), "out": str(out)}, BENCH / "history.gp")
    finished(out / "history.svg")
    print(f"drew {out / 'history.svg'}")


def draw(data, out, baseline, scratch):
    """reach.svg and positions.svg from DIR's reach and the baseline, into `out`."""
    reach = data / "reach.tsv"
    if not reach.is_file():
        raise Refusal(f"no {reach}: measure it with -m")
    out.mkdir(parents=True, exist_ok=True)
    text = reach.read_text(encoding="utf-8")
    (scratch / "reach.tsv").write_text(without_comments(text), encoding="utf-8")
    listed, _ = project_cases()
    drawn = series(listed, read_figures(baseline))
    for (lookup, kind), rows in drawn.items():
        (scratch / f"{lookup}.{kind}.tsv").write_text(rows, encoding="utf-8")
    positions = ",".join(row.split("\t")[0] for row in drawn[("linear_lookup", "found")].splitlines())
    mean = int(drawn[("linear_lookup", "workload")].split("\t")[0])
    gnuplot({"out": str(out), "data": str(scratch), "host": host_of(text), "positions": positions, "mean": mean},
            BENCH / "plot.gp")
    for picture in PICTURES:
        finished(out / f"{picture}.svg")


def parser():
    made = argparse.ArgumentParser(prog="bench/plot.sh", description=__doc__.split("\n\n")[0],
                                   epilog=__doc__.split("\n\n", 1)[1],
                                   formatter_class=argparse.RawDescriptionHelpFormatter)
    made.add_argument("-d", dest="data", metavar="DIR", default=str(BENCH / "plots"),
                      help="the folder of the saved data, reach.tsv (default: bench/plots)")
    made.add_argument("-o", dest="out", metavar="OUT_DIR", help="draw into OUT_DIR (default: DIR, or TSV's folder)")
    made.add_argument("-b", dest="build", metavar="BUILD_DIR", default="build-default",
                      help="with -m, the build tree whose program is measured (default: build-default)")
    made.add_argument("-m", dest="measure", action="store_true",
                      help="measure the reach anew into DIR with guard_reach.py first")
    made.add_argument("-k", dest="check", action="store_true",
                      help="check: fail unless each picture in DIR is what its data draws")
    made.add_argument("-H", dest="history", metavar="TSV", help="draw history.svg from TSV")
    return made


def usage_error(made, message):
    made.print_usage(sys.stderr)
    sys.stderr.write(f"plot: {message}\n")
    return 2


def main(argv):
    made = parser()
    try:
        args = made.parse_args(argv)
    except SystemExit as stopped:
        return 0 if stopped.code == 0 else 2
    if args.check and (args.measure or args.out):
        return usage_error(made, "-k draws into a scratch folder: it takes neither -m nor -o")
    if args.history and (args.check or args.measure):
        return usage_error(made, "-H takes neither -k nor -m")
    try:
        if shutil.which("gnuplot") is None:
            raise Refusal("gnuplot is not installed (apt-get install gnuplot-nox)")
        if args.history:
            draw_history(args.history, args.out)
            return 0
        data = Path(args.data)
        with tempfile.TemporaryDirectory() as scratch:
            if args.measure:
                data.mkdir(parents=True, exist_ok=True)
                measured = subprocess.run([sys.executable, "-B", str(BENCH / "guard_reach.py"), "-b", args.build,
                                           "-o", str(data / "reach.tsv")], check=False)
                if measured.returncode != 0:
                    raise Refusal(f"guard_reach.py could not measure the reach (status {measured.returncode})")
            out = Path(scratch, "drawn") if args.check else Path(args.out or data)
            draw(data, out, BENCH / "baselines" / "default.json", Path(scratch))
            for picture in PICTURES:
                drawn, committed = out / f"{picture}.svg", data / f"{picture}.svg"
                if not args.check:
                    print(f"drew {drawn}")
                    continue
                if not committed.is_file():
                    raise Stale(f"{committed} is missing: draw it with bench/plot.sh and commit it")
                if not filecmp.cmp(drawn, committed, shallow=False):
                    raise Stale(f"{committed} is not what its data draws: draw it again with bench/plot.sh "
                                "(bench/instructions.py -U does, after recording the baselines)")
                print(f"{committed} is what its data draws")
    except Failed as failed:
        if str(failed):
            print(f"plot: {failed}", file=sys.stderr)
        return 2
    except Stale as stale:
        print(f"plot: {stale}", file=sys.stderr)
        return 1
    except (Refusal, OSError) as error:
        print(f"plot: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
