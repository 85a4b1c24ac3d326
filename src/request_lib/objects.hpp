#pragma once
// The request library's remaining key-object entries: the find variants, the
// attribute readers, the handle-hash queries (opcodes 32 and 52), masked
// objects, deletion, tombstones (46 through the daemon) and sharing; and the
// single-shot sign (49), verify (50), ECDH (51) and FIPS random entries.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace quillon::request_lib {

// The search arguments of the criteria finds, from the partition number to
// the last search value (the fourth is the label).
struct find_criteria {
  std::uint8_t partition = 0;
  std::uint32_t key_class = 0xFFFFFFFF;
  std::uint32_t key_type = 0xFFFFFFFF;
  std::uint8_t token_selector = 255;
  std::array<OptBytes, 5> search_values{};
};

// Opcodes 22, 191 and 205; others 0x40000112.
std::uint32_t Qox2FindKeyCommon(std::uint32_t session, std::uint16_t opcode, const find_criteria& criteria,
                                std::uint64_t start_index, ReplyBuffer handles, std::uint32_t* count,
                                encoded_request* packet, std::uint32_t* request_id);
std::uint32_t Qox2FindKeyFromIndex(std::uint32_t session, const find_criteria& criteria, std::uint64_t start_index,
                                   ReplyBuffer handles, std::uint32_t* count);
std::uint32_t Qox2FindKeyFromIndex2(std::uint32_t session, const find_criteria& criteria, std::uint64_t start_index,
                                    ReplyBuffer handles, std::uint32_t* count, std::uint32_t* request_id);
std::uint32_t Qox2FindKeyFromIndexAsCount(std::uint32_t session, const find_criteria& criteria,
                                          std::uint64_t start_index, ReplyBuffer handles, std::uint32_t* count);
std::uint32_t Qox2FindKeyFromIndexAsCount2(std::uint32_t session, const find_criteria& criteria,
                                           std::uint64_t start_index, ReplyBuffer handles, std::uint32_t* count,
                                           std::uint32_t* request_id);
std::uint32_t Qox2FindKey(std::uint32_t session, const find_criteria& criteria, ReplyBuffer handles,
                          std::uint32_t* count);
std::uint32_t Qox2FindKey3(std::uint32_t session, const find_criteria& criteria, ReplyBuffer handles,
                           std::uint32_t* count, encoded_request* packet);
// The forms that also take an attribute value (and a key-attribute record):
// the search record the criteria travel in is cleared, so neither enters
// the request.
std::uint32_t Qox2FindKeyFromIndex4(std::uint32_t session, const find_criteria& criteria, std::uint64_t start_index,
                                    OptBytes value, ReplyBuffer handles, std::uint32_t* count,
                                    std::uint32_t* request_id);
std::uint32_t Qox2FindKeyFromIndex5(std::uint32_t session, const find_criteria& criteria, std::uint64_t start_index,
                                    OptBytes value, OptBytes key_attributes, ReplyBuffer handles, std::uint32_t* count,
                                    std::uint32_t* request_id);
std::uint32_t Qox2FindKeyFromIndexAsCount3(std::uint32_t session, const find_criteria& criteria,
                                           std::uint64_t start_index, OptBytes value, ReplyBuffer handles,
                                           std::uint32_t* count, std::uint32_t* request_id);
std::uint32_t Qox2FindKey2(std::uint32_t session, const find_criteria& criteria, OptBytes value, ReplyBuffer handles,
                           std::uint32_t* count);
std::uint32_t Qox2FindKeyFromIndexAsCountTemplate(std::uint32_t session, std::uint32_t start_index,
                                                  OptBytes template_bytes, std::uint32_t attribute_count,
                                                  ReplyBuffer handles, std::uint32_t* count, encoded_request* packet,
                                                  std::uint32_t* request_id);
std::uint32_t Qox2FindKeyPkcs(std::uint32_t session, std::uint8_t partition, OptBytes template_bytes,
                              ReplyBuffer handles, std::uint32_t* count);
std::uint32_t Qox2FindKeyFromIndexPkcs(std::uint32_t session, std::uint8_t partition, std::uint64_t start_index,
                                       OptBytes template_bytes, ReplyBuffer handles, std::uint32_t* count);
