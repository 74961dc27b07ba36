"""The words of a compile command, by what they do to the code: the build's driver, another
revision's and the program itself are all compiled by the build, and what the figures record of
how is the code flags of the driver's compile (a toolchain's "flags")."""

import re
import shlex

# A compile command's words, by what they do to the code: files and outputs, include paths,
# warnings and what only changes how names and diagnostics are shown are not the code's; every
# other word is (the code flags, which a toolchain's "flags" records).
WITH_VALUE = {"-o": "output", "-MF": "output", "-MT": "output", "-MQ": "output", "-I": "include",
              "-isystem": "include", "-iquote": "include", "-idirafter": "include"}
SOURCE_FILE = re.compile(r".*\.(cpp|cc|cxx|c\+\+|C)$")
NOT_CODE = re.compile(r"-(I|iquote|isystem|idirafter)|-W(?![lap],)|-fdiagnostics-|-f(macro|debug|file)-prefix-map=|"
                      r"-g|-DCMAKE_INTDIR=")


def words_of(command):
    """A compile command as its words; quoting is the shell's, so a path with a space is one word."""
    return shlex.split(command) if isinstance(command, str) else list(command)


def classified(command):
    """[(kind, words)] of a compile command after the compiler: kind "output" (the file compiled,
    -c, -o and dependency files), "include", "shown" (warnings, diagnostics, mapped file names,
    debug information) or "code"."""
    words, found, i = words_of(command)[1:], [], 0
    while i < len(words):
        word = words[i]
        if word in WITH_VALUE:
            found.append((WITH_VALUE[word], words[i:i + 2]))
            i += 2
            continue
        if word in ("-c", "-MD", "-MMD") or SOURCE_FILE.fullmatch(word) and not word.startswith("-"):
            kind = "output"
        elif NOT_CODE.match(word):
            kind = "include" if re.match(r"-(I|iquote|isystem|idirafter)", word) else "shown"
        else:
            kind = "code"
        found.append((kind, [word]))
        i += 1
    return found


def code_flags(command):
    """The flags of a compile command that make the code (see `classified`)."""
    return [word for kind, words in classified(command) if kind == "code" for word in words]
