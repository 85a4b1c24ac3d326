#!/usr/bin/env python3
"""Runs a shape of the key-generation test's host processes (tests/integration/
reliability/engine_key_generation_test.cpp) a number of times, pinned, and sums
up what each run's output and its hosts' engine logs tell.

  bench/engine/keygen_shapes.py --filter TwoHostsMakingKeys.EachHostsKeysAreItsOwnAndSign \
      --runs 5 --cpus 3-5 --env QUILLON_KEYGEN_HOSTS=4 --env QUILLON_KEYGEN_KEYS=25 \
      [--faulty 127.0.0.2] [--build build/ci] [--keep DIR] [--label TEXT]

Each run is the test binary under `taskset -c CPUS` with DUMP_LOG=1 (so that it
prints every host's engine log) and the given environment. Per run it prints:
the test's verdict and time, the machine's load average before and after, the
test's own summary lines ("N calls, N keys made, …", the failures by reason and
any figures it prints), and from the engine logs of its hosts:

  - failed calls by kind: under way as an HSM went ("Communication with the
    device was lost"), on a clash ("was removed again: another key is held
    under its handle"), other (with the text);
  - each host's moves ("Keys are made on HSM … from now on: …", with why), the
    pairs made again ("; making a new key pair in its place"), the "lacked keys
    the other HSMs hold" lines;
  - the creating requests cut off and made on another HSM ("… so it is made
    on another HSM, and not sent to … again"), and what they left: removed
    ("Deleted key … made for a creating request cut off as the HSM went …",
    "HSM … held N keys no call got …: removed", N summed; "Deleted key … left on
    HSM …, now that the HSM could be reached again"), none there ("Key … is not
    on HSM …: the request made none there") or kept ("What HSM … may have made
    for the creating request cut off there stays on it"); and the keys removed
    as their creation did not complete;
  - every WARN and ERROR line, counted by its text with numbers taken out but
    the HSM's address kept, and those naming an HSM that was healthy then:
    one the host's own log had not seen unhealthy (a link "is unhealthy",
    "Disconnected") within the 30 s before the line, nor since, and not one of
    --faulty (the HSMs a fault is put on for the whole run: slow, dropping).

The raw output of each run is kept in --keep (default: a new folder under /tmp),
with summary.json. `keygen_shapes.py --sum FOLDER...` prints one table row a
folder from the first summary line of each of its runs.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEST = "tests/integration/reliability/integration_engine_key_generation_test"

STAMP = re.compile(r"^(\d{4}-\d\d-\d\dT(\d\d):(\d\d):(\d\d)\.(\d{1,3})Z) (\w+) +\[\d+\] \S+ \[([^\]]*)\]\[[^\]]*\]\[[^\]]*\] (.*)$")
ADDRESS = re.compile(r"127\.0\.0\.\d+")
UNHEALTHY = re.compile(r'Connection HSM \{ IP: "(127\.0\.0\.\d+)".* is unhealthy|Disconnected.*?(127\.0\.0\.\d+)')
SUMMARY = re.compile(r"(\d+) calls, (\d+) keys made, (\d+) distinct, (\d+) signed at once, (\d+) at the end; (\d+) on every "
                     r"HSM; (\d+) HSMs hold another key under a made key's handle; (\d+) keys on the HSMs no call got; "
                     r"(\d+) pairs made again; (\d+) moves; (\d+) \"lacked keys\" lines; (\d+) ms, the median call (\d+) ms")
SUMMARY_FIELDS = ("calls", "made", "distinct", "signed_at_once", "signed_at_end", "on_every_hsm", "beside_other_keys",
                  "unclaimed", "remade", "moves", "lacked", "ms", "median_ms")


def normalised(text):
    """A line's text with its numbers out but the HSMs' addresses kept (127.0.0.N stays)."""
    addresses = ADDRESS.findall(text)
    text = ADDRESS.sub("\x00", text)
    text = re.sub(r"0x[0-9a-fA-F]+", "\x01", text)
    text = re.sub(r"\d+(\.\d+)*", "N", text).replace("\x01", "0x…")
    for address in addresses:
        text = text.replace("\x00", address, 1)
    return text


def seconds_of(match):
    return int(match[2]) * 3600 + int(match[3]) * 60 + int(match[4]) + int(match[5].ljust(3, "0")) / 1000


def kind_of(reason):
    if "Communication with the device was lost" in reason:
        return "under way as an HSM went"
    if "was removed again: another key is held under its handle" in reason:
        return "on a clash"
    return "other"


def engine_logs(output):
    """Each host's engine log lines, from DUMP_LOG's print-out."""
    logs = {}
    current = None
    for line in output.splitlines():
        header = re.match(r"^\[engine log of host (\d+)\]$", line)
        if header:
            current = int(header[1])
            logs[current] = []
            continue
        if line.startswith("[host ") or line.startswith("[       OK") or line.startswith("[  FAILED"):
            current = None
            continue
        if current is not None and line:
            logs[current].append(line)
    return logs


def judge_log(lines, faulty):
    host = collections.Counter()
    moves = []
    levels = collections.Counter()
    healthy_named = []
    last_bad = {}  # address -> seconds of the last line that saw it unhealthy
    ready_since = {}
    for line in lines:
        m = STAMP.match(line)
        if not m:
            continue
        at = seconds_of(m)
        level, text = m[6], m[8]
        bad = UNHEALTHY.search(text)
        if bad:
            last_bad[bad[1] or bad[2]] = at
        if " is connected and ready" in text:
            ready_since[ADDRESS.search(text)[0] if ADDRESS.search(text) else ""] = at
        if "Keys are made on HSM" in text:
            if " from now on" in text:
                moves.append(re.sub(r":\d+", "", text[text.find("Keys are made on HSM"):]))
            else:
                host["first choices"] += 1
        host["pairs made again"] += "; making a new key pair in its place" in text
        host["lacked keys lines"] += " lacked keys the other HSMs hold: " in text
        host["deleted left keys"] += "made for a creating request cut off as the HSM went" in text and "Deleted key" in text
        held = re.search(r"held (\d+) keys no call got", text)
        if held:
            host["held no call got: removed"] += int(held[1])
        host["kept: stays on it"] += "may have made for the creating request cut off there stays on it" in text
        host["left key deleted on return"] += "Deleted key" in text and "now that the HSM could be reached again" in text
        host["cut-off request made none"] += "is not on HSM" in text and "the request made none there" in text
        host["cut-off made elsewhere"] += "so it is made on another HSM, and not sent to" in text
        host["deleted: creation did not complete"] += "the creation did not complete" in text
        host["KS002"] += "KS002" in text
        if level in ("WARN", "ERROR"):
            key = f"{level} {normalised(text)}"
            levels[key] += 1
            named = set(ADDRESS.findall(text))
            for address in named:
                if address in faulty:
                    continue
                seen_bad = address in last_bad and at - last_bad[address] <= 30
                if not seen_bad:
                    healthy_named.append(line)
    return host, moves, levels, healthy_named


def run_once(args, index, keep):
    env = dict(os.environ, DUMP_LOG="1", LSAN_OPTIONS="use_tls=0")
    for pair in args.env:
        name, _, value = pair.partition("=")
        env[name] = value
    binary = os.path.join(os.path.abspath(args.build), TEST)
    command = ["taskset", "-c", args.cpus, binary, f"--gtest_filter={args.filter}"]
    if "DISABLED_" in args.filter:
        command.append("--gtest_also_run_disabled_tests")
    load_before = open("/proc/loadavg").read().split()[:3]
    began = time.time()
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace")
    took = time.time() - began
    load_after = open("/proc/loadavg").read().split()[:3]
    path = os.path.join(keep, f"run-{index}.txt")
    with open(path, "w") as f:
        f.write(done.stdout)
    output = done.stdout
    verdict = "OK" if "[  PASSED  ] 1 test" in output else "FAILED"
    result = {"run": index, "verdict": verdict, "status": done.returncode, "seconds": round(took, 1),
              "began": time.strftime("%H:%M:%S", time.gmtime(began)), "load_before": load_before,
              "load_after": load_after, "output": path, "summaries": [], "failures": [], "figures": [],
              "gtest_failures": []}
    lines = output.splitlines()
    for i, line in enumerate(lines):
        m = SUMMARY.search(line)
        if m:
            summary = dict(zip(SUMMARY_FIELDS, map(int, m.groups())))
            summary["label"] = line[:line.find("]") + 1] if line.startswith("[") else line.split(":")[0]
            fails = []
            for follow in lines[i + 1:]:
                failed = re.match(r"^  failed (\d+) x (.*)$", follow)
                if not failed:
                    break
                fails.append((int(failed[1]), kind_of(failed[2]), failed[2]))
            summary["failures"] = fails
            result["summaries"].append(summary)
        elif line.startswith("  ") and not line.startswith("  failed ") and not STAMP.match(line.strip()):
            if any(word in line for word in ("host ", "HSM ", "at the end")):
                result["figures"].append(line.strip())
        elif line.startswith("left by both hosts") or line.startswith("[creating HSM away") or line.startswith(
                "[a provisioning job") or line.startswith("[a host freeing") or line.startswith("[flapping"):
            result["figures"].append(line.strip())
        if re.search(r"Failure$|^.*\.cpp:\d+: Failure", line):
            result["gtest_failures"].append("\n".join(lines[i:i + 4]))
    logs = engine_logs(output)
    result["hosts"] = {}
    levels = collections.Counter()
    healthy = []
    for host, log in sorted(logs.items()):
        counts, moves, host_levels, healthy_named = judge_log(log, set(args.faulty))
        result["hosts"][host] = {"counts": dict(counts), "moves": moves}
        levels.update(host_levels)
        healthy.extend(f"host {host}: {line}" for line in healthy_named)
    result["levels"] = dict(levels)
    result["healthy_named"] = healthy
    return result


def report(result):
    print(f"run {result['run']}: {result['verdict']} (status {result['status']}) in {result['seconds']} s, began "
          f"{result['began']} UTC, load {' '.join(result['load_before'])} -> {' '.join(result['load_after'])}")
    for s in result["summaries"]:
        kinds = collections.Counter()
        for count, kind, _ in s["failures"]:
            kinds[kind] += count
        print(f"  {s['label']} calls {s['calls']}, made {s['made']}, failed {s['calls'] - s['made']} "
              f"({dict(kinds)}), distinct {s['distinct']}, on every HSM {s['on_every_hsm']}, other key under a "
              f"made key's handle {s['beside_other_keys']}, no call got {s['unclaimed']}, remade {s['remade']}, "
              f"moves {s['moves']}, lacked {s['lacked']}, {s['ms']} ms, median call {s['median_ms']} ms")
        for count, kind, text in s["failures"]:
            print(f"    failed {count} x [{kind}] {text}")
    for line in result["figures"]:
        print(f"  | {line}")
    for host, h in result["hosts"].items():
        counts = {k: v for k, v in h["counts"].items() if v}
        print(f"  host {host}: {len(h['moves'])} moves {counts}")
        for move in h["moves"]:
            print(f"      {move}")
    for text, count in sorted(result["levels"].items(), key=lambda item: -item[1]):
        print(f"  {count} x {text[:300]}")
    for line in result["healthy_named"][:10]:
        print(f"  NAMES A HEALTHY HSM: {line[:400]}")
    if len(result["healthy_named"]) > 10:
        print(f"  … {len(result['healthy_named']) - 10} more naming a healthy HSM")
    for failure in result["gtest_failures"]:
        print("  TEST FAILURE: " + failure.replace("\n", "\n      "))
    sys.stdout.flush()


def sum_up(folders):
    """One table row a folder of runs (its summary.json): the test's first summary of each run added up."""
    print("| shape | runs passed | calls | failed (under way / clash / other) | moves a process (most) | pairs made "
          "again | lacked lines | keys not on every HSM | median call, run by run | WARN/ERROR lines |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for folder in folders:
        with open(os.path.join(folder, "summary.json")) as f:
            shape = json.load(f)
        runs = shape["runs"]
        firsts = [r["summaries"][0] for r in runs if r["summaries"]]
        kinds = collections.Counter()
        for s in firsts:
            for count, kind, _ in s["failures"]:
                kinds[kind] += count
        moves = [len(h["moves"]) for r in runs for h in r["hosts"].values()]
        levels = sum(sum(r["levels"].values()) for r in runs)
        medians = ", ".join(f"{s['median_ms']:,}" for s in firsts)
        print(f"| {os.path.basename(folder)} {' '.join(shape['env'])} -c {shape['cpus']} | "
              f"{sum(r['verdict'] == 'OK' for r in runs)} of {len(runs)} | {sum(s['calls'] for s in firsts):,} | "
              f"{sum(s['calls'] - s['made'] for s in firsts)} ({kinds['under way as an HSM went']} / "
              f"{kinds['on a clash']} / {kinds['other']}) | {sum(moves) / max(1, len(moves)):.2f} ({max(moves, default=0)}) | "
              f"{sum(s['remade'] for s in firsts)} | {sum(s['lacked'] for s in firsts)} | "
              f"{sum(s['made'] - s['on_every_hsm'] for s in firsts)} | {medians} ms | {levels} |")
    # Under the table, each folder's failures and WARN/ERROR lines by text, and
    # the lines naming an HSM that was healthy then.
    for folder in folders:
        with open(os.path.join(folder, "summary.json")) as f:
            runs = json.load(f)["runs"]
        failures = collections.Counter()
        levels = collections.Counter()
        leftovers = collections.Counter()
        for r in runs:
            for s in r["summaries"][:1]:
                for count, kind, text in s["failures"]:
                    failures[f"[{kind}] {text}"] += count
            levels.update(r["levels"])
            for h in r["hosts"].values():
                leftovers.update({k: v for k, v in h["counts"].items() if k != "first choices"})
        healthy = sum(len(r["healthy_named"]) for r in runs)
        print(f"\n{os.path.basename(folder)}: {healthy} WARN/ERROR lines naming a healthy HSM; "
              f"{dict((k, v) for k, v in leftovers.items() if v)}")
        for text, count in failures.most_common():
            print(f"  failed {count} x {text}")
        for text, count in levels.most_common():
            print(f"  {count} x {text[:300]}")


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--sum":
        sum_up(sys.argv[2:])
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--filter", required=True, help="the gtest filter of one test")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cpus", default="3-5", help="taskset's CPU list for the test and its hosts")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for the test's environment")
    parser.add_argument("--faulty", action="append", default=[], help="an HSM address at fault for the whole run")
    parser.add_argument("--build", default=os.path.join(ROOT, "build/ci"))
    parser.add_argument("--keep", help="a folder for each run's output and the summary (made if missing)")
    parser.add_argument("--label", default="")
    args = parser.parse_args()
    keep = args.keep or tempfile.mkdtemp(prefix="quillon-keygen-shapes.")
    os.makedirs(keep, exist_ok=True)
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    print(f"shape {args.label or args.filter}: {args.filter} {' '.join(args.env)}, taskset -c {args.cpus}, "
          f"{args.runs} run(s), commit {commit}, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
          f"output in {keep}")
    results = []
    for index in range(1, args.runs + 1):
        result = run_once(args, index, keep)
        report(result)
        results.append(result)
    with open(os.path.join(keep, "summary.json"), "w") as f:
        json.dump({"filter": args.filter, "env": args.env, "cpus": args.cpus, "commit": commit, "runs": results}, f,
                  indent=1)


if __name__ == "__main__":
    main()
