"""How another commit is configured and built: as its user would build it, by CMake and the build
tool, with this build's cache (its generator, compiler, build type and options), around this
tree's harness (bench/instruction_revision.cmake, given as the project's include). Where the build
made the project a part of a parent project, the revision is configured inside that parent with
the parent's cache: the parent's tree at that revision where it lies in the project's repository,
else the parent's tree as it is, with the project's source at that revision in its place. Every
path of the cache into the build tree names the revision's build tree instead, and every path into
the repository the revision's checkout."""

import dataclasses
import os
import re
import shutil
from pathlib import Path

from .cases import BENCH
from .refusal import Refusal

PROJECT = "test_ro_vek_0001"
REVISION_INCLUDE = BENCH / "instruction_revision.cmake"
# Set for the revision's own configure, whatever the build's cache says: only the driver is built,
# so no tests and no suite; and its compile commands, which give the flags that made it.
OWN = {"BUILD_TESTING": "BOOL=OFF", "TEST_RO_VEK_0001_SUITE": "BOOL=OFF", "CMAKE_EXPORT_COMPILE_COMMANDS": "BOOL=ON",
       f"CMAKE_PROJECT_{PROJECT}_INCLUDE": f"FILEPATH={REVISION_INCLUDE}"}


def value(cache, name):
    return cache.get(name, ("", ""))[1]


def inside_a_parent(cache):
    """Whether the build made the project a part of a parent's, as CMake records it."""
    return value(cache, f"{PROJECT}_IS_TOP_LEVEL").upper() in ("OFF", "0", "NO", "FALSE", "N")


def moved(text, places):
    """`text` with each path in it (the whole value, or a part of a list or of NAME=PATH) that lies
    in one of `places` ({old folder: new folder}) moved to the new one, the longest old folder
    taken first, in one pass: a new folder may lie inside another old one."""
    olds = sorted((old.rstrip("/") for old in places), key=len, reverse=True)
    if not olds:
        return text
    pattern = re.compile(r"(?:(?<=^)|(?<=[;= ]))(" + "|".join(map(re.escape, olds)) + r")(?=/|;| |$)")
    return pattern.sub(lambda found: places.get(found.group(1), places.get(found.group(1) + "/", "")), text)


@dataclasses.dataclass(frozen=True)
class Plan:
    """How a revision is configured: `command` (run anywhere), and the project's folder in the
    revision's checkout, which the build's project must come from."""
    command: list
    project: str


def plan(cache, repository, project, checkout, binary):
    """The Plan that configures the revision checked out at `checkout` (a worktree of `repository`,
    whose folder `project` holds this project) into `binary`, as the build whose cache is `cache`
    was configured."""
    top, repository, project = Path(value(cache, "CMAKE_HOME_DIRECTORY") or project), Path(repository), Path(project)
    built_in = Path(value(cache, "CMAKE_CACHEFILE_DIR") or binary)
    own_project = Path(checkout, project.relative_to(repository))
    # The build tree first: it may lie inside the repository.
    places = {str(built_in): str(binary), str(repository): str(checkout)}
    if not inside_a_parent(cache) or top == project:
        source = own_project
    elif top == repository or repository in top.parents:
        source = Path(checkout, top.relative_to(repository))  # the parent, at that revision
    else:
        source = top  # the parent as it is, the project's source at that revision in it
    command = ["cmake", "-S", str(source), "-B", str(binary)]
    generator = value(cache, "CMAKE_GENERATOR")
    if generator:
        command += ["-G", generator]
    for name, (kind, found) in sorted(cache.items()):
        if kind not in ("INTERNAL", "STATIC") and name not in OWN:
            command.append(f"-D{name}:{kind}={moved(found, places)}")
    if inside_a_parent(cache):
        # Where the parent fetches the project, the revision's source in its place.
        command.append(f"-DFETCHCONTENT_SOURCE_DIR_{PROJECT.upper()}:PATH={own_project}")
    if "CMAKE_CXX_COMPILER_LAUNCHER" not in cache and shutil.which("ccache"):
        command.append("-DCMAKE_CXX_COMPILER_LAUNCHER:STRING=ccache")
    return Plan(command + [f"-D{name}:{kind}" for name, kind in OWN.items()], str(own_project))


def check_placed(revision_cache, made):
    """Refuses a revision's configure that took the project from elsewhere than its checkout."""
    found = value(revision_cache, f"{PROJECT}_SOURCE_DIR")
    if found and os.path.normpath(found) != os.path.normpath(made.project):
        raise Refusal(f"the parent project took this project from {found}, not from the revision's checkout, "
                      "and names that place in no cache variable: another revision cannot be put in its place")
    if not found:
        raise Refusal("the revision's configure holds no project test_ro_vek_0001")
