"""What moved each lookup, read from a verdict, as data: the line of the program that carries
the change, the calls that appeared, went or changed their count, the lookup's own
instructions, what changed in what the program builds for the lookups, and what the structure
check finds wrong with it. verdict_report words and prints it; nothing here decides a status."""

from dataclasses import dataclass
from fractions import Fraction
from typing import Optional, Tuple

from . import wording
from .verdict import Built, Case, Line, Number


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
    callers: Tuple[str, ...] = ()


@dataclass(frozen=True)
class Carried:
    """A line of the program (or of a header of the project) and the calls whose change its own
    row in the breakdown carries: those beneath it that moved, or that a call beneath it made."""
    line: Line
    calls: Tuple[Call, ...]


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
    carried: Tuple[Carried, ...] = ()  # each changed call on the line that carries it
    other_way: Optional[Case] = None  # the case that moved most against the lookup's outcome
    other_carried: Tuple[Carried, ...] = ()  # its calls' changes, where `case` changed no call


def told_by(moved):
    """The case that a lookup's move is told by: its workload, else the case that moved most."""
    return next((c for c in moved if c.name.endswith("/workload")), None) or max(
        moved, key=lambda c: abs(Fraction(c.change)))


def moved_lookups(cases):
    """[(outcome, lookup, its cases that moved)]: each lookup that moved, its outcome that of the
    case its move is told by (the workload's sign, whatever a single position did), those that
    got dearer first, each in the order its cases were measured."""
    by_lookup = {}
    for case in cases:
        if case.moved:
            by_lookup.setdefault(case.name.split("/")[0], []).append(case)
    found = [(told_by(moved).outcome, lookup, moved) for lookup, moved in by_lookup.items()]
    return [entry for outcome in ("dearer", "cheaper") for entry in found if entry[0] == outcome]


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


def carrier(call, case, own, seen=()):
    """The line of the program whose own row carries a change of a call: the line beneath which
    the call's row moved most the call's way; for a function that the program's code does not
    call itself (malloc, beneath operator new), the line that carries its callers'. None where no
    row of the breakdown carries it."""
    rows = [line for line in case.lines or () if line.call and (line.where or line.was) == f"call {call.function}"]
    way = Fraction(call.change) or Fraction((call.calls_now or 0)) - Fraction(call.calls_before or 0)
    against = [line for line in rows if Fraction(line.change) * way < 0]
    rows = [line for line in rows if Fraction(line.change) * way > 0] or rows
    # A row that only stands in for one that went beneath a line of the same number (a line
    # replaced in place) is no change of that call: another row carries it.
    rows = [line for line in rows if not any(gone.beneath[1] == line.beneath[1]
                                             and Fraction(gone.change) == -Fraction(line.change)
                                             for gone in against)] or rows
    if rows:
        beneath = max(rows, key=lambda line: abs(Fraction(line.change))).beneath
        return next((line for line in own if line.itself == beneath), None)
    parts = {part.function: part for part in case.parts or ()}
    for caller in call.callers:
        if caller in parts and caller not in seen and not parts[caller].own:
            found = carrier(Call(caller, None, None, call.change, None, "", "", parts[caller].callers), case, own,
                            (*seen, call.function))
            if found is not None:
                return found
    return None


def carried_calls(calls, case):
    """The calls that moved, each on the line that carries it, the lines whose calls moved most
    first; calls that no line carries are left out (the sentence tells them of the lookup)."""
    own = program_lines(case)
    found = {}
    for call in calls:
        line = carrier(call, case, own)
        if line is not None:
            found.setdefault(line.itself, (line, []))[1].append(call)
    ranked = sorted(found.values(), key=lambda entry: -sum(abs(Fraction(c.change)) for c in entry[1]))
    return tuple(Carried(line, tuple(moved)) for line, moved in ranked)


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
                          kind[0] if kind else None, words, shown, tuple(part.callers)))
    return tuple(sorted(found, key=lambda call: -abs(Fraction(call.change))))


def faults_of(lookup, case, faults):
    """The structure check's faults that name the lookup or one of its cases, those of `case`
    first."""
    named = lambda fault: fault.partition(": ")[0]  # noqa: E731
    found = [f for f in faults if named(f).partition("/")[0] == lookup]
    return tuple(sorted(found, key=lambda f: named(f) != case))


def diagnose(verdict):
    """A Cause for each lookup that got dearer, then each that got cheaper, by the case its move
    is told by, in the order the cases were measured; what the program builds, and each fault of
    the structure, is told with
    the first of them that it concerns."""
    causes, told_built, told_faults = [], False, set()
    for outcome, lookup, moved in moved_lookups(verdict.cases):
        case = told_by(moved)
        against = [c for c in moved if c.outcome != outcome]
        other_way = max(against, key=lambda c: abs(Fraction(c.change))) if against else None
        lines, replaced = carrying_lines(case, verdict.edited)
        own = next((p.change for p in case.parts or () if p.own), None)
        built = () if told_built else tuple(verdict.built)
        told_built = told_built or bool(built)
        faults = tuple(f for f in faults_of(lookup, case.name, verdict.structure) if f not in told_faults)
        told_faults.update(faults)
        calls = calls_changed(case)
        other_calls = calls_changed(other_way) if other_way is not None and not calls else ()
        causes.append(Cause(lookup, outcome, case.name, case.change, case.percent, len(moved),
                            sum(1 for c in verdict.cases if c.name.split("/")[0] == lookup),
                            lines, replaced, calls, own, built,
                            bool(verdict.built) and not built, faults, carried_calls(calls, case), other_way,
                            carried_calls(other_calls, other_way) if other_calls else ()))
    return causes

