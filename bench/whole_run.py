#!/usr/bin/env python3
"""What power costs: whole runs, reading large input, and $power per call.

Builds power as shipped (the bench preset), with libc++ and for WASI; prints the tables and
the targets, and exits 1 when one is missed. Only --update-results writes in the tree.
"""

import json
import os
import pathlib
import re
import runpy
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
# All that power writes before the answer, as the tests hold it.
PROMPTS = runpy.run_path(str(ROOT / "tests" / "power_process.py"))["PROMPTS"]

LARGEST = 2147483647
# Build directory, configure preset and options; for WASI only the empty module is added.
BUILDS = [("bench", "bench", ""), ("bench-libcxx", "libcxx", "-DPOWER_BUILD_TESTS=OFF"),
          ("bench-wasi", "wasi", "-DPOWER_BUILD_TESTS=OFF -DPOWER_BUILD_BENCHMARKS=ON")]
# Commands, run in ROOT; modules as the wasi preset runs them, by node and our runner.
NODE = ["node", "packaging/wasi/power.js"]
POWER, WASI = ["build/bench/power"], NODE + ["build/bench-wasi/power.wasm"]
# Name, command, base and exponent (none: no input); each group's first row is the floor of the
# rows after it, and a group's runs are interleaved.
WHOLE_RUNS = [[("empty program, linked as power", ["build/bench/bench/empty_program"], None),
               ("power as shipped: static PIE, hardened", POWER, (2, 10)),
               ("power as shipped: static PIE, hardened", POWER, (3, LARGEST))],
              [("empty module, under node", NODE + ["build/bench-wasi/bench/empty_program.wasm"],
                None), ("power.wasm, under node", WASI, (2, 10))]]
WHOLE_ROUNDS = [300, 25]  # a run of the first group takes a millisecond, of the second 0.1 s
# Name, command; cat first, the floor.
READERS = [("cat", ["cat"]), ("power as shipped (libstdc++)", POWER),
           ("power with libc++", ["build/bench-libcxx/power"]), ("power.wasm, under node", WASI)]
# Name, name of the part callgrind counts, byte, how many are timed and counted, rounds.
INPUTS = [("200 MB of spaces", "20 MB of spaces", b" ", 200 << 20, 20 << 20, 11),
          ("10,000,000 leading zeros", "10,000,000 leading zeros", b"0", 10_000_000, 10_000_000,
           15)]
# Instructions per input byte of power as shipped: 13.7 and 14.0 measured on 2026-12-24 (g++ 12,
# libstdc++ 12, where the C++ library's own buffer took 13.0 and 51.0); the bounds leave some
# room for other compilers and libraries, and none for a scan of every byte of our own.
MOST_INSTRUCTIONS_PER_BYTE = {b" ": 16, b"0": 18}
# Its CPU time on the 200 MB of spaces against cat's, from interleaved runs: 17× to 31× in runs
# on 2026-12-24, with and without two cores loaded; the bound is about twice the most.
MOST_TIMES_CAT = 60


def shell(command_line, check=True):
    """The run of a shell command line, its output captured; with check, a failure ends all."""
    result = subprocess.run(command_line, shell=True, cwd=ROOT, capture_output=True)
    if check and result.returncode != 0:
        sys.exit(f"failed: {command_line}\n{(result.stdout + result.stderr).decode()[-3000:]}")
    return result


def dialogue(base, exponent):
    """All that power writes when given base and exponent."""
    product = pow(base, exponent, 1 << 32)
    product -= (product >> 31) << 32  # the 32-bit wrap
    return PROMPTS + str(product).encode()


def checked(command, stdin, base, exponent):
    """Whether command reading the file stdin writes power's dialogue (else what went wrong),
    and GNU time's peak memory of the run in kB. (wait4 would give the peak of this script: a
    child that posix_spawn starts shares its memory until it execs.)"""
    with open(stdin, "rb") as file:
        result = subprocess.run(["/usr/bin/time", "--format=%M", *command], cwd=ROOT, stdin=file,
                                capture_output=True)
    *errors, peak = result.stderr.decode().splitlines() or [""]
    if result.returncode == 0 and result.stdout == dialogue(base, exponent):
        return None, int(peak)
    return f"status {result.returncode}, {' '.join(errors)[-200:] or result.stdout[-200:]}", 0


