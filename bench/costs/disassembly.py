"""The machine code of a driver's functions, disassembled and freed of what moves with the
layout alone: addresses, displacements from the instruction pointer, and the padding after a
function's last instruction."""

import json
import re
import shutil
import struct
import subprocess
from pathlib import Path

from . import inlining
from .steps import TEXT

HEADER = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(.*)$")
PADDING = re.compile(r"^(nop|int3|xchg +%ax,%ax|data16|cs nop|(rex\.\w+ )?cs nopw|\(bad\))")


WITHOUT = "machine code: objdump is not installed (apt-get install binutils)"


BEYOND = re.compile(r"# ([0-9a-f]+) <([^<>]+?)\+0x([0-9a-f]+)>")


def normalised(instruction, sizes=None, data=None):
    """An instruction as two builds of the same code show it: no absolute address before a
    symbol, no displacement from %rip, one space between words. An address past the end of the
    symbol that objdump names it by (a constant laid out after _IO_stdin_used, whose offset
    moves with every text laid out before it) keeps the symbol but not the offset, and is shown
    by what it holds, `data(address)` (a string, or a number's bytes), so that another constant
    is another instruction; one inside an object of `sizes` ({name: bytes}), such as a field of
    s_map, keeps its offset, as a jump keeps its offset into its function."""
    text = instruction.strip()

    def beyond(found):
        address, name, offset = int(found.group(1), 16), found.group(2), int(found.group(3), 16)
        if offset < (sizes or {}).get(name, 0):
            return found.group(0)
        # lea takes an address (a string's), any other instruction the value that lies there.
        held = data(address, text.startswith("lea")) if data else None
        return f"# <{name}+…>" + (f" = {held}" if held else "")

    text = BEYOND.sub(beyond, instruction)
    text = re.sub(r"\b(0x)?[0-9a-f]+ <", "<", text)
    text = re.sub(r"-?0x[0-9a-f]+\(%rip\)", "(%rip)", text)
    return re.sub(r"\s+", " ", text).strip()


def contents(binary):
    """A reader of what an address of the ELF file `binary` holds, as text: a string constant
    in quotes, else its first 8 bytes in hex; None outside the file's sections with contents."""
    try:
        image = Path(binary).read_bytes()
    except OSError:
        return lambda address: None
    sections = []
    if image[:4] == b"\x7fELF" and image[4] == 2:  # 64-bit
        offset, size, count = struct.unpack_from("<Q", image, 0x28)[0], *struct.unpack_from("<HH", image, 0x3A)
        for i in range(count):
            kind, _, address, start, length = struct.unpack_from("<IQQQQ", image, offset + i * size + 4)
            if kind != 8 and address:  # 8: no bytes in the file (.bss)
                sections.append((address, start, length))

    def held(address, string=False):
        """What lies at the address: as a string where `string` (an address taken), else where it
        reads as one; else its first 8 bytes."""
        for base, start, length in sections:
            if base <= address < base + length:
                raw = image[start + address - base:start + min(length, address - base + 64)]
                text, nul, _ = raw.partition(b"\0")
                try:
                    decoded = text.decode("utf-8")
                except UnicodeDecodeError:
                    decoded = None
                readable = decoded is not None and decoded.replace("\n", "").replace("\t", "").isprintable()
                if nul and readable and (string or len(decoded) >= 2):
                    return json.dumps(decoded, ensure_ascii=False)
                return raw[:8].hex(" ")
        return None

    return held


def symbols(table):
    """[(address, flags and section, size, name)] of objdump's symbol table (-t -C -w): the
    name after the size, which may hold spaces ("linear_lookup(char const*)")."""
    found = []
    for line in table.splitlines():
        head, tab, rest = line.partition("\t")
        words = rest.split(None, 1)
        if not tab or len(words) < 2 or not re.match(r"^[0-9a-f]+ ", head) or not re.fullmatch(r"[0-9a-f]+", words[0]):
            continue
        name = re.sub(r"^\.hidden ", "", words[1].strip())
        found.append((int(head.split()[0], 16), head, int(words[0], 16), name))
    return found


def functions_of(table):
    """{name: address} of the functions of objdump's symbol table that lie in .text."""
    found = {}
    for address, head, _, name in symbols(table):
        if " F .text" in head:
            found.setdefault(name, address)
    return found


def instruction_addresses(listing):
    """{function: [address, ...]} of each function's instructions in objdump -d's listing."""
    found, current = {}, None
    for line in listing.splitlines():
        header = HEADER.match(line)
        if header:
            current = found.setdefault(header.group(1), [])
            continue
        at = re.match(r"^\s*([0-9a-f]+):\s+\S", line)
        if at and current is not None:
            current.append(int(at.group(1), 16))
    return found


def own_functions(functions, addresses, chains, is_program_file):
    """The names of `functions` ({name: address}) that are the program's own, in the order of
    their addresses: each with an instruction (`addresses`: {name: [address, ...]}) that the
    debug information (`chains`: {address: [Frame, ...]}) places in a file that
    `is_program_file(path)` takes, at any depth of inlining. So the static initialisation that
    s_map's constructor is inlined into is the program's, though its first instruction is the
    harness's."""
    def placed(address):
        return any(is_program_file(frame.file) for frame in chains.get(address) or ())

    return [name for name, address in sorted(functions.items(), key=lambda item: item[1])
            if any(placed(a) for a in addresses.get(name) or [address])]


def program_functions(binary, is_program_file):
    """The names of the functions of `binary` that are the program's own (see own_functions), in
    the order of their addresses; None where objdump or addr2line is not installed."""
    objdump = shutil.which("objdump")
    if objdump is None:
        return None
    table = subprocess.run([objdump, "-t", "-C", "-w", str(binary)], capture_output=True, check=False, **TEXT)
    listing = subprocess.run([objdump, "-d", "-C", "-w", "--no-show-raw-insn", str(binary)],
                             capture_output=True, check=False, **TEXT)
    if table.returncode != 0 or listing.returncode != 0:
        return None
    functions = functions_of(table.stdout)
    addresses = {name: found for name, found in instruction_addresses(listing.stdout).items() if name in functions}
    chains = inlining.chains(binary, [a for found in addresses.values() for a in found] + list(functions.values()))
    if chains is None:
        return None
    return own_functions(functions, addresses, chains, is_program_file)


def sizes_of(table):
    """{name: size} of the symbols in objdump's symbol table (-t)."""
    return {name: size for _, _, size, name in symbols(table)}


def parse(listing, wanted, sizes=None, data=None):
    """{function: [instruction, ...]} of the functions in `wanted` (demangled names) from
    objdump's listing; `sizes` and `data` as `normalised` takes them."""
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
            found[current].append(normalised(matched.group(1), sizes, data))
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
    return parse(listing.stdout, set(wanted), sizes_of(table.stdout), contents(binary))
