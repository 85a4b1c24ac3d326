// A login's password must not survive in freed memory: not in the session
// credential made from the caller's, not in the copies the last-login record
// keeps, not in the copy a replay on a reconnected HSM sends, not in the
// plaintext that is encrypted for an HSM.

#include "common/freed_block_scan.hpp"
#include "provider/login.hpp"
#include "provider/password_encryption.hpp"
#include "provider/state_updater.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::provider {
namespace {

constexpr std::string_view kPassword = "pw-M4rker-of-a-cluster-login-that-must-not-leak";

TEST(CredentialWipe, NoCopyOfTheLoginPasswordIsFreedUnwiped) {
  testing::FreedBlockScan scan(kPassword);
  {
    core::UserCredential given(core::Role::CryptoUser(), "user", support::SecretString(std::string(kPassword)));
    auto credential = UserCredential::user_credential_and_mfa(std::move(given), std::nullopt);
    ASSERT_TRUE(credential);
    LastLoginRecord record;
    record.credential = *credential;
    record.credential = UserCredential(*credential);
    const std::array<std::uint8_t, 32> pek{};
    const std::array<std::uint8_t, 16> iv{};
    auto sealed = encrypt_password_inner(*credential->password, 7, 9, iv, pek);
    ASSERT_TRUE(sealed);

    // The replay hands the login a copy of the stored credential.
    int replays = 0;
    auto updater = std::make_shared<ClusterStateUpdater>(
        std::weak_ptr<SessionsCleanup>{},
        [&replays](std::shared_ptr<HsmConnection>,
                   UserCredential sent) -> boost::asio::awaitable<std::expected<void, core::LoginError>> {
          UserCredential kept = std::move(sent);
          ++replays;
          co_return std::expected<void, core::LoginError>{};
        });
    updater->last_login_credential()->credential = *credential;
    boost::asio::io_context io;
    boost::asio::co_spawn(io, updater->update_hsm_connection_state(nullptr), boost::asio::detached);
    io.run();
    EXPECT_EQ(replays, 1);
  }
  EXPECT_EQ(scan.found(), 0);
  // The scan does see a copy that is freed as it was.
  { std::string plain(kPassword); }
  EXPECT_EQ(scan.found(), 1);
}

}  // namespace
}  // namespace quillon::provider
