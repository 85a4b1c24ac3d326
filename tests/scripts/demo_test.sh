#!/usr/bin/env bash
# scripts/demo.sh on this build's programs: it runs end to end, says what it
# runs in a few lines (no build output, no engine log) and ends with its
# summary; the openssl.cnf section it signs through stops openssl when the
# engine cannot start.
set -uo pipefail
build="$1"
out=$(QUILLON_DEMO_BUILD="$build" bash "$(dirname "$0")/../../scripts/demo.sh" 2>&1)
status=$?
failed=0
check() {
  if ! grep -qF -- "$2" <<<"$out"; then
    echo "FAILED: $1: no line with '$2'"
    failed=1
  fi
}
if ((status != 0)); then
  echo "FAILED: the demo ended with status $status"
  failed=1
fi
lines=$(wc -l <<<"$out")
if ((lines > 25)); then
  echo "FAILED: the demo printed $lines lines, more than 25"
  failed=1
fi
if grep -qF "Successfully logged in" <<<"$out"; then
  echo "FAILED: the demo shows the engine's log"
  failed=1
fi
check "the summary says what ran" "connected to the three HSMs and logged in on each as crypto_user"
check "the summary says what was signed" "signed:   message.txt with the P-256 key 0x300 the HSMs hold (ECDSA)"
check "the summary says both signatures verified" "verified: both signatures"
check "the engine that cannot start stops openssl" \
  "refused:  with the engine unable to start, openssl stopped (status 1) and wrote no signature"
if ((failed)); then
  echo "--- the demo's output ---"
  echo "$out"
  exit 1
fi
echo "ok: the demo ran in $lines lines and ended with its summary"
