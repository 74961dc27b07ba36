"""Figures held against a baseline, and the structure of each lookup, kept as data: what the
verdict is, which cases moved, and within each of those which parts and lines moved. The
verdict_report module prints them."""

import difflib
import math
import re
import struct
from dataclasses import dataclass, field
from decimal import Decimal
from fractions import Fraction
from typing import Optional, Tuple, Union

from .cases import PROGRAM, lookup_function
from .figures import COUNT_KEYS, MEASURING_KEYS, code_of, decimal_text, exact, lines_of, parts_of
from .refusal import DIFFERS, NOT_COMPARED, SAME, Refusal

Number = Union[int, Decimal]  # exact, as the figures hold them


@dataclass(frozen=True)
class Difference:
    """A part of the toolchain that differs. What measures the program decides whether figures
    are comparable; a library's rebuild (another build ID of the same version) does not, nor do
    the flags, which are the program's build rules: a change of them is a change of the code."""
    key: str
    there: Optional[str]  # None: not recorded
    here: Optional[str]
    deciding: bool

    @property
    def flags(self):
        return self.key == "flags"

    @property
    def rebuilt(self):
        return not self.deciding and not self.flags and not self.linked

    @property
    def linked(self):
        """A library of the same version linked into the program on one side and loaded on the
        other: the program's link options did it, which are its build rules, as the flags are."""
        sides = [(value or "").split(", ") for value in (self.there, self.here)]
        return (not self.deciding and self.there is not None and self.here is not None and sides[0][0] == sides[1][0]
                and "linked in" in (sides[0][1:2] + sides[1][1:2]))


@dataclass(frozen=True)
class Part:
    """A part of a case that moved: the own instructions of a function that the lookup runs, the
    lookup itself or one anywhere below it. None stands for a part that is not there: one that
    appeared has no `before`, one that vanished no `now`. `callers` are the functions that call
    it, on the side where it is."""
    function: str
    own: bool
    before: Optional[Number]
    now: Optional[Number]
    calls_before: Optional[Number]
    calls_now: Optional[Number]
    callers: Tuple[str, ...] = ()

    @property
    def change(self):
        return exact(Fraction(self.now or 0) - Fraction(self.before or 0))

    @property
    def appeared(self):
        return self.before is None

    @property
    def vanished(self):
        return self.now is None


@dataclass(frozen=True)
class Line:
    """A line of code that ran whose instructions a lookup moved, `file:line`. `where` is the
    line now, `was` the line in the baseline where it had another number (or None for one that
    appeared); a line that vanished has no `where`. Lines of the program are matched through the
    diff of the two sides' texts, so a line that only moved is the same line."""
    where: Optional[str]
    was: Optional[str]
    text: str
    before: Optional[Number]
    now: Optional[Number]
    under: Optional[str] = None  # the line of the program it lies beneath, now (or in the baseline)
    under_was: Optional[str] = None  # the line of the baseline's program it lay beneath, a line now gone

    @property
    def library(self):
        """Whether the line is a library header's or a call into the library, inlined into or
        made by the program's code."""
        return self.beneath is not None or (self.where or self.was or "").startswith("/")

    @property
    def beneath(self):
        """The line of the program it lies beneath, as ("now", where) or, for a line that is
        gone, ("was", where it was): a line gone and a line now may share a number."""
        return ("now", self.under) if self.under else ("was", self.under_was) if self.under_was else None

    @property
    def itself(self):
        """The line as the lines beneath it name it: ("now", where) or, gone, ("was", where)."""
        return ("now", self.where) if self.where else ("was", self.was)

    @property
    def call(self):
        return (self.where or self.was or "").startswith("call ")

    @property
    def change(self):
        return exact(Fraction(self.now or 0) - Fraction(self.before or 0))


