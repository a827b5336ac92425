"""The Debian packages that building and testing power with a configure preset needs.

Usage: prerequisites.py [NAME...]   prints them, one per line, for install-prerequisites.
NAME is a configure preset of CMakePresets.json, whose packages are those of every preset it
inherits from; or `checks`, the tools that .ci/run checks the packages with; or `all`.
With no NAME: the test preset.
"""

import json
import pathlib
import shutil
import sys

PRESETS = pathlib.Path(__file__).resolve().parent.parent / "CMakePresets.json"


def linux_cross(variables):
    """Debian's cross compiler for the triple, and qemu where this CPU cannot run it."""
    packages = [f"g++-{variables['POWER_TARGET_TRIPLE']}", "dpkg-dev"]
    return packages + (["qemu-user"] if variables.get("POWER_EMULATOR") else [])


def windows(variables):
    """mingw-w64 for the triple's CPU, wine to run it, groff to render the manual page."""
    cpu = variables["POWER_TARGET_TRIPLE"].split("-")[0]
    wine = "wine64" if cpu == "x86_64" else "wine32:i386"
    return [f"g++-mingw-w64-{cpu.replace('_', '-')}", "wine", wine, "groff-base"]


def wasi(_):
    """clang with WASI's C and C++ libraries for wasm32, node to run the module, npm to pack it.

    npm only where there is none: NodeSource's nodejs, which brings its own, conflicts with
    Debian's npm."""
    packages = ["clang", "lld", "llvm", "wasi-libc", "libc++-dev-wasm32",
                "libclang-rt-dev-wasm32", "nodejs"]
    return packages + ([] if shutil.which("npm") else ["npm"])


# By preset: what it needs besides what the presets it inherits from need.
NEEDS = {
    "ninja": ["cmake", "ninja-build", "g++"],
    "with-tests": ["libgtest-dev", "python3"],
    "other-toolchain": ["googletest"],
    "linux-cross": linux_cross,
    "package": ["rpm"],
    "clang": ["clang"],
    # clang's runtimes of the sanitizers and of libFuzzer.
    "sanitize": ["libclang-rt-dev"],
    "fuzz": ["libclang-rt-dev"],
    "coverage": ["gcovr", "valgrind"],
    "libcxx": ["libc++-dev", "libc++abi-dev"],
    "windows": windows,
    "wasi": wasi,
    # The benchmark script measures the libc++ and WASI builds too.
    "bench": ["libbenchmark-dev", "valgrind", "hyperfine", "time", "@libcxx", "@wasi"],
}
CHECKS = ["lintian", "man-db", "rpm", "rpmlint", "rpm2cpio", "cpio", "mmdebstrap", "bubblewrap"]


def ancestry(presets, name):
    """The preset and those it inherits from, nearest first, as CMake weighs them."""
    preset = presets[name]
    parents = preset.get("inherits", [])
    chain = [preset]
    for parent in [parents] if isinstance(parents, str) else parents:
        chain += ancestry(presets, parent)
    return chain


def packages_of(presets, name):
    chain = ancestry(presets, name)
    variables = {}
    for preset in reversed(chain):
        variables.update(preset.get("cacheVariables", {}))
    wanted = []
    for preset in chain:
        need = NEEDS.get(preset["name"], [])
        for package in need(variables) if callable(need) else need:
            wanted += packages_of(presets, package[1:]) if package.startswith("@") else [package]
    return wanted


def main():
    presets = {p["name"]: p for p in json.loads(PRESETS.read_text())["configurePresets"]}
    names = sys.argv[1:] or ["test"]
    if "all" in names:
        names = [name for name, preset in presets.items() if not preset.get("hidden")] + ["checks"]
    wanted = []
    for name in names:
        if name == "checks":
            wanted += CHECKS
        elif name in presets and not presets[name].get("hidden"):
            wanted += packages_of(presets, name)
        else:
            choices = ", ".join(n for n, p in presets.items() if not p.get("hidden"))
            sys.exit(f"unknown name: {name} (a configure preset: {choices}; checks; all)")
    print("\n".join(dict.fromkeys(wanted)))


if __name__ == "__main__":
    main()
