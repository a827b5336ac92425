"""Generated inputs through the real executable, against a model of the reading rules.

The model below is written from the rules as a user would read them, not from the
program: its own scanner for the numbers and Python's exact integers for the power.
Usage: differential_test.py [--seed N] [--count N] [--system NAME] [--runtime NAME]
                            -- COMMAND...
The count, 5000 by default, may also be set by POWER_DIFFERENTIAL_INPUTS in the environment.
A twentieth as many again go in pieces, so that a read ends inside a run of whitespace or
digits: from a file, where every read takes power's whole buffer, and from a pipe that is
fed a page, or a byte, at a time.
"""

import argparse
import concurrent.futures
import fcntl
import os
import random
import struct
import subprocess
import sys
import tempfile
import termios
import time

import power_process
from power_process import PROMPTS, WHITESPACE

# Digit runs here may be thousands long, past Python's default guard on int().
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

DIGITS = b"0123456789"
LOWEST, HIGHEST = -(2**31), 2**31 - 1


def read_number(data, at):
    """One read: (value, where the next read starts), or (None, at) when it fails."""
    while at < len(data) and data[at] in WHITESPACE:
        at += 1
    sign = 1
    if at < len(data) and data[at] in b"+-":
        sign = -1 if data[at] == ord("-") else 1
        at += 1
    start = at
    while at < len(data) and data[at] in DIGITS:
        at += 1
    if at == start:
        return None, at
    value = sign * int(data[start:at])
    if not LOWEST <= value <= HIGHEST:
        return None, at
    return value, at


def model(data):
    """What power writes for this input, and how much of it power reads: both numbers
    start at 0, a failure sticks."""
    base = exponent = 0
    value, at = read_number(data, 0)
    if value is not None:
        base = value
        value, at = read_number(data, at)
        if value is not None:
            exponent = value
    product = pow(base, exponent, 2**32) if exponent > 0 else 1
    if product > HIGHEST:
        product -= 2**32
    return PROMPTS + str(product).encode(), at


# Magnitudes at and next to the places where reading or wrapping changes.
_ENDS = [0, 1, 2, 9, 10, 31, 32, 46340, 46341, 65535, 65536, HIGHEST, -LOWEST, 2**32 - 1]
BOUNDARY_NUMBERS = sorted({n + d for n in _ENDS for d in (-1, 0, 1) if n + d >= 0})


def generate(rng):
    """One input, built from pieces that the reading rules treat differently."""

    def whitespace():
        # Now and then a control or non-ASCII byte that only looks like spacing.
        spacing = WHITESPACE if rng.random() < 0.95 else WHITESPACE + b"\x1c\x1f\x85\xa0\x00"
        return bytes(rng.choice(spacing) for _ in range(rng.choice([0, 0, 1, 1, 2, 5])))

    def magnitude():
        kind = rng.random()
        if kind < 0.35:
            return str(rng.choice(BOUNDARY_NUMBERS)).encode()
        if kind < 0.7:
            return str(rng.randrange(0, 40)).encode()
        if kind < 0.85:
            return str(rng.randrange(0, 2**33)).encode()
        # A long run of digits, in or far out of range.
        return (rng.choice([b"0", b"9", b"1"]) * rng.randrange(10, 4000)) + str(
            rng.randrange(0, 100)
        ).encode()

    def junk():
        return rng.choice(
            [
                b".",
                b".5",
                b"x",
                b"x10",
                b"e3",
                b",",
                b"abc",
                b"\x00",
                b"+",
                b"-",
                bytes([rng.randrange(0x80, 0x100)]),
                bytes([rng.randrange(0x80, 0x100) for _ in range(3)]),
                "\u00a0".encode(),  # no-break space: not whitespace here
                b"\x1c",
                b"\x85",
                b"\xa0",
            ]
        )

    def token():
        sign = rng.choice([b"", b"", b"", b"", b"+", b"-", b"-", b"+-"])
        zeros = rng.choice([b"", b"", b"", b"0", b"00", b"0" * rng.randrange(1, 60)])
        if rng.random() < 0.06:
            return junk()
        body = sign + zeros + magnitude()
        if rng.random() < 0.1:
            body += junk()
        return body

    data = whitespace() + token() + whitespace() + rng.choice([b" ", b"\n", b"\r\n", b""])
    data += whitespace() + token() + whitespace()
    if rng.random() < 0.3:
        data += rng.choice([b"\n", b" 7\n", b"junk", junk()])
    if rng.random() < 0.15:
        data = data[: rng.randrange(0, len(data) + 1)]
    return data


