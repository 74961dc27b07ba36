"""A verdict printed: as text for a terminal and a test's log, as a Markdown table for a pull
request's summary (and the users' workflow's summary of several, each breakdown shown once), and
as JSON for other tools. Nothing here decides anything."""

import difflib
import json
import os
import re
import textwrap
from fractions import Fraction

from . import diagnosis, wording
from .figures import exact
from .formatting import WIDTH, change, clip, exact_json, figure, fold, limit_text, markdown_text, percent, signed
from .formatting import wrapped
from .refusal import DIFFERS, NOT_COMPARED, SAME
from .cases import PROGRAM
from .verdict import FLOATING, HELD, groups, held_value, same_figures, split_build


def shown_value(value):
    return "not recorded" if value is None else json.dumps(value, ensure_ascii=False)


NAME_WIDTH = 44
CODE_ROWS = 80  # the most rows of a function's machine code diff in the text


def short_names(names):
    """{name: its short form}, each as folded as it can be while no two names read alike."""
    names = sorted(set(names))
    found = {}
    for level in (lambda n: fold(n), lambda n: fold(n, parameters=False), lambda n: n):
        forms = {}
        for name in names:
            forms.setdefault(level(name), []).append(name)
        for form, owners in forms.items():
            if len(owners) == 1 and owners[0] not in found:
                found[owners[0]] = form
    return {name: found.get(name, name) for name in names}


def verdict_names(verdict):
    """The short form of every function name the verdict shows."""
    names = [p.function for c in verdict.cases for p in c.parts or ()]
    names += [caller for c in verdict.cases for p in c.parts or () for caller in p.callers]
    names += [code.function for code in verdict.code or ()]
    return short_names(names)


def part_row(part, short):
    """A moved part: its name, instructions a lookup before and now, the change, and its calls
    a lookup and callers; a part that appeared or vanished says so."""
    name = short.get(part.function, part.function) + (", itself" if part.own else "")
    if part.appeared:
        calls = f"appeared, calls {figure(part.calls_now)}"
    elif part.vanished:
        calls = f"vanished, calls {figure(part.calls_before)} before"
    elif part.calls_before != part.calls_now:
        calls = f"calls {figure(part.calls_before)} -> {figure(part.calls_now)}"
    else:
        calls = f"calls {figure(part.calls_now)}"
    if part.callers and not part.own:
        calls += ", from " + ", ".join(short.get(c, c) for c in part.callers)
    return (name, figure(part.before) or "(none)", figure(part.now) or "(none)", signed(part.change), calls)


def call_label(function):
    """A call beneath a line, folded for reading; where that is wider than the breakdown's
    column, by its class and its name alone, so that two calls of one class read apart:
    call basic_string::_M_append(…), not call std::__cxx11::basic_string…"""
    label = "call " + fold(function)
    if len(label) <= BENEATH_WIDTH - 2:
        return label
    parts = fold(function).split("::")
    return "call " + "::".join(part.replace("<…>", "") for part in parts[-2:])


def line_label(line):
    """A line as the breakdown names it: its number now, and the one it had where it moved;
    a library header's by its file's name, a call by the function it calls."""
    if line.call:
        return call_label((line.where or line.was)[len("call "):])
    if line.library:
        where = line.where or line.was
        return where.rsplit("/", 1)[-1]
    if (line.where or line.was).rpartition(":")[0] != PROGRAM:  # a header of the project's
        return (line.where or f"{line.was}, gone") + (f" (was {line.was})" if line.where and line.was else "")
    now, was = (w.rpartition(":")[2] if w else None for w in (line.where, line.was))
    if now is None:
        return f"line {was}, gone"
    return f"line {now} (was {was})" if was else f"line {now}"


def line_row(line, label_width, indent="      "):
    """A line's row: its label and figures, then its text, or where the text would be cut, the
    text whole on the row below (`= ...`): each line's text once."""
    row = (f"{indent}{clip(line_label(line), label_width):<{label_width}}  {figure(line.before) or '(none)':>8} -> "
           f"{figure(line.now) or '(none)':<8} {signed(line.change):>8}  ")
    text = " ".join(line.text.split())
    if len(row) + len(text) <= WIDTH or not text or line.library:
        return [clip(row + text, WIDTH)]
    return [row] + [clip(part, WIDTH) for part in textwrap.wrap(
        text, WIDTH - 8, initial_indent=indent + "  = ", subsequent_indent=indent + "    ")]


BENEATH_ROWS = 6  # the most rows beneath a line of the program in the Markdown
BENEATH_WIDTH = 34  # the widest name of a library's line or call beneath it


def program_line_rows(lines, most=None, beneath_most=BENEATH_ROWS, named=()):
    """Each line of the program whose cost moved, with its whole cost, and beneath it the
    library's lines and calls that moved it, the largest changes first (at most `beneath_most`;
    each is in the JSON); at most `most` lines of the program, those that moved most, the others
    summed, those in `named` (each line's `itself`: those that the first sentence names) always
    kept. A line whose whole cost stayed, where cost moved beneath it, is named too."""
    own = [line for line in lines if line.beneath is None and not line.library]
    beneath = {}
    for line in lines:
        if line.beneath is not None:
            beneath.setdefault(line.beneath, []).append(line)
    kept = own if most is None else [line for line in own if line.itself in named] + sorted(
        (line for line in own if line.itself not in named), key=lambda line: -abs(Fraction(line.change)))
    kept = kept[:max(most or 0, sum(1 for line in own if line.itself in named))] if most is not None else kept
    left = [line for line in own if line not in kept]
    own = [line for line in own if line in kept]
    width = max((len(line_label(line)) for line in own), default=0)
    width = max(width, min(max((len(line_label(line)) + 2 for line in lines if line.beneath is not None), default=0),
                           BENEATH_WIDTH))
    rows, shown = [], {line.itself for line in left}
    for line in own:
        rows += line_row(line, width)
        shown.add(line.itself)
        rows += beneath_rows(beneath.get(line.itself, ()), width, beneath_most)
    for (side, under), moved in beneath.items():
        if (side, under) not in shown and (most is None or len(own) < most):
            gone = ", gone," if side == "was" else ""
            rows.append(clip(f"      line {under.rpartition(':')[2]}{gone} its whole cost as before; beneath it:", WIDTH))
            rows += beneath_rows(moved, width, beneath_most)
    if left:
        rest = exact(sum(Fraction(line.change) for line in left))
        rows.append(f"      … {len(left)} more line{'s' if len(left) > 1 else ''} of the program, {signed(rest)} in all "
                    "(each in the JSON)")
    return rows


