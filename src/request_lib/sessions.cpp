#include "request_lib/sessions.hpp"

#include "request_lib/application.hpp"
#include "request_lib/common_values.hpp"
#include "request_lib/daemon_client.hpp"
#include "request_lib/library_state.hpp"
#include "wire/encoders/session.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_ARGUMENTS;
using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_application;
using request_lib::mask_session;
using request_lib::Request;

std::uint32_t open_session(const open_session_record* record, std::uint32_t word, encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t application = mask_application(record->application_handle);
    Request request(36, application);
    auto block = request.block(36);
    put_be32(block, 12, word);
    put_be32(block, 16, record->session_mode);
    put_be16(block, 20, record->session_type);
    put_be32(block, 28, application);
    block[32] = record->option;
    auto answer = request.output(20);
    if (record->session_data) request.output(record->session_data, 32);
    request.sum_params();
    const std::uint32_t code = request.send(packet);
    if (packet == nullptr && request.status(code) == 0 && record->destination != nullptr) {
      *record->destination = get_be32(answer, 16);
    }
    return code;
  });
}

open_session_record session_record(std::uint16_t type, std::uint32_t application, std::uint32_t mode,
                                   std::uint32_t* destination, std::uint8_t option = 0, OptOut data = std::nullopt) {
  open_session_record record;
  record.session_type = type;
  record.application_handle = application;
  record.session_mode = mode;
  record.option = option;
  record.destination = destination;
  record.session_data = data;
  return record;
}

// The nonce block of an encrypted session: {1, 1, length} and the slot's
// nonce; an empty slot gets the length 4.
std::uint32_t slot_nonce_block(std::uint32_t application_handle, std::vector<std::uint8_t>& block) {
  auto state = request_lib::library_state();
  auto& slot = state->nonce_slot(application_handle);
  if (slot.length == 0) slot.length = 4;
  if (slot.length == 0xFFF4) return codes::ERR_MEMORY_ALLOC_FAILURE;
  // A length beyond the slot's 128 bytes cannot be read from it.
  if (slot.length > slot.bytes.size()) return ERR_INVALID_INPUT_PARAMS;
  block.assign(slot.length + 12u, 0);
  put_be32(block, 0, 1);
  put_be32(block, 4, 1);
  put_be32(block, 8, slot.length);
  std::copy_n(slot.bytes.begin(), slot.length, block.begin() + 12);
  return 0;
}

std::uint32_t close_partition(std::uint32_t session, const std::optional<std::string_view>& name,
                              std::uint8_t name_length, std::optional<std::uint8_t> teardown) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!name || name_length != request_lib::counted_length(*name, 15)) return ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t masked = mask_session(session);
    Request request(43, masked);
    auto block = request.parameter_block(36);
    std::copy_n(name->begin(), name_length, block.begin() + 16);
    request.output(16);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status != 0) return status;
    const bool partition_bits = ((masked >> 24) & 0x3F) != 0;
    const bool first_partition = name->substr(0, name_length) == "PARTITION_0";
    const bool tear =
        teardown ? (*teardown != 0 && (partition_bits || first_partition)) : (partition_bits || first_partition);
    if (tear) {
      brel_ondrel_cli_delete_threads_table();
      request_lib::library_state()->driver_handle[0] = -1;
    }
    return 0;
  });
}

}  // namespace

std::uint32_t Qox2OpenSessionCommon(const open_session_record* record, std::uint32_t word, encoded_request* packet) {
  return open_session(record, word, packet);
}

std::uint32_t Qox2OpenSession(std::uint32_t device_index, std::uint32_t* destination) {
  const auto record = session_record(1, request_lib::library_state()->application_id[device_index & 3], 2, destination);
  return open_session(&record, 0, nullptr);
}

std::uint32_t Qox2OpenSession2(std::uint32_t application_handle, std::uint32_t* destination) {
  const auto record = session_record(1, application_handle, 2, destination);
  return open_session(&record, 0, nullptr);
}

std::uint32_t Qox2OpenSession3(std::uint32_t application_handle, std::uint32_t session_mode,
                               std::uint32_t* destination) {
  const auto record = session_record(1, application_handle, session_mode, destination);
  return open_session(&record, 0, nullptr);
}

