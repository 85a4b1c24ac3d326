#!/usr/bin/env bash
# Builds the benchmarks from an optimised build and runs them.
#   scripts/bench.sh [all]               every measurement of the signing path, one
#                                        table, written to bench/RESULTS.md
#   scripts/bench.sh link [options]      the link against a plain TLS client only
# The client runs on CPUs 0-2 and the simulator on 3-5 when the machine has
# them (BENCH_CLIENT_CPUS / BENCH_SIM_CPUS override). engine_bench and the
# simulator's compute bound run unpinned unless BENCH_ENGINE_CPUS names their
# CPUs (on a shared machine, to keep them off cores others measure on).
# BENCH_SECONDS sets each fixed-time measurement (default 5), BENCH_JOBS the
# build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
simulator=$build/tools/hsm-simulator/hsm-simulator
client_cpus=${BENCH_CLIENT_CPUS:-0-2}
sim_cpus=${BENCH_SIM_CPUS:-3,4,5}
pin=()
engine_cpus=${BENCH_ENGINE_CPUS:-}
engine_pin=()
[[ -n $engine_cpus ]] && engine_pin=(taskset -c "$engine_cpus")
if [[ $(nproc) -ge 6 ]] && command -v taskset >/dev/null; then
  pin=(taskset -c "$client_cpus")
else
  client_cpus=any
  sim_cpus=""
fi

build_targets() {
  cmake --preset release -DQUILLON_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build --preset release -j "${BENCH_JOBS:-2}" --target "$@"
}

