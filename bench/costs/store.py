"""Figures measured once, kept in the build tree by what was measured, never by a commit's name:
a driver's figures under a digest of the driver's own bytes (built free of paths, so that any
checkout or build tree of the same program builds the same bytes), of what runs it (valgrind, the
C and C++ libraries that it loads, objdump that gives its machine code) and of the cases, and given
back only on the toolchain they were measured on. Commits that build the same driver share one
measurement, whatever else they changed. A commit that could not be built is kept apart, under its
name and the configuration's, with its error, where the error is the program's own (`lasting`).
Deleting the folder loses nothing but time."""

import hashlib
import json
import re
import shutil
import signal
import subprocess
from pathlib import Path

from .figures import MEASURING_KEYS, parse_figures, render, write_text
from .refusal import Refusal
from .steps import TEXT, Failed

FORMAT = "4"  # raised whenever the figures that a measurement keeps change


def _digest(*texts):
    made = hashlib.sha256(FORMAT.encode())
    for text in texts:
        made.update(b"\0" + (text if isinstance(text, bytes) else str(text).encode("utf-8", "replace")))
    return made.hexdigest()[:20]


_VERSIONS = {}


def version_of(program):
    """What a program says of its version (`--version`), asked once a run."""
    if program not in _VERSIONS:
        try:
            found = subprocess.run([program, "--version"], capture_output=True, check=False, timeout=60, **TEXT)
            _VERSIONS[program] = found.stdout.strip()
        except (OSError, subprocess.TimeoutExpired):
            _VERSIONS[program] = ""
    return _VERSIONS[program]


def loaded_libraries(program):
    """The shared libraries that a program loads, each by its path, as the dynamic loader finds
    them (ldd), or [] where it cannot say."""
    try:
        found = subprocess.run(["ldd", str(program)], capture_output=True, check=False, timeout=60, **TEXT)
    except (OSError, subprocess.TimeoutExpired):
        return []
    return sorted({word for line in found.stdout.splitlines() for word in line.split()
                   if word.startswith("/") and Path(word).is_file()})


def file_digest(path):
    try:
        return hashlib.sha256(Path(path).read_bytes()).hexdigest()
    except OSError:
        return None


def driver_key(driver, cases):
    """The key of a driver's figures: its bytes, every library that it loads (by content), the
    cases (`cases`, the bytes of each file that defines them), valgrind's version and whether
    objdump is there to give the machine code."""
    valgrind = shutil.which("valgrind") or ""
    return _digest(file_digest(driver), *(f"{path}\0{file_digest(path)}" for path in loaded_libraries(driver)),
                   *cases, version_of(valgrind) if valgrind else "", "objdump" if shutil.which("objdump") else "")


def commit_key(commit, configure_words):
    """The key of a commit as configured: its name and the words that configure it."""
    return f"{commit}-{_digest(*configure_words)}"


# What a failed step prints where something else than the program failed it: the machine (a full
# disk, no memory: the compiler's own words, or its driver's where the out-of-memory killer took
# the compiler; a file system that gave way), or the compiler itself, crashed (a bug of its own, or
# the machine's fault).
NOT_THE_PROGRAM = re.compile(r"No space left on device|Disk quota exceeded|Cannot allocate memory|out of memory|"
                             r"memory exhausted|instance of 'std::bad_alloc'|signal terminated program|"
                             r"Resource temporarily unavailable|Too many open files|Read-only file system|"
                             r"Input/output error|Stale file handle|internal compiler error|"
                             r"frontend command failed|PLEASE submit a bug report")
# A step's own step ended by a signal (a compiler in CMake's checks, say), as make reports it
# ("*** [x.o] Killed"), and a shell: dash alone on its line (under make or Ninja too), bash after
# the process's number ("4242 Killed  cc1plus"). bash pads the name to 24 columns before the
# command, so that a name as long runs into it ("4242 File size limit exceededcc1plus").
_NOT_ENDING = {signal.SIGCHLD, signal.SIGCONT, signal.SIGURG, signal.SIGWINCH, signal.SIGSTOP, signal.SIGTSTP,
               signal.SIGTTIN, signal.SIGTTOU}
_SIGNAL_NAMES = sorted({signal.strsignal(number) for number in signal.valid_signals()
                        if number not in _NOT_ENDING and signal.strsignal(number)})
_NAMES = "|".join(map(re.escape, _SIGNAL_NAMES))
_FILLING_BASH_S_COLUMN = "".join(rf"|\d {re.escape(name)}" for name in _SIGNAL_NAMES if len(name) >= 24)
SIGNALLED = re.compile(rf"(?m)(^\s*|\] |\d )({_NAMES})(\s+\(core dumped\))?(\s|$){_FILLING_BASH_S_COLUMN}")
TIMED_OUT = 124  # the status of a step given a time limit (timeout(1)) that it ran out of


def lasting(refusal):
    """Whether a refusal is the program's own error, which the same input always gives, and so
    kept: a step that ended by itself, with a status of its own (not a signal's, nor 128 and
    more, which a shell gives for a signal, nor a time-out's), and printed nothing of the
    machine, of a compiler's crash or of a step of its own ended by a signal. Anything else
    (the tool's own trouble too, a file that it could not write) is tried again next time."""
    if not isinstance(refusal, Failed):
        return False
    code = refusal.returncode
    return (0 < code < 128 and code != TIMED_OUT and not NOT_THE_PROGRAM.search(refusal.output)
            and not SIGNALLED.search(refusal.output))


def from_store(message, path):
    """A refusal's message kept in the store, given again: said to be kept, with how to try again."""
    first, *rest = message.split("\n")
    return "\n".join([f"kept from an earlier run (delete {path} to try again): {first}", *rest])


def same_measuring_toolchain(one, other):
    """Whether two toolchains measure a program alike: every key but the flags, exactly (a
    library's rebuild too), since the flags are the program's, in its key."""
    return all(one.get(key) == other.get(key) for key in MEASURING_KEYS)


class Store:
    """DIRECTORY/KEY.json (figures, in the format that -o saves) and DIRECTORY/commits/
    COMMIT-CONFIGURE.json (why a commit could not be built)."""

    def __init__(self, directory, toolchain):
        self.directory, self.toolchain = Path(directory), toolchain

    def figures(self, key):
        """The figures kept under a key, or None: none kept, an unreadable file (measured again),
        or another toolchain's."""
        path = self.directory / f"{key}.json"
        try:
            figures = parse_figures(path.read_text(encoding="utf-8"), path)
        except (Refusal, OSError, UnicodeDecodeError):
            return None
        return figures if same_measuring_toolchain(figures["toolchain"], self.toolchain) else None

    @staticmethod
    def _write(path, text):
        # Commits measured side by side write at once: the folder is made here, where two
        # threads making it both succeed.
        try:
            path.parent.mkdir(parents=True, exist_ok=True)
        except OSError:
            pass  # write_text names why
        write_text(path, text)

    def put(self, key, figures):
        self._write(self.directory / f"{key}.json", render(figures))

    def commit(self, key):
        """Why a commit could not be built, {"error": why} said to come from the store, or None."""
        path = self.directory / "commits" / f"{key}.json"
        try:
            found = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return None
        if isinstance(found, dict) and isinstance(found.get("error"), str):
            return {"error": from_store(found["error"], path)}
        return None

    def put_commit(self, key, found):
        self._write(self.directory / "commits" / f"{key}.json", json.dumps(found) + "\n")