std::uint32_t Qox2OpenSession4(std::uint16_t session_type, std::uint32_t application_handle, std::uint32_t session_mode,
                               std::uint32_t* destination) {
  const auto record = session_record(session_type, application_handle, session_mode, destination);
  return open_session(&record, 0, nullptr);
}

std::uint32_t Qox2OpenSession5(std::uint16_t session_type, std::uint32_t application_handle, std::uint32_t session_mode,
                               std::uint32_t* destination, std::uint8_t option, OptOut session_data, std::uint32_t word,
                               encoded_request* packet) {
  const auto record = session_record(session_type, application_handle, session_mode, destination, option, session_data);
  return open_session(&record, word, packet);
}

std::uint32_t Qox2OpenSession6(const open_session_record* record) {
  return open_session(record, 0, nullptr);
}

std::uint32_t Qox2OpenEncryptSession(std::uint32_t application_handle, std::uint32_t* destination, std::uint8_t option,
                                     OptOut session_data) {
  const auto record = session_record(1, application_handle, 2, destination, option, session_data);
  return open_session(&record, 0, nullptr);
}

std::uint32_t Qox2OpenEncryptSession2(std::uint32_t application_handle, std::uint32_t request_mode, OptOut response,
                                      std::uint8_t option, OptOut session_data, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const std::uint32_t application = mask_application(application_handle);
    if (application == 0) return kLibNotInitialized;
    if (request_mode == 1 && request_id == nullptr) return ERR_INVALID_ARGUMENTS;
    std::vector<std::uint8_t> nonce_block;
    if (auto code = slot_nonce_block(application_handle, nonce_block)) return code;
    Request request(36, application);
    auto block = request.block(36);
    put_be32(block, 16, 2);
    put_be16(block, 20, 1);
    put_be32(block, 28, application);
    block[32] = option;
    request.input(nonce_block);
    request.output(response, 20);
    if (session_data) request.output(session_data, 32);
    request.sum_params();
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    return request.code_or_result(code);
  });
}

std::uint32_t Qox2EncryptSession(std::uint32_t session, std::uint32_t request_mode, OptBytes in0, OptBytes in1,
                                 OptBytes in2, OptBytes in3, std::uint16_t in3_length, OptOut out0, OptOut out1,
                                 std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (request_mode == 1 && request_id == nullptr) return ERR_INVALID_ARGUMENTS;
    Request request(12, mask_session(session), 1080);
    const std::array<std::pair<OptBytes, std::uint32_t>, 4> inputs{
        {{in0, 256}, {in1, 32}, {in2, 8}, {in3, in3_length}}};
    for (const auto& [bytes, size] : inputs) request.input(bytes.value_or(ByteSpan{}), size, 0);
    request.output(out0, 40);
    request.output(out1, 40);
    auto& d = request.descriptor();
    d.input_length = static_cast<std::uint16_t>(296 + in3_length);
    d.output_length = 80;
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    return request.code_or_result(code);
  });
}

std::uint32_t Qox2GetSessionInfo2(std::uint32_t session, OptOut response, std::uint32_t request_mode,
                                  std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (session == 0 || session == 0xFFFFFFFF || !response) return ERR_INVALID_INPUT_PARAMS;
    if (request_mode == 1 && request_id == nullptr) return ERR_INVALID_ARGUMENTS;
    Request request(39, mask_session(session));
    request.parameter_block(20);
    request.output(response, 32);
    request.sum_params();
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    return request.status(code);
  });
}

std::uint32_t Qox2GetSessionInfo(std::uint32_t session, session_info* info) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (info == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(39, mask_session(session));
    request.parameter_block(20);
    auto answer = request.output(32);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status != 0) return status;
    for (std::size_t i = 0; i < 4; ++i) info->values[i] = get_be32(answer, 16 + 4 * i);
    return 0;
  });
}

