#pragma once
// Vendor encoders of the commands that act on key objects: find, delete,
// tombstone, share, key information, attributes, the single-key hash,
// masked-object extract and insert, public-key export; and the small records
// the key request builders put into such requests.
//
// Conventions: sub-type 0, reserved word 120, session masked with 0x3FFFFFFF
// (in the header and, big-endian, wherever a block names it), param1 and
// input_length the input total, param2 and output_length the output total.
// Arguments the vendor entries ignore, and the attestation and
// caller-descriptor variants this system never uses, are left out.

#include "error/inner_error.hpp"
#include "support/openssl/sha_digests.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quillon::wire {

// ---------------------------------------------------------------------------
// Key types, key classes and hash types.

struct _KeyType {
  static constexpr std::uint32_t KEY_TYPE_ANY = 0xFFFFFFFF;
  static constexpr std::uint32_t KEY_TYPE_RSA = 0;
  static constexpr std::uint32_t KEY_TYPE_DSA = 1;
  static constexpr std::uint32_t KEY_TYPE_ECDSA = 3;
  static constexpr std::uint32_t KEY_TYPE_GENERIC_SECRET = 16;
  static constexpr std::uint32_t KEY_TYPE_RC4 = 18;
  static constexpr std::uint32_t KEY_TYPE_DES = 19;
  static constexpr std::uint32_t KEY_TYPE_DES3 = 21;
  static constexpr std::uint32_t KEY_TYPE_AES = 31;
  static constexpr std::uint32_t KEY_TYPE_VENDOR_DEFINED = 0x80000000;

  std::uint32_t value;
  static std::optional<_KeyType> from_i64(std::int64_t n);
  // The key types a get-all-attributes reply may name (neither "any" nor
  // vendor-defined).
  static std::optional<_KeyType> from_attribute_i64(std::int64_t n);
  friend bool operator==(const _KeyType&, const _KeyType&) = default;
};

struct KeyClass {
  static constexpr std::uint32_t PUBLIC_KEY = 2;
  static constexpr std::uint32_t PRIVATE_KEY = 3;
  static constexpr std::uint32_t SECRET_KEY = 4;
  static constexpr std::uint32_t ANY = 0xFFFFFFFF;
  std::uint32_t value;
  explicit operator std::uint32_t() const { return value; }
};

// The HSM's hash numbers; the SHA-1 and SHA-2 ones are the vendor hash ids
// of their digests' rows (support/openssl/sha_digests.hpp), which a row the
// HSM knows has.
enum class HashType : std::uint32_t {
  UNSUPPORTED_HASH = 0xFFFFFFFF,
  MD5_TYPE = 1,
  SHA1_TYPE = support::kSha1.hsm->vendor_hash_id,
  SHA256_TYPE = support::kSha256.hsm->vendor_hash_id,
  SHA384_TYPE = support::kSha384.hsm->vendor_hash_id,
  SHA512_TYPE = support::kSha512.hsm->vendor_hash_id,
  SHA224_TYPE = support::kSha224.hsm->vendor_hash_id,
  AESCMAC_TYPE = 7,
  SHA3_256_TYPE = 8,
  SHA3_384_TYPE = 9,
  SHA3_512_TYPE = 10,
  SHA3_224_TYPE = 11,
  SHAKE_128_TYPE = 12,
  SHAKE_256_TYPE = 13,
};

std::string_view hash_type_name(HashType type);
// The digest length of a hash number (1 to 11); 0 for any other number.
std::uint32_t hash_digest_length(std::uint32_t hash);

namespace hash_type {
// A hash type printed by its name in both forms.
struct HashTypeName {
  HashType hash;
  std::string to_string() const { return std::string(hash_type_name(hash)); }
  std::string debug_string() const { return to_string(); }
};
struct ConversionFailed {
  HashType hash;
  static constexpr core::ErrorCase row{"ConversionFailed", "Hash type {} could not be converted to a u32.", false,
                                       false};
  auto fields() const { return std::make_tuple(HashTypeName{hash}); }
};
class ConversionError : public core::VariantError<ConversionError, ConversionFailed> {
 public:
  using VariantError::VariantError;
};
}  // namespace hash_type

