// Arbitrary bytes as the cluster-information message an HSM sends unasked:
// the 24-byte header, then the server records. Nothing may crash, read out
// of bounds or leak, whatever count the header claims.

#include "discarding_log.hpp"
#include "link/hsm_info.hpp"
#include "log/log.hpp"
#include "provider/cluster_info.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillon::fuzz::discard_logs();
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
