#!/usr/bin/env bash
# The host tests' scratch folder (make_scratch, tests/common/engine_host_files.sh):
# where none can be made, the script ends before a line behind it runs, since
# with an empty path every "$work/..." would name a file under the root.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mine=$(mktemp -d) || exit 1
trap 'rm -rf "$mine"' EXIT
: >"$mine/a-file"
failures=0

run_with_tmpdir() {
  TMPDIR="$1" bash -c 'source "$0"; make_scratch work; echo "made: $work"; rm -rf "$work"' \
    "$here/../common/engine_host_files.sh" 2>&1
}

# A folder under a regular file cannot be made.
output=$(run_with_tmpdir "$mine/a-file")
status=$?
if ((status != 1)) || ! grep -qxF "FAILED: no scratch folder could be made (mktemp -d failed)" <<<"$output" ||
  grep -q '^made:' <<<"$output"; then
  echo "FAILED: with no scratch folder to make: status $status, output: $output"
  failures=$((failures + 1))
fi
# And one is made where it can be.
output=$(run_with_tmpdir "$mine")
if [[ "$output" != "made: $mine/"* ]]; then
  echo "FAILED: a scratch folder under $mine: $output"
  failures=$((failures + 1))
fi
((failures == 0)) && echo "ok: make_scratch ends the script when no folder can be made"
exit $((failures != 0))
