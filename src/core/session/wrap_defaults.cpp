// Default bodies of the mechanism-driven key wrap and of the product AES-GCM
// wrap format (12 IV bytes chosen by the HSM, then the wrapped key). They only
// select, reshape and forward; the HSM work is the provider's.

#include "core/session/wrap_families.hpp"
#include "log/log.hpp"

namespace quillon::core {

namespace {

// An absent value stays `nullopt`, while a present but empty one becomes an empty view, so the
// called operation can tell the two apart. The view borrows from `bytes`, which must outlive every
// use of it.
OptionalByteView wrap_param_view(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return ByteView(*bytes);
}

// Adapts the mechanisms that yield nothing but bytes to the common result type; an error passes
// through with its value unchanged.
std::expected<WrappedKey, WrapKeyError> plain(std::expected<Bytes, WrapKeyError> wrapped) {
  if (!wrapped) return std::unexpected(std::move(wrapped).error());
  return WrappedKey{WrappedKey::Plain{std::move(*wrapped)}};
}

}  // namespace

// Tries the alternatives of the variant in turn and returns from the first that matches, so the
// approvals are moved at most once although every branch names them. The coroutine frame keeps
// only references to the two keys, so the caller must keep both alive until the result is ready.
AsyncResult<WrappedKey, WrapKeyError> WrapKey::wrap_key(const Key& wrapping_key, const Key& key, WrapParams params,
                                                        OptionalApproval approval1, OptionalApproval approval2) {
  // `params` lives in this frame, so the views handed on stay valid until the
  // called operation completes.
  auto& mechanism = params.value;
  if (auto* p = std::get_if<WrapParams::AesNoPad>(&mechanism)) {
    co_return plain(
        co_await wrap_key_aes_no_pad(wrapping_key, key, std::move(p->iv), std::move(approval1), std::move(approval2)));
  }
  if (auto* p = std::get_if<WrapParams::AesZeroPad>(&mechanism)) {
    co_return plain(co_await wrap_key_aes_zero_pad(wrapping_key, key, std::move(p->iv), std::move(approval1),
                                                   std::move(approval2)));
  }
  if (auto* p = std::get_if<WrapParams::AesPkcsPad>(&mechanism)) {
    co_return plain(co_await wrap_key_aes_pkcs5_pad(wrapping_key, key, std::move(p->iv), std::move(approval1),
                                                    std::move(approval2)));
  }
  if (auto* p = std::get_if<WrapParams::RsaAes>(&mechanism)) {
    co_return plain(
        co_await wrap_key_rsa_aes(wrapping_key, key, p->params, std::move(approval1), std::move(approval2)));
  }
  if (auto* p = std::get_if<WrapParams::RsaOaep>(&mechanism)) {
    co_return plain(co_await wrap_key_rsa_oaep(wrapping_key, key, p->hash, p->mgf_hash, std::move(approval1),
                                               std::move(approval2)));
  }
  if (std::holds_alternative<WrapParams::RsaPkcs>(mechanism)) {
    co_return plain(co_await wrap_key_rsa_pkcs_pad(wrapping_key, key, std::move(approval1), std::move(approval2)));
  }
  // The only branch that returns the IV beside the wrapped key, as `WithIv`. The IV and AAD are
  // lent as views here, not moved, so `params` must keep them until the await ends.
  if (auto* p = std::get_if<WrapParams::AesGcm>(&mechanism)) {
    auto wrapped = co_await wrap_key_aes_gcm(wrapping_key, key, wrap_param_view(p->iv), wrap_param_view(p->aad),
                                             p->tag_length_bits, std::move(approval1), std::move(approval2));
    if (!wrapped) co_return std::unexpected(std::move(wrapped).error());
    co_return WrappedKey{WrappedKey::WithIv{std::move(wrapped->first), std::move(wrapped->second)}};
  }
  // The last alternative is taken without a test: `std::get` throws for any other, so a new
  // mechanism needs its own branch above. The result is plain because the IV is already inside the
  // blob.
  auto& quillon = std::get<WrapParams::QuillonAesGcm>(mechanism);
  co_return plain(co_await wrap_key_quillon_aes_gcm(wrapping_key, key, wrap_param_view(quillon.aad),
                                                    quillon.tag_length_bits, std::move(approval1),
                                                    std::move(approval2)));
}

AsyncResult<Bytes, WrapKeyError> AesGcm::wrap_key_quillon_aes_gcm(const Key& wrapping_key, const Key& key,
                                                                  OptionalByteView aad,
                                                                  std::optional<std::uint64_t> tag_length_bits,
                                                                  OptionalApproval approval1,
                                                                  OptionalApproval approval2) {
  // Passing no IV leaves its choice to the operation, which hands back the one used as the first
  // half of the pair.
  auto wrapped = co_await wrap_key_aes_gcm(wrapping_key, key, std::nullopt, aad, tag_length_bits, std::move(approval1),
                                           std::move(approval2));
  if (!wrapped) co_return std::unexpected(std::move(wrapped).error());
  auto& [iv, wrapped_key] = *wrapped;
  // The blob has no length field and unwrapping splits it at a fixed offset. A 16-byte IV, for
  // example, would leave its last 4 bytes at the front of the key data, so any other length fails
  // before a blob is built.
  if (iv.size() != kQuillonAesGcmIvLength) {
    log::error("quillon_core::session::aes_gcm", "AES GCM IV unexpected byte length: {}", iv.size());
    co_return std::unexpected(WrapKeyError(CommonProviderError(CommonProviderErrorCases::FunctionFailed{})));
  }
  Bytes blob;
  // A 12-byte IV and 48 bytes of wrapped key give a 60-byte blob, filled with one allocation.
  blob.reserve(iv.size() + wrapped_key.size());
  blob.insert(blob.end(), iv.begin(), iv.end());
  blob.insert(blob.end(), wrapped_key.begin(), wrapped_key.end());
  co_return blob;
}

// Reverses `wrap_key_quillon_aes_gcm`; `aad` and the tag length are not in the blob and must be
// supplied again. Being rvalue-qualified, it uses up the builder, which must still stay alive
// until the await ends.
AsyncResult<BoxedKey, UnwrapKeyError> AesGcmUnwrapKeyBuilder::unwrap_key_quillon_aes_gcm(
    const Key& unwrapping_key, Bytes wrapped, OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits,
    OptionalApproval approval) && {
  // Must come before the split, which would otherwise read past the end. 11 bytes fail here;
  // exactly 12 pass and leave an empty wrapped key for the called operation to judge.
  if (wrapped.size() < kQuillonAesGcmIvLength) {
    log::error("quillon_core::session::aes_gcm::wrap_unwrap::builder",
               "Expect length of wrapped key data to be at least {} bytes", kQuillonAesGcmIvLength);
    co_return std::unexpected(UnwrapKeyError(CommonDataError(CommonDataError::DataInvalid)));
  }
  // `iv` points into `wrapped`, which the coroutine frame owns. The rest is copied into its own
  // buffer, so moving that on leaves the view intact: 60 bytes split into 12 and 48.
  const ByteView iv(wrapped.data(), kQuillonAesGcmIvLength);
  Bytes wrapped_key(wrapped.begin() + static_cast<std::ptrdiff_t>(kQuillonAesGcmIvLength), wrapped.end());
  auto unwrapped = co_await std::move(*this).unwrap_key_aes_gcm(unwrapping_key, std::move(wrapped_key), iv, aad,
                                                                tag_length_bits, std::move(approval));
  co_return unwrapped;
}

}  // namespace quillon::core
