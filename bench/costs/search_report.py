"""A search printed (--bisect): the commits that moved the figures, with what they moved, the steps
skipped, each move's verdict against the step before it, and what a merge brought in, searched inside;
as text for a terminal, Markdown for a pull request and JSON for other tools. Its steps are named
here for the history too. Nothing here decides anything."""

import dataclasses
import re

from .formatting import change, clip, exact_json, figure, limit_text, limit_words, markdown_text, wrapped
from .history import Bisection
from .refusal import DIFFERS, NOT_COMPARED
from .verdict_report import as_data, breakdown, change_notes, diagnosis_sentences, lookup_moves, markdown, text

CODE_HEADING = "The machine code that changed"  # where a verdict's breakdown turns to the machine code


def subject_line(step):
    """A commit's subject as the text shows it: its first line."""
    return (step.subject.strip().splitlines() or [""])[0].strip()


SUBJECT_WIDTH = 72  # the most of a subject that a row of the search shows; the JSON keeps it whole


def step_text(step, width=SUBJECT_WIDTH):
    """A step as a row names it: its short name, date and subject, cut to `width` (None: whole)."""
    subject = subject_line(step) if width is None else clip(subject_line(step), width)
    return f"{step.short}  {step.date}  {subject}" if step.commit else "the working tree's changes"


def step_before(step):
    """The step before a move, as its verdict is against it: the subject cut so that the
    verdict's header fits a row."""
    return f"{step.name} ({clip(subject_line(step), SUBJECT_WIDTH)}), the step before it"


def why_skipped(why):
    """Why a step could not be built, in a line: what failed and the first error that it printed
    (a refusal's lines after its first), without the command, which the JSON keeps."""
    lines = [line.strip() for line in why.splitlines() if line.strip()] or ["no message"]
    if len(lines) == 1:
        return lines[0]
    return f"{re.sub(r' failed [(].*[)]:$', ' failed', lines[0])}: {lines[1]}"


def skipped_rows(steps, skipped, indent="  "):
    """Each step that could not be built, with why, folded to the width."""
    rows = []
    for index, why in sorted(skipped.items()):
        rows += wrapped(f"{indent}{step_text(steps[index])}: {why_skipped(why)}", indent + "    ")
    return rows


def moved_cases(verdict):
    """The rows of the cases that a move moved: name, before -> now, change."""
    moved = [case for case in verdict.cases if case.outcome != "same"]
    width = max((len(case.name) for case in moved), default=0)
    return [f"  {case.name:<{width}}  {figure(case.before):>12} -> {figure(case.now):<12} {change(case)}"
            + ("  (within the limit)" if case.outcome == "within" else "") for case in moved]


def move_said(step, held, before, name=str):
    """What a move did: the verdict's first sentences, as -C gives them, against `before` (the
    step measured before it, by its short name); where the figures were not compared, a lookup
    at a time, dearer or cheaper and by how much. A commit that re-recorded a baseline is named
    a recording, and a dearer one that did not a regression unless the change meant it."""
    moves = lookup_moves(held)
    if held.status == DIFFERS:
        said = " ".join(diagnosis_sentences(dataclasses.replace(held, against=before))).rstrip(".")
    else:
        said = "; ".join(f"{name(lookup)} {outcome}{limit_text(held)}: {how}" for outcome, lookup, how in moves)
    if step.recorded:
        return f"It re-recorded the baseline: {said}"
    if any(outcome == "dearer" for outcome, _, _ in moves):
        return f"{said}; a regression unless the change meant it"
    return said


def move_rows(bisection, move, held):
    """A move as the answer names it: the step, and what it did."""
    steps = bisection.steps
    rows = wrapped(f"  {step_text(steps[move.after])}", "      ")
    if move.skipped:
        rows += wrapped("    or one of the steps before it, which cannot be built here: "
                        + ", ".join(steps[i].short for i in move.skipped), "      ")
    return (rows + wrapped(f"    {move_said(steps[move.after], held, steps[move.before].name)}.", "      ")
            + merged_rows(bisection, move.after))


def searched_lines(merged):
    """A merge's lines as the answer names them: (a line's words, the line) for each, the words
    naming the parent that it ends in where the merge joined more than one."""
    several = len(merged.lines) > 1
    return [(f" through its parent {k}, {line.steps[-1].short}," if several and isinstance(line, Bisection)
             else f" through its parent {k}," if several else "", line) for k, line in enumerate(merged.lines, 2)]


