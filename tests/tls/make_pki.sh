#!/usr/bin/env bash
# Writes the TLS tests' certificates into the directory given: a trusted RSA
# root, server certificates of every key type it signs (PKCS #1 v1.5 and PSS
# signatures), an expired one, one from a root nobody trusts, and one from a
# root whose Ed448 signatures our crypto library cannot check.
set -euo pipefail
dir=$1
[[ -f $dir/done ]] && exit 0
# Built aside and renamed into place, so concurrent runs never see half a PKI.
work=$(mktemp -d "$dir.XXXXXX")
ext=$(mktemp)
trap 'rm -f "$ext"; rm -rf "$work"' EXIT
cd "$work"
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$ext"

root() { # name key-options...
  local name=$1
  shift
  openssl req -x509 -newkey "$@" -nodes -keyout "$name.key" -out "$name.pem" -subj "/CN=Quillon test $name" \
    -days 30 2>/dev/null
}
leaf() { # name ca days sigopt key-options...
  local name=$1 ca=$2 days=$3 sigopt=$4
  shift 4
  openssl req -new -newkey "$@" -nodes -keyout "$name.key" -subj /CN=localhost 2>/dev/null |
    openssl x509 -req -CA "$ca.pem" -CAkey "$ca.key" -days "$days" -sha256 $sigopt -extfile "$ext" \
      -out "$name.pem" 2>/dev/null
}
pss="-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest"

root ca rsa:2048
root other-ca ec -pkeyopt ec_paramgen_curve:P-256
root ed448-ca ed448
leaf rsa2048 ca 30 "" rsa:2048
leaf rsa2048-pss ca 30 "$pss" rsa:2048
leaf rsa4096 ca 30 "" rsa:4096
leaf rsa4096-pss ca 30 "$pss" rsa:4096
leaf ec256 ca 30 "" ec -pkeyopt ec_paramgen_curve:P-256
leaf ec384 ca 30 "" ec -pkeyopt ec_paramgen_curve:P-384
leaf ec521 ca 30 "" ec -pkeyopt ec_paramgen_curve:P-521
leaf ed25519 ca 30 "" ed25519
leaf expired ca -1 "" ec -pkeyopt ec_paramgen_curve:P-256
leaf untrusted other-ca 30 "" ec -pkeyopt ec_paramgen_curve:P-256
leaf ec256-by-ed448 ed448-ca 30 "" ec -pkeyopt ec_paramgen_curve:P-256
touch done
mv -T "$work" "$dir" 2>/dev/null || [[ -f $dir/done ]]
