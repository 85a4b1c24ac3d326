#!/usr/bin/env bash
# The soak: mixed signing through the engine against three simulated HSMs
# while faults come and go at random, then a check that every call is
# accounted for, no thread is stuck and resident memory stayed flat. Not part
# of CI: it runs for minutes. In a build with the address sanitizer, its leak
# check runs when the program ends.
#   scripts/soak.sh <build-dir> [seconds, default 600] [threads, default 8]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:?usage: soak.sh <build-dir> [seconds] [threads]}
seconds=${2:-600}
threads=${3:-8}

cmake --build "$build_dir" -j2 --target quillon_soak
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "soak: ${seconds}s, ${threads} threads, scratch $scratch"
"$build_dir/tests/integration/reliability/quillon_soak" "$seconds" "$scratch" "$threads"
