"""Callgrind's dumps read: each function's own instructions, by line, and its calls; and from
them one case's figures over the whole call tree of its lookup."""

import os
import re

from .cases import lookup_function as lookup_of
from .figures import COUNT_KEYS, exact_per_lookup
from .refusal import Refusal

TRIGGER = "desc: Trigger: Client Request: "
STRING_COMPARE = re.compile(r"(^|_)strcmp(_|@|$)")
STRING_HASH = re.compile(r"std::(_Hash_bytes\(|__1::__murmur2_or_cityhash<)")
ALLOCATION = re.compile(r"(malloc|calloc|realloc|aligned_alloc|posix_memalign|memalign)(@|$)")


def read_dump(text):
    """One dump, written with uncompressed names and positions, as data: the case it was dumped
    for, the program that ran (its `cmd:`), and for each function the object it lies in, its own
    instructions, those by (file, line), and its calls: {callee: [calls, inclusive instructions]}.
    A call line is followed by the callee's inclusive cost; `fi=` and `fe=` name the file of the
    lines inlined from another, up to the next `fn=`."""
    name = command = obj = fl = fn = callee = None
    where = "???"
    functions = {}
    rows = iter(text.splitlines())

    def function(named):
        return functions.setdefault(named, {"object": obj, "own": 0, "lines": {}, "calls": {}})

    for row in rows:
        if row.startswith(TRIGGER):
            name = row[len(TRIGGER):]
        elif row.startswith("cmd: "):
            command = row[len("cmd: "):].strip()
        elif row.startswith("ob="):
            obj = row[3:]
        elif row.startswith("fl="):
            fl = where = row[3:]
        elif row.startswith(("fi=", "fe=")):
            where = row[3:]
        elif row.startswith("fn="):
            fn, where = row[3:], fl or "???"
            function(fn)
        elif row.startswith("cfn="):
            callee = row[4:]
        elif row.startswith("calls="):
            calls = int(row[6:].split()[0])
            cost = next(rows, "").split()
            inclusive = int(cost[1]) if len(cost) > 1 else 0
            edge = function(fn)["calls"].setdefault(callee, [0, 0])
            edge[0] += calls
            edge[1] += inclusive
        elif fn is not None and row[:1].isdigit():
            position, cost = (row.split() + ["0"])[:2]
            record = function(fn)
            record["own"] += int(cost)
            key = (where, int(position))
            record["lines"][key] = record["lines"].get(key, 0) + int(cost)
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


def relative(file, source):
    """A file's path as the figures keep it: inside the source tree, relative to it."""
    if file == "???":
        return file
    file = os.path.normpath(file)
    prefix = os.path.normpath(str(source)) + os.sep if source else None
    return file[len(prefix):] if prefix and file.startswith(prefix) else file


def case_figures(dump, source=None, text_of=lambda file, line: None):
    """One case's records: the case; its parts, one for each function that its lookup runs,
    anywhere below it, with that function's own instructions, its calls and its callers, a
    lookup each, the lookup itself first, which add up to the case's figure exactly; and the
    lines of the program's own code that ran (those of the source tree first, then the library
    headers' inlined into it), each with its text as `text_of(file, line)` reads it. Refuses a
    dump whose tree ran code that is not the lookups'."""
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
