#pragma once
// The inner TLS stream with the window of reply sequence numbers already
// used. Replies come back in any order, each carrying the number the HSM
// sealed it under; the window admits a number once, and only within reach:
// it remembers the 128 numbers from its base and slides forward for numbers
// up to 1023 past the base. A refused number leaves everything unchanged.

#include "link/e2e/e2e_error.hpp"
#include "link/e2e/tls_stream.hpp"

#include <array>
#include <cstdint>
#include <expected>

namespace quillon::link::e2e {

class OutOfOrderTlsStream {
 public:
  static constexpr std::uint64_t kWindowSize = 128;
  static constexpr std::uint64_t kMaxAhead = 1024;

  // A fresh window: nothing used, base 1 (the Finished message took 0).
  explicit OutOfOrderTlsStream(TlsStream stream) : tls_stream_(std::move(stream)) {}

  // Marks `sequence_number` as used and makes it the number the next record
  // is opened with.
  std::expected<void, SetSequenceNumberError> accept_sequence_number(std::uint64_t sequence_number);
  // Only marks it as used: the number is admitted when its reply arrives and
  // opened with later.
  std::expected<void, SetSequenceNumberError> admit_sequence_number(std::uint64_t sequence_number);

  std::uint64_t base() const { return base_; }
  TlsStream& tls_stream() { return tls_stream_; }

 private:
  std::array<bool, kWindowSize> slots_{};
  std::uint64_t base_ = 1;
  TlsStream tls_stream_;
};

}  // namespace quillon::link::e2e
