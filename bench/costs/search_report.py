"""A search printed (--bisect): the commits that moved the figures, with what they moved, the steps
skipped, each move's verdict against the step before it, and what a merge brought in, searched inside;
as text for a terminal, Markdown for a pull request and JSON for other tools. Its steps are named
here for the history too. Nothing here decides anything."""

import re

from .formatting import change, clip, exact_json, figure, limit_text, limit_words, markdown_text, wrapped
from .refusal import NOT_COMPARED
from .verdict_report import as_data, breakdown, change_notes, lookup_moves, markdown, text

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


def move_said(step, held, name=str):
    """What a move did, a lookup at a time: dearer or cheaper and by how much; a commit that
    re-recorded a baseline is named a recording, and a dearer one that did not a regression
    unless the change meant it."""
    moves = lookup_moves(held)
    said = "; ".join(f"{name(lookup)} {outcome}{limit_text(held)}: {how}" for outcome, lookup, how in moves)
    if step.recorded:
        return f"re-recorded the baseline: {said}"
    if any(outcome == "dearer" for outcome, _, _ in moves):
        return f"{said}; a regression unless the change meant it"
    return said


def move_rows(bisection, move, held):
    """A move as the answer names it: the step, and what it moved."""
    steps = bisection.steps
    rows = wrapped(f"  {step_text(steps[move.after])}", "      ")
    if move.skipped:
        rows += wrapped("    or one of the steps before it, which cannot be built here: "
                        + ", ".join(steps[i].short for i in move.skipped), "      ")
    return rows + wrapped(f"    {move_said(steps[move.after], held)}.", "      ") + merged_rows(bisection, move.after)


def merged_rows(found, index, indent="    "):
    """What a merge that moved a figure brought in (a search's or a history's step `index`): the
    commits there that moved it, each with what it moved; or why none is named."""
    inner = found.merged.get(index)
    if inner is None:
        return []
    if isinstance(inner, str):
        return wrapped(f"{indent}A merge: the commits that it brought in could not be searched: {inner}",
                       indent + "    ")
    where = f"from {inner.steps[0].short}, where its two lines part"
    if not inner.moves:
        return wrapped(f"{indent}A merge: no commit that it brought in ({where}) moved a figure"
                       f"{limit_words(inner.limit)}; the merge itself did, in joining the two lines.", indent + "    ")
    rows = wrapped(f"{indent}A merge: of the commits that it brought in ({where}), "
                   f"{'this one' if len(inner.moves) == 1 else 'these'} moved the figures:", indent + "    ")
    for move, held in zip(inner.moves, inner.verdicts):
        rows += wrapped(f"{indent}  {step_text(inner.steps[move.after])}", indent + "      ")
        if move.skipped:
            rows += wrapped(f"{indent}    or one of the commits before it, which cannot be built here: "
                            + ", ".join(inner.steps[i].short for i in move.skipped), indent + "      ")
        rows += wrapped(f"{indent}    {move_said(inner.steps[move.after], held)}.", indent + "      ")
        rows += merged_rows(inner, move.after, indent + "    ")
    return rows


def merged_data(found, index):
    """merged_rows as data: the search of the commits that the merge brought in, or why there
    is none; None for a step that is no merge that moved a figure."""
    inner = found.merged.get(index)
    if inner is None or isinstance(inner, str):
        return None if inner is None else {"why": inner}
    return {"from": step_data(inner.steps[0]),
            "moves": [{"step": step_data(inner.steps[m.after]), "before": step_data(inner.steps[m.before]),
                       "or_one_of": [step_data(inner.steps[i]) for i in m.skipped], "verdict": as_data(held),
                       "merged": merged_data(inner, m.after)}
                      for m, held in zip(inner.moves, inner.verdicts)]}


def merged_markdown(found, index, indent="  "):
    """merged_rows as Markdown items beneath the merge's, each commit named in bold."""
    inner = found.merged.get(index)
    if inner is None:
        return []
    if isinstance(inner, str):
        return [f"{indent}- the commits that it brought in could not be searched: `{inner}`"]
    if not inner.moves:
        return [f"{indent}- no commit that it brought in (from `{inner.steps[0].short}`) moved a figure"
                f"{limit_words(inner.limit)}: the merge itself did"]
    out = []
    for move, held in zip(inner.moves, inner.verdicts):
        step = inner.steps[move.after]
        out.append(f"{indent}- brought in by the merge: **{markdown_text(step_text(step, None))}**: "
                   f"{markdown_text(move_said(step, held, lambda lookup: f'`{lookup}`'))}.")
        out += merged_markdown(inner, move.after, indent + "  ")
    return out


def merged_sections(found, index):
    """Each commit that a merge brought in and that moved a figure, under a heading of its own
    with its verdict against the commit before it."""
    inner = found.merged.get(index)
    if inner is None or isinstance(inner, str):
        return []
    out = []
    for move, held in zip(inner.moves, inner.verdicts):
        out += [f"#### {markdown_text(step_text(inner.steps[move.after], None))} "
                f"(brought in by {found.steps[index].short})", ""]
        out += markdown(held, advised=False).splitlines()[2:] + [""]
        out += merged_sections(inner, move.after)
    return out


def move_verdict(held):
    """A move's verdict against the step before it, each moved case once, and where the
    instructions went: (its rows, the rows of its machine code)."""
    if held.status == NOT_COMPARED:
        return text(held), []
    rows = wrapped(f"Against {held.against}:")
    rows += moved_cases(held)
    others = sum(1 for case in held.cases if case.outcome == "same")
    if others:
        rows.append(f"  {others} other cases as before.")
    found = breakdown(held)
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
        rows, machine = move_verdict(held)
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
                   f"{markdown_text(move_said(steps[move.after], held, lambda lookup: f'`{lookup}`'))}.")
        out += merged_markdown(bisection, move.after)
    if bisection.skipped:
        out += ["", "Skipped, as they cannot be built here:", ""]
        out += [f"- {markdown_text(step_text(steps[i], None))}: `{why_skipped(why)}`"
                for i, why in sorted(bisection.skipped.items())]
    out.append("")
    for move, held in zip(bisection.moves, verdicts):
        out += [f"#### {markdown_text(step_text(steps[move.after], None))}", ""]
        out += markdown(held, advised=False).splitlines()[2:] + [""]
        out += merged_sections(bisection, move.after)
    return "\n".join(out).rstrip("\n") + "\n"
