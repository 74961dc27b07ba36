"""CMake's presets as CMake reads them: the project's file and a user's beside it, and a preset
through what it inherits. The tool and CI's check of a whole run read them here alike."""

import json
from pathlib import Path

from .refusal import Refusal

FILES = ("CMakePresets.json", "CMakeUserPresets.json")


def read(source, files=None):
    """The presets of a source tree, {kind: [preset, ...]}: its CMakePresets.json and, where
    there is one, the user's CMakeUserPresets.json beside it (or the files named)."""
    found = {}
    paths = [Path(p) for p in files] if files else [
        Path(source, name) for name in FILES if name == FILES[0] or Path(source, name).is_file()]
    for path in paths:
        try:
            text = json.loads(path.read_text(encoding="utf-8"))
        except OSError as error:
            raise Refusal(f"cannot read {path}: {error.strerror}") from None
        except ValueError as error:
            raise Refusal(f"{path} is not a presets file: {error}") from None
        if not isinstance(text, dict):
            raise Refusal(f"{path} is not a presets file: not an object")
        for kind, listed in text.items():
            if kind.endswith("Presets") and isinstance(listed, list):
                found.setdefault(kind, []).extend(p for p in listed if isinstance(p, dict))
    return found


def chain(presets, kind, name):
    """The presets that make up `name`, in the order they apply: what it inherits first (of
    several parents, the first takes precedence, so it comes last), the preset itself last."""
    by_name = {p.get("name"): p for p in presets.get(kind, [])}
    if name not in by_name:
        raise Refusal(f"no {kind[:-len('Presets')]} preset '{name}' in the presets")
    found = []

    def walk(preset, seen):
        inherits = preset.get("inherits", [])
        for parent in reversed([inherits] if isinstance(inherits, str) else inherits):
            if parent not in by_name or parent in seen:
                raise Refusal(f"the preset '{preset.get('name')}' inherits '{parent}', which the presets do not "
                              "hold" if parent not in by_name else f"the preset '{parent}' inherits itself")
            walk(by_name[parent], seen | {parent})
        found.append(preset)

    walk(by_name[name], {name})
    return found
