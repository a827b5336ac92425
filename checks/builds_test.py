"""power built as users and other hosts build it: the documents' install commands, a plain
configure, a host without static libraries, hosts without Debian's multiarch names, the fuzz
target as a fuzzing service builds it, and the check of what a host lacks.

Usage: builds_test.py [unittest options]
Every build is made in a scratch directory, from a copy of the source tree where the
documents' commands run in it; nothing is installed outside that directory.
"""

import os
import pathlib
import re
import shutil
import sys
import tempfile
import unittest

from helpers import ROOT, finished, run, sandbox, shell_blocks
from releasing.source import files_in

HOSTS = pathlib.Path(__file__).resolve().parent / "simulated-hosts"
# Configures without a preset keep warnings warnings; CI's are errors, as its presets make them.
WARNINGS = ["-DCMAKE_COMPILE_WARNING_AS_ERROR=ON"] if os.environ.get("CI") else []


def cached(build, variable):
    match = re.search(rf"^{variable}:\w+=(.*)$", (build / "CMakeCache.txt").read_text(), re.M)
    return match.group(1) if match else None


def afl_driver():
    """AFL++'s standalone driver as Debian's afl++ ships it: libAFLDriver.a and the runtime that
    it calls, afl-compiler-rt.o. Outside afl-fuzz, it runs the target once on each file."""
    listed = finished("dpkg", "--listfiles", "afl++", check=False)
    files = {pathlib.Path(line).name: line for line in listed.stdout.splitlines()}
    wanted = ["libAFLDriver.a", "afl-compiler-rt.o"]
    if listed.returncode != 0 or not all(name in files for name in wanted):
        raise AssertionError("needs AFL++'s standalone driver: install Debian's afl++ "
                             "(as root: scripts/install-prerequisites fuzz)")
    return [files[name] for name in wanted]


