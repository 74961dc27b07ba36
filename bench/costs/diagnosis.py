"""What moved each lookup, read from a verdict, as data: the line of the program that carries
the change, the calls that appeared, went or changed their count, the lookup's own
instructions, what changed in what the program builds for the lookups, and what the structure
check finds wrong with it. verdict_report words and prints it; nothing here decides a status."""

from dataclasses import dataclass
from fractions import Fraction
from typing import Optional, Tuple

from . import wording
from .verdict import Built, Line, Number, moved_by_lookup


@dataclass(frozen=True)
class Call:
    """A function whose calls a lookup changed: appeared (no `calls_before`), went (no
    `calls_now`) or called another number of times; `kind` and `words` from the words table
    (kind None where it does not know the function), `shown` how the sentence names it."""
    function: str
    calls_before: Optional[Number]
    calls_now: Optional[Number]
    change: Number
    kind: Optional[str]
    words: str
    shown: str


@dataclass(frozen=True)
class Cause:
    """Why a lookup moved, read from `case`, the case its move is told by: its workload where
    that moved, else its case that moved most."""
    lookup: str
    outcome: str
    case: str
    change: Number
    percent: Fraction
    cases_moved: int
    cases: int
    lines: Tuple[Line, ...] = ()  # the program's lines that carry the change, now
    replaced: Tuple[Line, ...] = ()  # the baseline's lines that they stand in place of, gone
    calls: Tuple[Call, ...] = ()
    own_change: Optional[Number] = None  # the lookup's own instructions a lookup
    built: Tuple[Built, ...] = ()
    built_before: bool = False  # what the program builds changed, and an earlier cause told it
    faults: Tuple[str, ...] = ()  # what the structure check finds wrong with the lookup


def told_by(moved):
    """The case that a lookup's move is told by: its workload, else the case that moved most."""
    return next((c for c in moved if c.name.endswith("/workload")), None) or max(
        moved, key=lambda c: abs(Fraction(c.change)))


def program_lines(case):
    return [line for line in case.lines or () if line.beneath is None and not line.library]


def carrying_lines(case, edited):
    """(the lines that carry the change, the lines they replace): lines that appeared in place of
    lines that went, or else the line edited in the program's text (`edited`, numbers now)
    that moved most, or else the line that moved most."""
    lines = program_lines(case)
    appeared = [line for line in lines if line.where and line.before is None]
    gone = [line for line in lines if line.where is None]
    if appeared and gone:
        return tuple(appeared), tuple(gone)
    number = lambda line: int(line.where.rpartition(":")[2]) if line.where else 0  # noqa: E731
    candidates = [line for line in lines if line.where and number(line) in edited] or \
        [line for line in lines if line.where] or lines
    if not candidates:
        return (), ()
    return (max(candidates, key=lambda line: abs(Fraction(line.change))),), ()


def calls_changed(case):
    """The functions below the lookup whose calls a lookup changed, the largest change of
    instructions first."""
    found = []
    for part in case.parts or ():
        if part.own or part.calls_before == part.calls_now:
            continue
        words, shown = wording.call_words(part.function, part.calls_before, part.calls_now)
        kind = wording.kind_of(part.function)
        found.append(Call(part.function, part.calls_before, part.calls_now, part.change,
                          kind[0] if kind else None, words, shown))
    return tuple(sorted(found, key=lambda call: -abs(Fraction(call.change))))


def faults_of(lookup, case, faults):
    """The structure check's faults that name the lookup or one of its cases, those of `case`
    first."""
    named = lambda fault: fault.partition(": ")[0]  # noqa: E731
    found = [f for f in faults if named(f).partition("/")[0] == lookup]
    return tuple(sorted(found, key=lambda f: named(f) != case))


def diagnose(verdict):
    """A Cause for each lookup that got dearer, then each that got cheaper, in the order the
    cases were measured; what the program builds, and each fault of the structure, is told with
    the first of them that it concerns."""
    causes, told_built, told_faults = [], False, set()
    for outcome, lookup, moved in moved_by_lookup(verdict.cases):
        case = told_by(moved)
        lines, replaced = carrying_lines(case, verdict.edited)
        own = next((p.change for p in case.parts or () if p.own), None)
        built = () if told_built else tuple(verdict.built)
        told_built = told_built or bool(built)
        faults = tuple(f for f in faults_of(lookup, case.name, verdict.structure) if f not in told_faults)
        told_faults.update(faults)
        causes.append(Cause(lookup, outcome, case.name, case.change, case.percent, len(moved),
                            sum(1 for c in verdict.cases if c.name.split("/")[0] == lookup),
                            lines, replaced, calls_changed(case), own, built,
                            bool(verdict.built) and not built, faults))
    return causes