@dataclass(frozen=True)
class Case:
    """One case against the baseline. `outcome` is "same", "within" (changed, within the
    limit), "dearer" or "cheaper". `parts` and `lines` hold what moved; None where either
    side kept no breakdown."""
    name: str
    before: Number
    now: Number
    outcome: str
    parts: Optional[Tuple["Part", ...]] = None
    lines: Optional[Tuple["Line", ...]] = None
    profile: Optional[str] = None
    baseline_profile: Optional[str] = None

    @property
    def change(self):
        return exact(Fraction(self.now) - Fraction(self.before))

    @property
    def percent(self):
        return (Fraction(self.now) / Fraction(self.before) - 1) * 100

    @property
    def moved(self):
        return self.outcome in ("dearer", "cheaper")


@dataclass(frozen=True)
class Code:
    """The machine code of a function of the program that changed, on both sides; None on a
    side that lacks the function. `outside` a function that no lookup runs (build_index, say),
    which moves the lookups through what it builds for them."""
    function: str
    before: Optional[Tuple[str, ...]]
    now: Optional[Tuple[str, ...]]
    outside: bool = False


@dataclass(frozen=True)
class Built:
    """A line of a function outside the lookups (build_index) that the program changed, and what
    it changed there, read from the machine code: the values that the line's code holds, as the
    program's type reads them, on each side (none where no value changed)."""
    function: str
    where: Optional[str]  # file:line now, None where no edited line of the program lies in it
    text: str
    was_text: Optional[str]
    before: Tuple[str, ...] = ()
    now: Tuple[str, ...] = ()


@dataclass
class Verdict:
    """The verdict on measured figures against a baseline. `status`: 0 every case within the
    limit, 1 a case differs on a comparable toolchain, 77 figures that differ on another
    toolchain, so not compared. `note`, if any, comes first: why this baseline was taken."""
    against: str
    status: int
    cases: list
    limit: Fraction
    differences: list
    record_commands: list
    note: Optional[str] = None
    equal: bool = field(default=False)
    code: Optional[Tuple[Code, ...]] = None  # None: a side kept no machine code
    bisect_command: Optional[str] = None  # the command that finds since when, where there is one
    structure: Tuple[str, ...] = ()  # what the structure check finds wrong in the figures now
    measured_here: bool = False  # the baseline's side was measured here too, as the build's was
    built: Tuple[Built, ...] = ()  # what changed in what the program builds for the lookups
    edited: dict = field(default_factory=dict)  # {line now: its text in the baseline, or None}, see edited_lines
    # The program's text and flags as the baseline records them: only then can figures that move
    # with no function of the program's code be a library's or the toolchain's doing.
    same_program: bool = False

    @property
    def dearer(self):
        return [case for case in self.cases if case.outcome == "dearer"]

    @property
    def cheaper(self):
        return [case for case in self.cases if case.outcome == "cheaper"]

    @property
    def deciding(self):
        return [d for d in self.differences if d.deciding]

    @property
    def rebuilt(self):
        return [d for d in self.differences if d.rebuilt]

    @property
    def flag_changes(self):
        return [d for d in self.differences if d.flags]

    @property
    def link_changes(self):
        return [d for d in self.differences if d.linked]


def split_build(value):
    """A library's record as (version and file, build ID): "glibc 2.36, libc.so.6, build-id X"."""
    head, marker, build = (value or "").rpartition(", build-id ")
    return (head, build) if marker else (value, None)


def toolchain_differences(there, here):
    found = []
    for key in list(there) + [k for k in here if k not in there]:
        was, now = there.get(key), here.get(key)
        if was == now:
            continue
        (was_version, was_build), (now_version, now_build) = split_build(was), split_build(now)
        rebuilt = was is not None and now is not None and was_version == now_version and was_build and now_build
        linked = Difference(key, was, now, deciding=False).linked
        found.append(Difference(key, was, now, deciding=key in MEASURING_KEYS and not rebuilt and not linked))
    return found


