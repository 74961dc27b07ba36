#!/usr/bin/env python3
"""The figures that the documents quote from committed data, written from that data: the exact
costs from bench/baselines/ and the guard's reach from bench/plots/reach.tsv. Each quoted
figure stands between two markers in bench/README.md,

  <!-- exact:NAME -->...<!-- /exact -->

and NAME says what writes it. Checks that every such text is what the data gives, or writes
them all again (bench/instructions.py -U does, after recording the baselines). Only what lies
between the markers is written, and only in bench/README.md, inside the `git diff bench/` that a
recording is reviewed by: the top README's prose is never written, and holds no marker.

  bench/documents.py            check: exit 1 naming each stale text and the command that rewrites it
  bench/documents.py --write    write every text from the data

Exit status: 0 every text as the data gives it, 1 a stale one, 2 a document or a datum that
cannot be read.
"""

import argparse
import re
import sys
import textwrap
from fractions import Fraction
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
# pylint: disable=wrong-import-position
from costs.baselines import BASELINES  # noqa: E402
from costs.cases import ROOT, project_cases, workload_size  # noqa: E402
from costs.figures import decimal_text, read_figures  # noqa: E402
from costs.refusal import Refusal  # noqa: E402

DOCUMENTS = [ROOT / "bench" / "README.md"]
UNWRITTEN = [ROOT / "README.md"]  # prose that no recording writes: a marker there is refused
REACH = ROOT / "bench" / "plots" / "reach.tsv"
# Any name is read, so that a misspelt one is refused by name rather than left unchecked.
BLOCK = re.compile(r"(<!-- exact:(.*?) -->)(.*?)(<!-- /exact -->)", re.S)
REWRITE = "bench/instructions.py -U (or bench/documents.py --write, from the committed data as it is)"


def grouped(value):
    """An exact figure as the documents write it: thousands apart by a space."""
    text = decimal_text(value)
    whole, dot, fraction = text.partition(".")
    digits = re.sub(r"(?<=\d)(?=(\d{3})+$)", " ", whole) if len(whole) > 3 else whole
    return digits + dot + fraction


class Data:
    """The committed data that the documents quote, read once."""

    def __init__(self, baselines=BASELINES, reach=REACH):
        self.baselines = {path.stem: read_figures(path) for path in sorted(Path(baselines).glob("*.json"))}
        self.reach_path = Path(reach)
        self.cases, _ = project_cases()

    def figure(self, configuration, case):
        found = {c["name"]: c["instructions_per_lookup"] for c in self.baselines[configuration]["cases"]}
        return found[case]

    def parts(self, configuration, case):
        return [p for p in self.baselines[configuration].get("parts", []) if p["case"] == case]

    def reach(self):
        """Each step of the reach's runs: (extra ns, [(ratio text, verdict)], scan ns, index ns)."""
        try:
            lines = self.reach_path.read_text(encoding="utf-8").splitlines()
        except OSError as error:
            raise Refusal(f"cannot read {self.reach_path}: {error.strerror}") from None
        steps = {}
        for line in lines:
            if line.startswith("#") or line.startswith("extra_ns") or not line.strip():
                continue
            extra, _, linear, index, ratio, verdict = line.split("\t")
            steps.setdefault(int(extra), []).append((ratio, verdict, int(linear), int(index)))
        if 0 not in steps:
            raise Refusal(f"{self.reach_path} has no unslowed step (+0)")
        names = workload_size()
        return [(extra, [(r, v) for r, v, _, _ in runs], sum(l for *_, l, _ in runs) / len(runs) / names,
                 sum(i for *_, i in runs) / len(runs) / names) for extra, runs in sorted(steps.items())]

    def host(self):
        for line in self.reach_path.read_text(encoding="utf-8").splitlines():
            if line.startswith("# host: "):
                return line[len("# host: "):]
        return "an unnamed host"


# --- The texts ------------------------------------------------------------------------------


def positions_row(data, configuration, lookup, label):
    cells = [grouped(data.figure(configuration, name)) for name, case_lookup, *_ in data.cases
             if case_lookup == lookup]
    return f"| {label} | " + " | ".join(cells) + " |"


def positions_header(data):
    heads = [f"{position} (absent)" if kind == "absent" else "workload" if kind == "workload" else str(position)
             for _, lookup, position, kind in data.cases if lookup == "linear_lookup"]
    return "| position | " + " | ".join(heads) + " |\n|---|" + "---|" * len(heads)


def workload(data):
    return (f"{grouped(data.figure('default', 'linear_lookup/workload'))} a scan lookup and "
            f"{grouped(data.figure('default', 'map_lookup/workload'))} an index lookup on the workload")


