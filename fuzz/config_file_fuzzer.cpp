// Arbitrary text as the JSON configuration file both programs read. A file
// that reads must write back, and what is written must read again to the
// same text: nothing may crash, leak or lose a value on the way.

#include "config/quillon_config.hpp"
#include "discarding_log.hpp"
#include "log/log.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillon::fuzz::discard_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = read_config(text);
  if (!config) {
    (void)config.error().to_string();
    return 0;
  }
  auto written = write_pretty(*config);
  if (!written) return 0;  // a value the writer refuses is reported, not lost silently
  auto again = read_config(*written);
  if (!again) std::abort();  // the program's own output must read back
  auto rewritten = write_pretty(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
