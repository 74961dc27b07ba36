"""A build tree: its cache, its compile commands, its program's link command, and its instruction
driver, as the build describes it (bench/instruction_driver.json, written by CMake), built or
checked for being what the files it read and the program's compile and link commands make now."""

import json
import os
import re
import shlex
from pathlib import Path

from . import driver
from .callgrind import measure
from .refusal import Refusal
from .steps import run_step
DESCRIPTION = Path("bench") / "instruction_driver.json"


def top_of_build(build):
    """The top of the build tree that holds `build`: where CMake writes CMakeCache.txt and
    compile_commands.json, also when this project is part of a parent's build."""
    build = Path(build).absolute()
    for directory in (build, *build.parents):
        if (directory / "CMakeCache.txt").is_file():
            return directory
    return build


def configured(build):
    """Whether a build tree has been configured: it has a cache, or lies in one that has."""
    return (top_of_build(build) / "CMakeCache.txt").is_file()


def shown(path, base=None):
    """A path as the user may type it: relative to `base` (the working directory) where it lies
    below it."""
    path = Path(path).absolute()
    try:
        return str(path.relative_to(Path(base) if base else Path.cwd()))
    except ValueError:
        return str(path)


def read_cache(build):
    """{name: (type, value)} of a build tree's CMakeCache.txt."""
    path = top_of_build(build) / "CMakeCache.txt"
    try:
        text = path.read_text(encoding="utf-8", errors="replace")
    except OSError:
        raise Refusal(f"no {path}: configure first (cmake --preset default, for build-default), or name "
                      "the build with -b") from None
    found = {}
    for line in text.splitlines():
        matched = re.match(r"([A-Za-z0-9_.+-]+):([A-Z]+)=(.*)$", line)
        if matched:
            found[matched.group(1)] = (matched.group(2), matched.group(3))
    return found


def compile_entry(build, source, config=None):
    """The compile command of a source file from the build's compile commands, as its words.
    `source` is a path, which matches the entry whose file's path ends with it, or a bare file
    name. A multi-config build holds one for each configuration: `config`'s is taken."""
    return compile_step(build, source, config)[0]


def compile_step(build, source, config=None):
    """(the words, the directory it runs in) of a source file's compile command (see
    `compile_entry`)."""
    path = top_of_build(build) / "compile_commands.json"
    try:
        entries = compile_entries(path)
    except OSError:
        entries = []
    wanted = Path(os.path.normpath(source)).parts
    found = []
    for entry, words in entries:
        parts = Path(os.path.normpath(entry["file"])).parts
        if parts[-len(wanted):] == wanted or (Path(source).is_absolute() and
                                               Path(source).resolve() == Path(entry["file"]).resolve()):
            found.append((words, str(entry.get("directory") or top_of_build(build))))
    own = [step for step in found if config and f"-DCMAKE_INTDIR=\"{config}\"" in step[0]]
    if own or found:
        if not (own or found)[0][0]:
            raise Refusal(f"{path}: the compile command of {source} is empty, so no driver can be made from it: "
                          "configure the build again")
        return (own or found)[0]
    raise Refusal(f"{path} does not hold the compile command of {source}: configure the build "
                  "again, with compile commands exported (as the presets do)")


def _links(words, program_object):
    """Whether a command takes the program's object as an input (not as an output it names)."""
    return any(os.path.normpath(word) == os.path.normpath(program_object) and
               (n == 0 or words[n - 1] not in ("-o", "-MT", "-MF", "-MQ")) for n, word in enumerate(words))


