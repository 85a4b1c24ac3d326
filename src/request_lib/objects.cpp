#include "request_lib/objects.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/daemon_client.hpp"
#include "request_lib/templates.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/encoders/asymmetric.hpp"
#include "wire/encoders/attribute_template.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <cctype>

namespace quillon::request_lib {
namespace {

using codes::ERR_INPUT_TOO_BIG;
using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

constexpr std::uint32_t kMaxInput = request_lib::kMaxManagementInput;
// "Invalid arguments are passed", the library-side form of 0x40000206.

bool valid_key_class(std::uint32_t c) {
  return c == 2 || c == 3 || c == 4 || c == 0xFFFFFFFF;
}

bool valid_key_type(std::uint32_t t) {
  constexpr auto kTypes = std::to_array<std::uint32_t>({0, 1, 3, 16, 18, 19, 21, 31, 0xFFFFFFFF});
  return std::find(kTypes.begin(), kTypes.end(), t) != kTypes.end();
}

std::uint32_t find_with_template(std::uint32_t session, std::uint16_t opcode, std::uint8_t partition,
                                 std::uint32_t start, OptBytes template_bytes, ReplyBuffer handles,
                                 std::uint32_t* count) {
  std::uint32_t attributes = 0;
  if (validateTemplateFromUser2(template_bytes, &attributes, template_mode::kSearch) != 0) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  return direct_result([&](encoded_request* packet) {
    return Qox2FindKeyWithTemplateCommon(session, opcode, partition, start, template_bytes, attributes, handles, count,
                                         nullptr, packet);
  });
}

std::uint32_t hashes(std::uint32_t session, std::uint8_t index, OptOut hash, std::uint64_t value, std::uint32_t kind,
                     std::uint64_t* value_out) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const std::uint32_t masked = mask_session(session);
    Request request(32, masked);
    auto block = request.parameter_block(24, kind);
    put_be32(block, 0, static_cast<std::uint32_t>(value));
    put_be32(block, 4, static_cast<std::uint32_t>(value >> 32));
    block[20] = index;
    auto answer = request.output(16);
    request.output(hash, handle_hash_digest_size(index));
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status == 0 && value_out != nullptr) {
      *value_out = (std::uint64_t{get_be32(answer, 8)} << 32) | get_be32(answer, 4);
    }
    return status;
  });
}

std::uint32_t extract(std::uint32_t session, std::uint16_t opcode, std::uint64_t key, std::uint8_t flag,
                      ReplyBuffer buffer, const std::uint32_t* size, std::uint32_t format) {
  return direct_result([&](encoded_request* packet) {
    return Qox2ExtractMaskedObjectCommon(session, opcode, key, flag, buffer, size, packet, format);
  });
}

std::uint32_t insert(std::uint32_t session, std::uint16_t opcode, const std::uint64_t* handle, OptBytes object,
                     std::uint8_t flag) {
  return direct_result([&](encoded_request* packet) {
    return Qox2InsertMaskedObjectCommon(session, opcode, handle, object, flag, packet);
  });
}

}  // namespace

std::uint32_t Qox2FindKeyCommon(std::uint32_t session, std::uint16_t opcode, const find_criteria& criteria,
                                std::uint64_t start_index, ReplyBuffer handles, std::uint32_t* count,
                                encoded_request* packet, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const OptBytes& label = criteria.search_values[3];
    if (label && is_reserved_label(*label)) {
      return codes::ERR_TRY_OTHER_LABEL;
    }
    if (!valid_key_class(criteria.key_class) || !valid_key_type(criteria.key_type)) return ERR_INVALID_INPUT_PARAMS;
    if (opcode != 22 && opcode != 191 && opcode != 205) return codes::ERR_INVALID_OPCODE;
    // The criteria travel as a rendered search record whose values are
    // cleared, as in the library's find by criteria.
    key_search_record search{};
    search.is_search = true;
    std::uint32_t length = 0;
    std::uint32_t attributes = 0;
    auto rendered = CreateTemplate(&search, &length, &attributes);
    if (!rendered) return codes::ERR_TEMPLATE_SETUP;
    auto encoder = [&](encoded_request* out) {
      return Qox2FindKeyWithTemplateCommon(session, opcode, criteria.partition, static_cast<std::uint32_t>(start_index),
                                           ByteSpan(*rendered), attributes, handles, count, nullptr, out);
    };
    if (packet != nullptr) return encoder(packet);
    return direct_result(encoder, request_id);
  });
}

