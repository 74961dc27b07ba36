"""Since when: the commits of the first-parent history that moved a case's figure, found by
bisection, and each case's figure commit by commit, as data. Exact figures make each step
certain: one build and one measurement decide it, with no repetition and no threshold but the
limit asked for. The steps are measured by a function given in, so that this module decides and
reads nothing; given a function that measures several steps at once, it asks for several."""

from dataclasses import dataclass, field
from fractions import Fraction
from typing import Callable, Dict, List, Optional, Tuple

from .refusal import DIFFERS, SAME, Refusal
from .verdict import beyond


@dataclass(frozen=True)
class Step:
    """A step of the history: a commit, or the working tree's changes (commit None). `recorded`:
    the commit changed a baseline (against its first parent), so it recorded figures. `merge`:
    the commit has more than one parent, so it brought in the commits of another line."""
    commit: Optional[str]
    short: str
    subject: str
    date: str
    recorded: bool = False
    merge: bool = False

    @property
    def name(self):
        return self.short if self.commit else "the working tree"


@dataclass(frozen=True)
class Move:
    """A step whose figures differ from the last step measured before it, its parent unless the
    steps between could not be built (`skipped`: then the move is one of them or this step)."""
    before: int
    after: int
    skipped: Tuple[int, ...] = ()


@dataclass
class Bisection:
    """What the search found: the steps, the moves in order, the steps that could not be built
    with why, each step measured with its figures, and the limit within which a step's figures
    may move without being a move."""
    steps: List[Step]
    moves: List[Move]
    skipped: dict  # {step index: why it could not be built}
    figures: dict  # {step index: figures}, each step measured
    limit: Fraction = Fraction(0)
    # {step index of a merge that moved a figure: what it brought in, searched (a Merged)}
    merged: dict = field(default_factory=dict)
    verdicts: list = field(default_factory=list)  # each move's verdict, where they were given

    @property
    def status(self):
        return DIFFERS if self.moves else SAME

    @property
    def ends_differ(self):
        """Whether the last step measured differs from the first beyond the limit, where no step
        alone did: each moved within it."""
        last = max(self.figures)
        return bool(cases_moved(self.figures[0], self.figures[last], self.limit))


def figures_key(figures):
    """What decides whether two steps differ: each case's figure."""
    return {case["name"]: case["instructions_per_lookup"] for case in figures["cases"]}


def cases_moved(before, after, limit=Fraction(0)):
    """The cases whose figure moved from `before` to `after` by more than `limit` percent either
    way, or that one side lacks, in the order `after` lists them."""
    was, now = figures_key(before), figures_key(after)
    return tuple([name for name in now if name not in was or beyond(was[name], now[name], limit)]
                 + [name for name in was if name not in now])


def one_at_a_time(measure):
    """measure_many for a `measure(i)` of one step: {i: figures, or the Refusal of a step that
    cannot be built}."""
    def many(indices):
        found = {}
        for i in indices:
            try:
                found[i] = measure(i)
            except Refusal as refusal:
                found[i] = refusal
        return found
    return many


def split_order(lo, hi):
    """The steps strictly inside a span, nearest its middle first (the earlier of two as near):
    where the search splits it, the next where one cannot be built."""
    middle = (lo + hi) // 2
    return sorted(range(lo + 1, hi), key=lambda i: (abs(i - middle), i))


@dataclass
class Walk:
    """The search as far as what is measured decides it: the steps it would measure next
    (`needed`, with the span each splits, or None at the end that is looked for), the moves
    found, the last step that builds (None while unknown) and the steps that the answer rests on."""
    needed: list
    moves: list
    last: Optional[int]
    used: set


