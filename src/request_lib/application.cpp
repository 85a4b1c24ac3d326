/*
 * Starts the request library, opens and closes applications on the HSM, and handles version
 * records. Qox2SDKInit builds the daemon thread table and records the process id, and the finalise
 * path needs both before it sends anything. The initialise entries share one request; they put the
 * new handle either in the library state, where Qox2Shutdown finds it, or with the caller, who
 * passes it to Qox2Shutdown2 or Qox2Shutdown3. The shutdown entries fill a record for
 * Qox2AppFinalizeWithExtNonce, which takes the local library down only after the request has
 * succeeded.
 */
#include "request_lib/application.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/daemon_client.hpp"
#include "request_lib/library_state.hpp"
#include "wire/encoders/session.hpp"
#include "wire/return_values.hpp"

#include <unistd.h>

#include <algorithm>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::Request;

constexpr std::string_view kDefaultPartition = "PARTITION_1";

// The handle is 0 whenever code is not 0, so callers test code first.
struct InitializeResult {
  std::uint32_t code;
  std::uint32_t handle;
};

// Application initialise (opcode 146) through the library's encoder; the
// reply carries the response header and the application handle.
InitializeResult initialize(std::uint32_t device_index, std::uint32_t mode, std::string_view partition_name) {
  std::array<std::uint8_t, 20> reply{};
  const std::array<std::span<std::uint8_t>, 1> outputs{reply};
  const auto sent = request_lib::send_direct(
      [&](encoded_request* packet) {
        return Qox2Initialize5(device_index, 0xFFFFFFFF, mode, partition_name, 0, packet);
      },
      outputs);
  if (auto code = sent.code_or_result()) return {code, 0};
  if (auto status = get_be32(reply, 0)) return {status, 0};
  return {0, get_be32(reply, 16)};
}

std::uint32_t store_application(std::uint32_t device_index, const InitializeResult& r) {
  // The mask keeps the index within 0 to 3, so 5 would land in slot 1; Qox2Shutdown masks the same
  // way. A failure leaves the previous handle in place.
  if (r.code == 0) request_lib::library_state()->application_id[device_index & 3] = r.handle;
  return r.code;
}

// request_mode stays 0 and packet stays null, so the request is sent directly and needs no
// response area. The nonce must fit the record's 128 bytes; the shutdown entries pass 4 bytes or
// none, and none selects the stored nonce.
std::uint32_t finalize(std::uint32_t handle, ByteSpan nonce, std::uint8_t finalize_library) {
  app_finalize_record record;
  record.application_handle = handle;
  std::copy(nonce.begin(), nonce.end(), record.nonce.begin());
  record.nonce_length = static_cast<std::uint16_t>(nonce.size());
  record.finalize_library = finalize_library;
  return Qox2AppFinalizeWithExtNonce(&record, std::nullopt);
}

}  // namespace

std::uint32_t Qox2SDKInit(std::uint32_t device_index, std::int32_t driver_handle) {
  if (device_index > 3) return ERR_INVALID_INPUT_PARAMS;
  // Nothing to do when this same process has already set up. After a fork the child's pid differs,
  // so it builds its own table and registration; a handle of -1 forces the full set-up too.
  if (driver_handle != -1 && request_lib::library_state()->process_id == ::getpid()) return 0;
  if (auto code = brel_ondrel_cli_recreate_threads_table(0)) return code;
  if (!brel_ondrel_cli_threads_table_exists()) {
    brel_ondrel_cli_delete_threads_table();
    return codes::ONDREL_MALLOC_FAIL;
  }
  // Either failure drops the table again, so a half-built one cannot pass the existence check in
  // the finalise path.
  if (brel_ondrel_cli_get_daemon_sock() != 0 || brel_ondrel_cli_register_thread() != 0) {
    brel_ondrel_cli_delete_threads_table();
    return kConnectionError;
  }
  auto state = request_lib::library_state();
  state->process_id = ::getpid();
  // Written once everything has succeeded. Being other than -1, it lets the next call with this
  // handle return early.
  state->driver_handle[device_index] = 0;
  return 0;
}

void Qox2SDKCleanup() {
  brel_ondrel_cli_delete_threads_table();
  // process_id is left alone, so it is this -1 that makes the next Qox2SDKInit given it run the
  // full set-up.
  request_lib::library_state()->driver_handle[0] = -1;
}

