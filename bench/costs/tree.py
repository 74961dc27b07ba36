"""A build tree: its cache, its compile commands and its instruction driver, as the build describes
it (bench/instruction_driver.json, written by CMake), built by the build tool, or asked of the
build tool whether it is current."""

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


def build_command(description, dry_run=False):
    config = ["--config", description["config"]] if description.get("multi_config") else []
    return ["cmake", "--build", description["build"], *config, "--target", description["target"],
            *(["--", "-n"] if dry_run else [])]


def _newer_rules(top, rules, made_at):
    """The first of the build's rule files (paths relative to `top`, or whole) changed since
    `made_at` (nanoseconds), CMake's own modules left out; or None."""
    for rule in rules:
        path = Path(top, rule)
        if not rule.startswith("/usr/") and path.is_file() and path.stat().st_mtime_ns > made_at:
            return f"the build's rules changed ({path.name})"
    return None


def _ninja_made_at(top, output):
    """When Ninja last made `output`, as its log keeps it: CMake writes a manifest only where it
    changed, so the file's own time can be older than the rules that Ninja last made it from."""
    made = Path(top, output).stat().st_mtime_ns
    try:
        lines = Path(top, ".ninja_log").read_text(encoding="utf-8", errors="replace").splitlines()
    except OSError:
        return made
    for line in lines[1:]:
        fields = line.split("\t")
        if len(fields) == 5 and fields[3] == output and fields[2].isdigit():
            made = max(made, int(fields[2]))
    return made


def stale(description, generator):
    """Why the build tool would remake the driver, or None: it is missing, the build's rules
    changed since they were generated (which CMake would generate again first), or the tool's
    dry run (make -n, ninja -n) would remake it. Neither tool's dry run gets past the rules: Make's
    does not check them, and Ninja's stops at them wherever the build globs its files; so the rules
    are checked apart, and Ninja's dry run reads a manifest of its own that includes the build's."""
    if not Path(description["driver"]).is_file():
        return "it is not built"
    top = top_of_build(description["build"])
    cache = read_cache(top)
    tool = cache.get("CMAKE_MAKE_PROGRAM", ("", ""))[1]
    target = description["target"]
    if "Ninja" in generator:
        manifest = f"build-{description['config']}.ninja" if description.get("multi_config") else "build.ninja"
        probe = Path("CMakeFiles", "instructions-dry-run.ninja")
        (top / probe).write_text(f"include {manifest}\n", encoding="utf-8")
        asked = [tool or "ninja", "-C", str(top), "-f", str(probe)]
        query = run_step([*asked, "-t", "query", manifest], "asking the build tool what the build's rules are")
        rules = [line.strip().lstrip("| ").strip() for line in query.splitlines()[2:] if line.startswith("    ")]
        why = _newer_rules(top, rules, _ninja_made_at(top, manifest))
        if why:
            return why
        said = run_step([*asked, "-n", target], "asking the build tool whether the driver is current")
        return None if "no work to do" in said else "the build tool would make it again"
    made = top / "CMakeFiles" / "Makefile.cmake"
    if made.is_file():
        listed = made.read_text(encoding="utf-8", errors="replace").split("set(CMAKE_MAKEFILE_OUTPUTS")[0]
        why = _newer_rules(top, re.findall(r'"([^"]+)"', listed), made.stat().st_mtime_ns)
        if why:
            return why
    # Make learns the headers that a compile read in the target's depend step, which a dry run
    # only prints: that step is run first, as every build runs it.
    folders = sorted(top.glob(f"**/CMakeFiles/{target}.dir/build.make"))
    if folders:
        folder = folders[0].parent.relative_to(top)
        run_step([tool or "make", "-s", "-f", str(folder / "build.make"), str(folder / "depend")],
                 "reading what the driver's compile read", cwd=str(top))
    said = run_step(build_command(description, dry_run=True), "asking the build tool whether the driver is current")
    building = [line for line in said.splitlines()
                if re.search(r'"(Building \w+ object|Linking \w+ (executable|static library|shared library))', line)]
    return "the build tool would make it again" if building else None


def driver_flags(build, target, config=None):
    """The code flags of the command that compiles a driver target's harness, from the build's
    compile commands."""
    path = top_of_build(build) / "compile_commands.json"
    try:
        entries = compile_entries(path)
    except OSError:
        entries = []
    own = f"CMakeFiles/{target}.dir/"
    found = [words for entry, words in entries if Path(entry["file"]).name == "lookup_instructions.cpp"
             and any(own in word for word in words)]
    wanted = [words for words in found if config and f"-DCMAKE_INTDIR=\"{config}\"" in words]
    if not (wanted or found):
        raise Refusal(f"{path} does not hold the compile command of the driver {target}: configure the build again")
    return driver.code_flags((wanted or found)[0])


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

    def build_driver(self):
        """The driver built by the build tool (which configures again first where the build's rules
        changed); its description."""
        run_step(build_command(self.description()), f"building {shown(self.path)}'s driver")
        self._read.clear()  # configuring again may have changed any of them
        return self.built_driver()

    def built_driver(self):
        """The driver as it was built, refused where the build tool would remake it."""
        described = self.description()
        why = stale(described, self.value("CMAKE_GENERATOR") or "")
        if why:
            command = shlex.join(build_command(described))
            raise Refusal(f"{shown(described['driver'])} is not what this tree makes now: {why}; its figures "
                          f"would not be the source's; build it first ({command})")
        return described

    def driver_flags(self):
        """The code flags that compiled the build's driver."""
        described = self.description()
        return self._once("driver_flags", lambda: driver_flags(self.path, described["target"], described.get("config")))

    def measure(self, profiles, no_build=False):
        """The build's figures: its driver built first, unless `no_build` asks for it as built."""
        described = self.built_driver() if no_build else self.build_driver()
        return measure(described["driver"], self.driver_flags(), profiles, described["source"])
