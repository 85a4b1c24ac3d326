// Arbitrary text as a timestamp in each of the four forms. Whatever is
// accepted must write back and read again as the same instant (RFC 3339 at
// microsecond precision, HTTP dates at whole seconds).

#include "sdk/types/date_time.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon::sdk;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (TimestampFormat format : {TimestampFormat::Rfc3339, TimestampFormat::Rfc3339WithOffset,
                                 TimestampFormat::HttpDate, TimestampFormat::EpochSeconds}) {
    auto parsed = DateTime::from_str(input, format);
    if (!parsed) {
      (void)display_string(parsed.error());
      continue;
    }
    if (parsed->subsec_nanos() >= 1'000'000'000) __builtin_trap();
    (void)parsed->to_millis();
    (void)parsed->to_system_time();
    (void)parsed->to_string();
    auto text = parsed->fmt(format);
    if (!text) continue;
    auto again = DateTime::from_str(*text, format);
    if (!again) __builtin_trap();
    std::int64_t expected_nanos = parsed->subsec_nanos();
    if (format == TimestampFormat::HttpDate) expected_nanos = 0;
    if (format == TimestampFormat::Rfc3339 || format == TimestampFormat::Rfc3339WithOffset) {
      expected_nanos -= expected_nanos % 1000;
    }
    if (again->secs() != parsed->secs() || again->subsec_nanos() != expected_nanos) __builtin_trap();
  }
  return 0;
}
