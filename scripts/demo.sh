#!/usr/bin/env bash
# The demo: three simulated HSMs on loopback, the web fake's cluster API
# describing them, a configuration the configuration tool writes from that
# description (--cluster-id, over TLS, with a signed request), and the openssl
# command line signing through the engine, which it loads from an openssl.cnf
# section: the README's safe form (init = 1, config_diagnostics = 1), under
# which openssl stops when the engine cannot start instead of signing in
# software. Runs on a fresh clone: it installs what it needs and builds the
# programs it uses (release preset), quietly unless that fails; it ends with a
# summary.
#
# The simulated HSMs know one crypto user, crypto_user with the password
# demo-password, which is the demo's default QUILLON_PIN (user name, a colon,
# the password); another PIN may be given to see a refused login.
# QUILLON_DEMO_BUILD names a build directory whose programs are used as they
# are (nothing is installed or built); QUILLON_ENGINE_PRELOAD, libraries the
# engine needs preloaded into openssl (a sanitizer build's runtime).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -n "${QUILLON_DEMO_BUILD:-}" ]]; then
  build=$(cd "$QUILLON_DEMO_BUILD" && pwd)
else
  build="$PWD/build/release"
  build_log=$(mktemp)
  echo "demo: installing the packages and building the release programs (quiet; log: $build_log)"
  if ! {
    bash scripts/install-deps.sh --demo &&
      cmake --preset release &&
      cmake --build --preset release -j "${QUILLON_JOBS:-$(nproc)}" \
        --target quillon_openssl_engine hsm-simulator configure web-fake
  } >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    echo "demo: the build failed (above, the end of its log; all of it in $build_log)" >&2
    exit 1
  fi
  rm -f "$build_log"
fi

engine="$build/src/engine/quillon_openssl_engine.so"
simulator="$build/tools/hsm-simulator/hsm-simulator"
configure="$build/src/configure/configure"
web_fake="$build/tools/web-fake/web-fake"
pin=${QUILLON_PIN:-crypto_user:demo-password}
user=${pin%%:*}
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

# The engine's log, for when a step fails.
log="$work/engine.log"
fail() {
  echo "demo: $1" >&2
  if [[ -s "$log" ]]; then
    echo "--- the end of the engine's log ---" >&2
    tail -n 20 "$log" >&2
  fi
  exit 1
}

# openssl with the engine's settings: the OpenSSL configuration that loads the
# engine, the engine's own configuration file and the login.
engine_openssl() {
  env OPENSSL_CONF="$work/openssl.cnf" QUILLON_CONFIG_FILENAME="$config" QUILLON_PIN="$pin" \
    ${QUILLON_ENGINE_PRELOAD:+LD_PRELOAD="$QUILLON_ENGINE_PRELOAD"} openssl "$@" </dev/null
}

# The simulator prints one line per HSM once it listens, then runs until it
# is stopped. Every HSM holds one P-256 key pair under handle 768 (0x300); the
# public key is written beside the PKI files. Like the HSMs of a real cluster,
# each has an address of its own and all listen on the port the configuration
# tool writes, 2223.
mkfifo "$work/ports"
"$simulator" --hsms 3 --dir "$work/pki" --address-base 127.0.0.2 --port-base 2223 \
  --crypto-user crypto_user:demo-password --ec-key 768 >"$work/ports" &