std::uint32_t Qox2CloseSessionWithExtNonce(const close_session_record* record, encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t masked = mask_session(record->session);
    std::vector<std::uint8_t> nonce_block;
    std::array<std::uint8_t, 4> nonce_word{};
    {
      auto state = request_lib::library_state();
      const auto& slot = state->login_nonce[0][(record->session >> 14) & 0x3FF];
      const std::uint16_t length = record->nonce_length != 0 ? record->nonce_length : slot.length;
      if (length > 128) return ERR_INVALID_INPUT_PARAMS;
      const ByteSpan nonce(record->nonce_length != 0 ? record->nonce.data() : slot.bytes.data(), length);
      if (auto code = set_nonce_in_request(nonce, nonce_block, nonce_word)) return code;
    }
    Request request(38, masked);
    auto block = request.parameter_block(20);
    std::copy(nonce_word.begin(), nonce_word.end(), block.begin() + 8);
    if (!nonce_block.empty()) request.input(nonce_block);
    request.output(16);
    request.sum_params();
    return request.send(packet, 0, record->request_mode == 1 ? 1 : 0);
  });
}

std::uint32_t Qox2CloseSession(std::uint32_t session) {
  close_session_record record;
  record.session = session;
  return Qox2CloseSessionWithExtNonce(&record, nullptr);
}

std::uint32_t Qox2CloseSession2(std::uint32_t session, std::uint32_t nonce_word, encoded_request* packet) {
  close_session_record record;
  record.session = session;
  if (nonce_word != 0) {
    put_be32(record.nonce, 0, nonce_word);
    record.nonce_length = 4;
  }
  return Qox2CloseSessionWithExtNonce(&record, packet);
}

std::uint32_t Qox2AuthorizeSession(std::uint32_t session, std::uint32_t value) {
  return request_lib::send_direct(
             [&](encoded_request* packet) { return Qox2AuthorizeSessionCommon(session, value, packet); })
      .code_or_result();
}

std::uint32_t Qox2CloseAllSessions(std::uint32_t session) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(37, mask_session(session));
    request.output(16);
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2ClosePartitionSessions(std::uint32_t session, std::optional<std::string_view> partition_name,
                                         std::uint8_t name_length) {
  return close_partition(session, partition_name, name_length, std::nullopt);
}

std::uint32_t Qox2ClosePartitionSessions2(std::uint32_t session, std::optional<std::string_view> partition_name,
                                          std::uint8_t name_length, std::uint8_t teardown) {
  return close_partition(session, partition_name, name_length, teardown);
}

}  // namespace quillon::request_lib

namespace quillon::request_lib {

std::uint32_t Qox2OpenSessionV2(std::uint32_t request_mode, std::uint32_t* request_id, open_session_v2_record* record,
                                OptOut answer) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr || !answer || answer->size() < 24) return ERR_INVALID_INPUT_PARAMS;
    if (request_mode == 1 && request_id == nullptr) return ERR_INVALID_ARGUMENTS;
    const std::uint32_t word = record->application_handle;
    if (word == 0) return kLibNotInitialized;
    record->application_handle = mask_application(word);
    std::vector<std::uint8_t> nonce;
    if (auto code = slot_nonce_block(word, nonce)) return code;
    Request request(261, record->application_handle);
    auto block = request.block(36);
    put_be32(block, 16, 2);
    put_be32(block, 28, record->application_handle);
    block[32] = record->session_type;
    request.input(nonce);
    request.output(answer, 24);
    request.sum_params();
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    if (request_mode == 0) {
      if (auto status = request.status(code)) return status;
    }
    const std::uint32_t session = get_be32(*answer, 16) | (word & 0xC0000000);
    std::memcpy(answer->data() + 16, &session, sizeof session);
    return code;
  });
}

std::uint32_t Qox2EncryptSessionV2(std::uint32_t request_mode, std::uint32_t* request_id,
                                   std::optional<std::span<std::uint8_t>> record, OptOut answer) {
  return request_lib::guarded([&]() -> std::uint32_t {
    constexpr std::size_t kHead = 308;
    if (!record || !answer || record->size() < kHead) return ERR_INVALID_INPUT_PARAMS;
    if (request_mode == 1 && request_id == nullptr) return ERR_INVALID_ARGUMENTS;
    const std::size_t total = kHead + get_be32(*record, 304);
    // The length word may not reach past the caller's record.
    if (total > record->size()) return ERR_INVALID_INPUT_PARAMS;
    std::uint32_t session = 0;
    std::memcpy(&session, record->data(), sizeof session);
    session = mask_session(session);
    put_be32(*record, 0, session);
    Request request(263, session);
    request.input(record->first(total));
    request.output(answer, 80);
    request.sum_params();
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    return request.code_or_result(code);
  });
}

}  // namespace quillon::request_lib