def beneath_rows(lines, width, most=BENEATH_ROWS):
    ranked = sorted(lines, key=lambda line: -abs(Fraction(line.change)))
    rows = [row for line in ranked[:most] for row in line_row(line, width - 2, indent="        ")]
    if len(ranked) > most and most:
        rest = exact(sum(Fraction(line.change) for line in ranked[most:]))
        rows.append(f"        … {len(ranked) - most} more beneath it, {signed(rest)} in all (each in the JSON)")
    return rows


def header_totals(lines):
    """The library's code inlined into the program, one entry a header, in the order first
    met: (its path, its lines' instructions a lookup before and now, how many of its lines
    moved)."""
    by_header = {}
    for line in lines:
        if line.library:
            by_header.setdefault((line.where or line.was).rpartition(":")[0], []).append(line)
    return [(header, exact(sum(Fraction(line.before or 0) for line in moved)),
             exact(sum(Fraction(line.now or 0) for line in moved)), len(moved))
            for header, moved in by_header.items()]


def header_rows(lines):
    """header_totals as rows of the text (each line is in the JSON)."""
    totals = header_totals(lines)
    width = max((len(os.path.basename(header)) for header, *_ in totals), default=0)
    return [clip(f"      {os.path.basename(header):<{width}}  {figure(before):>8} -> {figure(now):<8} "
                 f"{signed(exact(Fraction(now) - Fraction(before))):>8}  in {count} of its lines, "
                 f"{os.path.dirname(header)}", WIDTH)
            for header, before, now, count in totals]


def case_heading(names, shown=None):
    """The cases of a group, wrapped to the width; `shown` the case whose figures the rows give,
    where the others moved by the same changes from other figures."""
    rows, row = [], "  "
    pieces = [name + ", " for name in names]
    if shown:
        pieces[-1] = pieces[-1].rstrip(", ") + f" (figures of {shown}; the others moved alike), "
    for piece in pieces:
        if len(row) + len(piece) > WIDTH and row.strip():
            rows.append(row.rstrip())
            row = "    "
        row += piece
    rows.append(row.rstrip().rstrip(",") + ":")
    return rows


# Where the JSON is: the user's --json FILE, and the users' workflow's artifact, which keeps it.
JSON_WHERE = "(--json FILE; the users' workflow: its artifact guard)"


def code_rows(verdict, short, indent="  ", most=None, functions=None):
    """The machine code of each function of the program whose own instructions moved, as a
    diff of the baseline's and now's, or why there is none; at most `most` rows of each diff, and
    of at most `functions` functions (the lookups' first), the others named."""
    if verdict.code is None:
        return [f"{indent}Machine code: not compared, a side kept none (record it again)."]
    if not verdict.code and verdict.same_program:
        return [f"{indent}No function of the program changed its machine code: the change is in a library "
                "or the toolchain (or in the harness around the program)."]
    if not verdict.code:
        return wrapped(f"{indent}No function of the program changed its machine code, but its text or its flags "
                       "differ from the baseline's: the change is the program's, in what its code reads or "
                       "where it lies.", indent + "  ")
    rows = []
    # The lookups' own functions first, their clones (.cold) next, those outside the lookups last.
    ranked = sorted(verdict.code, key=lambda code: (code.outside, "[clone" in code.function))
    shown = ranked if functions is None else ranked[:functions]
    for code in shown:
        rows.append(clip(f"{indent}{short.get(code.function, code.function)}: "
                         + ("appeared" if code.before is None else "vanished" if code.now is None else
                            f"{len(code.before)} -> {len(code.now)} instructions")
                         + (", outside the lookups: it moves them through what it builds for them"
                            if code.outside else ""), WIDTH))
        before = [fold_symbols(i) for i in code.before or ()]
        now = [fold_symbols(i) for i in code.now or ()]
        diff = [row for row in difflib.unified_diff(before, now, "baseline", "now", n=2, lineterm="")
                if not row.startswith(("---", "+++"))]
        rows += [clip(f"{indent}  {row}", WIDTH) for row in diff[:most]]
        if most is not None and len(diff) > most:
            rows.append(f"{indent}  ... {len(diff) - most} more rows: both sides' code is whole in the JSON "
                        f"{JSON_WHERE}")
    if len(shown) < len(ranked):
        more = len(ranked) - len(shown)
        rows += wrapped(f"{indent}… and the code of {more} more function{'s' if more > 1 else ''} changed: "
                        + ", ".join(short.get(c.function, c.function) for c in ranked[len(shown):])
                        + " (each whole in the JSON)", indent + "  ")
    return rows


