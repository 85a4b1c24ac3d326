#!/usr/bin/env bash
# The openssl command line loads the engine through the dynamic ENGINE, binds
# it, initialises it against three simulated HSMs (connecting and logging in
# on each), fails cleanly where no cluster can be had, and unloads it again.
set -uo pipefail
library="$1"
simulator="$2"
source "$(dirname "$0")/openssl_test_harness.sh"

cat >"$scratch/one.cfg" <<JSON
{"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/nonexistent/customerCA.crt",
  "servers": [{"hostname": "127.0.0.2", "port": 2223, "enable": false}]}}],
 "logging": {"log_type": "file", "log_file": "$scratch/engine.log", "log_level": "debug", "log_interval": "never"}}
JSON
cat >"$scratch/none.cfg" <<JSON
{"clusters": [], "logging": {"log_type": "term", "log_level": "error"}}
JSON


run_engine() {
  # OpenSSL 3 takes the options before the engine name.
  QUILLON_CONFIG_FILENAME="$1" with_engine openssl engine -t -c -pre "SO_PATH:$library" -pre ID:quillon \
    -pre LOAD dynamic 2>&1 </dev/null
}

# Credentials are checked before any cluster is connected: with them, the
# configuration's fault is the one told.
out=$(QUILLON_PIN=cli_user:cli-pass run_engine "$scratch/one.cfg")
status=$?
check "loads under the given id" "$out" "(quillon) Quillon OpenSSL Engine"
check "offers RSA" "$out" " [RSA]"
check "reports why it is unavailable" "$out" \
  "Failed to initialize OpenSSL engine, Internal Error: Need at least 1 HSMs, but 0 HSMs provided (the one server in the configuration is disabled)"
check "is unavailable" "$out" "[ unavailable ]"
if [[ $status -ne 0 && $status -ne 1 ]]; then
  echo "FAILED: openssl ended with status $status (a crash?)"
  failures=$((failures + 1))
fi
# destroy_engine stops logging on its way out, so its last line written is
# the finalisation it started.
if [[ -f "$scratch/engine.log" ]] && grep -q "destroy_engine is invoked" "$scratch/engine.log" &&
  grep -q "Finalizing Runtime" "$scratch/engine.log"; then
  passes=$((passes + 1))
else
  echo "FAILED: the engine was not destroyed cleanly; log:"
  cat "$scratch/engine.log" 2>/dev/null
  failures=$((failures + 1))
fi

# Three simulated HSMs: each prints a line once it listens.
mkfifo "$scratch/listening"
"$simulator" --parent $$ --hsms 3 --dir "$scratch/pki" --address-base 127.0.0.2 --crypto-user cli_user:cli-pass \
  --ec-key 768 >"$scratch/listening" &
simulator_pid=$!
servers=""
port=""
count=0
while ((count < 3)) && read -r line; do
  [[ "$line" =~ address=([^ ]+)\ port=([0-9]+) ]] || continue
  servers+="${servers:+,}{\"hostname\": \"${BASH_REMATCH[1]}\", \"port\": ${BASH_REMATCH[2]}, \"enable\": true}"
  port=${BASH_REMATCH[2]}
  count=$((count + 1))
done <"$scratch/listening"
if ((count < 3)); then
  echo "FAILED: the simulator did not start its three HSMs"
  failures=$((failures + 1))
else
  cat >"$scratch/cluster.cfg" <<JSON
{"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "$scratch/pki/hsm-ca.pem",
  "ca_cert_path": "$scratch/pki/trust-anchors", "client_cert_path": "$scratch/pki/client-cert.pem",
  "client_key_path": "$scratch/pki/client-key.pem", "servers": [$servers]}}],
 "logging": {"log_type": "file", "log_file": "$scratch/cluster.log", "log_level": "info", "log_interval": "never"}}
JSON
  out=$(QUILLON_PIN=cli_user:cli-pass run_engine "$scratch/cluster.cfg")
  check "logs in on the simulated cluster" "$out" "[ available ]"
  cluster_log=$(cat "$scratch/cluster.log" 2>/dev/null)
  for address in 127.0.0.2 127.0.0.3 127.0.0.4; do
    check "connects $address" "$cluster_log" "HSM $address:$port is connected and ready"
  done
  check "logs in" "$cluster_log" "Successfully logged in"

  # A key file as a host keeps an engine key: the private value is the
  # reference of the HSM key 768 (0x300), the public key the HSM key's own.
  write_hsm_p256_key_file "$scratch/pki/ec-key-768.der" "$scratch/ec-key.pem" "$scratch/ec-public.pem"
  # The engine named by an OpenSSL configuration, so that `-engine quillon`
  # finds it and makes it the default for RSA and EC keys.
  cat >"$scratch/openssl.cnf" <<CONF
