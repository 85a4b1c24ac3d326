#pragma once
// Checks every record and reply of the end-to-end channel passes: the
// content type of a TLS record, and whether an HSM reply header reports a
// failure of the HSM itself (which the connection's health metrics count).

#include "link/e2e/e2e_error.hpp"
#include "wire/packet_header.hpp"

#include <cstdint>
#include <expected>

namespace quillon::link::e2e {

inline constexpr std::string_view kChannelTarget = "quillon_provider_common::e2e_encryption::e2e_encryption";

inline constexpr std::uint8_t kRecordChangeCipherSpec = 20;
inline constexpr std::uint8_t kRecordAlert = 21;
inline constexpr std::uint8_t kRecordHandshake = 22;
inline constexpr std::uint8_t kRecordApplicationData = 23;

// Only application data travels in the channel once it is set up; anything
// else means the inner session is no longer usable.
std::expected<void, E2eEncryptionError> tls_packet_should_contain_application_data(std::uint8_t record_type);

// True for a reply of the three command message types whose status is an
// HSM return value that counts against the HSM's health (its `health` in
// wire/hsm_codes.def: every return value but success, "result size" and
// "busy"). A status that is no HSM return value is logged and counts as no
// error.
bool has_korv_server_error(const wire::korv_msg_fixed& header);

}  // namespace quillon::link::e2e
