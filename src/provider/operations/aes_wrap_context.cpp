// The AES key-wrap contexts and their session factories (see
// aes_wrap_context.hpp).

#include "provider/operations/aes_wrap_context.hpp"

#include "core/builder_factory_errors.hpp"
#include "log/log.hpp"
#include "provider/operations/key_wrap.hpp"
#include "provider/session.hpp"

#include <utility>

namespace quillon::provider {

namespace {

using core::CreateAesWrapKeyContextError;
using wire::wrap_key::WrapKeyMechanism;
using ContextResult = std::expected<std::unique_ptr<core::WrapKeyContext>, CreateAesWrapKeyContextError>;

// Shared by the three factories. Mind the sense of validate_iv: a returned value means refusal and
// is the IV that was expected, which the error carries to the caller.
ContextResult create_context(std::shared_ptr<TavrinSession> session, std::optional<core::Bytes> iv,
                             std::uint64_t default_iv, WrapKeyMechanism mechanism) {
  if (auto expected = validate_iv(std::move(iv), default_iv)) {
    return std::unexpected(CreateAesWrapKeyContextError(
        CreateAesWrapKeyContextError::InvalidIV{error_mechanism(mechanism), std::move(*expected)}));
  }
  return std::make_unique<AesWrapKeyContext>(iv_bytes(default_iv), std::move(session), mechanism);
}

}  // namespace

// Most significant byte first: the shift runs from 56 down to 0, so 0x0102030405060708 becomes 01
// 02 03 04 05 06 07 08.
std::vector<std::uint8_t> iv_bytes(std::uint64_t iv) {
  std::vector<std::uint8_t> out(8);
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(iv >> (56 - 8 * i));
  return out;
}

std::optional<std::vector<std::uint8_t>> validate_iv(std::optional<std::vector<std::uint8_t>> iv,
                                                     std::uint64_t default_iv) {
  if (!iv) {
    log::trace(kAesWrapUnwrapTarget, "No IV provided, using default.");
    return std::nullopt;
  }
  auto expected = iv_bytes(default_iv);
  // Compares length and content together, so seven bytes of 0xA6 or an empty vector are refused;
  // only an absent IV counts as not given.
  if (*iv == expected) return std::nullopt;
  return expected;
}

core::AsyncResult<core::Bytes, core::WrapKeyError> AesWrapKeyContext::wrap(const core::Key& wrapping_key,
                                                                           const core::Key& key) const {
  // The keys are cloned because the work is asynchronous and the caller's references may end
  // before it does.
  return provider::wrap(session_, wrapping_key.clone_box(), key.clone_box(), mechanism_, std::nullopt, iv_);
}

ContextResult TavrinSession::create_aes_no_padding_wrap_key_context(std::optional<core::Bytes> iv) {
  return create_context(shared_from_this(), std::move(iv), kDefaultKeyWrapIv, WrapKeyMechanism::AesNoPad);
}

ContextResult TavrinSession::create_aes_pkcs5_padding_wrap_key_context(std::optional<core::Bytes> iv) {
  return create_context(shared_from_this(), std::move(iv), kDefaultKeyWrapIv, WrapKeyMechanism::AesPkcsPad);
}

// The default here is zero, so a caller's IV must be eight zero bytes; the RFC 3394 value is
// refused.
ContextResult TavrinSession::create_aes_zero_padding_wrap_key_context(std::optional<core::Bytes> iv) {
  return create_context(shared_from_this(), std::move(iv), kZeroPadKeyWrapIv, WrapKeyMechanism::AesZeroPad);
}

}  // namespace quillon::provider
