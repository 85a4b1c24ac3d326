/*
 * Supplies the request side of AES key unwrapping and the PKCS#5 padding of secrets. The unwrap
 * front end turns its integer initial value into bytes and hands everything to the common unwrap
 * request with its own mechanism. The padding pair are inverses: removal undoes exactly what
 * adding appended and rejects other input with an error that holds at most the length.
 */
#include "wire/key_mgmt/aes_key_unwrap.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace quillon::wire::aes_key_wrap_unwrap {

template <std::uint32_t Mechanism>
std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> AesKeyWrapUnwrapKey<Mechanism>::create_request(
    std::uint32_t session_handle, std::span<const std::uint8_t> wrapped_key, std::uint64_t unwrapping_key_handle,
    std::uint64_t iv, std::vector<core::Attribute> attributes, SubTemplates sub_templates, ShareUserIds share_users) {
  std::array<std::uint8_t, 8> iv_bytes{};
  // Copies the host's memory order without swapping: on a little-endian machine 0x0102030405060708
  // becomes 08 07 06 05 04 03 02 01.
  std::memcpy(iv_bytes.data(), &iv, iv_bytes.size());
  return unwrap::create_request_inner(session_handle, wrapped_key, unwrapping_key_handle, unwrap::kNoHash, Mechanism,
                                      std::span<const std::uint8_t>(iv_bytes), std::move(attributes),
                                      std::move(sub_templates), std::move(share_users));
}

// The member body is visible only here, so a further mechanism needs an instantiation here and an
// extern declaration in the header.
template struct AesKeyWrapUnwrapKey<0x1090>;
template struct AesKeyWrapUnwrapKey<0x1091>;
template struct AesKeyWrapUnwrapKey<0x1092>;

}  // namespace quillon::wire::aes_key_wrap_unwrap

namespace quillon::wire::pkcs5_padding {
namespace {
constexpr std::size_t kBlock = 8;
}

std::string Pkcs5UnpaddingError::to_string() const {
  switch (kind_) {
    case Kind::InvalidPadding: return "Expected every padding byte to equal the pad size, but one did not.";
    case Kind::InvalidPadSize: return "Invalid pad size. Valid paddings are 1 through 8, inclusive.";
    case Kind::InvalidLength:
      return fmt::format("Expected data length to be a non-zero multiple of eight, but was {}.", length_);
  }
  return {};
}

std::string Pkcs5UnpaddingError::debug_string() const {
  switch (kind_) {
    case Kind::InvalidPadding: return "InvalidPadding";
    case Kind::InvalidPadSize: return "InvalidPadSize";
    case Kind::InvalidLength: return fmt::format("InvalidLength({})", length_);
  }
  return {};
}

support::SecretVec add_pkcs5_padding_to_secret(support::SecretVec secret) {
  // 13 bytes give 8 - 5 = 3, so 03 03 03 is appended; 16 bytes give a whole block of eight 08
  // bytes. Something is always added, so removal can rely on the last byte.
  const auto pad = static_cast<std::uint8_t>(kBlock - secret.size() % kBlock);
  std::array<std::uint8_t, kBlock> padding{};
  padding.fill(pad);
  secret.extend_from_slice(std::span<const std::uint8_t>(padding).first(pad));
  return secret;
}

std::expected<support::SecretVec, Pkcs5UnpaddingError> remove_pkcs5_padding_from_secret(support::SecretVec secret) {
  const auto bytes = secret.inner_secret();
  const std::size_t n = bytes.size();
  if (n == 0 || n % kBlock != 0) return std::unexpected(Pkcs5UnpaddingError::InvalidLength(n));
  const std::uint8_t pad = bytes[n - 1];
  // With n at least 8 and pad at most 8, the index n - 1 - i below cannot go under zero.
  if (pad < 1 || pad > kBlock) return std::unexpected(Pkcs5UnpaddingError::InvalidPadSize());
  // Every padding byte is looked at, whatever the first mismatch, so the
  // time taken does not tell where the padding broke.
  std::uint8_t mismatch = 0;
  // Starts at 1 because the last byte is the pad value itself.
  for (std::size_t i = 1; i < pad; ++i) mismatch |= static_cast<std::uint8_t>(bytes[n - 1 - i] ^ pad);
  if (mismatch != 0) return std::unexpected(Pkcs5UnpaddingError::InvalidPadding());
  // A single block of eight 08 bytes shrinks to an empty secret, which is a valid result.
  secret.resize(n - pad);
  return secret;
}

}  // namespace quillon::wire::pkcs5_padding
