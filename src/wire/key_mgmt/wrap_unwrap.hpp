#pragma once
// Wrapping a key out of an HSM (opcode 225) and unwrapping a blob into a new
// key (opcode 226): the mechanism-driven wrap, AES-GCM wrap and unwrap, and
// the unwrap with a template shared by every other unwrap mechanism.
//
// Replies (big-endian): a wrap reply is the 16-byte response sub-header, the
// wrapped length L, then at least L bytes; the AES-GCM wrap reply puts a
// 16-byte IV field and a 16-byte tag field between the length and the
// wrapped key; an unwrap reply is exactly the sub-header and the new handle.

#include "core/attribute.hpp"
#include "core/hash_algorithm.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/key_mgmt/key_template.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quillon::wire {

// The vendor hash id of a hash (none: 0xFFFFFFFF).
std::uint32_t vendor_hash_id(std::optional<core::HashAlgorithm> hash);

}  // namespace quillon::wire

namespace quillon::wire::wrap_key {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::wrap_key";

enum class WrapKeyMechanism : std::uint8_t { AesZeroPad, AesPkcsPad, AesNoPad, RsaAes, RsaOaep, RsaPkcs };
std::uint32_t vendor_mechanism(WrapKeyMechanism mechanism);

}  // namespace quillon::wire::wrap_key

// The error types, from their table.
#include "wire/key_mgmt/wrap_unwrap.gen.hpp"

namespace quillon::wire::wrap_key {

// `template_flag`: put the key's template in front of the wrapped key.
std::expected<HsmRequest, WrapKeyRequestError> create_wrap_key_request(
    std::uint32_t session_handle, std::uint64_t wrapping_key_handle, std::uint64_t key_handle,
    WrapKeyMechanism mechanism, std::optional<core::HashAlgorithm> hash, std::uint32_t output_length,
    std::optional<std::vector<std::uint8_t>> iv, bool template_flag);
std::expected<std::vector<std::uint8_t>, FirmwareError> process_wrap_key_response_blob(HsmResponse response);

}  // namespace quillon::wire::wrap_key

namespace quillon::wire::aes_gcm_wrap_unwrap {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::aes_gcm_wrap_unwrap";
inline constexpr std::uint32_t kAesGcmMechanism = 0x1087;
inline constexpr std::size_t kIvFieldLength = 16;
inline constexpr std::size_t kMaxTagLength = 16;

// What the unwrapped key becomes.
struct AesGcmUnwrapKeySpec {
  std::size_t tag_length = 16;
  std::vector<core::Attribute> attributes;
  SubTemplates sub_templates;
  ShareUserIds share_users;
};

// `iv`: the IV area the HSM fills (16 bytes); `aad` absent or empty: none.
std::expected<HsmRequest, AesGcmWrapRequestError> create_aes_gcm_wrap_key_request(
    std::uint32_t session_handle, std::uint64_t wrapping_key_handle, std::uint64_t key_handle,
    std::uint32_t output_length, std::span<const std::uint8_t> iv, std::optional<std::vector<std::uint8_t>> aad);
// The 12-byte IV and the wrapped key followed by the first `tag_length`
// bytes of the tag (`tag_length` at most 16, checked by the caller).
std::expected<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, FirmwareError>
process_aes_gcm_wrap_response_blob(HsmResponse response, std::size_t tag_length);
// `wrapped_blob`: the wrapped key followed by its tag.
std::expected<HsmRequest, AesGcmUnwrapRequestError> create_aes_gcm_unwrap_key_request(
    std::uint32_t session_handle, std::vector<std::uint8_t> wrapped_blob, std::uint64_t unwrapping_key_handle,
    std::span<const std::uint8_t> iv, std::optional<std::vector<std::uint8_t>> aad, AesGcmUnwrapKeySpec spec);

}  // namespace quillon::wire::aes_gcm_wrap_unwrap

namespace quillon::wire::unwrap {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::unwrap";
inline constexpr std::uint32_t kNoHash = 0xFFFFFFFF;

// `iv` absent: no IV is sent.
std::expected<HsmRequest, CreateUnwrapKeyRequestError> create_request_inner(
    std::uint32_t session_handle, std::span<const std::uint8_t> wrapped_key, std::uint64_t unwrapping_key_handle,
    std::uint32_t hash_id, std::uint32_t mechanism, std::optional<std::span<const std::uint8_t>> iv,
    std::vector<core::Attribute> attributes, SubTemplates sub_templates, ShareUserIds share_users);
std::expected<HsmRequest, CreateUnwrapKeyRequestError> create_request_with_hash_algorithm_and_mechanism_type(
    std::uint32_t session_handle, std::span<const std::uint8_t> wrapped_key, std::uint64_t unwrapping_key_handle,
    core::HashAlgorithm hash, std::uint32_t mechanism, std::vector<core::Attribute> attributes,
    SubTemplates sub_templates, ShareUserIds share_users);
// The handle of the new key.
std::expected<std::uint64_t, FirmwareError> process_unwrap_key_response_common(HsmResponse response);

}  // namespace quillon::wire::unwrap

namespace quillon::wire::unwrap_key {
std::expected<std::uint64_t, FirmwareError> process_unwrap_key_response(HsmResponse response);
}  // namespace quillon::wire::unwrap_key

namespace quillon::wire::aes_cbc_wrap_unwrap {

inline constexpr std::uint32_t kAesCbcMechanism = 0x1082;

struct AesCbcNoPaddingUnwrapKey {
  static std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> create_request(
      std::uint32_t session_handle, std::span<const std::uint8_t> wrapped_key, std::uint64_t unwrapping_key_handle,
      const std::array<std::uint8_t, 16>& iv, std::vector<core::Attribute> attributes, SubTemplates sub_templates);
};

}  // namespace quillon::wire::aes_cbc_wrap_unwrap