# The size of power's reads from a file, its buffer's; and of the pieces a pipe is fed in.
BUFFER_SIZE = 1 << 16
PIECES = {"page": 4096, "byte": 1}


def with_run_across(data, boundary, rng):
    """data with a run of one kind of byte put in, from where a number may be up to the
    boundary, ending just before, at or past it."""
    at = rng.randrange(len(data) + 1)
    run = rng.choice([b" ", b"\n", WHITESPACE, b"0", b"1", b"9"])
    length = max(1, boundary - at + rng.choice([-1, 0, 1, 2, rng.randrange(3, 100)]))
    return data[:at] + (run * (length // len(run) + 1))[:length] + data[at:]


def from_file(data):
    """Runs power on a file that holds data: (the run, how much of the file it took)."""
    with tempfile.TemporaryFile() as shared:
        shared.write(data)
        shared.seek(0)
        result = power_process.run(stdin=shared)
        return result, os.lseek(shared.fileno(), 0, os.SEEK_CUR)


@power_process.again_if_wine_fails
def fed_in_pieces(data, size):
    """Runs power on a pipe fed size bytes at a time, each piece once power has read the
    last one, so that no read returns more than a piece."""
    with power_process.started() as child:
        try:
            for at in range(0, len(data), size):
                os.write(child.stdin.fileno(), data[at : at + size])
                while waiting(child) and child.poll() is None:
                    time.sleep(0.0001)
            child.stdin.close()
        except BrokenPipeError:
            pass  # power has read all it reads
        stdout = child.stdout.read()
        result = power_process.finished(child)
    return power_process.wine_ran(
        subprocess.CompletedProcess(result.args, result.returncode, stdout, result.stderr))


def waiting(child):
    """How many bytes the pipe to power holds, unread."""
    return struct.unpack("i", fcntl.ioctl(child.stdin, termios.FIONREAD, b"\0" * 4))[0]


def check(data, how="pipe"):
    expected, taken = model(data)
    offset = None
    if how == "file":
        result, offset = from_file(data)
        if power_process.wasi_runtime() == "browser_wasi_shim":
            offset = None  # node has no lseek(2): the shim cannot give back what was read ahead
    elif how in PIECES:
        result = fed_in_pieces(data, PIECES[how])
    else:
        result = power_process.run(data)
    if (result.stdout, result.stderr, result.returncode) == (expected, b"", 0) and (
        offset in (None, taken)
    ):
        return None
    return data, how, (expected, taken), (result, offset)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--count", type=int,
                        default=int(os.environ.get("POWER_DIFFERENTIAL_INPUTS", 5000)))
    args, rest = power_process.configure(parser=parser)
    if rest[1:]:
        parser.error(f"unrecognised arguments: {' '.join(rest[1:])}")

    # As many at a time as there are CPUs to run them on.
    cpus = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else range(os.cpu_count() or 2)
    jobs = len(cpus) or 2
    rng = random.Random(args.seed)
    cases = [(generate(rng), "pipe") for _ in range(args.count)]
    in_pieces = max(1, args.count // 20)
    cases += [(with_run_across(generate(rng), BUFFER_SIZE, rng), "file") for _ in range(in_pieces)]
    cases += [(with_run_across(generate(rng), PIECES["page"] * rng.randrange(1, 3), rng), "page")
              for _ in range(in_pieces)]
    # A byte at a time, every read ends inside whatever run there is.
    cases += [(generate(rng)[:300], "byte") for _ in range(in_pieces)]
    print(f"differential: seed {args.seed}, {args.count} inputs on a pipe and {in_pieces} each"
          f" from a file, in pages and in bytes; {jobs} at a time", flush=True)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        mismatches = [m for m in pool.map(lambda case: check(*case), cases) if m is not None]

    for data, how, (expected, taken), (result, offset) in mismatches[:10]:
        print(f"MISMATCH (seed {args.seed}, {how}) for input {data[:300]!r}"
              + (f" ... ({len(data)} bytes)" if len(data) > 300 else ""))
        print(f"  model:   {expected!r}, stderr b'', status 0, {taken} bytes read")
        print(f"  program: {result.stdout!r}, stderr {result.stderr!r}, status {result.returncode}"
              + ("" if offset is None else f", {offset} bytes read"))
    print(f"differential: {len(cases) - len(mismatches)} passed, {len(mismatches)} failed")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
