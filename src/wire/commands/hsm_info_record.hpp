#pragma once
// The record of the HSM-information reply: the HSM's descriptive texts,
// counters and versions, read front to back out of the reply payload.

#include "support/byte_reader.hpp"
#include "support/conversion_error.hpp"
#include "wire/commands/hardware_version.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace quillon::wire::get_hsm_info {

// Not the link layer's `HsmInfo`, which only names an HSM by address.
struct HsmInfo {
  std::string info_text;
  std::string model_text;
  std::string revision_text;
  std::array<std::uint32_t, 30> counters{};
  std::uint8_t hardware_major_byte = 0;
  std::uint8_t hardware_minor_byte = 0;
  std::uint8_t extra_byte_a = 0;
  std::uint8_t extra_byte_b = 0;
  std::array<std::uint8_t, 16> raw_block{};
  std::string short_text;
  std::string build_text;
  std::string second_text;
  std::array<std::uint8_t, 8> raw_value_a{};
  std::array<std::uint8_t, 8> raw_value_b{};
  std::array<std::uint32_t, 4> words_a{};
  std::array<std::uint32_t, 4> words_b{};
  std::uint32_t last_counter = 0;
  std::string long_text;
  std::string third_text;
  std::array<std::uint8_t, 3> tail_bytes{};
  std::string fourth_text;
  HardwareVersion hardware_version;
  // Set by every successful parse: the record came from an HSM reply.
  bool reported = false;
};

// The reply payload holds at least this many bytes; the rest is ignored.
inline constexpr std::size_t kHsmInfoPayloadSize = 731;

// Reads the fields that follow the 16-byte response sub-header; the reader
// stands at payload offset 16.
std::expected<HsmInfo, support::ConversionError> read_hsm_info_fields(support::ByteReader& reader);

}  // namespace quillon::wire::get_hsm_info
