#include "request_lib/contexts.hpp"

#include "request_lib/common_values.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/return_values.hpp"

#include <algorithm>

namespace quillon::request_lib {
namespace {

using codes::ERR_INPUT_TOO_BIG;
using codes::ERR_INVALID_ARGUMENTS;
using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

constexpr std::uint16_t kContextSubType = 2;
constexpr std::uint32_t kMaxSha3Length = 8000;
constexpr std::uint32_t kParkWord = 0x400;
constexpr std::uint32_t kMaxObjectIndex = 102399;

std::uint32_t sha3_length(std::uint32_t index) {
  switch (index) {
    case 8: return 32;
    case 9: return 48;
    case 10: return 64;
    case 11: return 28;
    default: return 0;
  }
}

MutableBytes park_block(Request& request, std::uint64_t first, std::uint64_t second) {
  auto block = request.parameter_block(40);
  put_be32(block, 16, kParkWord);
  put_be64(block, 24, first);
  put_be64(block, 32, second);
  return block;
}

std::uint32_t send_park(Request& request, const OptOut& attestation, std::uint32_t flag) {
  return flag != 0 && attestation ? request.send_attested(attestation) : request.send(nullptr);
}

std::uint32_t key_info(std::uint32_t session, std::uint64_t key, const std::uint32_t* value_count,
                       const std::uint32_t* word_count, std::uint8_t* flag_byte, std::uint32_t selector,
                       std::uint32_t* request_id) {
  if (flag_byte == nullptr) return ERR_INVALID_INPUT_PARAMS;
  const std::uint32_t summary = 0;
  const auto sent = request_lib::send_direct([&](encoded_request* packet) {
    return Qox2GetKeyInfoCommon(session, key, value_count, word_count, &summary, packet, selector);
  });
  if (request_id != nullptr) *request_id = sent.request_id;
  return sent.code_or_result();
}

}  // namespace

std::uint32_t Qox2AllocContextCommon(std::uint32_t session, std::uint64_t* context_out, std::uint64_t context,
                                     std::uint64_t key_handle) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (context_out == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(1, mask_session(session), request_lib::kManagementTimeout, kContextSubType);
    request.descriptor().context_handle = context;
    request.descriptor().key_handle = key_handle;
    auto answer = request.output(24);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status == 0) *context_out = get_be64(answer, 16);
    return status;
  });
}
std::uint32_t Qox2AllocContext(std::uint32_t session, std::uint32_t /*ignored*/, std::uint64_t* context_out) {
  return Qox2AllocContextCommon(session, context_out, 0, 0);
}
std::uint32_t Qox2AllocContext3(std::uint32_t session, std::uint64_t* context_out) {
  return Qox2AllocContextCommon(session, context_out, 0, 0);
}
std::uint32_t Qox2AllocContextNew(std::uint32_t session, std::uint64_t* context_out) {
  return Qox2AllocContextCommon(session, context_out, 0, 0);
}
std::uint32_t Qox2AllocContextWithKey(std::uint32_t session, std::uint64_t* context_out, std::uint64_t key_handle) {
  return Qox2AllocContextCommon(session, context_out, 0, key_handle);
}
std::uint32_t Qox2AllocContextWithContext(std::uint32_t session, std::uint64_t* context_out, std::uint64_t context,
                                          std::uint64_t key_handle) {
  return Qox2AllocContextCommon(session, context_out, context, key_handle);
}

std::uint32_t Qox2FreeContextCommon(std::uint32_t session, std::uint64_t context, encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(2, mask_session(session), request_lib::kManagementTimeout, kContextSubType);
    request.descriptor().context_handle = context;
    request.output(16);
    request.sum_params();
    const std::uint32_t code = request.send(packet);
    return packet != nullptr ? code : request.status(code);
  });
}
std::uint32_t Qox2FreeContext(std::uint32_t session, std::uint32_t /*ignored*/, std::uint64_t context) {
  return Qox2FreeContextCommon(session, context, nullptr);
}
std::uint32_t Qox2FreeContext3(std::uint32_t session, std::uint64_t context) {
  return Qox2FreeContextCommon(session, context, nullptr);
}
std::uint32_t Qox2FreeContextNew(std::uint32_t session, std::uint64_t context) {
  return Qox2FreeContextCommon(session, context, nullptr);
}
std::uint32_t Qox2FreeContextCli(std::uint32_t session, std::uint64_t context, encoded_request* packet) {
  return Qox2FreeContextCommon(session, context, packet);
}

