#include "request_lib/maintenance.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/daemon_client.hpp"
#include "request_lib/library_state.hpp"
#include "wire/return_values.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

std::uint32_t status_command(std::uint16_t opcode, std::uint32_t session, std::uint32_t block_size,
                             const std::function<void(MutableBytes)>& fill) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(opcode, mask_session(session));
    fill(request.parameter_block(block_size));
    request.output(16);
    request.sum_params();
    return request.status(request.send(nullptr));
  });
}

void reset_device(std::uint32_t index) {
  brel_ondrel_cli_delete_threads_table();
  request_lib::library_state()->driver_handle[index & 3] = -1;
}

std::uint32_t zeroize(std::uint16_t opcode, std::uint32_t session, std::uint32_t block_size, std::uint8_t option,
                      bool reset) {
  const std::uint32_t status = status_command(opcode, session, block_size, [&](MutableBytes block) {
    if (block_size > 20) block[20] = option;
  });
  if (status == 0 && reset) reset_device(0);
  return status;
}

}  // namespace

std::uint32_t Qox2ShutdownHSM(std::uint32_t session) {
  return status_command(244, session, 20, [](MutableBytes) {});
}
std::uint32_t Qox2ZeroizeHSMCommon(std::uint32_t session, std::uint8_t reset) {
  return zeroize(0, session, 20, 0, reset != 0);
}
std::uint32_t Qox2ZeroizeHSM(std::uint32_t session) {
  return Qox2ZeroizeHSMCommon(session, 1);
}
std::uint32_t Qox2ZeroizeHSM2(std::uint32_t session, std::uint8_t reset) {
  return Qox2ZeroizeHSMCommon(session, reset);
}
std::uint32_t Qox2VendorZeroizeHSM(std::uint32_t session, std::uint8_t option) {
  return zeroize(6, session, 24, option, true);
}
std::uint32_t Qox2VendorZeroizeHSM2(std::uint32_t session, std::uint8_t option, std::uint8_t reset) {
  return zeroize(6, session, 24, option, reset != 0);
}

std::uint32_t Qox2SetSlaveConfig(std::uint32_t session, std::uint32_t configuration) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(154, mask_session(session));
    request.descriptor().param2 = static_cast<std::uint16_t>(configuration);
    return request.code_or_result(request.send(nullptr));
  });
}

std::uint32_t Qox2InvokeFipsCommon(const fips_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(157, mask_session(record->session), 360);
    put_be32(request.parameter_block(32, 0, false), 0, record->test);
    request.sum_params();
    return request.code_or_result(request.send(nullptr));
  });
}
std::uint32_t Qox2InvokeFips(std::uint32_t session) {
  const fips_record record{session, 0};
  return Qox2InvokeFipsCommon(&record);
}
std::uint32_t Qox2InvokeFips2(const fips_record* record) {
  return Qox2InvokeFipsCommon(record);
}

std::uint32_t Qox2GetHSMDiagInfoCommon(std::uint32_t session, hsm_diag_info* record, std::uint8_t skip_temperature) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(229, mask_session(session));
    auto block = request.parameter_block(20);
    if (skip_temperature != 0) put_be32(block, 16, 0x4000);
    auto answer = request.output(6160);
    request.sum_params();
    if (auto result = request.code_or_result(request.send(nullptr))) return result;
    std::copy_n(answer.begin() + 16, record->size(), record->begin());
    return 0;
  });
}
std::uint32_t Qox2GetHSMDiagInfo(std::uint32_t session, hsm_diag_info* record) {
  return Qox2GetHSMDiagInfoCommon(session, record, 0);
}
std::uint32_t Qox2GetHSMDiagInfoWithoutTempRead(std::uint32_t session, hsm_diag_info* record) {
  return Qox2GetHSMDiagInfoCommon(session, record, 1);
}

