#!/usr/bin/env bash
# Builds the benchmarks from an optimised build and runs them.
#   scripts/bench.sh [all]               every measurement of the signing path, one
#                                        table per build, written to bench/RESULTS.md
#   scripts/bench.sh link [options]      the link against a plain TLS client only
# The client runs on CPUs 0-2 and the simulator on 3-5 when the machine has
# them (BENCH_CLIENT_CPUS / BENCH_SIM_CPUS override); the simulator's compute
# bound is measured on the simulator's CPUs.
#
# BENCH_BASELINE names a directory holding an earlier build's
# quillon_openssl_engine.so and hsm-simulator: they are measured in the same
# run, beside this build, as the "before" figures (BENCH_BASELINE_NAME says
# what they are). Without it the "before" section of bench/RESULTS.md is kept
# as it stands.
# BENCH_BUILD names another tree holding the same programs (default
# build/release) and BENCH_NO_BUILD=1 runs them as they are, without building.
# BENCH_SECONDS sets each fixed-time measurement (default 5),
# BENCH_SYSCALL_SIGNATURES the signatures per caller of each strace pass
# (default 200), BENCH_JOBS the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build/release}
simulator=$build/tools/hsm-simulator/hsm-simulator
engine=$build/src/engine/quillon_openssl_engine.so
client_cpus=${BENCH_CLIENT_CPUS:-0-2}
sim_cpus=${BENCH_SIM_CPUS:-3,4,5}
pin=()
sim_pin=()
if [[ $(nproc) -ge 6 ]] && command -v taskset >/dev/null; then
  pin=(taskset -c "$client_cpus")
  sim_pin=(taskset -c "$sim_cpus")
else
  client_cpus=any
  sim_cpus=""
fi
hsms=3 # engine_bench's cluster

build_targets() {
  [[ ${BENCH_NO_BUILD:-0} == 1 ]] && return 0
  cmake --preset release -DQUILLON_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build --preset release -j "${BENCH_JOBS:-2}" --target "$@"
}

# The results file's "name value" lines as one value: value NAME ("-" when missing).
value() { awk -v k="$1" '$1 == k { v = $2 } END { print (v == "" ? "-" : v) }' "$results"; }
# num NAME: the value, or "" when missing (the row then shows "-").
num() { local v; v=$(value "$1"); [[ $v == "-" ]] && echo "" || echo "$v"; }
# div A B [digits]: A / B, "-" when either is missing or B is 0.
div() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.*f", d, a / b }'; }
# show A [digits]: A, "-" when missing.
show() { awk -v a="$1" -v d="${2:-1}" 'BEGIN { if (a == "") print "-"; else printf "%.*f", d, a }'; }

# Round trips to the HSMs per signature that the key check leaves: RSA-2048
# signs in one when the check is off; P-256 probes for its prime length either way.
round_trips() { [[ $1 == RSA-2048 && $2 == off ]] && echo 1 || echo 2; }

