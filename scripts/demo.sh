#!/usr/bin/env bash
# The demo: three simulated HSMs on loopback, the web fake's cluster API
# describing them, a configuration the configuration tool writes from that
# description (--cluster-id, over TLS, with a signed request), and the openssl
# command line loading the engine, which connects to the cluster and logs in
# on every HSM. Runs on a fresh clone: it installs what it needs and builds
# the programs it uses (release preset).
#
# The simulated HSMs know one crypto user, crypto_user with the password
# demo-password, which is the demo's default QUILLON_PIN (user name, a colon,
# the password); another PIN may be given to see a refused login.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${QUILLON_JOBS:-$(nproc)}" --target quillon_openssl_engine hsm-simulator configure web-fake

engine="$PWD/build/release/src/engine/quillon_openssl_engine.so"
simulator="$PWD/build/release/tools/hsm-simulator/hsm-simulator"
configure="$PWD/build/release/src/configure/configure"
web_fake="$PWD/build/release/tools/web-fake/web-fake"
work=$(mktemp -d)
simulator_pid=""
fake_pid=""
stop() {
  for pid in "$simulator_pid" "$fake_pid"; do
    if [[ -n "$pid" ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap stop EXIT

# The simulator prints one line per HSM once it listens, then runs until it
# is stopped. Every HSM holds one P-256 key pair under handle 768 (0x300); the
# public key is written beside the PKI files. Like the HSMs of a real cluster, each has an address of its own
# and all listen on the port the configuration tool writes, 2223.
mkfifo "$work/ports"
"$simulator" --hsms 3 --dir "$work/pki" --address-base 127.0.0.2 --port-base 2223 \
  --crypto-user crypto_user:demo-password --ec-key 768 >"$work/ports" &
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

# The cluster-management API on loopback: the web fake describes one cluster
# whose HSMs are the simulated ones (and one more that is not active, which
# the tool must leave out), and accepts only requests signed with the demo's
# key.
cluster_id=cluster-demo1
key_id=AKIDQUILLONDEMO
key_secret=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
python3 - "$work/cluster-api.json" "$cluster_id" "$key_id" "$key_secret" "${addresses[@]}" <<'PY'
import json, sys
path, cluster, key_id, secret, *addresses = sys.argv[1:]
hsms = [{"HsmId": f"hsm-{i}", "TevoIp": a, "State": "ACTIVE"} for i, a in enumerate(addresses)]
hsms.append({"HsmId": "hsm-new", "TevoIp": "127.0.0.99", "State": "CREATE_IN_PROGRESS"})
spec = {"region": "us-east-1", "credentials": {key_id: secret},
        "clusters": [{"ClusterId": cluster, "State": "ACTIVE", "Hsms": hsms},
                     {"ClusterId": "cluster-other", "Hsms": [{"HsmId": "hsm-x", "TevoIp": "127.0.0.50"}]}]}
with open(path, "w") as f:
    json.dump(spec, f)
PY
mkfifo "$work/fake-url"
"$web_fake" --cluster-api "$work/cluster-api.json" --ca-out "$work/web-ca.pem" >"$work/fake-url" &
fake_pid=$!
read -r line <"$work/fake-url"
endpoint=${line#url=}
echo "cluster API: $endpoint"

# The configuration tool asks the API for the cluster's HSMs and writes the
# engine's file; the template it starts from follows the name it is called by.
config="$work/quillon-dyn.cfg"
log="$work/engine.log"
ln -s "$configure" "$work/configure-dyn"
SSL_CERT_FILE="$work/web-ca.pem" YWK_ACCESS_KEY_ID="$key_id" YWK_SECRET_ACCESS_KEY="$key_secret" \
  "$work/configure-dyn" -p "$config" --cluster-id "$cluster_id" --region us-east-1 --endpoint "$endpoint" \
  --hsm-ca-cert "$work/pki/hsm-ca.pem" \
  --server-client-cert-file "$work/pki/client-cert.pem" --server-client-key-file "$work/pki/client-key.pem" \
  --log-type file --log-file "$log" --log-level info --log-rotation never
# The simulated HSMs' certificates chain to the simulator's own CA, not to the
# trust anchors an installation ships with: the cluster names that directory.
python3 - "$config" "$work/pki/trust-anchors" <<'PY'
import json, sys
path, anchors = sys.argv[1], sys.argv[2]
with open(path) as f:
    config = json.load(f)
for entry in config["clusters"]:
    entry["cluster"]["ca_cert_path"] = anchors
with open(path, "w") as f:
    json.dump(config, f, indent=4)
PY
echo "configuration: $config"
written=$(python3 - "$config" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    config = json.load(f)
print(" ".join(sorted(s["hostname"] for e in config["clusters"] for s in e["cluster"]["servers"])))
PY
)
expected=$(printf '%s\n' "${addresses[@]}" | sort | xargs)
echo "HSMs the cluster API described and the tool wrote: $written"
if [[ "$written" != "$expected" ]]; then
  echo "demo: the configuration lists '$written', not the simulated HSMs '$expected'" >&2
  exit 1
fi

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

# Signing with a key that never leaves the HSMs. The key file a host keeps
# holds, in place of the private value, the key's reference (a marker, the
# handle 0x300 in little-endian order, markers), and the HSM key's public key.
echo "--- ECDSA signature on the HSMs ---"
public_point=$(tail -c 65 "$work/pki/ec-key-768.der" | od -An -tx1 | tr -d ' \n')
cat >"$work/ec-key.conf" <<CONF
asn1=SEQUENCE:ec_key
[ec_key]
version=INTEGER:1
priv=FORMAT:HEX,OCTETSTRING:EAFCFCEE0003000000000000EAFCFCEEEAFCFCEEEAFCFCEEEAFCFCEEEAFCFCEE
params=EXPLICIT:0,OID:prime256v1
pub=EXPLICIT:1,FORMAT:HEX,BITSTRING:$public_point
CONF
openssl asn1parse -genconf "$work/ec-key.conf" -out "$work/ec-key.der" -noout >/dev/null
openssl ec -inform DER -in "$work/ec-key.der" -out "$work/ec-key.pem" 2>/dev/null
openssl ec -pubin -inform DER -in "$work/pki/ec-key-768.der" -pubout -out "$work/ec-public.pem" 2>/dev/null
echo "key file holding the reference of HSM key 768: $work/ec-key.pem"
# An OpenSSL configuration names the engine, so that `-engine quillon` loads it
# and makes it the default for RSA and EC keys.
cat >"$work/openssl.cnf" <<CONF
openssl_conf = conf
[conf]
engines = engines
[engines]
quillon = quillon_section
[quillon_section]
engine_id = dynamic
SO_PATH = $engine
ID = quillon
LIST_ADD = 1
LOAD = EMPTY
CONF
echo "A file signed by the simulated cluster." >"$work/message.txt"
echo "+ openssl dgst -sha256 -engine quillon -sign ec-key.pem -out message.ec.sig message.txt"
OPENSSL_CONF="$work/openssl.cnf" QUILLON_CONFIG_FILENAME="$config" \
  QUILLON_PIN="${QUILLON_PIN:-crypto_user:demo-password}" \
  openssl dgst -sha256 -engine quillon -sign "$work/ec-key.pem" -out "$work/message.ec.sig" "$work/message.txt" \
  </dev/null
echo "+ openssl dgst -sha256 -verify ec-public.pem -signature message.ec.sig message.txt   (no engine)"
if openssl dgst -sha256 -verify "$work/ec-public.pem" -signature "$work/message.ec.sig" "$work/message.txt"; then
  echo "demo: the HSM's ECDSA signature verifies with the system OpenSSL and the HSM key's public key"
else
  echo "demo: the ECDSA signature did not verify" >&2
  exit 1
fi

# An RSA key pair generated on the HSMs from the command line: with
# `-engine quillon` the host makes the new RSA key with the engine's RSA
# method, whose key generation has the HSMs make the pair. The key file then
# holds the modulus and public exponent the HSMs report and, in place of the
# private exponent, the new HSM key's reference (markers and the handle), with
# zero factors; the public key is taken from it without the engine.
echo "--- RSA-2048 key pair generated on the HSMs ---"
engine_env=(OPENSSL_CONF="$work/openssl.cnf" QUILLON_CONFIG_FILENAME="$config"
  QUILLON_PIN="${QUILLON_PIN:-crypto_user:demo-password}")
echo "+ openssl genpkey -engine quillon -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa-key.pem"
if ! env "${engine_env[@]}" openssl genpkey -engine quillon -algorithm RSA -pkeyopt rsa_keygen_bits:2048 \
  -out "$work/rsa-key.pem" </dev/null; then
  echo "demo: the RSA key pair was not generated on the HSMs; engine log:" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
fi
rsa_text=$(openssl rsa -in "$work/rsa-key.pem" -noout -text)
private_exponent=$(sed -n '/^privateExponent:/,/^prime1:/p' <<<"$rsa_text" | sed '1d;$d' | tr -d ' :\n')
# The listing puts a zero byte before a value whose top bit is set.
private_exponent=${private_exponent#00}
modulus_bits=$(sed -n 's/^Private-Key: (\([0-9]*\) bit.*/\1/p' <<<"$rsa_text")
echo "key file: $work/rsa-key.pem ($modulus_bits-bit modulus)"
echo "private exponent field (the HSM key's reference): ${private_exponent:0:48}..."
if [[ "$modulus_bits" != 2048 || "$private_exponent" != eafcfcee* ]]; then
  echo "demo: the key file does not hold a 2048-bit HSM key's reference" >&2
  exit 1
fi
echo "+ openssl pkey -in rsa-key.pem -pubout -out rsa-public.pem   (no engine)"
openssl pkey -in "$work/rsa-key.pem" -pubout -out "$work/rsa-public.pem"
echo "--- RSA signature on the HSMs ---"
echo "+ openssl dgst -sha256 -engine quillon -sign rsa-key.pem -out message.rsa.sig message.txt"
if ! env "${engine_env[@]}" openssl dgst -sha256 -engine quillon -sign "$work/rsa-key.pem" \
  -out "$work/message.rsa.sig" "$work/message.txt" </dev/null; then
  echo "demo: the HSMs did not sign with the RSA key; engine log:" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
fi
echo "+ openssl dgst -sha256 -verify rsa-public.pem -signature message.rsa.sig message.txt   (no engine)"
if openssl dgst -sha256 -verify "$work/rsa-public.pem" -signature "$work/message.rsa.sig" "$work/message.txt"; then
  echo "demo: the HSM's RSA signature verifies with the system OpenSSL and the generated key's public key"
else
  echo "demo: the RSA signature did not verify" >&2
  exit 1
fi