def fold_symbols(instruction):
    """An instruction as the diff shows it: the names of the symbols it refers to folded for
    reading, and no offset into a function, which every instruction added before it moves. A
    constant that the compiler laid out past the end of some object is shown by what it holds
    alone, that object's name being no part of it; a double or a float by its value."""
    floating = FLOATING.match(instruction.strip())
    held = HELD.search(instruction)
    if held and "+…>" in instruction:
        kind = "double" if floating and floating.group(1) == "d" else "float" if floating else None
        shown = f"{held_value(instruction)} (a {kind})" if kind else held.group(1).strip()
        return HELD.sub(lambda _: f"# = {shown}", instruction)
    return re.sub(r"<(.*?)(\+0x[0-9a-f]+)?>$", lambda m: "<" + fold(m.group(1)) + ">", instruction)


# How much of the breakdown the text shows, from the most to the least: (the parts of a case,
# the lines of the program, the rows beneath each, the functions whose machine code is shown, the
# rows of each one's diff). The text takes the first that fits its rows; the JSON and the
# Markdown hold every row.
DETAIL = [(10, 8, 4, 3, 12), (8, 5, 2, 2, 6), (8, 5, 2, 1, 6), (5, 3, 1, 1, 4), (3, 2, 0, 0, 0)]
TEXT_ROWS = 60  # the most rows of a verdict in the text
ELSEWHERE = "(each row in the JSON, --json FILE, and the Markdown, --markdown FILE; the users' workflow keeps both)"


def breakdown(verdict, rows=None):
    """The lines that say, under the cases that moved, which parts and lines moved, then the
    machine code that changed: a breakdown for each lookup, of the case its move is told by and
    those that moved alike, the others named; as much of it as fits in `rows` (all of it at the
    most detail where None), the rest left to the JSON and the Markdown, a line saying so."""
    moved = [case for case in verdict.cases if case.moved]
    if not moved:
        return []
    for detail in DETAIL:
        found = breakdown_at(verdict, moved, *detail)
        if rows is None or len(found) <= rows:
            return found
    cut = max(rows - 1, 1)
    return found[:cut] + [f"… the rest of the breakdown, {len(found) - cut} rows, is left out here {ELSEWHERE}"]


def breakdown_at(verdict, moved, parts_most, lines_most, beneath_most, functions_most, code_most):
    short = verdict_names(verdict)
    lines = ["Where the instructions went, a lookup's own instructions in each function it runs (baseline -> now):"]
    grouped = groups(moved)
    named = {line.itself for cause in diagnosis.diagnose(verdict) if cause.outcome in ("dearer", "cheaper")
             for line in (*cause.lines, *cause.replaced, *(c.line for c in cause.carried))}
    for outcome, lookup, its in diagnosis.moved_lookups(moved):
        told = diagnosis.told_by(its)
        names, case = next((names, case) for names, case in grouped if told.name in names)
        lines += case_heading(names, None if same_figures(names, moved) else case.name)
        others = [c.name for c in its if c.name not in names]
        if case.parts is None:
            lines.append("    no parts to compare: a side was recorded without them (record it again)")
        else:
            ranked = sorted(case.parts, key=lambda part: (not part.own, -abs(Fraction(part.change))))[:parts_most]
            shown = [part for part in case.parts if part in ranked]
            rows = [part_row(part, short) for part in shown]
            width = min(max((len(row[0]) for row in rows), default=0), NAME_WIDTH)
            lines += [clip(f"    {clip(row[0], width):<{width}}  {row[1]:>8} -> {row[2]:<8} {row[3]:>8}  {row[4]}",
                           WIDTH) for row in rows]
            if len(case.parts) > len(shown):
                rest = exact(sum(Fraction(p.change) for p in case.parts if p not in shown))
                more = len(case.parts) - len(shown)
                lines.append(f"    … {more} more function{'s' if more > 1 else ''}, {signed(rest)} in all")
            if not rows:
                lines.append("    no part moved")
        if case.lines is None:
            lines.append("    by line: not compared, a side was built without debug information")
        elif case.lines:
            attributed = [line for line in case.lines if line.beneath is not None or not line.library]
            library = [line for line in case.lines if line.beneath is None and line.library]
            if attributed:
                lines.append("    the program's lines, each with all it runs, and beneath it the library's lines and "
                             "calls (baseline -> now):")
                lines += program_line_rows(attributed, lines_most, beneath_most, named)
            if library:
                lines.append("    the library's code inlined into them, by header (each line in the JSON):")
                lines += header_rows(library)
        if others:
            lines += wrapped(f"  {lookup}'s other cases moved otherwise, each breakdown in the JSON and the Markdown: "
                             f"{', '.join(name.split('/', 1)[1] for name in others)}", "    ")
    lines.append("The machine code that changed (baseline -> now, addresses left out):")
    lines += code_rows(verdict, short, most=code_most, functions=functions_most)
    for side, kept in (("now", [c.profile for c in moved if c.profile]),
                       ("in the baseline", [c.baseline_profile for c in moved if c.baseline_profile])):
        if kept:
            lines.append(f"The whole profile of each case {side}, for callgrind_annotate --inclusive=yes FILE:")
            lines.append(f"  {os.path.dirname(kept[0])}/callgrind.out.*")
    return lines


