#!/usr/bin/env bash
# The README's test command: install what is missing, check the formatting,
# configure, build, test, run the README's recipes, check the install and the
# Debian package, then build and briefly run the fuzz targets. Each
# phase's time goes to the log (scripts/ci-times.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-times.sh

# The tests that name their files in the test framework's temporary folder
# get a folder of this run's own: two runs on one machine never share a file.
TEST_TMPDIR=$(mktemp -d)
export TEST_TMPDIR
trap 'ci_times_end; rm -rf "$TEST_TMPDIR"' EXIT

# QUILLON_JOBS: how many compiles and tests run at once (each compile can take
# 1.5 GB); every core when unset or empty.
jobs=${QUILLON_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "QUILLON_JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
# QUILLON_CI_OVERLAP=0 runs every phase after the one before. Otherwise the
# builds that nothing waits for run beside the phases that leave cores idle
# (a test run waits on its hosts' pauses, its HSMs' outages, the programs it
# starts, and on its last long tests alone; the README's recipes wait on
# their servers): the ThreadSanitizer build beside the tests, the release
# warnings and the fuzz build beside the ThreadSanitizer tests. They share
# `jobs` compile slots (scripts/ci-times.sh), so that no more than `jobs`
# compiles run at once, as before. A test run holds none of them: the compiles that start beside it
# run at nice 19 (cmake/build_slot.sh), so they take only the cores its tests
# leave idle (its own waits, and its long tests that run alone, leave about a
# third of them; with one compile beside it, as before, about 90 of the ci
# tests' 1,677 core-seconds stayed idle on 2 cores of their own).
# Test runs are never side by side: every phase that runs the tests or the
# programs (the ctest runs, the SDK programs, the small-stack host, the
# README's recipes, the install check, the fuzz run) is a holder, and only one
# holder runs at a time; the fuzz run also holds every slot.
overlap=${QUILLON_CI_OVERLAP:-1}
if ! [[ $overlap =~ ^[01]$ ]]; then
  echo "QUILLON_CI_OVERLAP must be 0 or 1, not '$overlap'" >&2
  exit 2
fi
test_slots=0
phase deps bash scripts/install-deps.sh --ci
phase format bash scripts/check-format.sh
phase rules bash scripts/check-house-rules.sh
# Every file, function, type and option the READMEs and docs/ name in
# backticks is one the tree has, and each module's "May include" is what its
# sources include (scripts/check_doc_names.py, about 3 s); every line the
# engine's log guide quotes is one the code logs at that level and under that
# target, and every WARN or ERROR call the engine can reach is in the guide
# (scripts/check_log_guide.py, about 15 s of one core). Both run, whichever
# fails.
phase docs bash -c 'status=0; python3 scripts/check_doc_names.py || status=1
  python3 scripts/check_log_guide.py || status=1; exit $status'
# The benchmarks are built too, and the test run gives each a brief run, so
# that they cannot rot.
phase configure cmake --preset ci -DQUILLON_BUILD_BENCHMARKS=ON
phase build cmake --build --preset ci -j "$jobs"

# ThreadSanitizer cannot share a build with AddressSanitizer, so the modules
# whose code runs on several threads at once (link, provider, the
# integration tests against the simulated cluster, and the web-service
# client's) are built a second time with it and their tests run again; any
# race fails the run. The integration tests stay in: under ThreadSanitizer
# they take about 75 s of the phase's 35 test-minutes (one core each); the
# provider tests are nearly all the rest, the web-service client's about 4.
tsan_lane() {
  phase "tsan configure" cmake --preset tsan
  phase "tsan build" cmake --build --preset tsan -j "$jobs"
  lane_mark built
  phase "tsan test" holding_slots "$test_slots" ctest --preset tsan -j "$jobs"
}
# The fuzz targets are built with clang and each run briefly over the seed
# corpus, as many at once as there are cores (the run holds every slot).
fuzz_lane() {
  if [[ -d fuzz ]]; then
    phase "fuzz configure" cmake --preset fuzz
    phase "fuzz build" cmake --build --preset fuzz -j "$jobs" --target fuzzers
    phase "fuzz run" holding_slots "$jobs" bash scripts/run-fuzzers.sh build/fuzz
  fi
}
if ((overlap)); then
  ci_slots "$jobs"
  lane tsan tsan_lane
fi

phase test holding_slots "$test_slots" ctest --preset ci -j "$jobs"

# ctest runs every test in a process of its own, which hides a test that
# depends on what an earlier test of its program did (or did not do). Each
# SDK test program runs once more, whole and in a random order (the seed is
# in the log), with the environment the test preset gives, as many at once as
# there are cores; a failing program's output follows its name.
sdk_shuffled() {
  local logs program log status=0 seed=$((RANDOM % 99999 + 1))
  local -a programs
  logs=$(mktemp -d)
  mapfile -t programs < <(find build/ci/tests/sdk -type f -executable -name 'sdk_*' | sort)
  if ((${#programs[@]} == 0)); then
    echo "no SDK test program found" >&2
    return 1
  fi
  echo "::: --gtest_shuffle --gtest_random_seed=$seed"
  for program in "${programs[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    log="$logs/$(basename "$program")"
    (
      rc=0
      cd "$(dirname "$program")" && SSL_CERT_FILE=/dev/null timeout 1200 "./$(basename "$program")" \
        --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 >"$log" 2>&1 || rc=$?
      echo "$rc" >"$log.status"
    ) &
  done
  wait
  for program in "${programs[@]}"; do
    log="$logs/$(basename "$program")"
    if [[ $(cat "$log.status" 2>/dev/null) == 0 ]]; then
      echo "::: $program: $(tail -n 1 "$log")"
    else
      echo "::: $program failed ($(cat "$log.status" 2>/dev/null || echo "no status")):"
      cat "$log"
      status=1
    fi
  done
  rm -rf "$logs"
  return "$status"
}
phase "sdk shuffled" holding_slots "$test_slots" sdk_shuffled

# The release warnings' compiles go beside the ThreadSanitizer tests, once
# its build has ended (its own compiles have the slots to themselves until
# then, which starts those tests as early as may be).
if ((overlap)); then
  lane_await_mark tsan built
fi
# GCC judges its access warnings only when optimising, which the ci build's
# -O0 never does: every object of the two programs, the libraries they link
# and the simulator is compiled as the release preset compiles it, with
# warnings as errors, so that their 0 warnings stays 0 (the test sources where
# such a warning was met are compiled so by the ci build). 9 s on 2 cores when
# the compiler cache this machine keeps between runs holds them, about 10
# minutes when it holds none (610 s, the links below included; CI's whole
# run so: 58 minutes, cmake/README.md); the whole release preset, tests included
# (--link), takes about 34 minutes so, which would take a run without the
# cache past CI's 90 minutes on 2 cores. The engine, configure and the
# simulator are linked from those objects (--programs): the README's recipes
# and the install check below run them, as a user builds and installs them.
# The phase leaves each object's release compile in build/release-warnings
# for any later check of those objects.
# The fuzz build goes beside the release warnings, not beside the checks of
# the release programs below: those time their programs' starts (the
# README's recipes, the forking host), and in two cold runs with the fuzz
# compiles beside them each failed one.
if ((overlap)); then
  lane fuzz fuzz_lane
fi
phase "release warnings" env QUILLON_JOBS="$jobs" bash scripts/check-release-warnings.sh --programs --under src tools

# A host may call the engine on a thread with a small stack. Both checks use
# the release objects the phase above compiled, the shipped engine's: the
# ci build's -O0 frames with AddressSanitizer's redzones are several times
# theirs. First the compiler's frame sizes of the engine's functions (no
# frame above 4 KiB, none of unbounded size, but those listed); then the
# engine linked from them and run by a host on a thread of 32 KiB, a fork
# and the exit included (tests/engine/small_stack_test.sh): the links and
# the test take seconds.
release_objects=build/release-warnings
phase "stack frames" bash scripts/check-stack-frames.sh "$release_objects"
small_stack() {
  cmake --build "$release_objects" -j "$jobs" --target quillon_openssl_engine hsm-simulator engine_small_stack_host &&
    holding_slots "$test_slots" ctest --test-dir "$release_objects" -R '^engine\.small_stack$' \
      --output-on-failure --no-tests=error
}
phase "small stack" small_stack

# A forked child of a host whose threads sign starts the engine anew. GCC's
# AddressSanitizer runtime, the ci build's, takes none of its allocator's
# locks at a fork, so there such a child may wait for ever on one a parent
# thread held: the forking host's tests run on the release programs (and
# in the ThreadSanitizer build, whose runtime holds its locks across a fork).
forks() {
  cmake --build "$release_objects" -j "$jobs" --target integration_forking_host_test &&
    holding_slots "$test_slots" ctest --test-dir "$release_objects" -R '^ForkingHost\.' \
      --output-on-failure --no-tests=error
}
phase forks forks

# The README's recipes as a reader copies them, against the simulator, on the
# release programs of the release warnings phase; then `cmake --install` of
# that build into a scratch DESTDIR, signing with the installed files, and the
# Debian package's contents. Both run in a network namespace of their own and
# touch nothing outside scratch folders.
phase readme holding_slots "$test_slots" bash scripts/readme-recipes.sh build/release-warnings
phase install holding_slots "$test_slots" bash scripts/check-install.sh build/release-warnings

if ((overlap)); then
  lane_join tsan
  lane_join fuzz
else
  tsan_lane
  fuzz_lane
fi
