// Quorum tokens issued by every HSM of a simulated three-HSM cluster, and
// the registration of a user's quorum public key: what is refused before
// anything is sent, and how the HSMs' refusals fold.

#include "provider/keys/hsm_key.hpp"
#include "simulator/quorum/quorum.hpp"
#include "tests/provider/session_key_host.hpp"

#include <openssl/pem.h>
#include <openssl/sha.h>

namespace quillon::provider::testing {
namespace {

namespace quorum = simulator::quorum;
using core::GenerateTokenError;
using core::ModifyUserError;

// The service numbers have two uses here: as index into an HSM's m_values and as the service byte
// of an issued token.
constexpr std::uint8_t kUserMgmt = 3;
constexpr std::uint8_t kMiscCo = 4;
constexpr std::uint8_t kUseKey = 5;
constexpr std::uint8_t kQuorumGenerationManageKey = 6;
constexpr std::uint8_t kQuorumGenerationPartitionData = 7;
// All eight bytes differ, so a shifted or reversed handle in a token cannot pass for the right
// one.
constexpr std::uint64_t kQuorumGenerationKeyHandle = 0x0102030405060708;

// Reads four bytes, most significant first: 0, 0, 1, 2 gives 258. Each is widened before its
// shift, as a byte of 128 or more shifted by 24 would not fit a signed int. The caller makes sure
// that at + 3 is inside the buffer.
std::uint32_t be32_at(const core::Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The owner's name fills up to 32 bytes from offset 32 and is padded with zeros. The search stops
// at the field's end, so a name of full length needs no zero. The token must have at least 64
// bytes.
std::string owner_of(const core::Bytes& token) {
  const auto* name = token.data() + 32;
  return std::string(name, std::find(name, name + 32, 0));
}

// The signer gives its public key as DER, but registration takes PEM, so the key is parsed and
// written out again.
std::vector<std::uint8_t> pem_of(const TestSigner& signer) {
  const auto der = signer.public_key_der();
  // d2i_PUBKEY moves the pointer it is given, so it gets one of its own.
  const unsigned char* in = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &in, static_cast<long>(der.size()));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  // The pointer leads into memory that the BIO owns, so the bytes are copied before BIO_free.
  const long length = BIO_get_mem_data(bio, &data);
  std::vector<std::uint8_t> pem(data, data + length);
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

// Adds a crypto user and quorum values to the three-HSM session fixture, with helpers that look
// into or change one simulated device directly, past the client.
class TokenGenerationTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Every HSM has its own user store, so the user must be added to all three before a login can
    // work across the cluster.
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "cu", users::kCryptoUser, "cu-pass");
    on_every_hsm([](users::UserStore& store) {
      // A token is refused for a service whose quorum value is not above 1, so 2 is the smallest
      // value that lets these three be issued.
      store.m_values[kUserMgmt] = 2;
      store.m_values[kMiscCo] = 2;
      store.m_values[kQuorumGenerationPartitionData] = 2;
    });
  }

  // Changes one HSM after the other, each inside its own with_state. A test calls it between
  // requests, so none meets a cluster that is half changed.
  void on_every_hsm(const std::function<void(users::UserStore&)>& change) {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).with_state([&](simulator::DeviceState& state) { change(*state.users); });
  }
  std::size_t held_tokens(std::size_t i) {
    return hsm(i).with_state([](simulator::DeviceState& state) { return state.users->held_tokens.size(); });
  }
  std::uint32_t node_id(std::size_t i) {
    return hsm(i).with_state([](simulator::DeviceState& state) { return state.identity.node_id; });
  }
  // Plants a code that the HSM answers this opcode with. Planting again for the same opcode
  // replaces the earlier code.
  void refuse_on(std::size_t i, std::uint16_t opcode, std::uint32_t code) {
    hsm(i).with_state([&](simulator::DeviceState& state) { state.users->refusals[opcode] = code; });
  }
  std::size_t sent(std::uint16_t opcode) { return requests(0, opcode) + requests(1, opcode) + requests(2, opcode); }
  // Maps the session's own order of connections to simulator indexes by comparing pointers. A
  // result of 2, 0, 1 means that the first token in a joined answer comes from hsm(2). Tests need
  // this because the order need not follow the indexes.
  std::vector<std::size_t> connection_order() {
    auto connections = runtime.run(session->get_hsm_connections());
    EXPECT_TRUE(connections);
    std::vector<std::size_t> order;
    for (const auto& connection : connections.value()) {
      for (std::size_t i = 0; i < 3; ++i) {
        if (connection == connection_of(i)) order.push_back(i);
      }
    }
    EXPECT_EQ(order.size(), 3u);
    return order;
  }
  // Expects someone to be logged in already, since the logout must succeed before the user can
  // change.
  void log_in_as_crypto_user() {
    ASSERT_TRUE(runtime.run(session->logout()));
    ASSERT_TRUE(login("cu", "cu-pass", core::Role::CryptoUser()));
  }

  // A null key asks for a token that is not bound to a key.
  std::expected<core::Bytes, GenerateTokenError> generate(std::uint8_t service, const core::Key* given = nullptr) {
    return runtime.run(session->generate_quorum_token(service, given));
  }

  // These tests store no object under this handle; a key token merely carries the handle's bytes.
  HsmKey key{std::make_shared<PersistentHsmKey>(kQuorumGenerationKeyHandle, std::set<std::uint32_t>{}, std::nullopt)};
};

