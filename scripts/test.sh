#!/usr/bin/env bash
# The README's test command: install what is missing, check the formatting,
# configure, build, test, then build and briefly run the fuzz targets. Each
# phase's time goes to the log (scripts/ci-times.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-times.sh

jobs=$(nproc)
phase deps bash scripts/install-deps.sh --ci
phase format bash scripts/check-format.sh
phase rules bash scripts/check-house-rules.sh
# The benchmarks are built too, and the test run gives each a brief run, so
# that they cannot rot.
phase configure cmake --preset ci -DQUILLON_BUILD_BENCHMARKS=ON
phase build cmake --build --preset ci -j "$jobs"
phase test ctest --preset ci -j "$jobs"

# ThreadSanitizer cannot share a build with AddressSanitizer, so the modules
# whose code runs on several threads at once (link, provider, and the
# integration tests against the simulated cluster) are built a second time
# with it and their tests run again; any race fails the run. The integration
# tests stay in: under ThreadSanitizer they take about 75 s of the phase's
# 35 test-minutes (one core each); the provider tests are nearly all the rest.
phase "tsan configure" cmake --preset tsan
phase "tsan build" cmake --build --preset tsan -j "$jobs"
phase "tsan test" ctest --preset tsan -j "$jobs"

# The fuzz targets are built with clang and each run briefly over the seed corpus.
if [[ -d fuzz ]]; then
  phase "fuzz configure" cmake --preset fuzz
  phase "fuzz build" cmake --build --preset fuzz -j "$jobs" --target fuzzers
  phase "fuzz run" bash scripts/run-fuzzers.sh build/fuzz
fi
