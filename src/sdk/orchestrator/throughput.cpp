#include "sdk/orchestrator/throughput.hpp"

#include "log/log.hpp"
#include "sdk/types/fault.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillon::sdk::orchestrator {

namespace {

constexpr std::string_view kThroughputTarget = "forgel_runtime::client::http::body::minimum_throughput";

SystemTime::duration chrono_of(Duration d) {
  return std::chrono::duration_cast<SystemTime::duration>(d.to_chrono());
}

ThroughputVerdict compare(const Throughput& observed, const Throughput& minimum) {
  const bool violated = minimum.bytes_per_second() > observed.bytes_per_second();
  if (violated) {
    log::debug(kThroughputTarget, "current throughput: {} is below minimum: {}", observed.to_string(),
               minimum.to_string());
  }
  return ThroughputVerdict{violated, observed};
}

ThroughputVerdict not_violated() {
  return ThroughputVerdict{false, Throughput::zero()};
}

void user_stalled() {
  log::debug(kThroughputTarget, "the user has stalled; this will not become a minimum throughput violation");
}

void not_enough_data() {
  log::trace(kThroughputTarget, "not enough data to decide if minimum throughput has been violated");
}

}  // namespace

double Throughput::bytes_per_second() const noexcept {
  const double secs =
      static_cast<double>(per_time_elapsed.secs()) + static_cast<double>(per_time_elapsed.subsec_nanos()) / 1e9;
  if (secs == 0.0) return 0.0;
  return static_cast<double>(bytes_read) / secs;
}

std::string Throughput::to_string() const {
  const double rounded = std::round(bytes_per_second() * 1000.0) / 1000.0;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded);
  (void)ec;
  return std::string(buf, end) + " B/s";
}

void Throughput::debug(Formatter& f) const {
  f.debug_struct("Throughput").field("bytes_read", bytes_read).field("per_time_elapsed", per_time_elapsed).finish();
}

void LogBuffer::push(Bin bin) {
  if (length_ < kSize) {
    entries_[length_++] = bin;
    return;
  }
  std::shift_left(entries_.begin(), entries_.end(), 1);
  entries_[kSize - 1] = bin;
}

void LogBuffer::fill_gaps() noexcept {
  for (std::size_t i = 0; i < length_; ++i) {
    if (entries_[i].label == BinLabel::Empty) entries_[i] = Bin{BinLabel::NoPolling, 0};
  }
}

void LogBuffer::debug(Formatter& f) const {
  static constexpr std::string_view kNames[] = {"Empty", "NoPolling", "Pending", "TransferredBytes"};
  std::string bins = "[";
  for (std::size_t i = 0; i < kSize; ++i) {
    if (i != 0) bins += ", ";
    bins += "Bin { label: " + std::string(kNames[static_cast<int>(entries_[i].label)]) +
            ", bytes: " + std::to_string(entries_[i].bytes) + " }";
  }
  bins += "]";
  f.write("LogBuffer { entries: " + bins + ", length: " + std::to_string(length_) + " }");
}

ThroughputLogs::ThroughputLogs(Duration time_window, SystemTime now)
    : resolution_(Duration::from_nanos(
          static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(time_window.to_chrono()).count()) /
          LogBuffer::kSize)),
      current_tail_(now) {
  if (time_window == Duration()) internal_fault("the throughput window must not be zero");
}

void ThroughputLogs::catch_up(SystemTime now) {
  while (now >= current_tail_) {
    current_tail_ += chrono_of(resolution_);
    buffer_.push(Bin{});
  }
}

void ThroughputLogs::push(SystemTime now, Bin bin) {
  catch_up(now);
  if (Bin* newest = buffer_.newest()) {
    newest->label = std::max(newest->label, bin.label);
    newest->bytes += bin.bytes;
  } else {
    buffer_.push(bin);
  }
  buffer_.fill_gaps();
}

void ThroughputLogs::push_pending(SystemTime now) {
  push(now, Bin{BinLabel::Pending, 0});
}

void ThroughputLogs::push_bytes_transferred(SystemTime now, std::uint64_t bytes) {
  push(now, Bin{BinLabel::TransferredBytes, bytes});
}

bool ThroughputLogs::mark_complete() noexcept {
  return !std::exchange(stream_complete_, true);
}

ThroughputReport ThroughputLogs::report(SystemTime now) {
  using K = ThroughputReport::Kind;
  if (stream_complete_) return ThroughputReport{K::StreamComplete, Throughput::zero()};
  catch_up(now);
  buffer_.fill_gaps();
  std::size_t empty = 0, no_polling = 0, pending = 0, transferred = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < LogBuffer::kSize; ++i) {
    const Bin& bin = i < buffer_.length() ? buffer_.entries()[i] : Bin{};
    switch (bin.label) {
      case BinLabel::Empty: ++empty; break;
      case BinLabel::NoPolling: ++no_polling; break;
      case BinLabel::Pending: ++pending; break;
      case BinLabel::TransferredBytes: ++transferred; break;
    }
    bytes += bin.bytes;
  }
  if (empty > 0) return ThroughputReport{K::NotEnoughData, Throughput::zero()};
  const auto window_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(resolution_.to_chrono()).count() *
                         static_cast<std::int64_t>(LogBuffer::kSize);
  const Duration elapsed = Duration::from_nanos(static_cast<std::uint64_t>(window_ns));
  if (transferred > 0) return ThroughputReport{K::Measured, Throughput{bytes, elapsed}};
  if (no_polling > 4) return ThroughputReport{K::MostlyNotPolled, Throughput::zero()};
  if (pending > 4) return ThroughputReport{K::MostlyPending, Throughput::zero()};
  return ThroughputReport{K::NotEnoughData, Throughput::zero()};
}

void ThroughputLogs::debug(Formatter& f) const {
  f.debug_struct("ThroughputLogs")
      .field("resolution", resolution_)
      .field("buffer", buffer_)
      .field("stream_complete", stream_complete_)
      .finish();
}

ThroughputVerdict download_minimum_throughput_violated(const ThroughputReport& report, const Throughput& minimum) {
  using K = ThroughputReport::Kind;
  switch (report.kind) {
    case K::StreamComplete: return not_violated();
    case K::NotEnoughData: not_enough_data(); return not_violated();
    case K::MostlyNotPolled: user_stalled(); return not_violated();
    case K::MostlyPending: return compare(Throughput::zero(), minimum);
    case K::Measured: return compare(report.throughput, minimum);
  }
  return not_violated();
}

ThroughputVerdict upload_minimum_throughput_violated(const ThroughputReport& report, const Throughput& minimum) {
  using K = ThroughputReport::Kind;
  switch (report.kind) {
    case K::StreamComplete: return not_violated();
    case K::NotEnoughData: not_enough_data(); return not_violated();
    case K::MostlyPending: user_stalled(); return not_violated();
    case K::MostlyNotPolled: return compare(Throughput::zero(), minimum);
    case K::Measured: return compare(report.throughput, minimum);
  }
  return not_violated();
}

}  // namespace quillon::sdk::orchestrator