std::uint32_t Qox2GetUnlinkedObjects(const unlinked_objects_record* r) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (r == nullptr) return codes::ERR_INVALID_ARGUMENTS;
    if (!r->name || r->name_length != request_lib::counted_length(*r->name, 16) || r->name_length > 15 ||
        r->capacity <= 31 || r->count1 == nullptr || r->count2 == nullptr || r->count3 == nullptr ||
        r->count4 == nullptr) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    *r->count1 = *r->count2 = *r->count3 = *r->count4 = 0;
    Request request(313, mask_session(r->session));
    auto block = request.parameter_block(36);
    put_be32(block, 16, r->word);
    std::copy_n(r->name->begin(), r->name_length, block.begin() + 20);
    auto answer = request.output(32);
    if (r->buffer) request.output(r->buffer, r->capacity);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status == 0) {
      *r->count1 = get_be32(answer, 16);
      *r->count2 = get_be32(answer, 20);
      *r->count3 = get_be32(answer, 24);
      *r->count4 = get_be32(answer, 28);
    }
    return status;
  });
}

std::uint32_t Qox2DumpItFetch(std::uint32_t session, OptOut buffer, std::uint32_t* length) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!buffer || length == nullptr) return kInvalidInput;
    Request request(0, mask_session(session), request_lib::kManagementTimeout, 8);
    request.output(buffer, *length);
    request.sum_params();
    if (auto result = request.code_or_result(request.send(nullptr))) return result;
    *length = 4096;
    return 0;
  });
}

std::uint32_t Qox2DumpIt(std::uint32_t session, std::optional<std::string_view> path) {
  if (!path) return kOpenFile;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(std::string(*path).c_str(), "w"));
  if (!file) return kOpenFile;
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    std::uint32_t length = 4096;
    if (auto result = Qox2DumpItFetch(session, std::span<std::uint8_t>(buffer), &length)) return result;
    if (length == 0) return 0;
    if (std::fwrite(buffer.data(), 1, length, file.get()) != length) return kWriteFile;
  }
}

std::uint32_t Qox2GetCoreDump(std::uint32_t session, std::optional<std::string_view> path, std::uint32_t index,
                              std::uint32_t word, std::uint32_t force) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if ((force & 1) == 0 && word == 0 && Qox2GetCoreFlag(session) == 0) return kInvalidInput;
    if (!path) return kInvalidInput;
    const std::uint32_t masked = mask_session(session);
    Request request(7, masked);
    auto block = request.block(28);
    put_le32(block, 12, masked);
    put_be32(block, 20, index);
    put_be32(block, 24, word);
    auto answer = request.output(8212);
    request.sum_params();
    request.descriptor().param2 = static_cast<std::uint16_t>(index);
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status != 0) return status;
    // At most the 8192 bytes the answer holds.
    const std::uint32_t length = std::min<std::uint32_t>(get_be32(answer, 16), 8192);
    if (length == 0) return 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(std::string(*path).c_str(), "w"));
    if (!file) return ERR_INVALID_INPUT_PARAMS;
    std::fwrite(answer.data() + 20, 1, length, file.get());
    return 0;
  });
}

std::uint32_t Qox2DeleteCoreDump(std::uint32_t session, std::uint32_t index, std::uint32_t force) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if ((force & 1) == 0 && Qox2GetCoreFlag(session) == 0) return kInvalidInput;
    Request request(8, mask_session(session));
    request.output(8212);
    request.sum_params();
    request.descriptor().param2 = static_cast<std::uint16_t>(index);
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2GetHSMErrorLogs(error_log_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr || record->session == 0 || !record->buffer || record->size != 7168) return kInvalidInput;
    const std::uint32_t masked = mask_session(record->session);
    Request request(309, masked);
    put_le32(request.block(20), 12, masked);
    request.output(16);
    std::array<std::uint8_t, 4> size{};
    request.output(std::span<std::uint8_t>(size), 4);
    request.output(record->buffer, 7168);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status == 0 && size != std::array<std::uint8_t, 4>{}) record->size = get_be32(size, 0);
    return status;
  });
}