def parts_moved(case, lookup, baseline, measured):
    """What moved in a case's parts: each function whose own instructions or calls a lookup
    differ, or that is on one side only; None if either side kept none."""
    before, now = parts_of(baseline, case), parts_of(measured, case)
    if before is None or now is None:
        return None
    moved = []
    for function in list(before) + [f for f in now if f not in before]:
        was, is_ = before.get(function, (None, None, ())), now.get(function, (None, None, ()))
        if was[:2] != is_[:2]:
            moved.append(Part(function, function == lookup, was[1], is_[1], was[0], is_[0], is_[2] or was[2]))
    return tuple(moved)


def program_lines(baseline, measured):
    """{line in the baseline: line now} of the program, matched through the diff of the two
    sides' texts, a line edited in place (as many lines replaced by as many) the same line;
    None where a side kept no text, so that lines are matched by number."""
    old, new = baseline.get("program"), measured.get("program")
    if not old or not new:
        return None
    matcher = difflib.SequenceMatcher(None, old, new, autojunk=False)
    return {i + k + 1: j + k + 1 for tag, i, i_end, j, j_end in matcher.get_opcodes()
            if tag == "equal" or tag == "replace" and i_end - i == j_end - j for k in range(i_end - i)}


def _split(where):
    file, _, line = where.rpartition(":")
    return file, int(line) if line.isdigit() else 0


def _paired(before, now, matched):
    """{old line number: new line number} of the program's lines that ran on both sides:
    through `matched` (see program_lines), or by number where it is None; then those that the
    diff left unpaired, by their text, in order, so that a line that only moved is one line."""
    def program(found):
        return {_split(where)[1]: text for (under, where), (_, text) in found.items()
                if under is None and _split(where)[0] == PROGRAM}

    old, new = program(before), program(now)
    if matched is None:
        return {n: n for n in old}
    pairs = {a: b for a, b in matched.items() if a in old or b in new}
    taken = set(pairs.values())
    for a in sorted(n for n in old if n not in pairs):
        same = [b for b in sorted(new) if b not in taken and " ".join(new[b].split()) == " ".join(old[a].split())]
        if same:
            pairs[a] = same[0]
            taken.add(same[0])
    return pairs


def lines_moved(case, baseline, measured, matched=None):
    """The lines whose cost a lookup moved, the program's matched by `matched` (see
    program_lines), in the order of the code now: each line of the program, and beneath it the
    library's lines and calls that moved its cost; lines recorded without `under`, the
    program's, then the headers'."""
    before, now = lines_of(baseline, case), lines_of(measured, case)
    if before is None or now is None:
        return None
    pairs = _paired(before, now, matched)

    def counterpart(where):
        file, line = _split(where) if where else ("", 0)
        if file != PROGRAM:
            return where
        return f"{file}:{pairs[line]}" if line in pairs else None

    def moved(key):
        under, where = key
        return (counterpart(under) if under else None, counterpart(where))

    old_of = {moved(old): old for old in before if moved(old) in now}
    found = []
    for key, (cost, text) in now.items():
        old = old_of.get(key)
        was_cost = before[old][0] if old is not None else None
        if was_cost != cost:
            was = old[1] if old is not None and old[1] != key[1] else None
            found.append(Line(key[1], was, text, was_cost, cost, key[0]))
    for old, (cost, text) in before.items():
        if old not in old_of.values():
            under = counterpart(old[0]) if old[0] else None
            found.append(Line(None, old[1], text, cost, None, under, None if under or not old[0] else old[0]))
    new_of_old = {a: b for a, b in pairs.items()}

    def number(where, gone):
        file, line = _split(where)
        if gone and file == PROGRAM:
            earlier = [b for a, b in new_of_old.items() if a < line]
            return (max(earlier) if earlier else 0) + 0.5
        return line

    def order(line):
        if line.beneath is not None:
            file, number_now = _split(line.where or line.was)
            return (False, PROGRAM, number(line.under or line.under_was, line.under is None), 1 + line.call, file,
                    number_now)
        file = _split(line.where or line.was)[0]
        return (file.startswith("/"), file, number(line.where or line.was, line.where is None), 0, "", 0)

    return tuple(sorted(found, key=order))


