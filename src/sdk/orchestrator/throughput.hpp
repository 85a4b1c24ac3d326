#pragma once
// Measuring how fast a body moves: a ring of ten time bins that records, per
// bin, whether the body was polled, whether it was waiting and how many bytes
// moved; the summary the ring gives on demand; and the two rules that turn a
// summary into a verdict, one for downloads and one for uploads. Nothing here
// reads a clock or locks: callers pass the time in.

#include "sdk/runtime/sleep.hpp"
#include "sdk/types/duration.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::sdk::orchestrator {

struct Throughput {
  std::uint64_t bytes_read = 0;
  Duration per_time_elapsed = Duration::from_secs(1);

  static Throughput zero() { return Throughput{0, Duration::from_secs(1)}; }
  // 0 when no time elapsed.
  double bytes_per_second() const noexcept;
  // Bytes per second to three decimals, shortest form: "0.333 B/s".
  std::string to_string() const;
  void debug(Formatter& f) const;
};

enum class BinLabel { Empty, NoPolling, Pending, TransferredBytes };

struct Bin {
  BinLabel label = BinLabel::Empty;
  std::uint64_t bytes = 0;
};

class LogBuffer {
 public:
  static constexpr std::size_t kSize = 10;
  void push(Bin bin);
  Bin* newest() noexcept { return length_ == 0 ? nullptr : &entries_[length_ - 1]; }
  void fill_gaps() noexcept;
  std::size_t length() const noexcept { return length_; }
  const std::array<Bin, kSize>& entries() const noexcept { return entries_; }
  void debug(Formatter& f) const;

 private:
  std::array<Bin, kSize> entries_{};
  std::size_t length_ = 0;
};

struct ThroughputReport {
  enum class Kind { NotEnoughData, MostlyNotPolled, MostlyPending, Measured, StreamComplete };
  Kind kind = Kind::NotEnoughData;
  Throughput throughput = Throughput::zero();  // for `Measured`
};

class ThroughputLogs {
 public:
  // Bins of a tenth of `time_window`, the first starting at `now`.
  ThroughputLogs(Duration time_window, SystemTime now);

  void push_pending(SystemTime now);
  void push_bytes_transferred(SystemTime now, std::uint64_t bytes);
  // True on the first call only.
  bool mark_complete() noexcept;
  Duration resolution() const noexcept { return resolution_; }
  ThroughputReport report(SystemTime now);
  const LogBuffer& buffer() const noexcept { return buffer_; }
  void debug(Formatter& f) const;

 private:
  void catch_up(SystemTime now);
  void push(SystemTime now, Bin bin);
  Duration resolution_;
  SystemTime current_tail_;
  LogBuffer buffer_;
  bool stream_complete_ = false;
};

struct ThroughputVerdict {
  bool violated = false;
  Throughput observed = Throughput::zero();
};

// Downloads: waiting means the server is slow, not polling means the reader
// is (a user stall, never a violation).
ThroughputVerdict download_minimum_throughput_violated(const ThroughputReport& report, const Throughput& minimum);
// Uploads: not polled means the connection takes no data, waiting means the
// caller's body is slow (a user stall).
ThroughputVerdict upload_minimum_throughput_violated(const ThroughputReport& report, const Throughput& minimum);

}  // namespace quillon::sdk::orchestrator