std::uint32_t Qox2FindKeyFromIndex(std::uint32_t session, const find_criteria& criteria, std::uint64_t start_index,
                                   ReplyBuffer handles, std::uint32_t* count) {
  return Qox2FindKeyCommon(session, 191, criteria, start_index, handles, count, nullptr, nullptr);
}
std::uint32_t Qox2FindKeyFromIndex2(std::uint32_t session, const find_criteria& criteria, std::uint64_t start_index,
                                    ReplyBuffer handles, std::uint32_t* count, std::uint32_t* request_id) {
  return Qox2FindKeyCommon(session, 191, criteria, start_index, handles, count, nullptr, request_id);
}
std::uint32_t Qox2FindKeyFromIndex4(std::uint32_t session, const find_criteria& criteria, std::uint64_t start_index,
                                    OptBytes /*value*/, ReplyBuffer handles, std::uint32_t* count,
                                    std::uint32_t* request_id) {
  return Qox2FindKeyCommon(session, 191, criteria, start_index, handles, count, nullptr, request_id);
}
std::uint32_t Qox2FindKeyFromIndex5(std::uint32_t session, const find_criteria& criteria, std::uint64_t start_index,
                                    OptBytes /*value*/, OptBytes /*key_attributes*/, ReplyBuffer handles,
                                    std::uint32_t* count, std::uint32_t* request_id) {
  return Qox2FindKeyCommon(session, 191, criteria, start_index, handles, count, nullptr, request_id);
}
std::uint32_t Qox2FindKeyFromIndexAsCount3(std::uint32_t session, const find_criteria& criteria,
                                           std::uint64_t start_index, OptBytes /*value*/, ReplyBuffer handles,
                                           std::uint32_t* count, std::uint32_t* request_id) {
  return Qox2FindKeyCommon(session, 205, criteria, start_index, handles, count, nullptr, request_id);
}
std::uint32_t Qox2FindKey2(std::uint32_t session, const find_criteria& criteria, OptBytes /*value*/,
                           ReplyBuffer handles, std::uint32_t* count) {
  return Qox2FindKeyCommon(session, 22, criteria, 0, handles, count, nullptr, nullptr);
}
std::uint32_t Qox2FindKeyFromIndexAsCount(std::uint32_t session, const find_criteria& criteria,
                                          std::uint64_t start_index, ReplyBuffer handles, std::uint32_t* count) {
  return Qox2FindKeyCommon(session, 205, criteria, start_index, handles, count, nullptr, nullptr);
}
std::uint32_t Qox2FindKeyFromIndexAsCount2(std::uint32_t session, const find_criteria& criteria,
                                           std::uint64_t start_index, ReplyBuffer handles, std::uint32_t* count,
                                           std::uint32_t* request_id) {
  return Qox2FindKeyCommon(session, 205, criteria, start_index, handles, count, nullptr, request_id);
}
std::uint32_t Qox2FindKey(std::uint32_t session, const find_criteria& criteria, ReplyBuffer handles,
                          std::uint32_t* count) {
  return Qox2FindKeyCommon(session, 22, criteria, 0, handles, count, nullptr, nullptr);
}
std::uint32_t Qox2FindKey3(std::uint32_t session, const find_criteria& criteria, ReplyBuffer handles,
                           std::uint32_t* count, encoded_request* packet) {
  return Qox2FindKeyCommon(session, 22, criteria, 0, handles, count, packet, nullptr);
}

