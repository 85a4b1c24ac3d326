#!/usr/bin/env bash
# The README's recipe "Trying the engine against the simulator", run as it
# stands on this build's programs: its code blocks in order (the build
# command left out, build/release read as this build), with the openssl.cnf
# section of "Loading the engine from openssl.cnf" naming this build's
# engine. It must end with the engine available.
set -uo pipefail
build="$1"
readme="$(dirname "$0")/../../README.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The indented code blocks of a README section, one after the other.
code_of() {
  python3 - "$readme" "$1" <<'PY'
import sys
text = open(sys.argv[1]).read()
start = text.index("### " + sys.argv[2] + "\n")
end = text.find("\n### ", start + 1)
in_code = False
for line in text[start:end if end >= 0 else None].splitlines():
    if line.startswith("    "):
        print(line[4:])
        in_code = True
    elif line == "" and in_code:
        print()
    else:
        in_code = False
PY
}

code_of "Loading the engine from openssl.cnf" | sed '/^openssl_conf/,/^default_algorithms/!d' |
  sed "s#/path/to/quillon_openssl_engine.so#$build/src/engine/quillon_openssl_engine.so#" >"$work/openssl.cnf"
mkdir "$work/bin"
ln -s "$build/src/configure/configure" "$work/bin/configure-dyn"
# The simulator runs in the background; the next step waits until its last
# HSM takes connections.
{
  # The recipe leaves the simulator running; the test stops it, however the
  # recipe ends.
  echo "trap 'kill %1 2>/dev/null; wait' EXIT"
  code_of "Trying the engine against the simulator" | sed '/^cmake --build/d' | sed "s#build/release#$build#g" |
    sed 's#^\# it prints .*#until (exec 3<>/dev/tcp/127.0.0.4/2223) 2>/dev/null; do sleep 0.1; done#' |
    sed 's#^  openssl engine#  with_engine openssl engine#'
} >"$work/recipe.sh"
grep -q "openssl engine" "$work/recipe.sh" || {
  echo "FAILED: the README has no recipe ending in openssl engine"
  exit 1
}
with_engine() {
  if [[ -n "${QUILLON_ENGINE_PRELOAD:-}" ]]; then
    LD_PRELOAD="$QUILLON_ENGINE_PRELOAD" "$@"
  else
    "$@"
  fi
}
export -f with_engine
out=$(cd "$work" && PATH="$work/bin:$PATH" timeout 120 bash -e recipe.sh 2>&1 </dev/null)
status=$?
if ((status != 0)) || ! grep -qF "[ available ]" <<<"$out"; then
  echo "FAILED: the recipe ended with status $status"
  echo "--- the recipe as run ---"
  cat "$work/recipe.sh"
  echo "--- its output ---"
  echo "$out"
  exit 1
fi
echo "ok: the README's simulator recipe ends with the engine available"