int is_sdk_version_compatible(const peer_version_record& record, std::array<std::uint8_t, 4> version) {
  return std::equal(version.begin(), version.end(), record.begin() + 8) ? 1 : 0;
}

std::uint32_t get_peer_version(peer_version_record* record) {
  if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
  // Little-endian, so bytes 2 and 3 become 02 09.
  put_le16(*record, 2, 0x0902);
  if (auto code = Qox2SDKInit(0, request_lib::library_state()->driver_handle[0])) return code;
  // The daemon's version query (send type 8) is not a request the
  // serializer builds.
  return codes::ONDREL_INVALID_OPERATION;
}

std::uint32_t get_peer_version_new_dev(peer_version_record* record, std::uint32_t device_index) {
  if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
  if (device_index > 3) return ERR_INVALID_INPUT_PARAMS;
  const std::array<std::uint8_t, 8> version{0x02, 0x09, 0x01, 0x01, 0, 0, 0, 0};
  // Bytes 8 to 15 are filled before the set-up, so the record changes even though the call then
  // ends in an error code.
  std::copy(version.begin(), version.end(), record->begin() + 8);
  if (auto code = Qox2SDKInit(device_index, request_lib::library_state()->driver_handle[device_index])) return code;
  return codes::ONDREL_INVALID_OPERATION;
}

std::uint32_t get_peer_version_new(peer_version_record* record) {
  return get_peer_version_new_dev(record, 0);
}

std::uint32_t Qox2Initialize(std::uint32_t device_index, std::uint32_t mode) {
  return store_application(device_index, initialize(device_index, mode, kDefaultPartition));
}

std::uint32_t Qox2Initialize2(std::uint32_t device_index, std::uint32_t mode, std::uint32_t* handle_out) {
  if (handle_out == nullptr) return ERR_INVALID_INPUT_PARAMS;
  const auto r = initialize(device_index, mode, kDefaultPartition);
  if (r.code == 0) *handle_out = r.handle;
  return r.code;
}

std::uint32_t Qox2Initialize3(std::uint32_t device_index, std::uint32_t mode,
                              std::optional<std::string_view> partition_name, std::uint32_t* handle_out) {
  // A missing name is refused here, not replaced by the default partition.
  if (!partition_name || handle_out == nullptr) return ERR_INVALID_INPUT_PARAMS;
  const auto r = initialize(device_index, mode, *partition_name);
  if (r.code == 0) *handle_out = r.handle;
  return r.code;
}

std::uint32_t Qox2Initialize4(std::uint32_t device_index, std::uint32_t mode,
                              std::optional<std::string_view> partition_name) {
  if (!partition_name) return ERR_INVALID_INPUT_PARAMS;
  return store_application(device_index, initialize(device_index, mode, *partition_name));
}

std::uint32_t Qox2InitializeNew(std::uint32_t device_index, std::uint32_t mode,
                                std::optional<std::string_view> partition_name) {
  return Qox2Initialize4(device_index, mode, partition_name);
}

std::uint32_t Qox2Initialize6(std::uint32_t device_index, std::uint32_t mode,
                              std::optional<std::string_view> partition_name, std::uint32_t* handle_out,
                              std::array<std::uint8_t, 4>* nonce_out) {
  if (!partition_name || handle_out == nullptr || nonce_out == nullptr) return ERR_INVALID_INPUT_PARAMS;
  const auto r = initialize(device_index, mode, *partition_name);
  if (r.code != 0) return r.code;
  *handle_out = r.handle;
  // The initialise record's nonce: length 4, first byte 1.
  *nonce_out = {1, 0, 0, 0};
  return 0;
}

std::uint32_t set_nonce_in_request(ByteSpan nonce, std::vector<std::uint8_t>& block,
                                   std::array<std::uint8_t, 4>& word) {
  // The caller tells the two forms apart by whether block is empty, so old content must go first.
  block.clear();
  if (static_cast<std::uint16_t>(nonce.size()) == 4) {
    std::copy_n(nonce.begin(), 4, word.begin());
    return 0;
  }
  try {
    // Twelve header bytes come before the nonce: 16 bytes make a block of 28 with length word 16,
    // and an empty nonce still makes a 12-byte block. In this form word is not touched.
    block.assign(nonce.size() + 12, 0);
  } catch (const std::bad_alloc&) {
    return codes::ERR_MEMORY_ALLOC_FAILURE;
  }
  put_be32(block, 0, 1);
  put_be32(block, 4, 1);
  put_be32(block, 8, static_cast<std::uint32_t>(nonce.size()));
  std::copy(nonce.begin(), nonce.end(), block.begin() + 12);
  return 0;
}

