#!/usr/bin/env bash
# A second simulator started on what a running one holds (its HSMs' addresses
# and port, or its control socket's path), or with a trace file it cannot
# open, with the same --dir, as a user who pastes the README's simulator block
# twice does: it is refused with its reason and status 1, every file of the
# first (its PKI, its key's public half, its trace) stays byte for byte as it
# was, no file or directory is added, the first
# one's control socket still answers, and the engine signs against the first
# with those files afterwards, as it did before.
#
#   refused_start_test.sh SIMULATOR ENGINE_SO
# QUILLON_ENGINE_PRELOAD (set by the build for a sanitized engine) is preloaded
# into the commands that load the engine.
set -uo pipefail
simulator="$1"
library="$2"
source "$(dirname "$0")/../common/engine_host_files.sh"

scratch_with_simulator

pki="$work/pki"
start_hsm_simulators "$work" "$simulator" --control "$work/control.sock" --trace "$pki/trace.txt" ||
  abort "the first simulator did not start its three HSMs"
[[ "$servers" =~ \"port\":\ ([0-9]+) ]] || abort "no port in the first simulator's lines: $servers"
port="${BASH_REMATCH[1]}"
write_simulator_cluster_config "$work/cluster.cfg" "$work"
write_engine_openssl_cnf "$work/openssl.cnf" "$library"
write_hsm_p256_key_file "$pki/ec-key-768.der" "$work/ec-key.pem" "$work/ec-public.pem" ||
  abort "no key file for the HSM's P-256 key"
echo "signed by the first simulator's HSMs" >"$work/data.txt"

# signs_and_verifies WHEN: a new signature through the engine (a new start-up,
# which reads the files of $pki), checked with the key's public half.
signs_and_verifies() {
  local -a env=(OPENSSL_CONF="$work/openssl.cnf" QUILLON_CONFIG_FILENAME="$work/cluster.cfg"
    QUILLON_PIN=web_user:web-pass)
  [[ -z "${QUILLON_ENGINE_PRELOAD:-}" ]] || env+=(LD_PRELOAD="$QUILLON_ENGINE_PRELOAD")
  rm -f "$work/data.sig"
  if ! env "${env[@]}" openssl dgst -sha256 -sign "$work/ec-key.pem" -out "$work/data.sig" "$work/data.txt" \
    </dev/null >"$work/sign.out" 2>&1; then
    fail "$1: the engine did not sign: $(tail -n 3 "$work/sign.out")"
    return
  fi
  if openssl dgst -sha256 -verify "$work/ec-public.pem" -signature "$work/data.sig" "$work/data.txt" \
    >"$work/verify.out" 2>&1; then
    pass
  else
    fail "$1: the signature does not verify: $(cat "$work/verify.out")"
  fi
}

# Every directory under $pki, every file (hidden ones too) with its hash, but
# the trace, and the control socket's inode: a socket replaced by another at
# the same path has another. The first simulator may still be tracing the last
# requests of the signature before: its trace is checked apart.
snapshot() {
  (cd "$pki" && find . -type d | sort && find . -type f ! -path ./trace.txt -print0 | sort -z | xargs -0 sha256sum)
  stat -c 'control socket inode %i' "$work/control.sock"
}

signs_and_verifies "before the second start"
snapshot >"$work/before"
cp "$pki/trace.txt" "$work/trace.before"
[[ -s "$work/trace.before" ]] || fail "the first simulator's trace is empty after a signature"

# NAME|ARGUMENTS|REFUSAL: the second simulator's own arguments after those it
# shares with the first (--dir, the key, the user, the trace: a --trace of its
# own is the one it takes), and what it must print.
cases=(
  "the HSMs' addresses and port|--address-base 127.0.0.2 --port-base $port|hsm-simulator: HSM 0: cannot listen on 127.0.0.2:$port: Address already in use"
  "the control socket's path|--address-base 127.0.0.2 --control $work/control.sock|hsm-simulator: control socket $work/control.sock: Address already in use"
  "a trace file it cannot open|--trace $work/data.txt/trace.txt|hsm-simulator: cannot open trace file $work/data.txt/trace.txt: Not a directory"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name arguments refusal <<<"$entry"
  status=0
  # shellcheck disable=SC2086 # the case's arguments are words
  "$simulator" --parent $$ --hsms 3 --dir "$pki" --crypto-user web_user:web-pass --ec-key 768 \
    --trace "$pki/trace.txt" $arguments >"$work/second.out" 2>"$work/second.err" </dev/null || status=$?
  if ((status == 1)) && [[ "$(cat "$work/second.err")" == "$refusal" && ! -s "$work/second.out" ]]; then
    pass
  else
    fail "$name: the second start ended with status $status, printing '$(cat "$work/second.out")'" \
      "and on standard error '$(cat "$work/second.err")' (expected status 1 and '$refusal')"
  fi
  snapshot >"$work/after"
  if diff "$work/before" "$work/after" >"$work/changed"; then
    pass
  else
    fail "$name: the refused start changed the first simulator's files:"$'\n'"$(cat "$work/changed")"
  fi
  # Lines may have joined the trace since; what was there stays.
  if cmp -s -n "$(stat -c %s "$work/trace.before")" "$work/trace.before" "$pki/trace.txt"; then
    pass
  else
    fail "$name: the refused start changed the first simulator's trace"
  fi
done

answer=$(python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]);
s.sendall(b"up 0\n"); print(s.makefile().readline().strip())' "$work/control.sock" 2>&1)
[[ "$answer" == ok ]] && pass || fail "the first simulator's control socket answered '$answer', not 'ok'"
signs_and_verifies "after the refused starts"
kill -0 "$simulator_pid" 2>/dev/null && pass || fail "the first simulator has ended"

echo "$passes passed, $failures failed"
((failures == 0))
