#pragma once
// A fully collected body: its chunks in order, joined on demand.

#include "sdk/types/bytes.hpp"

#include <cstddef>
#include <deque>

namespace quillon::sdk {

class AggregatedBytes {
 public:
  void push(Bytes segment);
  std::size_t remaining() const noexcept { return remaining_; }
  // All bytes as one buffer; a single segment that holds them all is
  // returned as it is, without a copy.
  Bytes into_bytes() &&;

 private:
  std::deque<Bytes> segments_;
  std::size_t remaining_ = 0;
};

}  // namespace quillon::sdk
