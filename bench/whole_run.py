#!/usr/bin/env python3
"""What power costs: whole runs, reading large input, and $power per call.

Builds power as shipped (the bench preset), with libc++ and for WASI; prints the tables and
the targets, and exits 1 when one is missed. Only --update-results writes in the tree.
"""

import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
LARGEST = 2147483647
# Build directory, configure preset and options; for WASI only the empty module is added.
BUILDS = [("bench", "bench", ""), ("bench-libcxx", "libcxx", "-DPOWER_BUILD_TESTS=OFF"),
          ("bench-wasi", "wasi", "-DPOWER_BUILD_TESTS=OFF -DPOWER_BUILD_BENCHMARKS=ON")]
# Shell command lines, run in ROOT; modules as the wasi preset runs them, by node and our runner.
NODE = "node packaging/wasi/power.js"
POWER, WASI = "build/bench/power", f"{NODE} build/bench-wasi/power.wasm"
# Name, command, input; an empty program first, the floor of the rows after it.
WHOLE_RUNS = [("empty program, linked as power", "build/bench/bench/empty_program", ""),
              ("power as shipped: static PIE, hardened", POWER, "2 10"),
              ("power as shipped: static PIE, hardened", POWER, f"3 {LARGEST}"),
              ("empty module, under node", f"{NODE} build/bench-wasi/bench/empty_program.wasm", ""),
              ("power.wasm, under node", WASI, "2 10")]
# Name, command, runs: libc++ and WASI read whitespace about 25 and 70 times slower.
READERS = [("cat", "cat", 15), ("power as shipped (libstdc++)", POWER, 15),
           ("power with libc++", "build/bench-libcxx/power", 3),
           ("power.wasm, under node", WASI, 3)]
INPUTS = [("200 MB of spaces, then `2 10`", b" ", 200 << 20),
          ("10,000,000 leading zeros, then `2 10`", b"0", 10_000_000)]


def shell(command_line, check=True):
    """The run of a shell command line, its output captured; with check, a failure ends all."""
    result = subprocess.run(command_line, shell=True, cwd=ROOT, capture_output=True)
    if check and result.returncode != 0:
        sys.exit(f"failed: {command_line}\n{(result.stdout + result.stderr).decode()[-3000:]}")
    return result


def median_seconds(command, stdin, options):
    """Hyperfine's median wall time of command reading stdin."""
    result = shell(f"hyperfine --style none {options} --export-json /dev/stdout "
                   f"'{command} < {stdin} > /dev/null'")
    return json.loads(result.stdout)["results"][0]["median"]


# Each section returns its table and its targets, as (description, met) pairs.
def whole_runs(stdin):
    lines = ["Whole runs (callgrind instructions, none under node; hyperfine medians):", "",
             "| program | input | instructions | × its empty program | median time "
             "| × its empty program |", "|---|---|---:|---:|---:|---:|"]
    counts = []
    for name, command, stdin_text in WHOLE_RUNS:
        print(f"whole run: {name}, input {stdin_text!r}", file=sys.stderr)
        stdin.write_text(stdin_text)
        count = None  # callgrind of node would count node
        if not command.startswith(NODE):
            callgrind = shell(f"valgrind --tool=callgrind --callgrind-out-file=/dev/null "
                              f"{command} < {stdin}")
            count = int(re.search(rb"Collected : (\d+)", callgrind.stderr).group(1))
        seconds = median_seconds(command, stdin, "--warmup 20 --min-runs 300")
        if not stdin_text:
            empty_count, empty_seconds = count, seconds
        counts.append(count)
        by_count = f"{count:,} | {count / empty_count:.2f}" if count else "— |"
        lines.append(f"| {name} | {stdin_text or 'none'} | {by_count} "
                     f"| {seconds * 1000:.2f} ms | {seconds / empty_seconds:.2f} |")
    empty, small, large = counts[:3]
    return "\n".join(lines), [
        (f"power at 3 {LARGEST} within 1.05× of power at 2 10: {large / small:.3f}×",
         large <= 1.05 * small),
        (f"power within 2.5× of its empty program: {small / empty:.2f}×", small <= 2.5 * empty)]


def input_speed(stdin):
    lines = ["Reading large input from the page cache (hyperfine medians):", "",
             "| input | reader | runs | speed | median time | × cat | peak memory |",
             "|---|---|---:|---:|---:|---:|---:|"]
    seconds = {}
    for input_name, byte, size in INPUTS:
        stdin.write_bytes(byte * size + b"2 10")
        for reader, command, runs in READERS:
            print(f"input speed: {reader}, {input_name}", file=sys.stderr)
            peak = ""
            if reader != "cat":  # the answer, and GNU time's peak memory
                result = shell(f"/usr/bin/time --format=%M {command} < {stdin}", check=False)
                if not result.stdout.endswith(b"the product is 1024"):
                    lines.append(f"| {input_name} | {reader} | | no answer: "
                                 f"{result.stderr.decode().splitlines()[0]} | | | |")
                    continue
                peak = f"{int(result.stderr.split()[-1]) / 1024:.1f} MB"
            median = seconds[input_name, reader] = median_seconds(command, stdin, f"--runs {runs}")
            lines.append(f"| {input_name} | {reader} | {runs} | {size / median / 1e6:,.0f} MB/s "
                         f"| {median * 1000:,.1f} ms | {median / seconds[input_name, 'cat']:.1f} "
                         f"| {peak} |")
    spaces = INPUTS[0][0]
    power, cat = seconds.get((spaces, READERS[1][0]), float("inf")), seconds[spaces, "cat"]
    return "\n".join(lines), [
        (f"power within 15× of cat on {spaces}: {power / cat:.1f}×", power <= 15 * cat)]


def per_call():
    print("per call: Google Benchmark (about half a minute)", file=sys.stderr)
    result = shell("build/bench/bench/power_benchmark --benchmark_format=json")
    ns = {}  # every benchmark of ours is in nanoseconds
    for entry in json.loads(result.stdout)["benchmarks"]:
        function, exponent = entry["run_name"].split("/")[:2]
        ns[function, int(exponent)] = entry["real_time"]
    lines = ["One call (Google Benchmark, real time):", "",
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
    for directory, preset, options in BUILDS:
        print(f"building build/{directory}", file=sys.stderr)
        shell(f"cmake --preset {preset} -B build/{directory} {options} "
              f"&& cmake --build build/{directory}")
    with tempfile.TemporaryDirectory() as scratch:
        stdin = pathlib.Path(scratch) / "stdin"
        sections = [whole_runs(stdin), input_speed(stdin), per_call()]
    met = [target for _, targets in sections for target in targets]
    report = "\n\n".join([text for text, _ in sections] + ["Targets:", "\n".join(
        f"- {'met' if ok else 'MISSED'}: {text}" for text, ok in met)])
    print(report)
    if sys.argv[1:]:
        (ROOT / "bench" / "results" / "benchmarks.md").write_text(
            f"Measured on {time.strftime('%Y-%m-%d')}, {os.cpu_count()} CPUs, "
            "by `bench/whole_run.py --update-results`.\n\n" + report + "\n")
    return 0 if all(ok for _, ok in met) else 1


if __name__ == "__main__":
    sys.exit(main())
