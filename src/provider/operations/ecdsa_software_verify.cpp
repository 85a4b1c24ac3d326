// The software ECDSA check: the key's public point rebuilt in OpenSSL and
// the signature checked there. Kept to this file so that OpenSSL's headers
// stay out of the operations' headers.

#include "log/log.hpp"
#include "provider/operations/ecdsa_verify_task.hpp"
#include "support/openssl/ec_point.hpp"
#include "support/openssl/openssl_error.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <utility>

namespace quillon::provider::operations {

namespace {

// Deleter for keys. unique_ptr does not call it for a null pointer, so an empty Pkey costs nothing
// to destroy.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

EcdsaVerifyStreamError internal_verify_error(core::BoxedError error) {
  return EcdsaVerifyStreamError(core::CommonProviderError(core::CommonProviderError::InternalError{std::move(error)}));
}

// Compares the length in bytes with the listed digest sizes exactly: 32 passes, while 31, 33 and 0
// are refused.
bool is_accepted_digest_length(std::size_t length) {
  constexpr auto kAccepted = std::to_array<std::size_t>({20, 28, 32, 48, 64});
  for (std::size_t accepted : kAccepted) {
    if (length == accepted) return true;
  }
  return false;
}

// The public key of `curve` at the uncompressed point `octets`.
Pkey public_key(support::CurveId curve, std::vector<std::uint8_t>& octets) {
  // OBJ_nid2sn hands back a string that OpenSSL owns, or null for an identifier it does not know.
  // The null must be caught here, because the parameter below takes the string's length.
  const char* group = OBJ_nid2sn(support::curve_nid(curve));
  if (group == nullptr) return nullptr;
  // The parameters point at `group` and `octets` and copy neither, so both must stay alive and
  // unchanged until the key has been built. A length of 0 for the group name tells OpenSSL to
  // measure the string itself, and OSSL_PARAM_END closes the array.
  std::array<OSSL_PARAM, 3> params{
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size()), OSSL_PARAM_END};
  PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  // `key` stays null unless the last call fills it. The reason for a failure is left in OpenSSL's
  // error queue, where the caller picks it up.
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.data()) != 1) {
    return nullptr;
  }
  return Pkey(key);
}

}  // namespace

// Expects `digest` to be already hashed. The result is empty on a match; a wrong digest length, a
// mismatch and an unreadable signature come back as caller errors, and a failure to build the key
// or encode the signature as an internal error.
std::expected<void, EcdsaVerifyStreamError> verify_on_openssl(Bytes digest, support::EcdsaDecodedSignature signature,
                                                              std::span<const std::uint8_t> ec_point,
                                                              support::CurveId curve) {
  if (!is_accepted_digest_length(digest.size())) {
    log::error(kEcdsaVerifyCommonTarget,
               "The input data length is {}, which is not a supported digest mechanism's output length", digest.size());
    return std::unexpected(EcdsaVerifyStreamError(core::CommonDataError(core::CommonDataError::DataLenRange)));
  }
  // EVP_PKEY_verify reads an ECDSA signature as DER, not as bare r and s values.
  auto der = std::move(signature).into_der_encoded_signature();
  if (!der) return std::unexpected(internal_verify_error(core::box_error(std::move(der.error()))));
  log::trace(kEcdsaVerifyCommonTarget, "Successfully constructed OpenSSL's EcdsaSig from signature");
  auto point = support::UnCompressedEcPoint::try_from_der_encoded_uncompressed_ec_point_bytes(curve, ec_point);
  if (!point) return std::unexpected(internal_verify_error(core::box_error(std::move(point.error()))));
  auto octets = std::move(*point).into_bytes();
  if (!octets) return std::unexpected(internal_verify_error(core::box_error(std::move(octets.error()))));
  // The queue belongs to the thread and may hold entries from earlier calls; without this, take()
  // below could report an unrelated error.
  ERR_clear_error();
  Pkey key = public_key(curve, *octets);
  if (!key) return std::unexpected(internal_verify_error(core::box_error(support::OpensslErrorQueue::take())));
  log::trace(kEcdsaVerifyCommonTarget, "Successfully constructed OpenSSL's EcKey from ec curve and ec point");
  PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1) {
    return std::unexpected(internal_verify_error(core::box_error(support::OpensslErrorQueue::take())));
  }
  // No digest algorithm is set on the context, so OpenSSL takes these bytes as the finished
  // digest. It answers 1 for a match, 0 for a mismatch and a negative number for other failures,
  // so the result must not be tested as a boolean.
  const int verdict = EVP_PKEY_verify(context.get(), der->data(), der->size(), digest.data(), digest.size());
  if (verdict == 1) return {};
  // A signature that does not match, and one OpenSSL cannot even read, are
  // both the caller's; the queue says nothing the caller needs.
  ERR_clear_error();
  if (verdict == 0)
    return std::unexpected(EcdsaVerifyStreamError(core::SignatureError(core::SignatureError::SignatureInvalid)));
  return std::unexpected(EcdsaVerifyStreamError(core::CommonDataError(core::CommonDataError::DataInvalid)));
}

}  // namespace quillon::provider::operations
