"""Figures measured once: each revision's, kept in the build tree under its commit and a key of
what else made them (the cache variables that choose the code, the driver's own source, this
format), and given back only on the toolchain they were measured on. Deleting the folder loses
nothing but time."""

import hashlib
from pathlib import Path

from .figures import parse_figures, render, write_text
from .refusal import Refusal

FORMAT = "1"  # raised whenever the figures that a measurement keeps change
SAME_TOOLCHAIN = ("compiler", "c_library", "cxx_library", "valgrind", "cpu")


def key_of(code_variables, harness_texts):
    """The part of a stored entry's name that is not its commit: a digest of the configure
    command's code variables, the driver's sources and the format."""
    digest = hashlib.sha256(FORMAT.encode())
    for text in [*code_variables, *harness_texts]:
        digest.update(b"\0" + text.encode("utf-8", "replace"))
    return digest.hexdigest()[:16]


def same_toolchain(one, other):
    """Whether two toolchains would give a program the same figures: all but the flags, which a
    revision's own build rules may change."""
    return all(one.get(key) == other.get(key) for key in SAME_TOOLCHAIN)


class Store:
    """The figures of commits, in DIRECTORY/COMMIT-KEY.json, in the format that -o saves."""

    def __init__(self, directory, key, toolchain):
        self.directory, self.key, self.toolchain = Path(directory), key, toolchain

    def path(self, commit):
        return self.directory / f"{commit}-{self.key}.json"

    def get(self, commit):
        """The figures kept for a commit, or None: none kept, an unreadable file, or another
        toolchain's."""
        path = self.path(commit)
        if not path.is_file():
            return None
        try:
            figures = parse_figures(path.read_text(encoding="utf-8"), path)
        except (Refusal, OSError, UnicodeDecodeError):
            return None
        return figures if same_toolchain(figures["toolchain"], self.toolchain) else None

    def put(self, commit, figures):
        write_text(self.path(commit), render(figures))
