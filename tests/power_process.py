"""Runs the built power executable as a child process, for the process-level tests.

A test script is started as
    SCRIPT [--system NAME] [--runtime NAME] [--skip-status N] [unittest options] -- COMMAND...
where COMMAND runs power (possibly through wine), NAME is the system power was built
for and, for WASI, --runtime names what runs the module: node's own WASI unless told.
N is the status it exits with when every case skipped (CTest's SKIP_RETURN_CODE, which
CMake hands it); 0 unless told.
When POWER_TEST_WRAPPER is set in the environment (for example to
"valgrind --error-exitcode=1"), power runs under that command.
"""

import argparse
import contextlib
import functools
import os
import select
import shlex
import subprocess
import sys
import time
import unittest

FIRST_PROMPT = b"enter an integer value "
SECOND_PROMPT = b"enter the power "
LABEL = b"the product is "
PROMPTS = FIRST_PROMPT + SECOND_PROMPT + LABEL

# The characters a read skips before a number.
WHITESPACE = b" \t\n\v\f\r"

# Generous: only there so that a hung child fails the test instead of CTest.
DEADLINE_SECONDS = 120

# What runs power, the system it was built for and, for WASI, the runtime that runs the
# module: set by configure(), in place, so that a name imported from here sees them.
command = []
target = {"system": "Linux", "runtime": None, "skip_status": 0}

# node:wasi, and @bjorn3/browser_wasi_shim under node through tests/wasi_shim/run.js.
WASI_RUNTIMES = ("node", "browser_wasi_shim")


def configure(argv=None, parser=None):
    """Takes --system, --runtime and COMMAND from argv, and the options of parser when given.

    Returns (the parsed options, what is left for unittest.main's argv)."""
    argv = list(sys.argv if argv is None else argv)
    if "--" not in argv or argv.index("--") == len(argv) - 1:
        sys.exit(f"usage: {argv[0]} [--system NAME] [--runtime NAME] [options] -- COMMAND...")
    split = argv.index("--")
    command[:] = shlex.split(os.environ.get("POWER_TEST_WRAPPER", "")) + argv[split + 1 :]
    parser = parser or argparse.ArgumentParser(add_help=False)
    parser.add_argument("--system", default="Linux", help="the system power was built for")
    parser.add_argument("--runtime", choices=WASI_RUNTIMES, help="what runs a WASI module")
    parser.add_argument("--skip-status", type=int, default=0,
                        help="the status when every case skipped (CTest's SKIP_RETURN_CODE)")
    options, rest = parser.parse_known_args(argv[1:split])
    if options.runtime and options.system != "WASI":
        parser.error("--runtime is for --system WASI")
    target["system"] = options.system
    target["runtime"] = options.runtime or ("node" if options.system == "WASI" else None)
    target["skip_status"] = options.skip_status
    return options, [argv[0]] + rest