TEST_F(TokenGenerationTest, EveryHsmIssuesOneTokenAndTheTokensJoinInConnectionOrder) {
  ASSERT_TRUE(login());
  auto tokens = generate(kMiscCo);
  ASSERT_TRUE(tokens) << tokens.error().to_string();
  // Three HSMs, 80 bytes each.
  ASSERT_EQ(tokens->size(), 240u);
  const auto order = connection_order();
  for (std::size_t place = 0; place < 3; ++place) {
    // Cuts out one HSM's token: place 1 covers bytes 80 to 159.
    const core::Bytes token(tokens->begin() + 80 * place, tokens->begin() + 80 * (place + 1));
    // Bytes 4 to 7 name the issuing node, which ties the token's position to the HSM at that place
    // in the connection order.
    EXPECT_EQ(be32_at(token, 4), node_id(order[place])) << place;
    EXPECT_EQ(token[3], kMiscCo);
    EXPECT_EQ(owner_of(token), "admin");
    EXPECT_EQ(held_tokens(order[place]), 1u);
  }

  // A crypto user's token names the key it is for.
  log_in_as_crypto_user();
  auto key_tokens = generate(kUseKey, &key);
  ASSERT_TRUE(key_tokens) << key_tokens.error().to_string();
  ASSERT_EQ(key_tokens->size(), 240u);
  for (std::size_t place = 0; place < 3; ++place) {
    const auto at = key_tokens->begin() + 80 * place;
    // Bytes 8 to 15 hold the key handle, most significant byte first.
    EXPECT_EQ(core::Bytes(at + 8, at + 16), (core::Bytes{1, 2, 3, 4, 5, 6, 7, 8})) << place;
    EXPECT_EQ(owner_of(core::Bytes(at, at + 80)), "cu");
  }
}

