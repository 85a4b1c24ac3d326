#!/usr/bin/env bash
# A real TLS server whose connection threads have small stacks: the system's
# stunnel with its default thread stack (64 KiB), loading the engine through
# OPENSSL_CONF with the README's openssl.cnf section, in front of three
# simulated HSMs. One service signs with an RSA-2048 key the HSMs generate,
# one with their P-256 key; each forwards to a plain backend of the test's
# own. stunnel starts five times; each time a client verifies four handshakes
# per key against the test CA (two of TLS 1.3, two of TLS 1.2, four at once;
# the key files hold references, so a signature made in software would not
# verify), and stunnel must then end on SIGTERM with status 0. Each start's
# first handshake starts the engine for real on one of stunnel's connection
# threads, beside the others. A missing stunnel fails the test.
#
# The simulator traces what its HSMs read and wrote, and the engine logs at
# DEBUG, so that a keep-alive the engine logs as failed can be told from the
# times (tests/common/keep_alive_figures.py): when the HSM read it and
# answered, and when the engine read that answer. The test prints a line of
# those figures for the whole run, and each failure's figures with its
# verdict.
#
# It runs in a network namespace of its own (ctest runs it so,
# quillon_add_test_in_network_namespace), so that the fixed ports of
# stunnel's services meet no other run on this machine.
#
#   stunnel_test.sh ENGINE_SO SIMULATOR
# QUILLON_ENGINE_PRELOAD (set by the build for a sanitized engine) is preloaded
# into stunnel, the only program here that loads the engine.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
library="$1"
simulator="$2"
client="$here/../nginx/tls_client.py"
source "$here/../../common/engine_host_files.sh"

stunnel_bin=$(command -v stunnel4 || command -v stunnel || true)
[[ -x "$stunnel_bin" ]] || abort "stunnel is not installed (scripts/install-deps.sh installs stunnel4)"

make_scratch work
simulator_pid=""
backend_pid=""
stunnel_pid=""
cleanup() {
  [[ -z "$stunnel_pid" ]] || end_process "$stunnel_pid"
  [[ -z "$backend_pid" ]] || end_process "$backend_pid"
  [[ -z "$simulator_pid" ]] || end_process "$simulator_pid"
  if ((failures != 0)) && [[ -f "$work/stunnel.log" ]]; then
    echo "--- the end of stunnel's log ---"
    tail -n 30 "$work/stunnel.log"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

start_hsm_simulators "$work" "$simulator" --trace "$work/hsm.trace" ||
  abort "the simulator did not start its three HSMs"
write_simulator_cluster_config "$work/cluster.cfg" "$work" debug
write_engine_openssl_cnf "$work/openssl.cnf" "$library"
export QUILLON_CONFIG_FILENAME="$work/cluster.cfg" QUILLON_PIN=web_user:web-pass
engine_env=(OPENSSL_CONF="$work/openssl.cnf")
[[ -z "${QUILLON_ENGINE_PRELOAD:-}" ]] || engine_env+=(LD_PRELOAD="$QUILLON_ENGINE_PRELOAD")
with_engine() { env "${engine_env[@]}" "$@"; }
make_hsm_server_keys "$work" "stunnel test CA" 2>"$work/keys.err" || abort "$(cat "$work/keys.err")"

# The backend behind both services: an HTTP answer carrying its pid, which
# the client reads as the body. It prints its port once it listens.
mkfifo "$work/backend.port"
python3 - >"$work/backend.port" <<'PY' &
import os, socketserver, sys

class Answer(socketserver.StreamRequestHandler):
    def handle(self):
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n%d\n" % os.getpid())

class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True

with Server(("127.0.0.1", 8080), Answer) as server:
    print(server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()
PY
backend_pid=$!
read -r backend_port <"$work/backend.port" || abort "the backend did not start"

rsa_port=4433
ec_port=4434
# stunnel's own defaults otherwise: its thread stack above all.
cat >"$work/stunnel.conf" <<CONF
foreground = yes
pid =
syslog = no
output = $work/stunnel.log
debug = notice
[rsa]
accept = 127.0.0.1:$rsa_port
connect = 127.0.0.1:$backend_port
cert = $work/rsa-cert.pem
key = $work/rsa-key.pem
; ECDHE only: an RSA key exchange needs a private decryption, which the engine refuses.
ciphers = ECDHE-RSA-AES128-GCM-SHA256
[ec]
accept = 127.0.0.1:$ec_port
connect = 127.0.0.1:$backend_port
cert = $work/ec-cert.pem
key = $work/ec-key.pem
ciphers = ECDHE-ECDSA-AES128-GCM-SHA256
CONF

# listens PORT: something accepts connections on PORT.
listens() { python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5).close()' "$1" 2>/dev/null; }

starts=5
pids=()
for start in $(seq 1 "$starts"); do
  : >"$work/stunnel.log"
  env "${engine_env[@]}" "$stunnel_bin" "$work/stunnel.conf" </dev/null >"$work/stunnel.out" 2>&1 &
  stunnel_pid=$!
  pids+=("$stunnel_pid")
  # Until both services accept, or stunnel has ended.
  until listens "$rsa_port" && listens "$ec_port"; do
    kill -0 "$stunnel_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "$stunnel_pid" 2>/dev/null; then
    wait "$stunnel_pid"
    status=$?
    stunnel_pid=""
    abort "start $start: stunnel ended (status $status) before it served: $(tail -n 20 "$work/stunnel.out")"
  fi
  for version in 1.3 1.2; do
    out="$work/start-$start-$version.out"
    python3 "$client" --ca "$work/ca.pem" --tls "$version" --target "$rsa_port:rsa.test" --target "$ec_port:ec.test" \
      --count 4 --concurrency 4 --time-limit 600 >"$out" 2>&1
    for port in "$rsa_port" "$ec_port"; do
      ok=$(grep -c "^ok .* port=$port version=TLSv$version " "$out")
      ((ok == 2)) && pass ||
        fail "start $start, TLS $version, port $port: $ok of 2 handshakes verified: $(grep -v '^ok ' "$out" | head -n 3)"
    done
  done
  kill -TERM "$stunnel_pid"
  wait "$stunnel_pid"
  status=$?
  stunnel_pid=""
  if ((status == 0)); then
    pass
  elif ((status > 128)); then
    fail "start $start: stunnel died of signal $((status - 128)): $(tail -n 5 "$work/stunnel.out")"
  else
    fail "start $start: stunnel ended with status $status: $(tail -n 5 "$work/stunnel.out")"
  fi
done

# Every start's engine came up in stunnel and logged in; nothing went wrong.
for pid in "${pids[@]}"; do
  grep -q "^[^ ]* INFO  \[$pid\] .*Successfully logged in" "$work/engine.log" && pass ||
    fail "stunnel $pid did not log its login to the engine's log"
done
if grep -E '^[^ ]+ (ERROR|WARN) ' "$work/engine.log" >"$work/faults.txt"; then
  fail "the engine's log holds ERROR or WARN lines:"
  cat "$work/faults.txt"
else
  pass
fi
# The simulator's HSMs are 127.0.0.2 and up (start_hsm_simulators).
python3 "$here/../../common/keep_alive_figures.py" "$work/hsm.trace" "$work/engine.log" 127.0.0.2 ||
  fail "the keep-alives' figures could not be read"

echo "$passes passed, $failures failed"
((failures == 0))
