#pragma once
// The RSA key-wrap contexts (RSA-AES, RSA-OAEP, RSA PKCS#1 v1.5): the
// mechanism and its OAEP digest fixed once; each wrap runs the session's
// wrap on an HSM that holds both keys. RSA wrapping takes no IV.

#include "core/hash_algorithm.hpp"
#include "core/session/unwrap_builders.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace quillon::provider {

class TavrinSession;

// The only AES key size the RSA-AES wrap supports, in bits.
inline constexpr std::uint64_t kRsaAesKeyBits = 256;

class RsaWrapKeyContext final : public core::WrapKeyContext {
 public:
  RsaWrapKeyContext(std::shared_ptr<TavrinSession> session, wire::wrap_key::WrapKeyMechanism mechanism,
                    std::optional<core::HashAlgorithm> digest)
      : session_(std::move(session)), mechanism_(mechanism), digest_(digest) {}

  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap(const core::Key& wrapping_key,
                                                          const core::Key& key) const override;
  std::optional<core::Bytes> iv() const override { return std::nullopt; }
  std::optional<std::uint8_t> block_size() const override { return 1; }

  wire::wrap_key::WrapKeyMechanism mechanism() const { return mechanism_; }
  std::optional<core::HashAlgorithm> digest() const { return digest_; }

 private:
  std::shared_ptr<TavrinSession> session_;
  wire::wrap_key::WrapKeyMechanism mechanism_;
  std::optional<core::HashAlgorithm> digest_;
};

// A digest byte of the session interfaces as a digest; none past `Sha512`.
std::optional<core::HashAlgorithm> wrap_digest(std::uint8_t value);

}  // namespace quillon::provider
