// The HSMs of one simulator compute side by side: each serves its links on
// threads of its own, so an HSM that is busy inside its device holds up its
// own links only. Within one HSM, one thread serves the links while none is
// away in long work (a key generation); another takes them up while one is,
// and with every device thread away the front still reads the links and
// answers keep-alives.

#include "simulator/base/message_types.hpp"
#include "tests/simulator/simulator_fixture.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace quillon::simulator::testing {
namespace {

constexpr std::uint8_t kSlowMessage = 0x7E;  // no handler of the simulator's own
const RequestSpec kSlowRequest{.msg_type = kSlowMessage, .inconnid = 41};
const RequestSpec kOtherHsmKeepAlive{.msg_type = 3, .inconnid = 42};

using HsmThreadsTest = SimulatorTest;

constexpr std::uint8_t kLongMessage = 0x7D;  // stands for a key generation
constexpr std::uint8_t kWhoMessage = 0x7C;   // tells the test which thread answered

// Gates for the long requests, one for each request id: the handler lets the
// device go as a key generation does and waits at its request's gate. The
// gates live as long as the handler that waits at them.
class LongWork {
 public:
  explicit LongWork(SimulatedHsm& hsm) {
    hsm.device().takes_long_on_message(kLongMessage);
    hsm.device().on_message(kLongMessage,
                            [gates = gates_](DeviceState& state, const Packet& request) -> std::optional<Packet> {
                              Gate& gate = gates->of(request.header.inconnid);
                              without_device_lock(state, [&] {
                                gate.enter_and_wait();
                                return 0;
                              });
                              return make_reply(request, status::kOk);
                            });
  }
  // However the test ends, every gate is opened, so that the simulator can stop.
  ~LongWork() { gates_->open_all(); }
  LongWork(const LongWork&) = delete;
  LongWork& operator=(const LongWork&) = delete;

  Gate& gate_of(std::uint64_t id) { return gates_->of(id); }

 private:
  struct Gates {
    std::mutex mutex;
    std::map<std::uint64_t, std::unique_ptr<Gate>> by_id;
    Gate& of(std::uint64_t id) {
      std::lock_guard lock(mutex);
      auto& gate = by_id[id];
      if (!gate) gate = std::make_unique<Gate>();
      return *gate;
    }
    void open_all() {
      std::lock_guard lock(mutex);
      for (auto& [id, gate] : by_id) gate->open();
    }
  };
  std::shared_ptr<Gates> gates_ = std::make_shared<Gates>();
};

RequestSpec long_request(std::uint64_t id) {
  return {.msg_type = kLongMessage, .inconnid = id};
}
RequestSpec short_request(std::uint64_t id) {
  return {.msg_type = kWhoMessage, .inconnid = id};
}
RequestSpec keep_alive_request(std::uint64_t id) {
  return {.msg_type = 3, .inconnid = id};
}

// Records the threads that answered kWhoMessage.
class Answerers {
 public:
  explicit Answerers(SimulatedHsm& hsm) {
    hsm.device().on_message(kWhoMessage, [seen = seen_](DeviceState&, const Packet& request) -> std::optional<Packet> {
      std::lock_guard lock(seen->mutex);
      seen->threads.insert(std::this_thread::get_id());
      return make_reply(request, status::kOk);
    });
  }
  // The threads that answered since the last count.
  std::size_t count() {
    std::lock_guard lock(seen_->mutex);
    return std::exchange(seen_->threads, {}).size();
  }

