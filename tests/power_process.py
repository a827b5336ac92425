"""Runs the built power executable as a child process, for the process-level tests.

A test script is started as  SCRIPT [--system NAME] [unittest options] -- COMMAND...
where COMMAND runs power (possibly through wine or valgrind) and NAME is the
system power was built for.
"""

import contextlib
import os
import select
import subprocess
import sys
import time

FIRST_PROMPT = b"enter an integer value "
SECOND_PROMPT = b"enter the power "
LABEL = b"the product is "
PROMPTS = FIRST_PROMPT + SECOND_PROMPT + LABEL

# Generous: only there so that a hung child fails the test instead of CTest.
DEADLINE_SECONDS = 120

command = []
system = "Linux"


def configure(argv=None):
    """Takes the options and COMMAND from argv; returns what is left for unittest."""
    global command, system
    argv = list(sys.argv if argv is None else argv)
    if "--" not in argv or argv.index("--") == len(argv) - 1:
        sys.exit(f"usage: {argv[0]} [--system NAME] [unittest options] -- COMMAND...")
    split = argv.index("--")
    options, command = argv[1:split], argv[split + 1 :]
    if "--system" in options:
        at = options.index("--system")
        system = options[at + 1]
        del options[at : at + 2]
    return [argv[0]] + options


def on_windows():
    return system == "Windows"


def error_line(text):
    """A line on power's standard error, which is a text stream on Windows."""
    return text.encode() + (b"\r\n" if on_windows() else b"\n")


def closing(fd):
    """A preexec_fn that starts the child with file descriptor fd closed."""
    return lambda: os.close(fd)


def run(stdin_bytes=None, **popen_args):
    """Runs power to completion; stdin_bytes, when given, arrive on a pipe."""
    popen_args.setdefault("stdout", subprocess.PIPE)
    popen_args.setdefault("stderr", subprocess.PIPE)
    if stdin_bytes is not None:
        popen_args["input"] = stdin_bytes
    return subprocess.run(command, timeout=DEADLINE_SECONDS, **popen_args)


def read_exactly(stream, count):
    """Reads count bytes from a child's pipe, or what came before the deadline."""
    data = b""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            break
        chunk = os.read(stream.fileno(), count - len(data))
        if not chunk:
            break
        data += chunk
    return data


@contextlib.contextmanager
def started(**popen_args):
    """Starts power with a pipe on each standard stream; kills it if the test leaves early."""
    child = subprocess.Popen(
        command,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        **popen_args,
    )
    with child:
        try:
            yield child
        finally:
            if child.poll() is None:
                child.kill()
