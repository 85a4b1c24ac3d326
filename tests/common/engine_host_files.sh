# Sourced by the tests that run a real host with the engine: the files a user
# makes as the README shows, written once so that every test makes them alike.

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
