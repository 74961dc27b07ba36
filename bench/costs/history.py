"""Since when: the commits of the first-parent history that moved a case's figure, found by
bisection, and each case's figure commit by commit, as data. Exact figures make each step
certain: one build and one measurement decide it, with no repetition and no threshold. The
steps are measured by a function given in, so that this module decides and reads nothing."""

from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple

from .refusal import DIFFERS, SAME, Refusal


@dataclass(frozen=True)
class Step:
    """A step of the history: a commit, or the working tree's changes (commit None)."""
    commit: Optional[str]
    short: str
    subject: str
    date: str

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
    with why, and how many steps were measured."""
    steps: List[Step]
    moves: List[Move]
    skipped: dict  # {step index: why it could not be built}
    figures: dict  # {step index: figures}, each step measured

    @property
    def status(self):
        return DIFFERS if self.moves else SAME


def figures_key(figures):
    """What decides whether two steps differ: each case's figure."""
    return {case["name"]: case["instructions_per_lookup"] for case in figures["cases"]}


def bisect(steps, measure: Callable[[int], dict]):
    """Every move between the first step and the last, by binary search: a span whose two ends
    have the same figures holds no move (a change undone within it is not looked for); one whose
    ends differ is split at a step that builds, nearest its middle, until the move is one step.
    `measure(i)` gives step i's figures, or raises a Refusal where it cannot be built, which
    skips it, as git bisect skip does. The first step must build; the last that builds ends the
    search."""
    figures, skipped = {}, {}

    def at(i):
        if i not in figures and i not in skipped:
            try:
                figures[i] = measure(i)
            except Refusal as refusal:
                skipped[i] = str(refusal)
        return figures_key(figures[i]) if i in figures else None

    if at(0) is None:
        raise Refusal(f"{steps[0].name} ({steps[0].subject}), where the search starts, cannot be built here: "
                      f"{skipped[0]}")
    last = len(steps) - 1
    while last > 0 and at(last) is None:
        last -= 1
    if last == 0 and len(steps) > 1:
        raise Refusal(f"no step after {steps[0].name} can be built here: {skipped[len(steps) - 1]}")
    moves = []

    def search(lo, hi):
        if at(lo) == at(hi):
            return
        if hi == lo + 1:
            moves.append(Move(lo, hi))
            return
        middle = (lo + hi) // 2
        for i in sorted(range(lo + 1, hi), key=lambda i: (abs(i - middle), i)):
            if at(i) is not None:
                search(lo, i)
                search(i, hi)
                return
        moves.append(Move(lo, hi, tuple(range(lo + 1, hi))))

    search(0, last)
    return Bisection(steps, moves, skipped, figures)


@dataclass
class History:
    """Each step's figures, None where it could not be built, and the steps whose figures
    differ from the last one measured before them."""
    steps: List[Step]
    figures: List[Optional[dict]]
    skipped: dict
    moved: List[int]

    def cases(self):
        """The cases, in the order the first measured step lists them."""
        first = next((f for f in self.figures if f is not None), None)
        return [case["name"] for case in first["cases"]] if first else []


def history(steps, measure: Callable[[int], dict]):
    """Every step measured, in order; a step that cannot be built is skipped and named."""
    found, skipped, moved, last = [], {}, [], None
    for i in range(len(steps)):
        try:
            figures = measure(i)
        except Refusal as refusal:
            skipped[i] = str(refusal)
            found.append(None)
            continue
        found.append(figures)
        if last is not None and figures_key(figures) != figures_key(last):
            moved.append(i)
        last = figures
    if all(f is None for f in found):
        raise Refusal("no commit of the range can be built here: " + next(iter(skipped.values()), "none named"))
    return History(steps, found, skipped, moved)
