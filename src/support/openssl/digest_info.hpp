#pragma once
// The PKCS#1 v1.5 DigestInfo (RFC 8017, 9.2) of a message digest: the bytes
// an HSM signs when asked to sign without a digest mechanism.

#include "support/openssl/asn1_errors.hpp"
#include "support/openssl/sha_digests.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace quillon::support {

// `DigestInfoAlgorithm` is declared with the digests' rows
// (support/openssl/sha_digests.hpp); callers convert to it through a row.

// The OpenSSL NID of each algorithm (its row's); NID_undef (0) for a value
// outside the enumeration, which the encoding then refuses.
int digest_info_algorithm_nid(DigestInfoAlgorithm algorithm) noexcept;

// DER of SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }. The digest
// length is not checked against the algorithm.
std::expected<std::vector<std::uint8_t>, DigestDataToDerEncodingError> from_digest_data_to_der_encoding(
    std::vector<std::uint8_t> digest, DigestInfoAlgorithm algorithm);

}  // namespace quillon::support
