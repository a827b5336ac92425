"""The record of how a set was made, buildinfo.json: the set it goes with, whether its
commit is verified, whether the tests ran and what ran them, the caller's variables that the
run took, and the version of every Debian package that the targets' prerequisites stand on,
from apt's own reading of dpkg's database (python3-apt).
"""

import os
import shutil
import sys

import apt_pkg

from . import commands
from .commands import Failure, output


def closure(wanted):
    """The versions of the installed packages that wanted names, and of all that they depend
    on, as apt resolves each dependency: its first alternative that something installed
    satisfies, and every installed version that does. Keyed by apt's own name of each,
    arch-qualified where it is not this machine's; and those of wanted that are not there."""
    apt_pkg.init()
    cache = apt_pkg.Cache(progress=None)
    found, missing, queue = {}, [], []
    for name in wanted:
        package = cache[name] if name in cache else None
        if package is None or not package.current_ver:
            missing.append(name)
        else:
            queue.append(package.current_ver)
    while queue:
        version = queue.pop()
        name = version.parent_pkg.get_fullname(True)
        if name in found:
            continue
        found[name] = version.ver_str
        for kind in ("PreDepends", "Depends"):
            for alternatives in version.depends_list.get(kind, []):
                for dependency in alternatives:
                    satisfying = [target for target in dependency.all_targets()
                                  if target.parent_pkg.current_ver
                                  and target.parent_pkg.current_ver.id == target.id]
                    if satisfying:
                        queue += satisfying
                        break
    return dict(sorted(found.items())), missing


def prerequisite_versions(source, workflows):
    """The closure of what the workflows need (scripts/prerequisites.py of the export)."""
    listed = output(sys.executable, "-B", "scripts/prerequisites.py", *workflows, cwd=source)
    versions, missing = closure(listed.split())
    if missing:
        raise Failure(f"not installed: {', '.join(missing)} (as root: "
                      f"scripts/install-prerequisites {' '.join(workflows)})")
    return versions


def emulator_versions(targets):
    """What ran each target's tests here, with the version of the Debian package it is from."""
    emulators = {}
    for target in targets:
        if not target["emulator"]:
            continue
        command = target["emulator"].split()[0]
        path = shutil.which(command)
        if not path:
            continue
        owner = commands.run("dpkg-query", "--search", os.path.realpath(path), check=False)
        if owner.returncode == 0:
            package = owner.stdout.split(":")[0].split(",")[0].strip()
            emulators[command] = output("dpkg-query", "--show", "--showformat", "${Version}",
                                        package)
        else:
            emulators[command] = output(path, "--version").splitlines()[0]
    return dict(sorted(emulators.items()))
