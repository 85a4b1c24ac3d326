// A host thread that runs its operation itself (block_on_here): every step of
// the operation runs on the calling thread, each completion made elsewhere
// wakes it once, and what reaches its loop after the call is the runtime's.

#include "support/async/host_loop.hpp"

#include "support/async/oneshot.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task_strand.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillon::support {
namespace {

// Hops `hops` times through the runtime's workers (a no-op posted there,
// whose completion comes back to the operation's own executor) and names every
// thread the operation's steps ran on.
asio::awaitable<std::set<std::thread::id>> steps_between_worker_hops(asio::io_context::executor_type runtime,
                                                                     int hops) {
  std::set<std::thread::id> seen{std::this_thread::get_id()};
  for (int i = 0; i < hops; ++i) {
    co_await asio::post(runtime, asio::use_awaitable);
    seen.insert(std::this_thread::get_id());
  }
  co_return seen;
}

TEST(HostLoop, TheCallersThreadRunsEveryStepAndIsWokenOnceForEachCompletionFromElsewhere) {
  Runtime runtime(2, "host-loop", {});
  constexpr int kHops = 50;
  const HostLoopCounts before = host_loop_counts_of_this_thread();
  auto seen = block_on_here(runtime.context(), steps_between_worker_hops(runtime.context().get_executor(), kHops));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, std::set<std::thread::id>{std::this_thread::get_id()});
  const HostLoopCounts after = host_loop_counts_of_this_thread();
  // One function queued from a worker per hop; the thread slept at most once
  // for each, and never woke for nothing to run.
  EXPECT_EQ(after.from_other_threads - before.from_other_threads, static_cast<std::uint64_t>(kHops));
  EXPECT_LE(after.sleeps - before.sleeps, static_cast<std::uint64_t>(kHops));
  EXPECT_EQ(after.handed_to_runtime, before.handed_to_runtime);
}

// A task strand (a link's writer) that is idle when the host thread hands it
// work runs that work on the host thread at once, as a worker's dispatch
// would, instead of waking a worker for it.
TEST(HostLoop, AnIdleTaskStrandRunsTheHostThreadsDispatchThereAndThen) {
  Runtime runtime(2, "host-loop", {});
  TaskStrand strand = make_task_strand(runtime.executor());
  auto op = [](TaskStrand writer, asio::io_context::executor_type workers) -> asio::awaitable<int> {
    const std::thread::id host = std::this_thread::get_id();
    int ran_here_at_once = 0;
    for (int i = 0; i < 3; ++i) {
      // Set by the work when it runs on the host thread; a worker that runs
      // it later sets nothing.
      auto here = std::make_shared<std::atomic<bool>>(false);
      asio::dispatch(writer, [here, host] {
        if (std::this_thread::get_id() == host) here->store(true);
      });
      if (here->load()) ++ran_here_at_once;
      // A round through a worker, which leaves the strand idle.
      co_await asio::post(workers, asio::use_awaitable);
    }
    co_return ran_here_at_once;
  };
  auto ran = block_on_here(runtime.context(), op(strand, runtime.context().get_executor()));
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(*ran, 3);
}

// A completion that reaches a host thread's executor after the call returned
// (a late reply of an abandoned attempt) runs on the runtime, not on the
// host thread, which may not call again for a long time.
TEST(HostLoop, WhatReachesTheLoopAfterTheCallRunsOnTheRuntime) {
  Runtime runtime(2, "host-loop", {});
  std::promise<asio::any_io_executor> kept;
  auto keep_executor = [](std::promise<asio::any_io_executor>* out) -> asio::awaitable<int> {
    asio::any_io_executor ex = co_await asio::this_coro::executor;
    out->set_value(ex);
    co_return 7;
  };
  auto answer = block_on_here(runtime.context(), keep_executor(&kept));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 7);
  asio::any_io_executor late = kept.get_future().get();
  const HostLoopCounts before = host_loop_counts_of_this_thread();
  std::promise<std::thread::id> ran_on;
  std::thread other([&] { asio::post(late, [&] { ran_on.set_value(std::this_thread::get_id()); }); });
  other.join();
  const std::thread::id runner = ran_on.get_future().get();
  EXPECT_NE(runner, std::this_thread::get_id());
  EXPECT_NE(runner, other.get_id());
  EXPECT_EQ(host_loop_counts_of_this_thread().handed_to_runtime, before.handed_to_runtime + 1);
}