simulator_pid=$!
addresses=()
while ((${#addresses[@]} < 3)) && read -r line; do
  [[ "$line" =~ address=([^ ]+)\ port=([0-9]+) ]] || continue
  addresses+=("${BASH_REMATCH[1]}")
done <"$work/ports"
if ((${#addresses[@]} < 3)); then
  fail "the simulator did not start its three HSMs (is port 2223 free on 127.0.0.2-4?)"
fi
echo "demo: three simulated HSMs listen on ${addresses[*]}, port 2223"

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
echo "demo: the cluster-management API (web fake) answers at $endpoint"

# The configuration tool asks the API for the cluster's HSMs and writes the
# engine's file; the template it starts from follows the name it is called by.
config="$work/quillon-dyn.cfg"
ln -s "$configure" "$work/configure-dyn"
echo "+ configure-dyn --cluster-id $cluster_id --region us-east-1 --endpoint $endpoint --hsm-ca-cert pki/hsm-ca.pem" \
  "--server-client-cert-file pki/client-cert.pem --server-client-key-file pki/client-key.pem" \
  "--log-type file --log-file engine.log --log-level info --log-rotation never"
SSL_CERT_FILE="$work/web-ca.pem" YWK_ACCESS_KEY_ID="$key_id" YWK_SECRET_ACCESS_KEY="$key_secret" \
  "$work/configure-dyn" -p "$config" --cluster-id "$cluster_id" --region us-east-1 --endpoint "$endpoint" \
  --hsm-ca-cert "$work/pki/hsm-ca.pem" \
  --server-client-cert-file "$work/pki/client-cert.pem" --server-client-key-file "$work/pki/client-key.pem" \
  --log-type file --log-file "$log" --log-level info --log-rotation never ||
  fail "configure-dyn did not write the configuration"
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
written=$(python3 - "$config" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    config = json.load(f)
print(" ".join(sorted(s["hostname"] for e in config["clusters"] for s in e["cluster"]["servers"])))
PY
)
expected=$(printf '%s\n' "${addresses[@]}" | sort | xargs)
[[ "$written" == "$expected" ]] || fail "the configuration lists '$written', not the simulated HSMs '$expected'"

# The README's section of an OpenSSL configuration file: it loads the engine,
# initialises it (init = 1: it connects to the cluster and logs in) and makes
# it the default for RSA and EC keys, so that openssl signs with HSM keys
# without an engine option. With config_diagnostics = 1 openssl stops when the
# engine cannot start, instead of going on without it.
cat >"$work/openssl.cnf" <<CONF
openssl_conf = openssl_init
config_diagnostics = 1

[openssl_init]
engines = engine_section

[engine_section]
quillon = quillon_section

[quillon_section]
engine_id = dynamic
SO_PATH = $engine
ID = quillon
LIST_ADD = 1
LOAD = EMPTY
init = 1
default_algorithms = RSA,EC
CONF

echo "+ OPENSSL_CONF=openssl.cnf openssl engine -t quillon"
engine_check=$(engine_openssl engine -t quillon 2>&1) || fail "the engine did not start: $engine_check"
grep -qF "[ available ]" <<<"$engine_check" || fail "the engine is not available: $engine_check"
# The cluster login is refused as a whole when any HSM refuses it, so one
# "Successfully logged in" with no failed HSM means every HSM accepted it.
grep -qF "Successfully logged in" "$log" && ! grep -qF "Failed to login to HSM" "$log" ||
  fail "the engine did not log in on the HSMs"
for address in "${addresses[@]}"; do
  grep -qF "HSM $address:2223 is connected and ready" "$log" || fail "the engine did not connect to $address:2223"
done

# Signing with a key that never leaves the HSMs. The key file a host keeps
# holds, in place of the private value, the key's reference (a marker, the
# handle 0x300 in little-endian order, markers), and the HSM key's public key.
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
echo "A file signed by the simulated cluster." >"$work/message.txt"
echo "+ OPENSSL_CONF=openssl.cnf openssl dgst -sha256 -sign ec-key.pem -out message.ec.sig message.txt"
engine_openssl dgst -sha256 -sign "$work/ec-key.pem" -out "$work/message.ec.sig" "$work/message.txt" ||
  fail "the HSMs did not sign with the EC key"
echo "+ openssl dgst -sha256 -verify ec-public.pem -signature message.ec.sig message.txt   (no engine)"
openssl dgst -sha256 -verify "$work/ec-public.pem" -signature "$work/message.ec.sig" "$work/message.txt" \
  >/dev/null || fail "the ECDSA signature did not verify"

# An RSA key pair generated on the HSMs: with the engine the default for RSA
# keys, openssl makes the new key with the engine's RSA method, whose key
# generation has the HSMs make the pair. The key file then holds the modulus
# and public exponent the HSMs report and, in place of the private exponent,
# the new HSM key's reference (markers and the handle), with zero factors;
# the public key is taken from it without the engine.
echo "+ OPENSSL_CONF=openssl.cnf openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa-key.pem"
engine_openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa-key.pem" ||
  fail "the RSA key pair was not generated on the HSMs"
rsa_text=$(openssl rsa -in "$work/rsa-key.pem" -noout -text)
private_exponent=$(sed -n '/^privateExponent:/,/^prime1:/p' <<<"$rsa_text" | sed '1d;$d' | tr -d ' :\n')
# The listing puts a zero byte before a value whose top bit is set.
private_exponent=${private_exponent#00}
modulus_bits=$(sed -n 's/^Private-Key: (\([0-9]*\) bit.*/\1/p' <<<"$rsa_text")
if [[ "$modulus_bits" != 2048 || "$private_exponent" != eafcfcee* ]]; then
  fail "the key file does not hold a 2048-bit HSM key's reference"
fi
openssl pkey -in "$work/rsa-key.pem" -pubout -out "$work/rsa-public.pem"
echo "+ OPENSSL_CONF=openssl.cnf openssl dgst -sha256 -sign rsa-key.pem -out message.rsa.sig message.txt"
engine_openssl dgst -sha256 -sign "$work/rsa-key.pem" -out "$work/message.rsa.sig" "$work/message.txt" ||
  fail "the HSMs did not sign with the RSA key"
echo "+ openssl dgst -sha256 -verify rsa-public.pem -signature message.rsa.sig message.txt   (no engine)"
openssl dgst -sha256 -verify "$work/rsa-public.pem" -signature "$work/message.rsa.sig" "$work/message.txt" \
  >/dev/null || fail "the RSA signature did not verify"

# What the safe section is for: with the engine unable to start (here, its
# configuration file missing), openssl stops and signs nothing, where the
# unsafe forms would sign in software with the key file's reference bytes.
refused=0
config="$work/missing.cfg" engine_openssl dgst -sha256 -sign "$work/ec-key.pem" -out "$work/refused.sig" \
  "$work/message.txt" >/dev/null 2>&1 || refused=$?
if ((refused == 0)) || [[ -s "$work/refused.sig" ]]; then
  fail "openssl signed although the engine could not start"
fi

cat <<SUMMARY

demo summary
  ran:      three simulated HSMs (${addresses[*]}, port 2223) and a cluster-management API (the web fake);
            configure-dyn looked cluster $cluster_id up and wrote the engine's configuration with its three
            active HSMs; openssl loaded the engine from openssl.cnf (init = 1, config_diagnostics = 1), which
            connected to the three HSMs and logged in on each as $user
  signed:   message.txt with the P-256 key 0x300 the HSMs hold (ECDSA), and with an RSA-2048 key pair the HSMs
            generated (PKCS#1 v1.5); the keys never left the HSMs
  verified: both signatures, by the system OpenSSL without the engine, with each key's public key
  refused:  with the engine unable to start, openssl stopped (status $refused) and wrote no signature
SUMMARY
