"""The words for what a function of the library does, matched on its demangled name, so that a
verdict can say what a line of the program now does ("appends to a string", "hashes a
string") rather than list the functions it calls. One table; a name it does not know is
named as it is."""

import re
from fractions import Fraction

from .figures import decimal_text

# (kind, what a call of it does, the pattern on its demangled name). The first that matches
# wins, so the narrower patterns come before the wider ones.
WORDS = [
    ("throw", "throws", r"__cxa_throw|__cxa_allocate_exception|std::__throw_|_Unwind_"),
    ("rehash", "rehashes the index", r"_M_rehash|_Prime_rehash_policy|::rehash\("),
    # operator[] of the index's map alone: a vector's (at -O0, say) only reads an element.
    ("insert", "inserts into the index",
     r"_M_insert|_M_emplace|try_emplace|::emplace\(|::insert\(|(_Map_base|unordered_map)<>::operator\[\]"),
    ("hash", "hashes a string", r"_Hash_bytes|_Hash_impl|_Fnv_hash|std::hash<>::operator\(\)"),
    ("search", "searches the index", r"_M_find_before_node|_M_find_node|_Hashtable<>::(find|count)\("),
    ("allocate", "allocates memory",
     r"operator new|^_*(malloc|calloc|realloc|int_malloc|int_realloc)\b|_M_create\(|::allocate\("),
    ("free", "frees memory", r"operator delete|^_*(free|cfree|int_free)\b|::deallocate\(|_M_dispose\(|_M_destroy\("),
    ("append", "appends to a string", r"_M_append\(|::append\(|::operator\+=\(|_M_replace\("),
    ("compare", "compares strings", r"^_*(memcmp|bcmp|strcmp|strncmp|strcoll)(_|$)|::compare\("),
    ("copy", "copies a string", r"^_*(memcpy|memmove|mempcpy|strcpy|stpcpy)(_|$)|_M_construct|_S_copy|_M_assign\("),
    ("measure", "measures a string's length", r"^_*(strlen|strnlen)(_|$)"),
]

# The words for what the program asks of a container on a line of its own, by the function
# that the line calls: "line 70 now reserves 544 (was 1088)".
ASKS = [
    ("reserve", "reserves"),
    ("rehash", "rehashes to"),
    ("max_load_factor", "sets the load factor to"),
    ("resize", "resizes to"),
]

# glibc's variants of one function for each processor (__memcpy_avx_unaligned_erms): the function.
VARIANT = re.compile(r"^_*([a-z]+?)(_(avx|avx2|avx512|evex|evex512|sse2|sse4|sse4_1|sse4_2|ssse3|erms|unaligned|"
                     r"aligned|movbe|rtm|ifunc|generic|nt))+$")


def top_level(function):
    """A demangled name with each bracket's contents left out, so that a template's arguments
    never match: std::_Hashtable<>::find()."""
    out, depth = [], 0
    for char in function:
        if char in "<(":
            if depth == 0:
                out.append(char)
            depth += 1
        elif char in ">)" and depth:
            depth -= 1
            if depth == 0:
                out.append(char)
        elif depth == 0:
            out.append(char)
    return "".join(out)


def kind_of(function):
    """(kind, words) of a function of the library, or None where the table does not know it."""
    name = top_level(function)
    for kind, words, pattern in WORDS:
        if re.search(pattern, name):
            return kind, words
    return None


def plain_name(function):
    """A function's name as a sentence gives it: glibc's variant as the function it implements
    (memcpy), a member without its class, template arguments or parameters (_M_append,
    operator new); any other name as it is."""
    found = VARIANT.match(function)
    if found:
        return found.group(1)
    name = re.sub(r"\s+const$", "", top_level(function))
    name = re.sub(r"\(\)$", "", name).replace("<>", "")
    return name.rsplit("::", 1)[-1].strip() or function


def short_name(function):
    """A function that the table does not know, as a sentence names it apart from the others: its
    class and its name, without namespaces, template arguments or parameters
    (basic_string::reserve); a function of no class by its name."""
    name = re.sub(r"\s+const$", "", top_level(function))
    name = re.sub(r"\(\)$", "", name).replace("<>", "")
    if " " in name and not re.search(r"\boperator\s", name):  # a template's return type before its name
        name = name.rsplit(" ", 1)[1]
    return "::".join(name.split("::")[-2:]).strip() or function


def asked(text):
    """The words for what a line of the program asks of a container, or None: "reserves"."""
    for name, words in ASKS:
        if re.search(rf"\b{name}\s*\(", text):
            return words
    return None


def times(count):
    """How many more calls, in words: once, twice, 3 times, 0.5 times."""
    count = abs(Fraction(count))
    if count == 1:
        return "once"
    if count == 2:
        return "twice"
    return f"{decimal_text(count)} times"


def call_words(function, calls_before, calls_now):
    """What a change of a function's calls a lookup makes the line do, in words, and how the
    sentence shows the function: ("appends to a string", "`_M_append`, new")."""
    known = kind_of(function)
    name = plain_name(function) if known else short_name(function)
    return (calls_words(known[1] if known else f"calls `{name}`", calls_before, calls_now),
            ", ".join(filter(None, [f"`{name}`" if known else "", counts_words(calls_before, calls_now)])))


def calls_words(does, calls_before, calls_now):
    """What a line does, `does`, as a change of its calls says it: "copies a string once more"."""
    if calls_before is None:
        return does
    if calls_now is None:
        return f"no longer {does.replace(' and ', ' or ')}"
    more = Fraction(calls_now) - Fraction(calls_before)
    if more > 0:
        return f"{does} {times(more)} more"
    return f"{does} less often" if more < 0 else does


def counts_words(calls_before, calls_now):
    """The change of a function's calls a lookup: new, gone, 1 -> 2 calls."""
    if calls_before is None:
        return "new"
    if calls_now is None:
        return "gone"
    if calls_before == calls_now:
        return f"{decimal_text(calls_now)} calls"
    return f"{decimal_text(calls_before)} -> {decimal_text(calls_now)} calls"
