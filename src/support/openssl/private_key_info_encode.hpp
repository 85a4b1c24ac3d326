#pragma once
// Private to the support library (includes OpenSSL): PKCS#8 DER of an
// OpenSSL key through a secure-heap memory BIO.

#include "support/openssl/private_key_info.hpp"

#include <openssl/evp.h>

#include <expected>

namespace quillon::support::detail {

std::expected<SecretVec, PrivateKeyInfoEncodingError> from_pkey_ptr_to_private_key_info_der_encoding(
    const EVP_PKEY* key);

}  // namespace quillon::support::detail
