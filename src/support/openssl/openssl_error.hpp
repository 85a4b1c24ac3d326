#pragma once
// The entries of the calling thread's OpenSSL error queue, taken at a failure
// (taking them empties the queue), as an error value.

#include "error/inner_error.hpp"

#include <string>
#include <vector>

namespace quillon::support {

class OpensslErrorQueue final : public core::QuillonInnerError {
 public:
  OpensslErrorQueue() = default;
  explicit OpensslErrorQueue(std::vector<std::string> entries) : entries_(std::move(entries)) {}

  // Empties this thread's queue into a value.
  static OpensslErrorQueue take();

  const std::vector<std::string>& entries() const noexcept { return entries_; }
  // The entries as OpenSSL formats them, joined by ", "; "OpenSSL error"
  // when none was queued.
  std::string to_string() const override;
  std::string debug_string() const override;
  bool error_cause() const override { return true; }
  bool retryable() const override { return false; }

  friend bool operator==(const OpensslErrorQueue& a, const OpensslErrorQueue& b) { return a.entries_ == b.entries_; }

 private:
  std::vector<std::string> entries_;
};

// Drops whatever this thread's queue holds (after an expected failure).
void clear_openssl_error_queue() noexcept;

}  // namespace quillon::support
