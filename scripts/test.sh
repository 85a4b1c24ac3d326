#!/usr/bin/env bash
# The README's test command: install what is missing, configure, build, test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

# The fuzz targets are built with clang and each run briefly over the seed corpus.
if [[ -d fuzz ]]; then
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs" --target fuzzers
  bash scripts/run-fuzzers.sh build/fuzz
fi
