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
# A check reports only on what the recipe just made, so two runs more follow
# the reader's mistakes: the simulator block is pasted a second time, into
# the same shell, while the first simulator serves (it must fail with the
# simulator's refusal, change none of the first's files, and leave it
# serving, which the blocks after it then sign against, and the last block
# must still stop it), and once everything has stopped, the signing section
# runs again with no HSM serving: each command that signs must fail to start
# the engine, and no check may print a verification success.
#
# Then the Apache configuration of "In a TLS server", as the README has it
# pasted after the recipe: the simulator block and the key file's block once
# more, then the Apache blocks, whose children run as nobody. It must sign a
# handshake the client verifies, show the logins of `apache2 -k start` and of
# a child, leave no permission refusal in Apache's error log and stop all it
# started. It needs the machine's root (a user namespace maps no `nobody` for
# the children); elsewhere it is not run, which fails the run in CI.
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
signing="Signing with the openssl command line"
sections=("The configuration file|mkdir -p ~/.local/bin" "The configuration file|cat >cluster-api.json"
  "Trying the engine against the simulator" "Key files for HSM keys" "$signing")
simulator_block="build/release/tools/hsm-simulator/hsm-simulator "

if [[ "${1:-}" != "--in-namespace" ]]; then
  build=$(cd "${1:-$root/build/ci}" && pwd)
  [[ -x "$build/tools/hsm-simulator/hsm-simulator" && -f "$build/src/engine/quillon_openssl_engine.so" &&
    -x "$build/src/configure/configure" && -x "$build/tools/web-fake/web-fake" ]] || {
    echo "readme-recipes: $build lacks the simulator, the engine, configure or the web fake (build them first)" >&2
    exit 1
  }
  in_network_namespace bash "$0" --in-namespace "$build"
fi
build="$2"

work=$(mktemp -d)
# An Apache master the Apache configuration left running (it is no job of
# the recipe's shell) is stopped with the rest.
stop_apache_left() {
  local pid
  pid=$(cat "$work/clone/apache/run/apache2.pid" 2>/dev/null) || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  kill -TERM "$pid"
  timeout 30 tail --pid="$pid" -f /dev/null || kill -KILL "$pid"
  return 0
}
trap 'stop_apache_left || true; rm -rf "$work"' EXIT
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
# line inside a block stays (heredocs hold them). With "--after LINE FILE"
# first, the block that has a line beginning with LINE is also written to
# FILE, and a call `second_run_of FILE` follows it.
extract() {
  python3 - "$root/README.md" "$@" <<'PY'
import sys
args = sys.argv[2:]
after = None
if args[:1] == ["--after"]:
    after, args = (args[1], args[2]), args[3:]
text = open(sys.argv[1]).read()
for entry in args:
    name, _, begins = entry.partition("|")
    heading = "### " + name + "\n"
    if heading not in text:
        sys.exit(f"the README has no section '{name}'")
    start = text.index(heading)
    ends = [e for e in (text.find("\n### ", start + 1), text.find("\n## ", start + 1)) if e >= 0]
    lines = text[start:min(ends) if ends else None].splitlines()
    blocks = []
    in_code = False
    for i, line in enumerate(lines):
        if line.startswith("    "):
            if not in_code:
                blocks.append([])
                in_code = True
            blocks[-1].append(line[4:])
        elif line == "" and in_code and i + 1 < len(lines) and lines[i + 1].startswith("    "):
            blocks[-1].append("")
        else:
            in_code = False
    taken = [(n, block) for n, block in enumerate(blocks, 1) if not begins or block[0].startswith(begins)]
    if not taken:
        sys.exit(f"the README's section '{name}' has no code block" + (f" beginning '{begins}'" if begins else ""))
    for n, block in taken:
        code = "\n".join(line for line in block if not line.startswith("cmake ")) + "\n"
        print(f"# --- {name}, block {n}")
        print(code, end="")
        if after and any(line.startswith(after[0]) for line in block):
            open(after[1], "w").write(code)
            print(f'second_run_of "{after[1]}"')
PY
}
extract --after "$simulator_block" "$work/simulator-block.sh" "${sections[@]}" >"$work/recipe.body"
[[ -s "$work/simulator-block.sh" ]] || {
  echo "readme-recipes: the README has no block with a line beginning '$simulator_block'" >&2
  exit 1
}
extract "$signing" >"$work/again.body"
apache_sections=("Trying the engine against the simulator|rm -f simulator.out" "Key files for HSM keys"
  "In a TLS server|srv=\$(mktemp" "In a TLS server|OPENSSL_ENGINES=")
extract "${apache_sections[@]}" >"$work/apache.body"

