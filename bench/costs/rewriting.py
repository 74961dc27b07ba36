"""What quotes the baselines written again after a recording: the documents' figures (bench/documents.py
--write) and the pictures (bench/plot.sh), from the new data."""

import shutil
import subprocess
import sys

from . import cases

def write_documents(out, err):
    """After -U: the figures that the documents quote, and the pictures, from the new data."""
    written = subprocess.run([sys.executable, "-B", str(cases.BENCH / "documents.py"), "--write"],
                             capture_output=True, check=False, encoding="utf-8", errors="replace")
    out.write(written.stdout)
    err.write(written.stderr)
    status = written.returncode
    if shutil.which("gnuplot") is None:
        out.write("gnuplot is not installed, so the pictures are not drawn again: bench/plot.sh draws them\n")
        return status
    # plot.py by this interpreter, as plot.sh would run it.
    drawn = subprocess.run([sys.executable, "-B", str(cases.BENCH / "plot.py")], capture_output=True, check=False,
                           encoding="utf-8", errors="replace")
    out.write(drawn.stdout)
    err.write(drawn.stderr)
    return status or (2 if drawn.returncode else 0)