 private:
  struct Seen {
    std::mutex mutex;
    std::set<std::thread::id> threads;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

TEST_F(HsmThreadsTest, AnHsmBusyInItsDeviceHoldsUpOnlyItsOwnLinks) {
  start(2);
  auto busy = connect(0);
  auto other = connect(1);
  auto gate = std::make_shared<Gate>();
  sim_->hsm(0).device().on_message(kSlowMessage, [gate](DeviceState&, const Packet& request) -> std::optional<Packet> {
    gate->enter_and_wait();
    return make_reply(request, status::kOk);
  });
  // However the test ends, the handler is let go, so that the simulator can stop.
  const std::unique_ptr<Gate, void (*)(Gate*)> opened_at_exit(gate.get(), [](Gate* g) { g->open(); });

  ASSERT_TRUE(busy.write(build_request(kSlowRequest)));
  gate->wait_until_entered();
  EXPECT_EQ(id_of(exchange(other, kOtherHsmKeepAlive)), kOtherHsmKeepAlive.inconnid);

  gate->open();
  auto reply = busy.read_packet();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(id_of(*reply), kSlowRequest.inconnid);
  EXPECT_EQ(status_of(*reply), status::kOk);
}

// Clients that send their requests at once, each on a link of its own, are
// answered by one thread: threads that took turns on the links handed every
// request and reply between them, which cost the HSM more than the signing.
// A thread back from long work leaves the links to the one that served them
// meanwhile.
TEST_F(HsmThreadsTest, OneThreadAnswersTheLinksWhileNoneIsAwayInLongWork) {
  start(1, std::nullopt, 8);
  Answerers answerers(sim_->hsm(0));
  LongWork work(sim_->hsm(0));
  std::vector<RawTlsClient> clients;
  for (int c = 0; c < 4; ++c) clients.push_back(connect());
  const auto burst = [&] {
    constexpr int kEach = 25;
    for (auto& client : clients) {
      std::vector<std::uint8_t> requests;
      for (int r = 0; r < kEach; ++r) {
        const auto request = build_request({.msg_type = kWhoMessage, .inconnid = static_cast<std::uint64_t>(r)});
        requests.insert(requests.end(), request.begin(), request.end());
      }
      ASSERT_TRUE(client.write(requests));
    }
    for (auto& client : clients) {
      for (int r = 0; r < kEach; ++r) ASSERT_TRUE(client.read_packet().has_value());
    }
  };
  burst();
  EXPECT_EQ(answerers.count(), 1u);

  auto away = connect();
  ASSERT_TRUE(away.write(build_request(long_request(61))));
  work.gate_of(61).wait_until_entered();
  burst();
  EXPECT_EQ(answerers.count(), 1u);
  work.gate_of(61).open();
  ASSERT_TRUE(away.read_packet().has_value());
  burst();
  EXPECT_EQ(answerers.count(), 1u);
}

// An HSM with a thread more than the keys it is making answers its other
// links meanwhile; one link's requests are still answered in order.
TEST_F(HsmThreadsTest, AnHsmMakingKeysOnAllButOneOfItsThreadsAnswersItsOtherLinks) {
  start(1, std::nullopt, 3);
  Answerers answerers(sim_->hsm(0));
  LongWork work(sim_->hsm(0));
  auto first = connect();
  auto second = connect();
  auto other = connect();
  ASSERT_TRUE(first.write(build_request(long_request(71))));
  ASSERT_TRUE(first.write(build_request(short_request(72))));
  ASSERT_TRUE(second.write(build_request(long_request(73))));
  work.gate_of(71).wait_until_entered();
  work.gate_of(73).wait_until_entered();

  EXPECT_EQ(id_of(exchange(other, short_request(74))), 74u);
  EXPECT_EQ(id_of(exchange(other, short_request(75))), 75u);

  work.gate_of(73).open();
  EXPECT_EQ(id_of(second.read_packet().value()), 73u);
  work.gate_of(71).open();
  EXPECT_EQ(id_of(first.read_packet().value()), 71u);
  EXPECT_EQ(id_of(first.read_packet().value()), 72u);
}

// With every thread making a key, the HSM answers only keep-alives until one
// is back, as a real HSM's network front does: a short request queues behind
// the generations.
TEST_F(HsmThreadsTest, AnHsmWhoseThreadsAreAllMakingKeysAnswersKeepAlivesAndQueuesItsOtherRequests) {
  start(1, std::nullopt, 2);
  Answerers answerers(sim_->hsm(0));
  LongWork work(sim_->hsm(0));
  auto first = connect();
  auto second = connect();
  auto other = connect();
  ASSERT_TRUE(first.write(build_request(long_request(81))));
  ASSERT_TRUE(second.write(build_request(long_request(82))));
  work.gate_of(81).wait_until_entered();
  work.gate_of(82).wait_until_entered();

  ASSERT_TRUE(other.write(build_request(short_request(83))));
  EXPECT_EQ(id_of(exchange(other, keep_alive_request(84))), 84u);
  // Nothing else comes while both are away (the window only bounds how long
  // an answer that should not come would take to show).
  const auto early = other.read_packet(300ms);
  ASSERT_FALSE(early.has_value()) << "answered with message id " << id_of(*early);
  EXPECT_EQ(early.error(), ReadError::Timeout);

  work.gate_of(82).open();
  EXPECT_EQ(id_of(second.read_packet().value()), 82u);
  EXPECT_EQ(id_of(other.read_packet().value()), 83u);
  work.gate_of(81).open();
  EXPECT_EQ(id_of(first.read_packet().value()), 81u);
}

// A keep-alive is answered as it is read, though the link's key generation
// before it is still in the device: a client that asks whether the HSM
// answers is not kept waiting for the key. The link's other requests are
// answered in their order, after the generation.
TEST_F(HsmThreadsTest, AKeepAliveIsAnsweredWhileTheKeyGenerationBeforeItOnItsLinkGoesOn) {
  start(1, std::nullopt, 1);
  Answerers answerers(sim_->hsm(0));
  LongWork work(sim_->hsm(0));
  auto link = connect();
  ASSERT_TRUE(link.write(build_request(long_request(91))));
  ASSERT_TRUE(link.write(build_request(short_request(92))));
  ASSERT_TRUE(link.write(build_request(keep_alive_request(93))));
  work.gate_of(91).wait_until_entered();
  EXPECT_EQ(id_of(link.read_packet().value()), 93u);

  work.gate_of(91).open();
  EXPECT_EQ(id_of(link.read_packet().value()), 91u);
  EXPECT_EQ(id_of(link.read_packet().value()), 92u);
  EXPECT_EQ(id_of(exchange(link, keep_alive_request(94))), 94u);
}

}  // namespace
}  // namespace quillon::simulator::testing
