#pragma once
// The request library's session commands: open (opcode 36), encrypted
// session (12), session information (39), close (38), close all (37) and
// close the sessions of a partition (43), with their thin entries.
//
// Request-mode rule of the entries that take one: mode 1 without a
// request-id location is refused with 0x40000206; a non-zero mode sends with
// request type 1; the request id is copied out right after the send.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::request_lib {

struct open_session_record {
  std::uint16_t session_type = 0;
  std::uint32_t application_handle = 0;
  std::uint32_t session_mode = 0;
  std::uint8_t option = 0;
  std::uint64_t unread = 0;
  // Where the wrappers put the new session handle.
  std::uint32_t* destination = nullptr;
  // The 32-byte session data answer, when wanted.
  OptOut session_data;
};

std::uint32_t Qox2OpenSessionCommon(const open_session_record* record, std::uint32_t word, encoded_request* packet);
std::uint32_t Qox2OpenSession(std::uint32_t device_index, std::uint32_t* destination);
std::uint32_t Qox2OpenSession2(std::uint32_t application_handle, std::uint32_t* destination);
std::uint32_t Qox2OpenSession3(std::uint32_t application_handle, std::uint32_t session_mode,
                               std::uint32_t* destination);
std::uint32_t Qox2OpenSession4(std::uint16_t session_type, std::uint32_t application_handle, std::uint32_t session_mode,
                               std::uint32_t* destination);
std::uint32_t Qox2OpenSession5(std::uint16_t session_type, std::uint32_t application_handle, std::uint32_t session_mode,
                               std::uint32_t* destination, std::uint8_t option, OptOut session_data, std::uint32_t word,
                               encoded_request* packet);
std::uint32_t Qox2OpenSession6(const open_session_record* record);
std::uint32_t Qox2OpenEncryptSession(std::uint32_t application_handle, std::uint32_t* destination, std::uint8_t option,
                                     OptOut session_data);
std::uint32_t Qox2OpenEncryptSession2(std::uint32_t application_handle, std::uint32_t request_mode, OptOut response,
                                      std::uint8_t option, OptOut session_data, std::uint32_t* request_id);

// Inputs of 256, 32 and 8 bytes and a fourth of `in3_length` bytes; two
// 40-byte answers.
std::uint32_t Qox2EncryptSession(std::uint32_t session, std::uint32_t request_mode, OptBytes in0, OptBytes in1,
                                 OptBytes in2, OptBytes in3, std::uint16_t in3_length, OptOut out0, OptOut out1,
                                 std::uint32_t* request_id);

struct session_info {
  std::array<std::uint32_t, 4> values{};  // the second is the login status
};
std::uint32_t Qox2GetSessionInfo2(std::uint32_t session, OptOut response, std::uint32_t request_mode,
                                  std::uint32_t* request_id);
std::uint32_t Qox2GetSessionInfo(std::uint32_t session, session_info* info);

struct close_session_record {
  std::uint32_t session = 0;
  std::array<std::uint8_t, 128> nonce{};
  // 0: the session's login nonce slot.
  std::uint16_t nonce_length = 0;
  std::array<std::uint8_t, 10> unread{};
  std::uint32_t request_mode = 0;
};
std::uint32_t Qox2CloseSessionWithExtNonce(const close_session_record* record, encoded_request* packet);
std::uint32_t Qox2CloseSession(std::uint32_t session);
std::uint32_t Qox2CloseSession2(std::uint32_t session, std::uint32_t nonce_word, encoded_request* packet);
std::uint32_t Qox2AuthorizeSession(std::uint32_t session, std::uint32_t value);
std::uint32_t Qox2CloseAllSessions(std::uint32_t session);
std::uint32_t Qox2ClosePartitionSessions(std::uint32_t session, std::optional<std::string_view> partition_name,
                                         std::uint8_t name_length);
std::uint32_t Qox2ClosePartitionSessions2(std::uint32_t session, std::optional<std::string_view> partition_name,
                                          std::uint8_t name_length, std::uint8_t teardown);

// Version-2 session open (opcode 261). The application word is masked in
// place to bits 14-29; the 24-byte answer's session word (bytes 16-19)
// becomes the host-order handle with the application's bank bits.
struct open_session_v2_record {
  std::uint32_t application_handle = 0;
  std::uint8_t session_type = 0;
};
std::uint32_t Qox2OpenSessionV2(std::uint32_t request_mode, std::uint32_t* request_id, open_session_v2_record* record,
                                OptOut answer);

// Version-2 encrypted session (opcode 263): the record is the request, a
// 308-byte head (the host-order session handle at 0, rewritten big-endian
// and masked; a big-endian length at 304) and that many bytes after it.
std::uint32_t Qox2EncryptSessionV2(std::uint32_t request_mode, std::uint32_t* request_id,
                                   std::optional<std::span<std::uint8_t>> record, OptOut answer);

}  // namespace quillon::request_lib
