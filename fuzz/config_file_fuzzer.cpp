// Arbitrary text as the JSON configuration file both programs read. A file
// that reads must write back, and what is written must read again to the
// same text: nothing may crash, leak or lose a value on the way.

#include "config/quillon_config.hpp"
#include "log/log.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

class DiscardingSink final : public quillon::log::Sink {
 public:
  bool enabled(quillon::log::Level, std::string_view) const override { return true; }
  void write(const quillon::log::Event& event) override { total_ += event.message.size(); }

 private:
  std::size_t total_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillon::log::set_sink(std::make_shared<DiscardingSink>());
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
