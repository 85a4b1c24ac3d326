#!/usr/bin/env bash
# An HTTPS server on Node signing its TLS handshakes with HSM keys through
# the engine, in front of three simulated HSMs on loopback, with an RSA-2048
# key the HSMs generate and the P-256 key they hold. Node reads only the
# `nodejs_conf` section of OPENSSL_CONF, so the README gives two ways that
# load the engine, and each must sign every handshake:
#   - shared config: `node --openssl-shared-config` with OPENSSL_CONF naming
#     the README's openssl.cnf section;
#   - by id: crypto.setEngine('quillon') before the servers are made, with
#     OPENSSL_ENGINES naming a folder that holds quillon.so (a link to the
#     engine, as the install puts one in the engines folder);
# and the way the README warns against, plain OPENSSL_CONF, must load no
# engine: the server then signs with the key files' reference bytes and no
# handshake verifies. Each way serves four handshakes (TLS 1.3, both keys),
# each verified by a client against the test CA.
#
#   node_tls_test.sh ENGINE_SO SIMULATOR
# QUILLON_ENGINE_PRELOAD (set by the build for a sanitized engine) is preloaded
# into the programs that load the engine.
set -uo pipefail
library="$1"
simulator="$2"
here="$(cd "$(dirname "$0")" && pwd)"
client="$here/../nginx/tls_client.py"
server="$here/tls_server.js"
source "$here/../../common/engine_host_files.sh"

node=$(command -v node || true)
[[ -x "$node" ]] || abort "node is not installed (scripts/install-deps.sh installs it)"

make_scratch work
simulator_pid=""
server_pid=""
cleanup() {
  [[ -z "$server_pid" ]] || end_process "$server_pid"
  [[ -z "$simulator_pid" ]] || end_process "$simulator_pid"
  rm -rf "$work"
}
trap cleanup EXIT

start_hsm_simulators "$work" "$simulator" || abort "the simulator did not start its three HSMs"
cat >"$work/cluster.cfg" <<JSON
{"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "$work/pki/hsm-ca.pem",
  "ca_cert_path": "$work/pki/trust-anchors", "client_cert_path": "$work/pki/client-cert.pem",
  "client_key_path": "$work/pki/client-key.pem", "servers": [$servers]}}],
 "logging": {"log_type": "file", "log_file": "$work/engine.log", "log_level": "info", "log_interval": "never"}}
JSON
write_engine_openssl_cnf "$work/openssl.cnf" "$library"
mkdir "$work/engines"
ln -s "$library" "$work/engines/quillon.so"
export QUILLON_CONFIG_FILENAME="$work/cluster.cfg" QUILLON_PIN=web_user:web-pass
preload=()
[[ -z "${QUILLON_ENGINE_PRELOAD:-}" ]] || preload=(LD_PRELOAD="$QUILLON_ENGINE_PRELOAD")
with_engine() { env OPENSSL_CONF="$work/openssl.cnf" "${preload[@]}" "$@"; }
make_hsm_server_keys "$work" "node test CA" 2>"$work/keys.err" || abort "$(cat "$work/keys.err")"

# serve WAY NODE_OPTION SERVER_OPTION ENV...: starts the server so (either
# option may be empty), runs four handshakes (two per key) and stops it; sets
# ok to the number that verified and way_pid to the server's pid.
serve() {
  local way="$1" line
  local -a node_options=(${2:+"$2"}) server_options=(${3:+"$3"})
  shift 3
  rm -f "$work/server.out"
  mkfifo "$work/server.out"
  env "$@" "${preload[@]}" "$node" "${node_options[@]}" "$server" "${server_options[@]}" --serve "$work/rsa-cert.pem:$work/rsa-key.pem" \
    --serve "$work/ec-cert.pem:$work/ec-key.pem" >"$work/server.out" 2>"$work/$way.err" </dev/null &
  server_pid=$!
  way_pid=$server_pid
  exec 3<"$work/server.out"
  if ! read -r -t 120 line <&3 || ! [[ "$line" =~ ^listening\ ports=([0-9]+),([0-9]+)$ ]]; then
    exec 3<&-
    abort "$way: the server did not start: ${line:-nothing}; $(tail -n 20 "$work/$way.err")"
  fi
  exec 3<&-
  "$python" "$client" --ca "$work/ca.pem" --tls 1.3 --target "${BASH_REMATCH[1]}:rsa.test" \
    --target "${BASH_REMATCH[2]}:ec.test" --count 4 --time-limit 240 --concurrency 1 >"$work/$way.out" 2>&1
  ok=$(grep -c '^ok ' "$work/$way.out")
  end_process "$server_pid"
  server_pid=""
}
python=$(command -v python3)

serve shared-config --openssl-shared-config "" OPENSSL_CONF="$work/openssl.cnf"
((ok == 4)) && pass || fail "shared config: $ok of 4 handshakes verified: $(grep -v '^ok ' "$work/shared-config.out" | head -n 3)"
grep -q "INFO  \[$way_pid\] .*Successfully logged in" "$work/engine.log" && pass ||
  fail "shared config: the server's engine did not log in"

serve by-id "" --engine-by-id OPENSSL_ENGINES="$work/engines"
((ok == 4)) && pass || fail "by id: $ok of 4 handshakes verified: $(grep -v '^ok ' "$work/by-id.out" | head -n 3)"
grep -q "INFO  \[$way_pid\] .*Successfully logged in" "$work/engine.log" && pass ||
  fail "by id: the server's engine did not log in"

serve plain-openssl-conf "" "" OPENSSL_CONF="$work/openssl.cnf"
((ok == 0)) && pass || fail "plain OPENSSL_CONF: $ok of 4 handshakes verified, though Node loads no engine so"
! grep -q "\[$way_pid\]" "$work/engine.log" && pass || fail "plain OPENSSL_CONF: the engine ran in the server"

if grep -E '^[^ ]+ (ERROR|WARN) ' "$work/engine.log" >"$work/faults.txt"; then
  fail "the engine's log holds ERROR or WARN lines:"
  cat "$work/faults.txt"
else
  pass
fi
for way in shared-config by-id; do
  if [[ -s "$work/$way.err" ]]; then
    fail "$way: the server wrote to standard error:"
    head -n 20 "$work/$way.err"
  else
    pass
  fi
done

echo "$passes passed, $failures failed"
((failures == 0))
