#!/usr/bin/env python3
"""Exact costs: each lookup's instructions under callgrind, saved, compared and recorded.
The tool is the package bench/costs; `bench/instructions.py --help` explains every option."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from costs.cli import run  # noqa: E402  pylint: disable=wrong-import-position

if __name__ == "__main__":
    sys.exit(run())