def code_moved(cases, baseline, measured):
    """The machine code of each function of the program that differs between the two sides:
    first those whose own instructions moved in a case, then every other function of the
    program (the figures keep the whole program's code); None where a side kept no machine
    code."""
    before, now = code_of(baseline), code_of(measured)
    if before is None or now is None:
        return None
    functions = []
    for case in cases:
        for part in case.parts or ():
            if part.function not in functions and (part.function in before or part.function in now):
                functions.append(part.function)
    def itself(name):  # a function's clones (.cold, .constprop) are the function
        return re.sub(r"( \[clone [^\]]*\])+$", "", name)

    ran = {itself(part.function) for case in cases for part in case.parts or ()}
    ran |= {itself(part["function"]) for side in (baseline, measured) for part in side.get("parts", [])}
    functions += [f for f in [*now, *before] if f not in functions]
    return tuple(Code(f, before.get(f), now.get(f), itself(f) not in ran) for f in dict.fromkeys(functions)
                 if before.get(f) != now.get(f))


def function_span(program, function):
    """The lines (first, last), numbered from 1, of a function's definition in the program's
    text, found by its name at the start of a line and its braces; None where it is not found."""
    name = re.escape(re.split(r"[(<]", function)[0].rsplit("::", 1)[-1])
    for start, row in enumerate(program):
        if re.match(rf"^\S.*\b{name}\s*\(", row) and not row.rstrip().endswith(";"):
            depth, opened = 0, False
            for end in range(start, len(program)):
                depth += program[end].count("{") - program[end].count("}")
                opened = opened or "{" in program[end]
                if opened and depth <= 0:
                    return start + 1, end + 1
            return None
    return None


# The instructions that read a double (sd) or a float (ss) from memory.
FLOATING = re.compile(r"^\w+s([ds])\b")
HELD = re.compile(r"# <[^<>]*> = (.*)$")  # what an address past the end of an object holds (see disassembly)
BYTES = re.compile(r"(?:[0-9a-f]{2} ?)+")
IMMEDIATE = re.compile(r"\$(0x[0-9a-f]+|[0-9]+)\b")


def floating_text(raw, double):
    """A double's (or a float's) bytes as the program reads them: a whole number as an integer,
    any other number by the shortest text that reads back as it (a float's as a float's, 0.1
    rather than 0.10000000149011612), and NaN and the infinities by name, a NaN with its bits."""
    value = struct.unpack_from("<d" if double else "<f", raw)[0]
    if math.isnan(value):
        bits = int.from_bytes(raw[:8 if double else 4], "little")
        return f"NaN (0x{bits:0{16 if double else 8}x})"
    if math.isinf(value):
        return "infinity" if value > 0 else "-infinity"
    if value == int(value) and abs(value) < 2 ** 63:
        return str(int(value))
    if double:
        return repr(value)
    # The fewest digits that give the same float back.
    for digits in range(1, 10):
        text = f"{value:.{digits}g}"
        if struct.unpack("<f", struct.pack("<f", float(text)))[0] == value:
            return text
    return repr(value)


def held_value(instruction):
    """The value that an instruction holds, as the program reads it: the double or float that
    an sd or ss instruction loads (a whole one as an integer), the integer of an immediate or
    of the bytes it reads; None where it holds none."""
    found = HELD.search(instruction)
    if found and not BYTES.fullmatch(found.group(1).strip()):
        return found.group(1)  # a string
    if found:
        raw = bytes.fromhex(found.group(1).replace(" ", ""))
        floating = FLOATING.match(instruction.strip())
        if floating and len(raw) >= (8 if floating.group(1) == "d" else 4):
            return floating_text(raw, floating.group(1) == "d")
        return str(int.from_bytes(raw, "little"))
    found = IMMEDIATE.search(instruction)
    return str(int(found.group(1), 0)) if found else None