def write_input(path, byte, count):
    """count of byte, then `2 10`, written a piece at a time: a copy of 200 MB held here would
    weigh on a busy machine."""
    piece = byte * (1 << 20)
    with open(path, "wb") as file:
        for _ in range(count >> 20):
            file.write(piece)
        file.write(byte * (count & ((1 << 20) - 1)) + b"2 10")


def instructions(command, stdin):
    """Callgrind's count of what a run of command reading the file stdin executes."""
    with open(stdin, "rb") as file:
        result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                 *command], cwd=ROOT, stdin=file, capture_output=True)
    return int(re.search(rb"Collected : (\d+)", result.stderr).group(1))


def one_run(command, stdin):
    """CPU seconds of a run of command reading the file stdin, writing nowhere.

    CPU time (user and system, from wait4) rather than wall time: a run that waits for a CPU on
    a busy machine gains none, so what it shows is the work, not the queue for a CPU."""
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, 0, str(stdin), os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(command)} < {stdin}: status {status}")
    return usage.ru_utime + usage.ru_stime


def interleaved(runs, rounds):
    """The median CPU seconds of each (command, stdin) of runs, over rounds of one run of each.

    Alternate runs meet the same passing load; each round starts one further on, so that no
    command always follows the same one."""
    seconds = [[] for _ in runs]
    for round_number in range(rounds):
        for index in [(round_number + offset) % len(runs) for offset in range(len(runs))]:
            seconds[index].append(one_run(*runs[index]))
    return [statistics.median(each) for each in seconds]


# Each section returns its table and its targets, as (description, met) pairs.
def whole_runs(scratch):
    lines = ["Whole runs (callgrind instructions, none under node; median CPU time of "
             "interleaved runs):", "",
             "| program | input | instructions | × its empty program | runs | CPU time "
             "| × its empty program |", "|---|---|---:|---:|---:|---:|---:|"]
    counts = []
    for group, rounds in zip(WHOLE_RUNS, WHOLE_ROUNDS):
        runs = []
        for name, command, numbers in group:
            text = " ".join(map(str, numbers or ()))
            print(f"whole run: {name}, input {text!r}", file=sys.stderr)
            stdin = scratch / f"whole_run_{len(counts)}"
            stdin.write_text(text)
            if numbers and (error := checked(command, stdin, *numbers)[0]):
                sys.exit(f"{name} gave no answer to {text}: {error}")
            runs.append((command, stdin))
            # callgrind of node would count node
            counts.append(None if command[0] == "node" else instructions(command, stdin))
        seconds = interleaved(runs, rounds)
        group_counts = counts[-len(group):]
        for (name, _, numbers), count, cpu in zip(group, group_counts, seconds):
            by_count = f"{count:,} | {count / group_counts[0]:.2f}" if count else "— |"
            lines.append(f"| {name} | {' '.join(map(str, numbers or ())) or 'none'} | {by_count} "
                         f"| {rounds} | {cpu * 1000:.2f} ms | {cpu / seconds[0]:.2f} |")
    empty, small, large = counts[:3]
    return "\n".join(lines), [
        (f"power at 3 {LARGEST} within 1.05× of power at 2 10, in instructions: "
         f"{large / small:.3f}×", large <= 1.05 * small),
        (f"power within 2.5× of its empty program, in instructions: {small / empty:.2f}×",
         small <= 2.5 * empty)]


