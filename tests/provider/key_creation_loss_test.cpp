// A new key whose HSM goes away before its key object is built: every
// creating operation fails as the device's failure, never as an internal
// one, and the key the HSM made is named for an operator when it cannot be
// removed over the lost link (a session key, which goes with its session,
// for nobody). And one whose HSM goes away once the key object is built,
// before its copies: it is no key to hand out.

#include "core/key_derivation_errors.hpp"
#include "core/key_generation_errors.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "link/link_tasks.hpp"
#include "provider/hsm_connection_error.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/operations/key_generation.hpp"
#include "provider/session.hpp"
#include "tests/provider/key_fixture.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace quillon::provider::testing {
namespace {

using simulator::Match;
using DeviceKind = core::CommonDeviceErrorKind;
constexpr std::uint16_t kCreationLossDeleteObject = 17;
constexpr std::uint16_t kCreationLossExtractKey = 240;
constexpr std::uint16_t kCreationLossInsert = 241;
constexpr std::uint32_t kCreationLossHsmInErrorState = 188;

// What one operation's error says about itself.
struct Reading {
  std::optional<DeviceKind> device;  // none: not the device case
  std::string text;
  bool cause = false;
  bool retry = false;
};

template <class E>
Reading read(const E& error) {
  const auto* device = error.template get_if<typename E::Device>();
  return {device ? std::optional<DeviceKind>(device->error.kind()) : std::nullopt, error.to_string(),
          error.error_cause(), error.retryable()};
}

class KeyCreationLoss : public KeyTest {
 public:
  // The creation road with a step that makes an AES key on `index` and then
  // loses the link to that HSM before handing the key back.
  template <class E>
  Reading create_then_lose_link(std::size_t index, bool token, std::uint64_t& made) {
    KeyCreation<E> creation;
    creation.mgmt_opcode = 0;
    creation.create = [this, connection = connection_of(index), index, token,
                       &made](std::shared_ptr<KeySession>) -> asio::awaitable<std::expected<CreatedKey, E>> {
      made = generate_aes(index, token);
      co_await connection->to_disconnected(StateUpdater{});
      co_return CreatedKey{made, connection};
    };
    auto key = runtime.run(create_and_try_replicate_key<E>(keys, std::move(creation)));
    EXPECT_FALSE(key) << key->debug_string();
    return key ? Reading{} : read(key.error());
  }
};

TEST_F(KeyCreationLoss, ALinkLostBeforeTheKeyObjectIsBuiltFailsAsTheDeviceAndNamesTheKey) {
  struct Case {
    const char* name;
    std::size_t hsm;  // each case loses a different HSM for good
    bool token;
    std::function<Reading(KeyCreationLoss&, std::size_t, bool, std::uint64_t&)> create;
  };
  const Case cases[] = {
      {"generation, token key", 0, true,
       [](KeyCreationLoss& t, std::size_t i, bool token, std::uint64_t& made) {
         return t.create_then_lose_link<core::GenerateKeyError>(i, token, made);
       }},
      {"import, session key", 1, false,
       [](KeyCreationLoss& t, std::size_t i, bool token, std::uint64_t& made) {
         return t.create_then_lose_link<core::KeyImportError>(i, token, made);
       }},
      {"unwrap, token key", 2, true,
       [](KeyCreationLoss& t, std::size_t i, bool token, std::uint64_t& made) {
         return t.create_then_lose_link<core::UnwrapKeyError>(i, token, made);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t index = order[c.hsm];
    std::uint64_t made = 0;
    const Reading reading = c.create(*this, index, c.token, made);
    EXPECT_EQ(reading.device, DeviceKind::Disconnected) << reading.text;
    EXPECT_EQ(reading.text, "Communication with the device was lost during the execution of the function.");
    EXPECT_TRUE(reading.cause);
    EXPECT_FALSE(reading.retry);
    // Nothing more went to the lost HSM, nothing to the others, and the key
    // it made, which could not be removed, is named with its handle: a
    // token key for an operator to delete, a session key, which goes with
    // its session, for nobody.
    EXPECT_EQ(hsm(index).refusals().seen(Match::command(kCreationLossExtractKey)), 0u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(hsm(i).refusals().seen(Match::command(kCreationLossInsert)), 0u) << i;
    EXPECT_TRUE(holds(index, made));
    const std::string named = "UX000: Unable to delete key(" + handle_with_hex(made) + ") on ";
    const std::string session_key = "Session key " + handle_with_hex(made) + " on ";
    const auto events = capture.events();
    const auto told = [&](log::Level level, const std::string& head) {
      return std::count_if(events.begin(), events.end(),
                           [&](const auto& e) { return e.level == level && e.message.starts_with(head); });
    };
    EXPECT_EQ(told(log::Level::Error, named), c.token ? 1 : 0);
    EXPECT_EQ(told(log::Level::Debug, session_key), c.token ? 0 : 1);
  }
}

// The fixture's key host, but the first listing after `lose` is set takes
// that connection down before it lists: the HSM that made a key is lost
// between the key's object and its copies, and the pool no longer lists it.
class LosingHost final : public KeyHost {
 public:
  explicit LosingHost(std::shared_ptr<PoolKeyHost> inner) : inner_(std::move(inner)) {}
  asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() override {
    if (auto lost = std::exchange(lose, nullptr)) co_await lost->to_disconnected(StateUpdater{});
    co_return co_await inner_->get_hsm_connections();
  }
  asio::awaitable<std::shared_ptr<HsmConnection>> choose_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override {
    return inner_->choose_hsm_connection(std::move(candidates));
  }
  KeyRegistry& key_registry() override { return inner_->key_registry(); }

  std::shared_ptr<HsmConnection> lose;

 private:
  std::shared_ptr<PoolKeyHost> inner_;
};

// Two HSMs up: the one that made the key is lost before its copy, and the
// other refuses the copy. The key's one holder is out of reach, while two
// HSMs could be reached when it was made: no use of it would pass the
// two-HSM rule, so it is no key to hand out, and it is left named for an
// operator where it could not be removed.
TEST_F(KeyCreationLoss, AKeyWhoseHsmIsLostAndWhoseOnlyCopyFailedIsNotHandedOut) {
  runtime.run(connection_of(order[2])->to_disconnected(StateUpdater{}));
  hsm(order[1]).refusals().refuse(Match::command(kCreationLossInsert), kCreationLossHsmInErrorState, std::nullopt);
  auto losing_host = std::make_shared<LosingHost>(key_host);
  auto on_it = KeySession::create(losing_host, ProviderSessionId{2}, core::SessionType::ReadWrite);
  std::uint64_t made = 0;
  auto creation = aes_creation_on<core::GenerateKeyError>(order[0], made);
  creation.create =
      [losing_host, create = std::move(creation.create), origin = connection_of(order[0])](
          std::shared_ptr<KeySession> on) -> asio::awaitable<std::expected<CreatedKey, core::GenerateKeyError>> {
    auto created = co_await create(std::move(on));
    losing_host->lose = origin;
    co_return created;
  };
  auto key = runtime.run(create_and_try_replicate_key<core::GenerateKeyError>(on_it, std::move(creation)));
  ASSERT_FALSE(key) << "handed out on the one HSM that cannot be reached: " << key->debug_string();
  EXPECT_TRUE(key.error().to_string().ends_with("The key must be available on at least 2 HSMs during creation."))
      << key.error().to_string();
  EXPECT_GE(hsm(order[1]).refusals().seen(Match::command(kCreationLossInsert)), 1u) << "no copy was tried";
  EXPECT_FALSE(holds(order[1], made));
  EXPECT_TRUE(holds(order[0], made));
  EXPECT_TRUE(capture.contains(
      log::Level::Error,
      "UX000: Unable to delete key(" + handle_with_hex(made) + ") on " + connection_of(order[0])->to_string() +
          ": the HSM could not be reached. It is deleted once the HSM is back while this "
          "process runs; else delete it by hand on that HSM alone (on the others its handle may name a "
          "live key)."))
      << "the key left on the lost HSM is not named";
  // That line alone names it: with its one holder out of reach no deletion
  // was tried, so none failed to be named beside it.
  const auto events = capture.events();
  for (const auto& event : events) {
    if (event.message.starts_with("UX000: Unable to delete key(") &&
        event.message.find(" could not be reached") == std::string::npos) {
      ADD_FAILURE() << "a deletion named as failed beside the key left for later: " << event.message;
    }
  }
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.message.starts_with("UX000: Unable to delete key("); }),
            1);
}

// The builder's own report of a lost connection, read by each creating
// operation: the device failed (generation: the link to it was lost),
// logged with its reason; any other builder failure stays internal.
TEST(KeyObjectBuildFailure, ALostConnectionReadsAsTheDeviceInEachOperationsWords) {
  const auto lost = [] {
    return HsmKeyBuilderError(HsmKeyBuilderError::HsmConnectionDisconnected{
        {core::box_error(HsmConnectionError(HsmConnectionError::Disconnected{}))}});
  };
  const std::string device_text = "A problem has occurred with the device.";
  struct Case {
    const char* name;
    std::function<Reading(HsmKeyBuilderError)> convert;
    DeviceKind expected;
  };
  const Case cases[] = {
      {"generation", [](HsmKeyBuilderError e) { return read(from_key_builder_error<core::GenerateKeyError>(e)); },
       DeviceKind::Disconnected},
      {"import", [](HsmKeyBuilderError e) { return read(from_key_builder_error<core::KeyImportError>(e)); },
       DeviceKind::DeviceError},
      {"unwrap", [](HsmKeyBuilderError e) { return read(from_key_builder_error<core::UnwrapKeyError>(e)); },
       DeviceKind::DeviceError},
      {"ECDH derivation",
       [](HsmKeyBuilderError e) {
         return read(from_key_builder_error<core::ecdh_key_derivation::EcdhDeriveKeyError>(e));
       },
       DeviceKind::DeviceError},
      {"SP 800-108 derivation",
       [](HsmKeyBuilderError e) {
         return read(from_key_builder_error<core::sp800_108_key_derivation::Sp800_108DeriveKeyError>(e));
       },
       DeviceKind::DeviceError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillon::testing::LogCapture capture;
    const Reading reading = c.convert(lost());
    EXPECT_EQ(reading.device, c.expected) << reading.text;
    if (c.expected == DeviceKind::DeviceError) {
      EXPECT_EQ(reading.text, device_text);
    }
    EXPECT_TRUE(reading.cause);
    EXPECT_FALSE(reading.retry);
    EXPECT_TRUE(capture.contains(log::Level::Error, "HsmConnection has disconnected. Reason: HSM is disconnected"));

    quillon::testing::LogCapture quiet;
    const Reading other = c.convert(HsmKeyBuilderError(HsmKeyBuilderError::HsmConnectionRequired{}));
    EXPECT_EQ(other.device, std::nullopt);
    EXPECT_EQ(other.text, "HsmConnection is needed to build the key");
    EXPECT_FALSE(other.cause);
    EXPECT_TRUE(quiet.events().empty());
  }
}

// A new key given up on whose deletion fails: refused by its HSM (in its
// reply, or by the reply's status), which answered and may refuse again, a
// fault named at ERROR for an operator to remove, no HSM to wait for; over a
// link its HSM lost, a fault named at ERROR, removed once the HSM is back;
// cut off by the stop (the runtime's wind-down), no fault of an HSM's, named
// at DEBUG. A session key goes with its session however its deletion failed:
// it is named for nobody to delete, at DEBUG. The stop stays for good: it
// comes last.
TEST_F(KeyCreationLoss, AKeyWhoseDeletionFailsIsNamedForWhatFailedIt) {
  enum class Failure { Refused, RefusedByStatus, LostLink, Stop };
  struct Case {
    const char* name;
    std::size_t hsm;
    bool token;
    Failure failure;
    log::Level level;
    bool unreached;  // named as on an HSM that could not be reached
  };
  const Case cases[] = {
      {"refused, persistent key", 0, true, Failure::Refused, log::Level::Error, false},
      {"refused by the reply's status, persistent key", 1, true, Failure::RefusedByStatus, log::Level::Error, false},
      {"lost link, persistent key", 0, true, Failure::LostLink, log::Level::Error, true},
      {"refused, session key", 2, false, Failure::Refused, log::Level::Debug, false},
      {"lost link, session key", 2, false, Failure::LostLink, log::Level::Debug, true},
      {"stop, persistent key", 1, true, Failure::Stop, log::Level::Debug, true},
      {"stop, session key", 2, false, Failure::Stop, log::Level::Debug, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t index = order[c.hsm];
    const std::uint64_t made = generate_aes(index, c.token);
    auto connection = connection_of(index);
    switch (c.failure) {
      case Failure::Refused:
        hsm(index).refusals().refuse(Match::command(kCreationLossDeleteObject), kCreationLossHsmInErrorState);
        break;
      case Failure::RefusedByStatus:
        sim->hsm(index).faults().add(
            {Match::command(kCreationLossDeleteObject), simulator::fault::Status{kCreationLossHsmInErrorState}, 1});
        break;
      case Failure::LostLink: runtime.run(connection->to_disconnected(StateUpdater{})); break;
      case Failure::Stop:
        (void)runtime.run(link::wind_down_links(
            link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."}, std::chrono::nanoseconds(0)));
        break;
    }
    capture.clear();
    // Only a token key whose HSM was not reached is left to be removed later.
    const Discarded expected = c.token && c.unreached ? Discarded::LeftUntilReached : Discarded::Kept;
    EXPECT_EQ(runtime.run(discard_created_key(CreatedKey{made, connection}, key_host)), expected);
    const std::string named = "UX000: Unable to delete key(" + handle_with_hex(made) + ") on ";
    const std::string unreached = named + connection->to_string() + ": the HSM could not be reached (";
    const auto events = capture.events();
    if (!c.token) {
      const std::string session_key =
          "Session key " + handle_with_hex(made) + " on " + connection->to_string() + " was not deleted (";
      EXPECT_EQ(std::count_if(events.begin(), events.end(),
                              [&](const auto& e) {
                                return e.level == log::Level::Debug && e.message.starts_with(session_key) &&
                                       e.message.ends_with("): it goes with its session");
                              }),
                1);
      for (const auto& e : events) {
        EXPECT_FALSE(e.message.starts_with("UX000: ")) << e.message;
        EXPECT_LT(e.level, log::Level::Warn) << e.message;
      }
      EXPECT_TRUE(holds(index, made));
      continue;
    }
    const auto told_at = [&](log::Level level) {
      return std::count_if(events.begin(), events.end(),
                           [&](const auto& e) { return e.level == level && e.message.starts_with(named); });
    };
    EXPECT_EQ(told_at(c.level), 1);
    EXPECT_EQ(told_at(c.level == log::Level::Error ? log::Level::Debug : log::Level::Error), 0);
    const auto line =
        std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(named); });
    ASSERT_NE(line, events.end());
    EXPECT_EQ(line->message.starts_with(unreached), c.unreached) << line->message;
    EXPECT_EQ(line->message.ends_with(
                  ". Please delete it by hand on that HSM alone (on the others its handle may name a live key)."),
              !c.unreached)
        << line->message;
    EXPECT_TRUE(holds(index, made));
  }
}

// A persistent key a creation gives up on, left on an HSM it cannot reach:
// named at ERROR when the HSM was lost, at DEBUG when the stop (the
// runtime's wind-down) put it out of reach, no fault of the HSM's. The stop
// stays for good: it comes last.
TEST_F(KeyCreationLoss, AKeyLeftOnAnHsmTheStopPutOutOfReachIsNamedAtDebug) {
  struct Case {
    const char* name;
    std::size_t hsm;
    bool stop;
    log::Level level;
  };
  const Case cases[] = {
      {"lost link", 0, false, log::Level::Error},
      {"stop", 1, true, log::Level::Debug},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t index = order[c.hsm];
    const std::uint64_t made = generate_aes(index, true);
    auto connection = connection_of(index);
    HsmKeyBuilder builder;
    builder.key_handle = made;
    builder.hsm_connection(connection);
    auto key = runtime.run(HsmKeyBuilder::build(std::move(builder)));
    ASSERT_TRUE(key) << key.error().to_string();
    ASSERT_NE(key->persistent(), nullptr);
    if (c.stop) {
      (void)runtime.run(link::wind_down_links(
          link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."}, std::chrono::nanoseconds(0)));
    } else {
      runtime.run(connection->to_disconnected(StateUpdater{}));
    }
    capture.clear();
    runtime.run(leave_for_later(keys, *key, {connection}));
    const std::string named = "UX000: Unable to delete key(" + handle_with_hex(made) + ") on " +
                              connection->to_string() + ": the HSM could not be reached.";
    const auto events = capture.events();
    const auto told_at = [&](log::Level level) {
      return std::count_if(events.begin(), events.end(),
                           [&](const auto& e) { return e.level == level && e.message.starts_with(named); });
    };
    EXPECT_EQ(told_at(c.level), 1);
    EXPECT_EQ(told_at(c.level == log::Level::Error ? log::Level::Debug : log::Level::Error), 0);
  }
}

// Key pairs made through a session, as the engine makes its RSA keys: the
// private key a token key, the public one a session key.
class PairCreationLoss : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, "alice-pass");
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", "alice-pass");
    auto logged_in = runtime.run(user_session->login(strategy));
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }

  std::expected<core::KeyPair, core::GenerateKeyPairError> generate_rsa_pair() {
    auto builder = user_session->generate_rsa_key_pair_builder(std::nullopt).value();
    auto& priv = builder->get_private_template().value().get();
    for (auto attribute : {core::Attribute::Token(true), core::Attribute::Sign(true), core::Attribute::Private(true),
                           core::Attribute::Extractable(true)}) {
      EXPECT_TRUE(priv.add_attribute(attribute)) << attribute.to_string();
    }
    auto& pub = builder->get_public_template().value().get();
    EXPECT_TRUE(pub.add_attribute(core::Attribute::ModulusBits(2048)));
    EXPECT_TRUE(pub.add_attribute(core::Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(65537u))));
    EXPECT_TRUE(pub.add_attribute(core::Attribute::Token(false)));
    return runtime.run([](std::unique_ptr<core::KeyPairBuilder> owned)
                           -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
      co_return co_await std::move(*owned).generate();
    }(std::move(builder)));
  }

  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
};