TEST_F(TokenGenerationTest, WhoAsksForWhatIsCheckedBeforeAnythingIsSent) {
  struct Row {
    const char* name;
    std::optional<std::string> user;  // none: nobody logged in
    std::uint8_t service;
    const core::Key* key;
    std::string error;
  };
  const ForeignKey foreign{};
  // Rows for the same user stand together, so the loop changes the login just twice: to the crypto
  // user, then to the admin. The admin login is still there for the cluster service at the end.
  const std::vector<Row> rows{
      {"nobody logged in", std::nullopt, kMiscCo, nullptr,
       "The desired action cannot be performed because an appropriate user is not logged in."},
      {"crypto user, management service", "cu", kUserMgmt, nullptr,
       "The CryptoUser role cannot perform the following action: generate token for management services. Allowed "
       "user roles: [Admin]"},
      {"crypto user, key service without a key", "cu", kQuorumGenerationManageKey, nullptr,
       "A key must be provided to generate a token for the specified service"},
      {"crypto user, another provider's key", "cu", kUseKey, &foreign, "Key type is not supported by this provider"},
      {"officer, key service", "admin", kUseKey, &key,
       "The Admin role cannot perform the following action: generate token for key related services. Allowed user "
       "roles: [CryptoUser]"},
      {"officer, management service with a key", "admin", kMiscCo, &key,
       "A token cannot be generated with a key for the specified service"},
      {"the cluster service without the feature", "admin", kQuorumGenerationPartitionData, nullptr,
       "The following operation is not implemented: generate quorum token for cluster."},
      {"not a quorum service", "admin", 0, nullptr,
       "The logged in user cannot generate a token for the specified service"},
  };
  std::optional<std::string> logged_in;
  for (const auto& row : rows) {
    // Both optionals start empty, so the first row runs without any login.
    if (row.user != logged_in) {
      if (logged_in) {
        ASSERT_TRUE(runtime.run(session->logout()));
      }
      if (row.user == "cu") {
        ASSERT_TRUE(login("cu", "cu-pass", core::Role::CryptoUser()));
      }
      if (row.user == "admin") {
        ASSERT_TRUE(login());
      }
      logged_in = row.user;
    }
    auto result = generate(row.service, row.key);
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error().to_string(), row.error) << row.name;
  }
  // Counts over all rows and HSMs: each refusal above came from the client's own checks.
  EXPECT_EQ(sent(quorum::kGetTokenOpcode), 0u);

  // The cluster service needs the cluster's trust-anchor feature; then it is
  // issued like the others.
  host->features.insert(core::Feature::MtlsConfiguration);
  // The same call was refused as not implemented in the table; the feature is the one thing that
  // has changed, as the admin is still logged in.
  auto cluster = generate(kQuorumGenerationPartitionData);
  ASSERT_TRUE(cluster) << cluster.error().to_string();
  EXPECT_EQ(cluster->size(), 240u);
}

TEST_F(TokenGenerationTest, AnHsmsRefusalIsTheResultAndTheOthersKeepTheirTokens) {
  ASSERT_TRUE(login());
  struct Row {
    std::uint32_t code;
    std::string error;
  };
  // The first three codes have errors of their own. 184 keeps its number in the text, written in
  // hex as 0x000000B8.
  const std::vector<Row> rows{
      {quorum::code::kAlreadyRequested, "A token already exists for an operation of this service type"},
      {quorum::code::kInvalidMValue, "Quorum value for a service must be greater than 1 to generate token"},
      {160, "The logged in user cannot generate a token for the specified service"},
      {184, "This operation is already in progress. Internal error code: 0x000000B8"},
  };
  const auto order = connection_order();
  for (const auto& row : rows) {
    // The first and third HSM issued tokens in the row before. If they still held them, they would
    // refuse this request too and hide the planted refusal.
    on_every_hsm([](users::UserStore& store) { store.held_tokens.clear(); });
    // The refusing HSM is the middle one, so the checks below show that the requests to the HSMs
    // before and after it still take effect.
    refuse_on(order[1], quorum::kGetTokenOpcode, row.code);
    auto result = generate(kMiscCo);
    ASSERT_FALSE(result) << row.code;
    EXPECT_EQ(result.error().to_string(), row.error) << row.code;
    EXPECT_EQ(held_tokens(order[0]), 1u) << row.code;
    EXPECT_EQ(held_tokens(order[1]), 0u) << row.code;
    EXPECT_EQ(held_tokens(order[2]), 1u) << row.code;
  }

  // Two refusals: the first in connection order wins.
  on_every_hsm([](users::UserStore& store) { store.held_tokens.clear(); });
  // Planted against the connection order, so the expected error cannot come from the order of
  // planting. The codes differ, so the result shows whose refusal was taken.
  refuse_on(order[2], quorum::kGetTokenOpcode, quorum::code::kInvalidMValue);
  refuse_on(order[1], quorum::kGetTokenOpcode, quorum::code::kAlreadyRequested);
  auto result = generate(kMiscCo);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<GenerateTokenError::TokenAlreadyExists>()) << result.error().debug_string();

  // The HSMs themselves refuse a second token for the same service.
  on_every_hsm([](users::UserStore& store) { store.held_tokens.clear(); });
  // Has to succeed on all three HSMs although nothing lifts the refusals planted above: the test
  // relies on each being used up by one request.
  ASSERT_TRUE(generate(kUserMgmt));
  result = generate(kUserMgmt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<GenerateTokenError::TokenAlreadyExists>()) << result.error().debug_string();
}