def structure_rows(verdict):
    """What the structure check finds wrong, which comes before any advice on the figures."""
    if not verdict.structure:
        return []
    # The workloads' first: the cases that the first sentence tells the moves by.
    ranked = sorted(verdict.structure, key=lambda fault: not fault.partition(": ")[0].endswith("/workload"))
    shown, rest = ranked[:FAULT_ROWS], ranked[FAULT_ROWS:]
    rows = [clip(f"  {fault}", WIDTH) for fault in shown]
    if rest:
        rows += wrapped(f"  … and {len(rest)} more, in the Markdown and the JSON: "
                        + ", ".join(fault.partition(": ")[0] for fault in rest), "    ")
    return ["The structure check fails first (instructions.figures), whatever the figures say: fix the lookup, "
            "not the baseline:"] + rows


FAULT_ROWS = 3  # the most faults of the structure that the text shows, a row each


def text(verdict):
    """The verdict as the lines a terminal shows."""
    lines = wrapped(verdict.note) if verdict.note else []
    lines += wrapped(f"Against {verdict.against}:")
    lines.append(f"{'case':<28}  {'baseline':>14}  {'now':>14}  change")
    # Where cases moved, those alone, the others counted: every case where none did.
    listed = [case for case in verdict.cases if case.outcome != "same"] or verdict.cases
    lines += [f"{case.name:<28}  {figure(case.before):>14}  {figure(case.now):>14}  {change(case)}"
              for case in listed]
    if len(listed) < len(verdict.cases):
        lines.append(f"{len(verdict.cases) - len(listed)} other cases as before.")
    if verdict.status == SAME:
        if verdict.equal:
            lines.append("Every case as in the baseline.")
            lines += wrapped(built_unmoved(verdict)) if verdict.built else []
            if verdict.differences:
                lines.append("The same figures on a toolchain that differs in " + "; ".join(
                    difference_text(d) for d in verdict.differences) + ".")
        else:
            lines.append(f"No case differs{limit_text(verdict)}.")
            if verdict.rebuilt:
                lines.append("Note: a library was rebuilt: " + "; ".join(difference_text(d) for d in verdict.rebuilt) + ".")
        return lines
    if verdict.status == NOT_COMPARED:
        otherwise = built_otherwise(verdict)
        lines = (wrapped(otherwise) if otherwise else []) + lines
        lines += wrapped(not_compared_text(verdict) + ":")
        lines += [f"  {sided_difference_text(d)}" for d in verdict.deciding]
        after = ["Record this toolchain's figures, review them and commit them:"]
        after += [f"  {command}" for command in verdict.record_commands]
        return lines + breakdown(verdict, TEXT_ROWS - len(lines) - len(after)) + after
    if verdict.dearer:
        lines += wrapped(f"Dearer{limit_text(verdict)}, a regression unless the change meant it: "
                         f"{' '.join(c.name for c in verdict.dearer)}.")
    if verdict.cheaper:
        lines += wrapped(f"Cheaper{limit_text(verdict)}: {' '.join(c.name for c in verdict.cheaper)}. "
                         + gain_words(verdict))
    lines = diagnosis_lines(verdict) + lines + structure_rows(verdict)
    after = change_notes(verdict)
    for heading, commands in advice(verdict):
        after += wrapped(heading)
        after += [f"  {words}: {command}" if words else f"  {command}" for words, command in commands]
    return lines + breakdown(verdict, TEXT_ROWS - len(lines) - len(after)) + after


def built_unmoved(verdict):
    """Where no figure moved, what changed all the same in what the program builds for the
    lookups."""
    return ("The program builds otherwise, though no figure moved: " + "; ".join(built_words(b) for b in verdict.built)
            + ".")


def diagnosis_lines(verdict):
    """The diagnosis, first in the text: a sentence a lookup that moved, then a blank row."""
    sentences = diagnosis_sentences(verdict) if verdict.status == DIFFERS else []
    # A line's number stays on the row of the text that it names ("line 70 `s_map...`").
    glued = [re.sub(r"\b(line \d+|\S+\.\w+:\d+) `", lambda m: m.group(1).replace(" ", GLUE) + GLUE + "`", sentence)
             for sentence in sentences]
    return [row.replace(GLUE, " ") for sentence in glued for row in wrapped(sentence)] + ([""] if sentences else [])


GLUE = "\u00a0"  # a space that the text is never wrapped at


def gain_words(verdict):
    """What to do with cases that got cheaper: keep the gain only where nothing else stands
    against it, no case dearer and the structure sound."""
    if verdict.structure:
        return "No gain to keep while the structure check fails (below)."
    if verdict.dearer:
        return "No gain to keep while a case is dearer (above): judge the change as a whole."
    return "Keep the gain: record the new figures."


def record_steps(verdict):
    """The commands that record the figures, as (what it records, the command): where the
    program's own machine code changed, every configuration builds that code, so the command
    that records every configuration's baseline (-U) comes first."""
    steps = []
    for command in verdict.record_commands:
        words, marker, rest = command.partition(": ")
        steps.append((words.removeprefix("or "), rest) if marker and words.startswith("or ") else (None, command))
    program_changed = bool(verdict.code)
    every = [step for step in steps if step[1].endswith(" -U")]
    if program_changed and every and len(steps) > 1:
        others = [step for step in steps if step not in every]
        return [("every configuration's (the program's code changed, which moves them all)", every[0][1])] + [
            (words or "this configuration's alone", command) for words, command in others]
    return steps


def advice(verdict):
    """What to do next, as (heading, commands): record the figures, unless the structure check
    fails, which no baseline fixes; find the commit that moved them."""
    found = []
    steps = record_steps(verdict)
    if steps and not verdict.structure:
        first_words = steps[0][0]
        heading = (f"To take these figures as the baseline, record {first_words}, review the difference and commit it:"
                   if first_words else
                   "To take these figures as the baseline, record them, review the difference and commit it:")
        found.append((heading, [(None, steps[0][1])] + [(f"or {w}" if w else None, c) for w, c in steps[1:]]))
    if verdict.bisect_command:
        found.append(("To find the commit that moved them, each commit built and measured here:",
                      [(None, verdict.bisect_command)]))
    return found


