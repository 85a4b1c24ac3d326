// The RSA key-wrap contexts and their session factories (see
// rsa_wrap_context.hpp).

#include "provider/operations/rsa_wrap_context.hpp"

#include "provider/operations/key_wrap.hpp"
#include "provider/session.hpp"

#include <utility>

namespace quillon::provider {

namespace {

using core::CreateRsaAesWrapKeyContextError;
using wire::wrap_key::WrapKeyMechanism;
using RsaContextResult = std::expected<std::unique_ptr<core::WrapKeyContext>, CreateRsaAesWrapKeyContextError>;

// The OAEP digest and its mask generation digest must be one known digest.
std::expected<core::HashAlgorithm, CreateRsaAesWrapKeyContextError> wrap_context_oaep_digest(std::uint8_t hash,
                                                                                             std::uint8_t mgf_hash) {
  using E = CreateRsaAesWrapKeyContextError;
  const auto digest = wrap_digest(hash);
  const auto mask = wrap_digest(mgf_hash);
  // An unknown byte is reported ahead of a mismatch: 7 with 1 gives `FunctionFailed`, which does
  // not tell which byte was unknown, while 1 with 2 gives the mismatch error naming both digests.
  if (!digest || !mask) return std::unexpected(E(E::FunctionFailed{}));
  if (*mask != *digest) return std::unexpected(E(E::UnsupportedMaskGenerationFunctionForDigest{*mask, *digest}));
  return *digest;
}

}  // namespace

std::optional<core::HashAlgorithm> wrap_digest(std::uint8_t value) {
  return core::hash_algorithm_from_selector(value);
}

core::AsyncResult<core::Bytes, core::WrapKeyError> RsaWrapKeyContext::wrap(const core::Key& wrapping_key,
                                                                           const core::Key& key) const {
  // The clones let the returned operation own its keys, as it may still be pending when the
  // caller's references have ended.
  return provider::wrap(session_, wrapping_key.clone_box(), key.clone_box(), mechanism_, digest_, std::nullopt);
}

RsaContextResult TavrinSession::create_rsa_aes_wrap_key_context(core::RsaAesParams params) {
  using E = CreateRsaAesWrapKeyContextError;
  // The size is checked before the digests, so a call wrong in both reports the size. A size of
  // 128 gives `InvalidAesKeySize{256, 128}`, the supported size first.
  if (params.aes_key_bits != kRsaAesKeyBits) {
    return std::unexpected(E(E::InvalidAesKeySize{kRsaAesKeyBits, params.aes_key_bits}));
  }
  auto digest = wrap_context_oaep_digest(params.hash, params.mgf_hash);
  if (!digest) return std::unexpected(std::move(digest.error()));
  // The context shares ownership of the session, so the session lives at least as long as its
  // contexts. `shared_from_this` needs a session already held by a `shared_ptr`.
  return std::make_unique<RsaWrapKeyContext>(shared_from_this(), WrapKeyMechanism::RsaAes, *digest);
}

RsaContextResult TavrinSession::create_rsa_pcks_oaep_wrap_context(std::uint8_t hash, std::uint8_t mgf_hash) {
  auto digest = wrap_context_oaep_digest(hash, mgf_hash);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return std::make_unique<RsaWrapKeyContext>(shared_from_this(), WrapKeyMechanism::RsaOaep, *digest);
}

std::unique_ptr<core::WrapKeyContext> TavrinSession::create_rsa_pkcs_wrap_key_context() {
  // With no digest to check there is nothing to refuse, hence the plain pointer as return type.
  return std::make_unique<RsaWrapKeyContext>(shared_from_this(), WrapKeyMechanism::RsaPkcs, std::nullopt);
}

}  // namespace quillon::provider