def default_positions(data):
    scan = [data.figure("default", f"linear_lookup/position:{p}") for p in (1, 544)]
    index = [data.figure("default", f"map_lookup/position:{p}") for p in (272, 1, 545)]
    return (f"\n{positions_header(data)}\n{positions_row(data, 'default', 'linear_lookup', '`linear_lookup`')}\n"
            f"{positions_row(data, 'default', 'map_lookup', '`map_lookup`')}\n\n"
            f"![Instructions per lookup by position, on a log scale: the scan climbs from {grouped(scan[0])} at "
            f"position 1 to {grouped(scan[1])} at 544, the index stays at {grouped(index[0])} "
            f"({grouped(index[1])} for EVENT_1, {grouped(index[2])} for the absent name); the workload's means "
            "sit at its mean position](plots/positions.svg)\n")


def default_parts(data):
    """Each lookup's parts at position 272 and the index's at 1, and the scan's cost an entry."""
    columns = ["linear_lookup/position:272", "map_lookup/position:272", "map_lookup/position:1"]
    functions = list(dict.fromkeys(p["function"] for case in columns for p in data.parts("default", case)))
    rows = []
    for function in functions:
        cells = []
        for case in columns:
            part = next((p for p in data.parts("default", case) if p["function"] == function), None)
            cells.append("" if part is None else f"{grouped(part['instructions_per_lookup'])} "
                                                  f"({decimal_text(part['calls_per_lookup'])} a lookup)")
        own = " (its own code)" if function.split("(")[0] in ("linear_lookup", "map_lookup") else ""
        rows.append(f"| `{function}`{own} | " + " | ".join(cells) + " |")
    per_entry = {}
    for part in data.parts("default", "linear_lookup/position:544"):
        at_272 = next(p for p in data.parts("default", "linear_lookup/position:272") if p["function"] == part["function"])
        per_entry[part["function"]] = (Fraction(part["instructions_per_lookup"]) -
                                       Fraction(at_272["instructions_per_lookup"])) / 272
    own = next(v for f, v in per_entry.items() if f.startswith("linear_lookup("))
    called = [(v, f"`{f}`") for f, v in per_entry.items() if not f.startswith("linear_lookup(")]
    return ("\n| part | " + " | ".join(f"`{c}`" for c in columns) + " |\n|---|" + "---:|" * len(columns) + "\n"
            + "\n".join(rows) + "\n\n" + per_entry_sentence(sum(per_entry.values()), [(own, "its own code"), *called]))


def per_entry_sentence(total, shares):
    """What each entry more costs the scan, and where: a share that fell reads as fewer, and a
    total that fell as a saving, never as a negative cost."""
    def share(value, where):
        return f"{abs(float(value)):.0f} {'fewer ' if value < 0 else ''}in {where}"

    said = [share(value, where) for value, where in shares]
    words = ", ".join(said[:-1]) + f" and {said[-1]}" if len(said) > 1 else said[0]
    verb = "saves the scan" if total < 0 else "costs the scan"
    return f"Each entry more {verb} {abs(float(total)):.0f} instructions: {words} (from 272 to 544).\n"


CONFIGURATION_NAMES = {"default": "g++ 12, libstdc++", "cxx20": "g++ 12, libstdc++, C++20",
                       "clang": "clang++ 14, libstdc++", "libcxx": "clang++ 14, libc++"}


def configurations(data):
    rows = []
    for name, figures in data.baselines.items():
        linear, index = (data.figure(name, f"{lookup}/workload") for lookup in ("linear_lookup", "map_lookup"))
        rows.append(f"| `{name}` | {CONFIGURATION_NAMES.get(name, figures['toolchain']['compiler'])} | "
                    f"{grouped(linear)} | {grouped(index)} |")
    return ("\n| configuration | compiler, library | scan lookup, workload | index lookup, workload |\n"
            "|---|---|---:|---:|\n" + "\n".join(rows) + "\n")


def instruction_ratio(data):
    ratio = Fraction(data.figure("default", "linear_lookup/workload")) / Fraction(data.figure("default", "map_lookup/workload"))
    return f"{float(ratio):.1f}"


def libraries(data):
    return (f"\n{positions_header(data)}\n"
            f"{positions_row(data, 'clang', 'linear_lookup', '`linear_lookup`, libstdc++')}\n"
            f"{positions_row(data, 'libcxx', 'linear_lookup', '`linear_lookup`, libc++')}\n"
            f"{positions_row(data, 'clang', 'map_lookup', '`map_lookup`, libstdc++')}\n"
            f"{positions_row(data, 'libcxx', 'map_lookup', '`map_lookup`, libc++')}\n")


def reach_bounds(data):
    """The last step before every run failed from then on, the first such step, and step 0."""
    steps = data.reach()
    failing = None
    for number, (_, runs, _, _) in enumerate(steps):
        failing = (failing if failing is not None else number) if all(v == "FAIL" for _, v in runs) else None
    if failing is None or failing == 0:
        raise Refusal(f"{data.reach_path}: no step passes before every run fails from one on")
    return steps[failing - 1], steps[failing], steps[0]


