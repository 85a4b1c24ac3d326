#include "wire/encoders/key_object.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/encoders/attribute_template.hpp"
#include "wire/encoders/request_builder.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace quillon::wire {
namespace {

using codes::ERR_INPUT_TOO_BIG;
using codes::ERR_INVALID_INPUT_PARAMS;
using detail::mask_session;
using detail::RequestBuilder;

constexpr std::string_view kBindingTarget = "qv1_api_sys::binding_customization";
constexpr std::uint32_t kKeyObjectReservedWord = 120;
constexpr std::uint32_t kMaxRequest = 8192;
constexpr std::uint64_t kShortHandleMask = 0x07FFFFFF;
constexpr std::uint32_t kMaxFindAllCount = 980;
constexpr std::uint32_t kMaxStartIndex = 102399;
constexpr std::uint8_t kRequestTypeKey = 1;

// The 32-byte key block that starts most key commands.
MutableBytes add_key_block(RequestBuilder& request, std::uint32_t size, std::uint32_t command_word,
                           std::uint32_t masked_session, std::uint32_t command_word2, std::uint64_t handle) {
  auto block = request.block(size);
  put_be32(block, 8, command_word);
  put_be32(block, 12, masked_session);
  put_be32(block, 16, command_word2);
  put_be64(block, 24, handle);
  return block;
}

// Delete, tombstone, share and key information name the key by its short
// handle and travel as key requests.
std::uint32_t short_handle_command(std::uint16_t opcode, std::uint32_t session, std::uint64_t key_handle,
                                   std::uint32_t command_word, std::uint32_t command_word2, bool carry_handle,
                                   std::uint32_t output, encoded_request* record, ByteSpan extra = {}) {
  RequestBuilder request(opcode, mask_session(session), kKeyObjectReservedWord);
  add_key_block(request, 32, command_word, mask_session(session), command_word2, key_handle & kShortHandleMask);
  if (!extra.empty()) request.input(extra);
  request.output(output);
  request.sum_params();
  if (carry_handle) request.descriptor().key_handle = key_handle;
  return request.send(record, kRequestTypeKey);
}

bool equals_ignoring_case(ByteSpan value, std::string_view word) {
  return value.size() == word.size() &&
         std::equal(value.begin(), value.end(), word.begin(), [](std::uint8_t a, char b) {
           return std::tolower(a) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool valid_key_class(std::uint32_t c) {
  return c == KeyClass::PUBLIC_KEY || c == KeyClass::PRIVATE_KEY || c == KeyClass::SECRET_KEY || c == KeyClass::ANY;
}

bool valid_key_type(std::uint32_t t) {
  constexpr auto kTypes = std::to_array<std::uint32_t>({0, 1, 3, 16, 18, 19, 21, 31, 0xFFFFFFFF});
  return std::find(kTypes.begin(), kTypes.end(), t) != kTypes.end();
}

std::uint16_t attribute_flags_word(std::uint32_t flags) {
  return static_cast<std::uint16_t>(0x0400 | ((flags & 1) != 0 ? 0x1000 : 0));
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<_KeyType> _KeyType::from_i64(std::int64_t n) {
  if (n == KEY_TYPE_ANY || n == KEY_TYPE_VENDOR_DEFINED) return _KeyType{static_cast<std::uint32_t>(n)};
  return from_attribute_i64(n);
}

std::optional<_KeyType> _KeyType::from_attribute_i64(std::int64_t n) {
  constexpr auto kTypes = std::to_array<std::int64_t>({0, 1, 3, 16, 18, 19, 21, 31});
  if (std::find(kTypes.begin(), kTypes.end(), n) == kTypes.end()) return std::nullopt;
  return _KeyType{static_cast<std::uint32_t>(n)};
}

std::string_view hash_type_name(HashType type) {
  switch (type) {
    case HashType::UNSUPPORTED_HASH: return "UNSUPPORTED_HASH";
    case HashType::MD5_TYPE: return "MD5_TYPE";
    case HashType::SHA1_TYPE: return "SHA1_TYPE";
    case HashType::SHA256_TYPE: return "SHA256_TYPE";
    case HashType::SHA384_TYPE: return "SHA384_TYPE";
    case HashType::SHA512_TYPE: return "SHA512_TYPE";
    case HashType::SHA224_TYPE: return "SHA224_TYPE";
    case HashType::AESCMAC_TYPE: return "AESCMAC_TYPE";
    case HashType::SHA3_256_TYPE: return "SHA3_256_TYPE";
    case HashType::SHA3_384_TYPE: return "SHA3_384_TYPE";
    case HashType::SHA3_512_TYPE: return "SHA3_512_TYPE";
    case HashType::SHA3_224_TYPE: return "SHA3_224_TYPE";
    case HashType::SHAKE_128_TYPE: return "SHAKE_128_TYPE";
    case HashType::SHAKE_256_TYPE: return "SHAKE_256_TYPE";
  }
  return "UNKNOWN";
}

namespace {

constexpr auto kHashDigestLengths = std::to_array<std::uint32_t>({0, 16, 20, 32, 48, 64, 28, 16, 32, 48, 64, 28});

consteval bool hash_digest_lengths_match_rows() {
  for (const support::ShaDigest& row : support::kShaDigests) {
    if (!row.hsm) continue;
    if (row.hsm->vendor_hash_id >= kHashDigestLengths.size()) return false;
    if (kHashDigestLengths[row.hsm->vendor_hash_id] != row.digest_length) return false;
  }
  return true;
}
static_assert(hash_digest_lengths_match_rows(), "a SHA digest's hash number has its row's digest length");

}  // namespace

std::uint32_t hash_digest_length(std::uint32_t hash) {
  return hash < kHashDigestLengths.size() ? kHashDigestLengths[hash] : 0;
}

std::uint32_t hash_type_to_u32(HashType type) {
  return static_cast<std::uint32_t>(type);
}

// ---------------------------------------------------------------------------

std::optional<std::array<std::uint8_t, 12>> Object::wrapper_header(std::uint32_t type_word, std::size_t data_length) {
  if (data_length > std::numeric_limits<std::size_t>::max() - 12) return std::nullopt;
  const std::size_t total = data_length + 12;
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    log::error(kBindingTarget, "Failed to convert data length {} into U32. Error: {}", data_length,
               "out of range integral type conversion attempted");
    return std::nullopt;
  }
  std::array<std::uint8_t, 12> header{};
  put_be32(header, 4, type_word);
  put_be32(header, 8, static_cast<std::uint32_t>(total));
  return header;
}

std::optional<Object> Object::new_as_wrapper(std::uint32_t type_word, ByteSpan data) {
  auto header = wrapper_header(type_word, data.size());
  if (!header) return std::nullopt;
  return Object{*header, data};
}

std::vector<std::uint8_t> Object::to_vec() const {
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::unique_ptr<korv_d2s_key_info> korv_d2s_key_info::new_key_info(std::uint8_t cache_operation,
                                                                   std::uint64_t key_handle,
                                                                   std::span<const std::uint32_t> node_ids) {
  auto info = std::make_unique<korv_d2s_key_info>();
  info->key_handle = key_handle;
  info->cache_operation = cache_operation;
  info->node_slots.fill(0xFFFFFFFF);
  for (std::uint32_t id : node_ids) {
    if (id >= info->node_slots.size()) {
      log::warn(kBindingTarget, "KS001 Unrecognized node ID: {}. Skipping key sync for this node.", id);
      continue;
    }
    info->node_slots[id] = id;
  }
  log::trace(kBindingTarget, "Created key info for key handle {} with node slots {}", key_handle,
             fmt::join(info->node_slots, ", "));
  return info;
}

std::array<std::uint8_t, korv_d2s_key_info::kSize> korv_d2s_key_info::to_bytes() const {
  std::array<std::uint8_t, kSize> out{};
  put_le64(out, 0, key_handle);
  for (std::size_t i = 0; i < node_slots.size(); ++i) put_le32(out, 16 + 4 * i, node_slots[i]);
  out[144] = cache_operation;
  return out;
}

// ---------------------------------------------------------------------------

std::uint32_t Qox2FindKeyWithTemplateCommon(std::uint32_t session, std::uint16_t opcode, std::uint8_t scope,
                                            std::uint32_t start_index, OptBytes template_bytes,
                                            std::uint32_t attribute_count, ReplyBuffer handle_array,
                                            std::uint32_t* handle_count, const std::uint64_t* operation_context,
                                            encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (handle_count == nullptr || !template_bytes) return ERR_INVALID_INPUT_PARAMS;
    if (template_bytes->size() + 32 > kMaxRequest) return ERR_INPUT_TOO_BIG;
    const std::uint32_t masked = mask_session(session);
    RequestBuilder request(opcode, masked, kKeyObjectReservedWord);
    auto find = request.block(20);
    if (opcode == 205) {
      put_be32(find, 0, start_index);
    } else {
      put_be64(find, 0, start_index);
    }
    put_be32(find, 12, masked);
    put_be32(find, 16, scope != 0 ? scope : (masked >> 24) & 0x3F);
    auto wrapper = Object::wrapper_header(attribute_count, template_bytes->size());
    if (!wrapper) return ERR_INVALID_INPUT_PARAMS;
    std::copy(wrapper->begin(), wrapper->end(), request.block(12).begin());
    request.input(*template_bytes);
    request.output(24);
    if (*handle_count != 0) {
      request.output(8 * *handle_count);
    } else if (record != nullptr || handle_array == ReplyBuffer::Given) {
      request.output(256);
    }
    request.sum_params();
    if (operation_context != nullptr) request.descriptor().op_context = *operation_context;
    return request.send(record);
  });
}

std::uint32_t Qox2FindKeyFromIndexAsCountPkcs(std::uint32_t session, std::uint8_t scope, std::uint32_t start_index,
                                              OptBytes template_bytes, ReplyBuffer handle_array,
                                              std::uint32_t* handle_count, const std::uint64_t* operation_context,
                                              encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    std::uint32_t count = 0;
    if (validateTemplateFromUser2(template_bytes, &count, template_mode::kSearch) != 0) return ERR_INVALID_INPUT_PARAMS;
    return Qox2FindKeyWithTemplateCommon(session, 205, scope, start_index, template_bytes, count, handle_array,
                                         handle_count, operation_context, record);
  });
}

std::uint32_t Qox2FindKeyFromIndex3(std::uint32_t session, std::uint8_t scope, std::uint64_t start_index,
                                    std::uint32_t key_class, std::uint32_t key_type, std::uint8_t /*token_selector*/,
                                    std::array<OptBytes, 5> search_values, ReplyBuffer handle_array,
                                    std::uint32_t* handle_count, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    const OptBytes& label = search_values[3];
    if (label && (equals_ignoring_case(*label, "public") || equals_ignoring_case(*label, "private"))) {
      return codes::ERR_TRY_OTHER_LABEL;
    }
    if (!valid_key_class(key_class) || !valid_key_type(key_type)) return ERR_INVALID_INPUT_PARAMS;
    // The criteria travel as a rendered search record whose values are
    // cleared: class, type and search values only pass the checks above.
    key_search_record search{};
    search.is_search = true;
    std::uint32_t length = 0, count = 0;
    auto rendered = CreateTemplate(&search, &length, &count);
    if (!rendered) return codes::ERR_TEMPLATE_SETUP;
    return Qox2FindKeyWithTemplateCommon(session, 191, scope, static_cast<std::uint32_t>(start_index),
                                         ByteSpan(*rendered), count, handle_array, handle_count, nullptr, record);
  });
}

