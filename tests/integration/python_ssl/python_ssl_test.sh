#!/usr/bin/env bash
# An HTTPS server on Python's ssl module signing its TLS handshakes with HSM
# keys through the engine: Python loads libssl and libcrypto privately
# (RTLD_LOCAL), so the engine must find the host's functions in the libcrypto
# that loaded it, not in the program's global namespace. The server loads the
# engine through OPENSSL_CONF with the README's openssl.cnf section, in front
# of three simulated HSMs on loopback, and serves an RSA-2048 key the HSMs
# generate and a P-256 key they hold. Every handshake, TLS 1.3 and 1.2 on
# both keys, is verified by a client against the test CA: the key files hold
# references, not private values, so a signature made in software would not
# verify. A missing python3 fails the test.
#
#   python_ssl_test.sh ENGINE_SO SIMULATOR
# QUILLON_ENGINE_PRELOAD (set by the build for a sanitized engine) is preloaded
# into the programs that load the engine.
set -uo pipefail
library="$1"
simulator="$2"
here="$(cd "$(dirname "$0")" && pwd)"
client="$here/../nginx/tls_client.py"
server="$here/tls_server.py"
source "$here/../../common/engine_host_files.sh"

python=$(command -v python3 || true)
[[ -x "$python" ]] || abort "python3 is not installed (scripts/install-deps.sh installs it)"

make_scratch work
simulator_pid=""
server_pid=""
cleanup() {
  [[ -z "$server_pid" ]] || end_process "$server_pid"
  [[ -z "$simulator_pid" ]] || end_process "$simulator_pid"
  if ((failures != 0)) && [[ -f "$work/server.err" ]]; then
    echo "--- the end of the server's standard error ---"
    tail -n 30 "$work/server.err"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Three simulated HSMs on 127.0.0.2..4, one port for all, each holding the
# P-256 key pair 768 (0x300).
mkfifo "$work/listening"
"$simulator" --hsms 3 --dir "$work/pki" --address-base 127.0.0.2 --crypto-user py_user:py-pass --ec-key 768 \
  >"$work/listening" &
simulator_pid=$!
servers=""
count=0
while ((count < 3)) && read -r -t 120 line; do
  [[ "$line" =~ address=([^ ]+)\ port=([0-9]+) ]] || continue
  servers+="${servers:+,}{\"hostname\": \"${BASH_REMATCH[1]}\", \"port\": ${BASH_REMATCH[2]}, \"enable\": true}"
  count=$((count + 1))
done <"$work/listening"
((count == 3)) || abort "the simulator did not start its three HSMs"

cat >"$work/cluster.cfg" <<JSON
{"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "$work/pki/hsm-ca.pem",
  "ca_cert_path": "$work/pki/trust-anchors", "client_cert_path": "$work/pki/client-cert.pem",
  "client_key_path": "$work/pki/client-key.pem", "servers": [$servers]}}],
 "logging": {"log_type": "file", "log_file": "$work/engine.log", "log_level": "info", "log_interval": "never"}}
JSON
write_engine_openssl_cnf "$work/openssl.cnf" "$library"
export QUILLON_CONFIG_FILENAME="$work/cluster.cfg" QUILLON_PIN=py_user:py-pass
engine_env=(OPENSSL_CONF="$work/openssl.cnf")
[[ -z "${QUILLON_ENGINE_PRELOAD:-}" ]] || engine_env+=(LD_PRELOAD="$QUILLON_ENGINE_PRELOAD")
with_engine() { env "${engine_env[@]}" "$@"; }

# The keys: an RSA-2048 pair generated on the HSMs and the key file of the
# P-256 key the simulator put on them, with a test CA's certificates for both.
make_hsm_server_keys "$work" "python test CA" 2>"$work/keys.err" || abort "$(cat "$work/keys.err")"

# The server, its ports on its first line; env replaces itself with python,
# so that $! is the server's own pid.
mkfifo "$work/server.out"
env "${engine_env[@]}" "$python" "$server" --serve "$work/rsa-cert.pem:$work/rsa-key.pem" \
  --serve "$work/ec-cert.pem:$work/ec-key.pem" >"$work/server.out" 2>"$work/server.err" </dev/null &
server_pid=$!
exec 3<"$work/server.out"
read -r -t 120 line <&3
[[ "${line:-}" =~ ^listening\ ports=([0-9]+),([0-9]+)$ ]] ||
  abort "the server did not start: ${line:-nothing}; $(tail -n 20 "$work/server.err")"
rsa_port=${BASH_REMATCH[1]}
ec_port=${BASH_REMATCH[2]}

# Each run: every handshake on a new connection, verified against the CA.
handshakes_per_run=40
for version in 1.3 1.2; do
  out="$work/handshakes-$version.out"
  if "$python" "$client" --ca "$work/ca.pem" --tls "$version" --target "$rsa_port:rsa.test" \
    --target "$ec_port:ec.test" --count "$handshakes_per_run" --time-limit 240 --concurrency 4 >"$out" 2>&1; then
    pass
  else
    fail "TLS $version handshakes failed: $(grep -v '^ok ' "$out" | head -n 5)"
  fi
  ok=$(grep -c '^ok ' "$out")
  ((ok == handshakes_per_run)) && pass || fail "TLS $version: $ok of $handshakes_per_run handshakes went through"
  for port in "$rsa_port" "$ec_port"; do
    (($(grep -c "^ok .* port=$port version=TLSv$version " "$out") > 0)) && pass ||
      fail "no TLS $version handshake with the server on port $port"
  done
  if [[ $version == 1.2 ]]; then
    # The suite names the kind of key that signed the key exchange.
    wrong=$(grep -E "^ok .* port=($rsa_port .*cipher=ECDHE-ECDSA-|$ec_port .*cipher=ECDHE-RSA-)" "$out" | head -n 1)
    [[ -z "$wrong" ]] && pass || fail "a server signed with the other kind of key: $wrong"
  fi
done

# The server signed through the engine, which came up in it and logged in,
# and nothing went wrong on the way.
grep -q "^[^ ]* INFO  \[$server_pid\] .*Successfully logged in" "$work/engine.log" && pass ||
  fail "the server's engine did not log in: $(tail -n 5 "$work/engine.log" 2>&1)"
if grep -E '^[^ ]+ (ERROR|WARN) ' "$work/engine.log" >"$work/faults.txt"; then
  fail "the engine's log holds ERROR or WARN lines:"
  cat "$work/faults.txt"
else
  pass
fi
if [[ -s "$work/server.err" ]]; then
  fail "the server wrote to standard error:"
  head -n 20 "$work/server.err"
else
  pass
fi

echo "$passes passed, $failures failed"
((failures == 0))