def values_moved(before, now):
    """The values that the code holds on one side and not on the other, each side's in order,
    from the instructions that the diff of the two replaces."""
    was, is_ = [], []
    matcher = difflib.SequenceMatcher(None, before, now, autojunk=False)
    for tag, i, i_end, j, j_end in matcher.get_opcodes():
        if tag == "equal":
            continue
        old = [v for v in map(held_value, before[i:i_end]) if v is not None]
        new = [v for v in map(held_value, now[j:j_end]) if v is not None]
        if old != new:
            was += old
            is_ += new
    return tuple(was), tuple(is_)


def edited_lines(baseline, measured):
    """{number now: its text in the baseline, or None} of each line of the program that the
    change edited or added; empty where a side kept no text."""
    old, new = baseline.get("program") or [], measured.get("program") or []
    edited = {}
    if not old or not new:
        return edited
    matcher = difflib.SequenceMatcher(None, old, new, autojunk=False)
    for tag, i, i_end, j, j_end in matcher.get_opcodes():
        if tag != "equal":
            for k in range(j, j_end):
                edited[k + 1] = old[i + k - j] if tag == "replace" and i + k - j < i_end else None
    return edited


def built_changes(code, baseline, measured):
    """What changed in each function outside the lookups whose machine code changed: its line
    edited in the program's text, and the values its code holds."""
    new = measured.get("program") or []
    edited = edited_lines(baseline, measured)
    matched = program_lines(baseline, measured) or {}
    # Where a lookup's own code changed, a function outside them with no edited line changed with
    # it (the lookup inlined into it): it builds nothing otherwise.
    lookups_changed = any(not moved.outside for moved in code or ())
    found = []
    for moved in code or ():
        if not moved.outside or moved.before is None or moved.now is None or "[clone" in moved.function:
            continue
        span = function_span(new, moved.function)
        inside = [n for n in sorted(edited) if span and span[0] <= n <= span[1]]
        before, now = values_moved(list(moved.before), list(moved.now))
        where = inside[0] if inside else None
        if where is None and (lookups_changed or only_lines_moved(before, now, matched)):
            continue  # its own constants moved with the lines above it, or the inlining changed
        found.append(Built(moved.function, f"{PROGRAM}:{where}" if where else None,
                           new[where - 1].strip() if where else "",
                           (edited[where] or "").strip() or None if where else None, before, now))
    return tuple(found)


def only_lines_moved(before, now, matched):
    """Whether the values that a function's code holds moved only as the program's line numbers
    did (an assertion's line, where lines were added above it: 125 -> 131), or not at all: then
    the function builds nothing otherwise."""
    if len(before) != len(now):
        return False
    return all(b.isdigit() and n.isdigit() and matched.get(int(b)) == int(n) for b, n in zip(before, now))


@dataclass(frozen=True)
class Comparison:
    """What a verdict is asked of: the figures measured and the baseline's, what the baseline
    is called, the limit, the commands that record the figures, why this baseline was taken
    (`note`), and where kept the callgrind profiles now and in the baseline ({case: path})."""
    baseline: dict
    measured: dict
    against: str
    limit: Fraction = Fraction(0)
    record_commands: Tuple[str, ...] = ()
    note: Optional[str] = None
    profiles: Optional[dict] = None
    baseline_profiles: Optional[dict] = None
    measured_here: bool = False  # the baseline is a program measured here (another revision's, a recorded one)


