#include "sdk/body/aggregated_bytes.hpp"

#include <string>

namespace quillon::sdk {

void AggregatedBytes::push(Bytes segment) {
  if (segment.empty()) return;
  remaining_ += segment.size();
  segments_.push_back(std::move(segment));
}

Bytes AggregatedBytes::into_bytes() && {
  if (segments_.empty()) return Bytes();
  if (segments_.front().size() == remaining_) return std::move(segments_.front());
  std::string joined;
  joined.reserve(remaining_);
  for (const Bytes& segment : segments_) joined.append(segment.view());
  return Bytes(std::move(joined));
}

}  // namespace quillon::sdk
