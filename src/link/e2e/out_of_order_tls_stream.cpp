#include "link/e2e/out_of_order_tls_stream.hpp"

#include <algorithm>

namespace quillon::link::e2e {

std::expected<void, SetSequenceNumberError> OutOfOrderTlsStream::accept_sequence_number(std::uint64_t n) {
  auto admitted = admit_sequence_number(n);
  if (admitted) tls_stream_.set_next_read_sequence_number(n);
  return admitted;
}

std::expected<void, SetSequenceNumberError> OutOfOrderTlsStream::admit_sequence_number(std::uint64_t n) {
  using E = SetSequenceNumberError;
  // Compared as distances from the base, so no sum can overflow.
  if (n >= base_ && n - base_ >= kMaxAhead) return std::unexpected(E(E::AboveWindow{n, base_}));
  if (n < base_) return std::unexpected(E(E::BelowWindow{n, base_}));

  const std::uint64_t distance = n - base_;
  if (distance < kWindowSize) {
    bool& slot = slots_[n % kWindowSize];
    if (slot) return std::unexpected(E(E::AlreadyProcessed{n, base_}));
    slot = true;
  } else {
    // Slide so that n is the last number remembered, forgetting the numbers
    // the base moves past.
    const std::uint64_t new_base = n - (kWindowSize - 1);
    if (new_base - base_ >= kWindowSize) {
      slots_.fill(false);
    } else {
      for (std::uint64_t forgotten = base_; forgotten < new_base; ++forgotten) slots_[forgotten % kWindowSize] = false;
    }
    base_ = new_base;
    slots_[n % kWindowSize] = true;
  }
  return {};
}

}  // namespace quillon::link::e2e
