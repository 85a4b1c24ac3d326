#pragma once
// What a host thread waiting on its loop (host_loop.hpp) may read for itself:
// a lead, offered by the operation that waits, which the loop runs instead of
// sleeping on its futex. Apart from host_loop.hpp so that the link's headers
// name it without the loop's.

#include "support/async/asio_alias.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <utility>

namespace quillon::support {

namespace detail {
class HostLoop;
}

// A loop as something to wake: `poke` makes its driver look again at what it
// may lead, whether it sleeps or is about to. Loops are never freed, so a
// reference stays valid.
class HostLoopRef {
 public:
  explicit HostLoopRef(detail::HostLoop* loop) noexcept : loop_(loop) {}
  void poke() const noexcept;
  friend bool operator==(const HostLoopRef&, const HostLoopRef&) noexcept = default;

 private:
  detail::HostLoop* loop_;
};

// The waiting loop as a lead sees it, on the driving thread only.
class HostLeadWait {
 public:
  explicit HostLeadWait(detail::HostLoop* loop) noexcept : loop_(loop) {}
  // Something to run, or the operation ended: the lead must let go.
  bool has_work() const noexcept;
  // Sleeps in the epoll set `wait_set`, which holds what the lead reads and
  // the loop's wake-up (`wake_descriptor`), until something there is ready,
  // or the loop is woken or poked (a poke is taken by the sleep it ends);
  // true when what the lead reads is what ended the sleep.
  bool sleep_until_readable(int wait_set) noexcept;
  // The same in a set that holds, instead of the loop's wake-up, `wake_fd`:
  // an eventfd of the lead's own (a link's, kept in the link's set for its
  // life), which the loop's wakers write for this sleep. The caller keeps
  // `wake_fd` open until the call returns; no waker writes it after.
  bool sleep_until_readable(int wait_set, int wake_fd) noexcept;
  // The loop's wake-up, to be held in the wait set; -1 when the loop has none
  // (it then cannot lead).
  int wake_descriptor() noexcept;
  void count_read() noexcept;
  HostLoopRef loop() const noexcept { return HostLoopRef(loop_); }

 private:
  detail::HostLoop* loop_;
};

// What a waiting host thread may read for itself.
class HostLead {
 public:
  virtual ~HostLead() = default;
  // Called when the loop would sleep. False when the thread may not lead now
  // (another holds the role): the loop then sleeps as it would, and a `poke`
  // of `wait.loop()` makes it try again. True once it led and let go again:
  // it returns only when `wait.has_work()` or when it can read no more.
  virtual bool lead(HostLeadWait& wait) = 0;
  // The loop's operation no longer waits on this lead, or the loop's call
  // ended (an operation it started may wait on, the loop leads nothing until
  // its next call): forget `loop` if it is kept to be poked. From any thread.
  virtual void withdraw(HostLoopRef loop) noexcept = 0;
};

// An operation's offer of a lead to its thread's loop, for as long as it
// lives. Empty (false) when the caller does not run on a loop driven by this
// thread, or when the loop holds another lead already (it leads one at a
// time; the caller's wait then needs another reader).
class HostLeadOffer {
 public:
  HostLeadOffer() = default;
  HostLeadOffer(HostLeadOffer&& other) noexcept
      : loop_(std::exchange(other.loop_, nullptr)), lead_(std::move(other.lead_)), drive_(other.drive_) {}
  HostLeadOffer& operator=(HostLeadOffer&&) = delete;
  HostLeadOffer(const HostLeadOffer&) = delete;
  HostLeadOffer& operator=(const HostLeadOffer&) = delete;
  ~HostLeadOffer();
  explicit operator bool() const noexcept { return loop_ != nullptr; }
  HostLoopRef loop() const noexcept { return HostLoopRef(loop_); }

 private:
  friend HostLeadOffer offer_host_lead(const asio::any_io_executor& caller, std::shared_ptr<HostLead> lead);
  HostLeadOffer(detail::HostLoop* loop, std::shared_ptr<HostLead> lead, std::uint64_t drive) noexcept
      : loop_(loop), lead_(std::move(lead)), drive_(drive) {}
  detail::HostLoop* loop_ = nullptr;
  std::shared_ptr<HostLead> lead_;
  // The loop's drive it was made in (the count of drives ended before it).
  std::uint64_t drive_ = 0;
};

// Offers `lead` to the loop `caller` (the offering coroutine's executor)
// belongs to, when this thread drives it.
HostLeadOffer offer_host_lead(const asio::any_io_executor& caller, std::shared_ptr<HostLead> lead);

}  // namespace quillon::support
