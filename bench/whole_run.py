#!/usr/bin/env python3
"""What one run of power costs: instructions (callgrind) and, with hyperfine, wall time.

Builds the bench preset, measures power as installed, power linked dynamically, an
empty program (the floor) and a build with the plain loop, prints one table, writes it
with a plot to bench/results/, and exits 1 when a target is missed.
Usage: bench/whole_run.py [--skip-build] [--no-plot]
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

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "bench"
RESULTS = ROOT / "bench" / "results"
LARGEST = 2147483647

PROGRAMS = {
    "a": ("power as built by default (static)", BUILD / "power"),
    "b": ("power linked dynamically", BUILD / "bench" / "power_dynamic"),
    "c": ("empty C++ program, static (the floor)", BUILD / "bench" / "empty_program"),
    "d": ("the plain loop, static", BUILD / "bench" / "plain_loop_program"),
}
ROWS = [("a", "2 10"), ("a", f"3 {LARGEST}"), ("b", "2 10"), ("c", ""), ("d", "2 10"),
        ("d", f"3 {LARGEST}")]
PLOT_EXPONENTS = [1, 10, 100, 1000, 10**4, 10**5, 10**6, 10**7, 10**8, 10**9, LARGEST]


def instructions(program, stdin_text):
    """Instructions executed by one run, counted by callgrind."""
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", str(program)],
        input=stdin_text.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        check=True)
    return int(re.search(rb"Collected : (\d+)", result.stderr).group(1))


def median_seconds(program, stdin_text, slow):
    """Median wall time of a run by hyperfine, or None when it is not installed."""
    if not shutil.which("hyperfine"):
        return None
    with tempfile.TemporaryDirectory() as scratch:
        stdin_file = pathlib.Path(scratch) / "stdin"
        stdin_file.write_text(stdin_text)
        report = pathlib.Path(scratch) / "report.json"
        runs = ["--runs", "3"] if slow else ["--warmup", "20", "--min-runs", "300"]
        subprocess.run(
            ["hyperfine", "--style", "none", *runs, "--export-json", str(report),
             f"{program} < {stdin_file} > /dev/null"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return statistics.median(json.loads(report.read_text())["results"][0]["times"])


def ratio(value):
    if value >= 100:
        return f"{value:,.0f}"
    return f"{value:.2f}" if value >= 0.01 else f"1/{1 / value:,.0f}"


def table(measured):
    floor = measured[("c", "")][0]
    lines = ["| | program | input | instructions | × floor (c) | × plain loop (d) | median time |",
             "|---|---|---|---:|---:|---:|---:|"]
    for key, stdin_text in ROWS:
        count, seconds = measured[(key, stdin_text)]
        loop = measured.get(("d", stdin_text))
        lines.append("| ({}) | {} | {} | {:,} | {} | {} | {} |".format(
            key, PROGRAMS[key][0], f"`{stdin_text}`" if stdin_text else "none", count,
            ratio(count / floor), ratio(count / loop[0]) if loop else "",
            f"{seconds * 1000:.2f} ms" if seconds is not None else "no hyperfine"))
    return "\n".join(lines)


def targets(measured):
    """The targets we hold ourselves to, as (description, met) pairs."""
    small = measured[("a", "2 10")][0]
    large = measured[("a", f"3 {LARGEST}")][0]
    floor = measured[("c", "")][0]
    loop = measured[("d", f"3 {LARGEST}")][0]
    return [
        (f"(a) at 3 {LARGEST} within 1.05x of (a) at 2 10: {large / small:.3f}x",
         large <= 1.05 * small),
        (f"(a) within 2.5x of the floor (c): {small / floor:.2f}x", small <= 2.5 * floor),
        (f"(d) at 3 {LARGEST} at least 10^4x (a): {loop / large:.3g}x", loop >= 10**4 * large),
    ]


def plot(points, floor):
    """Instructions per run against the exponent for (a) and (d), as an SVG."""
    if not shutil.which("gnuplot"):
        print("no gnuplot: plot not drawn", file=sys.stderr)
        return
    data = RESULTS / "instructions.dat"
    data.write_text("# exponent power plain_loop (instructions per run, base 3)\n" + "".join(
        f"{e} {points[('a', e)]} {points[('d', e)]}\n" for e in PLOT_EXPONENTS))
    script = f"""
set terminal svg size 720,440 dynamic font 'sans,13'
set output '{RESULTS / "instructions.svg"}'
set title 'Instructions per run of the program, base 3 (callgrind)'
set xlabel 'exponent'
set ylabel 'instructions per run'
set logscale xy
set format x '10^{{%L}}'
set format y '10^{{%L}}'
set xrange [0.7:3e9]
set grid
set key top left
plot '{data}' using 1:3 with linespoints lw 2 pt 7 title '(d) plain loop', \\
     '{data}' using 1:2 with linespoints lw 2 pt 5 title '(a) power (square-and-multiply)', \\
     {floor} with lines dt 2 lw 2 title '(c) empty program, the floor'
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--skip-build", action="store_true", help="use build/bench as it is")
    parser.add_argument("--no-plot", action="store_true", help="skip the exponent sweep")
    args = parser.parse_args()
    if not args.skip_build:
        subprocess.run(["cmake", "--workflow", "--preset", "bench"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    RESULTS.mkdir(exist_ok=True)

    measured = {}
    for key, stdin_text in ROWS:
        program = PROGRAMS[key][1]
        slow = key == "d" and str(LARGEST) in stdin_text
        print(f"measuring ({key}) with input {stdin_text!r} ...", file=sys.stderr, flush=True)
        measured[(key, stdin_text)] = (instructions(program, stdin_text),
                                       median_seconds(program, stdin_text, slow))
    report = table(measured)
    print(report)
    (RESULTS / "whole_run.md").write_text(report + "\n")

    if not args.no_plot:
        points = {}
        for exponent in PLOT_EXPONENTS:
            for key in "ad":
                print(f"sweep: ({key}) 3 {exponent} ...", file=sys.stderr, flush=True)
                done = measured.get((key, f"3 {exponent}"))
                points[(key, exponent)] = done[0] if done else instructions(
                    PROGRAMS[key][1], f"3 {exponent}")
        plot(points, measured[("c", "")][0])

    missed = 0
    print()
    for description, met in targets(measured):
        print(("met:    " if met else "MISSED: ") + description)
        missed += not met
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
