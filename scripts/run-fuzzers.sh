#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build briefly over its seed corpus,
# as many at once as there are cores (each run is bounded by its time, not
# its work, so running them one after the other only adds up the seconds).
#   scripts/run-fuzzers.sh <build-dir> [seconds-per-target] [parallel-runs]
# A target's seeds live in fuzz/corpus/<target>/ and are only read: inputs the
# run discovers go to a scratch directory. Fails when a target crashes, leaks
# or times out, or when no target was found.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:?usage: run-fuzzers.sh <build-dir> [seconds]}
seconds=${2:-5}
parallel=${3:-$(nproc)}

mapfile -t targets < <(find "$build_dir/fuzz" -maxdepth 1 -type f -perm -u+x -name '*_fuzzer' 2>/dev/null | sort)
if ((${#targets[@]} == 0)); then
  echo "run-fuzzers: no fuzz targets under $build_dir/fuzz" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local target=$1 name seeds
  name=$(basename "$target")
  seeds="fuzz/corpus/$name"
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/artifacts"
  local corpora=("$scratch/$name/corpus")
  [[ -d "$seeds" ]] && corpora+=("$seeds")
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$scratch/$name/artifacts/" "${corpora[@]}" >"$scratch/$name/log" 2>&1; then
    echo passed >"$scratch/$name/status"
  else
    echo failed >"$scratch/$name/status"
  fi
}

echo "run-fuzzers: ${#targets[@]} target(s), ${seconds}s each, $parallel at a time"
running=0
for target in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$target" &
  running=$((running + 1))
done
wait || true

# The reports follow in the targets' order, whatever order the runs ended in.
failed=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [[ "$(cat "$scratch/$name/status" 2>/dev/null)" != passed ]]; then
    echo "run-fuzzers: $name FAILED" >&2
    tail -n 60 "$scratch/$name/log" >&2
    for artifact in "$scratch/$name/artifacts"/*; do
      [[ -e "$artifact" ]] && echo "run-fuzzers: reproducer $(basename "$artifact"): $(xxd -p "$artifact" | tr -d '\n' | head -c 400)" >&2
    done
    failed+=("$name")
  else
    echo "run-fuzzers: $name: $(grep -E '^(Done|#[0-9]+\s+DONE)' "$scratch/$name/log" | tail -n 1 || true)"
  fi
done

if ((${#failed[@]} > 0)); then
  echo "run-fuzzers: failed: ${failed[*]}" >&2
  exit 1
fi
echo "run-fuzzers: all ${#targets[@]} target(s) passed"
