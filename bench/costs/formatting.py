"""The formatting that every printed result shares: figures exact and signed, a change with its
percentage, a limit in words, a function's name folded for reading, text clipped or wrapped to the
width, a Markdown cell's text, and JSON with every exact number written out in full."""

import json
import textwrap
from decimal import Decimal
from fractions import Fraction

from .figures import decimal_text
from .refusal import Refusal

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


WIDTH = 120  # the widest row of the text


def fold(name, parameters=True):
    """A function's name for reading: each template's arguments folded to <…> and, with
    `parameters`, the parameter lists to (…): std::_Hashtable<…>::find(…). A bracket that is
    part of an operator's name (operator(), operator<) or that opens a name, as in
    "(anonymous namespace)", is kept."""
    out, depth, opened = [], 0, ""
    i = 0
    while i < len(name):
        char = name[i]
        before = "".join(out).rstrip()
        if depth == 0 and char in "<(" and (char == "<" or parameters) and before and \
                (before[-1].isalnum() or before[-1] in "_>)" or name[i - 1] == " " and before[-1] in "<>") and \
                not before.endswith("operator") and \
                not (char == "<" and name.startswith("<", i + 1)):
            close = {"<": ">", "(": ")"}[char]
            if name.startswith(close, i + 1):  # nothing to fold: f()
                out.append(char + close)
                i += 2
                continue
            depth, opened = 1, char
            out.append(char + "…" + close)
        elif depth:
            if char == opened:
                depth += 1
            elif char == {"<": ">", "(": ")"}[opened]:
                depth -= 1
        else:
            out.append(char)
        i += 1
    return "".join(out)


def clip(text, width):
    """Text cut to `width` columns, the cut shown with an ellipsis."""
    return text if len(text) <= width else text[:width - 1] + "…"


def wrapped(text, indent="  "):
    """A sentence wrapped to the width."""
    return textwrap.wrap(text, WIDTH, subsequent_indent=indent, break_on_hyphens=False) or [""]


def exact_json(value):
    """JSON text with each exact number written out in full, never through a float."""
    if isinstance(value, Decimal):
        return decimal_text(value)
    if isinstance(value, Fraction):
        try:
            return decimal_text(value)
        except Refusal:  # no exact decimal, as a percentage may be
            return json.dumps(float(value))
    if isinstance(value, dict):
        return "{" + ", ".join(f"{json.dumps(k)}: {exact_json(v)}" for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(exact_json(v) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


def limit_words(limit):
    return f" by more than {decimal_text(limit)}%" if limit else ""


def markdown_text(text):
    """Text for a Markdown table's cell or a list's item: a bar would end the cell."""
    return text.replace("|", "\\|")