def main(argv=None):
    """unittest.main for a test script started as the module docstring says; argv, where
    the script has called configure() itself, is what that left for unittest.

    Exits with the skip status when every case skipped, so that CTest does not count the
    test as passed."""
    if argv is None:
        _, argv = configure()
    result = unittest.main(argv=argv, verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # A skipped subtest leaves the rest of its test to run: only whole tests count here.
    skipped = [test for test, _ in result.skipped if not hasattr(test, "test_case")]
    sys.exit(target["skip_status"] if result.testsRun and len(skipped) == result.testsRun else 0)


def on_windows():
    return target["system"] == "Windows"


def on_wasi():
    return target["system"] == "WASI"


def wasi_runtime():
    """What runs the module, for WASI: one of WASI_RUNTIMES; None for another system."""
    return target["runtime"]


# The reasons power gives as a WASI module where this system names another: wasi-libc
# says EIO its own way, and node's WASI refuses to read a directory as a bad descriptor.
WASI_REASONS = {"Input/output error": "I/O error"}
NODE_WASI_REASONS = {"Is a directory": "Bad file descriptor"}


def error_lines(*errors):
    """What power writes to standard error for these (kind, reason) failures."""
    if on_wasi():
        reasons = WASI_REASONS | (NODE_WASI_REASONS if wasi_runtime() == "node" else {})
        errors = [(kind, reasons.get(reason, reason)) for kind, reason in errors]
    return b"".join(f"power: {kind} error: {reason}\n".encode() for kind, reason in errors)


def closing(fd):
    """A preexec_fn that starts the child with file descriptor fd closed."""
    return lambda: os.close(fd)


# What wine writes, now and then on a busy machine, when it fails around a program rather
# than in it: to start it at all, or (the loader of wine's own process, as that exits) to
# tear itself down. Not power's output, so the run is made again.
WINE_FAILED_TO_START = b"Application could not be started, or no application associated"
WINE_LOADER_FAILED = b"Inconsistency detected by ld.so: "


def wine_failed(*outputs):
    """Whether what a run printed shows wine failing around power, as above."""
    printed = b"".join(output or b"" for output in outputs)
    return on_windows() and (WINE_FAILED_TO_START in printed or WINE_LOADER_FAILED in printed)


class WineFailed(AssertionError):
    """What a test saw of power was wine failing around it."""


def wine_ran(result):
    """result, a CompletedProcess, unless it shows wine failing around power."""
    if wine_failed(result.stdout, result.stderr):
        raise WineFailed(f"wine failed around power: {result.stdout!r}, {result.stderr!r}")
    return result


def again_if_wine_fails(function):
    """function, called again (up to three times in all) while wine fails around power in
    it, saying so on stderr; what it raises the third time is the test's failure."""

    @functools.wraps(function)
    def again(*args, **kwargs):
        for _ in range(2):
            try:
                return function(*args, **kwargs)
            except WineFailed as failure:
                print(f"{failure}; running it again", file=sys.stderr, flush=True)
        return function(*args, **kwargs)

    return again


def run(stdin_bytes=None, arguments=(), **popen_args):
    """Runs power, given these arguments, to completion; stdin_bytes, when given, arrive on
    a pipe. A seekable stdin is put back where it was before each try."""
    popen_args.setdefault("stdout", subprocess.PIPE)
    popen_args.setdefault("stderr", subprocess.PIPE)
    if stdin_bytes is not None:
        popen_args["input"] = stdin_bytes
    stdin = popen_args.get("stdin")
    fd = stdin if isinstance(stdin, int) else getattr(stdin, "fileno", lambda: None)()
    try:
        start = None if fd is None or fd < 0 else os.lseek(fd, 0, os.SEEK_CUR)
    except OSError:  # a pipe or a terminal
        start = None

    @again_if_wine_fails
    def attempt():
        if start is not None:
            os.lseek(fd, start, os.SEEK_SET)
        return wine_ran(
            subprocess.run([*command, *arguments], timeout=DEADLINE_SECONDS, **popen_args))

    return attempt()


def read_exactly(fd, count):
    """Reads count bytes from a file descriptor, or what came before the deadline or the end."""
    data = b""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        try:
            chunk = os.read(fd, count - len(data))
        except OSError:  # a terminal whose other end has gone
            break
        if not chunk:
            break
        data += chunk
    return data


@contextlib.contextmanager
def started(**popen_args):
    """Starts power with a pipe on each standard stream; kills it if the test leaves early."""
    for stream in ("stdin", "stdout", "stderr"):
        popen_args.setdefault(stream, subprocess.PIPE)
    child = subprocess.Popen(command, **popen_args)
    with child:
        try:
            yield child
        finally:
            if child.poll() is None:
                child.kill()


def finished(child):
    """The outcome of a child from started(), once it has exited; its stdout is left unread.
    What starts power this way under wine is decorated with again_if_wine_fails."""
    stderr = child.stderr.read()
    result = subprocess.CompletedProcess(child.args, child.wait(DEADLINE_SECONDS), None, stderr)
    return wine_ran(result)


class TestCase(unittest.TestCase):
    """Checks shared by the process tests."""

    def assert_run(self, result, stdout, stderr=b"", status=0):
        """The whole outcome of a run: exact standard output, standard error and status."""
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.stderr, stderr)
        self.assertEqual(result.returncode, status)

    def assert_failed(self, result, stdout, *errors):
        """A run that ended with status 1 and these (kind, reason) lines on standard error.

        Windows C runtimes name errors their own way (wine's is often "Invalid
        argument"), so there any reason is accepted."""
        self.assertEqual(result.stdout, stdout)
        if on_windows():
            lines = [b"power: %s error: [^\r\n]+\n" % kind.encode() for kind, _ in errors]
            self.assertRegex(result.stderr, b"^" + b"".join(lines) + b"$")
        else:
            self.assertEqual(result.stderr, error_lines(*errors))
        self.assertEqual(result.returncode, 1)

    def skip_if_closed_streams_hidden(self):
        """For a case that starts power with a standard stream closed."""
        if on_wasi():
            self.skipTest("node opens /dev/null in place of a closed standard stream")

    def assert_dialogue(self, result, number):
        """A run that went as it should: the three texts and number, nothing else, status 0."""
        self.assert_run(result, PROMPTS + number)

    def assert_reads(self, fd, expected):
        """The next bytes on fd are exactly these, and they come without any more input."""
        fd = fd if isinstance(fd, int) else fd.fileno()
        got = read_exactly(fd, len(expected))
        if got != expected and got and WINE_FAILED_TO_START.startswith(got) and on_windows():
            got += read_exactly(fd, 4096)  # the rest of what wine says, up to its exit
            if wine_failed(got):
                raise WineFailed(f"wine failed around power: {got!r}")
        self.assertEqual(got, expected)