std::uint32_t Qox2FindAllKeysFromIndex(std::uint32_t session, std::uint32_t start_index, std::uint16_t selector,
                                       ReplyBuffer handles, ReplyBuffer bytes, std::uint32_t* count);
std::uint32_t Qox2FindAllKeysFromIndexAsCount(std::uint32_t session, std::uint32_t start_index, std::uint16_t selector,
                                              ReplyBuffer handles, ReplyBuffer bytes, std::uint32_t* count);
std::uint32_t Qox2FindAllKeys(std::uint32_t session, std::uint16_t selector, std::uint32_t* count);

std::uint32_t Qox2GetAttribute(std::uint32_t session, std::uint64_t key, std::uint32_t attribute, ReplyBuffer buffer,
                               const std::uint32_t* size);
// Reads one attribute of a key in direct mode: the value into `value`, its
// length into `*length`. Returns the send's code, else `result`, else the
// answer's status.
std::uint32_t read_key_attribute(std::uint32_t session, std::uint64_t key, std::uint32_t attribute,
                                 std::span<std::uint8_t> value, std::uint32_t* length);
// The attribute readers with flags (bit 0: 0x1000 in the flags word), an
// attestation destination (a 256-byte attestation behind the reply; such a
// request runs in direct mode) and the attestation flag (0 or 1, 0x8000 in
// the flags word).
std::uint32_t Qox2GetAttributeWithFlags(std::uint32_t session, std::uint64_t key, std::uint32_t attribute,
                                        std::uint32_t flags, ReplyBuffer buffer, const std::uint32_t* size,
                                        OptOut attestation, encoded_request* packet, std::uint32_t attestation_flag);
std::uint32_t Qox2GetAttribute2(std::uint32_t session, std::uint64_t key, std::uint32_t attribute, ReplyBuffer buffer,
                                const std::uint32_t* size, OptOut attestation, encoded_request* packet);
std::uint32_t Qox2GetAttribute3(std::uint32_t session, std::uint64_t key, std::uint32_t attribute, std::uint32_t flags,
                                ReplyBuffer buffer, const std::uint32_t* size, OptOut attestation,
                                encoded_request* packet);
std::uint32_t Qox2GetAllAttributesWithFlags(std::uint32_t session, std::uint64_t key, std::uint32_t flags,
                                            ReplyBuffer buffer, const std::uint32_t* size, OptOut attestation,
                                            std::uint32_t* request_id, std::uint32_t attestation_flag);
std::uint32_t Qox2GetAllAttributes3(std::uint32_t session, std::uint64_t key, std::uint32_t flags, ReplyBuffer buffer,
                                    const std::uint32_t* size, OptOut attestation, std::uint32_t* request_id);
// Sets the attributes of a template on a key (opcode 21): the key block and
// the template's entries, as the one-attribute set request carries its one.
std::uint32_t Qox2SetAttributeCommon(std::uint32_t session, std::uint64_t key, std::uint32_t count,
                                     OptBytes template_bytes, encoded_request* packet);
std::uint32_t Qox2SetAttribute2(std::uint32_t session, std::uint64_t key, std::uint32_t count, OptBytes template_bytes,
                                const void* unused1, const void* unused2, encoded_request* packet);
std::uint32_t Qox2ExportRSAPublicKeyPlain(std::uint32_t session, std::uint64_t key, ReplyBuffer modulus,
                                          const std::uint32_t* modulus_size, ReplyBuffer exponent);
std::uint32_t Qox2GetAllAttributes(std::uint32_t session, std::uint64_t key, ReplyBuffer buffer,
                                   const std::uint32_t* size);

// Digest size of a handle-hash index (1 to 11), else 0.
std::uint32_t handle_hash_digest_size(std::uint32_t index);
std::uint32_t Qox2GetPartnHandlesHashNew(std::uint32_t session, std::uint8_t index, OptOut hash, std::uint64_t* value,
                                         std::uint32_t kind);
std::uint32_t Qox2GetPartnKeyHandlesHash(std::uint32_t session, std::uint8_t index, OptOut hash);
std::uint32_t Qox2GetPartnVersionBasedKeysHash(std::uint32_t session, std::uint8_t index, OptOut hash,
                                               std::uint64_t* value, std::uint8_t by_version);