def change_notes(verdict):
    """Beside figures that moved: other flags, or a rebuilt library, that may have moved them."""
    lines = []
    if verdict.flag_changes:
        lines.append("Note: the program was built with other flags, which move figures as a change of the code does:")
        lines += [f"  {difference_text(d)}" for d in verdict.flag_changes]
    if verdict.link_changes:
        lines.append("Note: the program was linked otherwise, which moves figures as a change of the code does:")
        lines += [f"  {difference_text(d)}" for d in verdict.link_changes]
    if verdict.rebuilt:
        lines.append("Note: a library was rebuilt, and a rebuilt library can move a figure: judge "
                     "whether the code or the library moved these cases.")
        lines += [f"  {difference_text(d)}" for d in verdict.rebuilt]
    return lines


def not_compared_text(verdict):
    """Why figures that differ are not compared, naming the side that was measured elsewhere; where
    both were measured here, the program that the baseline's side built ran on other parts."""
    if verdict.measured_here:
        return (f"Not compared: the figures differ, and though both sides were measured here, {verdict.against} "
                "ran on other parts of the toolchain than the build's, so the difference need not be the code's")
    return (f"Not compared: the figures differ, and the baseline, {verdict.against}, was measured on another "
            "toolchain, so the difference need not be the code's")


def sided_difference_text(difference):
    """A part of the toolchain that differs, each side named."""
    return (f"{difference.key}: the baseline's {shown_value(difference.there)}, "
            f"the build's {shown_value(difference.here)}")


def difference_text(difference):
    if difference.rebuilt:
        return (f"{difference.key}: build-id {split_build(difference.there)[1]} there, "
                f"{split_build(difference.here)[1]} here")
    return f"{difference.key}: {shown_value(difference.there)} there, {shown_value(difference.here)} here"


def summary(verdict):
    """The verdict in a sentence: what got dearer or cheaper, which lookup and by how much (on
    its workload where that moved, else its case that moved most)."""
    if verdict.status == SAME:
        return (f"Every case as in {verdict.against}." if verdict.equal else
                f"No case differs from {verdict.against}{limit_text(verdict)}.")
    if verdict.status == NOT_COMPARED:
        return not_compared_text(verdict) + "."
    said = [f"`{lookup}` is {outcome}{limit_text(verdict)}: {how}" for outcome, lookup, how in lookup_moves(verdict)]
    return "; ".join(said) + f", against {verdict.against}."


def lookup_moves(verdict):
    """[(dearer or cheaper, lookup, by how much)]: each lookup's move, on its workload where that
    moved, else its case that moved most, with how many of its cases moved."""
    said = []
    for outcome, lookup, moved in diagnosis.moved_lookups(verdict.cases):
        total = sum(1 for c in verdict.cases if c.name.split("/")[0] == lookup)
        main = next((c for c in moved if c.name.endswith("/workload")), None) or max(
            moved, key=lambda c: abs(Fraction(c.change)))
        where = "on its workload" if main.name.endswith("/workload") else f"at {main.name.split('/')[1]}"
        said.append((outcome, lookup, f"{signed(main.change)} instructions a lookup {where} ({percent(main)}), "
                                      f"{len(moved)} of its {total} cases moved"))
    return said


def line_number(where):
    return where.rpartition(":")[2]


def code_span(text):
    """Text as a code span, or nothing where it is empty (an empty span shows its backticks)."""
    text = " ".join((text or "").split())
    return f"`{text}`" if text else ""


def named_line(line):
    """A line of the program as a sentence names it: its number and its text now (or gone)."""
    where = line.where or line.was
    return " ".join(filter(None, [f"line {line_number(where)}", code_span(line.text)]))


def listed(words):
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]


def built_words(built):
    """What a change of what the program builds did, in words: "line 70 `...` (in `build_index`)
    now reserves 544 (was 1088)"."""
    function = wording.plain_name(built.function.split("(")[0])
    if built.where is None:
        return f"`{function}` builds what the lookups use otherwise (its machine code changed)"
    where = f"line {line_number(built.where)} {code_span(built.text)} (in `{function}`)"
    if len(built.now) > VALUES or len(built.before) > VALUES:  # code laid out anew: its values say little
        return (f"{where} now reads so (was {code_span(built.was_text)})" if built.was_text else f"{where} is new") + \
            " (its machine code holds other values, each in the JSON)"
    if built.now or built.before:
        verb = wording.asked(built.text) or "now holds"
        verb = verb if verb.startswith("now") else "now " + verb
        return f"{where} {verb} {', '.join(built.now) or 'nothing'} (was {', '.join(built.before) or 'nothing'})"
    if built.was_text:
        return f"{where} now reads so (was {code_span(built.was_text)})"
    return f"{where} is new"


# Kinds of call that a sentence says as one where they change alike: "allocates and frees memory".
TOGETHER = {("allocate", "free"): "allocates and frees memory"}


