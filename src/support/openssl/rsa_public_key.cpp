/*
 * Builds an RSA public key from raw numbers or from PEM text. Both routes end in from_components,
 * which strips leading zeros and rejects an empty result, so equal keys hold equal bytes however
 * they were supplied.
 */
#include "support/openssl/rsa_public_key.hpp"

#include "support/openssl/ossl_ptr.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

namespace quillon::support {

namespace {

// 00 01 00 01 becomes 01 00 01; all-zero or empty input gives an empty vector, which
// from_components reads as missing.
std::vector<std::uint8_t> minimal(std::span<const std::uint8_t> bytes) {
  auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  return {first, bytes.end()};
}

std::vector<std::uint8_t> bn_bytes(const BIGNUM* bn) {
  if (bn == nullptr) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

}  // namespace

std::expected<RsaPublicKey, RsaPublicKeyConversionError> RsaPublicKey::from_components(
    std::span<const std::uint8_t> n, std::span<const std::uint8_t> e) {
  // The exponent is tested first, so when both numbers are zero the error names the exponent.
  auto e_bytes = minimal(e);
  if (e_bytes.empty())
    return std::unexpected(
        RsaPublicKeyConversionError{{RsaPublicKeyConversionError::MissingComponent{"PublicExponent (e)"}}});
  auto n_bytes = minimal(n);
  if (n_bytes.empty())
    return std::unexpected(RsaPublicKeyConversionError{{RsaPublicKeyConversionError::MissingComponent{"Modulus (n)"}}});
  return RsaPublicKey(std::move(n_bytes), std::move(e_bytes));
}

std::expected<RsaPublicKey, RsaPublicKeyConversionError> RsaPublicKey::from_pem_key(std::vector<std::uint8_t> pem) {
  // Stale entries in the thread's queue would otherwise be reported as part of a PemParse error.
  ERR_clear_error();
  ossl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(std::min<std::size_t>(pem.size(), INT32_MAX))));
  ossl::Pkey key;
  if (bio) key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // A key of another type that parses correctly also ends as PemParse, possibly with no queued
  // errors.
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
    return std::unexpected(
        RsaPublicKeyConversionError{{RsaPublicKeyConversionError::PemParse{OpensslErrorQueue::take()}}});
  }
  BIGNUM* n_raw = nullptr;
  BIGNUM* e_raw = nullptr;
  // A failed lookup leaves its pointer null; bn_bytes turns that into empty bytes, reported as
  // MissingComponent.
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n_raw);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e_raw);
  ossl::Bn n(n_raw), e(e_raw);
  ERR_clear_error();
  auto n_bytes = bn_bytes(n.get());
  auto e_bytes = bn_bytes(e.get());
  return from_components(n_bytes, e_bytes);
}

}  // namespace quillon::support
