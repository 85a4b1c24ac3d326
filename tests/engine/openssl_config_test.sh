#!/usr/bin/env bash
# The engine loaded by an OpenSSL configuration file alone, as the README shows
# it: the dynamic ENGINE given the library's path and the id "quillon",
# initialised, and made the default for RSA and EC keys. The openssl command
# line, with no engine option, then signs with keys held by three simulated
# HSMs, and the system OpenSSL verifies each signature with the HSM key's own
# public key (a signature made in software with the key file's reference
# bytes would not verify). The common form that names the library with
# `dynamic_path` binds the engine with no id, which the engine refuses; with
# `config_diagnostics = 1` OpenSSL stops there instead of going on without it.
set -uo pipefail
library="$1"
simulator="$2"
source "$(dirname "$0")/openssl_test_harness.sh"

# Three simulated HSMs, each holding the P-256 key pair 768 (0x300); each
# prints a line once it listens.
mkfifo "$scratch/listening"
"$simulator" --parent $$ --hsms 3 --dir "$scratch/pki" --address-base 127.0.0.2 --crypto-user cnf_user:cnf-pass \
  --ec-key 768 >"$scratch/listening" &
simulator_pid=$!
servers=""
count=0
while ((count < 3)) && read -r line; do
  [[ "$line" =~ address=([^ ]+)\ port=([0-9]+) ]] || continue
  servers+="${servers:+,}{\"hostname\": \"${BASH_REMATCH[1]}\", \"port\": ${BASH_REMATCH[2]}, \"enable\": true}"
  count=$((count + 1))
done <"$scratch/listening"
if ((count < 3)); then
  echo "FAILED: the simulator did not start its three HSMs"
  exit 1
fi
cat >"$scratch/cluster.cfg" <<JSON
{"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "$scratch/pki/hsm-ca.pem",
  "ca_cert_path": "$scratch/pki/trust-anchors", "client_cert_path": "$scratch/pki/client-cert.pem",
  "client_key_path": "$scratch/pki/client-key.pem", "servers": [$servers]}}],
 "logging": {"log_type": "file", "log_file": "$scratch/engine.log", "log_level": "info", "log_interval": "never"}}
JSON

# The key file of the existing HSM key 768, made as the README shows: the
# private value is the key's reference, the public key the HSM key's own.
write_hsm_p256_key_file "$scratch/pki/ec-key-768.der" "$scratch/ec-key.pem" "$scratch/ec-public.pem" || {
  echo "FAILED: no key file for the HSM's P-256 key"
  exit 1
}
echo "signed through the configuration" >"$scratch/data.txt"

# The section that works.
write_engine_openssl_cnf "$scratch/openssl.cnf" "$library"
# An openssl command run with an OpenSSL configuration ($1) and the engine's
# own configuration and login.
with_config() {
  local config="$1"
  shift
  (
    export OPENSSL_CONF="$config" QUILLON_CONFIG_FILENAME="$scratch/cluster.cfg" QUILLON_PIN=cnf_user:cnf-pass
    with_engine "$@"
  )
}

out=$(with_config "$scratch/openssl.cnf" openssl dgst -sha256 -sign "$scratch/ec-key.pem" \
  -out "$scratch/data.ec.sig" "$scratch/data.txt" 2>&1 </dev/null && echo "signed: yes")
check "signs with the EC key through the configuration" "$out" "signed: yes"
out=$(openssl dgst -sha256 -verify "$scratch/ec-public.pem" -signature "$scratch/data.ec.sig" "$scratch/data.txt" 2>&1)
check "the ECDSA signature verifies with the HSM key's public key" "$out" "Verified OK"

# RSA too: a key pair generated on the HSMs, then a signature with it.
out=$(with_config "$scratch/openssl.cnf" openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 \
  -out "$scratch/rsa-key.pem" 2>&1 </dev/null && echo "generated: yes")
check "generates an RSA key pair on the HSMs through the configuration" "$out" "generated: yes"
out=$(openssl rsa -in "$scratch/rsa-key.pem" -noout -text 2>&1)
check "the RSA key file holds an HSM key's reference" "$out" "00:ea:fc:fc:ee:ea:fc:fc:ee"
openssl pkey -in "$scratch/rsa-key.pem" -pubout -out "$scratch/rsa-public.pem" 2>/dev/null
out=$(with_config "$scratch/openssl.cnf" openssl dgst -sha256 -sign "$scratch/rsa-key.pem" \
  -out "$scratch/data.rsa.sig" "$scratch/data.txt" 2>&1 </dev/null && echo "signed: yes")
check "signs with the RSA key through the configuration" "$out" "signed: yes"
out=$(openssl dgst -sha256 -verify "$scratch/rsa-public.pem" -signature "$scratch/data.rsa.sig" "$scratch/data.txt" 2>&1)
check "the RSA signature verifies with the generated key's public key" "$out" "Verified OK"

# The common form: no id reaches the engine, which refuses to bind; OpenSSL,
# told to report configuration errors, stops before it signs anything.
cat >"$scratch/dynamic_path.cnf" <<CONF
openssl_conf = openssl_init
config_diagnostics = 1

[openssl_init]
engines = engine_section

[engine_section]
quillon = quillon_section

[quillon_section]
dynamic_path = $library
default_algorithms = RSA,EC
CONF
rm -f "$scratch/data.refused.sig"
out=$(with_config "$scratch/dynamic_path.cnf" openssl dgst -sha256 -sign "$scratch/ec-key.pem" \
  -out "$scratch/data.refused.sig" "$scratch/data.txt" 2>&1 </dev/null || echo "status: failed")
check "the engine refuses to bind without an id" "$out" "[Internal Error] Do not expect Engine ID to be NULL"
check "openssl stops on the configuration error" "$out" "status: failed"
if [[ -s "$scratch/data.refused.sig" ]]; then
  echo "FAILED: a signature was written although the engine could not be loaded"
  failures=$((failures + 1))
else
  passes=$((passes + 1))
fi

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
