#include "wire/commands/hsm_info_record.hpp"

#include "wire/commands/expected_try.hpp"
#include "wire/commands/hsm_text.hpp"

namespace quillon::wire::get_hsm_info {
namespace {

using support::ConversionError;

template <std::size_t N>
std::expected<std::array<std::uint32_t, N>, ConversionError> read_words(support::ByteReader& reader) {
  return reader.read_u32_array<N>();
}

// The build text names the build after its first space; without a space the
// whole text is the name.
std::string after_first_space(const std::string& text) {
  const auto space = text.find(' ');
  return space == std::string::npos ? text : text.substr(space + 1);
}

}  // namespace

std::expected<HsmInfo, ConversionError> read_hsm_info_fields(support::ByteReader& reader) {
  using commands::read_trimmed_text;
  HsmInfo info;
  std::array<std::uint32_t, 24> first_counters{};
  std::array<std::uint32_t, 6> later_counters{};
  std::span<const std::uint8_t> skipped;

  QUILLON_TRY(skipped, reader.take(4));
  QUILLON_TRY(info.info_text, read_trimmed_text(reader, 50));
  QUILLON_TRY(info.model_text, read_trimmed_text(reader, 32));
  QUILLON_TRY(info.revision_text, read_trimmed_text(reader, 32));
  QUILLON_TRY(skipped, reader.take(2));
  QUILLON_TRY(first_counters, read_words<24>(reader));
  QUILLON_TRY(info.hardware_major_byte, reader.read_u8());
  QUILLON_TRY(info.hardware_minor_byte, reader.read_u8());
  QUILLON_TRY(info.extra_byte_a, reader.read_u8());
  QUILLON_TRY(info.extra_byte_b, reader.read_u8());
  QUILLON_TRY(info.raw_block, reader.read_array<16>());
  QUILLON_TRY(later_counters, read_words<6>(reader));
  QUILLON_TRY(info.short_text, read_trimmed_text(reader, 16));
  std::string build;
  QUILLON_TRY(build, read_trimmed_text(reader, 64));
  info.build_text = after_first_space(build);
  QUILLON_TRY(info.second_text, read_trimmed_text(reader, 64));
  QUILLON_TRY(info.raw_value_a, reader.read_array<8>());
  QUILLON_TRY(info.raw_value_b, reader.read_array<8>());
  QUILLON_TRY(info.words_a, read_words<4>(reader));
  QUILLON_TRY(info.words_b, read_words<4>(reader));
  QUILLON_TRY(info.last_counter, reader.read_u32_be());
  QUILLON_TRY(info.long_text, read_trimmed_text(reader, 128));
  QUILLON_TRY(info.third_text, read_trimmed_text(reader, 64));
  QUILLON_TRY(info.tail_bytes, reader.read_array<3>());
  QUILLON_TRY(info.fourth_text, read_trimmed_text(reader, 64));

  std::copy(first_counters.begin(), first_counters.end(), info.counters.begin());
  std::copy(later_counters.begin(), later_counters.end(), info.counters.begin() + 24);
  info.hardware_version = determine_hardware_version(info.revision_text, info.model_text, info.hardware_major_byte,
                                                     info.hardware_minor_byte);
  info.reported = true;
  return info;
}

}  // namespace quillon::wire::get_hsm_info
