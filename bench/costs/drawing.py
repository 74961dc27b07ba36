"""The history's picture: its data written beside the build, and drawn by the project's plotting where
gnuplot is installed."""

import shutil
import subprocess
import sys
from pathlib import Path

from . import cases, figures as saved, formatting

def draw_history(directory, data, out, err):
    """The history's picture, BUILD/bench/history.svg, drawn from its data by the project's
    plotting, where gnuplot is installed. One that cannot be drawn is said, with why, on
    standard error: the tables stand, printed already, and so does the status."""
    tsv = Path(directory) / "history.tsv"
    saved.write_text(tsv, data)
    if shutil.which("gnuplot") is None:
        out.write("".join(f"{line}\n" for line in formatting.wrapped(
            f"The data of the picture is in {tsv}; gnuplot is not installed, so it is not drawn "
            "(apt-get install gnuplot-nox).")))
        return
    # plot.py by this interpreter: what plot.sh runs, without a shell and a search for python3.
    drawn = subprocess.run([sys.executable, "-B", str(cases.BENCH / "plot.py"), "-H", str(tsv), "-o", str(directory)],
                           capture_output=True, check=False, encoding="utf-8", errors="replace")
    if drawn.returncode != 0:
        said = [" ".join(line.split()) for line in drawn.stderr.splitlines()
                if line.strip() and not line.lstrip().startswith("Warning:")]
        why = said[-1] if said else f"status {drawn.returncode}"
        err.write("".join(f"{line}\n" for line in formatting.wrapped(
            f"instructions: the history's picture could not be drawn ({why}); its data is in {tsv}")))
        return
    out.write(f"The picture: {Path(directory) / 'history.svg'}\n")