std::uint32_t Qox2FindKeyFromIndexAsCountTemplate(std::uint32_t session, std::uint32_t start_index,
                                                  OptBytes template_bytes, std::uint32_t attribute_count,
                                                  ReplyBuffer handles, std::uint32_t* count, encoded_request* packet,
                                                  std::uint32_t* request_id) {
  auto encoder = [&](encoded_request* out) {
    return Qox2FindKeyWithTemplateCommon(session, 205, 0, start_index, template_bytes, attribute_count, handles, count,
                                         nullptr, out);
  };
  if (packet != nullptr) return encoder(packet);
  return direct_result(encoder, request_id);
}

std::uint32_t Qox2FindKeyPkcs(std::uint32_t session, std::uint8_t partition, OptBytes template_bytes,
                              ReplyBuffer handles, std::uint32_t* count) {
  return find_with_template(session, 22, partition, 0, template_bytes, handles, count);
}

std::uint32_t Qox2FindKeyFromIndexPkcs(std::uint32_t session, std::uint8_t partition, std::uint64_t start_index,
                                       OptBytes template_bytes, ReplyBuffer handles, std::uint32_t* count) {
  return find_with_template(session, 191, partition, static_cast<std::uint32_t>(start_index), template_bytes, handles,
                            count);
}

std::uint32_t Qox2FindAllKeysFromIndex(std::uint32_t session, std::uint32_t start_index, std::uint16_t selector,
                                       ReplyBuffer handles, ReplyBuffer bytes, std::uint32_t* count) {
  return direct_result([&](encoded_request* packet) {
    return Qox2FindAllKeysCommon(session, 242, start_index, selector, handles, bytes, count, packet);
  });
}
std::uint32_t Qox2FindAllKeysFromIndexAsCount(std::uint32_t session, std::uint32_t start_index, std::uint16_t selector,
                                              ReplyBuffer handles, ReplyBuffer bytes, std::uint32_t* count) {
  return direct_result([&](encoded_request* packet) {
    return Qox2FindAllKeysCommon(session, 206, start_index, selector, handles, bytes, count, packet);
  });
}
std::uint32_t Qox2FindAllKeys(std::uint32_t session, std::uint16_t selector, std::uint32_t* count) {
  return direct_result([&](encoded_request* packet) {
    return Qox2FindAllKeysCommon(session, 243, 0, selector, ReplyBuffer::Absent, ReplyBuffer::Absent, count, packet);
  });
}

std::uint32_t Qox2GetAttribute(std::uint32_t session, std::uint64_t key, std::uint32_t attribute, ReplyBuffer buffer,
                               const std::uint32_t* size) {
  return direct_result([&](encoded_request* packet) {
    return Qox2GetAttributeCommon(session, key, attribute, 0, buffer, size, packet);
  });
}

std::uint32_t read_key_attribute(std::uint32_t session, std::uint64_t key, std::uint32_t attribute,
                                 std::span<std::uint8_t> value, std::uint32_t* length) {
  std::array<std::uint8_t, 20> header{};
  const auto room = static_cast<std::uint32_t>(value.size());
  const std::array<std::span<std::uint8_t>, 2> outputs{std::span<std::uint8_t>(header), value};
  const auto reply = request_lib::send_direct(
      [&](encoded_request* packet) {
        return Qox2GetAttributeCommon(session, key, attribute, 0, ReplyBuffer::Given, &room, packet);
      },
      outputs);
  if (auto code = reply.code_or_result()) return code;
  if (auto status = get_be32(header, 0)) return status;
  *length = std::min(get_be32(header, 16), room);
  return 0;
}

std::uint32_t Qox2ExportRSAPublicKeyPlain(std::uint32_t session, std::uint64_t key, ReplyBuffer modulus,
                                          const std::uint32_t* modulus_size, ReplyBuffer exponent) {
  if (modulus_size == nullptr || exponent == ReplyBuffer::Absent) return ERR_INVALID_INPUT_PARAMS;
  const std::uint32_t exponent_size = 4;
  if (auto code = Qox2GetAttribute(session, key, attribute_id::CKA_PUBLIC_EXPONENT, exponent, &exponent_size))
    return code;
  return Qox2GetAttribute(session, key, attribute_id::CKA_MODULUS, modulus, modulus_size);
}

