#pragma once
// AES-GCM key wrap: the HSM chooses the IV and returns it with the wrapped
// key. The wrap context fixes the tag length and the additional data and
// remembers the IV of its latest successful wrap.

#include "core/session/unwrap_builders.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace quillon::provider {

class TavrinSession;

inline constexpr std::string_view kAesGcmWrapTarget = "quillon_provider::qv1::session::aes_gcm::wrap";

class AesGcmWrapContext final : public core::AesGcmWrapKeyContext {
 public:
  AesGcmWrapContext(std::uint64_t tag_length_bits, core::Bytes aad, std::shared_ptr<TavrinSession> session)
      : tag_length_bits_(tag_length_bits), aad_(std::move(aad)), session_(std::move(session)) {}

  // The context must outlive the wrap: a success stores the HSM's IV here.
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap(const core::Key& wrapping_key, const core::Key& key) override;
  std::optional<core::Bytes> iv() const override { return last_iv_; }
  core::Bytes aad() const override { return aad_; }
  std::optional<std::uint64_t> tag_len_bits() const override { return tag_length_bits_; }
  std::uint8_t block_size() const override { return 16; }

 private:
  std::uint64_t tag_length_bits_;
  core::Bytes aad_;
  std::optional<core::Bytes> last_iv_;
  std::shared_ptr<TavrinSession> session_;
};

}  // namespace quillon::provider
