#pragma once
// AES key-wrap unwrap (no, zero or PKCS#5 padding of the wrapped key): thin
// front ends of the common unwrap request that differ only in the mechanism;
// and PKCS#5 padding (block size 8) of secret bytes, added before key
// material is encrypted for import and removed after a private key has been
// unwrapped for export.

#include "support/secret_vec.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace quillon::wire::aes_key_wrap_unwrap {

template <std::uint32_t Mechanism>
struct AesKeyWrapUnwrapKey {
  static constexpr std::uint32_t kMechanism = Mechanism;
  // `iv`: its eight bytes in memory order are the initial value.
  static std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> create_request(
      std::uint32_t session_handle, std::span<const std::uint8_t> wrapped_key, std::uint64_t unwrapping_key_handle,
      std::uint64_t iv, std::vector<core::Attribute> attributes, SubTemplates sub_templates, ShareUserIds share_users);
  static std::expected<std::uint64_t, FirmwareError> process_response(HsmResponse response) {
    return unwrap::process_unwrap_key_response_common(std::move(response));
  }
};

using AesNoPaddingUnwrapKey = AesKeyWrapUnwrapKey<0x1090>;
using AesZeroPaddingUnwrapKey = AesKeyWrapUnwrapKey<0x1091>;
using AesPkcs5PaddingUnwrapKey = AesKeyWrapUnwrapKey<0x1092>;

extern template struct AesKeyWrapUnwrapKey<0x1090>;
extern template struct AesKeyWrapUnwrapKey<0x1091>;
extern template struct AesKeyWrapUnwrapKey<0x1092>;

}  // namespace quillon::wire::aes_key_wrap_unwrap

namespace quillon::wire::pkcs5_padding {

// The errors carry no byte of the data: what fails to unpad is decrypted
// key material.
enum class Pkcs5UnpaddingErrorKind : std::uint8_t { InvalidPadding, InvalidPadSize, InvalidLength };

class Pkcs5UnpaddingError final : public core::QuillonInnerError {
 public:
  using Kind = Pkcs5UnpaddingErrorKind;
  static Pkcs5UnpaddingError InvalidPadding() { return Pkcs5UnpaddingError(Kind::InvalidPadding, 0); }
  static Pkcs5UnpaddingError InvalidPadSize() { return Pkcs5UnpaddingError(Kind::InvalidPadSize, 0); }
  static Pkcs5UnpaddingError InvalidLength(std::uint64_t length) {
    return Pkcs5UnpaddingError(Kind::InvalidLength, length);
  }

  Kind kind() const { return kind_; }
  std::string to_string() const override;
  std::string debug_string() const override;
  bool error_cause() const override { return false; }
  bool retryable() const override { return false; }
  friend bool operator==(const Pkcs5UnpaddingError& a, const Pkcs5UnpaddingError& b) {
    return a.kind_ == b.kind_ && a.length_ == b.length_;
  }

 private:
  Pkcs5UnpaddingError(Kind kind, std::uint64_t length) : kind_(kind), length_(length) {}
  Kind kind_;
  std::uint64_t length_;
};

// Appends 8 - (length mod 8) bytes of that value (1 to 8).
support::SecretVec add_pkcs5_padding_to_secret(support::SecretVec secret);
// Shortens the secret by its padding; on failure the secret is released.
std::expected<support::SecretVec, Pkcs5UnpaddingError> remove_pkcs5_padding_from_secret(support::SecretVec secret);

}  // namespace quillon::wire::pkcs5_padding