std::uint32_t Qox2GetAllAttributes(std::uint32_t session, std::uint64_t key, ReplyBuffer buffer,
                                   const std::uint32_t* size) {
  return direct_result(
      [&](encoded_request* packet) { return Qox2GetAllAttributesCommon(session, key, 0, buffer, size, packet); });
}

namespace {

// `opcodes`: with a buffer, without one.
std::uint32_t attribute_request(std::array<std::uint16_t, 2> opcodes, std::uint32_t session, std::uint64_t key,
                                std::optional<std::uint32_t> attribute, std::uint32_t flags, ReplyBuffer buffer,
                                const std::uint32_t* size, const OptOut& attestation, encoded_request* packet,
                                std::uint32_t attestation_flag, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (size == nullptr || attestation_flag > 1) return ERR_INVALID_INPUT_PARAMS;
    const bool with_buffer = buffer == ReplyBuffer::Given;
    Request request(with_buffer ? opcodes[0] : opcodes[1], mask_session(session));
    auto block = request.parameter_block(attribute ? 40 : 32);
    put_be32(block, 16, 0x0400 | ((flags & 1) != 0 ? 0x1000 : 0) | (attestation_flag != 0 ? 0x8000 : 0));
    put_be64(block, 24, key);
    if (attribute) put_be32(block, 32, *attribute);
    request.output(20);
    if (with_buffer) request.output(*size);
    request.sum_params();
    const std::uint32_t code = attestation ? request.send_attested(attestation) : request.send(packet);
    if (request_id != nullptr) *request_id = request.request_id();
    return packet != nullptr && !attestation ? code : request.code_or_result(code);
  });
}

}  // namespace

std::uint32_t Qox2GetAttributeWithFlags(std::uint32_t session, std::uint64_t key, std::uint32_t attribute,
                                        std::uint32_t flags, ReplyBuffer buffer, const std::uint32_t* size,
                                        OptOut attestation, encoded_request* packet, std::uint32_t attestation_flag) {
  return attribute_request({19, 20}, session, key, attribute, flags, buffer, size, attestation, packet,
                           attestation_flag, nullptr);
}
std::uint32_t Qox2GetAttribute2(std::uint32_t session, std::uint64_t key, std::uint32_t attribute, ReplyBuffer buffer,
                                const std::uint32_t* size, OptOut attestation, encoded_request* packet) {
  return Qox2GetAttributeWithFlags(session, key, attribute, 0, buffer, size, attestation, packet, 0);
}
std::uint32_t Qox2GetAttribute3(std::uint32_t session, std::uint64_t key, std::uint32_t attribute, std::uint32_t flags,
                                ReplyBuffer buffer, const std::uint32_t* size, OptOut attestation,
                                encoded_request* packet) {
  return Qox2GetAttributeWithFlags(session, key, attribute, flags, buffer, size, attestation, packet, 0);
}
std::uint32_t Qox2GetAllAttributesWithFlags(std::uint32_t session, std::uint64_t key, std::uint32_t flags,
                                            ReplyBuffer buffer, const std::uint32_t* size, OptOut attestation,
                                            std::uint32_t* request_id, std::uint32_t attestation_flag) {
  return attribute_request({34, 33}, session, key, std::nullopt, flags, buffer, size, attestation, nullptr,
                           attestation_flag, request_id);
}
std::uint32_t Qox2GetAllAttributes3(std::uint32_t session, std::uint64_t key, std::uint32_t flags, ReplyBuffer buffer,
                                    const std::uint32_t* size, OptOut attestation, std::uint32_t* request_id) {
  return Qox2GetAllAttributesWithFlags(session, key, flags, buffer, size, attestation, request_id, 0);
}

