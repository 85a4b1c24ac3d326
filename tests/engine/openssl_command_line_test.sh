#!/usr/bin/env bash
# The openssl command line loads the engine through the dynamic ENGINE, binds
# it, tries to initialise it (which fails cleanly while no cluster can be
# reached) and unloads it again.
set -uo pipefail
library="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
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

cat >"$scratch/one.cfg" <<JSON
{"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/nonexistent/customerCA.crt",
  "servers": [{"hostname": "127.0.0.2", "port": 2223, "enable": false}]}}],
 "logging": {"log_type": "file", "log_file": "$scratch/engine.log", "log_level": "debug", "log_interval": "never"}}
JSON
cat >"$scratch/none.cfg" <<JSON
{"clusters": [], "logging": {"log_type": "term", "log_level": "error"}}
JSON

run_engine() {
  # OpenSSL 3 takes the options before the engine name.
  QUILLON_CONFIG_FILENAME="$1" openssl engine -t -c -pre "SO_PATH:$library" -pre ID:quillon -pre LOAD dynamic 2>&1 </dev/null
}

out=$(run_engine "$scratch/one.cfg")
status=$?
check "loads under the given id" "$out" "(quillon) Quillon OpenSSL Engine"
check "offers RSA" "$out" " [RSA]"
check "reports why it is unavailable" "$out" \
  "Failed to initialize OpenSSL engine, Internal Error: Need at least 1 HSMs, but 0 HSMs provided"
check "is unavailable" "$out" "[ unavailable ]"
if [[ $status -ne 0 && $status -ne 1 ]]; then
  echo "FAILED: openssl ended with status $status (a crash?)"
  failures=$((failures + 1))
fi
# destroy_engine stops logging on its way out, so its last line written is
# the finalisation it started.
if [[ -f "$scratch/engine.log" ]] && grep -q "destroy_engine is invoked" "$scratch/engine.log" &&
  grep -q "Finalizing Runtime" "$scratch/engine.log"; then
  passes=$((passes + 1))
else
  echo "FAILED: the engine was not destroyed cleanly; log:"
  cat "$scratch/engine.log" 2>/dev/null
  failures=$((failures + 1))
fi

out=$(run_engine "$scratch/none.cfg")
check "no cluster" "$out" \
  "Failed to initialize OpenSSL engine, Internal Error: Expect exactly one cluster to be provided, but found 0 clusters"

out=$(run_engine "$scratch/absent.cfg")
check "missing configuration" "$out" \
  "Failed to initialize OpenSSL engine, Internal Error: Error when initializing configuration"

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
