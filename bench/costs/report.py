"""A verdict printed: as text for a terminal and a test's log, as a Markdown table for a pull
request's summary, and as JSON for other tools. Nothing here decides anything."""

import json
import shlex
from decimal import Decimal
from fractions import Fraction

from .figures import Refusal, decimal_text
from .verdict import groups, split_build


def figure(value):
    return "" if value is None else decimal_text(value)


def signed(value):
    text = decimal_text(value)
    return text if text.startswith("-") else "+" + text


def percent(case):
    """The change as a percentage, three decimals, computed exactly."""
    scaled = case.percent * 1000
    rounded = (abs(scaled.numerator) * 2 + scaled.denominator) // (2 * scaled.denominator)
    sign = "-" if scaled < 0 else "+"
    return f"{sign}{rounded // 1000}.{rounded % 1000:03d}%"


def change(case):
    return "0" if case.outcome == "same" else f"{signed(case.change)} ({percent(case)})"


def limit_text(verdict):
    return f" by more than {decimal_text(verdict.limit)}%" if verdict.limit else ""


def shown_value(value):
    return "not recorded" if value is None else json.dumps(value, ensure_ascii=False)


def part_name(part):
    return f"{part.function}, its own code" if part.own else part.function


def part_row(part):
    """A moved part: its name, instructions a lookup before and now, the change, and its calls
    a lookup before and now; a part that appeared or vanished says so."""
    if part.appeared:
        return (part_name(part), "(none)", figure(part.now), signed(part.change),
                f"appeared, calls a lookup: {figure(part.calls_now)}")
    if part.vanished:
        return (part_name(part), figure(part.before), "(none)", signed(part.change),
                f"vanished, calls a lookup before: {figure(part.calls_before)}")
    calls = (f"calls a lookup: {figure(part.calls_before)} -> {figure(part.calls_now)}"
             if part.calls_before != part.calls_now else f"calls a lookup: {figure(part.calls_now)}")
    return part_name(part), figure(part.before), figure(part.now), signed(part.change), calls


def breakdown(verdict):
    """The lines that say, under the cases that moved, which parts and lines moved."""
    moved = [case for case in verdict.cases if case.moved]
    if not moved:
        return []
    lines = ["Where the instructions went, a lookup's in each part (baseline -> now):"]
    for names, case in groups(moved):
        lines.append(f"  {', '.join(names)}:")
        if case.parts is None:
            lines.append("    no parts to compare: a side was recorded without them (record it again)")
        else:
            rows = [part_row(part) for part in case.parts]
            width = max(len(row[0]) for row in rows) if rows else 0
            lines += [f"    {row[0]:<{width}}  {row[1]:>10} -> {row[2]:<10} {row[3]:>10}  {row[4]}"
                      for row in rows]
            if not rows:
                lines.append("    no part moved")
        if case.lines is None:
            lines.append("    its own code by line: not compared, a side was built without debug information")
        elif case.lines:
            lines.append("    its own code by line (file:line, baseline -> now):")
            width = max(len(line.where) for line in case.lines)
            lines += [f"      {line.where:<{width}}  {figure(line.before) or '(none)':>10} -> "
                      f"{figure(line.now) or '(none)':<10} {signed(line.change):>10}" for line in case.lines]
    for side, kept in (("now", [c.profile for c in moved if c.profile]),
                       ("in the baseline", [c.baseline_profile for c in moved if c.baseline_profile])):
        if kept:
            lines.append(f"The whole profile of each case {side}, for deeper digging:")
            lines += [f"  callgrind_annotate --inclusive=yes {shlex.quote(path)}" for path in kept]
    return lines


def text(verdict):
    """The verdict as the lines a terminal shows."""
    lines = [verdict.note] if verdict.note else []
    lines.append(f"Against {verdict.against}:")
    lines.append(f"{'case':<28}  {'baseline':>14}  {'now':>14}  change")
    lines += [f"{case.name:<28}  {figure(case.before):>14}  {figure(case.now):>14}  {change(case)}"
              for case in verdict.cases]
    if verdict.status == 0:
        if verdict.equal:
            lines.append("Every case as in the baseline.")
            if verdict.differences:
                lines.append("The same figures on a toolchain that differs in " + "; ".join(
                    difference_text(d) for d in verdict.differences) + ".")
        else:
            lines.append(f"No case differs{limit_text(verdict)}.")
            if verdict.rebuilt:
                lines.append("Note: a library was rebuilt: " + "; ".join(difference_text(d) for d in verdict.rebuilt) + ".")
        return lines
    if verdict.status == 77:
        lines.append("Not compared: the figures differ, and the baseline was measured on another "
                     "toolchain, so the difference need not be the code's:")
        lines += [f"  {difference_text(d)}" for d in verdict.deciding]
        lines += breakdown(verdict)
        lines.append("Record this toolchain's figures, review them and commit them:")
        lines += [f"  {command}" for command in verdict.record_commands]
        return lines
    if verdict.dearer:
        lines.append(f"Dearer{limit_text(verdict)}, a regression unless the change meant it: "
                     f"{' '.join(c.name for c in verdict.dearer)}.")
    if verdict.cheaper:
        lines.append(f"Cheaper{limit_text(verdict)}: {' '.join(c.name for c in verdict.cheaper)}. "
                     "Keep the gain: record the new figures.")
    lines += breakdown(verdict)
    if verdict.rebuilt:
        lines.append("Note: a library was rebuilt, and a rebuilt library can move a figure: judge "
                     "whether the code or the library moved these cases.")
        lines += [f"  {difference_text(d)}" for d in verdict.rebuilt]
    if verdict.record_commands:
        lines.append("To take these figures as the baseline, record them, review the difference and commit it:")
        lines += [f"  {command}" for command in verdict.record_commands]
    return lines