# The prologue of both runs: whatever a recipe leaves running in the
# background is stopped when it ends, however it ends.
prologue() {
  echo "trap 'exit 143' TERM"
  echo "trap 'status=\$?; kill \$(jobs -p) 2>/dev/null || true; wait; exit \$status' EXIT"
}
# The recipe stops what it started: each background job must end within 30 s
# of its last block, and no simulator may still take connections then (one
# that is no job of the shell's included).
epilogue() {
  echo "# --- the runner's check that nothing is left running"
  echo 'for pid in $(jobs -p); do'
  echo '  timeout 30 tail --pid="$pid" -f /dev/null || { echo "LEFT RUNNING: $(ps -o args= -p "$pid")"; exit 3; }'
  echo 'done'
  echo 'for address in 127.0.0.2 127.0.0.3 127.0.0.4; do'
  echo '  ! (exec 3<>"/dev/tcp/$address/2223") 2>/dev/null || { echo "LEFT SERVING: a simulator on $address:2223"; exit 3; }'
  echo 'done'
}
# The simulator block pasted again into the recipe's shell, as a reader
# would (what it sets stays set for the blocks after it), while the first
# simulator serves: it must fail with the refusal, leave every file of pki/
# as it was and the first simulator running. The block runs inside the
# function: its own names end in "_" so that they hide none of the block's.
cat >"$work/second-run.sh" <<'CHECK'
second_run_of() {
  local block_="$1" before_ after_ status_=0 first_="$simulator_pid"
  before_=$(cd pki && find . -type f -print0 | sort -z | xargs -0 sha256sum)
  source "$block_" >"$block_.out" 2>"$block_.err" || status_=$?
  after_=$(cd pki && find . -type f -print0 | sort -z | xargs -0 sha256sum)
  local -a wrong_=()
  ((status_ != 0)) || wrong_+=("the simulator block run again did not fail")
  grep -qxF "hsm-simulator: HSM 0: cannot listen on 127.0.0.2:2223: Address already in use" "$block_.err" ||
    wrong_+=("the simulator block run again printed no refusal: $(grep -v '^+' "$block_.err" | head -n 3)")
  [[ "$before_" == "$after_" ]] || wrong_+=("the simulator block run again changed files of pki/")
  kill -0 "$first_" || wrong_+=("the first simulator has ended")
  if ((${#wrong_[@]})); then
    printf 'FAILED: %s\n' "${wrong_[@]}"
    exit 4
  fi
  echo "second start: refused, pki/ unchanged, the first simulator serving"
}
CHECK

{
  prologue
  echo "source \"$work/second-run.sh\""
  cat "$work/recipe.body"
  epilogue
} >"$work/recipe.sh"
{
  prologue
  cat "$work/again.body"
  epilogue
} >"$work/again.sh"
{
  prologue
  cat "$work/apache.body"
  epilogue
} >"$work/apache.sh"

# run SCRIPT OUTPUT BASH_OPTIONS...: runs a recipe in the folder standing for
# the clone; its status.
run() {
  local script="$1" output="$2" status=0
  shift 2
  (cd "$work/clone" && HOME="$work/home" PATH="$work/wrappers:$PATH" timeout 300 bash "$@" "$script" </dev/null) \
    >"$output" 2>&1 || status=$?
  return $status
}

start=$SECONDS
status=0
run "$work/recipe.sh" "$work/output" -e -x || status=$?

# What the recipe says it prints, so that a recipe that loses a step fails
# too: the engine available, three signatures checked with `dgst -verify`
# (one each, EC and RSA) and pkeyutl, the certificate, the TLS handshake.
failed=()
expect() { # expect COUNT PATTERN [OUTPUT]
  local count
  count=$(grep -c -- "$2" "${3:-$work/output}" || true)
  ((count >= $1)) || failed+=("$1 line(s) with '$2' expected, $count seen")
}
if ((status == 0)); then
  expect 1 '^second start: refused, pki/ unchanged, the first simulator serving$'
  expect 1 '^ *\[ available \]$'
  expect 2 '^Verified OK$'
  expect 1 '^Signature Verified Successfully$'
  expect 1 '^cert.pem: OK$'
  expect 1 '^CONNECTION ESTABLISHED$'
  expect 1 '^Verification: OK$'
  # The block without root wrote its file under HOME, naming both HSMs.
  grep -q '"hostname": *"10.0.1.11"' "$work/home/quillon-dyn.cfg" 2>/dev/null ||
    failed+=("the block without root wrote no \$HOME/quillon-dyn.cfg naming 10.0.1.11")
  # The web fake's block wrote the two active HSMs of its cluster, not the one being created.
  if ! grep -q '"hostname": *"10.0.1.10"' "$work/clone/cluster-abc.cfg" 2>/dev/null ||
    ! grep -q '"hostname": *"10.0.1.11"' "$work/clone/cluster-abc.cfg" ||
    grep -q '10.0.1.12' "$work/clone/cluster-abc.cfg"; then
    failed+=("the web fake's block wrote no cluster-abc.cfg naming 10.0.1.10 and 10.0.1.11 alone")
  fi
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
first=$((SECONDS - start))

# The signing section once more, everything stopped: the files of the run
# before are all there, and no HSM serves. Not under -e, so that every block
# runs as a reader who pastes them all sees them.
status=0
run "$work/again.sh" "$work/again.output" -x || status=$?
# Each command of the section that loads the engine starts a line with
# OPENSSL_CONF (the one chained behind another never runs); s_server writes
# its own output to s_server.out.
signers=$(grep -c '^OPENSSL_CONF=' "$work/again.body")
refused=$(cat "$work/again.output" "$work/clone/s_server.out" 2>/dev/null | grep -c 'FATAL: Startup failure' || true)
failed=()
((status != 3 && status != 124)) || failed+=("the signing section run again ended with status $status")
((refused >= signers)) ||
  failed+=("$signers command(s) that sign expected to fail to start the engine, $refused did")
if grep -E '^(Verified OK|Signature Verified Successfully|cert\.pem: OK|CONNECTION ESTABLISHED|Verification: OK)$' \
  "$work/again.output" >"$work/claims"; then
  while read -r line; do failed+=("with no HSM serving, a check printed '$line'"); done <"$work/claims"
fi
if ((${#failed[@]} != 0)); then
  for line in "${failed[@]}"; do echo "FAILED: $line"; done
  echo "--- the signing section as run again, with no HSM serving ---"
  cat -n "$work/again.sh"
  echo "--- its output (commands after '+') ---"
  tail -n 80 "$work/again.output"
  echo "--- the server's output (s_server.out) ---"
  tail -n 20 "$work/clone/s_server.out" 2>/dev/null || echo "(none)"
  exit 1
fi
again=$((SECONDS - start - first))

# The Apache configuration, on the files the recipe left, as root of the
# machine only: Apache would run its children as a user the namespace does
# not have.
apache_said="the Apache configuration was not run (it needs the machine's root)"
if [[ $(id -u) -eq 0 && $(awk '$1 == 0 { print $2 }' /proc/self/uid_map) == 0 ]]; then
  [[ -x /usr/sbin/apache2 && -f /usr/lib/apache2/modules/mod_ssl.so ]] || {
    echo "FAILED: the Apache configuration needs /usr/sbin/apache2 and mod_ssl (scripts/install-deps.sh installs apache2)"
    exit 1
  }
  began=$SECONDS
  status=0
  # The block's folder for the children's files (`mktemp -d`) under this
  # run's own, which they may enter, so that it goes with the run.
  chmod 0711 "$work"
  mkdir -m 0755 "$work/tmp"
  TMPDIR="$work/tmp" run "$work/apache.sh" "$work/apache.output" -e -x || status=$?
  failed=()
  if stop_apache_left; then failed+=("LEFT RUNNING: the Apache master the configuration started"); fi
  if ((status == 0)); then
    expect 1 '^CONNECTION ESTABLISHED$' "$work/apache.output"
    expect 1 '^Verification: OK$' "$work/apache.output"
    logins=$(grep -c 'INFO .*Successfully logged in$' "$work/apache.output" || true)
    ((logins >= 2)) || failed+=("2 logins (apache2 -k start's and a child's) expected in the engine's log, $logins seen")
    if grep -E 'Permission denied|SIGKILL' "$work/clone/apache/error.log" >"$work/apache.refusals" 2>/dev/null; then
      while read -r line; do failed+=("Apache's error log: $line"); done <"$work/apache.refusals"
    fi
  fi
  if ((status != 0 || ${#failed[@]} != 0)); then
    ((status == 0)) || echo "FAILED: the Apache configuration ended with status $status"
    for line in "${failed[@]}"; do echo "FAILED: $line"; done
    echo "--- the Apache configuration as run (after the recipe, in the same folder) ---"
    cat -n "$work/apache.sh"
    echo "--- its output (commands after '+') ---"
    tail -n 80 "$work/apache.output"
    echo "--- Apache's error log ---"
    tail -n 20 "$work/clone/apache/error.log" 2>/dev/null
    exit 1
  fi
  apache_said="the Apache configuration signed a handshake its children made as nobody, in $((SECONDS - began)) s"
elif [[ ${CI:-} == true ]]; then
  echo "FAILED: $apache_said"
  exit 1
fi
echo "ok: the README's recipes (${#sections[@]} sections, $blocks blocks) ran as written in $first s; the simulator" \
  "block run again was refused and changed nothing; the signing section run again with no HSM serving claimed no" \
  "signature, in $again s; $apache_said"