std::uint32_t Qox2AppFinalizeWithExtNonce(const app_finalize_record* record, OptOut response) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    if (record->request_mode == 1 && (record->descriptor == nullptr || !response)) return ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t application = request_lib::mask_application(record->application_handle);
    if (!brel_ondrel_cli_threads_table_exists() || application == 0) return kLibNotInitialized;
    std::vector<std::uint8_t> nonce_block;
    std::array<std::uint8_t, 4> nonce_word{};
    {
      // The inner scope releases the state lock before the request is sent. The nonce is copied
      // out within it, because the slot belongs to the locked state.
      auto state = request_lib::library_state();
      // The library was set up by another process, such as the parent before a fork. Success is
      // reported without sending, so a child does not finalise its parent's application.
      if (state->process_id != ::getpid()) return 0;
      // A nonce longer than its 128-byte area cannot be read from it.
      const auto& slot = state->nonce_slot(record->application_handle);
      const std::uint16_t length = record->nonce_length != 0 ? record->nonce_length : slot.length;
      if (length > 128) return ERR_INVALID_INPUT_PARAMS;
      const ByteSpan nonce(record->nonce_length != 0 ? record->nonce.data() : slot.bytes.data(), length);
      if (auto code = set_nonce_in_request(nonce, nonce_block, nonce_word)) return code;
    }
    Request request(147, application);
    auto block = request.block(24);
    put_be32(block, 16, application);
    // Zero unless the nonce had exactly 4 bytes; other lengths travel in nonce_block, attached as
    // an input below.
    std::copy(nonce_word.begin(), nonce_word.end(), block.begin() + 20);
    if (!nonce_block.empty()) request.input(nonce_block);
    if (record->request_mode == 1) {
      request.output(response, 16);
    } else {
      request.output(16);
    }
    request.sum_params();
    const auto req_type = static_cast<std::uint8_t>(record->request_mode);
    const std::uint32_t code = request.send(record->packet, req_type, record->request_mode);
    // Given a packet, the request is not run in direct mode, so there is no HSM status to read and
    // finalize_library has no effect.
    if (record->packet != nullptr) return code;
    const std::uint32_t status = record->request_mode == 0 ? request.status(code) : request.code_or_result(code);
    if (status != 0) return status;
    // A refused finalise has returned above and leaves the library up for another try. A
    // process_id of -1 matches no process, so the next Qox2SDKInit sets up afresh for whichever
    // device it names.
    if (record->finalize_library != 0) {
      brel_ondrel_cli_delete_threads_table();
      auto state = request_lib::library_state();
      state->driver_handle[0] = -1;
      state->process_id = -1;
    }
    return 0;
  });
}

std::uint32_t Qox2Shutdown(std::uint32_t device_index) {
  // Read before finalising: the state stays locked while its accessor lives.
  const std::uint32_t handle = request_lib::library_state()->application_id[device_index & 3];
  return finalize(handle, {}, 1);
}

std::uint32_t Qox2Shutdown2(std::uint32_t application_handle) {
  return finalize(application_handle, {}, 1);
}

std::uint32_t Qox2Shutdown3(std::uint32_t application_handle, std::uint32_t nonce_word, std::uint8_t finalize_library) {
  std::array<std::uint8_t, 4> nonce{};
  // 0x04030201 becomes bytes 01 02 03 04, which takes the 4-byte form in set_nonce_in_request. A
  // word of 0 counts as no nonce, and the empty span below selects the stored one.
  put_le32(nonce, 0, nonce_word);
  return finalize(application_handle, nonce_word != 0 ? ByteSpan(nonce) : ByteSpan{}, finalize_library);
}

std::uint32_t QuillonSendVersion(ByteSpan version_record, encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (version_record.size() != 164) return ERR_INVALID_INPUT_PARAMS;
    // Application 0: the report is not tied to an application handle.
    Request request(170, 0);
    request.input(version_record);
    request.sum_params();
    return request.send(packet, 1);
  });
}

}  // namespace quillon::request_lib