std::uint32_t Qox2RSAPregenCacheSize(std::uint32_t session, std::array<std::uint8_t, 12>* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(245, mask_session(session));
    auto answer = request.output(32);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status == 0) std::copy_n(answer.begin() + 20, 12, record->begin());
    return status;
  });
}

std::uint32_t Qox2GetServerParams(std::uint32_t request_mode, std::uint32_t* request_id,
                                  std::optional<std::span<std::uint8_t>> record, OptOut answer) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!record || record->size() < 52 || !answer) return ERR_INVALID_INPUT_PARAMS;
    if (request_mode == 1 && request_id == nullptr) return codes::ERR_INVALID_ARGUMENTS;
    const std::uint32_t session = mask_session(get_le32(*record, 0));
    put_le32(*record, 0, session);
    Request request(262, session);
    request.input(record->first(52));
    request.output(answer, 4664);
    request.sum_params();
    const std::uint32_t code = request.send(nullptr, request_mode != 0 ? 1 : 0, request_mode);
    if (request_id != nullptr) *request_id = request.request_id();
    if (code != 0) return code;
    if (request_mode != 0 || request.result() != 0) return request.result();
    return answer->size() >= 4 ? get_be32(*answer, 0) : 0;
  });
}

// The daemon queries below are no request the serializer builds: they are
// answered as an invalid operation, except the completion poll, which the
// daemon client answers from its table of outstanding requests.
std::uint32_t Qox2HealthDump(std::array<std::uint8_t, 72>* record) {
  return record == nullptr ? ERR_INVALID_INPUT_PARAMS : codes::ONDREL_INVALID_OPERATION;
}

std::uint32_t Qox2CheckForCompletion(std::uint32_t request_id) {
  const auto status = brel_ondrel_cli_request_status(request_id);
  return status ? *status : codes::ONDREL_INVALID_OPERATION;
}
std::uint32_t Qox2CheckForCompletion2(std::uint32_t request_id) {
  return Qox2CheckForCompletion(request_id);
}

std::uint32_t Qox2GetAllResults(OptOut buffer, std::uint32_t size, std::uint32_t* count) {
  if (!buffer || count == nullptr) return codes::ERR_INVALID_ARGUMENTS;
  if (size == 0 || size % 12 != 0) return codes::ERR_ILLEGAL_INPUT_LENGTH;
  return codes::ONDREL_INVALID_OPERATION;
}

std::uint32_t Qox2GetReqClusterStatus(std::array<std::uint8_t, 256>* status, std::uint32_t /*request_word*/) {
  if (status == nullptr) return ERR_INVALID_INPUT_PARAMS;
  // The serializer's cluster-status branch reports every byte as 0xFF.
  status->fill(0xFF);
  return 0;
}

std::uint32_t Qox2GetCoreFlag(std::uint32_t /*session*/) {
  return 0;
}
std::uint32_t Qox2ResetCoreFlag(std::uint32_t /*word*/) {
  return 0;
}

std::uint32_t Qox2GetMultiDevInfo(const multi_dev_record* record) {
  if (record == nullptr || record->output == nullptr || record->device_index >= 4) return ERR_INVALID_INPUT_PARAMS;
  return codes::ONDREL_INVALID_OPERATION;
}

int Qox2GetDriverState(std::uint32_t device_index) {
  return request_lib::library_state()->driver_handle[device_index & 3] == -1 ? -1 : 0;
}
std::uint32_t Qox2FlushRequest() {
  return 0;
}
std::uint32_t Qox2FlushAllRequests() {
  return 0;
}
void Qox2SDKCleanupWithArgs(const std::uint32_t* device_index) {
  if (device_index == nullptr || *device_index >= 4) return;
  reset_device(*device_index);
}

}  // namespace quillon::request_lib
