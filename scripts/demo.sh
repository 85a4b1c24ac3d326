#!/usr/bin/env bash
# The demo: three simulated HSMs on loopback, a configuration naming them, and
# the openssl command line loading the engine, which connects to the cluster
# and logs in on every HSM. Runs on a fresh clone: it installs what it needs
# and builds the two programs it uses (release preset).
#
# The simulated HSMs know one crypto user, crypto_user with the password
# demo-password, which is the demo's default QUILLON_PIN (user name, a colon,
# the password); another PIN may be given to see a refused login.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quillon_openssl_engine hsm-simulator configure

engine="$PWD/build/release/src/engine/quillon_openssl_engine.so"
simulator="$PWD/build/release/tools/hsm-simulator/hsm-simulator"
configure="$PWD/build/release/src/configure/configure"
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
# is stopped. Like the HSMs of a real cluster, each has an address of its own
# and all listen on the port the configuration tool writes, 2223.
mkfifo "$work/ports"
"$simulator" --hsms 3 --dir "$work/pki" --address-base 127.0.0.2 --port-base 2223 \
  --crypto-user crypto_user:demo-password >"$work/ports" &
simulator_pid=$!
addresses=()
while ((${#addresses[@]} < 3)) && read -r line; do
  [[ "$line" =~ address=([^ ]+)\ port=([0-9]+) ]] || continue
  addresses+=("${BASH_REMATCH[1]}")
  echo "simulated HSM: $line"
done <"$work/ports"
if ((${#addresses[@]} < 3)); then
  echo "demo: the simulator did not start its three HSMs (is port 2223 free on 127.0.0.2-4?)" >&2
  exit 1
fi

# The configuration tool writes the engine's file; the template it starts from
# follows the name it is called by.
config="$work/quillon-dyn.cfg"
log="$work/engine.log"
ln -s "$configure" "$work/configure-dyn"
"$work/configure-dyn" -p "$config" -a "${addresses[@]}" \
  --hsm-ca-cert "$work/pki/hsm-ca.pem" \
  --client-cert-hsm-tls-file "$work/pki/client-cert.pem" --client-key-hsm-tls-file "$work/pki/client-key.pem" \
  --log-type file --log-file "$log" --log-level info --log-rotation never
echo "configuration: $config"

echo "+ openssl engine -t -c -pre SO_PATH:$engine -pre ID:quillon -pre LOAD dynamic"
status=0
output=$(QUILLON_CONFIG_FILENAME="$config" QUILLON_PIN="${QUILLON_PIN:-crypto_user:demo-password}" \
  openssl engine -t -c -pre "SO_PATH:$engine" -pre ID:quillon -pre LOAD dynamic 2>&1 </dev/null) || status=$?
echo "$output"
echo "--- engine log ---"
cat "$log" 2>/dev/null || true

# The cluster login is refused as a whole when any HSM refuses it, so one
# "Successfully logged in" with no failed HSM means every HSM accepted it.
ok=1
[[ $status -eq 0 ]] && grep -qF "[ available ]" <<<"$output" || ok=0
logged_in=0
grep -qF "Successfully logged in" "$log" 2>/dev/null && ! grep -qF "Failed to login to HSM" "$log" && logged_in=1
pin=${QUILLON_PIN:-crypto_user:demo-password}
user=${pin%%:*}
unset pin
echo "--- per HSM ---"
for address in "${addresses[@]}"; do
  if grep -qF "HSM $address:2223 is connected and ready" "$log" 2>/dev/null && ((logged_in)); then
    echo "HSM $address:2223: connected, logged in as $user"
  else
    echo "HSM $address:2223: NOT connected and logged in"
    ok=0
  fi
done
if ((ok)); then
  echo "demo: the engine connected to the three HSMs and logged in on each"
else
  echo "demo: the engine did not come up (see above)" >&2
  exit 1
fi