def merged_rows(found, index, indent="    "):
    """What a merge that moved a figure brought in (a search's or a history's step `index`): for
    each line that it joined, the commits there that moved it, each with what it did, or why none
    is named; then what the merge moved itself."""
    merged = found.merged.get(index)
    if merged is None:
        return []
    rows = []
    if merged.main_line:
        rows += wrapped(f"{indent}A merge of the main line's commits into the branch: what they moved is counted as "
                        "the main line's, where they lie before the branch was merged, not as the branch's.",
                        indent + "    ")
    for words, inner in searched_lines(merged):
        if isinstance(inner, str):
            rows += wrapped(f"{indent}A merge: the commits that it brought in{words} could not be searched: {inner}",
                            indent + "    ")
            continue
        where = f"from {inner.steps[0].short}, where its two lines part"
        if not inner.moves:
            if not merged.own:
                rows += wrapped(f"{indent}A merge: no commit that it brought in{words} ({where}) moved a figure"
                                f"{limit_words(inner.limit)}.", indent + "    ")
            continue
        own = [(move, held) for move, held in zip(inner.moves, inner.verdicts) if not from_main(inner, move)]
        if own:
            rows += wrapped(f"{indent}A merge: of the commits that it brought in{words} ({where}), "
                            f"{'this one' if len(own) == 1 else 'these'} moved the figures:", indent + "    ")
        for move, held in own:
            rows += wrapped(f"{indent}  {step_text(inner.steps[move.after])}", indent + "      ")
            if move.skipped:
                rows += wrapped(f"{indent}    or one of the commits before it, which cannot be built here: "
                                + ", ".join(inner.steps[i].short for i in move.skipped), indent + "      ")
            rows += wrapped(f"{indent}    {move_said(inner.steps[move.after], held, inner.steps[move.before].name)}.",
                            indent + "      ")
            rows += merged_rows(inner, move.after, indent + "    ")
        for move in inner.moves:
            if from_main(inner, move):
                rows += main_line_rows(inner, move, indent)
    return rows + own_rows(merged, indent)


def from_main(found, move):
    """Whether a move is a branch's merge of the main line whose main-line commits moved the
    figures: a merge whose own change alone moved them is the branch's."""
    merged = found.merged.get(move.after)
    return merged is not None and merged.main_line and bool(merged.moves)


def main_line_commits(found, move):
    """The main line's commits that a branch's merge of it brought in and that moved the figures."""
    merged = found.merged[move.after]
    return [line.steps[m.after] for line in merged.lines if isinstance(line, Bisection) for m in line.moves]


def main_line_rows(found, move, indent):
    """A branch's merge of the main line that moved the figures: the main line's commits that did,
    counted as the main line's, and what the merge moved itself."""
    merged = found.merged[move.after]
    named = main_line_commits(found, move)
    step = found.steps[move.after]
    rows = wrapped(f"{indent}The branch merged the main line in at {step.short} ({clip(subject_line(step), 40)}), "
                   "bringing in main-line commits that moved the figures, counted as the main line's, not the "
                   "branch's: " + ", ".join(f"{s.short} ({clip(subject_line(s), 40)})" for s in named) + ".",
                   indent + "    ")
    return rows + own_rows(merged, indent + "  ")


def own_rows(merged, indent):
    """What a merge moved itself, beyond what its lines brought in."""
    if not merged.own:
        return []
    what = ", ".join(merged.own)
    if not merged.moves:
        if len(merged.lines) == 1 and isinstance(merged.lines[0], Bisection):
            inner = merged.lines[0]
            return wrapped(f"{indent}A merge: no commit that it brought in (from {inner.steps[0].short}, where its two "
                           f"lines part) moved a figure{limit_words(inner.limit)}; the merge itself did, in joining "
                           f"the two lines: {what}.", indent + "    ")
        return wrapped(f"{indent}A merge: no commit that it brought in moved a figure; the merge itself did, in "
                       f"joining its lines: {what}.", indent + "    ")
    return wrapped(f"{indent}The merge itself moved {what} too, beyond what its lines brought in: a change of its "
                   "own, such as the resolution of a conflict.", indent + "    ")


