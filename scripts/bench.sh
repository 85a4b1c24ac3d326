#!/usr/bin/env bash
# Builds and runs a benchmark from an optimised build.
#   scripts/bench.sh link [link_bench options]
# The link benchmark runs its client on CPUs 0-2 and the simulator on 3-5 when
# the machine has them (BENCH_CLIENT_CPUS / BENCH_SIM_CPUS override).
set -euo pipefail
cd "$(dirname "$0")/.."

area=${1:-}
shift || true
case "$area" in
  link)
    cmake --preset release -DQUILLON_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build --preset release -j "${BENCH_JOBS:-2}" --target link_bench hsm-simulator
    client_cpus=${BENCH_CLIENT_CPUS:-0-2}
    sim_cpus=${BENCH_SIM_CPUS:-3,4,5}
    pin=()
    if [[ $(nproc) -ge 6 ]] && command -v taskset >/dev/null; then
      pin=(taskset -c "$client_cpus")
    else
      sim_cpus=""
    fi
    args=(--simulator build/release/tools/hsm-simulator/hsm-simulator)
    [[ -n $sim_cpus ]] && args+=(--sim-cpus "$sim_cpus")
    exec "${pin[@]}" build/release/bench/link/link_bench "${args[@]}" "$@"
    ;;
  *)
    echo "usage: scripts/bench.sh link [options]" >&2
    exit 2
    ;;
esac
