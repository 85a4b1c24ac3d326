// The HSMs of one simulator compute side by side: each serves its links on
// threads of its own, so an HSM that is busy inside its device holds up its
// own links only.

#include "simulator/base/message_types.hpp"
#include "tests/simulator/simulator_fixture.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quillon::simulator::testing {
namespace {

constexpr std::uint8_t kSlowMessage = 0x7E;  // no handler of the simulator's own
const RequestSpec kSlowRequest{.msg_type = kSlowMessage, .inconnid = 41};
const RequestSpec kOtherHsmKeepAlive{.msg_type = 3, .inconnid = 42};

// A handler that stands for a long computation: it says it has begun, then
// holds the HSM (its thread and its device lock) until the test opens the gate.
class Gate {
 public:
  void enter_and_wait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_until_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

using HsmThreadsTest = SimulatorTest;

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

}  // namespace
}  // namespace quillon::simulator::testing
