"""Callgrind's dumps read: each function's own instructions, by line, and its calls; and from
them one case's figures over the whole call tree of its lookup."""

import functools
import io
import os
import re

from .cases import PROGRAM, lookup_function as lookup_of
from .figures import COUNT_KEYS, exact_per_lookup
from .refusal import Refusal

TRIGGER = "desc: Trigger: Client Request: "
STRING_COMPARE = re.compile(r"(^|_)strcmp(_|@|$)")
STRING_HASH = re.compile(r"std::(_Hash_bytes\(|__1::__murmur2_or_cityhash<)")
ALLOCATION = re.compile(r"(malloc|calloc|realloc|aligned_alloc|posix_memalign|memalign)(@|$)")


def dumped_for(text):
    """The name that the client request which wrote a dump gave (the case, or "before CASE" for
    the run up to it), from the dump's header alone; None where it names none."""
    for row in io.StringIO(text):
        row = row.rstrip("\n")
        if row.startswith(TRIGGER):
            return row[len(TRIGGER):]
        if row.startswith(("ob=", "fl=", "fn=")):  # the header ends where the costs begin
            return None
    return None


def read_dump(text):
    """One dump, written with uncompressed names and positions, as data: the case it was dumped
    for, the program that ran (its `cmd:`), and for each function the object it lies in, its own
    instructions, those by (file, line), and its calls: {callee: [calls, inclusive instructions]}.
    A call line is followed by the callee's inclusive cost; `fi=` and `fe=` name the file of the
    lines inlined from another, up to the next `fn=`. Where the positions are instructions too
    (`positions: instr line`, from --dump-instr=yes), each function also keeps its own
    instructions by address, {address: instructions}, and its calls by the address they are made
    from, [(address, callee, calls, inclusive instructions)]."""
    name = command = obj = fl = fn = callee = record = None
    where = "???"
    positions = ["line"]
    at_address, at_line = None, 0  # where a cost line's positions hold the address and the line
    functions = {}
    rows = iter(text.splitlines())

    def function(named):
        return functions.setdefault(named, {"object": obj, "own": 0, "lines": {}, "calls": {},
                                            "instructions": {}, "calls_from": []})

    for row in rows:
        # Cost lines are most of a dump: they are told first, by their leading digit.
        if row[:1].isdigit():
            if fn is None:
                continue
            fields = row.split()
            cost = int(fields[len(positions)]) if len(fields) > len(positions) else 0
            record["own"] += cost
            key = (where, int(fields[at_line]) if at_line is not None and at_line < len(fields) else 0)
            lines = record["lines"]
            lines[key] = lines.get(key, 0) + cost
            if at_address is not None and at_address < len(fields):
                address = int(fields[at_address], 16)
                record["instructions"][address] = record["instructions"].get(address, 0) + cost
        elif row.startswith("fn="):
            fn, where = row[3:], fl or "???"
            record = function(fn)
        elif row.startswith("cfn="):
            callee = row[4:]
        elif row.startswith("calls="):
            calls = int(row[6:].split()[0])
            fields = next(rows, "").split()
            inclusive = int(fields[len(positions)]) if len(fields) > len(positions) else 0
            record = function(fn)
            edge = record["calls"].setdefault(callee, [0, 0])
            edge[0] += calls
            edge[1] += inclusive
            if at_address is not None and at_address < len(fields):
                record["calls_from"].append((int(fields[at_address], 16), callee, calls, inclusive))
        elif row.startswith(("fi=", "fe=")):
            where = row[3:]
        elif row.startswith("fl="):
            fl = where = row[3:]
        elif row.startswith("ob="):
            obj = row[3:]
        elif row.startswith(TRIGGER):
            name = row[len(TRIGGER):]
        elif row.startswith("positions:"):
            positions = row.split(":", 1)[1].split()
            at_address = positions.index("instr") if "instr" in positions else None
            at_line = positions.index("line") if "line" in positions else None
        elif row.startswith("cmd: "):
            command = row[len("cmd: "):].strip()
    return {"name": name, "command": command, "functions": functions}


