// The password read from the environment must not survive in freed memory:
// not in the strategy, not in the credentials and PIN copies it hands out,
// whether asked directly or through the asynchronous operations.

#include "common/freed_block_scan.hpp"
#include "engine/sdk/event_loop.hpp"
#include "engine/sdk/pin_authentication.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::engine {
namespace {

constexpr std::string_view kPassword = "pw-M4rker-of-the-engine-login-that-must-not-leak";

TEST(CredentialWipe, NoCopyOfThePasswordIsFreedUnwiped) {
  ::setenv("QUILLON_PIN", ("crypto_user:" + std::string(kPassword)).c_str(), 1);
  ASSERT_TRUE(initialize_runtime());
  {
    testing::FreedBlockScan scan(kPassword);
    {
      auto strategy = EnvVariablePinBasedAuthentication::create(core::Role::CryptoUser(), kPinVariable);
      ASSERT_TRUE(strategy);
      auto credential = strategy->user_credential();
      auto pin = strategy->user_pin();
      auto asked = block_on(strategy->to_user_credential());
      ASSERT_TRUE(asked && *asked);
      auto asked_pin = block_on(strategy->to_user_pin());
      ASSERT_TRUE(asked_pin && *asked_pin);
    }
    EXPECT_EQ(scan.found(), 0);
    // The scan does see a copy that is freed as it was.
    { std::string plain(kPassword); }
    EXPECT_EQ(scan.found(), 1);
  }
  finalize_runtime();
  ::unsetenv("QUILLON_PIN");
}

}  // namespace
}  // namespace quillon::engine
