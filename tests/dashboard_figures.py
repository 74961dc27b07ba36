#!/usr/bin/env python3
"""Whether a dashboard run's Test.xml holds the right figures: linear_us and map_us are the two
spans of the report line that the benchmark case printed, and ratio their quotient within its
one decimal (9999.0 for an index span of 0); linear_instructions and map_instructions are the
workload's figures in the saved exact costs, and instruction_ratio their quotient within its
two decimals.

  tests/dashboard_figures.py TEST_XML INSTRUCTIONS_JSON

Exit status: 0 right, 1 naming each wrong or missing figure, 2 for a missing or unreadable file.
"""

import json
import re
import sys
import xml.etree.ElementTree as ElementTree
from decimal import Decimal, InvalidOperation

GUARD_TEST, COUNTS_TEST = "process.benchmark", "instructions.figures"


def measurements(test_xml, test):
    """A test's numeric measurements in Test.xml as {name: text}, and its output."""
    for element in ElementTree.fromstring(test_xml).iter("Test"):
        if element.findtext("Name") == test:
            figures = {m.get("name"): (m.findtext("Value") or "").strip()
                       for m in element.iter("NamedMeasurement") if m.get("type") == "numeric/double"}
            return figures, element.findtext("Results/Measurement/Value") or ""
    return {}, ""


def number(figures, name, faults):
    """The figure as a Decimal, or None with the fault named."""
    text = figures.get(name)
    if text is None:
        faults.append(f"{name}: missing")
        return None
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)?", text):
        faults.append(f'{name}: not a number: "{text}"')
        return None
    return Decimal(text)


def faults(guard, output, counts, saved):
    """Each figure that is missing, not a number or not the one its source says."""
    found = []
    linear, index, ratio = (number(guard, name, found) for name in ("linear_us", "map_us", "ratio"))
    line = re.search(r"linear=([0-9]+) us  map=([0-9]+) us", output)
    if not line:
        found.append("the benchmark case printed no report line")
    else:
        for name, figure, printed in (("linear_us", linear, line.group(1)), ("map_us", index, line.group(2))):
            if figure is not None and figure != Decimal(printed):
                found.append(f"{name} is {figure}, the line says {name.split('_')[0]}={printed} us")
    if None not in (linear, index, ratio):
        if index == 0 and ratio != Decimal("9999.0"):
            found.append(f"ratio is {ratio}, not 9999.0 for an index span of 0 us")
        elif index > 0 and abs(ratio - linear / index) > Decimal("0.05"):
            found.append(f"ratio is {ratio}, not linear_us / map_us = {linear / index:.4f}")

    scan, lookup, quotient = (number(counts, name, found)
                              for name in ("linear_instructions", "map_instructions", "instruction_ratio"))
    for name, figure, case in (("linear_instructions", scan, "linear_lookup/workload"),
                               ("map_instructions", lookup, "map_lookup/workload")):
        if figure is not None and figure != saved.get(case):
            found.append(f"{name} is {figure}, the saved figure {saved.get(case)}")
    if None not in (scan, lookup, quotient) and lookup > 0 and abs(quotient - scan / lookup) > Decimal("0.005"):
        found.append(f"instruction_ratio is {quotient}, not their quotient {scan / lookup:.4f}")
    return found


def saved_workload(text):
    cases = json.loads(text, parse_float=Decimal)["cases"]
    return {case["name"]: Decimal(case["instructions_per_lookup"]) for case in cases
            if case["name"].endswith("/workload")}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    try:
        with open(argv[0], encoding="utf-8") as test_xml, open(argv[1], encoding="utf-8") as saved:
            xml, figures = test_xml.read(), saved_workload(saved.read())
        guard, output = measurements(xml, GUARD_TEST)
        counts, _ = measurements(xml, COUNTS_TEST)
    except (OSError, ValueError, KeyError, TypeError, InvalidOperation, ElementTree.ParseError) as error:
        print(f"dashboard_figures: {error}", file=sys.stderr)
        return 2
    found = faults(guard, output, counts, figures)
    if found:
        sys.stderr.write("".join(f"dashboard_figures: {fault}\n" for fault in found))
        return 1
    print("dashboard_figures: every figure is a number, and the one its source says")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
