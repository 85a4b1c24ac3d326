#!/usr/bin/env bash
# The demo: three simulated HSMs on loopback, a configuration naming them, and
# the openssl command line loading the engine, which connects to the cluster
# and logs in on every HSM. Runs on a fresh clone: it installs what it needs
# and builds the two programs it uses (release preset).
#
# QUILLON_PIN (user name, a colon, the password) may be given; the simulated
# HSMs accept the demo's default.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quillon_openssl_engine hsm-simulator

engine="$PWD/build/release/src/engine/quillon_openssl_engine.so"
simulator="$PWD/build/release/tools/hsm-simulator/hsm-simulator"
work=$(mktemp -d)
simulator_pid=""
stop() {
  if [[ -n "$simulator_pid" ]]; then
    kill "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT

# The simulator prints one line per HSM once it listens, then runs until it
# is stopped.
mkfifo "$work/ports"
"$simulator" --hsms 3 --dir "$work/pki" >"$work/ports" &
simulator_pid=$!
servers=()
while ((${#servers[@]} < 3)) && read -r line; do
  [[ "$line" =~ address=([^ ]+)\ port=([0-9]+) ]] || continue
  servers+=("{\"hostname\": \"${BASH_REMATCH[1]}\", \"port\": ${BASH_REMATCH[2]}, \"enable\": true}")
  echo "simulated HSM: $line"
done <"$work/ports"
if ((${#servers[@]} < 3)); then
  echo "demo: the simulator did not start its three HSMs" >&2
  exit 1
fi

# Until the configure tool writes it, the configuration is written here from
# what the simulator printed and the PKI it generated.
config="$work/quillon-dyn.cfg"
log="$work/engine.log"
(
  IFS=,
  cat >"$config" <<JSON
{
  "clusters": [{
    "type": "qv1",
    "cluster": {
      "hsm_ca_file": "$work/pki/hsm-ca.pem",
      "ca_cert_path": "$work/pki/hsm-ca.pem",
      "client_cert_path": "$work/pki/client-cert.pem",
      "client_key_path": "$work/pki/client-key.pem",
      "servers": [${servers[*]}]
    }
  }],
  "logging": {"log_type": "file", "log_file": "$log", "log_level": "info", "log_interval": "never"}
}
JSON
)
echo "configuration: $config"

echo "+ openssl engine -t -c -pre SO_PATH:$engine -pre ID:quillon -pre LOAD dynamic"
status=0
output=$(QUILLON_CONFIG_FILENAME="$config" QUILLON_PIN="${QUILLON_PIN:-crypto_user:demo-password}" \
  openssl engine -t -c -pre "SO_PATH:$engine" -pre ID:quillon -pre LOAD dynamic 2>&1 </dev/null) || status=$?
echo "$output"
echo "--- engine log ---"
cat "$log" 2>/dev/null || true

if [[ $status -eq 0 ]] && grep -qF "[ available ]" <<<"$output" && grep -qF "Successfully logged in" "$log"; then
  echo "demo: the engine connected to the three HSMs and logged in"
else
  echo "demo: the engine did not come up (see above)" >&2
  exit 1
fi