std::uint32_t Qox2FindAllKeysCommon(std::uint32_t session, std::uint16_t opcode, std::uint32_t start_index,
                                    std::uint16_t filter, ReplyBuffer /*handle_array*/, ReplyBuffer /*flag_array*/,
                                    std::uint32_t* entry_count, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (entry_count == nullptr || start_index > kMaxStartIndex) return ERR_INVALID_INPUT_PARAMS;
    if (*entry_count > kMaxFindAllCount) *entry_count = kMaxFindAllCount;
    const std::uint32_t masked = mask_session(session);
    RequestBuilder request(opcode, masked, kKeyObjectReservedWord);
    auto block = request.block(20);
    put_be32(block, 0, start_index);
    put_be32(block, 12, masked);
    put_be32(block, 16, filter);
    request.output(24);
    if (*entry_count != 0) request.output(9 * *entry_count);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2DeleteKeyCommon(std::uint32_t session, std::uint64_t key_handle, encoded_request* record) {
  return detail::guarded([&] { return short_handle_command(17, session, key_handle, 0, 0, true, 16, record); });
}

std::uint32_t Qox2TombstoneKeyCommon(std::uint32_t session, std::uint64_t key_handle, encoded_request* record) {
  return detail::guarded([&] { return short_handle_command(45, session, key_handle, 0, 0, false, 16, record); });
}

std::uint32_t Qox2ShareKeyCommon(std::uint32_t session, std::uint64_t key_handle, std::uint32_t share_flag,
                                 std::span<const std::uint32_t> session_handles,
                                 std::span<const std::uint16_t> user_ids, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (session_handles.size() > 8 || user_ids.size() > 8) return ERR_INVALID_INPUT_PARAMS;
    if (session_handles.empty() && user_ids.empty()) return ERR_INVALID_INPUT_PARAMS;
    std::vector<std::uint8_t> sections;
    auto tag = [&](std::string_view text, std::size_t count) {
      std::array<std::uint8_t, 8> bytes{};
      std::copy(text.begin(), text.end(), bytes.begin());
      sections.insert(sections.end(), bytes.begin(), bytes.end());
      sections.push_back(static_cast<std::uint8_t>(count));
    };
    if (!session_handles.empty()) {
      tag("sessns:", session_handles.size());
      for (std::uint32_t handle : session_handles) {
        sections.resize(sections.size() + 4);
        put_be32(sections, sections.size() - 4, handle);
      }
    }
    if (!user_ids.empty()) {
      tag("users:", user_ids.size());
      for (std::uint16_t id : user_ids) {
        sections.resize(sections.size() + 2);
        put_be16(sections, sections.size() - 2, id);
      }
    }
    return short_handle_command(18, session, key_handle, 0, share_flag, true, 16, record, sections);
  });
}

