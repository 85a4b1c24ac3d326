#pragma once
// The request library's start-up entries and application commands: library
// initialisation and clean-up, the peer-version probes, the application
// initialise entries that name a partition, the application finalise
// command (opcode 147) with its shutdown entries, and the client version
// report (opcode 170).
//
// Entries return 0, an HSM status or a library code; given no packet they
// run in direct mode (see request.hpp).

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::request_lib {

std::uint32_t Qox2SDKInit(std::uint32_t device_index, std::int32_t driver_handle);
void Qox2SDKCleanup();

// The probe record: bytes 2-3 the requested version (host order), bytes
// 8-11 the peer's version word, 12-15 a further word.
using peer_version_record = std::array<std::uint8_t, 16>;
int is_sdk_version_compatible(const peer_version_record& record, std::array<std::uint8_t, 4> version);
std::uint32_t get_peer_version(peer_version_record* record);
std::uint32_t get_peer_version_new_dev(peer_version_record* record, std::uint32_t device_index);
std::uint32_t get_peer_version_new(peer_version_record* record);

std::uint32_t Qox2Initialize(std::uint32_t device_index, std::uint32_t mode);
std::uint32_t Qox2Initialize2(std::uint32_t device_index, std::uint32_t mode, std::uint32_t* handle_out);
std::uint32_t Qox2Initialize3(std::uint32_t device_index, std::uint32_t mode,
                              std::optional<std::string_view> partition_name, std::uint32_t* handle_out);
std::uint32_t Qox2Initialize4(std::uint32_t device_index, std::uint32_t mode,
                              std::optional<std::string_view> partition_name);
std::uint32_t Qox2InitializeNew(std::uint32_t device_index, std::uint32_t mode,
                                std::optional<std::string_view> partition_name);
std::uint32_t Qox2Initialize6(std::uint32_t device_index, std::uint32_t mode,
                              std::optional<std::string_view> partition_name, std::uint32_t* handle_out,
                              std::array<std::uint8_t, 4>* nonce_out);

struct app_finalize_record {
  std::uint32_t application_handle = 0;
  std::array<std::uint8_t, 128> nonce{};
  // 0: the application's login nonce slot.
  std::uint16_t nonce_length = 0;
  std::uint8_t unread = 0;
  std::uint8_t finalize_library = 0;
  // Request mode 1 needs the caller's descriptor and response area.
  const request_descriptor* descriptor = nullptr;
  std::uint32_t request_mode = 0;
  encoded_request* packet = nullptr;
};
std::uint32_t Qox2AppFinalizeWithExtNonce(const app_finalize_record* record, OptOut response);
std::uint32_t Qox2Shutdown(std::uint32_t device_index);
std::uint32_t Qox2Shutdown2(std::uint32_t application_handle);
std::uint32_t Qox2Shutdown3(std::uint32_t application_handle, std::uint32_t nonce_word, std::uint8_t finalize_library);

// The 164-byte client version record, sent unchanged.
std::uint32_t QuillonSendVersion(ByteSpan version_record, encoded_request* packet);

// A 4-byte nonce goes to `word`; any other length becomes the nonce block
// {1, 1, length} (BE u32 each) followed by the nonce.
std::uint32_t set_nonce_in_request(ByteSpan nonce, std::vector<std::uint8_t>& block, std::array<std::uint8_t, 4>& word);

}  // namespace quillon::request_lib