def reach_table(data):
    rows = []
    for extra, runs, scan, index in data.reach():
        verdicts = {v for _, v in runs}
        ratios = (", ".join(r for r, _ in runs) + f" {runs[0][1]}" if len(verdicts) == 1
                  else ", ".join(f"{r} {v}" for r, v in runs))
        rows.append(f"| +{extra} | {ratios} | {scan:.0f} ns | {index:.1f} ns |")
    passes, fails, base = reach_bounds(data)
    top = data.reach()[-1]
    lowest_pass = min(float(r) for r, _ in passes[1])
    return ("\n| extra ns a hash | ratio of each run | scan a lookup | index a lookup |\n|---|---|---|---|\n"
            + "\n".join(rows) + "\n\n"
            f"Here the index may become {passes[3] / base[3]:.1f} times slower (from {base[3]:.0f} to "
            f"{passes[3]:.0f} ns a lookup, +{passes[0]}) and still pass; at {fails[3] / base[3]:.1f} times "
            f"({fails[3]:.0f} ns, +{fails[0]}) it fails every time. The guard fires where the index costs a tenth "
            f"of the scan, {base[2] / 10:.0f} ns a lookup on this host.\n\n"
            f"![Each run's ratio against the extra cost of a hash on this host, on a log scale: the runs pass "
            f"down to {lowest_pass}x at +{passes[0]} ns and fail from +{fails[0]} ns on, below the 10x line, as "
            f"the index lookup climbs from {base[3]:.0f} to {top[3]:.0f} ns](plots/reach.svg)\n")


def reach_passes(data):
    passes, _, base = reach_bounds(data)
    return f"{passes[3] / base[3]:.1f} times as slow ({passes[3]:.0f} ns)"


def reach_fails(data):
    _, fails, base = reach_bounds(data)
    return f"{fails[3] / base[3]:.1f} times as slow ({fails[3]:.0f} ns)"


def reach_host(data):
    return data.host()


TEXTS = {"workload": workload, "default-positions": default_positions, "default-parts": default_parts,
         "configurations": configurations, "instruction-ratio": instruction_ratio, "libraries": libraries,
         "reach-table": reach_table, "reach-passes": reach_passes, "reach-fails": reach_fails,
         "reach-host": reach_host}


# --- Checking and writing -------------------------------------------------------------------


def layout(text):
    """A written text as the documents hold it: a text of one line inline; one of more lines as
    blocks apart from the markers by blank lines, its prose wrapped as the documents are."""
    if "\n" not in text:
        return text
    blocks = []
    for block in text.strip("\n").split("\n\n"):
        blocks.append(block if block.startswith("|") else textwrap.fill(" ".join(block.split()), width=98))
    return "\n\n" + "\n\n".join(blocks) + "\n\n"


def rewritten(text, data, where):
    """The document's text with every marked text written from the data, and the names of the
    marked texts that differed."""
    stale = []

    def write(found):
        opening, name, old, closing = found.groups()
        if name not in TEXTS:
            raise Refusal(f"{where}: no text is written for '<!-- exact:{name} -->'")
        new = layout(TEXTS[name](data))
        if new != old:
            stale.append(name)
        return opening + new + closing

    if text.count("<!-- exact:") != text.count("<!-- /exact -->"):
        raise Refusal(f"{where}: a '<!-- exact:NAME -->' without its '<!-- /exact -->', or the other way")
    return BLOCK.sub(write, text), stale


def main(argv, out=sys.stdout, err=sys.stderr, documents=None, data=None, unwritten=None):
    parser = argparse.ArgumentParser(prog="bench/documents.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--write", action="store_true", help="write every marked text from the data")
    args = parser.parse_args(argv)
    try:
        data = data or Data()
        found = []
        for path in UNWRITTEN if unwritten is None else unwritten:
            marked = re.search(r"<!-- /?exact[^>]*-->", Path(path).read_text(encoding="utf-8"))
            if marked:
                raise Refusal(f"{path} holds '{marked.group(0)}', but its prose is never written: quote the "
                              "figure in bench/README.md, between its markers, and link to it")
        for path in documents or DOCUMENTS:
            text = Path(path).read_text(encoding="utf-8")
            new, stale = rewritten(text, data, path)
            if args.write and new != text:
                Path(path).write_text(new, encoding="utf-8")
                out.write(f"Rewrote in {path}: {' '.join(stale)}\n")
            found += [f"{path}: '{name}' is not what the committed data gives" for name in stale]
    except (Refusal, OSError, ValueError, KeyError, StopIteration) as error:
        err.write(f"documents: {error}\n")
        return 2
    if found and not args.write:
        err.write("".join(f"documents: {line}\n" for line in found))
        err.write(f"documents: write them again from the data: {REWRITE}\n")
        return 1
    if not args.write:
        out.write("Every figure that the documents quote is the committed data's.\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