def input_speed(scratch):
    lines = ["Reading large input from the page cache (median CPU time of interleaved runs; "
             "GNU time's peak memory):", "",
             "| input | reader | runs | speed | CPU time | × cat | peak memory |",
             "|---|---|---:|---:|---:|---:|---:|"]
    count_lines = ["Instructions per input byte (callgrind, less those of a run on `2 10` alone; "
                   "none under node):", "", "| input | reader | instructions per byte |",
                   "|---|---|---:|"]
    targets = []
    stdin = scratch / "large"
    write_input(stdin, b"", 0)
    floors = {reader: instructions(command, stdin) for reader, command in READERS[1:3]}
    for name, counted_name, byte, size, counted, rounds in INPUTS:
        write_input(stdin, byte, counted)
        for reader, command in READERS[1:3]:
            print(f"instructions: {reader}, {counted_name}", file=sys.stderr)
            per_byte = (instructions(command, stdin) - floors[reader]) / counted
            count_lines.append(f"| {counted_name}, then `2 10` | {reader} | {per_byte:.2f} |")
            if command == POWER:
                most = MOST_INSTRUCTIONS_PER_BYTE[byte]
                targets.append((f"power as shipped at most {most} instructions per byte on "
                                f"{counted_name}: {per_byte:.2f}, headroom {most / per_byte:.2f}×",
                                per_byte <= most))
        write_input(stdin, byte, size)
        runs, answered = [], {}
        for reader, command in READERS:
            error, peak = checked(command, stdin, 2, 10) if command != ["cat"] else (None, None)
            if error:
                lines.append(f"| {name}, then `2 10` | {reader} | | no answer: {error} | | | |")
            else:
                runs.append((command, stdin))
                answered[reader] = peak
        print(f"input speed: {name}, {rounds} rounds", file=sys.stderr)
        cpu = dict(zip(answered, interleaved(runs, rounds)))
        for reader, peak in answered.items():
            peak = f"{peak / 1024:.1f} MB" if peak else ""  # cat's is of no interest
            lines.append(f"| {name}, then `2 10` | {reader} | {rounds} "
                         f"| {size / cpu[reader] / 1e6:,.0f} MB/s | {cpu[reader] * 1000:,.1f} ms "
                         f"| {cpu[reader] / cpu['cat']:.1f} | {peak} |")
        if byte == b" ":
            times = cpu.get(READERS[1][0], float("inf")) / cpu["cat"]
            targets.append((f"power as shipped within {MOST_TIMES_CAT}× of cat on {name}, "
                            f"in CPU time: {times:.1f}×", times <= MOST_TIMES_CAT))
    return "\n".join(lines + [""] + count_lines), targets


def per_call():
    print("per call: Google Benchmark (about half a minute)", file=sys.stderr)
    result = shell("build/bench/bench/power_benchmark --benchmark_format=json")
    ns = {}  # every benchmark of ours is in nanoseconds
    for entry in json.loads(result.stdout)["benchmarks"]:
        function, exponent = entry["run_name"].split("/")[:2]
        ns[function, int(exponent)] = entry["cpu_time"]
    lines = ["One call (Google Benchmark, CPU time):", "",
             "| exponent | `$power` | plain loop | plain loop ÷ `$power` |",
             "|---:|---:|---:|---:|"]
    for exponent in sorted({exponent for _, exponent in ns}):
        fast, slow = ns["square_and_multiply", exponent], ns["plain_loop", exponent]
        lines.append(f"| {exponent:,} | {fast:,.1f} ns | {slow:,.1f} ns | {slow / fast:,.2f} |")
    loop = ns["plain_loop", LARGEST] / ns["square_and_multiply", LARGEST]
    return "\n".join(lines), [
        (f"plain loop at {LARGEST} at least 10^4× $power: {loop:.3g}×", loop >= 1e4)]


def main():
    if sys.argv[1:] not in ([], ["--update-results"]):
        sys.exit("usage: bench/whole_run.py [--update-results]")
    os.chdir(ROOT)  # the commands' paths are from ROOT
    for directory, preset, options in BUILDS:
        print(f"building build/{directory}", file=sys.stderr)
        shell(f"cmake --preset {preset} -B build/{directory} {options} "
              f"&& cmake --build build/{directory}")
    with tempfile.TemporaryDirectory() as scratch:
        sections = [whole_runs(pathlib.Path(scratch)), input_speed(pathlib.Path(scratch)),
                    per_call()]
    met = [target for _, targets in sections for target in targets]
    report = "\n\n".join([text for text, _ in sections] + ["Targets:", "\n".join(
        f"- {'met' if ok else 'MISSED'}: {text}" for text, ok in met)])
    print(report)
    if sys.argv[1:]:
        (ROOT / "bench" / "results" / "benchmarks.md").write_text(
            f"Measured on {time.strftime('%Y-%m-%d')}, {len(os.sched_getaffinity(0))} CPUs, "
            "by `bench/whole_run.py --update-results`.\n\n" + report + "\n")
    return 0 if all(ok for _, ok in met) else 1


if __name__ == "__main__":
    sys.exit(main())
