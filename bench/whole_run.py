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
MIB = 1 << 20
# Every program measured runs with this environment alone: a static program's start-up checks
# each variable against the C library's tunables, so the caller's would change the counts.
ENV = {"PATH": os.defpath, "LC_ALL": "C"}
# Build directory, configure preset, options and targets. Debian's Google Benchmark is built
# with libstdc++, so the other builds make only the programs that are run.
RUN_ONLY = ("-DPOWER_BUILD_TESTS=OFF -DPOWER_BUILD_BENCHMARKS=ON",
            "--target power empty_program streams_floor")
BUILDS = [("bench", "bench", "", ""), ("bench-libcxx", "libcxx", *RUN_ONLY),
          ("bench-wasi", "wasi", *RUN_ONLY)]

def programs(run, directory, suffix=""):
    """The commands, run in ROOT, of a build's power, empty program and streams floor."""
    return [run + [f"build/{directory}/{name}{suffix}"]
            for name in ("power", "bench/empty_program", "bench/streams_floor")]


# How each build is named after "power"; the commands of its programs (modules as the wasi
# preset runs them, by node and our runner); the rounds of its whole runs, which are
# interleaved; and the inputs of those.
SHIPPED, LIBCXX, WASI = [
    ("as shipped (libstdc++)", programs([], "bench"), 300, [(2, 10), (3, LARGEST)]),
    ("with libc++", programs([], "bench-libcxx"), 300, [(2, 10)]),
    # a run under node takes a tenth of a second, a native one a millisecond
    ("as a WASI module, under node",
     programs(["node", "packaging/wasi/power.js"], "bench-wasi", ".wasm"), 25, [(2, 10)])]
# A whole run of power as shipped beside its streams floor: reading and answering cost little.
MOST_TIMES_STREAMS = 1.10
# Name and bytes repeated, each followed by `2 10`.
INPUTS = [("spaces", b" "), ("newlines", b"\n"), ("mixed whitespace", b" \t\n\r\v\f"),
          ("leading zeros", b"0")]
COUNTED_MIB, TIMED_MIB, ROUNDS = 20, 200, 11
# Skipped with the C library's string scans, many bytes at a time, a byte costs a fraction of an
# instruction; a loop of our own over each byte costs several.
MOST_INSTRUCTIONS_PER_BYTE = 0.3
# CPU time against cat's, which only copies the file's pages.
MOST_TIMES_CAT = 2


def shell(command_line, env=None):
    """The run of a shell command line, its output captured; a failure ends all."""
    result = subprocess.run(command_line, shell=True, cwd=ROOT, env=env, capture_output=True)
    if result.returncode != 0:
        sys.exit(f"failed: {command_line}\n{(result.stdout + result.stderr).decode()[-3000:]}")
    return result


def dialogue(base, exponent):
    """All that power writes when given base and exponent."""
    product = pow(base, exponent, 1 << 32)
    product -= (product >> 31) << 32  # the 32-bit wrap
    return PROMPTS + str(product).encode()


def checked(command, stdin, base, exponent):
    """Whether command reading the file stdin writes power's dialogue (else what went wrong),
    and GNU time's peak memory of the run in KiB. (wait4 would give the peak of this script: a
    child that posix_spawn starts shares its memory until it execs.)"""
    with open(stdin, "rb") as file:
        result = subprocess.run(["/usr/bin/time", "--format=%M", *command], cwd=ROOT, env=ENV,
                                stdin=file, capture_output=True)
    *errors, peak = result.stderr.decode().splitlines() or [""]
    if result.returncode == 0 and result.stdout == dialogue(base, exponent):
        return None, int(peak)
    return f"status {result.returncode}, {' '.join(errors)[-200:] or result.stdout[-200:]}", 0


def write_input(path, pattern, mebibytes):
    """mebibytes MiB of pattern over and over, then `2 10`, written a MiB at a time: a copy of
    200 MiB held here would weigh on a busy machine."""
    piece = (pattern * MIB)[:MIB]
    with open(path, "wb") as file:
        for _ in range(mebibytes):
            file.write(piece)
        file.write(b"2 10")


def instructions(command, stdin):
    """Callgrind's count of what a run of command reading the file stdin executes."""
    with open(stdin, "rb") as file:
        result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                 *command], cwd=ROOT, env=ENV, stdin=file, capture_output=True)
    if not (count := re.search(rb"Collected : (\d+)", result.stderr)):
        sys.exit(f"callgrind counted nothing: {' '.join(command)}: {result.stderr[-300:]}")
    return int(count.group(1))


