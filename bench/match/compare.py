#!/usr/bin/env python3
"""Extraction speed of RegexMatcher next to ripgrep and GNU grep.

Writes the benchmark's pool of a million domain names (code page 936, and the
same text in UTF-8 for grep), runs match_benchmark, then extracts every match
of the same six patterns with `rg -oi -E gbk` and `grep -oaiE`, checks that
all three find the same number of matches and prints one markdown table.

Times are CPU seconds (user + system) of the best run, so other work on a
shared machine disturbs them less; MB/s counts the bytes of the GBK pool.

  bench/match/compare.py BUILD_DIR [--runs N] [--grep-runs N]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile

PATTERNS = ["com", "cn", "fun", "top", "net", "com.cn"]
PREFIX = "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}."


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_tool(command, env=None):
    """CPU seconds of one run and the number of output lines."""
    before = child_cpu()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, env=env)
    lines = 0
    for chunk in iter(lambda: process.stdout.read(1 << 20), b""):
        lines += chunk.count(b"\n")
    if process.wait() not in (0, 1):
        sys.exit(f"{command[0]} failed")
    return child_cpu() - before, lines


def best(command, runs, env=None):
    results = [run_tool(command, env) for _ in range(runs)]
    return min(r[0] for r in results), results[0][1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--grep-runs", type=int, default=1)
    args = parser.parse_args()
    binary = os.path.join(args.build_dir, "bench", "match", "match_benchmark")

    with tempfile.TemporaryDirectory() as work:
        subprocess.run([binary, f"--write-pool={work}"], check=True)
        gbk = os.path.join(work, "pool.gbk")
        utf8 = os.path.join(work, "pool.utf8")
        megabytes = os.path.getsize(gbk) / 1e6

        report = subprocess.run(
            [binary, "--benchmark_filter=BM_ExtractSuffix", "--benchmark_format=json",
             f"--benchmark_repetitions={args.runs}", "--benchmark_report_aggregates_only=false"],
            check=True, capture_output=True, text=True)
        ours = {}
        for entry in json.loads(report.stdout)["benchmarks"]:
            if entry.get("run_type") != "iteration":
                continue
            index = int(entry["run_name"].split("/")[1])
            seconds = entry["cpu_time"] / 1000.0  # reported in milliseconds
            count = int(entry["matches"])
            if index not in ours or seconds < ours[index][0]:
                ours[index] = (seconds, count)

        grep_env = dict(os.environ, LC_ALL="C.UTF-8")
        rows = []
        agree = True
        for index, suffix in enumerate(PATTERNS):
            pattern = PREFIX + suffix
            rg_time, rg_count = best(["rg", "--no-config", "-oi", "-E", "gbk", pattern, gbk], args.runs)
            grep_time, grep_count = best(["grep", "-oaiE", pattern, utf8], args.grep_runs, grep_env)
            our_time, our_count = ours[index]
            agree &= our_count == rg_count == grep_count
            rows.append((suffix, our_count, rg_count, grep_count, our_time, rg_time, grep_time))

    print(f"Pool: 1,000,000 names, {megabytes:.1f} MB (code page 936); MB/s from CPU time of the best run.")
    print()
    print("| Suffix | Matches | RegexMatcher MB/s | ripgrep MB/s | grep MB/s | vs ripgrep |")
    print("|---|---:|---:|---:|---:|---:|")
    for suffix, ours_n, rg_n, grep_n, ours_t, rg_t, grep_t in rows:
        count = f"{ours_n}" if ours_n == rg_n == grep_n else f"{ours_n} / rg {rg_n} / grep {grep_n}"
        print(f"| .{suffix} | {count} | {megabytes / ours_t:.0f} | {megabytes / rg_t:.0f} | "
              f"{megabytes / grep_t:.1f} | {rg_t / ours_t:.1f}x |")
    if not agree:
        print("\nMatch counts differ between the tools.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