std::uint32_t Qox2GetPartnUserHandlesHash(std::uint32_t session, std::uint8_t index, OptOut hash);
std::uint32_t Qox2GetPartnVersionBasedSingleKeyHash(std::uint32_t session, std::uint64_t key, std::uint8_t index,
                                                    ReplyBuffer hash, const std::uint64_t* value);
std::uint32_t Qox2GetPartnSingleUserHandleHash(std::uint32_t session, std::uint64_t user, std::uint8_t index,
                                               ReplyBuffer hash);

std::uint32_t Qox2ExtractMaskedObject(std::uint32_t session, std::uint64_t key, std::uint8_t flag, ReplyBuffer buffer,
                                      const std::uint32_t* size);
std::uint32_t Qox2ExtractMaskedObjectWithUserInfo(std::uint32_t session, std::uint64_t key, ReplyBuffer buffer,
                                                  const std::uint32_t* size, const void* user_information);
std::uint32_t Qox2ExtractMaskedObjectFor3X(std::uint32_t session, std::uint64_t key, std::uint8_t flag,
                                           ReplyBuffer buffer, const std::uint32_t* size, std::uint8_t for_3x);
std::uint32_t Qox2InsertMaskedObject(std::uint32_t session, const std::uint64_t* handle, OptBytes object,
                                     std::uint8_t flag);
std::uint32_t Qox2InsertMaskedObjectWithUserInfo(std::uint32_t session, const std::uint64_t* handle, OptBytes object,
                                                 std::uint8_t flag, const void* user_information);

std::uint32_t Qox2DeleteKey(std::uint32_t session, std::uint64_t key);
std::uint32_t Qox2DeleteKey2(std::uint32_t session, std::uint64_t key, const void* unread);
std::uint32_t Qox2TombstoneKey(std::uint32_t session, std::uint64_t key);
std::uint32_t Qox2DeleteTombstoneKeyCommon(std::uint32_t session, std::uint64_t key);
std::uint32_t Qox2DeleteTombstoneKey(std::uint32_t session, std::uint64_t key);
std::uint32_t Qox2ShareKey(std::uint32_t session, std::uint64_t key, std::uint32_t share_flag,
                           std::span<const std::uint32_t> sessions, std::span<const std::uint16_t> users,
                           std::uint32_t* request_id);
std::uint32_t Qox2ExportPublicKey(std::uint32_t session, std::uint64_t key, ReplyBuffer buffer,
                                  const std::uint32_t* size, encoded_request* packet);

// Sign (opcode 49) and verify (50) with a key on the HSM, by mechanism.
std::uint32_t Qox2SignCommon(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                             std::uint64_t key, std::uint32_t mechanism, std::uint32_t flags);
std::uint32_t Qox2Sign(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                       std::uint64_t key, std::uint32_t mechanism);
std::uint32_t Qox2Sign2(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                        std::uint64_t key, std::uint32_t mechanism, std::uint32_t flags);
std::uint32_t Qox2RsaSign(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                          std::uint64_t key);
std::uint32_t Qox2DsaSign(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                          std::uint64_t key);
std::uint32_t Qox2EcdsaSign(std::uint32_t session, OptBytes data, OptOut signature, std::uint32_t* signature_size,
                            std::uint64_t key);
std::uint32_t Qox2VerifyCommon(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key,
                               std::uint32_t mechanism, std::uint32_t flags);
std::uint32_t Qox2Verify(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key,
                         std::uint32_t mechanism);
std::uint32_t Qox2Verify2(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key,
                          std::uint32_t mechanism, std::uint32_t flags);
std::uint32_t Qox2RsaVerify(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key);
std::uint32_t Qox2DsaVerify(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key);
std::uint32_t Qox2EcdsaVerify(std::uint32_t session, OptBytes data, OptBytes signature, std::uint64_t key);
std::uint32_t Qox2Ecdh(std::uint32_t session, OptBytes peer, std::uint64_t key, std::uint32_t derive_word,
                       std::uint64_t context);
// Random bytes in requests of at most 8000; a failed request zeroes what
// the earlier ones filled.
std::uint32_t Qox2GenerateFipsRandom(std::uint32_t session, OptOut buffer);

}  // namespace quillon::request_lib