// Host threads side by side each drive their own operation.
TEST(HostLoop, HostThreadsSideBySideEachRunTheirOwnOperation) {
  Runtime runtime(2, "host-loop", {});
  std::vector<std::thread> hosts;
  std::atomic<int> own{0};
  for (int i = 0; i < 4; ++i) {
    hosts.emplace_back([&] {
      auto seen = block_on_here(runtime.context(), steps_between_worker_hops(runtime.context().get_executor(), 20));
      if (seen && *seen == std::set<std::thread::id>{std::this_thread::get_id()}) ++own;
    });
  }
  for (auto& host : hosts) host.join();
  EXPECT_EQ(own.load(), 4);
}

// A lead that is poked while it leads (a hand-on pokes a loop after its lock
// is let go, by when that loop may lead already) and then sleeps on a set
// holding only its loop's wake-up, until its operation has work.
class PokedWhileLeading final : public HostLead {
 public:
  bool lead(HostLeadWait& wait) override {
    const int wake = wait.wake_descriptor();
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake;
    if (wake < 0 || set < 0 || ::epoll_ctl(set, EPOLL_CTL_ADD, wake, &event) != 0) {
      if (set >= 0) ::close(set);
      return false;
    }
    tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    wait.loop().poke();
    while (!wait.has_work()) {
      (void)wait.sleep_until_readable(set);
      ++sleeps_ended;
    }
    ::close(set);
    return true;
  }
  void withdraw(HostLoopRef) noexcept override {}

  std::atomic<pid_t> tid{0};
  std::atomic<int> sleeps_ended{0};
};

bool asleep_in_epoll(pid_t tid) {
  std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  syscall_file >> number;
  return number == SYS_epoll_wait || number == SYS_epoll_pwait;
}