def one_run(command, stdin):
    """CPU seconds of a run of command reading the file stdin, writing nowhere.

    CPU time (user and system, from wait4) rather than wall time: a run that waits for a CPU on
    a busy machine gains none, so what it shows is the work, not the queue for a CPU."""
    pid = os.posix_spawnp(command[0], command, ENV, file_actions=[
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
             "| build | program | input | instructions | × empty program | × streams floor "
             "| runs | CPU time | × empty program | × streams floor |",
             "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    counts = []
    for build, (power, empty, streams), rounds, inputs in (SHIPPED, LIBCXX, WASI):
        group = [("empty program", empty, None),
                 ("streams floor: empty, with `<iostream>`", streams, None)]
        group += [("power", power, numbers) for numbers in inputs]
        runs = []
        for program, command, numbers in group:
            text = " ".join(map(str, numbers or ()))
            print(f"whole run, {build}: {program}, input {text!r}", file=sys.stderr)
            stdin = scratch / f"whole_run_{len(runs)}"
            stdin.write_text(text)
            if numbers and (error := checked(command, stdin, *numbers)[0]):
                sys.exit(f"power {build} gave no answer to {text}: {error}")
            runs.append((command, stdin))
        # callgrind of node would count node
        counts.append([None if command[0] == "node" else instructions(command, stdin)
                       for command, stdin in runs])
        seconds = interleaved(runs, rounds)
        for (program, _, numbers), count, cpu in zip(group, counts[-1], seconds):
            by_count = (f"{count:,} | {count / counts[-1][0]:.2f} | {count / counts[-1][1]:.2f}"
                        if count else "— | |")
            lines.append(f"| {build} | {program} | {' '.join(map(str, numbers or ())) or 'none'} "
                         f"| {by_count} | {rounds} | {cpu * 1000:.2f} ms | {cpu / seconds[0]:.2f} "
                         f"| {cpu / seconds[1]:.2f} |")
    empty, streams, small, large = counts[0]
    return "\n".join(lines), [
        (f"power {SHIPPED[0]} at 2 10 within {MOST_TIMES_STREAMS:.2f}× of its streams floor, in "
         f"instructions: {small / streams:.3f}× ({small / empty:.2f}× its empty program)",
         small <= MOST_TIMES_STREAMS * streams),
        (f"power {SHIPPED[0]} at 3 {LARGEST} within 1.05× of it at 2 10, in instructions: "
         f"{large / small:.3f}×", large <= 1.05 * small)]


def input_speed(scratch):
    lines = ["Reading large input from the page cache (median CPU time of interleaved runs; "
             "GNU time's peak memory):", "",
             "| input | reader | runs | speed | CPU time | × cat | peak memory |",
             "|---|---|---:|---:|---:|---:|---:|"]
    count_lines = ["Instructions per input byte (callgrind, less those of a run on `2 10` alone; "
                   "none under node):", "", "| input | reader | instructions per byte |",
                   "|---|---|---:|"]
    targets = []
    # cat, the floor, then each build's power; the native ones have bounds
    readers = [("cat", ["cat"])] + [(f"power {build}", commands[0])
                                    for build, commands, _, _ in (SHIPPED, LIBCXX, WASI)]
    bounded = readers[1:3]
    stdin = scratch / "large"
    write_input(stdin, b"", 0)
    floors = {reader: instructions(command, stdin) for reader, command in bounded}
    for name, pattern in INPUTS:
        write_input(stdin, pattern, COUNTED_MIB)
        for reader, command in bounded:
            print(f"instructions: {reader}, {COUNTED_MIB} MiB of {name}", file=sys.stderr)
            per_byte = (instructions(command, stdin) - floors[reader]) / (COUNTED_MIB * MIB)
            count_lines.append(f"| {COUNTED_MIB} MiB of {name}, then `2 10` | {reader} "
                               f"| {per_byte:.3f} |")
            targets.append((f"{reader} at most {MOST_INSTRUCTIONS_PER_BYTE} instructions per byte "
                            f"on {COUNTED_MIB} MiB of {name}: {per_byte:.3f}",
                            per_byte <= MOST_INSTRUCTIONS_PER_BYTE))
        write_input(stdin, pattern, TIMED_MIB)
        runs, answered = [], {}
        for reader, command in readers:
            error, peak = checked(command, stdin, 2, 10) if command != ["cat"] else (None, None)
            if error:
                lines.append(f"| {TIMED_MIB} MiB of {name}, then `2 10` | {reader} | "
                             f"| no answer: {error} | | | |")
            else:
                runs.append((command, stdin))
                answered[reader] = peak
        print(f"input speed: {TIMED_MIB} MiB of {name}, {ROUNDS} rounds", file=sys.stderr)
        cpu = dict(zip(answered, interleaved(runs, ROUNDS)))
        for reader, peak in answered.items():
            peak = f"{peak / 1024:.1f} MiB" if peak else ""  # cat's is of no interest
            lines.append(f"| {TIMED_MIB} MiB of {name}, then `2 10` | {reader} | {ROUNDS} "
                         f"| {TIMED_MIB / cpu[reader]:,.0f} MiB/s "
                         f"| {cpu[reader] * 1000:,.1f} ms | {cpu[reader] / cpu['cat']:.2f} "
                         f"| {peak} |")
        for reader, _ in bounded:
            times = cpu.get(reader, float("inf")) / cpu["cat"]
            targets.append((f"{reader} within {MOST_TIMES_CAT}× of cat on {TIMED_MIB} MiB of "
                            f"{name}, in CPU time: {times:.2f}×", times <= MOST_TIMES_CAT))
    return "\n".join(lines + [""] + count_lines), targets


def per_call():
    print("per call: Google Benchmark (about half a minute)", file=sys.stderr)
    result = shell("build/bench/bench/power_benchmark --benchmark_format=json", env=ENV)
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
        print("usage: bench/whole_run.py [--update-results]", file=sys.stderr)
        return 2
    os.chdir(ROOT)  # the commands' paths are from ROOT
    for directory, preset, options, targets in BUILDS:
        print(f"building build/{directory}", file=sys.stderr)
        shell(f"cmake --preset {preset} -B build/{directory} {options} "
              f"&& cmake --build build/{directory} {targets}")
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
