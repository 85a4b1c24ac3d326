#pragma once
// The AES key-wrap contexts (no padding, PKCS#5 padding, zero padding): a
// mechanism and its IV fixed once, then any number of keys wrapped through
// the session's wrap on an HSM that holds both keys. The IV is always the
// mechanism's default: a caller's IV is only accepted when it equals it.

#include "core/session/unwrap_builders.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::provider {

class TavrinSession;

inline constexpr std::string_view kAesWrapUnwrapTarget = "quillon_provider::qv1::session::aes_wrap_unwrap";

// The RFC 3394 initial value, and the zero IV of the zero-padding wrap.
inline constexpr std::uint64_t kDefaultKeyWrapIv = 0xA6A6A6A6A6A6A6A6;
inline constexpr std::uint64_t kZeroPadKeyWrapIv = 0;

std::vector<std::uint8_t> iv_bytes(std::uint64_t iv);

// Nothing when `iv` is acceptable (absent, or the 8 bytes of `default_iv`);
// otherwise the IV that would have been (the default as 8 bytes).
std::optional<std::vector<std::uint8_t>> validate_iv(std::optional<std::vector<std::uint8_t>> iv,
                                                     std::uint64_t default_iv);

class AesWrapKeyContext final : public core::WrapKeyContext {
 public:
  AesWrapKeyContext(std::vector<std::uint8_t> iv, std::shared_ptr<TavrinSession> session,
                    wire::wrap_key::WrapKeyMechanism mechanism)
      : iv_(std::move(iv)), session_(std::move(session)), mechanism_(mechanism) {}

  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap(const core::Key& wrapping_key,
                                                          const core::Key& key) const override;
  std::optional<core::Bytes> iv() const override { return iv_; }
  std::optional<std::uint8_t> block_size() const override { return 16; }

  wire::wrap_key::WrapKeyMechanism mechanism() const { return mechanism_; }

 private:
  std::vector<std::uint8_t> iv_;
  std::shared_ptr<TavrinSession> session_;
  wire::wrap_key::WrapKeyMechanism mechanism_;
};

}  // namespace quillon::provider
