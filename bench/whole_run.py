#!/usr/bin/env python3
"""What power costs: whole runs, reading large input, and $power per call.

Builds the bench preset, then measures
  - whole runs: instructions (callgrind) and median wall time (hyperfine) of power as
    shipped (a hardened static PIE) beside the same program linked other ways and
    beside empty programs linked the same ways;
  - input speed: power reading 200 MB of spaces, and ten million leading zeros, from
    a file in the page cache, against cat reading the same file;
  - per call: $power against the plain repeated-multiplication loop (Google Benchmark).
It prints the tables and the targets, and exits 1 when a target is missed. Only with
--update-results does it write bench/results/ (all of it, so the files agree), and
then it needs hyperfine and gnuplot.
Usage: bench/whole_run.py [--skip-build] [--update-results]
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "bench"
RESULTS = ROOT / "bench" / "results"
LARGEST = 2147483647

PROGRAMS = {
    "a": ("power as shipped: static PIE, hardened", BUILD / "power"),
    "b": ("power static, fixed address, not hardened", BUILD / "bench" / "power_fixed_address"),
    "c": ("power dynamic, hardened", BUILD / "bench" / "power_dynamic"),
    "d": ("empty program, linked as (a)", BUILD / "bench" / "empty_program"),
    "e": ("empty program, linked as (b)", BUILD / "bench" / "empty_program_fixed_address"),
}
FLOOR_OF = {"a": "d", "b": "e"}
WHOLE_RUNS = [("a", "2 10"), ("a", f"3 {LARGEST}"), ("b", "2 10"), ("c", "2 10"), ("d", ""),
              ("e", "")]


def log(message):
    print(message, file=sys.stderr, flush=True)


def instructions(program, stdin_text):
    """Instructions executed by one run, counted by callgrind."""
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", str(program)],
        input=stdin_text.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        check=True)
    return int(re.search(rb"Collected : (\d+)", result.stderr).group(1))


def median_seconds(command_line, runs):
    """Median wall time of a shell command line by hyperfine, or None without hyperfine."""
    if not shutil.which("hyperfine"):
        return None
    with tempfile.TemporaryDirectory() as scratch:
        report = pathlib.Path(scratch) / "report.json"
        subprocess.run(
            ["hyperfine", "--style", "none", *runs, "--export-json", str(report), command_line],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return statistics.median(json.loads(report.read_text())["results"][0]["times"])


def whole_runs():
    measured = {}
    with tempfile.TemporaryDirectory() as scratch:
        for key, stdin_text in WHOLE_RUNS:
            program = PROGRAMS[key][1]
            log(f"whole run: ({key}) with input {stdin_text!r}")
            stdin_file = pathlib.Path(scratch) / "stdin"
            stdin_file.write_text(stdin_text)
            seconds = median_seconds(f"{program} < {stdin_file} > /dev/null",
                                     ["--warmup", "20", "--min-runs", "300"])
            measured[(key, stdin_text)] = (instructions(program, stdin_text), seconds)
    return measured


def peak_kilobytes_and_output(program, path):
    """Peak resident memory of one run reading path (None without GNU time), and its output.

    GNU time, a small C program, forks and runs power; a child of Python would count
    the interpreter's memory from before it ran power."""
    gnu_time = shutil.which("time", path="/usr/bin")
    with open(path, "rb") as stdin, tempfile.NamedTemporaryFile("r") as report:
        prefix = [gnu_time, "--format=%M", f"--output={report.name}"] if gnu_time else []
        result = subprocess.run(prefix + [str(program)], stdin=stdin, stdout=subprocess.PIPE,
                                check=True)
        return (int(report.read()) if gnu_time else None), result.stdout


def input_speed():
    """(name, size in bytes, power's and cat's median seconds, power's peak kB) per input."""
    power = PROGRAMS["a"][1]
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        inputs = [("200 MB of spaces, then `2 10`", b" " * (1 << 20), 200, b"2 10"),
                  ("10,000,000 leading zeros, then `2 10`", b"0" * 1_000_000, 10, b"2 10")]
        for name, chunk, repeat, tail in inputs:
            log(f"input speed: {name}")
            path = pathlib.Path(scratch) / "input"
            with open(path, "wb") as file:
                for _ in range(repeat):
                    file.write(chunk)
                file.write(tail)
            peak, output = peak_kilobytes_and_output(power, path)  # also fills the page cache
            if not output.endswith(b"the product is 1024"):
                sys.exit(f"power read {name} wrongly: {output[-60:]!r}")
            runs = ["--warmup", "2", "--runs", "15"]
            rows.append((name, path.stat().st_size,
                         median_seconds(f"{power} < {path} > /dev/null", runs),
                         median_seconds(f"cat {path} > /dev/null", runs), peak))
    return rows


