#include "support/async/block_on.hpp"
#include "support/async/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace quillon::support {
namespace {

// Hops through `hops` posts made from a worker and names every thread that
// ran one of them.
asio::awaitable<std::set<std::thread::id>> threads_of_a_chain(int hops) {
  std::set<std::thread::id> seen{std::this_thread::get_id()};
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < hops; ++i) {
    co_await asio::post(ex, asio::use_awaitable);
    seen.insert(std::this_thread::get_id());
  }
  co_return seen;
}

TEST(RuntimeLocalWork, AWorkersOwnPostsStayOnItAndTheOtherWorkersStillServeTheHost) {
  Runtime runtime(4, "local-work", {}, LocalWork::StaysOnWorker);
  // No other worker is woken for a worker's own chain of hand-offs.
  auto chain = block_on(runtime.executor(), threads_of_a_chain(200));
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(chain->size(), 1u);
  EXPECT_EQ(chain->count(std::this_thread::get_id()), 0u);
  // Work from several host threads at once still runs; an awake worker may
  // take over another's queued work then, so only the outcomes are checked.
  std::vector<std::thread> hosts;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    hosts.emplace_back([&] {
      auto one = block_on(runtime.executor(), threads_of_a_chain(20));
      if (one && !one->empty() && one->count(std::this_thread::get_id()) == 0u) ++answered;
    });
  }
  for (auto& host : hosts) host.join();
  EXPECT_EQ(answered.load(), 4);
}

}  // namespace
}  // namespace quillon::support