def merged_data(found, index):
    """merged_rows as data: the search of each line that the merge joined, or why there is none;
    what it moved itself; None for a step that is no merge that moved a figure."""
    merged = found.merged.get(index)
    if merged is None:
        return None

    def line_data(inner):
        if isinstance(inner, str):
            return {"why": inner}
        return {"from": step_data(inner.steps[0]), "to": step_data(inner.steps[-1]),
                "moves": [{"step": step_data(inner.steps[m.after]), "before": step_data(inner.steps[m.before]),
                           "or_one_of": [step_data(inner.steps[i]) for i in m.skipped], "verdict": as_data(held),
                           "merged": merged_data(inner, m.after)}
                          for m, held in zip(inner.moves, inner.verdicts)]}

    return {"lines": [line_data(inner) for inner in merged.lines], "own_cases": list(merged.own),
            "main_line": merged.main_line}


def merged_markdown(found, index, indent="  "):
    """merged_rows as Markdown items beneath the merge's, each commit named in bold."""
    merged = found.merged.get(index)
    if merged is None:
        return []
    out = []
    if merged.main_line:
        out.append(f"{indent}- a merge of the main line's commits into the branch: what they moved is counted as the "
                   "main line's, not as the branch's")
    for words, inner in searched_lines(merged):
        if isinstance(inner, str):
            out.append(f"{indent}- the commits that it brought in{words} could not be searched: `{inner}`")
            continue
        if not inner.moves and not merged.own:
            out.append(f"{indent}- no commit that it brought in{words} (from `{inner.steps[0].short}`) moved a figure"
                       f"{limit_words(inner.limit)}")
        for move, held in zip(inner.moves, inner.verdicts):
            step = inner.steps[move.after]
            if from_main(inner, move):
                named = ", ".join(f"`{s.short}` {markdown_text(subject_line(s))}"
                                  for s in main_line_commits(inner, move))
                out.append(f"{indent}- the branch merged the main line in at `{step.short}`, bringing in main-line "
                           f"commits that moved the figures, counted as the main line's, not the branch's: {named}")
                continue
            out.append(f"{indent}- brought in by the merge{words}: **{markdown_text(step_text(step, None))}**: "
                       f"{markdown_text(move_said(step, held, inner.steps[move.before].name, lambda l: f'`{l}`'))}.")
            out += merged_markdown(inner, move.after, indent + "  ")
    if merged.own:
        cases = ", ".join(f"`{case}`" for case in merged.own)
        out.append(f"{indent}- the merge itself moved {cases}, in joining its lines: a change of its own"
                   if merged.moves else f"{indent}- no commit that it brought in moved a figure: the merge itself did "
                   f"({cases})")
    return out


def merged_sections(found, index):
    """Each commit that a merge brought in and that moved a figure, under a heading of its own
    with its verdict against the commit before it."""
    merged = found.merged.get(index)
    if merged is None:
        return []
    out = []
    for inner in merged.lines:
        if isinstance(inner, str):
            continue
        for move, held in zip(inner.moves, inner.verdicts):
            if from_main(inner, move):
                continue
            out += [f"#### {markdown_text(step_text(inner.steps[move.after], None))} "
                    f"(brought in by {found.steps[index].short})", ""]
            out += sided(markdown(held, advised=False).splitlines()[2:], inner.steps[move.before],
                         inner.steps[move.after])
            out.append("")
            out += merged_sections(inner, move.after)
    return out


def sided(rows, before, after):
    """A move's breakdown, whose headings name the two steps compared, not a baseline and now."""
    return [row.replace("(baseline -> now", f"({before.name} -> {after.name}")
            .replace("| baseline | now |", f"| {before.name} | {after.name} |") for row in rows]


def move_verdict(held, before, after):
    """A move's verdict against the step before it, each moved case once, and where the
    instructions went, its headings naming the two steps: (its rows, the rows of its machine code)."""
    if held.status == NOT_COMPARED:
        return sided(text(held), before, after), []
    rows = wrapped(f"Against {held.against}:")
    rows += moved_cases(held)
    others = sum(1 for case in held.cases if case.outcome == "same")
    if others:
        rows.append(f"  {others} other cases as before.")
    found = sided(breakdown(held), before, after)
    cut = next((i for i, row in enumerate(found) if row.startswith(CODE_HEADING)), len(found))
    return rows + found[:cut] + change_notes(held), found[cut + 1:]


