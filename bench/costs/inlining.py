"""The lines of the source that an instruction stands for, through every call inlined into it,
from the driver's debug information (addr2line -i): for an address inside map_lookup, the
string's constructor at basic_string.h:635, inlined into map_lookup at test_ro_vek_0001.cpp:81."""

import re
import shutil
import subprocess
from collections import namedtuple

from .steps import TEXT

Frame = namedtuple("Frame", "function file line")
ADDRESS = re.compile(r"^0x[0-9a-f]+$")
LINE = re.compile(r"\d+")


def parse(listing):
    """{address: [Frame, ...], innermost first} of addr2line -a -f -i's output."""
    found, current, rows = {}, None, listing.splitlines()
    i = 0
    while i < len(rows):
        if ADDRESS.match(rows[i]):
            current = found.setdefault(int(rows[i], 16), [])
            i += 1
            continue
        if current is not None and i + 1 < len(rows):
            file, _, line = rows[i + 1].rpartition(":")
            number = LINE.match(line)
            if file and file != "??" and number and int(number.group()) > 0:
                current.append(Frame(rows[i], file, int(number.group())))
        i += 2
    return found


# What figures measured without addr2line leave out, as a baseline's "without" says it.
WITHOUT = ("the lines of library code inlined into the program's and the program's own machine code: addr2line is "
           "not installed (apt-get install binutils)")


def chains(binary, addresses):
    """{address: [Frame, ...]} of each address in `binary`, innermost first; None where addr2line
    is not installed. An address without debug information has no frames."""
    tool = shutil.which("addr2line")
    if tool is None:
        return None
    wanted = sorted(set(addresses))
    if not wanted:
        return {}
    listed = subprocess.run([tool, "-a", "-f", "-i", "-C", "-e", str(binary)],
                            input="".join(f"{address:#x}\n" for address in wanted),
                            capture_output=True, check=False, **TEXT)
    return parse(listed.stdout) if listed.returncode == 0 else None
