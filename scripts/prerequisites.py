"""The Debian packages that building and testing power with a preset needs.

Usage: prerequisites.py [NAME...]   prints them, one per line, for install-prerequisites.
NAME is a preset of CMakePresets.json, configure, workflow, test, build or package: the packages
of the configure preset it stands on and of every preset that one inherits from; `release-set`,
every target's (what scripts/release builds); `debian-root`, what scripts/debian-root makes
roots with; or `all`. With no NAME: the test preset.
"""

import shutil
import sys

import presets


def linux_cross(variables):
    """Debian's cross compiler for the triple, and qemu where this CPU cannot run it."""
    packages = [f"g++-{variables['POWER_TARGET_TRIPLE']}", "dpkg-dev"]
    return packages + (["qemu-user"] if variables.get("POWER_EMULATOR") else [])


def windows(variables):
    """mingw-w64 for the triple's CPU, wine to run it, groff to render the manual page,
    strip-nondeterminism to put the zip's members in order."""
    cpu = variables["POWER_TARGET_TRIPLE"].split("-")[0]
    wine = "wine64" if cpu == "x86_64" else "wine32:i386"
    return [f"g++-mingw-w64-{cpu.replace('_', '-')}", "wine", wine, "groff-base",
            "strip-nondeterminism"]


def wasi(_):
    """clang with WASI's C and C++ libraries for wasm32, node to run the module, npm to pack it,
    wabt's wasm-objdump to read it.

    npm only where there is none: NodeSource's nodejs, which brings its own, conflicts with
    Debian's npm."""
    packages = ["clang", "lld", "llvm", "wasi-libc", "libc++-dev-wasm32",
                "libclang-rt-dev-wasm32", "nodejs", "wabt"]
    return packages + ([] if shutil.which("npm") else ["npm"])


# What scripts/release needs beside the targets' own: what it reads Debian's package database
# and deb822 files with, under Debian's own interpreter; and for --sign, what it signs with
# (gpg, which needs its agent for a secret key), checks signatures with (gpgv: not in every
# stock Debian) and makes the apt repository with.
RELEASE = ["python3-apt", "python3-debian", "gpg", "gpg-agent", "gpgv", "apt-utils"]


def checks(_):
    """What checks the sources and builds them as other hosts do, and what checks each
    package in dist/ and runs its program: under qemu, wine and node."""
    # python3-pyelftools: the header test, which the builds of other hosts run.
    sources_and_builds = ["git", "clang-format", "bubblewrap", "libgtest-dev", "googletest",
                          "python3", "python3-pyelftools", "dpkg-dev", "afl++"]
    # disorderfs: a filesystem that lists a folder in another order, for the reproducible check.
    packages = ["lintian", "man-db", "rpm", "rpmlint", "rpm2cpio", "cpio", "mmdebstrap",
                "disorderfs", *RELEASE]
    runtimes = ["qemu-user", "wine", "wine32:i386", "wine64", "nodejs"]
    return sources_and_builds + packages + runtimes + ([] if shutil.which("npm") else ["npm"])


# By preset: what it needs besides what the presets it inherits from need.
NEEDS = {
    "ninja": ["cmake", "ninja-build", "g++"],
    # What the header test reads ELF and PE with, under Debian's own python3.
    "with-tests": ["libgtest-dev", "python3", "python3-pyelftools", "python3-pefile"],
    "other-toolchain": ["googletest"],
    "linux-cross": linux_cross,
    # dpkg-architecture names the packages' CPU.
    "package": ["dpkg-dev", "rpm"],
    "clang": ["clang"],
    # clang's runtimes of the sanitizers and of libFuzzer; AFL++, the other engine.
    "sanitize": ["libclang-rt-dev"],
    "fuzz": ["libclang-rt-dev", "afl++"],
    "coverage": ["gcovr", "valgrind"],
    "libcxx": ["libc++-dev", "libc++abi-dev"],
    "windows": windows,
    "wasi": wasi,
    # The benchmark script measures the libc++ and WASI builds too.
    "bench": ["libbenchmark-dev", "valgrind", "time", "@libcxx", "@wasi"],
    "checks": checks,
}
DEBIAN_ROOT = ["mmdebstrap", "bubblewrap", "git"]


def packages_of(name):
    chain = presets.ancestry(name)
    variables = {}
    for preset in reversed(chain):
        variables.update(preset.get("cacheVariables", {}))
    wanted = []
    for preset in chain:
        need = NEEDS.get(preset["name"], [])
        for package in need(variables) if callable(need) else need:
            wanted += packages_of(package[1:]) if package.startswith("@") else [package]
    return wanted


def main():
    names = sys.argv[1:] or ["test"]
    wanted = []
    if "all" in names:
        names = presets.names() + ["debian-root"]
    if "release-set" in names:
        names = [name for name in names if name != "release-set"]
        names += [workflow for workflow, *_ in presets.release_set()]
        wanted += RELEASE
    for name in names:
        configure = presets.configure_preset_of(name)
        if name == "debian-root":
            wanted += DEBIAN_ROOT
        elif configure:
            wanted += packages_of(configure)
        else:
            sys.exit(f"unknown name: {name} (a preset: {', '.join(presets.names())}; "
                     "release-set; debian-root; all)")
    print("\n".join(dict.fromkeys(wanted)))


if __name__ == "__main__":
    main()
