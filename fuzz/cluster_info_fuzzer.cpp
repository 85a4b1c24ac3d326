// Arbitrary bytes as the cluster-information message an HSM sends unasked:
// the 24-byte header, then the server records. Nothing may crash, read out
// of bounds or leak, whatever count the header claims.

#include "link/hsm_info.hpp"
#include "log/log.hpp"
#include "provider/cluster_info.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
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
  using namespace quillon::provider;
  ClusterInfoMessageHeader header{};
  if (size < sizeof header) return 0;
  std::memcpy(&header, data, sizeof header);
  const std::span<const std::uint8_t> records(data + sizeof header, size - sizeof header);
  const quillon::link::HsmInfo sender("127.0.0.2", 2223, 1, 1, true);
  if (auto info = ClusterInfo::from_cluster_info_message(header, records, sender)) {
    (void)info->servers.size();
  } else {
    (void)info.error().to_string();
  }
  return 0;
}
