#!/usr/bin/env python3
"""Runs tests again and again at CI's slowest shape: pinned to a few CPUs with
a busy loop pinned to each of them, one test at a time through ctest (each in
a process of its own, as CI runs it), and records every run.

  bench/repeat_at_ci_shape.py BUILD_DIR NAMES_FILE --cpus 6,7 --runs 10 --out DIR
                              [--no-busy] [--by-test] [--share K/N]

NAMES_FILE holds one ctest name a line (bench/timed_tests.py writes one; a
tab and anything after it are ignored, and so is a parameter GoogleTest
printed after the name: "  # GetParam() = ..."; a line that begins with #
is a comment). The list is run round by round (every
test once, then again), or each test its runs in a row with --by-test;
--share K/N takes every N-th test from the K-th, so that N pairs of CPUs share
the list.
DIR/results.tsv gets a line per run (round, test, passed or failed, seconds,
when it began); DIR/failures/ gets a failing run's whole ctest output;
DIR/summary.txt the counts per test, written after every round. Each run has
a TEST_TMPDIR of its own. The busy loops are this program's children and end
with it.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def stable(name):
    """A test's name without the parameter GoogleTest prints after it, which
    may hold bytes of an address that move from one build to the next."""
    return name.split("  # GetParam() = ")[0]


def ctest_numbers(build):
    listing = json.loads(subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"], check=True,
                                        capture_output=True, text=True).stdout)
    return {stable(t["name"]): i + 1 for i, t in enumerate(listing["tests"])}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("names")
    parser.add_argument("--cpus", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--out", required=True)
    parser.add_argument("--no-busy", action="store_true")
    parser.add_argument("--by-test", action="store_true")
    parser.add_argument("--share", default="1/1", help="K/N: the K-th of N shares of the list (every N-th test)")
    args = parser.parse_args()

    build = Path(args.build).resolve()
    out = Path(args.out)
    (out / "failures").mkdir(parents=True, exist_ok=True)
    names = [stable(line.split("\t")[0]) for line in Path(args.names).read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    share, shares = (int(x) for x in args.share.split("/"))
    names = names[share - 1::shares]
    numbers = ctest_numbers(build)
    missing = [n for n in names if n not in numbers]
    if missing:
        sys.exit("not in the build's tests: " + ", ".join(missing))

    busy = []
    if not args.no_busy:
        for cpu in args.cpus.split(","):
            busy.append(subprocess.Popen(["taskset", "-c", cpu, "sh", "-c", "while :; do :; done"]))

    def stop_busy(*_):
        for loop in busy:
            loop.kill()
            loop.wait()
        busy.clear()

    signal.signal(signal.SIGTERM, lambda *_: (stop_busy(), sys.exit(143)))
    counts = {n: [0, 0, 0.0] for n in names}  # passed, failed, seconds

    def write_summary():
        with open(out / "summary.txt", "w") as summary:
            for n in names:
                passed, failed, seconds = counts[n]
                runs = passed + failed
                mean = seconds / runs if runs else 0
                summary.write(f"{passed}/{runs}\t{failed} failed\t{mean:.1f} s mean\t{n}\n")

    order = ([(r, n) for n in names for r in range(1, args.runs + 1)] if args.by_test else
             [(r, n) for r in range(1, args.runs + 1) for n in names])
    try:
        with open(out / "results.tsv", "a") as results:
            last_round = 0
            for round_, name in order:
                if round_ != last_round and last_round and not args.by_test:
                    write_summary()
                last_round = round_
                with tempfile.TemporaryDirectory(prefix="ci-shape-") as scratch:
                    number = numbers[name]
                    began = time.time()
                    run = subprocess.run(
                        ["taskset", "-c", args.cpus, "ctest", "--test-dir", str(build), "-I", f"{number},{number}",
                         "--output-on-failure", "--no-tests=error"],
                        capture_output=True, text=True, env=dict(os.environ, TEST_TMPDIR=scratch,
                                                                 SSL_CERT_FILE="/dev/null"))
                    seconds = time.time() - began
                passed = run.returncode == 0
                counts[name][0 if passed else 1] += 1
                counts[name][2] += seconds
                stamp = time.strftime("%H:%M:%S", time.localtime(began))
                results.write(f"{round_}\t{name}\t{'passed' if passed else 'FAILED'}\t{seconds:.1f}\t{stamp}\n")
                results.flush()
                if not passed:
                    safe = "".join(c if c.isalnum() or c in "._-" else "_" for c in name)[:150]
                    (out / "failures" / f"{safe}.run{round_}.log").write_text(run.stdout + run.stderr)
    finally:
        stop_busy()
        write_summary()


if __name__ == "__main__":
    main()