# The results file's "name value" lines as one value: value NAME.
value() { awk -v k="$1" '$1 == k { print $2 }' "$results"; }
# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
verdict() { awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN {
  if (op == "le") print (v <= t ? "met" : "missed"); else print (v >= t ? "met" : "missed") }'; }

run_all() {
  build_targets quillon_openssl_engine hsm-simulator engine_bench simulator_sign_bench link_bench \
    signing_path_bench e2e_record_bench
  local seconds=${BENCH_SECONDS:-5}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  results=$work/results.txt
  local load_before
  load_before=$(uptime)
  sim_args=()
  [[ -n $sim_cpus ]] && sim_args=(--sim-cpus "$sim_cpus")

  echo "== the simulator's compute bound"
  "${engine_pin[@]}" "$build/bench/engine/simulator_sign_bench" --seconds "$seconds" --results "$results" | tee "$work/simulator.txt"
  echo "== the link and the plain TLS floor"
  "${pin[@]}" "$build/bench/link/link_bench" --simulator "$simulator" "${sim_args[@]}" --results "$results" |
    tee "$work/link.txt"
  echo "== the engine from host threads, and software signing"
  # Unpinned by default: its software rows are the compute bound of the whole machine.
  "${engine_pin[@]}" "$build/bench/engine/engine_bench" --engine "$build/src/engine/quillon_openssl_engine.so" \
    --simulator "$simulator" --seconds "$seconds" "${sim_args[@]}" --results "$results" | tee "$work/engine.txt"
  echo "== micro-benchmarks"
  "${pin[@]}" "$build/bench/micro/signing_path_bench" --benchmark_min_time=0.5 | tee "$work/micro.txt"
  "${pin[@]}" "$build/bench/link/e2e_record_bench" --benchmark_min_time=0.5 | tee -a "$work/micro.txt"
  local load_after
  load_after=$(uptime)
  local engine_where="unpinned (its software rows use the whole machine)"
  [[ -n $engine_cpus ]] && engine_where="on CPUs $engine_cpus"

  local soft_cpu engine_cpu cpu_ratio bound16 thr_rsa thr_ec added_rsa added_ec
  soft_cpu=$(value software_RSA-2048_1_cpu_us)
  engine_cpu=$(value engine_RSA-2048_1_cpu_us)
  cpu_ratio=$(ratio "$engine_cpu" "$soft_cpu")
  thr_rsa=$(ratio "$(value engine_RSA-2048_16_per_s)" "$(value simulator_RSA-2048_per_s)")
  thr_ec=$(ratio "$(value engine_P-256_16_per_s)" "$(value simulator_P-256_per_s)")
  # The engine's latency less the simulator's own signing and the plain TLS
  # round trip: what the client and the simulator's request path add.
  added_rsa=$(awk -v e="$(value engine_RSA-2048_1_p50_us)" -v s="$(value simulator_RSA-2048_p50_us)" \
    -v r="$(value raw_tls_p50_us)" 'BEGIN { printf "%.1f", e - s - r }')
  added_ec=$(awk -v e="$(value engine_P-256_1_p50_us)" -v s="$(value simulator_P-256_p50_us)" \
    -v r="$(value raw_tls_p50_us)" 'BEGIN { printf "%.1f", e - s - r }')

  {
    echo "# Benchmark results of the signing path"
    echo
    echo "Written by \`bash scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores"
    echo "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'))."
    echo "Each fixed-time row ran ${seconds} s. link_bench and the micro-benchmarks ran on CPUs" \
      "$client_cpus, engine_bench and the simulator's compute bound" \
      "$engine_where," \
      "the simulator on CPUs ${sim_cpus:-any}."
    echo
    echo "Load on the machine (uptime) before: \`${load_before# }\`; after: \`${load_after# }\`."
    echo
    echo "## Targets"
    echo
    echo "| target | measured | ratio | goal | verdict |"
    echo "|---|---|---|---|---|"
    echo "| client CPU per RSA-2048 signature vs one software RSA-2048 private-key operation |" \
      "${engine_cpu} us vs ${soft_cpu} us | ${cpu_ratio} | <= 0.03 | $(verdict "$cpu_ratio" 0.03 le) |"
    echo "| RSA-2048 throughput at 16 callers vs the simulator's compute bound |" \
      "$(value engine_RSA-2048_16_per_s)/s vs $(value simulator_RSA-2048_per_s)/s | ${thr_rsa} | >= 0.90 |" \
      "$(verdict "$thr_rsa" 0.90 ge) |"
    echo "| P-256 throughput at 16 callers vs the simulator's compute bound |" \
      "$(value engine_P-256_16_per_s)/s vs $(value simulator_P-256_per_s)/s | ${thr_ec} | >= 0.90 |" \
      "$(verdict "$thr_ec" 0.90 ge) |"
    echo "| RSA-2048 added latency p50 over the plain TLS request/reply (engine p50 - simulator signing p50 - TLS p50) |" \
      "$(value engine_RSA-2048_1_p50_us) - $(value simulator_RSA-2048_p50_us) - $(value raw_tls_p50_us) us |" \
      "${added_rsa} us | <= 50 us | $(verdict "$added_rsa" 50 le) |"
    echo "| P-256 added latency p50, the same way |" \
      "$(value engine_P-256_1_p50_us) - $(value simulator_P-256_p50_us) - $(value raw_tls_p50_us) us |" \
      "${added_ec} us | <= 50 us | $(verdict "$added_ec" 50 le) |"
    echo
    echo "## Signing from host threads (engine through the ENGINE API) and host software signing"
    echo
    echo '```'
    cat "$work/engine.txt"
    echo '```'
    echo
    echo "## The simulator's compute bound (its signing code, no network; it serves its HSMs on one thread)"
    echo
    echo '```'
    cat "$work/simulator.txt"
    echo '```'
    echo
    echo "## The link against a plain mutually authenticated TLS client (58-byte request, the floor)"
    echo
    echo '```'
    cat "$work/link.txt"
    echo '```'
    echo
    echo "## Micro-benchmarks"
    echo
    echo '```'
    grep -E '^(BM_|Benchmark|-)' "$work/micro.txt"
    echo '```'
    if [[ -f bench/NOTES.md ]]; then
      echo
      cat bench/NOTES.md
    fi
  } >bench/RESULTS.md
  echo "== written to bench/RESULTS.md"
}

area=${1:-all}
shift || true
case "$area" in
  all)
    run_all
    ;;
  link)
    build_targets link_bench hsm-simulator
    args=(--simulator "$simulator")
    [[ -n $sim_cpus ]] && args+=(--sim-cpus "$sim_cpus")
    exec "${pin[@]}" "$build/bench/link/link_bench" "${args[@]}" "$@"
    ;;
  *)
    echo "usage: scripts/bench.sh [all | link [options]]" >&2
    exit 2
    ;;
esac
