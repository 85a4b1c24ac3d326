#pragma once
// An in-memory byte stream whose far end the test plays: it feeds the bytes
// the link reads, sees every packet the link writes, can end the stream or
// make writes fail.

#include "link/byte_stream.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/task_strand.hpp"
#include "support/async/unbounded_channel.hpp"
#include "support/zeroize_on_drop_box.hpp"
#include "wire/packet_header.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::testing {

class ScriptedStream final : public link::ByteStream {
 public:
  ScriptedStream() {
    auto [in_tx, in_rx] = support::make_unbounded_channel<std::vector<std::uint8_t>>();
    incoming_tx_.emplace(std::move(in_tx));
    incoming_rx_.emplace(std::move(in_rx));
    auto [out_tx, out_rx] = support::make_unbounded_channel<std::vector<std::uint8_t>>();
    written_tx_.emplace(std::move(out_tx));
    written_rx_.emplace(std::move(out_rx));
    auto [permit_tx, permit_rx] = support::make_unbounded_channel<int>();
    write_permits_tx_.emplace(std::move(permit_tx));
    write_permits_rx_.emplace(std::move(permit_rx));
  }

  // --- the far end ---------------------------------------------------------

  void feed(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    queued_ += bytes.size();
    if (incoming_tx_) incoming_tx_->send(std::move(bytes));
  }
  // The far end closes: the link's reads see the end of the stream.
  void end_from_peer() {
    std::lock_guard lock(mutex_);
    incoming_tx_.reset();
  }
  // The next write accepts `accepted` bytes, then fails with `error`.
  void fail_next_write(link::IoError error, std::size_t accepted = 0) {
    std::lock_guard lock(mutex_);
    write_failures_.push_back({std::move(error), accepted});
  }
  // The stream writes at once too (`write_now`), as the TLS stream does.
  void set_writes_now(bool on) {
    std::lock_guard lock(mutex_);
    writes_now_ = on;
  }
  // The next `write_now` takes `accepted` bytes and says the rest must wait.
  void block_next_write_now(std::size_t accepted) {
    std::lock_guard lock(mutex_);
    blocked_write_now_ = accepted;
  }
  // Every `write_all` waits for a `release_write` from now on.
  void hold_writes() {
    std::lock_guard lock(mutex_);
    writes_held_ = true;
  }
  void release_write() { write_permits_tx_->send(1); }
  // The link's tasks run on `strand`, as they do on the TLS stream: a step
  // the test queues there runs once the task's step that ran is done. Set
  // before the tasks are spawned.
  void run_tasks_on(support::TaskStrand strand) { strand_ = std::move(strand); }
  std::size_t write_now_calls() const {
    std::lock_guard lock(mutex_);
    return write_now_calls_;
  }
  std::size_t write_all_calls() const {
    std::lock_guard lock(mutex_);
    return write_all_calls_;
  }
  // A read failure delivered after the bytes fed so far.
  void feed_read_failure(link::IoError error) {
    std::lock_guard lock(mutex_);
    read_failures_after_.push_back({queued_, std::move(error)});
  }
  // The next packet the link wrote. A write may carry several packets; they
  // are cut apart by their headers' lengths.
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> next_written() { return written_rx_->recv(); }
  bool closed_by_link() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // --- the link's side -----------------------------------------------------