// The poke ends one sleep and is taken by it: the loop then sleeps until its
// work comes, instead of spinning for ever.
TEST(HostLoop, APokeToALeadingLoopEndsOneSleepNotEverySleep) {
  Runtime runtime(2, "host-loop", {});
  auto lead = std::make_shared<PokedWhileLeading>();
  auto [sender, receiver] = make_oneshot<int>();
  std::future<int> led = std::async(std::launch::async, [&runtime, lead, rx = std::move(receiver)]() mutable {
    auto result = block_on_here(
        runtime.context(),
        [](std::shared_ptr<PokedWhileLeading> leading, OneshotReceiver<int> reply) -> asio::awaitable<int> {
          const asio::any_io_executor caller = co_await asio::this_coro::executor;
          const HostLeadOffer offer = offer_host_lead(caller, leading);
          if (!offer) co_return -1;
          co_await reply.ready();
          const std::optional<std::expected<int, OneshotError>> got = reply.try_recv();
          co_return got&&* got ? **got : -1;
        }(lead, std::move(rx)));
    return result ? *result : -1;
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool slept = false;
  while (!slept && std::chrono::steady_clock::now() < limit) {
    const pid_t tid = lead->tid.load();
    slept = tid != 0 && asleep_in_epoll(tid);
    if (!slept) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  (void)std::move(sender).send(7);
  EXPECT_EQ(led.get(), 7);
  EXPECT_TRUE(slept) << "the leading loop never slept: it spun through " << lead->sleeps_ended.load() << " sleeps";
  EXPECT_LE(lead->sleeps_ended.load(), 3);
}

// A lead that sleeps in turn in a set holding its loop's wake-up and in one
// holding an eventfd of its own (as a link's set holds the link's), so that
// wake-ups come while the loop moves between the two.
class SleepsInTwoSets final : public HostLead {
 public:
  SleepsInTwoSets() {
    own_set = ::epoll_create1(EPOLL_CLOEXEC);
    link_set = ::epoll_create1(EPOLL_CLOEXEC);
    link_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = link_wake;
    ready =
        own_set >= 0 && link_set >= 0 && link_wake >= 0 && ::epoll_ctl(link_set, EPOLL_CTL_ADD, link_wake, &event) == 0;
  }
  ~SleepsInTwoSets() override {
    // The loop's own wake-up is the loop's.
    for (int fd : {own_set, link_set, link_wake}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool lead(HostLeadWait& wait) override {
    const int wake = wait.wake_descriptor();
    if (!ready || wake < 0) return false;
    if (own_wake.exchange(wake) != wake) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = wake;
      if (::epoll_ctl(own_set, EPOLL_CTL_ADD, wake, &event) != 0) return false;
    }
    while (!wait.has_work()) {
      if (in_link_set) {
        (void)wait.sleep_until_readable(link_set, link_wake);
      } else {
        (void)wait.sleep_until_readable(own_set);
      }
      in_link_set = !in_link_set;
      // Every sleep here ends with a write meant for it, made once its work
      // was queued: a sleep ended with nothing to do took a write meant for
      // an earlier one.
      if (!wait.has_work()) ++woken_for_nothing;
    }
    return true;
  }
  void withdraw(HostLoopRef) noexcept override {}

  bool ready = false;
  bool in_link_set = false;
  std::atomic<int> woken_for_nothing{0};
  int own_set = -1;
  int link_set = -1;
  int link_wake = -1;
  std::atomic<int> own_wake{-1};
};

TEST(HostLoop, AWakeUpWhileTheLoopMovesBetweenItsOwnSetAndALinksIsNotLost) {
  Runtime runtime(2, "host-loop", {});
  auto lead = std::make_shared<SleepsInTwoSets>();
  ASSERT_TRUE(lead->ready);
  constexpr int kHops = 20000;
  std::future<int> hopped = std::async(std::launch::async, [&runtime, lead] {
    auto result = block_on_here(
        runtime.context(),
        [](std::shared_ptr<SleepsInTwoSets> leading, asio::io_context::executor_type workers) -> asio::awaitable<int> {
          const asio::any_io_executor caller = co_await asio::this_coro::executor;
          const HostLeadOffer offer = offer_host_lead(caller, leading);
          if (!offer) co_return -1;
          int hops = 0;
          // Each hop's completion is queued from a worker, waking the loop
          // wherever it sleeps.
          for (; hops < kHops; ++hops) co_await asio::post(workers, asio::use_awaitable);
          co_return hops;
        }(lead, runtime.context().get_executor()));
    return result ? *result : -1;
  });
  const bool ended = hopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) {
    // A wake-up was lost: free the sleeper wherever it sleeps, to fail.
    const std::uint64_t one = 1;
    (void)!::write(lead->link_wake, &one, sizeof(one));
    if (const int own = lead->own_wake.load(); own >= 0) (void)!::write(own, &one, sizeof(one));
  }
  EXPECT_TRUE(ended) << "the loop slept through a wake-up";
  EXPECT_EQ(hopped.get(), kHops);
  // Every write to the link's eventfd was taken by the sleep it ended: none
  // is left to wake the next thread to sleep there.
  std::uint64_t count = 0;
  EXPECT_LT(::read(lead->link_wake, &count, sizeof(count)), 0);
  EXPECT_EQ(lead->woken_for_nothing.load(), 0);
}

// A lead that never leads and counts what the loop asks of it.
class CountsWithdrawals final : public HostLead {
 public:
  bool lead(HostLeadWait&) override {
    {
      std::lock_guard lock(mutex_);
      ++asked_to_lead;
    }
    asked_.notify_all();
    return false;
  }
  void withdraw(HostLoopRef) noexcept override { ++withdrawn; }

  // Until the loop has asked to lead more than `seen` times; false when
  // `limit` passed first (the loop slept without asking).
  bool asked_beyond(int seen, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return asked_.wait_for(lock, limit, [&] { return asked_to_lead.load() > seen; });
  }

  std::atomic<int> asked_to_lead{0};
  std::atomic<int> withdrawn{0};

 private:
  std::mutex mutex_;
  std::condition_variable asked_;
};

// An attempt spawned beside the operation on the host's own executor, as a
// raced signature's is: it offers the lead, says so, and waits for `reply`
// (its late answer), which may come after the host's call returned.
asio::awaitable<void> attempt_waiting_on(std::shared_ptr<HostLead> lead, OneshotSender<int> offered,
                                         OneshotReceiver<int> reply, std::shared_ptr<std::promise<void>> ended) {
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  {
    const HostLeadOffer offer = offer_host_lead(caller, lead);
    (void)std::move(offered).send(offer ? 1 : 0);
    co_await reply.ready();
  }
  ended->set_value();
}

// An offer whose operation outlives the host's call is withdrawn as the call
// ends: the loop leads nothing before its next call, and a link that kept it
// to be poked would leave its socket unread. The offer's own end, later,
// withdraws and counts out nothing: by then the loop's next call may wait on
// the same lead, its own offer still live.
TEST(HostLoop, AnOfferThatOutlivesItsCallIsWithdrawnAsTheCallEndsAndNotAgainByItsOwnEnd) {
  Runtime runtime(2, "host-loop", {});
  auto lead = std::make_shared<CountsWithdrawals>();
  auto [late_sender, late_reply] = make_oneshot<int>();
  auto attempt_ended = std::make_shared<std::promise<void>>();
  std::future<void> attempt_done = attempt_ended->get_future();
  auto first = block_on_here(
      runtime.context(),
      [](std::shared_ptr<HostLead> leading, OneshotReceiver<int> reply,
         std::shared_ptr<std::promise<void>> ended) -> asio::awaitable<int> {
        const asio::any_io_executor caller = co_await asio::this_coro::executor;
        auto [offered_sender, offered] = make_oneshot<int>();
        asio::co_spawn(caller, attempt_waiting_on(leading, std::move(offered_sender), std::move(reply), ended),
                       asio::detached);
        co_await offered.ready();
        const std::optional<std::expected<int, OneshotError>> got = offered.try_recv();
        co_return got&&* got ? **got : -1;
      }(lead, std::move(late_reply), attempt_ended));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(*first, 1) << "the attempt could not offer its lead";
  EXPECT_EQ(lead->withdrawn.load(), 1) << "the call ended with its attempt's offer still kept";

  // The next call offers the same lead and waits; the first call's attempt
  // gets its late answer meanwhile and ends on this thread.
  auto second =
      block_on_here(runtime.context(),
                    [](std::shared_ptr<CountsWithdrawals> leading, OneshotSender<int> late, std::future<void>* done,
                       asio::io_context::executor_type workers) -> asio::awaitable<int> {
                      const asio::any_io_executor caller = co_await asio::this_coro::executor;
                      const HostLeadOffer offer = offer_host_lead(caller, leading);
                      if (!offer) co_return -1;
                      std::thread([sender = std::move(late)]() mutable { (void)std::move(sender).send(7); }).join();
                      while (done->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                        co_await asio::post(workers, asio::use_awaitable);
                      }
                      const int withdrawn = leading->withdrawn.load();
                      // A sleep of this loop's still asks the lead to lead: the old
                      // offer's end did not count this one out. The loop is woken
                      // only once it has asked, so it must sleep first.
                      const int asked = leading->asked_to_lead.load();
                      auto [woken_sender, woken] = make_oneshot<int>();
                      std::thread waker([leading, asked, sender = std::move(woken_sender)]() mutable {
                        (void)std::move(sender).send(leading->asked_beyond(asked, std::chrono::seconds(30)) ? 1 : 0);
                      });
                      co_await woken.ready();
                      waker.join();
                      const std::optional<std::expected<int, OneshotError>> got = woken.try_recv();
                      co_return withdrawn == 1 && got&&* got&&** got == 1 ? 1 : 0;
                    }(lead, std::move(late_sender), &attempt_done, runtime.context().get_executor()));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 1) << "the first call's attempt withdrew, or counted out, the second call's offer";
  EXPECT_EQ(lead->withdrawn.load(), 2);
}

}  // namespace
}  // namespace quillon::support