openssl_conf = conf
[conf]
engines = engines
[engines]
quillon = quillon_section
[quillon_section]
engine_id = dynamic
SO_PATH = $library
ID = quillon
LIST_ADD = 1
LOAD = EMPTY
CONF
  echo "signed on the HSMs" >"$scratch/data.txt"
  # The signature's run logs into a file of its own, at the default level.
  sed 's/cluster\.log", "log_level": "info"/sign.log"/' "$scratch/cluster.cfg" >"$scratch/sign.cfg"
  out=$(OPENSSL_CONF="$scratch/openssl.cnf" QUILLON_CONFIG_FILENAME="$scratch/sign.cfg" QUILLON_PIN=cli_user:cli-pass \
    with_engine openssl dgst -sha256 -engine quillon -sign "$scratch/ec-key.pem" -out "$scratch/data.sig" \
    "$scratch/data.txt" 2>&1 </dev/null)
  check "signs with the engine" "$out" 'Engine "quillon" set.'
  # Start-up, signature and the engine's finish at the program's end are
  # all normal: not one fault is logged, the links' ends at shutdown and a
  # keep-alive answered after nobody waited for it included.
  sign_log=$(cat "$scratch/sign.log" 2>/dev/null)
  check "the signature's run is logged" "$sign_log" "Successfully logged in"
  if grep -qE '^\S+ (ERROR|WARN) ' <<<"$sign_log"; then
    echo "FAILED: a clean signature logged faults:"
    grep -E '^\S+ (ERROR|WARN) ' <<<"$sign_log"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
  # Verified by the system OpenSSL alone, without the engine.
  out=$(openssl dgst -sha256 -verify "$scratch/ec-public.pem" -signature "$scratch/data.sig" \
    "$scratch/data.txt" 2>&1)
  check "the ECDSA signature verifies with the HSM key's public key" "$out" "Verified OK"

  # An RSA key pair generated on the HSMs from the command line: the key file
  # holds, in place of the private exponent, the new HSM key's reference, and
  # the HSMs sign with it; the system OpenSSL verifies with its public key.
  out=$(OPENSSL_CONF="$scratch/openssl.cnf" QUILLON_CONFIG_FILENAME="$scratch/cluster.cfg" QUILLON_PIN=cli_user:cli-pass \
    with_engine openssl genpkey -engine quillon -algorithm RSA -pkeyopt rsa_keygen_bits:2048 \
    -out "$scratch/rsa-key.pem" 2>&1 </dev/null && echo "generated: yes")
  check "generates an RSA key pair with the engine" "$out" "generated: yes"
  out=$(openssl rsa -in "$scratch/rsa-key.pem" -noout -text 2>&1)
  check "the RSA key is 2048 bits" "$out" "Private-Key: (2048 bit"
  check "the private exponent is the HSM key's reference" "$out" "00:ea:fc:fc:ee:ea:fc:fc:ee"
  check "the factors are zero" "$out" "prime1: 0"
  openssl pkey -in "$scratch/rsa-key.pem" -pubout -out "$scratch/rsa-public.pem" 2>/dev/null
  out=$(OPENSSL_CONF="$scratch/openssl.cnf" QUILLON_CONFIG_FILENAME="$scratch/cluster.cfg" QUILLON_PIN=cli_user:cli-pass \
    with_engine openssl dgst -sha256 -engine quillon -sign "$scratch/rsa-key.pem" -out "$scratch/data.rsa.sig" \
    "$scratch/data.txt" 2>&1 </dev/null && echo "signed: yes")
  check "signs with the generated RSA key" "$out" "signed: yes"
  out=$(openssl dgst -sha256 -verify "$scratch/rsa-public.pem" -signature "$scratch/data.rsa.sig" \
    "$scratch/data.txt" 2>&1)
  check "the RSA signature verifies with the generated key's public key" "$out" "Verified OK"

  out=$(QUILLON_PIN=cli_user:wrong run_engine "$scratch/cluster.cfg")
  check "refuses a wrong password" "$out" \
    "Failed to initialize OpenSSL engine, Internal Error: Incorrect authentication credentials"
  check "is then unavailable" "$out" "[ unavailable ]"
fi

out=$(QUILLON_PIN=cli_user:cli-pass run_engine "$scratch/none.cfg")
check "no cluster" "$out" \
  "Failed to initialize OpenSSL engine, Internal Error: Expect exactly one cluster to be provided, but found 0 clusters"

# A configuration the engine cannot read: the failure line as it always was,
# and on the next line of standard error the file and what is wrong with it,
# without the file's own text (a file named by mistake may hold a key) or
# the PIN.
printf '{"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/opt/M4rker-file-text' >"$scratch/truncated.cfg"
printf -- '-----BEGIN PRIVATE KEY-----\nM4rker-file-text\n-----END PRIVATE KEY-----\n' >"$scratch/key.pem"
unreadable_cases=(
  "$scratch/absent.cfg|was not found"
  "$scratch/truncated.cfg|is not a valid configuration: syntax error while parsing value - invalid string: missing closing quote at line 1 column"
  "$scratch/key.pem|is not a valid configuration: syntax error while parsing value - invalid number; expected digit after '-' at line 1 column"
)
for entry in "${unreadable_cases[@]}"; do
  file=${entry%%|*}
  problem=${entry#*|}
  QUILLON_CONFIG_FILENAME="$file" QUILLON_PIN=cli_user:M4rker-pin with_engine openssl engine -t -c \
    -pre "SO_PATH:$library" -pre ID:quillon -pre LOAD dynamic >/dev/null 2>"$scratch/stderr" </dev/null
  err=$(cat "$scratch/stderr")
  failed_line="Failed to initialize OpenSSL engine, Internal Error: Error when initializing configuration"
  check "unreadable configuration ${file##*/}" "$err" "$failed_line"
  next=$(grep -A1 -F -- "$failed_line" <<<"$err" | sed -n 2p)
  check "the reason for ${file##*/}" "$next" "Configuration file $file $problem"
  if grep -q "M4rker" <<<"$err"; then
    echo "FAILED: the reason for ${file##*/} shows the file's text or the PIN:"
    echo "$err"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
done

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
