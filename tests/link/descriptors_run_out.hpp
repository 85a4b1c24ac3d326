#pragma once
// A process out of descriptors, for the tests of what a link makes while it
// is: every free number below a lowered limit taken, but a few, until the
// test gives some back or the object goes.

#include "support/async/asio_alias.hpp"
#include "support/async/host_lead.hpp"
#include "support/async/host_loop.hpp"
#include "support/async/notify.hpp"
#include "support/async/race.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon::testing {

// Takes every descriptor number below a limit lowered just above those in use
// but `spare` of them, for its life.
class DescriptorsRunOut {
 public:
  explicit DescriptorsRunOut(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &was_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename()));
    }
    rlimit lowered = was_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 32;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("descriptor limit");
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
      taken_.push_back(fd);
    }
    give_back(spare);
  }
  ~DescriptorsRunOut() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &was_);
  }
  DescriptorsRunOut(const DescriptorsRunOut&) = delete;
  DescriptorsRunOut& operator=(const DescriptorsRunOut&) = delete;

  // `count` more numbers free, as a process whose other work let them go.
  void give_back(int count) {
    for (int i = 0; i < count && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  // Whether another descriptor can be opened now (it is closed again).
  static bool one_more_opens() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

 private:
  rlimit was_{};
  std::vector<int> taken_;
};

// Makes the calling thread's host loop take its wake-up (an eventfd) now,
// as the first lead it is offered would. A loop whose first lead comes while
// the process is out of descriptors goes without one for good: it never
// leads again, for this thread or the next to take it over. False when the
// loop has none (it never called the lead).
inline bool give_host_loop_its_wake_up(asio::io_context& runtime) {
  // Asked once the loop has its wake-up, as it would sleep; the operation
  // then ends from the runtime, as a completion from another thread.
  class Declined final : public support::HostLead {
   public:
    explicit Declined(asio::io_context& on) : runtime_(on) {}
    bool lead(support::HostLeadWait&) override {
      asio::post(runtime_, [asked = asked]() mutable { asked.notify_one(); });
      return false;
    }
    void withdraw(support::HostLoopRef) noexcept override {}
    support::Notify asked;

   private:
    asio::io_context& runtime_;
  };
  auto declined = std::make_shared<Declined>(runtime);
  auto asked = support::block_on_here(runtime, [](std::shared_ptr<Declined> lead) -> asio::awaitable<bool> {
    const support::HostLeadOffer offer = support::offer_host_lead(co_await asio::this_coro::executor, lead);
    auto notified = [](support::Notify n) -> asio::awaitable<bool> {
      co_await n.notified();
      co_return true;
    }(lead->asked);
    // A bound only so that a loop without a wake-up fails the test instead
    // of hanging it.
    auto waited =
        support::with_deadline(std::move(notified), std::chrono::steady_clock::now() + std::chrono::seconds(60));
    const std::optional<bool> done = co_await std::move(waited);
    co_return done.value_or(false);
  }(declined));
  return asked && *asked;
}

}  // namespace quillon::testing
