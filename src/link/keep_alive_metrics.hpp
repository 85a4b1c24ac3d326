#pragma once
// What a connection's keep-alives report: the number of keep-alives that
// failed since the last one that succeeded (`KeepAliveMetrics`), and the
// failure of one keep-alive (`KeepAliveError`).

#include "error/inner_error.hpp"

#include <atomic>
#include <cstdint>
#include <string>

namespace quillon::link {

// Shared by the keep-alive worker and every keep-alive it starts; keep-alives
// may overlap, so the count changes only by single atomic operations.
class KeepAliveMetrics {
 public:
  std::uint64_t keepalive_retry_count() const { return count_.load(std::memory_order_relaxed); }
  void increment_keepalive_retry_count() { count_.fetch_add(1, std::memory_order_relaxed); }
  void reset_keepalive_retry_count() { count_.store(0, std::memory_order_relaxed); }
  void update_keepalive_metrics() { reset_keepalive_retry_count(); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// The failure of one keep-alive exchange: the link's request error, or a text
// naming a reply of the wrong type. It answers as the carried error does; a
// bare text counts against the HSM and is not retryable.
class KeepAliveError final : public core::QuillonInnerError {
 public:
  explicit KeepAliveError(core::BoxedError error) : error_(std::move(error)) {}
  explicit KeepAliveError(std::string text) : text_(std::move(text)) {}

  std::string to_string() const override;
  std::string debug_string() const override;
  bool error_cause() const override { return error_ ? error_->error_cause() : true; }
  bool retryable() const override { return error_ ? error_->retryable() : false; }
  const core::QuillonInnerError* source() const override { return error_.get(); }

 private:
  core::BoxedError error_;
  std::string text_;
};

}  // namespace quillon::link
