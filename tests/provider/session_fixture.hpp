#pragma once
// A session on three simulated HSMs, each knowing the officer "admin": the
// pool's connections, a host over them, and the cluster's state updater,
// whose last-login record the host hands out and which replays that login on
// every HSM that connects.

#include "provider/connection_selection.hpp"
#include "provider/login.hpp"
#include "provider/session.hpp"
#include "provider/state_updater.hpp"
#include "simulator/users/users.hpp"
#include "tests/provider/pool_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace quillon::provider::testing {

namespace users = simulator::users;

inline constexpr const char* kAdminPassword = "admin-pass";

// A retry strategy that waits nothing, `retries` times.
class CountedRetry final : public link::Retry {
 public:
  explicit CountedRetry(unsigned retries) : retries_(retries) {}
  std::optional<std::chrono::nanoseconds> calculate_duration(std::uint8_t i) const override {
    if (i > retries_) return std::nullopt;
    return std::chrono::nanoseconds::zero();
  }
  std::unique_ptr<link::Retry> boxed_clone() const override { return std::make_unique<CountedRetry>(*this); }
  std::string debug_string() const override { return "CountedRetry"; }

 private:
  unsigned retries_;
};

class PoolSessionHost : public SessionHost {
 public:
  PoolSessionHost(std::shared_ptr<ConnectionPool> pool, const std::shared_ptr<ClusterStateUpdater>& updater)
      : pool_(std::move(pool)), updater_(updater), record_(updater->last_login_credential()) {}
  asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() override {
    // No waiting for a repair in these tests: none usable is none.
    return get_usable_hsm_connections(pool_, ConnectionSelectionSettings{.retries = 0});
  }
  // The first candidate: these tests do not weigh connections.
  asio::awaitable<std::shared_ptr<HsmConnection>> get_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override;
  std::unordered_set<core::Feature> allowed_features() const override { return features; }
  std::unique_ptr<link::Retry> retry_strategy() const override { return retry ? retry->boxed_clone() : nullptr; }
  std::shared_ptr<LastLoginRecord> last_login_record() const override { return record_; }
  std::unordered_set<core::Feature> features;
  StateUpdater state_updater() const override { return updater_; }
  // No registry here: the tests hold their sessions themselves and list
  // the open ones in `sessions`.
  asio::awaitable<void> remove_provider_session(std::shared_ptr<TavrinSession> session) override;
  asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> all_hsm_connections() override;
  asio::awaitable<std::vector<std::shared_ptr<TavrinSession>>> open_sessions() override;
  support::SecretString initial_admin_password() const override {
    return initial_password ? *initial_password : SessionHost::initial_admin_password();
  }

  std::vector<std::weak_ptr<TavrinSession>> sessions;
  // Copied by every session when it is opened.
  std::shared_ptr<const link::Retry> retry;
  std::optional<support::SecretString> initial_password;

 private:
  std::shared_ptr<ConnectionPool> pool_;
  StateUpdater updater_;
  std::shared_ptr<LastLoginRecord> record_;
};

// A user name and password as the engine's environment gives them.
class PasswordStrategy final : public core::AuthenticationStrategy {
 public:
  PasswordStrategy(core::Role role, std::string name, std::string password)
      : role_(std::move(role)), name_(std::move(name)), password_(std::move(password)) {}
  core::AsyncResult<core::UserPin, core::AuthenticationMechanismConversionError> to_user_pin() const override;
  core::AsyncResult<core::UserCredential, core::AuthenticationMechanismConversionError> to_user_credential()
      const override;

 private:
  core::Role role_;
  std::string name_;
  support::SecretString password_;
};

// An RSA-2048 key that signs login tokens (PKCS#1 v1.5 over SHA-256).
class TestSigner {
 public:
  TestSigner();
  ~TestSigner() { EVP_PKEY_free(key_); }
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  std::vector<std::uint8_t> public_key_der() const;
  std::vector<std::uint8_t> sign(const std::vector<std::uint8_t>& digest) const;

 private:
  EVP_PKEY* key_ = nullptr;
};

class SessionTest : public PoolTest {
 protected:
  // Out of line, as the bodies below: the members are built and torn down by
  // code compiled once, not in every test source.
  SessionTest();
  ~SessionTest() override;

  void SetUp() override;
  // A failed test shows why the simulated HSMs refused what they refused.
  void TearDown() override;

  simulator::Device& hsm(std::size_t index) { return sim->hsm(index).device(); }

  std::expected<void, core::LoginError> login(std::string name = "admin", std::string password = kAdminPassword,
                                              core::Role role = core::Role::Admin());
  std::expected<void, core::LoginError> login_get_any_error(std::string name, std::string password,
                                                            core::Role role = core::Role::Admin());

  InternalStateDiscriminants state_of(std::size_t index);
  std::size_t requests(std::size_t index, std::uint16_t opcode) {
    return sim->hsm(index).requests().count(simulator::Match::command(opcode));
  }
  // The same without the key-cache messages (additions and tombstones) that
  // report a key the command made, which carry its opcode.
  std::size_t commands(std::size_t index, std::uint16_t opcode) {
    return requests(index, opcode) - key_cache_messages(index, opcode);
  }
  std::size_t key_cache_messages(std::size_t index, std::uint16_t opcode) {
    constexpr std::uint8_t kAddition = 4;
    constexpr std::uint8_t kTombstone = 7;
    auto& log = sim->hsm(index).requests();
    return log.count(simulator::Match{kAddition, opcode}) + log.count(simulator::Match{kTombstone, opcode});
  }

  // No open sessions to clean up after.
  std::shared_ptr<ClusterStateUpdater> replaying =
      std::make_shared<ClusterStateUpdater>(std::weak_ptr<SessionsCleanup>{});
  std::shared_ptr<PoolSessionHost> host;
  std::shared_ptr<TavrinSession> session;
};

}  // namespace quillon::provider::testing
