#include "support/async/block_on.hpp"
#include "support/async/notify.hpp"
#include "support/async/oneshot.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task_strand.hpp"
#include "support/async/unbounded_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillon::support {
namespace {

using namespace asio::experimental::awaitable_operators;

struct Item {
  int producer;
  int seq;
};

// Several producer threads send and then drop their senders while the
// consumer runs on the runtime; everything sent before the end must arrive,
// in each producer's order, and the receive must end only after that.
TEST(UnboundedChannel, DeliversEverythingSentBeforeTheEndUnderLoad) {
  constexpr int kProducers = 6;
  constexpr int kPerProducer = 20000;
  Runtime runtime(4, "chan-test");
  for (int round = 0; round < 3; ++round) {
    auto [tx, rx] = make_unbounded_channel<Item>();
    auto consumer = [](UnboundedReceiver<Item> receiver) -> asio::awaitable<std::map<int, int>> {
      std::map<int, int> next;
      while (auto item = co_await receiver.recv()) {
        if (item->seq != next[item->producer]) co_return std::map<int, int>{{-1, item->producer}};
        ++next[item->producer];
      }
      co_return next;
    };
    auto handle = create_child_task_on_cluster(runtime.executor(), consumer(std::move(rx)));
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([sender = tx, p]() mutable {
        for (int i = 0; i < kPerProducer; ++i) ASSERT_FALSE(sender.send(Item{p, i}).has_value());
      });
    }
    tx.close();
    for (auto& t : producers) t.join();
    auto joined = block_on(runtime.executor(), handle.join());
    ASSERT_TRUE(joined.has_value());
    ASSERT_TRUE(joined->has_value());
    const auto& counts = **joined;
    ASSERT_EQ(counts.count(-1), 0u) << "out of order for producer " << counts.at(-1);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(counts.at(p), kPerProducer) << "producer " << p;
  }
}

TEST(UnboundedChannel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_unbounded_channel<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto back = tx.send("lost?");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "lost?");
}

// The queue under the channel reuses a ring of slots: order must survive the
// ring wrapping round, growing while wrapped, and giving its room back after
// a large burst. Move-only values show nothing is copied or left behind.
TEST(UnboundedChannel, KeepsOrderAsItsRingWrapsGrowsAndShrinks) {
  auto [tx, rx] = make_unbounded_channel<std::unique_ptr<int>>();
  int sent = 0;
  int received = 0;
  auto send = [&, &sender = tx](int n) {
    for (int i = 0; i < n; ++i) ASSERT_FALSE(sender.send(std::make_unique<int>(sent++)).has_value());
  };
  auto receive = [&, &receiver = rx](int n) {
    for (int i = 0; i < n; ++i) {
      std::optional<std::unique_ptr<int>> got = receiver.try_recv();
      ASSERT_TRUE(got && *got) << "value " << received;
      ASSERT_EQ(**got, received++);
    }
  };
  // (backlog to build, values to take) rounds: wrap round, grow while
  // wrapped, burst past the room that is kept, then start small again.
  const std::vector<std::pair<int, int>> rounds = {{10, 7}, {12, 10}, {40, 30}, {3000, 3015}, {5, 5}};
  for (const auto& [build, take] : rounds) {
    send(build);
    receive(take);
  }
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_EQ(sent, received);
}

TEST(UnboundedChannel, ReceiveDrainsThenEndsWhenAllSendersAreGone) {
  asio::io_context io;
  auto [tx, rx] = make_unbounded_channel<int>();
  auto tx2 = tx;
  std::vector<int> got;
  bool ended = false;
  asio::co_spawn(
      io,
      [](std::vector<int>& out, bool& end, UnboundedReceiver<int> r) -> asio::awaitable<void> {
        while (auto v = co_await r.recv()) out.push_back(*v);
        end = true;
      }(got, ended, std::move(rx)),
      asio::detached);
  io.poll();
  EXPECT_TRUE(got.empty());
  tx.send(1);
  tx2.send(2);
  tx = decltype(tx)(std::move(tx2));  // one sender left
  io.poll();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_FALSE(ended);
  tx.send(3);
  tx.close();
  io.run();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ended);
}