# table LABEL: one row per key, key check and callers, from the results of
# the engine_bench runs labelled LABEL_on and LABEL_off.
table() {
  local label=$1
  echo "| key | key check | callers | round trips | client CPU us / sig | / (raw round trip x round trips) |" \
    "allocations / sig | syscalls / sig (per round trip) | sendto / sig | context switches / sig (per round trip) |" \
    "p50 us | p99 us | added p50 per round trip, us | signatures/s | / simulator bound | simulator busy |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  local key check callers
  for key in RSA-2048 P-256; do
    for check in on off; do
      for callers in 1 16; do
        local k="${label}_${check}_engine_${key}_${callers}" rt raw cpu sys sw p50 added
        rt=$(round_trips "$key" "$check")
        raw=$(num "raw_tls_${callers}_cpu_us")
        cpu=$(num "${k}_cpu_us")
        sys=$(num "${k}_syscalls")
        sw=$(num "${k}_switches")
        p50=$(num "${k}_p50_us")
        # What the client and the request path add to each round trip: the
        # latency less the simulator's signing, per round trip, less one
        # plain TLS round trip. With 16 callers the latency is mostly queueing.
        added=-
        [[ $callers == 1 ]] && added=$(awk -v p="$p50" -v s="$(num "simulator_${key}_1_p50_us")" \
          -v r="$(num raw_tls_p50_us)" -v n="$rt" \
          'BEGIN { if (p == "" || s == "" || r == "") print "-"; else printf "%.1f", (p - s) / n - r }')
        echo "| $key | $check | $callers | $rt | $(show "$cpu") |" \
          "$(div "$cpu" "$(awk -v r="$raw" -v n="$rt" 'BEGIN { if (r != "") print r * n }')") |" \
          "$(show "$(num "${k}_allocs")")" \
          "| $(show "$sys" 2) ($(div "$sys" "$rt" 2)) | $(show "$(num "${k}_sendto")" 2)" \
          "| $(show "$sw" 2) ($(div "$sw" "$rt" 2)) | $(show "$p50") | $(show "$(num "${k}_p99_us")") | $added |" \
          "$(show "$(num "${k}_per_s")" 0) | $(div "$(num "${k}_per_s")" "$(num "simulator_${key}_${hsms}_per_s")") |" \
          "$(show "$(num "${k}_sim_busy")" 2) |"
      done
    done
  done
}

# engine_rows LABEL ENGINE SIMULATOR [extra engine_bench options]: both key
# checks, 1 and 16 callers, with a strace pass per row.
engine_rows() {
  local label=$1 engine_so=$2 sim=$3
  shift 3
  local check
  for check in on off; do
    echo "== ${label}: the engine from host threads, key check ${check}"
    local side=()
    [[ $check == off ]] && side=(--side engine) # the host's software rows once per build are enough
    "${pin[@]}" "$build/bench/engine/engine_bench" --engine "$engine_so" --simulator "$sim" --seconds "$seconds" \
      "${sim_args[@]}" --threads 1,16 --key-check "$check" --label "${label}_${check}" \
      --syscalls "${BENCH_SYSCALL_SIGNATURES:-200}" --results "$results" "${side[@]}" "$@" |
      tee "$work/${label}_${check}.txt"
  done
}