std::uint32_t Qox2GetKeyInfoCommon(std::uint32_t session, std::uint64_t key_handle, const std::uint32_t* count,
                                   const std::uint32_t* level, const std::uint32_t* summary, encoded_request* record,
                                   std::uint32_t command_word) {
  return detail::guarded([&]() -> std::uint32_t {
    if (count == nullptr || level == nullptr || summary == nullptr) return ERR_INVALID_INPUT_PARAMS;
    return short_handle_command(16, session, key_handle, command_word, 0, true, 72, record);
  });
}

std::uint32_t Qox2GetAttributeCommon(std::uint32_t session, std::uint64_t key_handle, std::uint32_t attribute,
                                     std::uint32_t flags, ReplyBuffer value_buffer, const std::uint32_t* value_length,
                                     encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (value_length == nullptr) return ERR_INVALID_INPUT_PARAMS;
    const bool with_value = value_buffer == ReplyBuffer::Given;
    RequestBuilder request(with_value ? 19 : 20, mask_session(session), kKeyObjectReservedWord);
    auto block = add_key_block(request, 40, 0, mask_session(session), attribute_flags_word(flags), key_handle);
    put_be32(block, 32, attribute);
    request.output(20);
    if (with_value) request.output(*value_length);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2GetAllAttributesCommon(std::uint32_t session, std::uint64_t key_handle, std::uint32_t flags,
                                         ReplyBuffer buffer, const std::uint32_t* length, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (length == nullptr) return ERR_INVALID_INPUT_PARAMS;
    const bool with_buffer = buffer == ReplyBuffer::Given;
    RequestBuilder request(with_buffer ? 34 : 33, mask_session(session), kKeyObjectReservedWord);
    add_key_block(request, 32, 0, mask_session(session), attribute_flags_word(flags), key_handle);
    request.output(20);
    if (with_buffer) request.output(*length);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2GetAllAttributes2(std::uint32_t session, std::uint64_t key_handle, ReplyBuffer buffer,
                                    const std::uint32_t* length) {
  return Qox2GetAllAttributesCommon(session, key_handle, 0, buffer, length, nullptr);
}

std::uint32_t Qox2SetAttribute(std::uint32_t session, std::uint64_t key_handle, std::uint32_t attribute, OptBytes value,
                               encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    const std::size_t length = value ? value->size() : 0;
    if (length + 40 > kMaxRequest) return ERR_INPUT_TOO_BIG;
    RequestBuilder request(21, mask_session(session), kKeyObjectReservedWord);
    add_key_block(request, 32, 0, mask_session(session), 0, key_handle);
    auto pair = request.block(8);
    put_be32(pair, 0, attribute);
    put_be32(pair, 4, static_cast<std::uint32_t>(length));
    if (length != 0) request.input(*value);
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2GetPartnSingleHandleHashNew(std::uint32_t session, std::uint64_t key_handle, std::uint8_t hash_kind,
                                              ReplyBuffer digest_buffer, const std::uint64_t* length,
                                              encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (digest_buffer == ReplyBuffer::Absent || length == nullptr) return ERR_INVALID_INPUT_PARAMS;
    RequestBuilder request(52, mask_session(session), kKeyObjectReservedWord);
    auto block = request.block(40);
    put_be32(block, 0, static_cast<std::uint32_t>(*length));
    put_be32(block, 4, static_cast<std::uint32_t>(*length >> 32));
    put_be32(block, 12, mask_session(session));
    put_be64(block, 24, key_handle);
    block[32] = hash_kind;
    request.output(16);
    request.output(hash_digest_length(hash_kind));
    request.sum_params();
    request.descriptor().key_handle = key_handle;
    return request.send(record);
  });
}

std::uint32_t Qox2GetPartnSingleKeyHandleHash(std::uint32_t session, std::uint64_t key_handle, std::uint8_t hash_kind,
                                              ReplyBuffer digest_buffer, encoded_request* record) {
  const std::uint64_t length = 0;
  return Qox2GetPartnSingleHandleHashNew(session, key_handle, hash_kind, digest_buffer, &length, record);
}

std::uint32_t Qox2ExtractMaskedObjectCommon(std::uint32_t session, std::uint16_t opcode, std::uint64_t key_handle,
                                            std::uint8_t object_flag, ReplyBuffer blob_buffer,
                                            const std::uint32_t* blob_length, encoded_request* record,
                                            std::uint32_t extraction_form) {
  return detail::guarded([&]() -> std::uint32_t {
    const bool with_buffer = blob_buffer == ReplyBuffer::Given;
    if ((record == nullptr && !with_buffer) || (with_buffer && blob_length == nullptr)) return ERR_INVALID_INPUT_PARAMS;
    RequestBuilder request(opcode, mask_session(session), kKeyObjectReservedWord);
    auto block = request.block(40);
    put_be32(block, 12, mask_session(session));
    block[16] = object_flag;
    block[20] = extraction_form == 2 ? 1 : 0;
    put_be64(block, 24, key_handle);
    request.output(20);
    request.output(with_buffer ? *blob_length : kMaxRequest - 20);
    request.sum_params();
    request.descriptor().key_handle = key_handle;
    return request.send(record);
  });
}

std::uint32_t Qox2InsertMaskedObjectCommon(std::uint32_t session, std::uint16_t opcode, const std::uint64_t* key_handle,
                                           OptBytes blob, std::uint32_t force_word, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!blob || key_handle == nullptr || blob->size() < 8 || (blob->size() - 8) % 16 != 0) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    if (blob->size() + 36 > kMaxRequest) return ERR_INPUT_TOO_BIG;
    const std::uint64_t target = *key_handle;
    if (target != 0 && !(opcode == 130 && force_word != 0) && (target & 0x1FFFF) > kMaxStartIndex) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    RequestBuilder request(opcode, mask_session(session), kKeyObjectReservedWord);
    auto block = request.block(32);
    put_be32(block, 12, mask_session(session));
    put_be32(block, 16, force_word);
    put_be64(block, 24, target);
    put_be32(request.block(4), 0, static_cast<std::uint32_t>(blob->size()));
    request.input(*blob);
    request.output(24);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2ExportPublicKey2(std::uint32_t session, std::uint64_t key_handle, ReplyBuffer key_buffer,
                                   const std::uint32_t* key_length, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    const bool with_buffer = key_buffer == ReplyBuffer::Given;
    if (with_buffer && key_length == nullptr) return ERR_INVALID_INPUT_PARAMS;
    RequestBuilder request(31, mask_session(session), kKeyObjectReservedWord);
    add_key_block(request, 32, 0, mask_session(session), 0, key_handle);
    request.output(16);
    if (with_buffer) {
      request.output(*key_length);
      request.output(1);
    }
    request.sum_params();
    request.descriptor().key_handle = key_handle;
    return request.send(record);
  });
}

}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/encoders/key_object.gen.inc"