def link_command(build, compile_words, directory, config=None):
    """The program's link command, as the build's generator wrote it, to be run in `directory`
    (where the program's compile runs, and its link): a Makefiles generator's link.txt in the
    folder of the program's objects, or Ninja's own account of the commands that make the
    program (ninja -t commands). Of the commands of a step (a pre-link or post-build one around
    it), the one that takes the program's object."""
    program_object = driver.program_object(compile_words)
    parts = Path(program_object).parts
    folders = [n for n, part in enumerate(parts[:-1]) if part.endswith(".dir")]
    if not folders:
        raise Refusal(f"the program's object {program_object} lies in no target's folder (TARGET.dir)")
    target = parts[folders[-1]][:-len(".dir")]
    cache = read_cache(build)
    generator = cache.get("CMAKE_GENERATOR", ("", ""))[1]
    if "Ninja" in generator:
        manifest = f"build-{config}.ninja" if "Multi-Config" in generator and config else "build.ninja"
        ninja = cache.get("CMAKE_MAKE_PROGRAM", ("", ""))[1] or "ninja"
        lines = run_step([ninja, "-C", str(directory), "-f", manifest, "-t", "commands", target],
                         f"asking Ninja how it links {target}").splitlines()
    else:
        path = Path(directory, *parts[:folders[-1] + 1], "link.txt")
        try:
            lines = path.read_text(encoding="utf-8").splitlines()
        except OSError as error:
            raise Refusal(f"cannot read the program's link command, {path}: {error.strerror or error}: configure the "
                          "build again") from None
    for line in lines:
        words, command = shlex.split(line), []
        for word in [*words, "&&"]:
            if word not in ("&&", ";"):
                command.append(word)
            elif _links(command, program_object):
                return command
            else:
                command = []
    raise Refusal(f"the build holds no command that links {target}'s object {program_object}: configure the build "
                  "again")


def program_steps(build, source, config=None):
    """(its compile command, the directory where both run, its link command) of the program."""
    words, directory = compile_step(build, source, config)
    return words, directory, link_command(build, words, directory, config)


def compile_entries(path):
    """[(entry, its command's words)] of a compile commands file, each entry's fields read as
    what they must be, whichever entry is asked for, so that a file that a tool mangled is
    named at once rather than read as no command, or as another."""
    try:
        entries = json.loads(path.read_text(encoding="utf-8"))
    except (ValueError, UnicodeDecodeError) as error:
        raise Refusal(f"{path} is not JSON ({error}): configure the build again") from None
    if not isinstance(entries, list):
        raise Refusal(f"{path} is not a list of compile commands: configure the build again")
    read = []
    for number, entry in enumerate(entries, 1):
        def fault(field, what):
            return Refusal(f"{path}: entry {number}'s \"{field}\" is not {what}: configure the build again")

        if not isinstance(entry, dict):
            raise Refusal(f"{path}: entry {number} is not an object: configure the build again")
        if not isinstance(entry.get("file"), str) or not entry["file"]:
            raise fault("file", "a path")
        if not isinstance(entry.get("directory", ""), str):
            raise fault("directory", "a path")
        if "arguments" in entry:
            if not isinstance(entry["arguments"], list) or not all(isinstance(w, str) for w in entry["arguments"]):
                raise fault("arguments", "a list of words")
            read.append((entry, list(entry["arguments"])))
            continue
        if not isinstance(entry.get("command", ""), str):
            raise fault("command", "a command line")
        try:
            read.append((entry, shlex.split(entry.get("command", ""))))
        except ValueError as error:
            raise fault("command", f"a command line's words ({error})") from None
    return read


def compile_flags(build, source, config=None):
    """The code flags of a source file from the build's compile commands."""
    return driver.code_flags(compile_entry(build, source, config))


def describe(build, config=None):
    """The build's instruction driver, as CMake describes it in BUILD/bench/instruction_driver.json
    (instruction_driver-CONFIG.json under a multi-config generator): {"driver": its path,
    "target", "build": the tree to build it in, "config", "multi_config", "source": the source
    tree, "program": the program's source, whose compile command makes it, "program_dir": the
    folder of the program's source that it includes, "flags": the words it adds}."""
    path = Path(build) / DESCRIPTION
    if config and (Path(build) / DESCRIPTION.with_name(f"instruction_driver-{config}.json")).is_file():
        path = Path(build) / DESCRIPTION.with_name(f"instruction_driver-{config}.json")
    elif not path.is_file():
        others = sorted(p.stem.split("-", 1)[1] for p in (Path(build) / "bench").glob("instruction_driver-*.json"))
        if others:
            raise Refusal(f"{shown(build)} is a multi-config build: name its configuration with --config "
                          f"({', '.join(others)})")
    try:
        found = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        if not configured(build):
            raise Refusal(f"{shown(build)} is not a build tree: configure it first (cmake --preset default, "
                          "for build-default), or name another build tree with -b") from None
        raise Refusal(f"no {shown(path)}: this build has no instruction driver (it needs valgrind/callgrind.h, "
                      "and its tree may come from before it): configure it again "
                      f"(cmake {shlex.quote(str(top_of_build(build)))})") from None
    except (OSError, ValueError) as error:
        raise Refusal(f"cannot read {shown(path)}: {error}: configure the build again") from None
    keys = ("driver", "target", "build", "source", "program", "program_dir", "flags")
    if not isinstance(found, dict) or any(key not in found for key in keys):
        raise Refusal(f"{shown(path)} does not describe a driver: configure the build again")
    for key, what, fits in DESCRIBED:
        if key in found and not fits(found[key]):
            raise Refusal(f"{shown(path)}: its \"{key}\" is not {what}: configure the build again")
    return found