class Builds(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="power-builds-")
        self.addCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)

    def assert_dialogue(self, *command):
        run(sys.executable, "-B", ROOT / "tests/dialogue_test.py", "Dialogue.test_table", "--",
            *command)

    def source_copy(self):
        """The source tree as a fresh clone has it: no build, no dist, no git."""
        copy = self.scratch / "power"
        shutil.copytree(ROOT, copy, ignore=shutil.ignore_patterns(
            "build", "dist", ".git", "__pycache__"))
        return copy

    def configure(self, build, *options, compiler=None, check=True):
        environment = dict(os.environ, **({"CXX": str(compiler)} if compiler else {}))
        return finished("cmake", "-S", ROOT, "-B", build, *WARNINGS, *options, env=environment,
                        check=check)

    def test_readme_install_and_removal(self):
        """README.md's commands, as they stand, with a scratch directory for the home."""
        install, removal = shell_blocks("README.md", "Install")
        source, home = self.source_copy(), self.scratch / "home"
        home.mkdir()
        environment = dict(os.environ, HOME=str(home))
        for line in install:
            run("sh", "-c", line, cwd=source, env=environment)
        prefix = home / ".local"
        self.assert_dialogue(prefix / "bin/power")
        self.assertTrue((prefix / "share/man/man1/power.1.gz").is_file())
        for line in removal:
            run("sh", "-c", line, cwd=source, env=environment)
        self.assertEqual(files_in(home), [])

    def test_plain_configure(self):
        """Release, with nothing but cmake, make, a compiler and gzip; installed, run and
        removed through its manifest."""
        build, prefix = self.scratch / "build", self.scratch / "prefix"
        self.configure(build, "-G", "Unix Makefiles", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                       "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON",
                       "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON", "--no-warn-unused-cli")
        self.assertEqual(cached(build, "CMAKE_BUILD_TYPE"), "Release")
        run("cmake", "--build", build)
        run("cmake", "--install", build, "--prefix", prefix)
        self.assert_dialogue(prefix / "bin/power")
        self.assertTrue((prefix / "share/man/man1/power.1.gz").is_file())
        for path in (build / "install_manifest.txt").read_text().split():
            os.remove(path)
        self.assertEqual(files_in(prefix), [])

    def test_fuzzing_service_build(self):
        """The fuzz target as a fuzzing service builds it: a plain configure, with the compiler
        and flags of the environment and the engine that LIB_FUZZING_ENGINE names, here AFL++'s
        standalone driver, which runs the target on each file it is given: the seeds."""
        engine = afl_driver()
        build = self.scratch / "fuzz"
        service = {"CC": "clang", "CXX": "clang++", "LIB_FUZZING_ENGINE": " ".join(engine),
                   "CXXFLAGS": "-fsanitize=address,undefined -fno-sanitize-recover=all"}
        run("cmake", "-S", ROOT, "-B", build, *WARNINGS, "-DPOWER_BUILD_FUZZERS=ON",
            env=dict(os.environ, **service))
        run("cmake", "--build", build, "--target", "reader_fuzzer")
        fuzzer = build / "fuzz/reader_fuzzer"
        # Debian's c++ is g++: clang's name in the objects is CXX's doing.
        self.assertIn("clang version", run("readelf", "-p", ".comment", fuzzer))
        symbols = run("nm", "--demangle", fuzzer)
        for symbol in ("__asan_init", "__ubsan_handle_"):
            self.assertTrue(symbol in symbols, f"no {symbol}: CXXFLAGS' sanitizers are not in it")
        self.assertFalse("fuzzer::Fuzzer::" in symbols, "libFuzzer is linked in")
        seeds = sorted(str(seed) for seed in (ROOT / "fuzz/corpus").iterdir())
        said = run(fuzzer, *seeds)
        self.assertEqual(re.findall(r"^Reading \d+ bytes from (.*)$", said, re.M), seeds,
                         "the driver did not run the target on each seed")

    def test_host_without_static_libraries(self):
        """A plain configure says so in one line and links dynamically; one that insists on
        the static runtime fails with that line."""
        compiler = HOSTS / "without-static-libraries/g++"
        build = self.scratch / "dynamic"
        notice = self.configure(build, compiler=compiler).stderr
        self.assertRegex(notice, r"\Apower: the C and C\+\+ runtimes cannot be linked in here, "
                         r"as their static [^\n]*: building it dynamically linked\.\n\Z")
        run("cmake", "--build", build)
        self.assertIn("Requesting program interpreter",
                      run("readelf", "--program-headers", build / "power"))
        self.assert_dialogue(build / "power")
        failed = self.configure(self.scratch / "static", "-DPOWER_STATIC_RUNTIME=ON",
                                compiler=compiler, check=False)
        self.assertNotEqual(failed.returncode, 0, "configure insisted on the static runtime, "
                            "without static libraries, and passed")
        # CMake wraps the lines of an error.
        self.assertIn(notice.split(": building it")[0] + ".", " ".join(failed.stderr.split()))

    def test_packages_without_their_tools(self):
        """Packages are named by Debian's name of their CPU, and zips repacked by
        strip-nondeterminism, or there are none: configure says what is missing."""
        windows = ["--toolchain", ROOT / "cmake/toolchains/mingw-w64.cmake",
                   "-DPOWER_TARGET_TRIPLE=x86_64-w64-mingw32"]
        cases = [("dpkg-architecture", [],
                  "dpkg-architecture gives, and it is missing: install dpkg-dev"),
                 ("strip-nondeterminism", windows,
                  "by strip-nondeterminism, and it is missing: install strip-nondeterminism")]
        for tool, options, said in cases:
            with self.subTest(tool):
                hidden = finished(*sandbox("--ro-bind", "/dev/null", shutil.which(tool)),
                                  "cmake", "-S", ROOT, "-B", self.scratch / tool, *options,
                                  "-DPOWER_PACKAGES=ON", check=False)
                self.assertNotEqual(hidden.returncode, 0,
                                    f"configure made packages without {tool}")
                self.assertIn(said, " ".join(hidden.stderr.split()))

    def test_prerequisites_check(self):
        """--check passes here, where this suite's packages are installed, and names what a
        host lacks: every package where dpkg knows none, python3 where there is none."""
        script = ROOT / "scripts/install-prerequisites"
        run(script, "--check", "checks")
        wanted = run(sys.executable, "-B", ROOT / "scripts/prerequisites.py", "checks")
        no_packages = self.scratch / "status"
        no_packages.touch()
        # A PATH of every command here but Python's.
        no_python = self.scratch / "bin"
        no_python.mkdir()
        for directory in os.environ["PATH"].split(os.pathsep):
            for command in pathlib.Path(directory).glob("*"):
                if not command.name.startswith("python") and \
                        not (no_python / command.name).exists():
                    (no_python / command.name).symlink_to(command)
        cases = [("no packages", sandbox("--ro-bind", no_packages, "/var/lib/dpkg/status"),
                  {}, " ".join(wanted.split())),
                 ("no python3", [], {"PATH": str(no_python)}, "python3")]
        for host, within, environment, missing in cases:
            with self.subTest(host):
                result = finished(*within, script, "--check", "checks", check=False,
                                  env=dict(os.environ, **environment))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr,
                                 f"missing: {missing} (as root: {script} checks)\n")

    def test_prerequisites_as_a_user(self):
        """Installing asks for root in one line, before apt-get says anything of its own."""
        as_user = [] if os.geteuid() != 0 else [
            "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        # Handed open, as nobody may not reach the checkout (under /root, say).
        with open(ROOT / "scripts/install-prerequisites") as script:
            path = f"/dev/fd/{script.fileno()}"
            result = finished(*as_user, "bash", path, "checks", check=False,
                              pass_fds=[script.fileno()])
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", f"{path} installs Debian packages with apt-get: run it as "
                          "root\n"))

    def test_header_test_on_other_hosts(self):
        """Compilers that name their targets otherwise than Debian's: the header test takes
        the target from the compiler, checks a Linux it knows, and skips, with the reason, a
        system it knows no executables of."""
        cases = [("fedora", [], r"\n\d+: OK( \(skipped=\d+\))?\n"),
                 ("freebsd", ["-DCMAKE_SYSTEM_NAME=FreeBSD",
                              "-DPOWER_GOOGLETEST_SOURCE_DIR=/usr/src/googletest"],
                  r"skipped: no expectations of the executables of FreeBSD")]
        for host, options, expected in cases:
            with self.subTest(host):
                build = self.scratch / host
                self.configure(build, "-G", "Ninja", "-DPOWER_BUILD_TESTS=ON", *options,
                               compiler=HOSTS / host / "g++")
                run("cmake", "--build", build, "--target", "power")
                result = finished("ctest", "--test-dir", build, "-R", "executable_headers", "-V",
                                  check=False)
                self.assertRegex(result.stdout, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
