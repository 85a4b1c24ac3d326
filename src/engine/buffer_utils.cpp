/*
 * Results pass from a callback to the host through two independent steps, one for the length and
 * one for the bytes. Each checks the host's pointer before writing and reports a refusal as an
 * OutputBufferError, leaving the destination untouched.
 */
#include "engine/buffer_utils.hpp"

#include "log/log.hpp"
#include "support/slice.hpp"

#include <fmt/format.h>

namespace quillon::engine {
namespace {
constexpr std::string_view kBufferUtilsTarget = "quillon_openssl_engine::util::buffer_utils";
}  // namespace

std::string OutputBufferError::to_string() const {
  switch (kind) {
    case Kind::NullOutputBuffer: return "Output buffer pointer is null.";
    case Kind::NullOutputLength: return "Output buffer length pointer is null";
    // The one kind that uses length and capacity; the others leave them 0.
    case Kind::OutputTooLong:
      return fmt::format("Output of {} bytes does not fit the output buffer of {} bytes", length, capacity);
  }
  return {};
}

std::expected<void, OutputBufferError> set_output_length(unsigned int* length, std::uint32_t value) {
  log::debug(kBufferUtilsTarget, "Setting output buffer length to {}", value);
  if (length == nullptr) return std::unexpected(OutputBufferError{OutputBufferError::Kind::NullOutputLength});
  *length = value;
  return {};
}

std::expected<void, OutputBufferError> set_output_buffer(std::vector<std::uint8_t> data, unsigned char* destination,
                                                         std::size_t capacity) {
  log::trace(kBufferUtilsTarget, "Setting output buffer.");
  if (!data.empty()) {
    if (destination == nullptr) return std::unexpected(OutputBufferError{OutputBufferError::Kind::NullOutputBuffer});
    // An exact fit passes: 256 bytes into 256 are copied, while 257 are refused whole, not cut
    // short.
    if (data.size() > capacity) {
      return std::unexpected(OutputBufferError{OutputBufferError::Kind::OutputTooLong, data.size(), capacity});
    }
    // Logs the size only, keeping the bytes themselves out of the log.
    log::debug(kBufferUtilsTarget, "Writing data(length: {}) to output buffer", data.size());
    (void)support::write_nonoverlapping_slice(data, destination, capacity);
  }
  log::trace(kBufferUtilsTarget, "Wrote data to output buffer");
  return {};
}

}  // namespace quillon::engine
