#!/usr/bin/env bash
# ML-KEM-768 and ML-DSA-65: ours (crypto_bench) against @noble/post-quantum under
# Node, in one run, as a Markdown table.
#   cmake --preset release -DQUILLON_BUILD_BENCHMARKS=ON
#   cmake --build --preset release -j3 --target crypto_bench
#   bash bench/crypto/pq_compare.sh build/release
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
modules="$root/tools/oracles/node_modules"
ours="$("$build/bench/crypto/crypto_bench" --benchmark_filter='^pq/' --benchmark_format=json 2>/dev/null)"
noble="$(node "$root/bench/crypto/pq_noble.mjs" "$modules")"
python3 - "$ours" "$noble" <<'PY'
import json, sys
ours = {b["name"]: b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        for b in json.loads(sys.argv[1])["benchmarks"]}
noble = json.loads(sys.argv[2])
print("| operation | ours (µs) | @noble/post-quantum (µs) | speed-up |")
print("|---|---:|---:|---:|")
for name, theirs in noble.items():
    print(f"| {name[3:]} | {ours[name] / 1e3:.1f} | {theirs / 1e3:.1f} | {theirs / ours[name]:.1f}× |")
PY