// The numeric value of a hash type; the conversion cannot fail.
std::uint32_t hash_type_to_u32(HashType type);

namespace wrapper_initialization_error {
struct DataLengthTooLarge {
  static constexpr core::ErrorCase row{"DataLengthTooLarge", "The length of data is too large", false, false};
};
}  // namespace wrapper_initialization_error

// A data length that does not fit the 32-bit field of a binding record.
class WrapperInitializationError
    : public core::VariantError<WrapperInitializationError, wrapper_initialization_error::DataLengthTooLarge> {
 public:
  using VariantError::VariantError;
  using DataLengthTooLarge = wrapper_initialization_error::DataLengthTooLarge;
};

// ---------------------------------------------------------------------------
// Records.

// The 12-byte object wrapper header (u32 0, u32 BE type word, u32 BE data
// length + 12) followed by borrowed data; in template-carrying commands the
// type word counts the template's attributes.
struct Object {
  std::array<std::uint8_t, 12> header{};
  ByteSpan data;

  // Nothing when the data length plus 12 does not fit 32 bits.
  static std::optional<Object> new_as_wrapper(std::uint32_t type_word, ByteSpan data);
  // As above for a length given on its own (the header's arithmetic only).
  static std::optional<std::array<std::uint8_t, 12>> wrapper_header(std::uint32_t type_word, std::size_t data_length);
  std::vector<std::uint8_t> to_vec() const;
};

// The server key-cache information record (152 bytes, little-endian).
struct korv_d2s_key_info {
  static constexpr std::size_t kSize = 152;
  static constexpr std::uint8_t kCacheAdd = 1;
  static constexpr std::uint8_t kCacheTombstone = 2;

  std::uint64_t key_handle = 0;
  std::array<std::uint32_t, 32> node_slots{};
  std::uint8_t cache_operation = 0;

  // Node ids 0 to 31 fill their slots; larger ids are skipped with a warning.
  static std::unique_ptr<korv_d2s_key_info> new_key_info(std::uint8_t cache_operation, std::uint64_t key_handle,
                                                         std::span<const std::uint32_t> node_ids);
  std::array<std::uint8_t, kSize> to_bytes() const;
};

// ---------------------------------------------------------------------------
// Encoders.

// Find keys by criteria (opcode 191). Only the low 32 bits of `start_index`
// are used; the search values serve the label check only (the fourth is the
// label). The system finds a key by handle with the handle as start index.
std::uint32_t Qox2FindKeyFromIndex3(std::uint32_t session, std::uint8_t scope, std::uint64_t start_index,
                                    std::uint32_t key_class, std::uint32_t key_type, std::uint8_t token_selector,
                                    std::array<OptBytes, 5> search_values, ReplyBuffer handle_array,
                                    std::uint32_t* handle_count, encoded_request* record);

// Find keys matching a template (opcode 205), validated in search mode.
std::uint32_t Qox2FindKeyFromIndexAsCountPkcs(std::uint32_t session, std::uint8_t scope, std::uint32_t start_index,
                                              OptBytes template_bytes, ReplyBuffer handle_array,
                                              std::uint32_t* handle_count, const std::uint64_t* operation_context,
                                              encoded_request* record);

// The template find both of the above end in.
std::uint32_t Qox2FindKeyWithTemplateCommon(std::uint32_t session, std::uint16_t opcode, std::uint8_t scope,
                                            std::uint32_t start_index, OptBytes template_bytes,
                                            std::uint32_t attribute_count, ReplyBuffer handle_array,
                                            std::uint32_t* handle_count, const std::uint64_t* operation_context,
                                            encoded_request* record);

// All keys from `start_index` (at most 102399); at most 980 entries of 9
// reply bytes each (a larger count is lowered and written back).
std::uint32_t Qox2FindAllKeysCommon(std::uint32_t session, std::uint16_t opcode, std::uint32_t start_index,
                                    std::uint16_t filter, ReplyBuffer handle_array, ReplyBuffer flag_array,
                                    std::uint32_t* entry_count, encoded_request* record);

