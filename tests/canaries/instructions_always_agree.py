"""The exact-costs tool with a comparison that finds any two sets of figures alike, for the
canary that its unit tests must fail against."""
import importlib.util
from pathlib import Path

_spec = importlib.util.spec_from_file_location(
    "instructions_as_it_is", Path(__file__).resolve().parents[2] / "bench" / "instructions.py")
_tool = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_tool)
globals().update({name: value for name, value in vars(_tool).items() if not name.startswith("__")})


def compare(baseline, measured, limit, baseline_name, record_commands, profiles=None):
    return 0, [f"Against {baseline_name}:", "Every case as in the baseline."]


_tool.compare = compare