def calls_said(calls, most=None):
    """What a line's calls now make it do, each kind of call said once and each name once: calls
    of one kind that changed alike ("new", "1 -> 2 calls") together, allocation and freeing as
    one, a function that the words table does not know by its class and name."""
    alike = {}
    most = CALLS_SAID if most is None else most
    left = calls[most:]
    for call in calls[:most]:
        key = (call.kind or call.function, wording.counts_words(call.calls_before, call.calls_now))
        alike.setdefault(key, []).append(call)
    for (first, second), words in TOGETHER.items():
        for (kind, counts), members in list(alike.items()):
            if kind == first and (second, counts) in alike:
                alike[(words, counts)] = members + alike.pop((second, counts))
                del alike[(kind, counts)]
    said = []
    for (kind, counts), members in alike.items():
        call = members[0]
        names = list(dict.fromkeys(wording.plain_name(m.function) if m.kind else wording.short_name(m.function)
                                   for m in members))
        shown = ", ".join(f"`{name}`" for name in names)
        if call.kind is None:
            said.append(f"{wording.calls_words(f'calls {shown}', call.calls_before, call.calls_now)} ({counts})")
            continue
        does = kind if kind in TOGETHER.values() else call.words
        if kind in TOGETHER.values():
            does = wording.calls_words(kind, call.calls_before, call.calls_now)
        said.append(f"{does} ({shown}, {counts})")
    if left:
        said.append(f"changes the calls of {len(left)} more functions "
                    f"({signed(exact(sum(Fraction(c.change) for c in left)))} instructions, each in the JSON)")
    return listed(said)


def named_where(line):
    """A line as a sentence names it: a line of the program by its number, one of another file
    of the project by its file and number (lookup_key.h:8), with its text."""
    where = line.where or line.was
    file, _, number = where.rpartition(":")
    label = f"line {number}" if file == PROGRAM else where
    return " ".join(filter(None, [label, code_span(line.text)]))


VALUES = 3  # the most values of what the program builds that a sentence lists, a side
CALLS_SAID = 6  # the most calls that a sentence tells of one line, the largest changes first
# ... in a build made otherwise, whose calls are the build's as much as the code's (a Debug
# build calls each inline function of the library).
CALLS_SAID_OTHERWISE = 3


def cause_words(cause, most=None):
    """Why a lookup moved, in words: what changed in what the program builds, the lines that
    replaced others, each line that carries a change of the calls and what it now does (from
    the calls beneath its own row), else the line that moved most, and the lookup's own
    instructions; then what the structure check finds wrong with it."""
    said = [built_words(built) for built in cause.built]
    carried = [f"{named_where(c.line)} now {calls_said(c.calls, most)}" for c in cause.carried]
    told = {call for c in cause.carried for call in c.calls}
    rest = [call for call in cause.calls if call not in told]
    if rest:
        carried.append(f"the lookup now {calls_said(rest, most)}")
    if cause.replaced:
        which = (f"lines {line_number(cause.lines[0].where)} to {line_number(cause.lines[-1].where)}"
                 if len(cause.lines) > 1 else f"line {line_number(cause.lines[0].where)}")
        ends = (cause.lines[0], cause.lines[-1])
        texts = " … ".join(dict.fromkeys(filter(None, (code_span(line.text) for line in ends))))
        verb = "are" if len(cause.replaced) > 1 else "is"
        said.append(f"{listed([named_where(line) for line in cause.replaced])} {verb} replaced by {which}"
                    + (f" ({texts})" if texts else ""))
        said += carried
    elif carried:
        said += carried
    elif cause.lines:
        line = cause.lines[0]
        if cause.built or cause.built_before:
            moves = f"moves {named_where(line)} by {signed(line.change)} instructions a lookup"
            said = [f"{said[0]}, which {moves}"] if said else [f"the same change {moves}"]
        else:
            said.append(f"{named_where(line)} runs {signed(line.change)} instructions a lookup "
                        f"({figure(line.before) or 'none'} -> {figure(line.now) or 'none'})")
    if cause.calls and cause.own_change:
        said[-1] += f", with {signed(cause.own_change)} instructions in `{cause.lookup}` itself"
    sentence = ", and ".join(said)
    if cause.other_carried:
        sentence += ("; " if sentence else "") + f"at {cause.other_way.name.split('/')[1]}, " + ", and ".join(
            f"{named_where(c.line)} now {calls_said(c.calls, most)}" for c in cause.other_carried)
    if cause.lookup == SCAN and cause.outcome == "cheaper":
        sentence += ("; " if sentence else "") + (
            "the scan is what the guard holds the index to, so its margin shrinks: the index must stay ten times "
            "faster than a faster scan")
    if cause.faults:
        fault = cause.faults[0].partition(": ")[2] or cause.faults[0]
        more = f" (and {len(cause.faults) - 1} more below)" if len(cause.faults) > 1 else ""
        sentence += ("; " if sentence else "") + f"the structure check fails: {fault}{more}"
    return sentence


SCAN = "linear_lookup"  # the lookup that the guard holds the index to, ten times faster


def built_otherwise(verdict):
    """The verdict's first sentence where the build was made otherwise than the baseline (other
    code flags, another link), or None: its figures then move with the build, not only with the
    code."""
    differ = [*verdict.flag_changes, *verdict.link_changes]
    if not differ:
        return None
    def side(value):
        return f"`{value}`" if value else "none"
    told = "; ".join(f"{d.key}: {side(d.here)} here, {side(d.there)} there" for d in differ)
    return (f"This build was made otherwise than {verdict.against} ({told}): a build of another type or with other "
            "flags moves every figure, so what follows is the build's doing as much as the code's.")


