"""The cases, from the header that the companion, the driver and the pictures share."""

import re
from pathlib import Path

from .refusal import Refusal

BENCH = Path(__file__).resolve().parents[1]
ROOT = BENCH.parent
PROGRAM = "test_ro_vek_0001.cpp"  # the program's source, at the top of the source tree


def constant(text, name, where):
    """The initializer of `name` in C++ source text: `name = VALUE;` or `name = {{...}};`."""
    found = re.search(r"\b%s\s*=\s*(\{\{.*?\}\}|\{[^}]*\}|[^;]*);" % re.escape(name), text, re.S)
    if not found:
        raise Refusal(f"{where} does not define {name}")
    return found.group(1)


def read_cases(header, program):
    """Each case as (name, lookup, position, kind), in the driver's order, from the texts of
    lookup_cases.h and the program: kind is "found", "absent" (past the table's last entry)
    or "workload", whose position is the workload's mean. Also the number of events."""
    events = int(constant(program, "kEvents", "the program"))
    lookups = re.findall(r'\{"([a-z_]+)",', constant(header, "kLookups", "lookup_cases.h"))
    positions = [int(p) for p in re.findall(r"\d+", constant(header, "kPositions", "lookup_cases.h"))]
    mean = int(constant(header, "kWorkloadMeanPosition", "lookup_cases.h"))
    if not lookups or not positions:
        raise Refusal("lookup_cases.h names no lookup or no position")
    cases = []
    for lookup in lookups:
        for position in positions:
            kind = "found" if position <= events else "absent"
            cases.append((f"{lookup}/position:{position}", lookup, position, kind))
        cases.append((f"{lookup}/workload", lookup, mean, "workload"))
    return cases, events


def project_cases():
    return read_cases((BENCH / "lookup_cases.h").read_text(encoding="utf-8"),
                      (ROOT / PROGRAM).read_text(encoding="utf-8"))


def lookup_function(case):
    """The function that a case's name calls, as callgrind's demangled names write it: the
    lookups take the name as `const char *`, demangled `char const*`."""
    return case.split("/")[0] + "(char const*)"


def workload_size():
    """The number of names in the workload, B, as the program defines it."""
    return int(constant((ROOT / PROGRAM).read_text(encoding="utf-8"), "kQueries", "the program"))
