# Sourced by the tests that run a real host with the engine: the files a user
# makes as the README shows, written once so that every test makes them alike,
# and the tally of their checks.

# The checks' tally: `pass` and `fail` count, `abort` stops the test at once
# (what follows needs what failed) with the tally's line.
failures=0
passes=0
pass() { passes=$((passes + 1)); }
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
abort() {
  echo "FAILED: $*"
  echo "$passes passed, $((failures + 1)) failed"
  exit 1
}

# make_scratch NAME: a new scratch folder, its path in the variable NAME. When
# none can be made (a full disk, say) the script ends here: with an empty path
# every "$work/..." that follows would name a file under the root.
make_scratch() {
  local made
  made=$(mktemp -d) || {
    echo "FAILED: no scratch folder could be made (mktemp -d failed)" >&2
    exit 1
  }
  printf -v "$1" '%s' "$made"
}

# write_engine_openssl_cnf FILE LIBRARY: the openssl.cnf section that loads and
# initialises the engine and makes it the default for RSA and EC keys.
write_engine_openssl_cnf() {
  cat >"$1" <<CONF
openssl_conf = openssl_init
config_diagnostics = 1

[openssl_init]
engines = engine_section

[engine_section]
quillon = quillon_section

[quillon_section]
engine_id = dynamic
SO_PATH = $2
ID = quillon
LIST_ADD = 1
LOAD = EMPTY
init = 1
default_algorithms = RSA,EC
CONF
}

# write_hsm_p256_key_file PUBLIC_DER KEY_PEM PUBLIC_PEM: the key file of the
# HSM's P-256 key with handle 0x300, whose public key (DER
# SubjectPublicKeyInfo) is PUBLIC_DER: its private value is the key's
# reference, its public key the HSM key's own. Also writes that public key as
# PEM, the verifier's. Fails when either file comes out empty.
write_hsm_p256_key_file() {
  local public_der="$1" key_pem="$2" public_pem="$3" point
  point=$(tail -c 65 "$public_der" | od -An -tx1 | tr -d ' \n')
  cat >"$key_pem.conf" <<CONF
asn1=SEQUENCE:ec_key
[ec_key]
version=INTEGER:1
priv=FORMAT:HEX,OCTETSTRING:EAFCFCEE0003000000000000EAFCFCEEEAFCFCEEEAFCFCEEEAFCFCEEEAFCFCEE
params=EXPLICIT:0,OID:prime256v1
pub=EXPLICIT:1,FORMAT:HEX,BITSTRING:$point
CONF
  openssl asn1parse -genconf "$key_pem.conf" -out "$key_pem.der" -noout >/dev/null &&
    openssl ec -inform DER -in "$key_pem.der" -out "$key_pem" 2>/dev/null &&
    openssl ec -pubin -inform DER -in "$public_der" -pubout -out "$public_pem" 2>/dev/null
  rm -f "$key_pem.conf" "$key_pem.der"
  [[ -s "$key_pem" && -s "$public_pem" ]]
}

# make_hsm_server_keys WORK CA_NAME: the keys and certificates of a TLS server
# that signs with HSM keys, in WORK: an RSA-2048 key pair generated on the HSMs
# through the engine (the caller's `with_engine`: rsa-key.pem, rsa-public.pem),
# the key file of the simulator's P-256 key 0x300 from WORK/pki/ec-key-768.der
# (ec-key.pem, ec-public.pem), and a test CA (a software key, ca.pem) that
# issues rsa-cert.pem and ec-cert.pem, for rsa.test and ec.test, carrying the
# HSM keys' public keys (each request's own signature is a throw-away key's).
# Says why on standard error and fails when a step fails.
make_hsm_server_keys() {
  local work="$1" ca_name="$2" kind
  if ! with_engine openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa-key.pem" \
    </dev/null >"$work/genpkey.out" 2>&1; then
    echo "no RSA key pair generated on the HSMs: $(cat "$work/genpkey.out")" >&2
    return 1
  fi
  openssl pkey -in "$work/rsa-key.pem" -pubout -out "$work/rsa-public.pem" 2>/dev/null
  if ! write_hsm_p256_key_file "$work/pki/ec-key-768.der" "$work/ec-key.pem" "$work/ec-public.pem"; then
    echo "no key file for the HSM's P-256 key" >&2
    return 1
  fi
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca-key.pem" \
    -out "$work/ca.pem" -subj "/CN=$ca_name" -days 2 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/throwaway.pem" \
    -out "$work/throwaway.csr" -subj "/CN=throwaway" 2>/dev/null
  for kind in rsa ec; do
    printf 'subjectAltName=DNS:%s.test\n' "$kind" >"$work/$kind.ext"
    if ! openssl x509 -req -in "$work/throwaway.csr" -force_pubkey "$work/$kind-public.pem" -subj "/CN=$kind.test" \
      -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" -CAcreateserial -days 2 -extfile "$work/$kind.ext" \
      -out "$work/$kind-cert.pem" 2>/dev/null; then
      echo "the test CA did not issue the $kind certificate" >&2
      return 1
    fi
  done
}

