#!/usr/bin/env bash
# Runs the README's recipes as a reader copies them: the shell blocks (the
# indented code) of the sections below, in order, as one `bash -e` script, in
# a scratch folder that stands for the clone's root (build/release there is
# the build given), so that a block that stops working fails. Only the blocks'
# `cmake` lines are left out: the build given stands for them.
#
#   scripts/readme-recipes.sh [BUILD]      (BUILD: build/ci when not given)
#
# A section given as "SECTION|TEXT" contributes only its block that begins
# with TEXT. The recipes run with HOME a scratch folder of their own.
#
# The recipes listen on 127.0.0.2-4 port 2223 and on port 8443, as the demo
# and the tests do; they run in a network namespace of their own, whose
# loopback is theirs alone, so that they neither meet another run nor are
# met by one (as root `unshare --net`; otherwise in a user namespace too).
# A sanitized build's engine needs its runtime preloaded into the system's
# openssl: a wrapper of that name comes first on PATH, which preloads it
# (scripts/host-program-env.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/host-program-env.sh"
sections=("The configuration file|mkdir -p ~/.local/bin" "Trying the engine against the simulator"
  "Key files for HSM keys" "Signing with the openssl command line")

if [[ "${1:-}" != "--in-namespace" ]]; then
  build=$(cd "${1:-$root/build/ci}" && pwd)
  [[ -x "$build/tools/hsm-simulator/hsm-simulator" && -f "$build/src/engine/quillon_openssl_engine.so" &&
    -x "$build/src/configure/configure" ]] || {
    echo "readme-recipes: $build lacks the simulator, the engine or configure (build them first)" >&2
    exit 1
  }
  in_network_namespace bash "$0" --in-namespace "$build"
fi
build="$2"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clone/build" "$work/wrappers" "$work/home"
ln -s "$build" "$work/clone/build/release"

preload=$(engine_preload "$build")
if [[ -n "$preload" ]]; then
  cat >"$work/wrappers/openssl" <<WRAPPER
#!/bin/sh
LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 exec $(command -v openssl) "\$@"
WRAPPER
  chmod +x "$work/wrappers/openssl"
fi

# The indented code blocks of each section, one after the other; a blank
# line inside a block stays (heredocs hold them).
python3 - "$root/README.md" "${sections[@]}" >"$work/recipe.body" <<'PY'
import sys
text = open(sys.argv[1]).read()
for entry in sys.argv[2:]:
    name, _, begins = entry.partition("|")
    heading = "### " + name + "\n"
    if heading not in text:
        sys.exit(f"the README has no section '{name}'")
    start = text.index(heading)
    ends = [e for e in (text.find("\n### ", start + 1), text.find("\n## ", start + 1)) if e >= 0]
    lines = text[start:min(ends) if ends else None].splitlines()
    blocks = 0
    taken = 0
    in_code = False
    keep = False
    for i, line in enumerate(lines):
        if line.startswith("    "):
            if not in_code:
                blocks += 1
                in_code = True
                keep = not begins or line[4:].startswith(begins)
                if keep:
                    taken += 1
                    print(f"# --- {name}, block {blocks}")
            if keep and not line[4:].startswith("cmake "):
                print(line[4:])
        elif line == "" and in_code and i + 1 < len(lines) and lines[i + 1].startswith("    "):
            if keep:
                print()
        else:
            in_code = False
    if taken == 0:
        sys.exit(f"the README's section '{name}' has no code block" + (f" beginning '{begins}'" if begins else ""))
PY
{
  # Whatever the recipe leaves running in the background is stopped when it
  # ends, however it ends.
  echo "trap 'exit 143' TERM"
  echo "trap 'status=\$?; kill \$(jobs -p) 2>/dev/null || true; wait; exit \$status' EXIT"
  cat "$work/recipe.body"
  # The recipe stops what it started: each background job must end within
  # 30 s of its last block.
  echo "# --- the runner's check that nothing is left running"
  echo 'for pid in $(jobs -p); do'
  echo '  timeout 30 tail --pid="$pid" -f /dev/null || { echo "LEFT RUNNING: $(ps -o args= -p "$pid")"; exit 3; }'
  echo 'done'
} >"$work/recipe.sh"

start=$SECONDS
status=0
(cd "$work/clone" && HOME="$work/home" PATH="$work/wrappers:$PATH" timeout 300 bash -e -x "$work/recipe.sh" </dev/null) \
  >"$work/output" 2>&1 || status=$?

# What the recipe says it prints, so that a recipe that loses a step fails
# too: the engine available, three signatures checked with `dgst -verify`
# (one each, EC and RSA) and pkeyutl, the certificate, the TLS handshake.
failed=()
expect() {
  local count
  count=$(grep -c -- "$2" "$work/output" || true)
  ((count >= $1)) || failed+=("$1 line(s) with '$2' expected, $count seen")
}
if ((status == 0)); then
  expect 1 '^ *\[ available \]$'
  expect 2 '^Verified OK$'
  expect 1 '^Signature Verified Successfully$'
  expect 1 '^cert.pem: OK$'
  expect 1 '^CONNECTION ESTABLISHED$'
  expect 1 '^Verification: OK$'
  # The block without root wrote its file under HOME, naming both HSMs.
  grep -q '"hostname": *"10.0.1.11"' "$work/home/quillon-dyn.cfg" 2>/dev/null ||
    failed+=("the block without root wrote no \$HOME/quillon-dyn.cfg naming 10.0.1.11")
fi
if ((status != 0 || ${#failed[@]} != 0)); then
  ((status == 0)) || echo "FAILED: the README's recipes ended with status $status"
  for line in "${failed[@]}"; do echo "FAILED: $line"; done
  echo "--- the recipe as run (in a folder standing for the clone, build/release -> $build) ---"
  cat -n "$work/recipe.sh"
  echo "--- its output (commands after '+') ---"
  tail -n 80 "$work/output"
  exit 1
fi
blocks=$(grep -c '^# --- ' "$work/recipe.body")
echo "ok: the README's recipes (${#sections[@]} sections, $blocks blocks) ran as written in $((SECONDS - start)) s"
