"""The machine code of a driver's functions, disassembled and freed of what moves with the
layout alone: addresses, displacements from the instruction pointer, and the padding after a
function's last instruction."""

import re
import shutil
import subprocess

from .steps import TEXT

HEADER = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(.*)$")
PADDING = re.compile(r"^(nop|int3|xchg +%ax,%ax|data16|cs nop|(rex\.\w+ )?cs nopw|\(bad\))")


WITHOUT = "machine code: objdump is not installed (apt-get install binutils)"


SYMBOL = re.compile(r"^[0-9a-f]+ .{7} \S+\s+([0-9a-f]+)\s+(?:\S+\s+)?(.+)$")
BEYOND = re.compile(r"# <([^<>]+?)\+0x([0-9a-f]+)>")


def normalised(instruction, sizes=None):
    """An instruction as two builds of the same code show it: no absolute address before a
    symbol, no displacement from %rip, one space between words. An address past the end of the
    symbol that objdump names it by (a string constant after _IO_stdin_used, whose offset moves
    with every text laid out before it) keeps the symbol but not the offset; one inside an
    object of `sizes` ({name: bytes}), such as a field of s_map, keeps it, as a jump keeps its
    offset into its function."""
    text = re.sub(r"\b(0x)?[0-9a-f]+ <", "<", instruction)
    text = re.sub(r"-?0x[0-9a-f]+\(%rip\)", "(%rip)", text)

    def beyond(found):
        name, offset = found.group(1), int(found.group(2), 16)
        return found.group(0) if offset < (sizes or {}).get(name, 0) else f"# <{name}+…>"

    return re.sub(r"\s+", " ", BEYOND.sub(beyond, text)).strip()


def sizes_of(table):
    """{name: size} of the objects in objdump's symbol table (-t)."""
    found = {}
    for line in table.splitlines():
        matched = SYMBOL.match(line)
        if matched:
            found[matched.group(2).strip()] = int(matched.group(1), 16)
    return found


def parse(listing, wanted, sizes=None):
    """{function: [instruction, ...]} of the functions in `wanted` (demangled names) from
    objdump's listing; `sizes` as `normalised` takes them."""
    found, current = {}, None
    for line in listing.splitlines():
        header = HEADER.match(line)
        if header:
            current = header.group(1) if header.group(1) in wanted else None
            if current is not None:
                found[current] = []
            continue
        matched = INSTRUCTION.match(line) if current is not None else None
        if matched and matched.group(1).strip():
            found[current].append(normalised(matched.group(1), sizes))
    for code in found.values():
        while code and PADDING.match(code[-1]):
            code.pop()
    return found


def functions_code(binary, wanted):
    """The machine code of each function named in `wanted` that `binary` defines; None where
    objdump is not installed."""
    objdump = shutil.which("objdump")
    if objdump is None:
        return None
    listing = subprocess.run([objdump, "-d", "-C", "-w", "--no-show-raw-insn", str(binary)],
                             capture_output=True, check=False, **TEXT)
    table = subprocess.run([objdump, "-t", "-C", "-w", str(binary)], capture_output=True, check=False, **TEXT)
    if listing.returncode != 0 or table.returncode != 0:
        return None
    return parse(listing.stdout, set(wanted), sizes_of(table.stdout))
