"""The saved figures: exact numbers, the file's shape, its checks and its bytes.

In memory and on disk the figures are one JSON object: the configuration whose baseline they
are, the toolchain they were measured on, the index's size after the cases, and for each case
its instructions per lookup and call counts; then each case's parts (each function that the
lookup runs, anywhere below it, with its own instructions, its calls and its callers, which add
up to the case's figure exactly), the lines of the program's code that ran, with their text,
the machine code of the program's functions that ran, and the program's text as measured.
"""

import json
import shlex
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

from .refusal import Refusal

TOOLCHAIN_KEYS = ("compiler", "c_library", "cxx_library", "valgrind", "cpu", "flags")
# What measures a program, as opposed to the flags, which are its build rules': figures that
# differ where one of these does need not be the code's.
MEASURING_KEYS = tuple(key for key in TOOLCHAIN_KEYS if key != "flags")
SECTIONS = ("cases", "parts", "lines", "code", "program")
COUNT_KEYS = ("lookups", "instructions", "string_compares", "string_hashes", "allocations")




def decimal_text(number):
    """A number as an exact decimal without trailing zeros; refuses one that has none."""
    share = Fraction(number)
    twos = fives = 0
    rest = share.denominator
    while rest % 2 == 0:
        rest, twos = rest // 2, twos + 1
    while rest % 5 == 0:
        rest, fives = rest // 5, fives + 1
    if rest != 1:
        raise Refusal(f"{share} has no exact decimal")
    digits = max(twos, fives)
    scaled = abs(share.numerator) * 10**digits // share.denominator
    whole, fraction = divmod(scaled, 10**digits)
    text = str(whole) + (f".{fraction:0{digits}d}".rstrip("0") if digits else "")
    return ("-" if share < 0 else "") + text


def exact(number):
    """A number as the figures hold it: an int, or a Decimal of every digit."""
    text = decimal_text(number)
    return Decimal(text) if "." in text else int(text)


def exact_per_lookup(instructions, lookups):
    """instructions / lookups, exact."""
    if lookups <= 0:
        raise Refusal("a case made no lookup")
    return exact(Fraction(instructions, lookups))


def is_number(value):
    return isinstance(value, (int, Decimal)) and not isinstance(value, bool)


def number_text(value):
    return decimal_text(value) if isinstance(value, Decimal) else json.dumps(value, ensure_ascii=False)


def _row(record):
    return "    {" + ", ".join(f"{json.dumps(k)}: {number_text(v)}" for k, v in record.items()) + "}"


def render(figures):
    """The bytes that -o saves and -u records: one line a case, a part and a line, keys in a
    fixed order, no paths and no dates, so the same build on the same toolchain always writes
    the same file and a change shows in a diff line by line."""
    lines = ["{"]
    if figures.get("configuration"):
        lines.append(f'  "configuration": {json.dumps(figures["configuration"])},')
    lines.append('  "toolchain": {')
    lines.append(",\n".join(f"    {json.dumps(k)}: {json.dumps(v, ensure_ascii=False)}"
                            for k, v in figures["toolchain"].items()))
    lines.append("  },")
    if figures.get("index_keys") is not None:
        lines.append(f'  "index_keys": {figures["index_keys"]},')
    if figures.get("without"):
        lines.append(f'  "without": {json.dumps(figures["without"], ensure_ascii=False)},')
    sections = [key for key in SECTIONS if key == "cases" or figures.get(key)]
    lines.append(",\n".join(f'  "{key}": [\n' + ",\n".join(
        _row(record) if isinstance(record, dict) else "    " + json.dumps(record, ensure_ascii=False)
        for record in figures[key]) + "\n  ]" for key in sections))
    lines.append("}")
    return "\n".join(lines) + "\n"


def _fault(where, what, hint=""):
    return Refusal(f"{where} is not a file of instruction counts, as saved by -o: {what}{hint}")


# No figure, count or call count a lookup comes near 10**30, nor needs more than 30 decimals: a
# number beyond is refused as it is read, before exact arithmetic spends its time on its digits.
MOST_DIGITS = 30