// A pair short of two HSMs is deleted again; where its HSM refuses, the token
// key is named for an operator to delete by hand, and the session key, which
// goes with its session, for nobody.
TEST_F(PairCreationLoss, APairsSessionKeyWhoseDeletionWasRefusedIsNamedForNobodyToDelete) {
  for (std::size_t i : {order[1], order[2]}) {
    hsm(i).refusals().refuse(Match::command(kCreationLossInsert), kCreationLossHsmInErrorState, std::nullopt);
  }
  hsm(order[0]).refusals().refuse(Match::command(kCreationLossDeleteObject), kCreationLossHsmInErrorState,
                                  std::nullopt);
  capture.clear();
  auto pair = generate_rsa_pair();
  ASSERT_FALSE(pair);
  const auto events = capture.events();
  const auto count = [&](auto matches) { return std::count_if(events.begin(), events.end(), matches); };
  EXPECT_EQ(count([](const auto& e) {
              return e.level == log::Level::Error && e.message.starts_with("UX000: Unable to delete key(Persistent(");
            }),
            1);
  EXPECT_EQ(count([](const auto& e) { return e.message.starts_with("UX000: Unable to delete key(Ephemeral("); }), 0);
  EXPECT_EQ(count([](const auto& e) {
              return e.level == log::Level::Debug && e.target == kKeyPairGenerationTarget &&
                     e.message.starts_with("Session key ") && e.message.ends_with("): it goes with its session");
            }),
            1);
}

}  // namespace
}  // namespace quillon::provider::testing