std::uint32_t Qox2SetAttributeCommon(std::uint32_t session, std::uint64_t key, std::uint32_t /*count*/,
                                     OptBytes template_bytes, encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const std::size_t size = template_bytes ? template_bytes->size() : 0;
    if (size + 32 > kMaxInput) return ERR_INPUT_TOO_BIG;
    Request request(21, mask_session(session));
    put_be64(request.parameter_block(32), 24, key);
    if (size != 0) request.input(*template_bytes);
    request.output(16);
    request.sum_params();
    const std::uint32_t code = request.send(packet);
    return packet != nullptr ? code : request.status(code);
  });
}
std::uint32_t Qox2SetAttribute2(std::uint32_t session, std::uint64_t key, std::uint32_t count, OptBytes template_bytes,
                                const void* /*unused1*/, const void* /*unused2*/, encoded_request* packet) {
  return Qox2SetAttributeCommon(session, key, count, template_bytes, packet);
}

std::uint32_t handle_hash_digest_size(std::uint32_t index) {
  return index >= 1 && index <= 11 ? hash_digest_length(index) : 0;
}

std::uint32_t Qox2GetPartnHandlesHashNew(std::uint32_t session, std::uint8_t index, OptOut hash, std::uint64_t* value,
                                         std::uint32_t kind) {
  if (!hash || value == nullptr) return ERR_INVALID_INPUT_PARAMS;
  return hashes(session, index, hash, *value, kind, value);
}
std::uint32_t Qox2GetPartnKeyHandlesHash(std::uint32_t session, std::uint8_t index, OptOut hash) {
  if (!hash) return ERR_INVALID_INPUT_PARAMS;
  return hashes(session, index, hash, 0, 0, nullptr);
}
std::uint32_t Qox2GetPartnVersionBasedKeysHash(std::uint32_t session, std::uint8_t index, OptOut hash,
                                               std::uint64_t* value, std::uint8_t by_version) {
  return Qox2GetPartnHandlesHashNew(session, index, hash, value, by_version != 0 ? 1 : 0);
}
std::uint32_t Qox2GetPartnUserHandlesHash(std::uint32_t session, std::uint8_t index, OptOut hash) {
  if (!hash) return ERR_INVALID_INPUT_PARAMS;
  return hashes(session, index, hash, 0, 2, nullptr);
}
std::uint32_t Qox2GetPartnVersionBasedSingleKeyHash(std::uint32_t session, std::uint64_t key, std::uint8_t index,
                                                    ReplyBuffer hash, const std::uint64_t* value) {
  return direct_result([&](encoded_request* packet) {
    return Qox2GetPartnSingleHandleHashNew(session, key, index, hash, value, packet);
  });
}
std::uint32_t Qox2GetPartnSingleUserHandleHash(std::uint32_t session, std::uint64_t user, std::uint8_t index,
                                               ReplyBuffer hash) {
  const std::uint64_t value = 0;
  return direct_result([&](encoded_request* packet) {
    return Qox2GetPartnSingleHandleHashNew(session, user, index, hash, &value, packet);
  });
}

std::uint32_t Qox2ExtractMaskedObject(std::uint32_t session, std::uint64_t key, std::uint8_t flag, ReplyBuffer buffer,
                                      const std::uint32_t* size) {
  return extract(session, 129, key, flag, buffer, size, 1);
}
std::uint32_t Qox2ExtractMaskedObjectWithUserInfo(std::uint32_t session, std::uint64_t key, ReplyBuffer buffer,
                                                  const std::uint32_t* size, const void* /*user_information*/) {
  return extract(session, 240, key, 0, buffer, size, 1);
}
std::uint32_t Qox2ExtractMaskedObjectFor3X(std::uint32_t session, std::uint64_t key, std::uint8_t flag,
                                           ReplyBuffer buffer, const std::uint32_t* size, std::uint8_t for_3x) {
  return extract(session, 129, key, flag, buffer, size, for_3x != 0 ? 2 : 1);
}
std::uint32_t Qox2InsertMaskedObject(std::uint32_t session, const std::uint64_t* handle, OptBytes object,
                                     std::uint8_t flag) {
  return insert(session, 130, handle, object, flag);
}
std::uint32_t Qox2InsertMaskedObjectWithUserInfo(std::uint32_t session, const std::uint64_t* handle, OptBytes object,
                                                 std::uint8_t flag, const void* /*user_information*/) {
  return insert(session, 241, handle, object, flag);
}

