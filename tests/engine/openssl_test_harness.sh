# Sourced by the engine's openssl command-line tests: a scratch folder and the
# simulator they start, both removed on exit, a check that counts passes and
# failures, and the way a command that loads the engine is run. The sourcing
# script sets `library` and `simulator` first.
source "$(dirname "${BASH_SOURCE[0]}")/../common/engine_host_files.sh"

make_scratch scratch
simulator_pid=""
stop() {
  if [[ -n "$simulator_pid" ]]; then
    kill "$simulator_pid" 2>/dev/null
    wait "$simulator_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap stop EXIT
failures=0
passes=0

check() {
  local name="$1" output="$2" pattern="$3"
  if grep -qF -- "$pattern" <<<"$output"; then
    passes=$((passes + 1))
  else
    echo "FAILED: $name: expected to find: $pattern"
    echo "--- output ---"
    echo "$output"
    failures=$((failures + 1))
  fi
}

# A sanitized engine needs its runtime preloaded into the uninstrumented
# program (QUILLON_ENGINE_PRELOAD, set by the build when the engine is
# sanitized); only the commands that load the engine get it.
with_engine() {
  if [[ -n "${QUILLON_ENGINE_PRELOAD:-}" ]]; then
    LD_PRELOAD="$QUILLON_ENGINE_PRELOAD" "$@"
  else
    "$@"
  fi
}
