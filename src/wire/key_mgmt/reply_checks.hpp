#pragma once
// The checks shared by the replies of the key commands that create or find
// one object. Not part of the module's interface.
//
// Every response code these replies carry in their sub-header is read
// big-endian, as the sub-header of every other reply is.

#include "wire/firmware_error.hpp"
#include "wire/response.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace quillon::wire::key_mgmt {

// The log lines of a fixed-size reply; `unreadable` takes the reply's debug
// form and the conversion error, `failed` the response code's category.
struct FixedReplyTexts {
  std::string_view target;
  std::string_view unreadable;  // "Failed to process response of ... Response: {}. Error: {}"
  std::string_view failed;      // "HSM failed to ...: {}."
};

// The header status, a payload of exactly `size` bytes and its response code;
// the payload on success.
std::expected<std::span<const std::uint8_t>, FirmwareError> read_fixed_reply(const HsmResponse& response,
                                                                             std::size_t size,
                                                                             const FixedReplyTexts& texts);

// The 24-byte reply that names one new object: its big-endian handle at 16.
std::expected<std::uint64_t, FirmwareError> read_handle_reply(const HsmResponse& response,
                                                              const FixedReplyTexts& texts);

}  // namespace quillon::wire::key_mgmt
