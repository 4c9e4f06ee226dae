#!/usr/bin/python3
"""Compares builds of the program side by side through upload_streams_bench, the
programs taking turns round by round so that the machine's other load falls on
all of them alike:

- the server's CPU time per check (`cpu_ms_per_upload` of BM_UploadStreams at one
  stream) on a generated 1 MB page and on the book-like page, median and range
  over the rounds, and each program's median over the first one's;
- one check's peak per page byte on a fresh server (BM_CheckPeakMemory: 1 MB,
  10 MB, book-like), mean and range (left out with --no-peaks);
- with --streams, uploads per second at 1 and 8 streams on the generated 2 MB
  page and the 8-stream speedup, median over the rounds.

The load average is printed as each measurement starts. Loopback only; each run
is bounded by the benchmark's own time-outs. Not part of the test suite.

    /usr/bin/python3 bench/load/compare_builds.py [--rounds N] [--uploads N] [--streams]
        [--no-peaks] [--bench build/bench/upload_streams_bench] NAME=PROGRAM NAME=PROGRAM ...

for example, with the previous build in a worktree of its own:

    /usr/bin/python3 bench/load/compare_builds.py --rounds 5 --streams \\
        prev=../prev/build/app/Zorbel new=build/app/Zorbel

Memory at rest is bench/load/give_back.py's.
"""

import argparse
import os
import re
import statistics
import subprocess

CPU_PAGES = [("generated 1 MB", "1mb"), ("book-like 1.9 MB", "book")]
PEAK_CASES = [("generated 1 MB", 0), ("generated 10 MB", 1), ("book-like 1.9 MB", 3)]


def load_average():
    with open("/proc/loadavg") as loadavg:
        return loadavg.read().split()[0]


def run(bench, program, bench_filter, **environment):
    env = dict(os.environ, ZORBEL_BENCH_PROGRAM=os.path.abspath(program))
    env.update({key: str(value) for key, value in environment.items()})
    result = subprocess.run([bench, "--benchmark_filter=" + bench_filter], env=env,
                            capture_output=True, text=True, timeout=1800)
    counters = {}
    for line in result.stdout.splitlines():
        if line.startswith("BM_"):
            name = line.split()[0]
            counters[name] = {key: float(value.rstrip("k")) * (1000 if value.endswith("k") else 1)
                              for key, value in re.findall(r"(\w+)=([\d.]+k?)", line)}
    return counters


def figure(counters, name, counter):
    for key, values in counters.items():
        if key.startswith(name + "/") and counter in values:
            return values[counter]
    return None


def spread(values):
    values = [value for value in values if value is not None]
    if not values:
        return "failed"
    return "%.1f (%.1f-%.1f)" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--uploads", type=int, default=16, help="timed uploads per stream")
    parser.add_argument("--streams", action="store_true", help="also 1 and 8 streams")
    parser.add_argument("--no-peaks", action="store_true", help="leave out the peaks")
    parser.add_argument("--bench", default="build/bench/upload_streams_bench")
    parser.add_argument("programs", nargs="+", metavar="NAME=PROGRAM")
    arguments = parser.parse_args()
    programs = [tuple(given.split("=", 1)) for given in arguments.programs]
    names = [name for name, _ in programs]

    cpu = {(page, name): [] for _, page in CPU_PAGES for name in names}
    peak = {(case, name): [] for _, case in PEAK_CASES for name in names}
    streams = {(count, name): [] for count in (1, 8) for name in names}
    for round_number in range(arguments.rounds):
        for _, page in CPU_PAGES:
            for name, program in programs:
                load = load_average()
                counters = run(arguments.bench, program, "BM_UploadStreams/1/",
                               ZORBEL_BENCH_PAGE=page, ZORBEL_BENCH_UPLOADS=arguments.uploads)
                cpu[(page, name)].append(figure(counters, "BM_UploadStreams/1",
                                                "cpu_ms_per_upload"))
                print("round %d, %s, %s: load %s, %s ms per check" % (
                    round_number, page, name, load, cpu[(page, name)][-1]), flush=True)
        for _, case in [] if arguments.no_peaks else PEAK_CASES:
            for name, program in programs:
                counters = run(arguments.bench, program, "BM_CheckPeakMemory/%d/" % case)
                peak[(case, name)].append(figure(counters, "BM_CheckPeakMemory/%d" % case,
                                                 "peak_per_byte"))
        if arguments.streams:
            for name, program in programs:
                print("round %d, streams, %s: load %s" % (round_number, name, load_average()),
                      flush=True)
                counters = run(arguments.bench, program, "BM_UploadStreams/(1|8)/",
                               ZORBEL_BENCH_UPLOADS=arguments.uploads)
                for count in (1, 8):
                    streams[(count, name)].append(
                        figure(counters, "BM_UploadStreams/%d" % count, "uploads_per_s"))
    print("load average at the end: %s" % load_average())

    print("\nCPU ms per check through the server, 1 stream, %d rounds: median (range)"
          % arguments.rounds)
    for label, page in CPU_PAGES:
        first = [value for value in cpu[(page, names[0])] if value is not None]
        cells = []
        for name in names:
            values = [value for value in cpu[(page, name)] if value is not None]
            ratio = (" %.3fx" % (statistics.median(values) / statistics.median(first))
                     if values and first else "")
            cells.append("%s %s%s" % (name, spread(cpu[(page, name)]), ratio))
        print("  %-18s %s" % (label, " | ".join(cells)))

    print("\nPeak per page byte, one check on a fresh server: mean (range)")
    for label, case in [] if arguments.no_peaks else PEAK_CASES:
        cells = []
        for name in names:
            values = [value for value in peak[(case, name)] if value is not None]
            cells.append("%s %.2f (%.2f-%.2f)" % (name, statistics.mean(values), min(values),
                                                 max(values)) if values else name + " failed")
        print("  %-18s %s" % (label, " | ".join(cells)))

    if arguments.streams:
        print("\nGenerated 2 MB page, uploads per second: median (range)")
        for name in names:
            one = [value for value in streams[(1, name)] if value]
            eight = [value for value in streams[(8, name)] if value]
            speedups = [e / o for o, e in zip(streams[(1, name)], streams[(8, name)]) if o and e]
            print("  %-6s 1 stream %s, 8 streams %s, speedup %s" % (
                name, spread(one), spread(eight),
                "%.2f (%.2f-%.2f)" % (statistics.median(speedups), min(speedups), max(speedups))
                if speedups else "failed"))


if __name__ == "__main__":
    main()
