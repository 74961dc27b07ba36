"""The machine code of a driver's functions, disassembled and freed of what moves with the
layout alone: addresses, displacements from the instruction pointer, and the padding after a
function's last instruction."""

import re
import shutil
import subprocess

from .tree import TEXT

HEADER = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(.*)$")
PADDING = re.compile(r"^(nop|int3|xchg +%ax,%ax|data16|cs nop|(rex\.\w+ )?cs nopw|\(bad\))")


def normalised(instruction):
    """An instruction as two builds of the same code show it: no absolute address before a
    symbol, no displacement from %rip, one space between words."""
    text = re.sub(r"\b(0x)?[0-9a-f]+ <", "<", instruction)
    text = re.sub(r"-?0x[0-9a-f]+\(%rip\)", "(%rip)", text)
    return re.sub(r"\s+", " ", text).strip()


def parse(listing, wanted):
    """{function: [instruction, ...]} of the functions in `wanted` (demangled names) from
    objdump's listing."""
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
            found[current].append(normalised(matched.group(1)))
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
    if listing.returncode != 0:
        return None
    return parse(listing.stdout, set(wanted))
