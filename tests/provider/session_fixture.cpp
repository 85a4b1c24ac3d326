/*
 * Backs the session tests with simple answers: the host picks the front connection and lists what
 * it can see, the strategy turns a name and password into credentials, and the signer wraps an
 * OpenSSL key. SetUp builds host, users, connections and session in that order, and the login
 * helpers then drive that one session to completion on the fixture's runtime. The host and the
 * cluster updater share state through `replaying`, from which the host took its login record.
 */
#include "tests/provider/session_fixture.hpp"

#include <iostream>

namespace quillon::provider::testing {

asio::awaitable<std::shared_ptr<HsmConnection>> PoolSessionHost::get_hsm_connection(
    std::vector<std::shared_ptr<HsmConnection>> candidates) {
  co_return candidates.empty() ? nullptr : candidates.front();
}

asio::awaitable<void> PoolSessionHost::remove_provider_session(std::shared_ptr<TavrinSession>) {
  co_return;
}

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> PoolSessionHost::all_hsm_connections() {
  // The read guard covers the whole walk over the map; the caller gets its own list of shared
  // pointers, which stays usable after the guard is gone.
  auto guard = co_await pool_->hsm_connections_lock.read();
  std::vector<std::shared_ptr<HsmConnection>> all;
  for (const auto& [key, connection] : pool_->hsm_connections) all.push_back(connection);
  co_return all;
}

asio::awaitable<std::vector<std::shared_ptr<TavrinSession>>> PoolSessionHost::open_sessions() {
  std::vector<std::shared_ptr<TavrinSession>> open;
  for (const auto& weak : sessions) {
    // An entry whose session is already destroyed fails to lock and is skipped, so tests need not
    // prune `sessions`.
    if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  co_return open;
}

core::AsyncResult<core::UserPin, core::AuthenticationMechanismConversionError> PasswordStrategy::to_user_pin() const {
  // The pin is name and password joined by a colon, such as "admin:admin-pass"; the role is not
  // part of it.
  co_return core::UserPin{support::SecretString(name_ + ":" + std::string(password_.inner_secret()))};
}

core::AsyncResult<core::UserCredential, core::AuthenticationMechanismConversionError>
PasswordStrategy::to_user_credential() const {
  co_return core::UserCredential(role_, name_, password_);
}

TestSigner::TestSigner() {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY_keygen_init(context);
  EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048);
  EVP_PKEY_keygen(context, &key_);
  EVP_PKEY_CTX_free(context);
}

std::vector<std::uint8_t> TestSigner::public_key_der() const {
  // Starting from null makes i2d_PUBKEY allocate the buffer itself, hence the copy and the
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key_, &der);
  std::vector<std::uint8_t> out(der, der + length);
  OPENSSL_free(der);
  return out;
}

std::vector<std::uint8_t> TestSigner::sign(const std::vector<std::uint8_t>& digest) const {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key_, nullptr);
  EVP_PKEY_sign_init(context);
  // With the digest type set, OpenSSL wraps the input in a SHA-256 DigestInfo before padding. It
  // does no hashing, so callers pass the finished 32-byte digest.
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
  // A 2048-bit modulus gives 2048 / 8 = 256 bytes. The value goes in as the buffer's capacity and
  // comes back as the length written.
  std::size_t length = 256;
  std::vector<std::uint8_t> signature(length);
  EVP_PKEY_sign(context, signature.data(), &length, digest.data(), digest.size());
  EVP_PKEY_CTX_free(context);
  signature.resize(length);
  return signature;
}

SessionTest::SessionTest() = default;
SessionTest::~SessionTest() = default;

void SessionTest::SetUp() {
  PoolTest::SetUp();
  host = std::make_shared<PoolSessionHost>(pool, replaying);
  ASSERT_EQ(sim->hsm(2).start_listening(), "");
  for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "admin", users::kCryptoOfficer, kAdminPassword);
  updater = replaying;
  for (const auto& inserted : insert({info(0), info(1), info(2)})) ASSERT_TRUE(inserted);
  // Created last, over a host that is already complete; a session copies `host->retry` on opening,
  // so a test that sets it later needs a new session.
  session = TavrinSession::create(host, ProviderSessionId{1}, core::SessionType::ReadWrite);
}

void SessionTest::TearDown() {
  if (!HasFailure()) return;
  for (const auto& event : capture.events()) {
    if (event.target.starts_with("quillon_hsm_simulator") && event.level >= log::Level::Debug) {
      std::cerr << event.message << "\n";
    }
  }
}

std::expected<void, core::LoginError> SessionTest::login(std::string name, std::string password, core::Role role) {
  PasswordStrategy strategy(std::move(role), std::move(name), std::move(password));
  // `run` returns the finished result, so the local strategy outlives the login that uses it.
  return runtime.run(session->login(strategy));
}

std::expected<void, core::LoginError> SessionTest::login_get_any_error(std::string name, std::string password,
                                                                       core::Role role) {
  PasswordStrategy strategy(std::move(role), std::move(name), std::move(password));
  return runtime.run(session->login_get_any_error(strategy));
}

InternalStateDiscriminants SessionTest::state_of(std::size_t index) {
  return runtime.run(connection_of(index)->state());
}

}  // namespace quillon::provider::testing
