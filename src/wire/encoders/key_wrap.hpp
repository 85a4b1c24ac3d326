#pragma once
// Vendor encoders that wrap and unwrap keys (opcodes 225 and 226) and that
// AES-wrap or AES-unwrap a caller buffer with an HSM key (opcode 227).
// Key-object conventions (see key_object.hpp).
//
// The wrap block (40 bytes): session at 12, option bits at 16, mechanism at
// 20, the wrapping or unwrapping key at 24, the key to wrap at 32. RSA
// PKCS#1 v1.5 (mechanism 1) travels as mechanism 9 with option bit 0x2000.
//
// The AES buffer command carries plaintext key bytes when it encrypts key
// material for import: build it with `SecretHsmRequest::from_qox2_fn`.

#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::wire {

namespace wrap_mechanism {
inline constexpr std::uint32_t RSA_PKCS = 0x1;
inline constexpr std::uint32_t RSA_PKCS_OAEP = 0x9;
inline constexpr std::uint32_t DES3_ECB = 0x132;
inline constexpr std::uint32_t DES3_CBC = 0x133;
inline constexpr std::uint32_t AES_ECB = 0x1081;
inline constexpr std::uint32_t AES_CBC = 0x1082;
inline constexpr std::uint32_t AES_CBC_PAD = 0x1085;
inline constexpr std::uint32_t AES_GCM = 0x1087;
inline constexpr std::uint32_t RSA_AES_KEY_WRAP = 0x1054;
inline constexpr std::uint32_t AES_KEY_WRAP = 0x1090;
inline constexpr std::uint32_t AES_KEY_WRAP_NO_PAD = 0x1091;
inline constexpr std::uint32_t AES_KEY_WRAP_PAD = 0x1092;
}  // namespace wrap_mechanism

bool is_valid_key_wrap_mechanism(std::uint32_t mechanism);
// The IV length a wrap mechanism uses; 0 for none.
std::uint32_t get_key_wrap_iv_len(std::uint32_t mechanism);
bool is_HKDF_kdf(std::uint32_t kdf_type);
std::uint32_t get_hash_size_from_kdf_type(std::uint32_t kdf_type);
bool is_wrap_kdf_require_salt(std::uint32_t kdf_type);

// The extra parameters of the AES-GCM (and KDF) wrap and unwrap forms. For
// a wrap, a given `tag` marks the tag reply area of `tag_length` bytes; for
// an unwrap it holds the tag.
struct WrapExtendedParameters {
  OptBytes aad;
  OptBytes iv;
  OptBytes tag;
  std::uint8_t tag_length = 0;
  std::uint8_t padding_type = 0;  // mechanism 0x1081 only, at most 2
  std::uint32_t kdf_type = 0;     // the KDF forms are not supported: must be 0
  std::uint32_t kdf_parameter = 0;
  OptBytes salt;
  OptBytes info;
  std::uint32_t final_word = 0;
};

// Wrap a key (opcode 225). `hash` is the OAEP digest's hash number (0xFF for
// none). Without the direct flag the key's template would be read first,
// which cannot be done here (0x4000008C); the system always wraps directly.
std::uint32_t Qox2WrapKey5(std::uint32_t session, std::uint64_t wrapping_key, std::uint64_t key_to_wrap, OptBytes iv,
                           std::uint32_t mechanism, std::uint32_t hash, ReplyBuffer result_buffer,
                           const std::uint64_t* result_capacity, std::uint8_t direct_flag, encoded_request* record);

// Wrap with AES-GCM (mechanism 0x1087) or the other extended forms.
std::uint32_t Qox2WrapWithTemplateExtended(std::uint32_t session, std::uint8_t direct_flag, std::uint32_t mechanism,
                                           std::uint64_t wrapping_key, std::uint64_t key_to_wrap,
                                           ReplyBuffer result_buffer, const std::uint64_t* result_capacity,
                                           const WrapExtendedParameters* parameters, encoded_request* record);

// Unwrap a key into a new object described by `template_bytes` (opcode 226);
// wrapped data of 1 to 8192 bytes.
std::uint32_t Qox2UnWrapWithTemplate2(std::uint32_t session, OptBytes wrapped, std::uint64_t unwrapping_key,
                                      OptBytes iv, std::uint32_t mechanism, std::uint32_t hash, OptBytes template_bytes,
                                      const std::uint64_t* handle_out, ReplyBuffer handle_return_buffer,
                                      const std::uint32_t* handle_return_length, encoded_request* record);

// Import a key (opcode 226): unwrap without a hash, the IV of the
// mechanism's length (zero when none is given).
std::uint32_t Qox2ImportKeyPkcs(std::uint32_t session, std::uint32_t selector, OptBytes wrapped, OptBytes iv,
                                std::uint32_t mechanism, OptBytes template_bytes, std::uint64_t unwrapping_key,
                                const std::uint64_t* handle_out, ReplyBuffer handle_return_buffer,
                                const std::uint32_t* handle_return_length, encoded_request* record);

// Unwrap with AES-GCM (mechanism 0x1087) or the other extended forms.
std::uint32_t Qox2UnwrapWithTemplateExtended(std::uint32_t session, std::uint32_t selector, std::uint32_t mechanism,
                                             OptBytes wrapped, OptBytes template_bytes, std::uint32_t attribute_count,
                                             std::uint64_t unwrapping_key, const std::uint64_t* handle_out,
                                             ReplyBuffer handle_return_buffer,
                                             const std::uint32_t* handle_return_length,
                                             const WrapExtendedParameters* parameters, encoded_request* record);

// AES-wrap (direction 1) or AES-unwrap (direction 0) `data` with an HSM key.
std::uint32_t Qox2AesWrapUnwrapBufferCommon(std::uint32_t session, std::uint64_t key_handle, OptBytes data,
                                            std::uint64_t iv, ReplyBuffer result_buffer,
                                            const std::uint64_t* result_capacity, std::uint8_t direction,
                                            std::uint32_t mechanism, encoded_request* record);

}  // namespace quillon::wire