std::uint32_t Qox2DeleteKey(std::uint32_t session, std::uint64_t key) {
  return direct_result([&](encoded_request* packet) { return Qox2DeleteKeyCommon(session, key, packet); });
}
std::uint32_t Qox2DeleteKey2(std::uint32_t session, std::uint64_t key, const void* /*unread*/) {
  return Qox2DeleteKey(session, key);
}
std::uint32_t Qox2TombstoneKey(std::uint32_t session, std::uint64_t key) {
  return direct_result([&](encoded_request* packet) { return Qox2TombstoneKeyCommon(session, key, packet); });
}

std::uint32_t Qox2DeleteTombstoneKeyCommon(std::uint32_t session, std::uint64_t key) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(46, mask_session(session));
    auto block = request.parameter_block(32);
    put_be64(block, 24, key & 0x7FFFFFF);
    auto answer = request.output(16);
    request.sum_params();
    daemon_send_state state;
    const std::uint32_t code =
        brel_ondrel_cli_send_daemon_new(request.descriptor(), static_cast<std::uint8_t>(key >> 27), state);
    if (code != 0) return code;
    if (state.result != 0) return state.result;
    return get_be32(answer, 0);
  });
}
std::uint32_t Qox2DeleteTombstoneKey(std::uint32_t session, std::uint64_t key) {
  return Qox2DeleteTombstoneKeyCommon(session, key);
}

std::uint32_t Qox2ShareKey(std::uint32_t session, std::uint64_t key, std::uint32_t share_flag,
                           std::span<const std::uint32_t> sessions, std::span<const std::uint16_t> users,
                           std::uint32_t* request_id) {
  return direct_result(
      [&](encoded_request* packet) { return Qox2ShareKeyCommon(session, key, share_flag, sessions, users, packet); },
      request_id);
}

std::uint32_t Qox2ExportPublicKey(std::uint32_t session, std::uint64_t key, ReplyBuffer buffer,
                                  const std::uint32_t* size, encoded_request* packet) {
  if (packet != nullptr) return Qox2ExportPublicKey2(session, key, buffer, size, packet);
  return direct_result([&](encoded_request* out) { return Qox2ExportPublicKey2(session, key, buffer, size, out); });
}

std::uint32_t Qox2SignCommon(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                             std::uint64_t key, std::uint32_t mechanism, std::uint32_t flags) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!data || !signature || signature_size == nullptr) return ERR_INVALID_INPUT_PARAMS;
    if (data->size() > kMaxInput || 40 + data->size() > kMaxInput) return ERR_INPUT_TOO_BIG;
    Request request(49, mask_session(session));
    auto block = request.parameter_block(40, flags);
    put_be32(block, 20, static_cast<std::uint32_t>(data->size()));
    put_be32(block, 28, mechanism);
    put_be64(block, 32, key);
    request.input(*data);
    auto answer = request.output(16);
    request.output(signature, *signature_size);
    request.descriptor().key_handle = key;
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status == 0 || status == 183) *signature_size = get_be32(answer, 12);
    return status;
  });
}
std::uint32_t Qox2Sign(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                       std::uint64_t key, std::uint32_t mechanism) {
  return Qox2SignCommon(session, data, signature, signature_size, key, mechanism, 0);
}
std::uint32_t Qox2Sign2(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                        std::uint64_t key, std::uint32_t mechanism, std::uint32_t flags) {
  return Qox2SignCommon(session, data, signature, signature_size, key, mechanism, flags);
}
std::uint32_t Qox2RsaSign(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                          std::uint64_t key) {
  return Qox2SignCommon(session, data, signature, signature_size, key, 6, 1);
}
std::uint32_t Qox2DsaSign(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                          std::uint64_t key) {
  return Qox2SignCommon(session, data, signature, signature_size, key, 18, 1);
}
std::uint32_t Qox2EcdsaSign(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                            std::uint64_t key) {
  return Qox2SignCommon(session, data, signature, signature_size, key, 4162, 1);
}

