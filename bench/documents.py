#!/usr/bin/env python3
"""The documents' checks. The figures that they quote from committed data, and the guide's table
of red tests, stand between two markers,

  <!-- exact:NAME -->...<!-- /exact -->

and NAME says what writes them: the exact costs from bench/baselines/, the guard's reach from
bench/plots/reach.tsv, the table from tests/when_red.txt. Only what lies between the markers is
written, and only in bench/README.md and bench/DESIGN.md, inside the `git diff bench/` that a
recording is reviewed by: the top README's prose is never written, and holds no marker. Beside
them: every link and anchor of the documents resolves, every option of bench/instructions.py
has its one row in the guide's table of options, every test of a build has its row of
tests/when_red.txt and says it at its failure, and every command block of the guide runs as
written or is marked `<!-- example: why -->` on the line before it.

  bench/documents.py [-b BUILD]    check: exit 1 naming each fault and what mends it
  bench/documents.py --write       write every marked text from its source
  bench/documents.py --commands    list the guide's command blocks and their marks
  bench/documents.py --run         run the guide's unmarked command blocks, in order, from the top folder

Exit status: 0 every check holds (every block ran), 1 a fault (a block failed), 2 a document or
a datum that cannot be read.
"""

import argparse
import json
import re
import shutil
import subprocess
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

GUIDE = ROOT / "bench" / "README.md"
DOCUMENTS = [GUIDE, ROOT / "bench" / "DESIGN.md"]
UNWRITTEN = [ROOT / "README.md"]  # prose that no recording writes: a marker there is refused
WHEN_RED = ROOT / "tests" / "when_red.txt"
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

    def __init__(self, baselines=BASELINES, reach=REACH, when_red=WHEN_RED):
        self.baselines = {path.stem: read_figures(path) for path in sorted(Path(baselines).glob("*.json"))}
        self.reach_path = Path(reach)
        self.when_red_path = Path(when_red)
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


# --- The table of red tests -----------------------------------------------------------------


def when_red_rows(text, where):
    """The rows of tests/when_red.txt, in order: (family, what its failure means, what to do)."""
    rows, seen = [], set()
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        cells = line.split(" | ")
        if len(cells) != 3 or not all(cell.strip() for cell in cells) or ";" in line:
            raise Refusal(f"{where}:{number}: a row is 'FAMILY | what its failure means | what to do', "
                          "with no ' | ' and no semicolon inside its words")
        if not re.fullmatch(r"\w+(\.\w+)*(\.\*)?", cells[0]):
            raise Refusal(f"{where}:{number}: '{cells[0]}' is neither a test's name nor a prefix ending in '.*'")
        if cells[0] in seen:
            raise Refusal(f"{where}:{number}: a second row for {cells[0]}")
        seen.add(cells[0])
        rows.append(tuple(cells))
    return rows


def row_for(test, rows):
    """The row that names TEST, the most specific first (a.b.c, then a.b.*, then a.*), as
    tests/when_red.cmake takes it; None where no row does."""
    families = {row[0]: row for row in rows}
    name = candidate = test
    while candidate not in families:
        if "." not in name:
            return None
        name = name.rsplit(".", 1)[0]
        candidate = name + ".*"
    return families[candidate]


def when_red(data):
    try:
        text = data.when_red_path.read_text(encoding="utf-8")
    except OSError as error:
        raise Refusal(f"cannot read {data.when_red_path}: {error.strerror}") from None
    rows = when_red_rows(text, data.when_red_path)
    return ("\n| test | what its failure means | what to do |\n|---|---|---|\n"
            + "\n".join(f"| `{family}` | {means} | {do} |" for family, means, do in rows) + "\n")


