"""How another commit's tree is configured: as the build was, so that its program gets the
compile command that its own build rules give it in the build's configuration. That is the
build's generator and cache variables and, where the build made the project a part of a parent
project (add_subdirectory, FetchContent), a parent around it too: the project makes of a build
type inside a parent what it makes of it there (its own optimised flags for a Debug build or
none), not what it makes of it at the top. What a parent sets in its own CMakeLists.txt, beyond
the cache, is not known to its build tree and is not given."""

from pathlib import Path

from .refusal import Refusal
from .steps import run_step

PROJECT = "test_ro_vek_0001"
# Set for the revision's own configure, whatever the build's cache says: only the program's
# compile command is wanted, so no tests and no suite.
OWN = {"BUILD_TESTING": "BOOL=OFF", "TEST_RO_VEK_0001_SUITE": "BOOL=OFF", "CMAKE_EXPORT_COMPILE_COMMANDS": "BOOL=ON"}


def configure_command(cache, source, binary):
    """The command that configures a revision's tree as the build was: its generator and every
    cache variable that a user, a preset or the project set (all but CMake's internal ones), so
    that whatever chooses the code chooses it there too."""
    command = ["cmake", "-S", str(source), "-B", str(binary)]
    generator = cache.get("CMAKE_GENERATOR", ("", ""))[1]
    if generator:
        command += ["-G", generator]
    for name, (kind, value) in sorted(cache.items()):
        if kind not in ("INTERNAL", "STATIC") and name not in OWN:
            command.append(f"-D{name}:{kind}={value}")
    return command + [f"-D{name}:{value}" for name, value in OWN.items()]


def inside_a_parent(cache):
    """Whether the build made the project a part of a parent's, as CMake records it."""
    value = cache.get(f"{PROJECT}_IS_TOP_LEVEL", ("", "ON"))[1]
    return value.upper() in ("OFF", "0", "NO", "FALSE", "N")


def parent_lists(source):
    """The CMakeLists.txt of a parent that adds the project at `source` as a part of it."""
    return ("cmake_minimum_required(VERSION 3.25)\nproject(parent LANGUAGES CXX)\n"
            f"add_subdirectory([==[{source}]==] {PROJECT})\n")


def plan(cache, source, binary, parent):
    """(the configure command, the CMakeLists.txt to write in the folder `parent` first, or None
    where the build configured the project at the top)."""
    if not inside_a_parent(cache):
        return configure_command(cache, source, binary), None
    return configure_command(cache, parent, binary), parent_lists(source)


def configure(cache, source, binary, parent, what):
    """Configures the tree `source` into `binary` as the build was, by `plan`."""
    command, lists = plan(cache, source, binary, parent)
    if lists is not None:
        try:
            Path(parent).mkdir(parents=True, exist_ok=True)
            (Path(parent) / "CMakeLists.txt").write_text(lists, encoding="utf-8")
        except OSError as error:
            raise Refusal(f"cannot write a parent project in {parent}: {error.strerror or error}") from None
    run_step(command, what)