def diagnosis_sentences(verdict):
    """The verdict's first sentences: a build made otherwise first, then a lookup that moved
    each: by how much, on which case (and where a case went the other way), and why. The text,
    the Markdown and the JSON carry the same."""
    otherwise = built_otherwise(verdict)
    sentences = [otherwise] if otherwise else []
    for i, cause in enumerate(diagnosis.diagnose(verdict)):
        where = "on its workload" if cause.case.endswith("/workload") else f"at {cause.case.split('/')[1]}"
        other = cause.other_way
        head = (f"`{cause.lookup}` is {cause.outcome}{limit_text(verdict)}: {signed(cause.change)} instructions a "
                f"lookup {where} ({percent(cause)}), {cause.cases_moved} of its {cause.cases} cases moved"
                + (f" (at {other.name.split('/')[1]} it went the other way, {signed(other.change)}, {percent(other)})"
                   if other else "")
                + (f", against {verdict.against}" if i == 0 else ""))
        why = cause_words(cause, CALLS_SAID_OTHERWISE if otherwise else None)
        sentences.append(f"{head}: {why}." if why else f"{head}.")
    return sentences


def diagnosis_data(verdict):
    """The diagnosis as data: each sentence, and each lookup's parts of it."""
    def line(row):
        return None if row is None else {"line": row.where, "was": row.was, "text": row.text,
                                         "before": row.before, "now": row.now, "change": row.change}

    causes = [{"lookup": c.lookup, "outcome": c.outcome, "case": c.case, "change": c.change, "percent": c.percent,
               "cases_moved": c.cases_moved, "cases": c.cases, "lines": [line(row) for row in c.lines],
               "replaced": [line(row) for row in c.replaced],
               "calls": [{"function": call.function, "kind": call.kind, "words": call.words, "shown": call.shown,
                          "calls_before": call.calls_before, "calls_now": call.calls_now, "change": call.change}
                         for call in c.calls],
               "own_change": c.own_change,
               "built": [{"function": b.function, "line": b.where, "text": b.text, "was_text": b.was_text,
                          "before": list(b.before), "now": list(b.now)} for b in c.built],
               "structure_faults": list(c.faults)}
              for c in (diagnosis.diagnose(verdict) if verdict.status == DIFFERS else [])]
    return {"sentences": diagnosis_sentences(verdict) if verdict.status == DIFFERS else [], "causes": causes}


HEADING = {SAME: "as before", DIFFERS: "moved", NOT_COMPARED: "not compared"}


def markdown(verdict, advised=True):
    """A pull request's summary: the verdict's diagnosis, the cases that moved (the others
    counted), what to do next (unless not `advised`: a move of a search, whose figures are no
    baseline to take), and folded beneath them the parts, lines and machine code that moved,
    each group of cases that moved alike once."""
    word = HEADING[verdict.status]
    if verdict.status == DIFFERS:
        word = " and ".join(w for w in ("dearer", "cheaper") if getattr(verdict, w))
    out = [f"### Instructions per lookup: {word}", ""]
    if verdict.note:
        out += [verdict.note, ""]
    opening = (diagnosis_sentences(verdict) if verdict.status == DIFFERS else
               [*filter(None, [built_otherwise(verdict) if verdict.status == NOT_COMPARED else None]), summary(verdict)])
    out += [" ".join(opening), ""]
    if verdict.status == SAME and verdict.equal and verdict.built:
        out += [built_unmoved(verdict), ""]
    if verdict.structure:
        out += ["**The structure check fails first** (`instructions.figures`), whatever the figures say: fix the "
                "lookup, not the baseline:", ""] + [f"- {fault}" for fault in verdict.structure] + [""]
    moved = [case for case in verdict.cases if case.outcome != "same"]
    if moved:
        out += ["| case | baseline | now | change |", "|---|---:|---:|---:|"]
        out += [f"| `{case.name}` | {figure(case.before)} | {figure(case.now)} | {change(case)} |" for case in moved]
        out.append("")
    unchanged = len(verdict.cases) - len(moved)
    if moved and unchanged:
        out += [f"{unchanged} other cases as before.", ""]
    if verdict.deciding:
        out += ["Toolchain: " + "; ".join(difference_text(d) for d in verdict.deciding), ""]
    if verdict.status == DIFFERS and advised:
        if verdict.cheaper:
            out += [f"Cheaper: {', '.join(f'`{c.name}`' for c in verdict.cheaper)}. {gain_words(verdict)}", ""]
        for heading, commands in advice(verdict):
            out += [heading, ""] + [f"- {words}: `{command}`" if words else f"- `{command}`"
                                    for words, command in commands] + [""]
    out += markdown_breakdown(verdict)
    return "\n".join(out).rstrip("\n") + "\n"


def markdown_breakdown(verdict):
    """The folded breakdown: a group of cases that moved alike under one heading, its parts,
    lines (the largest BENEATH_ROWS beneath each line of the program) and headers; then the
    machine code that changed, at most CODE_ROWS rows a function."""
    shown = [case for case in verdict.cases if case.moved and case.parts]
    if not shown:
        return []
    short = verdict_names(verdict)
    out = [BREAKDOWN_OPENS, ""]
    for names, case in groups(shown):
        heading = ", ".join(f"`{n}`" for n in names)
        if not same_figures(names, shown):
            heading += f" (figures of `{case.name}`; the others moved alike)"
        out += [f"**{heading}**:", "", "| function | baseline | now | change | calls a lookup |",
                "|---|---:|---:|---:|---|"]
        out += [f"| {code_span(row[0])} | {row[1]} | {row[2]} | {row[3]} | {markdown_text(row[4])} |"
                for row in map(lambda part: part_row(part, short), case.parts)]
        rows = markdown_line_rows(case.lines or ())
        if rows:
            out += ["", "| line | baseline | now | change | text |", "|---|---:|---:|---:|---|"] + rows
        headers = header_totals([line for line in case.lines or () if line.beneath is None])
        if headers:
            out += ["", "The library's code inlined into the program, by header (each line in the JSON):", "",
                    "| header | baseline | now | change | lines moved |", "|---|---:|---:|---:|---:|"]
            out += [f"| `{header}` | {figure(before)} | {figure(now)} "
                    f"| {signed(exact(Fraction(now) - Fraction(before)))} | {count} |"
                    for header, before, now, count in headers]
        out.append("")
    out += ["Machine code (baseline -> now):", "", "```diff"]
    out += [row[2:] for row in code_rows(verdict, short, most=CODE_ROWS)]
    return out + ["```", "", "</details>"]