def walk(count, figures, skipped, limit):
    """One bisection, step by step, over what is known: both ends, the last going back a step
    at a time past those that cannot be built; then each span whose ends differ split at the
    step nearest its middle that builds, until the move is one step, or the steps between
    cannot be built. Which steps it takes follows from the figures alone, never from how many
    are measured at once; where a step it takes is unknown, that span waits for it."""
    used, needed, moves = set(), [], []

    def known(i):
        if i in figures or i in skipped:
            used.add(i)
            return True
        return False

    last = count - 1
    for end in dict.fromkeys((0, last)):
        if not known(end):
            needed.append((end, None))
    if needed:
        return Walk(needed, moves, None, used)
    while last in skipped and last > 0:
        last -= 1
        if not known(last):
            return Walk([(last, None)], moves, None, used)

    def search(lo, hi):
        if not cases_moved(figures[lo], figures[hi], limit):
            return
        if hi == lo + 1:
            moves.append(Move(lo, hi))
            return
        for i in split_order(lo, hi):
            if not known(i):
                needed.append((i, (lo, hi)))
                return
            if i in figures:
                search(lo, i)
                search(i, hi)
                return
        moves.append(Move(lo, hi, tuple(range(lo + 1, hi))))

    if 0 in figures and last > 0:
        search(0, last)
    return Walk(needed, moves, last, used)


def ahead(count, needed, figures, skipped, limit, room):
    """The steps that the search may take next once those `needed` are measured, up to `room`:
    each half of a span split at a needed step (as if it builds), its own split step, and so on,
    the nearest first; below the end looked for, the next step down. Measured beside the needed
    ones where more may run at once; the answer uses what it finds only where the search takes
    those steps, so that it is the same for any number at once."""
    chosen, queue = [], []
    taken = {i for i, _ in needed}

    def add(i):
        if len(chosen) < room and i not in taken and i not in figures and i not in skipped:
            chosen.append(i)
            taken.add(i)

    for i, span in needed:
        if span is not None:
            queue += [(span[0], i), (i, span[1])]
        elif i == count - 1 and 0 not in figures:  # the first round: the whole span, as if its ends differ
            queue.append((0, i))
        else:  # the last steps cannot be built: the next ones down
            for below in range(i - 1, 0, -1):
                add(below)
    while queue and len(chosen) < room:
        a, b = queue.pop(0)
        if b - a < 2 or (a in figures and b in figures and not cases_moved(figures[a], figures[b], limit)):
            continue
        split = next((j for j in split_order(a, b) if j not in skipped), None)
        if split is not None:
            add(split)
            queue += [(a, split), (split, b)]
    return chosen


def bisect(steps, measure: Callable[[int], dict], limit=Fraction(0),
           measure_many: Optional[Callable] = None, at_once=1):
    """Every move between the first step and the last, by binary search: a span whose two ends
    have the same figures (within `limit` percent) holds no move (a change undone within it is
    not looked for); one whose ends differ is split at a step that builds, nearest its middle,
    until the move is one step. `measure(i)` gives step i's figures, or raises a Refusal where it
    cannot be built, which skips it, as git bisect skip does. With `measure_many(indices)`
    ({i: figures or Refusal}), up to `at_once` steps are measured together: those that the
    search needs, and those that it may need next. The steps that decide, and so the answer, are
    the same whatever `at_once` is. The first step must build; the last that builds ends the
    search."""
    many = measure_many or one_at_a_time(measure)
    figures, skipped = {}, {}
    count = len(steps)
    while True:
        state = walk(count, figures, skipped, limit)
        if 0 in skipped:
            raise Refusal(f"{steps[0].name} ({steps[0].subject}), where the search starts, cannot be built here: "
                          f"{skipped[0]}")
        if state.last == 0 and count > 1:
            raise Refusal(f"no step after {steps[0].name} can be built here: {skipped[count - 1]}")
        if not state.needed:
            break
        # The ends together, as one round; else up to `at_once` of the needed, then what may come next.
        wanted = [i for i, _ in state.needed[:max(at_once, 2 if state.last is None else 1)]]
        wanted += ahead(count, state.needed, figures, skipped, limit, at_once - len(wanted))
        for i, got in many(wanted).items():
            if isinstance(got, Refusal):
                skipped[i] = str(got)
            else:
                figures[i] = got
    used = state.used
    return Bisection(steps, state.moves, {i: why for i, why in skipped.items() if i in used},
                     {i: f for i, f in figures.items() if i in used}, Fraction(limit))