void drain_channel_context(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Receives, unless `give_up` is notified first; records which came first.
template <class Receiver>
asio::awaitable<void> receive_or_give_up(Receiver& receiver, Notify& give_up, std::optional<std::size_t>& winner) {
  auto first = co_await (receiver.recv() || give_up.notified());
  winner = first.index();
}

asio::awaitable<void> receive_into(UnboundedReceiver<int>& receiver, std::optional<int>& out) {
  out = co_await receiver.recv();
}

TEST(UnboundedChannel, ACancelledReceiveLeavesValuesForTheNextOne) {
  asio::io_context io;
  auto [tx, rx] = make_unbounded_channel<int>();
  Notify give_up;
  std::optional<std::size_t> winner;
  asio::co_spawn(io, receive_or_give_up(rx, give_up, winner), asio::detached);
  drain_channel_context(io);  // the receive waits
  give_up.notify_one();
  drain_channel_context(io);
  ASSERT_EQ(winner, 1u);  // the receive was cancelled while it waited
  tx.send(42);
  std::optional<int> next;
  asio::co_spawn(io, receive_into(rx, next), asio::detached);
  drain_channel_context(io);
  EXPECT_EQ(next, 42);
}

// The receive is cancelled after the value's wake-up was posted: the give-up
// and then the value are delivered before either waiter runs, so the
// cancellation finds the receive already woken. It must not take the value;
// returns what a receive without waiting finds afterwards.
template <class Receiver, class Send>
std::optional<int> left_by_a_receive_cancelled_after_its_wake_up(Receiver& rx, Send send) {
  asio::io_context io;
  Notify give_up;
  std::optional<std::size_t> winner;
  asio::co_spawn(io, receive_or_give_up(rx, give_up, winner), asio::detached);
  drain_channel_context(io);
  give_up.notify_one();
  send(7);
  drain_channel_context(io);
  EXPECT_EQ(winner, 1u);  // the give-up came first
  auto left = rx.try_recv();
  if constexpr (std::is_same_v<decltype(left), std::optional<int>>) {
    return left;
  } else {
    return left && *left ? std::optional<int>(**left) : std::nullopt;
  }
}

TEST(ChannelCancellation, AReceiveCancelledAfterItsWakeUpLeavesTheValue) {
  auto [tx, rx] = make_unbounded_channel<int>();
  EXPECT_EQ(left_by_a_receive_cancelled_after_its_wake_up(rx, [&sender = tx](int v) { sender.send(v); }), 7)
      << "unbounded";
  auto [once_tx, once_rx] = make_oneshot<int>();
  EXPECT_EQ(left_by_a_receive_cancelled_after_its_wake_up(
                once_rx, [&sender = once_tx](int v) { (void)std::move(sender).send(v); }),
            7)
      << "oneshot";
}

TEST(Oneshot, DeliversTheValueOrReportsADroppedSender) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<std::string>();
  auto [dropped_tx, dropped_rx] = make_oneshot<int>();
  std::optional<std::expected<std::string, OneshotError>> got;
  std::optional<std::expected<int, OneshotError>> dropped;
  auto receive = [](auto& receiver, auto& out) -> asio::awaitable<void> { out = co_await receiver.recv(); };
  asio::co_spawn(io, receive(rx, got), asio::detached);
  asio::co_spawn(io, receive(dropped_rx, dropped), asio::detached);
  io.poll();
  EXPECT_FALSE(got.has_value());
  EXPECT_FALSE(std::move(tx).send("reply").has_value());
  { auto gone = std::move(dropped_tx); }
  io.run();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, "reply");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->error(), OneshotError::SenderDropped);

  auto [late_tx, late_rx] = make_oneshot<int>();
  { auto gone = std::move(late_rx); }
  EXPECT_TRUE(late_tx.is_closed());
  EXPECT_EQ(std::move(late_tx).send(5), 5);
}

// A task that parks on something already there records whether work posted
// just before its park ran first.
asio::awaitable<void> park_on_ready_value(asio::io_context* io, OneshotReceiver<int>* ready,
                                          std::optional<bool>* earlier_ran_first) {
  auto earlier_ran = std::make_shared<bool>(false);
  asio::post(*io, [earlier_ran] { *earlier_ran = true; });
  co_await ready->ready();
  *earlier_ran_first = *earlier_ran;
}

asio::awaitable<void> park_on_ready_value_again_and_again(OneshotReceiver<int>* ready, int times, int* parked) {
  for (int i = 0; i < times; ++i) {
    co_await ready->ready();
    ++*parked;
  }
}

// A park with nothing to wait for lets its task go on at once instead of
// queueing it behind the work already waiting (on the runtime, behind the
// reactor: a poll per park); a loop of such parks still keeps to the stack.
TEST(Park, AParkThatIsReadyAtOnceGoesOnBeforeWorkQueuedEarlier) {
  asio::io_context io(1);
  auto [tx, rx] = make_oneshot<int>();
  ASSERT_FALSE(std::move(tx).send(7).has_value());
  std::optional<bool> earlier_ran_first;
  asio::co_spawn(make_task_strand(io.get_executor()), park_on_ready_value(&io, &rx, &earlier_ran_first),
                 asio::detached);
  io.run();
  ASSERT_TRUE(earlier_ran_first.has_value());
  EXPECT_FALSE(*earlier_ran_first);

  constexpr int kTimes = 200'000;
  int parked = 0;
  asio::co_spawn(make_task_strand(io.get_executor()), park_on_ready_value_again_and_again(&rx, kTimes, &parked),
                 asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(parked, kTimes);
}

}  // namespace
}  // namespace quillon::support