class _Beyond(ValueError):
    pass


def _bounded(text):
    number = Decimal(text)
    if not number.is_finite() or number and not -MOST_DIGITS <= number.adjusted() <= MOST_DIGITS or \
            len(text) > 2 * MOST_DIGITS + 10:
        raise _Beyond(text)
    return number


def _bounded_int(text):
    if len(text.lstrip("-")) > MOST_DIGITS:
        raise _Beyond(text)
    return int(text)


def parse_figures(text, where, hint=""):
    """Figures as saved by -o, every check passed; or a refusal that names the fault, and where
    in the file it lies. `hint` follows the message: how to get a sound file back."""
    try:
        figures = json.loads(text, parse_float=_bounded, parse_int=_bounded_int)
    except _Beyond as number:
        shown = str(number) if len(str(number)) <= 24 else str(number)[:20] + "…"
        raise _fault(where, f"the number {shown} is beyond what a figure can be", hint) from None
    except ValueError as error:
        position = f" at line {error.lineno}, column {error.colno}" if hasattr(error, "lineno") else ""
        raise _fault(where, f"not JSON{position} ({getattr(error, 'msg', error)})", hint) from None
    if not isinstance(figures, dict):
        raise _fault(where, "not an object", hint)
    cases, toolchain = figures.get("cases"), figures.get("toolchain")
    if not isinstance(cases, list) or not cases:
        raise _fault(where, "no cases", hint)
    figure_of = {}
    for number, case in enumerate(cases, 1):
        name = case.get("name") if isinstance(case, dict) else None
        label = f"case {number}" + (f" ({name})" if isinstance(name, str) else "")
        figure = case.get("instructions_per_lookup") if isinstance(case, dict) else None
        if not isinstance(name, str) or not is_number(figure):
            raise _fault(where, f"{label} has no name or no instructions_per_lookup", hint)
        if not figure > 0:
            raise _fault(where, f"{label}: {figure} instructions a lookup", hint)
        if name in figure_of:
            raise _fault(where, f"{label} is listed twice", hint)
        lookups, instructions = case.get("lookups"), case.get("instructions")
        if is_number(lookups) and is_number(instructions) and (
                not lookups > 0 or Fraction(instructions, lookups) != Fraction(figure)):
            raise _fault(where, f"{label}: {instructions} instructions in {lookups} lookups "
                                f"are not {figure} a lookup", hint)
        figure_of[name] = Fraction(figure)
    if figures.get("configuration") is not None and not isinstance(figures["configuration"], str):
        raise _fault(where, "its configuration is not a name", hint)
    _check_parts(figures, figure_of, where, hint)
    keys = figures.get("index_keys")
    if keys is not None and (not isinstance(keys, int) or isinstance(keys, bool) or keys < 0):
        raise _fault(where, "its index_keys is not a count", hint)
    if figures.get("without") is not None and not isinstance(figures["without"], str):
        raise _fault(where, "its without is not a text", hint)
    program, code = figures.get("program", []), figures.get("code", [])
    if not isinstance(program, list) or not all(isinstance(line, str) for line in program):
        raise _fault(where, "its program is not a list of lines", hint)
    if not isinstance(code, list) or not all(
            isinstance(row, dict) and isinstance(row.get("function"), str) and isinstance(row.get("instruction"), str)
            for row in code):
        raise _fault(where, "its code is not a list of functions' instructions", hint)
    if not isinstance(toolchain, dict) or not all(isinstance(v, str) for v in toolchain.values()):
        raise Refusal(f"{where} does not say what toolchain it was measured on: measure again")
    missing = [key for key in TOOLCHAIN_KEYS if key not in toolchain]
    if missing:
        raise Refusal(f"{where} does not say what toolchain it was measured on: no "
                      f"{', no '.join(missing)}; measure again")
    try:  # the flags that a stand-in for the program is compiled with, read as the compiler's words
        shlex.split(toolchain["flags"])
    except ValueError as error:
        raise _fault(where, f"its toolchain's flags are not a command line's words ({error})", hint) from None
    return figures