def bisection_text(bisection, verdicts):
    """The answer first: each move, with what it moved (dearer or cheaper, which lookup), a
    recording named as such; then the steps skipped, with why; then each move's verdict against
    the step before it; the machine code that changed last. Or that no step moved a figure."""
    steps = bisection.steps
    first, last = steps[0], steps[-1]
    lines = wrapped(f"From {first.short} ({clip(subject_line(first), SUBJECT_WIDTH)}) to "
                    f"{'the working tree' if last.commit is None else last.short}, first parents: {len(steps) - 1} "
                    f"steps after the first, {len(bisection.figures)} measured.")
    if not bisection.moves:
        if bisection.limit and bisection.ends_differ:
            lines += wrapped(f"No step moved a figure{limit_words(bisection.limit)}, though from the start to the end "
                             "the figures moved by more, a step at a time within it.")
        else:
            lines.append(f"No step moved a figure{limit_words(bisection.limit)}: every case as where the search "
                         "started" + (", within the limit." if bisection.limit else "."))
        if bisection.skipped:
            lines.append("Skipped, as they cannot be built here:")
            lines += skipped_rows(steps, bisection.skipped)
        return lines
    lines.append(f"{len(bisection.moves)} {'step moved' if len(bisection.moves) == 1 else 'steps moved'} the figures"
                 f"{limit_words(bisection.limit)}, in order:")
    for move, held in zip(bisection.moves, verdicts):
        lines += move_rows(bisection, move, held)
    if bisection.skipped:
        lines.append("Skipped, as they cannot be built here:")
        lines += skipped_rows(steps, bisection.skipped)
    code = []
    for move, held in zip(bisection.moves, verdicts):
        lines.append("")
        lines += wrapped(step_text(steps[move.after]))
        rows, machine = move_verdict(held, steps[move.before], steps[move.after])
        lines += rows
        if machine:
            code.append((move, machine))
    if code:
        lines.append("")
        lines.append(f"{CODE_HEADING} at each move (the step before -> the step, addresses left out):")
        for move, machine in code:
            lines += wrapped(f"At {step_text(steps[move.after])}:", "    ")
            lines += machine
    return lines


def step_data(step):
    return {"commit": step.commit, "short": step.short, "subject": step.subject, "date": step.date,
            "recorded": step.recorded, "merge": step.merge}


def bisection_data(bisection, verdicts):
    def step(index):
        return step_data(bisection.steps[index])

    return {"status": bisection.status, "steps": len(bisection.steps), "measured": len(bisection.figures),
            "limit_percent": bisection.limit, "first": step(0), "last": step(len(bisection.steps) - 1),
            "skipped": [{**step(i), "why": why} for i, why in sorted(bisection.skipped.items())],
            "moves": [{"step": step(move.after), "before": step(move.before),
                       "or_one_of": [step(i) for i in move.skipped], "verdict": as_data(held),
                       "merged": merged_data(bisection, move.after)}
                      for move, held in zip(bisection.moves, verdicts)]}


def bisection_json(bisection, verdicts):
    return exact_json(bisection_data(bisection, verdicts)) + "\n"


def bisection_markdown(bisection, verdicts):
    """The answer, a move an item; the steps skipped; then each move's summary under the step
    that made it."""
    steps = bisection.steps
    out = ["### Since when: " + (f"{len(bisection.moves)} step{'s' if len(bisection.moves) != 1 else ''} moved the "
                                 f"figures{limit_words(bisection.limit)}" if bisection.moves else
                                 f"no step moved a figure{limit_words(bisection.limit)}"), ""]
    for move, held in zip(bisection.moves, verdicts):
        out.append(f"- **{markdown_text(step_text(steps[move.after], None))}**: "
                   f"{markdown_text(move_said(steps[move.after], held, steps[move.before].name, lambda l: f'`{l}`'))}.")
        out += merged_markdown(bisection, move.after)
    if bisection.skipped:
        out += ["", "Skipped, as they cannot be built here:", ""]
        out += [f"- {markdown_text(step_text(steps[i], None))}: `{why_skipped(why)}`"
                for i, why in sorted(bisection.skipped.items())]
    out.append("")
    for move, held in zip(bisection.moves, verdicts):
        out += [f"#### {markdown_text(step_text(steps[move.after], None))}", ""]
        out += sided(markdown(held, advised=False).splitlines()[2:], steps[move.before], steps[move.after]) + [""]
        out += merged_sections(bisection, move.after)
    return "\n".join(out).rstrip("\n") + "\n"
