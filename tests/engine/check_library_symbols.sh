#!/usr/bin/env bash
# The engine library's dynamic interface: exactly the engine entry points are
# exported, no OpenSSL function is left for the host to supply, and no
# OpenSSL library is a dependency.
#   check_library_symbols.sh LIBRARY EXPORT...
# The exports are the rows of src/engine/export_list.hpp, which CMake passes on.
set -euo pipefail
library="$1"
shift
if (($# == 0)); then
  echo "no export names given"
  exit 1
fi
expected=$(printf '%s\n' "$@" | sort)

exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [[ "$exported" != "$expected" ]]; then
  echo "exported symbols differ from the engine entry points:"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi

openssl_names='^(ENGINE_|RSA_|EC_|ECDSA_|BN_|ERR_|OPENSSL_|OpenSSL_|CRYPTO_|EVP_|i2d_|d2i_|SSL_|X509_|PEM_|ASN1_|OSSL_)'
undefined=$(nm -D --undefined-only "$library" | awk '{print $2}' | sed 's/@.*//' | grep -E "$openssl_names" || true)
if [[ -n "$undefined" ]]; then
  echo "OpenSSL functions left undefined (they would bind to the host's libcrypto):"
  echo "$undefined"
  exit 1
fi

needed=$(readelf -d "$library" | awk '/NEEDED/ {print $5}')
if grep -E 'libcrypto|libssl' <<<"$needed"; then
  echo "the library depends on a shared OpenSSL"
  exit 1
fi
echo "1 passed, 0 failed"
