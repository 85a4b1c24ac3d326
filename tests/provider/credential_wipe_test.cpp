// A login's password must not survive in freed memory: not in the session
// credential made from the caller's, not in the copies the last-login record
// keeps, not in the copy a replay on a reconnected HSM sends, not in the
// plaintext that is encrypted for an HSM. Nor do the two passwords of a
// cluster activation, the initial officer's setting and its replacement.

#include "provider/front/tavrin_connection.hpp"
#include "provider/login.hpp"
#include "provider/password_encryption.hpp"
#include "provider/state_updater.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/provider/session_fixture.hpp"
#include "tests/provider/watch_runtime_threads.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <string_view>

namespace quillon::provider {
namespace {

constexpr std::string_view kPassword = "pw-M4rker-of-a-cluster-login-that-must-not-leak";

TEST(CredentialWipe, NoCopyOfTheLoginPasswordIsFreedUnwiped) {
  ::quillon::testing::FreedBlockScan scan(kPassword);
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

// The simulated HSMs share this process and keep their own plain copies of
// what they were sent; only the client's threads are watched.
class ActivationWipe : public testing::SessionTest {
 protected:
  static constexpr std::string_view kMarker = "M4rk-Act1v4t10n-";
  static constexpr std::string_view kInitial = "M4rk-Act1v4t10n-initial";
  static constexpr std::string_view kReplacement = "M4rk-Act1v4t10n-replaced";
};

TEST_F(ActivationWipe, NeitherPasswordOfAnActivationIsFreedUnwiped) {
  for (std::size_t i = 0; i < 3; ++i) {
    hsm(i).with_state([](simulator::DeviceState& state) {
      testing::users::User* admin = state.users->find("admin");
      admin->type = testing::users::kPrecryptoOfficer;
      admin->password = std::string(kInitial);
    });
  }
  ::quillon::testing::FreedBlockScan scan(kMarker);
  ::quillon::provider::testing::watch_runtime_threads(scan, runtime.executor(), false);
  {
    // The setting travels as the provider connection's start-up carries it.
    TavrinConnectionSettings settings;
    settings.initial_admin_password = support::SecretString(std::string(kInitial));
    TavrinConnectionSettings moved = std::move(settings);
    host->initial_password = moved.initial_admin_password;
    auto activated = runtime.run(session->activate_cluster(support::SecretString(std::string(kReplacement))));
    ASSERT_TRUE(activated) << activated.error().to_string();
    host->initial_password.reset();
  }
  // The login the activation made and ended is gone with its record.
  EXPECT_FALSE(host->last_login_record()->credential);
  EXPECT_EQ(testing::users::find_user(hsm(0), "admin")->password, kReplacement);
  EXPECT_EQ(scan.found(), 0);
  // A plain copy freed on a watched thread is seen.
  runtime.run([]() -> boost::asio::awaitable<void> {
    std::string plain(kReplacement);
    co_return;
  }());
  EXPECT_EQ(scan.found(), 1);
}

}  // namespace
}  // namespace quillon::provider