std::uint32_t Qox2DeleteKeyCommon(std::uint32_t session, std::uint64_t key_handle, encoded_request* record);
std::uint32_t Qox2TombstoneKeyCommon(std::uint32_t session, std::uint64_t key_handle, encoded_request* record);

// Share (flag 1) or unshare (flag 0) a key with up to 8 sessions and up to 8
// users, at least one of either.
std::uint32_t Qox2ShareKeyCommon(std::uint32_t session, std::uint64_t key_handle, std::uint32_t share_flag,
                                 std::span<const std::uint32_t> session_handles,
                                 std::span<const std::uint16_t> user_ids, encoded_request* record);

// Key information (opcode 16); the count, level and summary outputs must be given.
std::uint32_t Qox2GetKeyInfoCommon(std::uint32_t session, std::uint64_t key_handle, const std::uint32_t* count,
                                   const std::uint32_t* level, const std::uint32_t* summary, encoded_request* record,
                                   std::uint32_t command_word);

// One attribute (opcode 19, or 20 without a value buffer).
std::uint32_t Qox2GetAttributeCommon(std::uint32_t session, std::uint64_t key_handle, std::uint32_t attribute,
                                     std::uint32_t flags, ReplyBuffer value_buffer, const std::uint32_t* value_length,
                                     encoded_request* record);

// All attributes (opcode 34, or 33 without a buffer).
std::uint32_t Qox2GetAllAttributesCommon(std::uint32_t session, std::uint64_t key_handle, std::uint32_t flags,
                                         ReplyBuffer buffer, const std::uint32_t* length, encoded_request* record);
// The same without an output record (so it is always refused); the entry
// behind the template read of the indirect wrap.
std::uint32_t Qox2GetAllAttributes2(std::uint32_t session, std::uint64_t key_handle, ReplyBuffer buffer,
                                    const std::uint32_t* length);

// Set one attribute (opcode 21); values up to 8152 bytes.
std::uint32_t Qox2SetAttribute(std::uint32_t session, std::uint64_t key_handle, std::uint32_t attribute, OptBytes value,
                               encoded_request* record);

// The hash of one key (opcode 52); `hash_kind` is a hash number.
std::uint32_t Qox2GetPartnSingleKeyHandleHash(std::uint32_t session, std::uint64_t key_handle, std::uint8_t hash_kind,
                                              ReplyBuffer digest_buffer, encoded_request* record);
std::uint32_t Qox2GetPartnSingleHandleHashNew(std::uint32_t session, std::uint64_t key_handle, std::uint8_t hash_kind,
                                              ReplyBuffer digest_buffer, const std::uint64_t* length,
                                              encoded_request* record);

// Masked-object extract (opcode 129 with object flag 1, or 240 with 0).
// Without a blob buffer the reply area fills the request's outputs to 8192.
std::uint32_t Qox2ExtractMaskedObjectCommon(std::uint32_t session, std::uint16_t opcode, std::uint64_t key_handle,
                                            std::uint8_t object_flag, ReplyBuffer blob_buffer,
                                            const std::uint32_t* blob_length, encoded_request* record,
                                            std::uint32_t extraction_form);

// Masked-object insert (opcode 130 or 241): a blob of 8 + 16k bytes, at most
// 8156, into `*key_handle` (0 for a new object).
std::uint32_t Qox2InsertMaskedObjectCommon(std::uint32_t session, std::uint16_t opcode, const std::uint64_t* key_handle,
                                           OptBytes blob, std::uint32_t force_word, encoded_request* record);

// Export a public key (opcode 31).
std::uint32_t Qox2ExportPublicKey2(std::uint32_t session, std::uint64_t key_handle, ReplyBuffer key_buffer,
                                   const std::uint32_t* key_length, encoded_request* record);

}  // namespace quillon::wire

// The bodies of the error types, from their table.
#include "wire/encoders/key_object.gen.hpp"