def call_tree(dump, lookup):
    """The functions that the lookup runs, itself first, each reached through calls made."""
    functions = dump["functions"]
    reached, waiting = [lookup], [lookup]
    while waiting:
        for callee, (calls, _) in functions.get(waiting.pop(), {}).get("calls", {}).items():
            if calls > 0 and callee not in reached:
                reached.append(callee)
                waiting.append(callee)
    return reached


def counts(dump):
    """A case's call counts: the lookups made and their instructions, from the calls into the
    lookup from outside it; and what its tree called, as in _counts."""
    lookup = lookup_of(dump["name"])
    return _counts(dump, lookup, call_tree(dump, lookup))


def _counts(dump, lookup, tree):
    """The lookups made and their instructions, from the calls into the lookup from outside it;
    and what the tree called: string comparisons, string hashes (libstdc++'s or libc++'s) and
    allocations (an operator new calls malloc, and only the outer allocation counts)."""
    counts = dict.fromkeys(COUNT_KEYS, 0)
    for caller, record in dump["functions"].items():
        for callee, (calls, inclusive) in record["calls"].items():
            if callee == lookup and caller not in tree:
                counts["lookups"] += calls
                counts["instructions"] += inclusive
            if caller not in tree:
                continue
            if STRING_COMPARE.search(callee):
                counts["string_compares"] += calls
            elif STRING_HASH.match(callee):
                counts["string_hashes"] += calls
            elif callee.startswith("operator new") or (
                    ALLOCATION.match(callee) and not caller.startswith("operator new")):
                counts["allocations"] += calls
    return counts


@functools.lru_cache(maxsize=None)
def relative(file, source):
    """A file's path as the figures keep it: inside the source tree, relative to it. Asked of each
    line of every dump, of a few files: each answer kept."""
    if file == "???":
        return file
    file = os.path.normpath(file)
    prefix = os.path.normpath(str(source)) + os.sep if source else None
    return file[len(prefix):] if prefix and file.startswith(prefix) else file


def _number(where):
    file, _, line = where.rpartition(":")
    return file, int(line) if line.isdigit() else 0


def program_lines(dump, tree, lookups, source, text_of, chains):
    """A case's lines through inlining: each line of the program with its whole cost, a lookup
    each, and beneath it (`under`) where that cost lies: a library header's line inlined into
    it, or a call it makes into the library ("call NAME", with all that the call ran). An
    instruction stands for the innermost line of the program among the calls inlined into it
    (`chains`: {address: [Frame, ...]}, innermost first); one with none for the line of the
    instruction before it in its function. A function none of whose instructions stands for a
    line of the program (an out-of-line instantiation of the library's templates) counts where it
    is called from. So the program's lines add up to the case's figure."""
    functions = dump["functions"]

    def in_program(frame):
        """Whether a frame is the project's own code: the program's file, or a header of the
        project's beside it (a path in the source tree), whose lines are the program's too."""
        file = relative(frame.file, source)
        return file == PROGRAM or (file != "???" and not os.path.isabs(file) and not file.startswith(".."))

    def program_line(address):
        frames = chains.get(address, [])
        return next((f"{relative(frame.file, source)}:{frame.line}" for frame in frames if in_program(frame)), None)

    program = {f for f in tree if any(program_line(a) is not None
                                       for a in functions.get(f, {}).get("instructions", {}))}
    totals, texts = {}, {}

    def add(under, where, cost, text):
        key = (under, where)
        totals[key] = totals.get(key, 0) + cost
        texts.setdefault(key, text)

    for name in sorted(program):
        record = functions[name]
        last, at = None, {}
        for address in sorted(set(record["instructions"]) | {a for a, *_ in record["calls_from"]}):
            last = program_line(address) or last
            at[address] = last
        first = next((line for line in at.values() if line is not None), f"{PROGRAM}:0")
        for address, cost in record["instructions"].items():
            where = at[address] or first
            add(None, where, cost, None)
            inner = (chains.get(address) or [None])[0]
            if inner is not None and not in_program(inner):
                add(where, f"{os.path.normpath(inner.file)}:{inner.line}", cost,
                    text_of(os.path.normpath(inner.file), inner.line))
        for address, callee, _, inclusive in record["calls_from"]:
            if callee in program:
                continue
            where = at[address] or first
            add(None, where, inclusive, None)
            add(where, f"call {callee}", inclusive, "")
    program_file = os.path.join(str(source), PROGRAM) if source else PROGRAM

    def order(key):
        under, where = key
        owner = _number(under or where)
        owner = (owner[0] != PROGRAM, owner[0], owner[1])
        if under is None:
            return owner, 0, "", 0
        file, number = _number(where)
        return owner, 1 + where.startswith("call "), file, number

    found = []
    for key in sorted(totals, key=order):
        under, where = key
        record = {"case": dump["name"], "line": where}
        if under is not None:
            record["under"] = under
        own_file = program_file if _number(where)[0] == PROGRAM else os.path.join(str(source or ""), _number(where)[0])
        text = texts[key] if under is not None else text_of(own_file, _number(where)[1])
        record.update(instructions_per_lookup=exact_per_lookup(totals[key], lookups), text=text or "")
        found.append(record)
    return found


