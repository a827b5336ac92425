"""Building one target of the release set: its workflow (or, without its tests, its
configure, build and package presets), and what it packed, as CPack recorded it.
"""

import hashlib
import json
import pathlib
import shutil

from .commands import Failure, run


def configured(build_dir):
    """The system that a build is for and what runs its programs here, as its configure
    recorded them."""
    path = build_dir / "target.json"
    if not path.is_file():
        raise Failure(f"no {path}: the configure of {build_dir.name} recorded no target")
    record = json.loads(path.read_text())
    return record["system"], record["emulator"]


def build_target(source, stage, workflow, configure, build, package, skip_tests):
    """Builds, tests and packs one target (where it has packages) in source, and copies its
    packages into stage; its system, what runs its program here, what it packed, and the
    hash of the program as its tests ran it."""
    build_dir = source / "build" / configure
    if skip_tests:
        run("cmake", "--preset", configure, "-DPOWER_BUILD_TESTS=OFF", "--no-warn-unused-cli",
            cwd=source, show=True)
        run("cmake", "--build", "--preset", build, cwd=source, show=True)
        if package:
            run("cpack", "--preset", package, cwd=source, show=True)
    else:
        run("cmake", "--workflow", "--preset", workflow, cwd=source, show=True)
    # The program as its tests ran it, which a package holds unchanged where CPack strips
    # nothing (Windows and WASI are linked without symbols).
    program = next(path for path in map(build_dir.joinpath, ("power", "power.exe", "power.wasm"))
                   if path.is_file())
    system, emulator = configured(build_dir)
    target = {"workflow": workflow, "system": system, "emulator": emulator, "packages": [],
              "tested program": hashlib.sha256(program.read_bytes()).hexdigest()}
    for record in sorted((build_dir / "packages").glob("*.json")):
        packed = json.loads(record.read_text())
        for name in packed["files"]:
            shutil.copyfile(pathlib.Path(packed["directory"], name), stage / name)
            target["packages"].append(name)
    if package and not target["packages"]:
        raise Failure(f"{workflow} has a package preset, but CPack recorded no package")
    return target