  asio::awaitable<std::expected<std::size_t, link::IoError>> read_some(std::span<std::uint8_t> buffer) override {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closed_) co_return std::unexpected(aborted());
        if (!read_failures_after_.empty() && read_failures_after_.front().first == consumed_) {
          auto failure = std::move(read_failures_after_.front().second);
          read_failures_after_.pop_front();
          co_return std::unexpected(std::move(failure));
        }
        if (!pending_.empty()) {
          std::size_t n = std::min(buffer.size(), pending_.size());
          if (!read_failures_after_.empty()) n = std::min(n, read_failures_after_.front().first - consumed_);
          consumed_ += n;
          std::memcpy(buffer.data(), pending_.data(), n);
          pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
          co_return n;
        }
      }
      std::optional<std::vector<std::uint8_t>> chunk = co_await incoming_rx_->recv();
      std::lock_guard lock(mutex_);
      if (closed_) co_return std::unexpected(aborted());
      if (!chunk)
        co_return std::unexpected(link::IoError{link::IoErrorKind::UnexpectedEof, std::nullopt, "end of stream"});
      pending_.insert(pending_.end(), chunk->begin(), chunk->end());
    }
  }

  asio::awaitable<link::WriteOutcome> write_all(std::span<const std::uint8_t> bytes) override {
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      ++write_all_calls_;
      held = writes_held_;
    }
    if (held) (void)co_await write_permits_rx_->recv();
    std::lock_guard lock(mutex_);
    co_return take(bytes);
  }

  std::optional<link::WriteNow> write_now(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    if (!writes_now_) return std::nullopt;
    ++write_now_calls_;
    if (blocked_write_now_) {
      const std::size_t accepted = std::min(*std::exchange(blocked_write_now_, std::nullopt), bytes.size());
      partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(accepted));
      return link::WriteNow{accepted, false, std::nullopt};
    }
    const link::WriteOutcome outcome = take(bytes);
    return link::WriteNow{outcome.written, !outcome.error, outcome.error};
  }

  std::optional<support::TaskStrand> strand() const override { return strand_; }

  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    incoming_tx_.reset();  // wakes a pending read
  }

 private:
  static link::IoError aborted() { return {link::IoErrorKind::Other, ECANCELED, "Operation canceled"}; }

  // Under the lock: one write's bytes, after what a blocked `write_now` took,
  // cut into the packets they carry.
  link::WriteOutcome take(std::span<const std::uint8_t> bytes) {
    if (closed_) return link::WriteOutcome{0, aborted()};
    if (!write_failures_.empty()) {
      auto failure = std::move(write_failures_.front());
      write_failures_.pop_front();
      return link::WriteOutcome{std::min(failure.second, bytes.size()), std::move(failure.first)};
    }
    // What a blocked `write_now` took is joined to the rest; the copy may
    // hold a secret, so it is wiped before it is freed.
    std::vector<std::uint8_t> joined;
    if (!partial_.empty()) {
      joined = std::exchange(partial_, {});
      joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    for (std::span<const std::uint8_t> rest = joined.empty() ? bytes : std::span<const std::uint8_t>(joined);
         !rest.empty();) {
      std::size_t size = rest.size();
      if (auto header = wire::korv_msg_fixed::from_slice(rest)) {
        size = std::min(size, wire::korv_msg_fixed::kSize + header.value().in_len);
      }
      written_tx_->send(std::vector<std::uint8_t>(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(size)));
      rest = rest.subspan(size);
    }
    support::wipe_and_free(joined);
    return link::WriteOutcome{bytes.size(), std::nullopt};
  }

  std::optional<support::TaskStrand> strand_;
  bool writes_now_ = false;
  bool writes_held_ = false;
  std::optional<std::size_t> blocked_write_now_;
  std::vector<std::uint8_t> partial_;
  std::size_t write_now_calls_ = 0;
  std::size_t write_all_calls_ = 0;
  std::optional<support::UnboundedSender<int>> write_permits_tx_;
  std::optional<support::UnboundedReceiver<int>> write_permits_rx_;

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::size_t queued_ = 0;    // bytes fed
  std::size_t consumed_ = 0;  // bytes handed to the link
  std::deque<std::pair<std::size_t, link::IoError>> read_failures_after_;
  std::vector<std::uint8_t> pending_;
  std::optional<support::UnboundedSender<std::vector<std::uint8_t>>> incoming_tx_;
  std::optional<support::UnboundedReceiver<std::vector<std::uint8_t>>> incoming_rx_;
  std::optional<support::UnboundedSender<std::vector<std::uint8_t>>> written_tx_;
  std::optional<support::UnboundedReceiver<std::vector<std::uint8_t>>> written_rx_;
  std::deque<std::pair<link::IoError, std::size_t>> write_failures_;
};

}  // namespace quillon::testing
