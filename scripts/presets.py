"""What CMakePresets.json says, for the scripts that read it.

Usage: presets.py release-set   the workflows of the release set, one a line: the name of
                                each, then its configure, build and package presets (- where it
                                packs nothing)

The release set is every target: each workflow named as its configure preset, which builds the
program as the packages hold it (it inherits `shipped`), tests it and, where the target has
packages, packs them.
"""

import json
import pathlib
import sys

PRESETS = json.loads((pathlib.Path(__file__).resolve().parent.parent / "CMakePresets.json")
                     .read_text())
CONFIGURE = {preset["name"]: preset for preset in PRESETS["configurePresets"]}


def ancestry(name):
    """The configure preset and those it inherits from, nearest first, as CMake weighs them."""
    preset = CONFIGURE[name]
    parents = preset.get("inherits", [])
    chain = [preset]
    for parent in [parents] if isinstance(parents, str) else parents:
        chain += ancestry(parent)
    return chain


def configure_preset_of(name):
    """The configure preset that a preset a user meets stands on: a configure preset itself,
    or the one of a workflow (its first step), test, build or package preset; None if none."""
    if name in CONFIGURE and not CONFIGURE[name].get("hidden"):
        return name
    for workflow in PRESETS["workflowPresets"]:
        if workflow["name"] == name:
            return workflow["steps"][0]["name"]
    for kind in ("testPresets", "buildPresets", "packagePresets"):
        for preset in PRESETS.get(kind, []):
            if preset["name"] == name and not preset.get("hidden"):
                return preset.get("configurePreset")
    return None


def names():
    """Every name of a preset that a user meets, in the order of the file."""
    found = [name for name, preset in CONFIGURE.items() if not preset.get("hidden")]
    for kind in ("workflowPresets", "testPresets", "buildPresets", "packagePresets"):
        found += [p["name"] for p in PRESETS.get(kind, []) if not p.get("hidden")]
    return list(dict.fromkeys(found))


def release_set():
    """(workflow, configure, build, package or None) of each target."""
    for workflow in PRESETS["workflowPresets"]:
        steps = {step["type"]: step["name"] for step in workflow["steps"]}
        if workflow["name"] == steps["configure"] and any(
                preset["name"] == "shipped" for preset in ancestry(steps["configure"])):
            yield workflow["name"], steps["configure"], steps["build"], steps.get("package")


def main():
    if sys.argv[1:] != ["release-set"]:
        sys.exit(f"usage: {sys.argv[0]} release-set")
    for workflow in release_set():
        print(" ".join(step or "-" for step in workflow))


if __name__ == "__main__":
    main()