def difference_text(difference):
    if difference.rebuilt:
        return (f"{difference.key}: build-id {split_build(difference.there)[1]} there, "
                f"{split_build(difference.here)[1]} here")
    return f"{difference.key}: {shown_value(difference.there)} there, {shown_value(difference.here)} here"


OUTCOME = {0: "as in the baseline", 1: "differs", 77: "not compared: another toolchain"}


def markdown(verdict):
    """A pull request's summary: the verdict, a table of every case, and under it a table of
    the parts that moved."""
    word = "differs" if verdict.status == 1 else OUTCOME[verdict.status]
    if verdict.status == 0 and not verdict.equal:
        word = f"no case differs{limit_text(verdict)}"
    out = [f"### Instructions per lookup against {verdict.against}: {word}", ""]
    if verdict.note:
        out += [verdict.note, ""]
    out += ["| case | baseline | now | change |", "|---|---:|---:|---:|"]
    out += [f"| `{case.name}` | {figure(case.before)} | {figure(case.now)} | {change(case)} |"
            for case in verdict.cases]
    if verdict.deciding:
        out += ["", "Toolchain: " + "; ".join(difference_text(d) for d in verdict.deciding)]
    moved = [case for case in verdict.cases if case.moved and case.parts]
    if moved:
        out += ["", "| cases | part | baseline | now | change | calls a lookup |", "|---|---|---:|---:|---:|---|"]
        for names, case in groups(moved):
            for part in case.parts:
                row = part_row(part)
                out.append(f"| {', '.join(f'`{n}`' for n in names)} | `{row[0]}` | {row[1]} | {row[2]} "
                           f"| {row[3]} | {row[4]} |")
        lines = [(names, line) for names, case in groups(moved) for line in case.lines or ()]
        if lines:
            out += ["", "| cases | line | baseline | now | change |", "|---|---|---:|---:|---:|"]
            out += [f"| {', '.join(f'`{n}`' for n in names)} | `{line.where}` | {figure(line.before)} "
                    f"| {figure(line.now)} | {signed(line.change)} |" for names, line in lines]
    return "\n".join(out) + "\n"


def _exact_json(value):
    """JSON text with each exact number written out in full, never through a float."""
    if isinstance(value, Decimal):
        return decimal_text(value)
    if isinstance(value, Fraction):
        try:
            return decimal_text(value)
        except Refusal:  # no exact decimal, as a percentage may be
            return json.dumps(float(value))
    if isinstance(value, dict):
        return "{" + ", ".join(f"{json.dumps(k)}: {_exact_json(v)}" for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(_exact_json(v) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


def as_data(verdict):
    """The verdict as plain data, the numbers exact."""
    def part(p):
        return {"function": p.function, "own_code": p.own, "before": p.before, "now": p.now,
                "change": p.change, "calls_before": p.calls_before, "calls_now": p.calls_now}

    return {
        "against": verdict.against, "status": verdict.status, "note": verdict.note,
        "limit_percent": verdict.limit, "equal": verdict.equal,
        "toolchain_differences": [{"key": d.key, "baseline": d.there, "measured": d.here,
                                   "deciding": d.deciding} for d in verdict.differences],
        "cases": [{"name": c.name, "before": c.before, "now": c.now, "outcome": c.outcome,
                   "change": c.change, "percent": c.percent if c.outcome != "same" else 0,
                   "parts": None if c.parts is None else [part(p) for p in c.parts],
                   "lines": None if c.lines is None else [
                       {"line": line.where, "before": line.before, "now": line.now} for line in c.lines],
                   "profile": c.profile, "baseline_profile": c.baseline_profile} for c in verdict.cases],
        "record_commands": verdict.record_commands,
    }


def as_json(verdict):
    return _exact_json(as_data(verdict)) + "\n"


def dashboard_measurements(named):
    """(name, value) pairs as CTest measurements, kept in Test.xml by a dashboard run."""
    return [f'<CTestMeasurement type="numeric/double" name="{name}">{value}</CTestMeasurement>'
            for name, value in named]
