// The bytes of a login travel from the request through the dispatcher's
// prepared packet and the writer's queue to the stream; no heap block on that
// way may be freed with the password still in it.

#include "link/dispatcher.hpp"
#include "support/async/task.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/link/run_async.hpp"
#include "tests/link/scripted_stream.hpp"
#include "wire/commands/login.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::link {
namespace {

using namespace std::chrono_literals;
using quillon::testing::ScriptedStream;
using quillon::testing::TestRuntime;

constexpr std::string_view kPassword = "pw-M4rker-that-must-never-leak-9";

wire::HsmRequest login_request() {
  support::SecretVec password(std::vector<std::uint8_t>(kPassword.begin(), kPassword.end()));
  return wire::login::create_request(0x40000007, 2, wire::Username::try_from("admin").value(), std::move(password),
                                     std::nullopt)
      .value();
}

// The stream's record of a written packet is the test's own copy: it is
// checked for the password and wiped here.
bool written_packet_held_password(TestRuntime& runtime, ScriptedStream& stream) {
  auto packet = runtime.run(stream.next_written());
  if (!packet) return false;
  const bool held = std::search(packet->begin(), packet->end(), kPassword.begin(), kPassword.end()) != packet->end();
  support::wipe_and_free(*packet);
  return held;
}

TEST(SecretPackets, NoFreedBlockHoldsThePasswordOnTheWayToTheStream) {
  quillon::testing::FreedBlockScan scan(kPassword);
  {
    TestRuntime runtime;
    auto stream = std::make_shared<ScriptedStream>();
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    support::Notify reconnect;
    auto dispatcher = std::make_unique<Dispatcher>(runtime.executor(), stream, std::move(tx), reconnect, 10s);

    ASSERT_TRUE(dispatcher->send_no_response(login_request()).has_value());
    EXPECT_TRUE(written_packet_held_password(runtime, *stream));

    // Packets queued together go out in one write, joined in a buffer of the
    // writer's own.
    constexpr int kQueued = 4;
    for (int i = 0; i < kQueued; ++i) ASSERT_TRUE(dispatcher->send_no_response(login_request()).has_value());
    for (int i = 0; i < kQueued; ++i) EXPECT_TRUE(written_packet_held_password(runtime, *stream));

    auto exchange = support::create_child_task_on_cluster(runtime.executor(), dispatcher->send(login_request(), 10s));
    EXPECT_TRUE(written_packet_held_password(runtime, *stream));
    dispatcher.reset();
    (void)runtime.run(exchange.join());
  }
  EXPECT_EQ(scan.found(), 0);
}

}  // namespace
}  // namespace quillon::link
