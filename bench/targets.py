#!/usr/bin/env python3
"""Runs orbivane_bench once and prints the speed targets it shows.

Every benchmark is repeated (default 5 times) in random order, and each
figure is the median of its repetitions; the ratios are between figures of
the same run.  Usage:

  bench/targets.py [--bench build/native/bench/orbivane_bench]
                   [--repetitions N] [--create] [--json FILE]

--create adds the creation benchmarks, which take a minute or more (the
Quantum one alone takes several seconds an iteration).  Exit status 0 when
every target shown is met, 1 when one is missed, 2 when the run failed.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

# (what, numerator, denominator, kind, at least)
#   kind "speed": bytes per second of numerator over denominator's
#   kind "time":  real time of denominator over numerator's (a speed-up)
#   kind "mbs":   numerator's MB of input per second (no denominator)
TARGETS = [
    ("MSZIP decoder / libdeflate, independent blocks",
     "BM_MszipIndependentBlocks", "BM_LibdeflateIndependentBlocks", "speed", 0.9),
    ("MSZIP decoder / zlib inflate, the benchmark cabinet",
     "BM_MszipDecompressBlocks", "BM_ZlibInflateBlocks", "speed", 2.0),
    ("LZX decoder / zlib inflate", "BM_LzxDecompressBlocks", "BM_ZlibInflateBlocks", "speed", 1.9),
    ("Quantum decoder / zlib inflate",
     "BM_QuantumDecompressBlocks", "BM_ZlibInflateBlocks", "speed", 0.45),
    ("one MSZIP folder, test: -j 1 / -j 8",
     "BM_ParallelMszipTest/8", "BM_ParallelMszipTest/1", "time", 4.0),
    ("one MSZIP folder, extract (1 MiB files): -j 1 / -j 8",
     "BM_ParallelMszipExtract/8", "BM_ParallelMszipExtract/1", "time", 4.0),
    ("one MSZIP folder, extract (8 MiB files): -j 1 / -j 8",
     "BM_ParallelMszipExtractLarge/8", "BM_ParallelMszipExtractLarge/1", "time", 4.0),
    ("LZX folders, test: -j 1 / -j 8",
     "BM_ParallelLzxTest/8", "BM_ParallelLzxTest/1", "time", None),
    ("Quantum folders, test: -j 1 / -j 8",
     "BM_ParallelQuantumTest/8", "BM_ParallelQuantumTest/1", "time", None),
]
CREATE_TARGETS = [
    ("create, default MSZIP (level 5), MB/s", "BM_Create/mszip_5", None, "mbs", 25.0),
    ("create, LZX:21, MB/s", "BM_Create/lzx_21", None, "mbs", 10.0),
    ("create, Quantum:21, MB/s", "BM_Create/quantum_21", None, "mbs", None),
    ("create with --folder-size: -j 1 / -j 8", "BM_CreateJobs/8", "BM_CreateJobs/1", "time", 6.0),
]


def medians(report):
    """The median of each benchmark's repetitions (its one run when it had
    no repetitions), by run name."""
    found = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                found[b["run_name"]] = b
        else:
            found.setdefault(b["run_name"], b)
    return found


def figure(found, name):
    """The figure of `name`, or of the one run whose name goes on from it
    (.../iterations:1, .../real_time)."""
    if name in found:
        return found[name]
    longer = [n for n in found if n.startswith(name + "/")]
    return found[longer[0]] if len(longer) == 1 else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=os.path.join("build", "native", "bench",
                                                        "orbivane_bench"))
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--create", action="store_true")
    parser.add_argument("--json")
    args = parser.parse_args()

    targets = TARGETS + (CREATE_TARGETS if args.create else [])
    patterns = sorted({t[1].split("/")[0] for t in targets} |
                      {t[2].split("/")[0] for t in targets if t[2]})
    out = args.json or tempfile.mkstemp(suffix=".json")[1]
    command = [args.bench, "--benchmark_filter=^(" + "|".join(patterns) + ")(/|$)",
               "--benchmark_repetitions=%d" % args.repetitions,
               "--benchmark_enable_random_interleaving=true",
               "--benchmark_report_aggregates_only=true",
               "--benchmark_out=" + out, "--benchmark_out_format=json"]
    if subprocess.call(command, stdout=subprocess.DEVNULL) != 0:
        print("orbivane_bench failed", file=sys.stderr)
        return 2
    with open(out) as f:
        report = json.load(f)
    found = medians(report)
    print("%d cores; medians of %d repetitions in random order" %
          (report["context"]["num_cpus"], args.repetitions))
    missed = False
    for what, top, bottom, kind, least in targets:
        a, b = figure(found, top), figure(found, bottom) if bottom else None
        if a is None or (bottom and b is None):
            print("  %-56s  not in this build" % what)
            continue
        if kind == "speed":
            value = a["bytes_per_second"] / b["bytes_per_second"]
        elif kind == "time":
            value = b["real_time"] / a["real_time"]
        else:
            value = a["bytes_per_second"] / 1e6
        verdict = "" if least is None else ("met" if value >= least else "MISSED")
        if least is not None and value < least:
            missed = True
        goal = "" if least is None else ">= %g" % least
        print("  %-56s %8.2f  %-8s %s" % (what, value, goal, verdict))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
