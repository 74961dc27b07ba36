#!/usr/bin/env bash
# Draws the pictures of the measurements (bench/plot.py, which says how: bench/plot.sh --help).
# Exit status: 0 drawn (with -k: every picture what its data draws), 1 a stale picture, 2 an error.
command -v python3 > /dev/null || { echo "plot: python3 is not installed (apt-get install python3)" >&2; exit 2; }
exec python3 -B "$(dirname "$0")/plot.py" "$@"