// Inherits the crypto user and the request counters, and adds a signer whose key is registered and
// which signs the tokens.
class PublicKeyRegistrationTest : public TokenGenerationTest {
 protected:
  // Signs the SHA-256 digest, not the token itself. The digest is complete before the token is
  // moved into the result.
  core::SignedQuorumToken signed_token(std::vector<std::uint8_t> token) {
    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    SHA256(token.data(), token.size(), digest.data());
    return core::SignedQuorumToken{std::move(token), {}, signer.sign(digest)};
  }
  std::expected<void, ModifyUserError> register_key(core::Bytes pem, core::SignedQuorumToken token) {
    return runtime.run(session->register_public_key(std::move(pem), std::move(token)));
  }

  TestSigner signer;
};

TEST_F(PublicKeyRegistrationTest, TheLoggedInUsersKeyIsRegisteredOnEveryHsm) {
  ASSERT_TRUE(login("cu", "cu-pass", core::Role::CryptoUser()));
  // The token is 16 arbitrary bytes, not one issued by generate(): what counts here is that the
  // signature matches the key being registered.
  auto result = register_key(pem_of(signer), signed_token(std::vector<std::uint8_t>(16, 0x5a)));
  ASSERT_TRUE(result) << result.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) {
    // The HSMs keep the key as DER, so the comparison also shows that the PEM wrapping was removed
    // correctly.
    EXPECT_EQ(users::find_user(hsm(i), "cu")->quorum_public_key, signer.public_key_der()) << i;
  }

  // A token signed by another key is refused by the HSMs themselves.
  TestSigner other;
  // signed_token() signs with the fixture's signer while the PEM below holds the other key, so the
  // signature does not match the key sent along.
  auto token = signed_token(std::vector<std::uint8_t>(16, 0x5a));
  auto forged = register_key(pem_of(other), std::move(token));
  EXPECT_FALSE(forged);
}

TEST_F(PublicKeyRegistrationTest, BadInputAndTheWrongLoginAreRefusedBeforeAnythingIsSent) {
  // The marker lines are right and just the body is not a key, so the refusal comes from decoding.
  const std::string pem_text = "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n";
  // Correctly signed and passed as a copy, so every case below can reuse it and fails for its own
  // reason alone.
  auto token = signed_token(std::vector<std::uint8_t>(16, 1));

  auto result = register_key(pem_of(signer), token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "User is not logged in");

  ASSERT_TRUE(login("cu", "cu-pass", core::Role::CryptoUser()));
  result = register_key(core::Bytes(pem_text.begin(), pem_text.end()), token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Invalid Quorum Public Key: Failed to decode the PEM formatted RSA public key");

  auto short_signature = token;
  // One missing byte is enough for the client to refuse the signature by itself.
  short_signature.signature.pop_back();
  result = register_key(pem_of(signer), short_signature);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Invalid Quorum Signature");

  // A second session on the same host while the crypto user is logged in, so that the refusal
  // comes from the session type and not from a missing login.
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  result = runtime.run(read_only->register_public_key(pem_of(signer), token));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "A write operation was attempted on a read-only session");

  // A login made with a second factor keeps its key.
  runtime.run([](std::shared_ptr<LastLoginRecord> record) -> boost::asio::awaitable<void> {
    // The login record is shared with the session, so it is changed under its write lock. It comes
    // in as a parameter, which keeps it alive in the coroutine's frame. The credential exists
    // because the login above succeeded.
    auto guard = co_await record->lock.write();
    // Its mere presence must cause the refusal; the empty answer would sign nothing.
    record->credential->mfa_strategy = [](std::vector<core::UnsignedToken>)
        -> core::AsyncResult<std::vector<core::SignedToken>, core::TokenSignError> {
      co_return std::vector<core::SignedToken>{};
    };
  }(host->last_login_record()));
  result = register_key(pem_of(signer), token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Cannot change password or quorum directly when Mfa enabled; change Mfa status first");

  // Covers all five refusals above: none of them led to a request that changes the user's password
  // or key.
  EXPECT_EQ(sent(users::kChangePasswordOpcode), 0u);
  EXPECT_TRUE(users::find_user(hsm(0), "cu")->quorum_public_key.empty());
}

}  // namespace
}  // namespace quillon::provider::testing