def per_call():
    """Google Benchmark's real time per call in ns, keyed by (function, exponent)."""
    log("per call: Google Benchmark (about half a minute)")
    result = subprocess.run(
        [str(BUILD / "bench" / "power_benchmark"), "--benchmark_format=json"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    times = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        function, exponent = entry["run_name"].split("/")[:2]
        assert entry["time_unit"] == "ns", entry
        times[(function, int(exponent))] = entry["real_time"]
    return times


def ratio(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:.2f}"


def milliseconds(seconds):
    return f"{seconds * 1000:.2f} ms" if seconds is not None else "no hyperfine"


def whole_run_table(measured):
    lines = ["| | program | input | instructions | × its empty program | × (a) | median time |",
             "|---|---|---|---:|---:|---:|---:|"]
    shipped = measured[("a", "2 10")]
    for key, stdin_text in WHOLE_RUNS:
        count, seconds = measured[(key, stdin_text)]
        floor = measured.get((FLOOR_OF.get(key), ""))
        lines.append("| ({}) | {} | {} | {:,} | {} | {} | {} |".format(
            key, PROGRAMS[key][0], f"`{stdin_text}`" if stdin_text else "none", count,
            ratio(count / floor[0]) if floor else "", ratio(count / shipped[0]),
            milliseconds(seconds)))
    a, b, d = (measured[k][1] for k in [("a", "2 10"), ("b", "2 10"), ("d", "")])
    if None not in (a, b, d):
        lines.append("")
        lines.append(f"Wall time, medians: (a) is {a / b:.2f}× (b), and {a / d:.2f}× its empty "
                     "program (d).")
    return "\n".join(lines)


def input_speed_table(rows):
    lines = ["| input | power | cat | power ÷ cat | power's peak memory |",
             "|---|---:|---:|---:|---:|"]
    for name, size, power, cat, peak in rows:
        memory = f"{peak / 1024:.1f} MB" if peak is not None else "no /usr/bin/time"
        if power is None or cat is None:
            lines.append(f"| {name} | no hyperfine | | | {memory} |")
            continue
        lines.append(f"| {name} | {size / power / 1e6:,.0f} MB/s ({milliseconds(power)}) | "
                     f"{size / cat / 1e6:,.0f} MB/s ({milliseconds(cat)}) | "
                     f"{power / cat:.1f}× | {memory} |")
    return "\n".join(lines)


def per_call_table(times):
    exponents = sorted({exponent for _, exponent in times})
    lines = ["| exponent | `$power` | plain loop | plain loop ÷ `$power` |", "|---:|---:|---:|---:|"]
    for exponent in exponents:
        fast, slow = times[("square_and_multiply", exponent)], times[("plain_loop", exponent)]
        lines.append(f"| {exponent:,} | {fast:,.1f} ns | {slow:,.1f} ns | {ratio(slow / fast)} |")
    return "\n".join(lines)


def targets(measured, speed, times):
    """The targets we hold ourselves to, as (description, met) pairs."""
    small, large = measured[("a", "2 10")][0], measured[("a", f"3 {LARGEST}")][0]
    empty = measured[("d", "")][0]
    loop = times[("plain_loop", LARGEST)] / times[("square_and_multiply", LARGEST)]
    met = [
        (f"(a) at 3 {LARGEST} within 1.05× of (a) at 2 10: {large / small:.3f}×",
         large <= 1.05 * small),
        (f"(a) within 2.5× of its empty program (d): {small / empty:.2f}×", small <= 2.5 * empty),
        (f"plain loop at {LARGEST} at least 10^4× $power: {loop:.3g}×", loop >= 1e4),
    ]
    name, _, power, cat, _ = speed[0]
    if power is not None and cat is not None:
        met.append((f"power within 15× of cat on {name}: {power / cat:.1f}×", power <= 15 * cat))
    return met


PLOT = """
set terminal svg size 720,440 dynamic font 'sans,13'
set output '{svg}'
set title 'Time per call, base 3 (Google Benchmark)'
set xlabel 'exponent'
set ylabel 'nanoseconds per call'
set logscale xy
set format x '10^{{%L}}'
set format y '10^{{%L}}'
set xrange [3:5e9]
set grid
set key top left
plot '{data}' using 1:3 with linespoints lw 2 pt 7 title 'plain loop', \\
     '{data}' using 1:2 with linespoints lw 2 pt 5 title '$power (square-and-multiply)'
"""


def update_results(report, times):
    RESULTS.mkdir(exist_ok=True)
    (RESULTS / "benchmarks.md").write_text(
        f"Measured on {time.strftime('%Y-%m-%d')}, {os.cpu_count()} CPUs, "
        "by `bench/whole_run.py --update-results`.\n\n" + report + "\n")
    data = RESULTS / "per_call.dat"
    exponents = sorted({exponent for _, exponent in times})
    data.write_text("# exponent square_and_multiply plain_loop (ns per call, base 3)\n" + "".join(
        f"{e} {times[('square_and_multiply', e)]} {times[('plain_loop', e)]}\n" for e in exponents))
    script = PLOT.format(svg=RESULTS / "per_call.svg", data=data)
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    log(f"wrote {RESULTS.relative_to(ROOT)}/: benchmarks.md, per_call.dat, per_call.svg")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--skip-build", action="store_true", help="use build/bench as it is")
    parser.add_argument("--update-results", action="store_true",
                        help="write the tables, data and plot in bench/results/")
    args = parser.parse_args()
    if args.update_results:
        missing = [tool for tool in ("hyperfine", "gnuplot") if not shutil.which(tool)]
        if missing:
            sys.exit(f"--update-results needs {' and '.join(missing)}: the results must agree")
    if not args.skip_build:
        subprocess.run(["cmake", "--workflow", "--preset", "bench"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)

    measured = whole_runs()
    speed = input_speed()
    times = per_call()
    met = targets(measured, speed, times)
    report = "\n\n".join([
        "Whole runs (callgrind instructions; hyperfine median):\n\n" + whole_run_table(measured),
        "Reading large input from the page cache (hyperfine medians):\n\n"
        + input_speed_table(speed),
        "One call (Google Benchmark, real time):\n\n" + per_call_table(times),
        "Targets:\n\n" + "\n".join(f"- {'met' if ok else 'MISSED'}: {text}" for text, ok in met),
    ])
    print(report)
    if args.update_results:
        update_results(report, times)
    return 0 if all(ok for _, ok in met) else 1


if __name__ == "__main__":
    sys.exit(main())