@dataclass
class History:
    """Each step's figures, None where it could not be built, and the steps whose figures
    differ (beyond the limit) from the last one measured before them, with the cases that
    moved there."""
    steps: List[Step]
    figures: List[Optional[dict]]
    skipped: dict
    moved: List[int]
    cases_moved: Dict[int, Tuple[str, ...]] = field(default_factory=dict)
    limit: Fraction = Fraction(0)
    merged: dict = field(default_factory=dict)  # as a Bisection's, for each merge among `moved`

    def cases(self):
        """The cases, in the order the first measured step lists them."""
        first = next((f for f in self.figures if f is not None), None)
        return [case["name"] for case in first["cases"]] if first else []


def history(steps, measure: Callable[[int], dict], limit=Fraction(0), measure_many: Optional[Callable] = None):
    """Every step measured (with `measure_many`, as many at once as it takes); a step that
    cannot be built is skipped and named."""
    got = (measure_many or one_at_a_time(measure))(range(len(steps)))
    found, skipped, moved, last = [], {}, {}, None
    for i in range(len(steps)):
        figures = got[i]
        if isinstance(figures, Refusal):
            skipped[i] = str(figures)
            found.append(None)
            continue
        found.append(figures)
        if last is not None:
            names = cases_moved(last, figures, limit)
            if names:
                moved[i] = names
        last = figures
    if all(f is None for f in found):
        raise Refusal("no commit of the range can be built here: " + next(iter(skipped.values()), "none named"))
    return History(steps, found, skipped, sorted(moved), moved, Fraction(limit))


def merges_moved(found):
    """The steps of a Bisection or a History that are merges and moved a figure from the step
    measured before them, their first parent, each once, in order; a move over steps that could
    not be built is no one commit's, and is not searched inside the merge that ends it."""
    if isinstance(found, History):
        return [i for i in found.moved if found.steps[i].merge and i - 1 not in found.skipped]
    return [m.after for m in found.moves if not m.skipped and found.steps[m.after].merge]


@dataclass
class Merged:
    """What a merge that moved a figure brought in: a search of each line that it joined to its
    first parent (a Bisection, or why that line could not be searched), one a parent after the
    first; the cases that the merge moved itself, beyond what those lines brought (its conflict
    resolution, or any change of its own); and whether the lines' commits are the main line's,
    merged into a branch on its way (counted as the main line's, not the branch's)."""
    lines: list
    own: Tuple[str, ...] = ()
    main_line: bool = False

    @property
    def moves(self):
        return [move for line in self.lines if isinstance(line, Bisection) for move in line.moves]


def own_cases(before, merge, lines, limit=Fraction(0)):
    """The cases that a merge moved itself: `before` its first parent's figures, `merge` its own,
    `lines` each line's (first, last) figures, where it started and the parent that the merge
    joined. A case that no line moved is the merge's where it differs from its first parent; one
    that a single line moved, where the first parent holds it as that line's start did, is the
    merge's where it differs from that line's last; where several moved it, the merge's own part
    cannot be told, and is not named."""
    was, now = figures_key(before), figures_key(merge)
    own = []
    for case in now:
        if case not in was:
            continue
        movers = [(figures_key(first), figures_key(last)) for first, last in lines
                  if case in figures_key(first) and case in figures_key(last)
                  and beyond(figures_key(first)[case], figures_key(last)[case], limit)]
        if not movers:
            if beyond(was[case], now[case], limit):
                own.append(case)
        elif len(movers) == 1:
            first, last = movers[0]
            if not beyond(first[case], was[case], limit) and beyond(last[case], now[case], limit):
                own.append(case)
    return tuple(own)