def markdown_line_rows(lines):
    """The rows of a case's lines: each line of the program, and beneath it the largest
    BENEATH_ROWS of the library's lines and calls, the rest summed."""
    own = [line for line in lines if line.beneath is None and not line.library]
    beneath = {}
    for line in lines:
        if line.beneath is not None:
            beneath.setdefault(line.beneath, []).append(line)

    def row(line, label):
        return (f"| {label} | {figure(line.before)} | {figure(line.now)} | {signed(line.change)} "
                f"| {markdown_text(code_span(line.text))} |")

    rows, shown = [], set()
    for line in own:
        rows.append(row(line, line_label(line)))
        shown.add(line.itself)
    for key in [line.itself for line in own] + [key for key in beneath if key not in shown]:
        moved = sorted(beneath.get(key, ()), key=lambda line: -abs(Fraction(line.change)))
        if not moved:
            continue
        under = f"beneath line {key[1].rpartition(':')[2]}{', gone' if key[0] == 'was' else ''}"
        rows += [row(line, f"{under}: {line_label(line)}") for line in moved[:BENEATH_ROWS]]
        if len(moved) > BENEATH_ROWS:
            rest = exact(sum(Fraction(line.change) for line in moved[BENEATH_ROWS:]))
            rows.append(f"| {under}: {len(moved) - BENEATH_ROWS} more (each in the JSON) | | | {signed(rest)} | |")
    return rows


def as_data(verdict):
    """The verdict as plain data, the numbers exact."""
    def part(p):
        return {"function": p.function, "lookup_itself": p.own, "before": p.before, "now": p.now,
                "change": p.change, "calls_before": p.calls_before, "calls_now": p.calls_now,
                "callers": list(p.callers)}

    return {
        "against": verdict.against, "status": verdict.status, "diagnosis": diagnosis_data(verdict),
        "note": verdict.note,
        "limit_percent": verdict.limit, "equal": verdict.equal, "same_program": verdict.same_program,
        "toolchain_differences": [{"key": d.key, "baseline": d.there, "measured": d.here,
                                   "deciding": d.deciding} for d in verdict.differences],
        "cases": [{"name": c.name, "before": c.before, "now": c.now, "outcome": c.outcome,
                   "change": c.change, "percent": c.percent if c.outcome != "same" else 0,
                   "parts": None if c.parts is None else [part(p) for p in c.parts],
                   "lines": None if c.lines is None else [
                       {"line": line.where, "was": line.was, "under": line.under, "text": line.text,
                        "before": line.before, "now": line.now,
                        **({"under_was": line.under_was} if line.under_was else {})} for line in c.lines],
                   "profile": c.profile, "baseline_profile": c.baseline_profile} for c in verdict.cases],
        "code": None if verdict.code is None else [
            {"function": code.function, "outside_the_lookups": code.outside,
             "before": None if code.before is None else list(code.before),
             "now": None if code.now is None else list(code.now)} for code in verdict.code],
        "record_commands": verdict.record_commands, "bisect_command": verdict.bisect_command,
        "structure_faults": list(verdict.structure),
    }


def as_json(verdict):
    return exact_json(as_data(verdict)) + "\n"


def dashboard_measurements(named):
    """(name, value) pairs as CTest measurements, kept in Test.xml by a dashboard run."""
    return [f'<CTestMeasurement type="numeric/double" name="{name}">{value}</CTestMeasurement>'
            for name, value in named]


# --- The users' workflow's summary -----------------------------------------------------------

BREAKDOWN_OPENS = "<details><summary>Where the instructions went</summary>"


# The headings of a breakdown's tables and of its machine code, whose two sides a search names by
# their commits, not "baseline" and "now": a breakdown is the same whatever its sides are called.
_SIDES = (re.compile(r"^\| (function|line) \| [^|]+ \| [^|]+ \| change \|"),
          re.compile(r"^Machine code \(.* -> .*\):$"))


def _sides_unnamed(block):
    return "\n".join(_SIDES[1].sub("Machine code:", _SIDES[0].sub(r"| \1 | | | change |", row))
                     for row in block.split("\n"))


def refer_repeated(summary):
    """A summary of several verdicts' Markdown (the users' workflow's, sections headed "## "),
    each breakdown that an earlier section already shows, to the byte but for the names of its two
    sides, replaced by a line that refers to it: the verdict against the baseline, since when and
    against the base of a pull request each hold the same one where a single commit moved the
    figures."""
    rows, out, seen, title, i = summary.split("\n"), [], {}, None, 0
    while i < len(rows):
        row = rows[i]
        if row.startswith("## "):
            title = row[3:].strip()
        if row == BREAKDOWN_OPENS and "</details>" in rows[i:]:
            end = rows.index("</details>", i)
            block = _sides_unnamed("\n".join(rows[i + 1:end]))
            if block in seen:
                out.append(f"Where the instructions went: as under *{markdown_text(seen[block])}* above.")
            else:
                seen[block] = title or "the verdict"
                out += rows[i:end + 1]
            i = end + 1
            continue
        out.append(row)
        i += 1
    return "\n".join(out)
