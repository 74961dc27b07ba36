"""A history printed (--history): a table a lookup, a row a commit, where its figures moved, the
merges searched inside and the commits skipped; as text, Markdown, JSON and the data of its picture.
Nothing here decides anything."""

from .formatting import WIDTH, clip, exact_json, figure, limit_words, markdown_text, wrapped
from .search_report import from_main, merged_data, merged_markdown, merged_rows, skipped_rows, step_data, step_text
from .search_report import subject_line, why_skipped

def history_columns(cases):
    """The history's columns, a lookup at a time: {lookup: [(case, heading)]}, the positions in
    order, then the workload."""
    columns = {}
    for case in cases:
        lookup, _, what = case.partition("/")
        columns.setdefault(lookup, []).append((case, what.replace("position:", "")))
    return columns


def moved_lookups(found, index):
    """The lookups whose figures moved at a step, as the history found them."""
    return {name.partition("/")[0] for name in found.cases_moved.get(index, ())}


def history_rows(found):
    """Each step's figures as text, {case: figure}, or None where it could not be built."""
    return [None if figures is None else {c["name"]: figure(c["instructions_per_lookup"]) for c in figures["cases"]}
            for figures in found.figures]


def history_text(found):
    """A table a lookup: a row a step, a column each of its cases, * where the lookup's figures
    moved from the step measured before, and the subject; then the steps skipped, with why."""
    lines = []
    rows = history_rows(found)
    for lookup, columns in history_columns(found.cases()).items():
        widths = [max([len(heading)] + [len(row.get(case, "-")) for row in rows if row is not None])
                  for case, heading in columns]
        lines.append(f"{lookup}, instructions a lookup:")
        lines.append(clip(f"  {'commit':<9}  {'date':<10}  " + "  ".join(
            f"{heading:>{width}}" for (_, heading), width in zip(columns, widths)) + "  subject", WIDTH))
        for i, (step, now) in enumerate(zip(found.steps, rows)):
            if now is None:
                lines.append(clip(f"  {step.short:<9}  {step.date:<10}  cannot be built here (see below)  "
                                  f"{subject_line(step)}", WIDTH))
                continue
            mark = (merge_mark(found, i) or "*") if lookup in moved_lookups(found, i) else " "
            lines.append(clip(f"{mark} {step.short:<9}  {step.date:<10}  " + "  ".join(
                f"{now.get(case, '-'):>{width}}" for (case, _), width in zip(columns, widths))
                + f"  {subject_line(step)}", WIDTH))
        lines.append("")
    lines.append(f"* the lookup's figures moved at this commit{limit_words(found.limit)}, from the one before it.")
    if found.merged:
        lines.append("M the same, at a merge, searched inside:")
        for index in sorted(found.merged):
            lines += wrapped(f"  {step_text(found.steps[index])}", "      ") + merged_rows(found, index)
    if found.skipped:
        lines.append("Skipped, as they cannot be built here:")
        lines += skipped_rows(found.steps, found.skipped)
    return lines


def merge_mark(found, index):
    """M for a merge whose figures moved and whose commits brought in were searched."""
    return "M" if index in found.merged else ""


def history_markdown(found):
    """A table a lookup, a row a commit, its figures in bold where they moved; then the commits
    skipped, with why."""
    out = ["### Instructions per lookup, commit by commit", ""]
    rows = history_rows(found)
    for lookup, columns in history_columns(found.cases()).items():
        out += [f"`{lookup}`, instructions a lookup (in bold where they moved at this commit"
                f"{limit_words(found.limit)}, from the one before it):", ""]
        out.append("| commit | date | " + " | ".join(heading for _, heading in columns) + " | subject |")
        out.append("|---|---|" + "---:|" * len(columns) + "---|")
        for i, (step, now) in enumerate(zip(found.steps, rows)):
            subject = markdown_text(subject_line(step))
            if now is None:
                out.append(f"| `{step.short}` | {step.date} | " + " | ".join("–" for _ in columns)
                           + f" | {subject} (cannot be built here) |")
                continue
            bold = "**" if lookup in moved_lookups(found, i) else ""
            out.append(f"| {bold}`{step.short}`{bold} | {step.date} | " + " | ".join(
                f"{bold}{now.get(case, '–')}{bold}" for case, _ in columns) + f" | {subject} |")
        out.append("")
    if found.merged:
        out += ["Merges that moved a figure, searched inside:", ""]
        for index in sorted(found.merged):
            out.append(f"- **{markdown_text(step_text(found.steps[index], None))}**")
            out += merged_markdown(found, index)
        out.append("")
    if found.skipped:
        out += ["Skipped, as they cannot be built here:", ""]
        out += [f"- `{found.steps[i].short}` {markdown_text(subject_line(found.steps[i]))}: `{why_skipped(why)}`"
                for i, why in sorted(found.skipped.items())]
        out.append("")
    return "\n".join(out).rstrip("\n") + "\n"


def history_data(found):
    return {"cases": found.cases(), "limit_percent": found.limit,
            "steps": [{**step_data(step), "moved": i in found.moved, "cases_moved": list(found.cases_moved.get(i, ())),
                       "merged": merged_data(found, i), "skipped": found.skipped.get(i),
                       "figures": None if figures is None else {c["name"]: c["instructions_per_lookup"]
                                                               for c in figures["cases"]}}
                      for i, (step, figures) in enumerate(zip(found.steps, found.figures))]}


def history_json(found):
    return exact_json(history_data(found)) + "\n"


def moved_inside(found, index):
    """The commits inside a merge that moved the figures, the innermost where a merge inside
    it was searched in turn, less a branch's merges of the main line, whose commits are the main
    line's: [] where it is no merge searched, or where it moved them itself."""
    merged = found.merged.get(index)
    if merged is None:
        return []
    named = []
    for line in merged.lines:
        if isinstance(line, str):
            continue
        for move in line.moves:
            if not from_main(line, move):
                named += moved_inside(line, move.after) or [line.steps[move.after]]
    return named


def picture_label(found, index):
    """What the picture writes over a step that moved: its subject; at a merge searched inside,
    the commit in it that moved the figures, by its short name and subject (and how many more)."""
    inside = moved_inside(found, index)
    if not inside:
        return subject_line(found.steps[index])
    more = f" (and {len(inside) - 1} more)" if len(inside) > 1 else ""
    return f"{inside[0].short}: {subject_line(inside[0])}{more}"


def history_tsv(found):
    """The data of the history's picture: a row a step that was measured, its place, short name
    and subject (its first line, cut, with no double quote, which would open a quoted field),
    then for each lookup its workload figure and 1 where its figures moved; at a merge searched
    inside, the subject is that of the commit in it that moved them. A history of one step
    measured is one row."""
    columns = history_columns(found.cases())
    rows = ["# step\tcommit\tsubject\t" + "\t".join(f"{lookup}/workload\t{lookup} moved" for lookup in columns)]
    for i, (step, figures) in enumerate(zip(found.steps, found.figures)):
        if figures is None:
            continue
        now = {c["name"]: c["instructions_per_lookup"] for c in figures["cases"]}
        subject = clip(" ".join(picture_label(found, i).replace('"', "'").split()), 48)
        cells = []
        for lookup in columns:
            cells += [figure(now.get(f"{lookup}/workload")), str(int(lookup in moved_lookups(found, i)))]
        rows.append(f"{i}\t{step.short}\t{subject}\t" + "\t".join(cells))
    return "\n".join(rows) + "\n"