# Each field of the driver's description, what it must be, and the test of it.
DESCRIBED = [*((key, "a path", lambda value: isinstance(value, str) and bool(value))
               for key in ("driver", "build", "source", "program", "program_dir")),
             ("target", "a target's name", lambda value: isinstance(value, str) and bool(value)),
             ("flags", "a list of words", lambda value: isinstance(value, list) and all(isinstance(w, str) for w in value)),
             ("config", "a configuration's name", lambda value: value is None or isinstance(value, str)),
             ("multi_config", "true or false", lambda value: isinstance(value, bool))]


def build_command(description):
    config = ["--config", description["config"]] if description.get("multi_config") else []
    return ["cmake", "--build", description["build"], *config, "--target", description["target"]]


class Build:
    """A build tree, as the modes are given it: each of its files (the cache, the compile
    commands, the driver's description) read once, when first asked for, however often it is
    asked for after."""

    def __init__(self, path, config=None):
        self.path, self.config = Path(path), config
        self.top = top_of_build(path)
        self._read = {}

    def _once(self, key, read):
        if key not in self._read:
            self._read[key] = read()
        return self._read[key]

    @property
    def configured(self):
        return configured(self.path)

    @property
    def cache(self):
        """{name: (type, value)} of the tree's CMakeCache.txt."""
        return self._once("cache", lambda: read_cache(self.path))

    def value(self, name):
        """A cache variable's value, or None."""
        return self.cache.get(name, (None, None))[1]

    def description(self):
        return self._once("description", lambda: describe(self.path, self.config))

    @property
    def source(self):
        """The source tree that the build was configured from."""
        return Path(self.description()["source"])

    def code_flags(self, source):
        """The code flags of a source file, of the configuration named (--config)."""
        return self._once(("flags", source), lambda: compile_flags(self.path, source, self.config))

    def _config(self):
        return self.description().get("config") or self.config

    def program_steps(self):
        """(the program's compile command, the directory where it runs, its link command), of the
        configuration whose driver is measured."""
        return self._once("steps", lambda: program_steps(self.path, self.description()["program"], self._config()))

    def driver_command(self):
        """The Recipe that makes the build's driver from the program's compile and link commands now."""
        described = self.description()
        words, directory, link = self.program_steps()
        return driver.command(words, link, directory, described["program_dir"], described["driver"],
                              described["flags"])

    def make_driver(self):
        """Makes the driver unless it is current (what the build's driver target runs); returns
        whether it made it."""
        described, made = self.description(), self.driver_command()
        if driver.stale(described["driver"], made) is None:
            return False
        driver.build(described["driver"], made, f"compiling {shown(described['driver'])}")
        return True

    def build_driver(self):
        """The driver built by the build (which configures again first where its rules
        changed); its description."""
        run_step(build_command(self.description()), f"building {shown(self.path)}'s driver")
        self._read.clear()  # configuring again may have changed any of them
        return self.built_driver()

    def built_driver(self):
        """The driver as it was built, refused where it is not what the tree makes now."""
        described = self.description()
        why = driver.stale(described["driver"], self.driver_command())
        if why:
            command = shlex.join(build_command(described))
            raise Refusal(f"{shown(described['driver'])} is not what this tree makes now: {why}; its figures "
                          f"would not be the source's; build it first ({command})")
        return described

    def measure(self, profiles, no_build=False):
        """The build's figures: its driver built first, unless `no_build` asks for it as built."""
        described = self.built_driver() if no_build else self.build_driver()
        return measure(described["driver"], driver.flags_made_with(described["driver"]), profiles,
                       described["source"])