def compare(asked):
    """The verdict on measured figures against a baseline, as data. Refuses when the two hold
    other cases. A limit lets a case differ by up to that percentage either way, and only on a
    comparable toolchain: on another, any difference is not compared."""
    baseline, measured, limit, against = asked.baseline, asked.measured, asked.limit, asked.against
    profiles, baseline_profiles = asked.profiles, asked.baseline_profiles
    before = {case["name"]: case["instructions_per_lookup"] for case in baseline["cases"]}
    names = [case["name"] for case in measured["cases"]]
    missing = [name for name in names if name not in before]
    extra = [name for name in before if name not in names]
    if missing or extra:
        parts = ([f"not in it: {' '.join(missing)}"] if missing else []) + (
            [f"only in it: {' '.join(extra)}"] if extra else [])
        raise Refusal(f"{against} holds other cases: {'; '.join(parts)}")

    limit = Fraction(limit)
    matched = program_lines(baseline, measured)
    differences = toolchain_differences(baseline["toolchain"], measured["toolchain"])
    deciding = any(d.deciding for d in differences)
    cases = []
    for case in measured["cases"]:
        name, was, now = case["name"], before[case["name"]], case["instructions_per_lookup"]
        outcome = "same"
        if now != was:
            percent = (Fraction(now) / Fraction(was) - 1) * 100
            if deciding or beyond(was, now, limit):
                outcome = "dearer" if percent > 0 else "cheaper"
            else:
                outcome = "within"
        lookup = lookup_function(name)
        moved = outcome != "same"
        cases.append(Case(name, was, now, outcome,
                          parts_moved(name, lookup, baseline, measured) if moved else (),
                          lines_moved(name, baseline, measured, matched) if moved else (),
                          (profiles or {}).get(name) if moved else None,
                          (baseline_profiles or {}).get(name) if moved else None))
    differs = any(c.moved for c in cases)
    status = SAME if not differs else NOT_COMPARED if deciding else DIFFERS
    verdict = Verdict(against, status, cases, limit, differences, list(asked.record_commands), asked.note,
                   equal=all(c.outcome == "same" for c in cases),
                   code=code_moved([c for c in cases if c.moved], baseline, measured),
                   measured_here=asked.measured_here, same_program=same_program(baseline, measured))
    verdict.edited = edited_lines(baseline, measured)
    if verdict.code:
        verdict.built = built_changes(verdict.code, baseline, measured)
    return verdict


def same_program(baseline, measured):
    """Whether both sides record the same text of the program, compiled with the same flags."""
    return (baseline.get("program") is not None and baseline.get("program") == measured.get("program")
            and baseline["toolchain"].get("flags") == measured["toolchain"].get("flags"))


def beyond(was, now, limit):
    """Whether a figure moved from `was` to `now` by more than `limit` percent, either way."""
    return now != was and abs((Fraction(now) / Fraction(was) - 1) * 100) > limit


def parse_limit(text):
    if not re.fullmatch(r"[0-9]+([.][0-9]+)?", text or ""):
        raise Refusal(f"-l takes a percentage, such as 1 or 0.5: '{text}'")
    return Fraction(Decimal(text))


def moved_alike(case):
    """What a case's breakdown says moved, without the figures on either side: its parts' and
    lines' changes and calls, so that cases whose code moved by the same changes are one."""
    parts = None if case.parts is None else tuple(
        (p.function, p.own, p.change, p.appeared, p.vanished, p.calls_before, p.calls_now) for p in case.parts)
    lines = None if case.lines is None else tuple(
        (line.where, line.was, line.under, line.under_was, line.change, line.before is None, line.now is None)
        for line in case.lines)
    return parts, lines, case.outcome


def groups(cases):
    """The moved cases, those that moved the same way (by the same changes of the same parts and
    lines) together, in the order they were measured: [(names, case)], `case` the one whose
    figures the breakdown shows, its workload where that is one of them."""
    found = {}
    for case in cases:
        found.setdefault(moved_alike(case), []).append(case)
    return [([c.name for c in alike], next((c for c in alike if c.name.endswith("/workload")), alike[0]))
            for alike in found.values()]


def same_figures(names, cases):
    """Whether the cases named moved from and to the same figures in every part and line."""
    of = {case.name: case for case in cases}
    return len({(of[name].parts, of[name].lines) for name in names}) == 1


# --- The structure of each lookup ------------------------------------------------------------