# start_hsm_simulators WORK COMMAND...: runs COMMAND (the simulator program,
# after a prefix such as taskset if any, with options of the caller's own)
# serving three HSMs on 127.0.0.2..4, one port for all, each holding the
# P-256 key pair 768 (0x300) and the crypto user web_user, with their PKI in
# WORK/pki. Sets simulator_pid, and servers to the cluster's server entries
# (JSON). Fails when the three HSMs have not started within 120 s.
start_hsm_simulators() {
  local work="$1" line count=0
  shift
  mkfifo "$work/listening"
  "$@" --parent $$ --hsms 3 --dir "$work/pki" --address-base 127.0.0.2 --crypto-user web_user:web-pass \
    --ec-key 768 >"$work/listening" &
  simulator_pid=$!
  servers=""
  while ((count < 3)) && read -r -t 120 line; do
    [[ "$line" =~ address=([^ ]+)\ port=([0-9]+) ]] || continue
    servers+="${servers:+,}{\"hostname\": \"${BASH_REMATCH[1]}\", \"port\": ${BASH_REMATCH[2]}, \"enable\": true}"
    count=$((count + 1))
  done <"$work/listening"
  ((count == 3))
}

# install_engine_files WORK GROUP: the files the engine reads for a host
# whose processes run as another user, in WORK/etc, readable by all but the
# client key, which GROUP reads. Fails when the key cannot be given to GROUP.
install_engine_files() {
  local work="$1" group="$2"
  mkdir -m 0755 "$work/etc" "$work/etc/trust-anchors"
  install -m 0644 "$work/pki/hsm-ca.pem" "$work/pki/client-cert.pem" "$work/etc/"
  install -m 0644 "$work/pki/trust-anchors/hsm-ca.pem" "$work/etc/trust-anchors/"
  install -m 0640 "$work/pki/client-key.pem" "$work/etc/"
  chgrp "$group" "$work/etc/client-key.pem"
}

# write_engine_cluster_config FILE WORK SERVERS LOG_FILE: the engine's
# configuration of one cluster (the SERVERS entries) with the files
# install_engine_files put in WORK/etc, logging to LOG_FILE at info.
write_engine_cluster_config() {
  local work="$2"
  cat >"$1" <<JSON
{"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "$work/etc/hsm-ca.pem",
  "ca_cert_path": "$work/etc/trust-anchors", "client_cert_path": "$work/etc/client-cert.pem",
  "client_key_path": "$work/etc/client-key.pem", "servers": [$3]}}],
 "logging": {"log_type": "file", "log_file": "$4", "log_level": "info", "log_interval": "never"}}
JSON
  chmod 0644 "$1"
}

# write_simulator_cluster_config FILE WORK [LEVEL]: the engine's configuration
# of one cluster, the SERVERS start_hsm_simulators found, with the PKI the
# simulator wrote in WORK/pki, logging to WORK/engine.log at LEVEL (info when
# not given).
write_simulator_cluster_config() {
  local work="$2" level="${3:-info}"
  cat >"$1" <<JSON
{"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "$work/pki/hsm-ca.pem",
  "ca_cert_path": "$work/pki/trust-anchors", "client_cert_path": "$work/pki/client-cert.pem",
  "client_key_path": "$work/pki/client-key.pem", "servers": [$servers]}}],
 "logging": {"log_type": "file", "log_file": "$work/engine.log", "log_level": "$level", "log_interval": "never"}}
JSON
}

# scratch_with_simulator: a scratch folder, `work`, removed when the test
# ends, however it ends, after the simulator whose pid the test puts in
# `simulator_pid` (start_hsm_simulators does) is stopped.
scratch_with_simulator() {
  make_scratch work
  simulator_pid=""
  trap '[[ -z "$simulator_pid" ]] || end_process "$simulator_pid"; rm -rf "$work"' EXIT
}

# end_process PID: SIGTERM, at most 60 s for it to end, then SIGKILL.
end_process() {
  kill -TERM "$1" 2>/dev/null || return 0
  local deadline=$((SECONDS + 60))
  while kill -0 "$1" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# system_nginx: the path of the system's nginx on standard output; fails when
# it is not installed.
system_nginx() {
  local bin
  bin=$(command -v nginx || true)
  [[ -x "$bin" ]] || bin=/usr/sbin/nginx
  [[ -x "$bin" ]] || return 1
  echo "$bin"
}

# The verifying TLS client's runs, for the tests that load a server with it:
# $client is tests/integration/nginx/tls_client.py and $work/ca.pem the CA of
# the servers' certificates.
# handshakes NAME OUTPUT CLIENT_ARGS...: runs the client, counts a pass or a failure.
handshakes() {
  local name="$1" out="$2"
  shift 2
  if python3 "$client" --ca "$work/ca.pem" "$@" >"$out" 2>&1; then
    pass
  else
    fail "$name: $(grep -v '^ok ' "$out" | head -n 5)"
  fi
}
# count_ok OUTPUT PATTERN: handshakes that went through and match PATTERN.
count_ok() { grep -c "^ok .* $2" "$1"; }
# ok_lines_at_least OUTPUT N: N handshakes through at least (OUTPUT may not exist yet).
ok_lines_at_least() {
  local lines
  lines=$(grep -c '^ok ' "$1" 2>/dev/null)
  ((${lines:-0} >= $2))
}