std::uint32_t Qox2VerifyCommon(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key,
                               std::uint32_t mechanism, std::uint32_t flags) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!data || !signature) return ERR_INVALID_INPUT_PARAMS;
    const std::size_t sum = data->size() + signature->size();
    if (data->size() > kMaxInput || signature->size() > kMaxInput || sum > kMaxInput || 40 + sum > kMaxInput) {
      return ERR_INPUT_TOO_BIG;
    }
    Request request(50, mask_session(session));
    auto block = request.parameter_block(40, flags);
    put_be32(block, 20, static_cast<std::uint32_t>(signature->size()));
    put_be32(block, 24, static_cast<std::uint32_t>(data->size()));
    put_be32(block, 28, mechanism);
    put_be32(block, 36, static_cast<std::uint32_t>(key));
    request.input(*signature);
    request.input(*data);
    request.output(16);
    request.descriptor().key_handle = key;
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}
std::uint32_t Qox2Verify(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key,
                         std::uint32_t mechanism) {
  return Qox2VerifyCommon(session, data, signature, key, mechanism, 0);
}
std::uint32_t Qox2Verify2(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key,
                          std::uint32_t mechanism, std::uint32_t flags) {
  return Qox2VerifyCommon(session, data, signature, key, mechanism, flags);
}
std::uint32_t Qox2RsaVerify(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key) {
  return Qox2VerifyCommon(session, data, signature, key, 6, 1);
}
std::uint32_t Qox2DsaVerify(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key) {
  return Qox2VerifyCommon(session, data, signature, key, 18, 1);
}
std::uint32_t Qox2EcdsaVerify(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key) {
  return Qox2VerifyCommon(session, data, signature, key, 4162, 1);
}

std::uint32_t Qox2Ecdh(std::uint32_t session, OptBytes peer, std::uint64_t key, std::uint32_t derive_word,
                       std::uint64_t context) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!peer) return ERR_INVALID_INPUT_PARAMS;
    if (32 + peer->size() > kMaxInput) return ERR_INPUT_TOO_BIG;
    Request request(51, mask_session(session));
    auto block = request.parameter_block(32);
    put_be32(block, 20, derive_word);
    put_be32(block, 24, static_cast<std::uint32_t>(peer->size()));
    put_be32(block, 28, static_cast<std::uint32_t>(key));
    request.input(*peer);
    request.output(16);
    auto& d = request.descriptor();
    d.key_handle = key;
    d.context_handle = context;
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2GenerateFipsRandom(std::uint32_t session, OptOut buffer) {
  if (!buffer) return kInvalidArguments;
  constexpr std::size_t kChunk = 8000;
  auto chunk = [&](std::span<std::uint8_t> part) {
    const std::array<std::span<std::uint8_t>, 1> outputs{part};
    return request_lib::send_direct(
               [&](encoded_request* packet) {
                 return GenerateFipsRandom(session, ReplyBuffer::Given, static_cast<std::uint32_t>(part.size()),
                                           packet);
               },
               outputs)
        .code_or_result();
  };
  auto out = *buffer;
  if (out.size() <= kChunk) return chunk(out);
  const std::size_t full = out.size() / kChunk;
  for (std::size_t i = 0; i < full; ++i) {
    if (auto code = chunk(out.subspan(i * kChunk, kChunk))) {
      std::fill_n(out.begin(), i * kChunk, std::uint8_t{0});
      return code;
    }
  }
  if (out.size() % kChunk != 0) {
    if (auto code = chunk(out.subspan(full * kChunk))) {
      std::fill_n(out.begin(), full * kChunk, std::uint8_t{0});
      return code;
    }
  }
  return 0;
}

}  // namespace quillon::request_lib