def structure_faults(figures, cases, events):
    """What each case's call counts say against what the fix promises: a map_lookup makes one
    string hash, no allocation and no string comparison, and adds no key to the index; a linear_lookup of the name at
    position P makes P string comparisons (all of the table's for a name it lacks, the mean
    position's a lookup over the workload), and neither hashes nor allocates."""
    measured = {case.get("name"): case for case in figures["cases"]}
    faults = [f"{name}: not measured" for name, *_ in cases if name not in measured]
    expected = {name: (lookup, min(position, events)) for name, lookup, position, _ in cases}
    for case in figures["cases"]:
        name = case["name"]
        counts = {key: case.get(key) for key in COUNT_KEYS}
        if name not in expected:
            faults.append(f"{name}: not a case of lookup_cases.h")
            continue
        if any(isinstance(v, bool) or not isinstance(v, int) for v in counts.values()):
            faults.append(f"{name}: no call counts")
            continue
        if not counts["lookups"] > 0 or not case["instructions_per_lookup"] > 0:
            faults.append(f"{name}: no instructions measured")
            continue
        lookup, position = expected[name]
        scan = lookup == "linear_lookup"
        for field_name, per_lookup in (("string_compares", position if scan else 0),
                                       ("string_hashes", 0 if scan else 1), ("allocations", 0)):
            if field_name == "string_hashes" and not scan and counts[field_name] == 0:
                faults.append(f"{name}: the library's string hash was called 0 times in {counts['lookups']} lookups, "
                              "where the index is to call it once a lookup: an index with a hash of its own is a "
                              "change of design, and the structure check's rule must change with it "
                              "(structure_faults, bench/costs/verdict.py)")
            elif counts[field_name] != per_lookup * counts["lookups"]:
                faults.append(f"{name}: {counts[field_name]} {field_name} in {counts['lookups']} "
                              f"lookups, expected {per_lookup} a lookup")
    keys = figures.get("index_keys")
    if keys is not None and keys != events:
        faults.append(f"map_lookup: the index held {keys} keys after the cases, not the table's {events}: "
                      "a lookup adds the names that it lacks")
    return faults + shape_faults(figures)


# The shape of the two lookups, in exact instructions, which no load moves: (case, the case it
# is held to, the least and the most that it may cost against it).
SHAPE = [("linear_lookup/position:544", "linear_lookup/position:1", 20, None, "20 times"),
         ("map_lookup/position:544", "map_lookup/position:272", Fraction(5, 9), Fraction(9, 5),
          "within 1.8 times")]


def shape_faults(figures):
    """The scan grows with the position, the index does not: the scan at 544 costs at least 20
    times its cost at 1, the index at 544 within 1.8 times its cost at 272."""
    found = {case["name"]: case["instructions_per_lookup"] for case in figures["cases"]}
    faults = []
    for name, against, least, most, what in SHAPE:
        if name not in found or against not in found or not found[against] > 0:
            continue
        share = Fraction(found[name]) / Fraction(found[against])
        if share < least or (most is not None and share > most):
            faults.append(f"{name}: {decimal_text(found[name])} instructions a lookup, not {what} the "
                          f"{decimal_text(found[against])} at {against.split('/')[1]}")
    return faults


def dashboard_figures(figures):
    """The workload's figures for a dashboard, as (name, value text): each lookup's
    instructions and their ratio, two decimals, halves rounded away from zero."""
    found = {case["name"]: case["instructions_per_lookup"] for case in figures["cases"]}
    linear, index = found.get("linear_lookup/workload"), found.get("map_lookup/workload")
    if linear is None or index is None or not index > 0:
        return []
    ratio = decimal_text(Fraction(int(Fraction(linear) / Fraction(index) * 100 + Fraction(1, 2)), 100))
    return [("linear_instructions", decimal_text(linear)), ("map_instructions", decimal_text(index)),
            ("instruction_ratio", ratio)]
