"""Generated inputs through the real executable, against a model of the reading rules.

The model below is written from the rules as a user would read them, not from the
program: its own scanner for the numbers and Python's exact integers for the power.
Usage: differential_test.py [--seed N] [--count N] [--jobs N] [--system NAME] [--runtime NAME]
                            -- COMMAND...
The count, 5000 by default, may also be set by POWER_DIFFERENTIAL_INPUTS in the environment.
"""

import argparse
import concurrent.futures
import os
import random
import sys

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


def model_output(data):
    """What power writes for this input: both numbers start at 0, a failure sticks."""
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
    return PROMPTS + str(product).encode()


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


def check(data):
    result = power_process.run(data)
    expected = model_output(data)
    if (result.stdout, result.stderr, result.returncode) == (expected, b"", 0):
        return None
    return data, expected, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--count", type=int,
                        default=int(os.environ.get("POWER_DIFFERENTIAL_INPUTS", 5000)))
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    parser.add_argument("--jobs", type=int, default=cpus or 2)
    args, rest = power_process.configure(parser=parser)
    if rest[1:]:
        parser.error(f"unrecognised arguments: {' '.join(rest[1:])}")

    print(f"differential: seed {args.seed}, {args.count} inputs, {args.jobs} at a time", flush=True)
    rng = random.Random(args.seed)
    inputs = [generate(rng) for _ in range(args.count)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        mismatches = [m for m in pool.map(check, inputs) if m is not None]

    for data, expected, result in mismatches[:10]:
        print(f"MISMATCH (seed {args.seed}) for input {data[:300]!r}"
              + (f" ... ({len(data)} bytes)" if len(data) > 300 else ""))
        print(f"  model:   {expected!r}, stderr b'', status 0")
        print(f"  program: {result.stdout!r}, stderr {result.stderr!r}, status {result.returncode}")
    print(f"differential: {args.count - len(mismatches)} passed, {len(mismatches)} failed")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