TEXTS = {"when-red": when_red, "workload": workload, "default-positions": default_positions,
         "default-parts": default_parts,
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


# --- The documents' shape ------------------------------------------------------------------

FENCE = re.compile(r"^```([^\n]*)\n(.*?)^```[ \t]*$", re.M | re.S)
LINK = re.compile(r"!?\[[^\]]*\]\(([^()\s]+)\)")
EXAMPLE = re.compile(r"<!-- example:(.*?)-->")
SHELLS = {"bash", "shell", "console", "shell-session", "zsh"}  # commands, under a name that --run would not run


def prose(text):
    """The text outside code: without fenced blocks and code spans, where a link is not one."""
    return re.sub(r"`[^`\n]*`", "", FENCE.sub("", text))


def anchors(text):
    """The anchors of a document's headings, as a forge makes them: lower case, punctuation
    dropped, spaces as hyphens, a repeated one numbered."""
    made, counts = set(), {}
    for heading in re.findall(r"^#{1,6}[ \t]+(.+?)[ \t#]*$", FENCE.sub("", text), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        made.add(slug if slug not in counts else f"{slug}-{counts[slug]}")
        counts[slug] = counts.get(slug, 0) + 1
    return made


def broken_links(path, text):
    """Each link of the document to a file that is not there, or to a heading that it lacks."""
    faults = []
    for target in LINK.findall(prose(text)):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            continue  # another site's page: not reached from here
        name, _, anchor = target.partition("#")
        linked = (Path(path).parent / name) if name else Path(path)
        if not linked.is_file():
            faults.append(f"{path}: the link '{target}' leads to no file")
        elif anchor and anchor not in anchors(linked.read_text(encoding="utf-8")):
            faults.append(f"{path}: the link '{target}' leads to no heading of {name or 'the document itself'}")
    return faults


def section(text, title):
    found = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    return found.group(1) if found else ""


def option_faults(where, text, actions):
    """Each option of the tool (its words, as --help gives them) must have one row of the guide's
    table of options, and each row name only options that the tool has."""
    rows = [line.split("|")[1] for line in section(text, "Every option").splitlines() if line.startswith("| `")]
    named = [{span.split()[0] for span in re.findall(r"`([^`]+)`", cell)} for cell in rows]
    faults, known = [], set()
    for words in actions:
        known |= words
        count = sum(1 for row in named if row & words)
        if count != 1:
            faults.append(f"{where}, 'Every option': {', '.join(sorted(words))} of --help has {count} rows, not one")
    faults += [f"{where}, 'Every option': a row for {word}, which --help does not give"
               for row in named for word in sorted(row - known)]
    return faults


def tool_options():
    """Each option of bench/instructions.py, as the set of its words (a positional by its name)."""
    from costs.cli import parser  # pylint: disable=import-outside-toplevel
    # pylint: disable-next=protected-access
    return [set(action.option_strings) or {action.metavar or action.dest} for action in parser()._actions]


def command_blocks(where, text):
    """The guide's command blocks, in order, as (line, commands, why it is only an example or None),
    and the faults of their marks: every block names its language, commands are `sh` (never
    another shell's name, which would hide them from the runner), and a mark `<!-- example: why -->`
    stands, with its reason, on the line before a block of commands."""
    blocks, faults, marked = [], [], 0
    for found in FENCE.finditer(text):
        language, line = found.group(1).strip(), text.count("\n", 0, found.start()) + 1
        before = text[:found.start()].rstrip("\n").rsplit("\n", 1)[-1]
        mark = EXAMPLE.fullmatch(before.strip())
        marked += bool(mark)
        if language in SHELLS or not language:
            faults.append(f"{where}:{line}: a block names its language, and commands are `sh`, not '{language}'")
        elif mark and language != "sh":
            faults.append(f"{where}:{line}: an example's mark stands before a block that holds no commands")
        elif mark and not mark.group(1).strip():
            faults.append(f"{where}:{line}: an example's mark without its reason: <!-- example: why -->")
        if language == "sh":
            blocks.append((line, found.group(2), mark.group(1).strip() if mark else None))
    if len(EXAMPLE.findall(text)) != marked:
        faults.append(f"{where}: an example's mark that stands before no block, on the line before it")
    return blocks, faults


def suite_tests(build):
    """The tests that the build registered, as CTest gives them; None where there is no build."""
    ctest = shutil.which("ctest")
    if not (Path(build) / "CTestTestfile.cmake").is_file() or ctest is None:
        return None
    shown = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", str(build)], capture_output=True,
                           text=True, check=False)
    if shown.returncode:
        raise Refusal(f"ctest could not list the tests of {build}: {shown.stderr.strip()}")
    return json.loads(shown.stdout)["tests"]


def told(test):
    """Whether the test says its row at its failure: its command runs through tests/when_red.cmake,
    or it is a unit test, whose listener says it, or it is one of the canary runner's own tests,
    which CTest's pattern judges, not their status."""
    command = [Path(word).name for word in test.get("command", [])]
    properties = {item["name"] for item in test.get("properties", [])}
    return ("when_red.cmake" in command or (command[:1] == ["internals_test"] and test["name"].startswith("unit."))
            or ("PASS_REGULAR_EXPRESSION" in properties and "expect_failure.cmake" in command))


# What CTest lists in place of a GoogleTest executable that was not built (no test of its own).
NOT_BUILT = "_NOT_BUILT"


def test_faults(tests, rows, where):
    faults = []
    for test in tests:
        if test["name"].endswith(NOT_BUILT):
            continue
        if row_for(test["name"], rows) is None:
            faults.append(f"{where}: no row names the test {test['name']}: add one, saying what its failure means "
                          "and what to do")
        elif not told(test):
            faults.append(f"the test {test['name']} does not say its row at its failure: register it with "
                          "add_explained_test() (tests/when_red.cmake)")
    return faults


def run_blocks(blocks, out):
    """Runs each block that is not an example, in order, from the top folder, as bash -e runs it;
    stops at the first that fails, and returns its status."""
    for line, commands, reason in blocks:
        if reason is not None:
            continue
        out.write(f"documents: running the block of line {line}\n")
        out.flush()
        status = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", commands], cwd=ROOT, check=False).returncode
        if status:
            out.write(f"documents: the block of line {line} failed, status {status}\n")
            return 1
    out.write("documents: every command block that is not an example ran\n")
    return 0


# --- Checking and writing -------------------------------------------------------------------


def main(argv, out=sys.stdout, err=sys.stderr, documents=None, data=None, unwritten=None, guide=GUIDE,
         options=None, tests=None):
    parser = argparse.ArgumentParser(prog="bench/documents.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--write", action="store_true", help="write every marked text from its source")
    parser.add_argument("-b", dest="build", metavar="BUILD_DIR",
                        help="the build whose tests must each have their row of tests/when_red.txt and say it at "
                             "their failure (default: build-default, where it is built)")
    parser.add_argument("--commands", action="store_true", help="list the guide's command blocks and their marks")
    parser.add_argument("--run", action="store_true",
                        help="run the guide's command blocks that are not marked as examples, in order, from the "
                             "top folder, as CI's clean clone would (the first command builds)")
    args = parser.parse_args(argv)
    try:
        guide_text = Path(guide).read_text(encoding="utf-8")
        blocks, block_faults = command_blocks(guide, guide_text)
        if args.commands or args.run:
            for line, commands, reason in blocks:
                out.write(f"line {line}: " + (f"example ({reason})" if reason is not None else "runs") + "\n"
                          + textwrap.indent(commands, "    "))
            return run_blocks(blocks, out) if args.run else 0
        data = data or Data()
        found = block_faults
        for path in UNWRITTEN if unwritten is None else unwritten:
            text = Path(path).read_text(encoding="utf-8")
            marked = re.search(r"<!-- /?exact[^>]*-->", text)
            if marked:
                raise Refusal(f"{path} holds '{marked.group(0)}', but its prose is never written: quote the "
                              "figure in bench/README.md, between its markers, and link to it")
            found += broken_links(path, text)
        for path in DOCUMENTS if documents is None else documents:
            text = Path(path).read_text(encoding="utf-8")
            new, stale = rewritten(text, data, path)
            if args.write and new != text:
                Path(path).write_text(new, encoding="utf-8")
                out.write(f"Rewrote in {path}: {' '.join(stale)}\n")
            if not args.write:
                found += [f"{path}: '{name}' is not what the committed data gives" for name in stale]
            found += broken_links(path, new)
        found += option_faults(guide, guide_text, tool_options() if options is None else options)
        build = Path(args.build) if args.build else ROOT / "build-default"
        listed = suite_tests(build) if tests is None else tests
        if listed is None and args.build:
            raise Refusal(f"{build} is not a build whose tests CTest can list")
        if listed is None:
            out.write(f"documents: the tests' rows not checked: no build in {build} (-b names one)\n")
        else:
            found += test_faults(listed, when_red_rows(data.when_red_path.read_text(encoding="utf-8"),
                                                       data.when_red_path), data.when_red_path)
    except (Refusal, OSError, ValueError, KeyError, StopIteration) as error:
        err.write(f"documents: {error}\n")
        return 2
    if found:
        err.write("".join(f"documents: {line}\n" for line in found))
        if any("is not what the committed data gives" in line for line in found):
            err.write(f"documents: write them again from the data: {REWRITE}\n")
        return 1
    if not args.write:
        out.write("Every figure that the documents quote is the committed data's, every link leads somewhere, every "
                  "option and every test has its row.\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