run_all() {
  build_targets quillon_openssl_engine hsm-simulator engine_bench simulator_sign_bench link_bench \
    signing_path_bench e2e_record_bench
  command -v strace >/dev/null || {
    echo "bench.sh: strace is needed for the system call counts" >&2
    exit 1
  }
  local baseline=${BENCH_BASELINE:-}
  if [[ -n $baseline && (! -f $baseline/quillon_openssl_engine.so || ! -x $baseline/hsm-simulator) ]]; then
    echo "bench.sh: $baseline holds no quillon_openssl_engine.so and hsm-simulator" >&2
    exit 1
  fi
  seconds=${BENCH_SECONDS:-5}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  results=$work/results.txt
  local load_before
  load_before=$(uptime)
  sim_args=()
  [[ -n $sim_cpus ]] && sim_args=(--sim-cpus "$sim_cpus")

  echo "== the simulator's compute bound: one HSM, and ${hsms} side by side"
  local threads
  for threads in 1 "$hsms"; do
    "${sim_pin[@]}" "$build/bench/engine/simulator_sign_bench" --seconds "$seconds" --threads "$threads" \
      --results "$results" | tee -a "$work/simulator.txt"
  done
  echo "== the link and the plain TLS floor"
  "${pin[@]}" "$build/bench/link/link_bench" --simulator "$simulator" "${sim_args[@]}" --in-flight 16 \
    --results "$results" | tee "$work/link.txt"
  if [[ -n $baseline ]]; then
    engine_rows before "$baseline/quillon_openssl_engine.so" "$baseline/hsm-simulator" --side engine
  fi
  engine_rows after "$engine" "$simulator"
  echo "== micro-benchmarks"
  "${pin[@]}" "$build/bench/micro/signing_path_bench" --benchmark_min_time=0.5 | tee "$work/micro.txt"
  "${pin[@]}" "$build/bench/link/e2e_record_bench" --benchmark_min_time=0.5 | tee -a "$work/micro.txt"
  local load_after
  load_after=$(uptime)

  local before_section
  if [[ -n $baseline ]]; then
    before_section=$(
      echo "## Before: ${BENCH_BASELINE_NAME:-the build in $baseline}"
      echo
      echo "Measured in the same run as the figures above, against the same floors and bound."
      echo
      table before
      echo
      echo '```'
      cat "$work/before_on.txt" "$work/before_off.txt"
      echo '```'
    )
  elif [[ -f bench/RESULTS.md ]]; then
    before_section=$(sed -n '/^<!-- before: begin -->$/,/^<!-- before: end -->$/p' bench/RESULTS.md | sed '1d;$d')
  fi

  {
    echo "# Benchmark results of the signing path"
    echo
    echo "Written by \`bash scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores"
    echo "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'))."
    echo "Each fixed-time row ran ${seconds} s. The client (engine_bench, link_bench, the micro-benchmarks) ran on" \
      "CPUs $client_cpus, the simulator and its compute bound on CPUs ${sim_cpus:-any}. Three simulated HSMs," \
      "each signing on a thread of its own."
    echo
    echo "Load on the machine (uptime) before: \`${load_before# }\`; after: \`${load_after# }\`."
    echo "Times and CPU figures move with that load; the allocation, system call and context switch counts" \
      "hardly do."
    echo
    echo "Per signature: client CPU (getrusage over every thread of the host process) against the plain TLS" \
      "client's CPU for one request/reply (1 in flight for 1 caller, 16 pipelined for 16 callers) times the" \
      "round trips the signature needs; allocations through operator new (ours, Asio's, the standard" \
      "library's; not OpenSSL's own); system calls from a separate pass under \`strace -c -f\` attached to the" \
      "host process only; the added p50 is (p50 - the simulator's signing p50) / round trips - the plain TLS" \
      "round trip's p50 (at 1 caller; with 16 it is mostly queueing); the simulator bound is its signing code on" \
      "${hsms} threads side by side, measured on the simulator's CPUs in this run" \
      "($(show "$(num "simulator_RSA-2048_${hsms}_per_s")" 0) RSA-2048 and" \
      "$(show "$(num "simulator_P-256_${hsms}_per_s")" 0) P-256 signatures/s; one HSM alone:" \
      "$(show "$(num "simulator_RSA-2048_1_per_s")" 0) and $(show "$(num "simulator_P-256_1_per_s")" 0)); simulator" \
      "busy is the simulator process's CPU time over the row's time and its ${hsms} HSM threads (1.00: every HSM" \
      "signing throughout)."
    echo "The floor: one plain TLS request/reply costs $(show "$(num raw_tls_1_cpu_us)") us of client CPU at 1 in" \
      "flight and $(show "$(num raw_tls_16_cpu_us)") us at 16; its p50 is $(show "$(num raw_tls_p50_us)") us."
    echo
    echo "Goals: client CPU <= 1.5 x (raw round trip x round trips) at 1 and 16 callers; <= 40 allocations," \
      "<= 6 system calls and <= 2 context switches per round trip; signatures/s at 16 callers >= 0.90 of the" \
      "simulator bound; added p50 <= 50 us per round trip."
    echo
    echo "## After: this build"
    echo
    table after
    echo
    echo "<!-- before: begin -->"
    if [[ -n ${before_section:-} ]]; then
      echo "$before_section"
    else
      echo "## Before"
      echo
      echo "No baseline was measured (BENCH_BASELINE) and none was kept."
    fi
    echo "<!-- before: end -->"
    echo
    echo "## Signing from host threads (engine through the ENGINE API) and host software signing"
    echo
    echo '```'
    cat "$work/after_on.txt" "$work/after_off.txt"
    echo '```'
    echo
    echo "## The simulator's compute bound (its signing code, no network)"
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