def case_figures(dump, source=None, text_of=lambda file, line: None, chains=None):
    """One case's records: the case; its parts, one for each function that its lookup runs,
    anywhere below it, with that function's own instructions, its calls and its callers, a
    lookup each, the lookup itself first, which add up to the case's figure exactly; and the
    lines of the program's own code that ran (those of the source tree first, then the library
    headers' inlined into it), each with its text as `text_of(file, line)` reads it; with
    `chains` (see program_lines), each line of the program with its whole cost and where it lies
    beneath it. Refuses a dump whose tree ran code that is not the lookups'."""
    name = dump["name"]
    lookup = lookup_of(name)
    tree = call_tree(dump, lookup)
    functions = dump["functions"]
    made = _counts(dump, lookup, tree)
    lookups = made["lookups"]
    case = {"name": name, "instructions_per_lookup": exact_per_lookup(made["instructions"], lookups), **made}
    own_total = sum(functions[f]["own"] for f in tree if f in functions)
    if own_total != made["instructions"]:
        raise Refusal(f"{name}: the functions that {lookup} runs executed {own_total} instructions, and "
                      f"its calls {made['instructions']}: code outside the lookups ran while they were counted")
    calls, callers = {lookup: lookups}, {lookup: set()}
    for caller in tree:
        for callee, (made, _) in functions.get(caller, {}).get("calls", {}).items():
            if callee in tree and callee != lookup:
                calls[callee] = calls.get(callee, 0) + made
                callers.setdefault(callee, set()).add(caller)
    order = [lookup] + sorted(f for f in tree if f != lookup)
    parts = [{"case": name, "function": f, "calls_per_lookup": exact_per_lookup(calls.get(f, 0), lookups),
              "instructions_per_lookup": exact_per_lookup(functions.get(f, {}).get("own", 0), lookups),
              "callers": sorted(callers.get(f, ()))}
             for f in order]
    if chains is not None:
        return case, parts, program_lines(dump, tree, lookups, source, text_of, chains)
    program = dump["command"]
    shown = {}
    for f in tree:
        record = functions.get(f)
        if record is None or (program and record["object"] not in (None, program)):
            continue
        for (file, line), cost in record["lines"].items():
            if file != "???":
                key = (relative(file, source), line)
                shown[key] = (shown.get(key, (0, None))[0] + cost, os.path.normpath(file))
    lines = [{"case": name, "line": f"{file}:{line}",
              "instructions_per_lookup": exact_per_lookup(cost, lookups),
              "text": text_of(path, line) or ""}
             for (file, line), (cost, path) in sorted(shown.items(), key=lambda i: (os.path.isabs(i[0][0]), i[0]))]
    return case, parts, lines
