// The server-details record that opens a connection carries the key the HSM
// has passwords encrypted with. No copy of it may be freed unwiped on the
// client's side: not the reply that brought it, not the record on its way
// through the connect, not the one the live connection keeps until it goes.

#include "tests/common/freed_block_scan.hpp"
#include "tests/provider/provider_fixture.hpp"
#include "tests/provider/watch_runtime_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace quillon::provider::testing {
namespace {

// As long as the key.
constexpr std::string_view kPasswordKey = "pek-M4rker-in-a-server-record-01";
static_assert(kPasswordKey.size() == 32);

class ServerDetailsWipe : public ProviderTest {};

TEST_F(ServerDetailsWipe, NoCopyOfThePasswordEncryptionKeyIsFreedUnwiped) {
  sim->hsm(0).device().with_state([](simulator::DeviceState& state) {
    std::copy(kPasswordKey.begin(), kPasswordKey.end(), state.password_key.begin());
  });
  ::quillon::testing::FreedBlockScan scan(kPasswordKey);
  {
    // A runtime of the test's own: once it has ended, so has every task of
    // the connections, and what they held has been freed. The simulated HSM
    // shares the process and keeps its own copy; only this runtime's threads
    // and the test's own are watched.
    TestRuntime client;
    watch_runtime_threads(scan, client.executor(), true);
    for (const bool shared_link : {false, true}) {
      SCOPED_TRACE(shared_link ? "one shared link" : "separate links");
      auto connection = make_connection(shared_link);
      auto connected = client.run(connection->connect_and_update_state({}));
      ASSERT_TRUE(connected) << connected.error().to_string();
      auto key = client.run(connection->pek());
      ASSERT_TRUE(key) << key.error().to_string();
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(key->inner_secret().data()), key->size()), kPasswordKey);
      client.run(connection->to_disconnected({}));
    }
  }
  EXPECT_EQ(scan.found(), 0);
  // A plain copy freed on a watched thread is seen.
  { std::string plain(kPasswordKey); }
  EXPECT_EQ(scan.found(), 1);
}

}  // namespace
}  // namespace quillon::provider::testing