std::uint32_t Qox2GeneratePremasterSecret(std::uint32_t session, std::uint64_t context, std::uint8_t version1,
                                          std::uint8_t version2, OptOut output) {
  return request_lib::guarded([&]() -> std::uint32_t {
    constexpr std::uint16_t kSecret = 48;
    Request request(4, mask_session(session), request_lib::kManagementTimeout, kContextSubType);
    auto block = request.parameter_block(24);
    block[20] = version1;
    block[21] = version2;
    put_be16(block, 22, kSecret);
    request.descriptor().context_handle = context;
    request.output(16);
    request.output(output, kSecret);
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2SHA3(std::uint32_t session, std::uint32_t request_mode, std::uint32_t hash_index,
                       std::uint32_t data_length, OptBytes data, std::uint32_t* digest_length, OptOut digest,
                       std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if ((data_length != 0 && !data) || (request_mode == 1 && request_id == nullptr) || digest_length == nullptr ||
        hash_index < 8 || hash_index > 13) {
      return ERR_INVALID_ARGUMENTS;
    }
    const std::uint32_t fixed = sha3_length(hash_index);
    if (!digest) {
      if (fixed == 0) return ERR_INVALID_ARGUMENTS;
      *digest_length = fixed;
      return codes::RET_RESULT_SIZE;
    }
    if (*digest_length == 0) return ERR_INVALID_ARGUMENTS;
    if (data_length > kMaxSha3Length || *digest_length > kMaxSha3Length) return ERR_INVALID_INPUT_PARAMS;
    // The caller's buffers must hold the lengths it names.
    if ((data && data->size() < data_length) || digest->size() < *digest_length) return ERR_INVALID_INPUT_PARAMS;
    if (fixed != 0 && *digest_length < fixed) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t used = fixed != 0 ? fixed : *digest_length;
    Request request(277, mask_session(session));
    request.block(4);
    if (data && data_length != 0) request.input(data->first(data_length));
    request.output(16);
    request.output(digest, used);
    request.sum_params();
    request.descriptor().param2 = static_cast<std::uint16_t>(hash_index);
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    const std::uint32_t result = request.code_or_result(code);
    if (result == 0 || result == kRequestPending) *digest_length = used;
    return result;
  });
}

std::uint32_t Qox2ModifyKeyOwner(std::uint32_t session, std::uint64_t key_handle, std::uint16_t word, OptBytes owners,
                                 std::uint8_t count, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    constexpr std::uint8_t kMaxOwners = 8;
    if (count > kMaxOwners || (count == 0 && owners) || (count != 0 && (!owners || owners->size() < count))) {
      return ERR_INVALID_ARGUMENTS;
    }
    Request request(258, mask_session(session));
    auto block = request.parameter_block(48);
    put_be64(block, 24, key_handle);
    put_be16(block, 32, word);
    if (owners) std::copy_n(owners->begin(), count, block.begin() + 34);
    block[42] = count;
    request.descriptor().key_handle = key_handle;
    request.output(20);
    request.sum_params();
    const std::uint32_t code = request.send(nullptr);
    if (request_id != nullptr) *request_id = request.request_id();
    return request.status(code);
  });
}

std::uint32_t QoxParkObject(park_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (r == nullptr || r->output_length == 0 || !r->output || r->output->size() < r->output_length) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    r->session = mask_session(r->session);
    Request request(230, r->session);
    park_block(request, r->first_handle, r->second_handle);
    request.descriptor().key_handle = r->first_handle;
    auto answer = request.output(20);
    request.output(r->output, r->output_length);
    request.sum_params();
    const std::uint32_t code = send_park(request, r->attestation, r->attestation_flag);
    r->request_id = request.request_id();
    const std::uint32_t status = request.status(code);
    if (status == 0) r->output_length = get_be32(answer, 16);
    return status;
  });
}

std::uint32_t QoxUnparkObject(unpark_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (r == nullptr || r->data_length == 0 || !r->data || r->data->size() < r->data_length ||
        (r->handle & 0x1FFFF) > kMaxObjectIndex) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    if (r->data_length + 44u > request_lib::kMaxManagementInput) return ERR_INPUT_TOO_BIG;
    r->session = mask_session(r->session);
    Request request(231, r->session);
    auto block = park_block(request, r->handle, r->second_handle);
    put_be32(block, 4, r->word);
    put_be32(block, 20, r->flag & 1u);
    request.be32_input(r->data_length);
    request.input(r->data->first(r->data_length));
    auto answer = request.output(24);
    request.sum_params();
    const std::uint32_t code = send_park(request, r->attestation, r->attestation_flag);
    r->request_id = request.request_id();
    r->handle = get_be64(answer, 16);
    return request.status(code);
  });
}

std::uint32_t Qox2GetKeyInfo(std::uint32_t session, std::uint64_t key_handle, const std::uint32_t* value_count,
                             const std::uint32_t* word_count, std::uint8_t* flag_byte, std::uint32_t* request_id) {
  return key_info(session, key_handle, value_count, word_count, flag_byte, 0, request_id);
}
std::uint32_t Qox2GetKeyInfoWithMValue(std::uint32_t session, std::uint64_t key_handle,
                                       const std::uint32_t* value_count, const std::uint32_t* word_count,
                                       std::uint8_t* flag_byte, std::uint32_t* /*m_value*/, std::uint32_t* request_id) {
  return key_info(session, key_handle, value_count, word_count, flag_byte, 2, request_id);
}

}  // namespace quillon::request_lib