def _check_parts(figures, figure_of, where, hint):
    """Each part and line belongs to a case, once; a case's parts add up to its figure."""
    for section, key in (("parts", "function"), ("lines", "line")):
        records = figures.get(section, [])
        if not isinstance(records, list):
            raise _fault(where, f"its {section} are not a list", hint)
        seen, totals = set(), {}
        for number, record in enumerate(records, 1):
            label = f"{section[:-1]} {number}"
            fields = ("case", key, "instructions_per_lookup") + (
                ("calls_per_lookup",) if section == "parts" else ())
            if not isinstance(record, dict) or not all(field in record for field in fields):
                raise _fault(where, f"{label} lacks one of {', '.join(fields)}", hint)
            case, name = record["case"], record[key]
            if not isinstance(case, str) or not isinstance(name, str) or \
                    not isinstance(record.get("under", ""), str) or not isinstance(record.get("text", ""), str):
                raise _fault(where, f"{label}: its case, {key}, under or text is not a text", hint)
            if section == "parts" and not (isinstance(record.get("callers", []), list) and
                                           all(isinstance(c, str) for c in record.get("callers", []))):
                raise _fault(where, f"{label} ({case}, {name}): its callers are not a list of names", hint)
            if case not in figure_of:
                raise _fault(where, f"{label} ({name}) belongs to no case: {case}", hint)
            numbers = [record[field] for field in fields[2:]]
            if not all(is_number(value) and value >= 0 for value in numbers):
                raise _fault(where, f"{label} ({case}, {name}): not a count", hint)
            if (case, record.get("under"), name) in seen:
                raise _fault(where, f"{label} ({case}, {name}) is listed twice", hint)
            seen.add((case, record.get("under"), name))
            totals[case] = totals.get(case, 0) + Fraction(record["instructions_per_lookup"])
        if section == "parts":
            for case, total in totals.items():
                if total != figure_of[case]:
                    raise _fault(where, f"the parts of {case} add up to {decimal_text(total)}, "
                                        f"not {decimal_text(figure_of[case])}", hint)


def read_figures(path, missing="no saved figures", hint=""):
    try:
        text = Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        raise Refusal(f"{missing} {path}") from None
    except IsADirectoryError:
        raise Refusal(f"{path} is a directory, not saved figures") from None
    except UnicodeDecodeError:
        raise _fault(path, "not UTF-8 text", hint) from None
    except OSError as error:
        raise Refusal(f"cannot read {path}: {error.strerror}") from None
    return parse_figures(text, path, hint)


def write_text(path, text):
    """Writes a file as UTF-8, or refuses naming why it cannot."""
    path = Path(path)
    try:
        if not path.parent.exists():
            path.parent.mkdir(parents=True)
        path.write_text(text, encoding="utf-8")
    except OSError as error:
        raise Refusal(f"cannot write {path}: {error.strerror or error}") from None


def parts_of(figures, case):
    """{function: (calls a lookup, instructions a lookup, callers)} of a case; None if none were
    kept."""
    found = {p["function"]: (p["calls_per_lookup"], p["instructions_per_lookup"], tuple(p.get("callers", ())))
             for p in figures.get("parts", []) if p["case"] == case}
    return found or None


def lines_of(figures, case):
    """{(under, file:line): (instructions a lookup, text)} of a case's code, `under` the line of
    the program that a library's line or call lies beneath (None for the program's own lines, and
    in figures recorded before lines were attributed through inlining); None if none were kept."""
    found = {(r.get("under"), r["line"]): (r["instructions_per_lookup"], r.get("text", ""))
             for r in figures.get("lines", []) if r["case"] == case}
    return found or None


def code_of(figures):
    """{function: (instruction, ...)} of the program's functions that ran; None if none was kept."""
    found = {}
    for row in figures.get("code", []):
        found.setdefault(row["function"], []).append(row["instruction"])
    return {function: tuple(code) for function, code in found.items()} or None
