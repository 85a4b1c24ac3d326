// A key a creation gave up that could not be removed because its HSM could
// not be reached: named so, and removed once the HSM is reached again, but
// only while the key under its handle there is still the one left. However
// the watch ends, it says what became of the key.
#include "provider/keys/left_keys.hpp"

#include "core/key_generation_errors.hpp"
#include "core/session/key_builders.hpp"
#include "link/link_tasks.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_replication.hpp"
#include "support/async/task.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace quillon::provider {

// How a failing check prints an end.
inline void PrintTo(LeftKeyEnd end, std::ostream* out) {
  constexpr const char* kNames[] = {"Deleted", "NothingThere",    "AnotherKey",    "DeletionRefused",
                                    "GaveUp",  "ConnectionLetGo", "ProviderClosed"};
  *out << kNames[static_cast<int>(end)];
}

namespace testing {
namespace {

using namespace std::chrono_literals;
using simulator::Match;
constexpr std::uint16_t kLeftInsert = 241;
// A pair no call got is erased, not tombstoned.
constexpr std::uint16_t kLeftDelete = 17;
constexpr std::uint16_t kLeftKeyHash = 52;
constexpr std::uint32_t kLeftHsmInErrorState = 188;
constexpr const char* kLeftUserPassword = "alice-pass";

class LeftKeys : public KeyTest {
 protected:
  void erase_key(std::size_t index, std::uint64_t handle) {
    hsm(index).with_state([&](simulator::DeviceState& state) { simulator::objects::store_of(state).erase(handle); });
  }
  void take_away(std::size_t index) { runtime.run(connection_of(index)->to_disconnected(StateUpdater{})); }
  void bring_back(std::size_t index) {
    auto connected = runtime.run(connection_of(index)->connect_and_update_state(updater));
    ASSERT_TRUE(connected) << connected.error().to_string();
  }
  // The pool's monitor, which this fixture runs none of, would repair it.
  void repair(std::size_t index) {
    auto repaired = runtime.run(connection_of(index)->reconnect(updater));
    ASSERT_TRUE(repaired) << repaired.error().to_string();
  }
  KeySettings& settings() { return key_host->key_registry().settings; }

  // The watch over `left`, on a task of its own, and what it ended with.
  support::JoinHandle<LeftKeyEnd> watch(std::weak_ptr<KeyHost> provider, LeftKey left) {
    return support::create_child_task_on_cluster(runtime.executor(),
                                                 watch_left_key(std::move(provider), std::move(left)));
  }
  std::optional<LeftKeyEnd> end_of(support::JoinHandle<LeftKeyEnd>& watching) {
    auto ended = runtime.run(watching.join(), 60s);
    if (!ended) return std::nullopt;
    return *ended;
  }
  // The watch's own lines at `level` or above (a lost link's layers tell of
  // it themselves).
  std::size_t watch_lines_at_or_above(log::Level level) {
    const auto events = capture.events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const auto& event) {
      return event.level >= level && event.target == kLeftKeysTarget;
    }));
  }
};

// Each end is the watch's last look: told once, at INFO, and never looked
// at again (with no back-off, a watch that went on would look at once).
TEST_F(LeftKeys, AKeyLeftIsDeletedOnceItsHsmIsReachedAgainOnlyWhileItIsStillTheKeyLeft) {
  enum class Then { Same, Replaced, Gone };
  struct Case {
    const char* name;
    bool hash_known;      // the creation read the key's hash
    bool copy_elsewhere;  // another HSM holds the same key under the handle
    Then then;            // what is under the handle once the HSM is back
    LeftKeyEnd end;
  };
  const Case cases[] = {
      {"its hash, still the key", true, false, Then::Same, LeftKeyEnd::Deleted},
      {"its hash, another key since", true, false, Then::Replaced, LeftKeyEnd::AnotherKey},
      {"no hash, held nowhere else", false, false, Then::Same, LeftKeyEnd::Deleted},
      {"no hash, a copy of another HSM's key", false, true, Then::Same, LeftKeyEnd::AnotherKey},
      {"nothing there any more", true, false, Then::Gone, LeftKeyEnd::NothingThere},
  };
  settings().left_key_retry_back_off = 1ms;
  const std::size_t left_on = order[0];
  const std::size_t other = order[1];
  const std::string hsm_text = connection_of(left_on)->to_string();
  std::uint64_t handle = 0x3000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++handle;
    capture.clear();
    put_key(left_on, handle, 0x11);
    if (c.copy_elsewhere) put_key(other, handle, 0x11);
    std::optional<KeyHash> hash;
    if (c.hash_known) {
      hash = runtime.run(held_under_handle(connection_of(left_on), handle)).hash;
      ASSERT_TRUE(hash);
    }
    take_away(left_on);
    if (c.then == Then::Replaced) put_key(left_on, handle, 0x22);
    if (c.then == Then::Gone) erase_key(left_on, handle);
    const std::size_t asked = requests(left_on, kLeftKeyHash);
    auto watching = watch(key_host, LeftKey{handle, connection_of(left_on), hash});
    // Nothing is asked while the HSM is away.
    EXPECT_EQ(c.then == Then::Gone, !holds(left_on, handle));

    bring_back(left_on);
    EXPECT_EQ(end_of(watching), c.end);
    const std::string key = handle_with_hex(handle);
    std::string told = "Deleted key " + key + " left on HSM " + hsm_text + ", now that the HSM could be reached again";
    if (c.end == LeftKeyEnd::NothingThere) told = "Key " + key + " left on HSM " + hsm_text + " is no longer there";
    if (c.end == LeftKeyEnd::AnotherKey) {
      told = "HSM " + hsm_text + " holds another key under the handle of key " + key + " left there: it is kept";
    }
    EXPECT_EQ(capture.count(told), 1u) << told;
    EXPECT_TRUE(capture.contains(log::Level::Info, told));
    EXPECT_EQ(watch_lines_at_or_above(log::Level::Warn), 0u);
    EXPECT_EQ(requests(left_on, kLeftKeyHash), asked + 1);
    EXPECT_EQ(holds(left_on, handle), c.end == LeftKeyEnd::AnotherKey);
    if (c.copy_elsewhere) {
      EXPECT_TRUE(holds(other, handle));
    }
  }
}

// A look that settles nothing (no answer, or a refusal to say what is held)
// leaves the watch on: at the HSM's next connect when its link went, and a
// back-off later while it stays connected, as no connect may come then.
TEST_F(LeftKeys, ALookThatSettlesNothingIsMadeAgainAtTheNextConnectOrWhileConnectedAfterTheBackOff) {
  struct Case {
    const char* name;
    std::function<void(std::size_t)> first_ask;  // what the first ask of the hash meets
    bool link_lost;                              // its link goes with it: a connect brings it back
  };
  const Case cases[] = {
      {"the link closes at the ask",
       [&](std::size_t i) {
         sim->hsm(i).faults().add({Match::command(kLeftKeyHash), simulator::fault::CloseLink{}, 1});
       },
       true},
      {"the HSM refuses to say",
       [&](std::size_t i) { hsm(i).refusals().refuse(Match::command(kLeftKeyHash), kLeftHsmInErrorState); }, false},
      {"no answer before the request times out",
       [&](std::size_t i) {
         sim->hsm(i).faults().add({Match::command(kLeftKeyHash), simulator::fault::Hold{}, 1});
       },
       false},
  };
  settings().left_key_retry_back_off = 1ms;
  const std::size_t left_on = order[0];
  const std::string hsm_text = connection_of(left_on)->to_string();
  std::uint64_t handle = 0x3100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++handle;
    capture.clear();
    put_key(left_on, handle, 0x11);
    auto hash = runtime.run(held_under_handle(connection_of(left_on), handle)).hash;
    ASSERT_TRUE(hash);
    const std::size_t asked = requests(left_on, kLeftKeyHash);
    c.first_ask(left_on);
    auto watching = watch(key_host, LeftKey{handle, connection_of(left_on), hash});
    if (c.link_lost) {
      ASSERT_TRUE(sim->hsm(left_on).wait_for_requests(Match::command(kLeftKeyHash), asked + 1));
      ASSERT_TRUE(quillon::testing::eventually([&] { return !connection_of(left_on)->healthy_now(); }));
      repair(left_on);
    }
    EXPECT_EQ(end_of(watching), LeftKeyEnd::Deleted);
    sim->hsm(left_on).release_held_replies();
    EXPECT_EQ(requests(left_on, kLeftKeyHash), asked + 2);
    EXPECT_FALSE(holds(left_on, handle));
    EXPECT_EQ(capture.count("Deleted key " + handle_with_hex(handle) + " left on HSM " + hsm_text +
                            ", now that the HSM could be reached again"),
              1u);
    EXPECT_EQ(watch_lines_at_or_above(log::Level::Warn), 0u);
  }
}

// What a creating request cut off by its link left is found by its marker.
// The HSM may store the key after its link is back (the request ran on in
// it): a look that finds nothing before the HSM can no longer be making it
// settles nothing, and the key that turns up then is removed at the next
// look (here: the next connect). Past that time, nothing found is the end.
TEST_F(LeftKeys, AMarkedKeyNotFoundWhileItsHsmMayStillBeMakingItIsLookedForAgain) {
  const std::size_t left_on = order[0];
  const std::string hsm_text = connection_of(left_on)->to_string();
  CreationMarker marker;
  marker.call.fill(0x5a);
  marker.attempt = 0;
  const std::string key = "(made for a creating request cut off there, attempt 0)";
  const std::string none_there = "Key " + key + " is not on HSM " + hsm_text + ": the request made none there";

  auto watching =
      watch(key_host, LeftKey{0, connection_of(left_on), std::nullopt, marker, std::chrono::steady_clock::now() + 1h});
  ASSERT_TRUE(capture.wait_for_count(
      "Key " + key + " is not on HSM " + hsm_text + " yet: looked for again once the HSM can no longer be making it",
      1));
  constexpr std::uint64_t kMarkedHandle = 0x3300;
  hsm(left_on).with_state([&](simulator::DeviceState& state) {
    simulator::objects::KeyObject object;
    object.object_class = simulator::objects::kSecretKey;
    object.key_type = simulator::objects::kAes;
    object.material = std::vector<std::uint8_t>(32, 0x11);
    object.attributes[simulator::objects::type::kToken] = simulator::objects::Value::of_flag(true);
    object.attributes[simulator::objects::type::kId] = simulator::objects::Value::of_bytes(marker.bytes());
    ASSERT_TRUE(simulator::objects::store_of(state).insert(std::move(object), kMarkedHandle, true));
  });
  take_away(left_on);
  bring_back(left_on);
  EXPECT_EQ(end_of(watching), LeftKeyEnd::Deleted);
  EXPECT_FALSE(holds(left_on, kMarkedHandle));
  EXPECT_EQ(capture.count(none_there), 0u);

  auto past =
      watch(key_host, LeftKey{0, connection_of(left_on), std::nullopt, marker, std::chrono::steady_clock::now() - 1s});
  EXPECT_EQ(end_of(past), LeftKeyEnd::NothingThere);
  EXPECT_EQ(capture.count(none_there), 1u);
  EXPECT_EQ(watch_lines_at_or_above(log::Level::Warn), 0u);
}

// Another HSM's connects are none of the left key's HSM: they wake the watch
// but bring no look, so they neither hammer that HSM nor use up its tries.
TEST_F(LeftKeys, AnotherHsmsConnectsBringNoLook) {
  settings().left_key_retry_back_off = 1h;
  const std::size_t left_on = order[0];
  const std::size_t other = order[1];
  const std::uint64_t handle = 0x3151;
  put_key(left_on, handle, 0x11);
  auto hash = runtime.run(held_under_handle(connection_of(left_on), handle)).hash;
  ASSERT_TRUE(hash);
  const std::size_t asked = requests(left_on, kLeftKeyHash);
  hsm(left_on).refusals().refuse(Match::command(kLeftKeyHash), kLeftHsmInErrorState, std::nullopt);
  auto watching = watch(key_host, LeftKey{handle, connection_of(left_on), hash});
  ASSERT_TRUE(sim->hsm(left_on).wait_for_requests(Match::command(kLeftKeyHash), asked + 1));
  for (int i = 0; i < kLeftKeyTries; ++i) {
    take_away(other);
    bring_back(other);
  }
  hsm(left_on).refusals().clear();
  repair(left_on);
  EXPECT_EQ(end_of(watching), LeftKeyEnd::Deleted);
  EXPECT_EQ(requests(left_on, kLeftKeyHash), asked + 2);
}

// Eight looks that settle nothing end the watch at ERROR, with how they went:
// the first got no answer (its link closed), the others a refusal.
TEST_F(LeftKeys, EightLooksThatSettleNothingEndTheWatchWithWhatTheyMet) {
  settings().left_key_retry_back_off = 1ms;
  const std::size_t left_on = order[0];
  const std::uint64_t handle = 0x3201;
  put_key(left_on, handle, 0x11);
  const std::size_t asked = requests(left_on, kLeftKeyHash);
  hsm(left_on).refusals().refuse(Match::command(kLeftKeyHash), kLeftHsmInErrorState, std::nullopt);
  sim->hsm(left_on).faults().add({Match::command(kLeftKeyHash), simulator::fault::CloseLink{}, 1});
  auto watching = watch(key_host, LeftKey{handle, connection_of(left_on), std::nullopt});
  ASSERT_TRUE(sim->hsm(left_on).wait_for_requests(Match::command(kLeftKeyHash), asked + 1));
  ASSERT_TRUE(quillon::testing::eventually([&] { return !connection_of(left_on)->healthy_now(); }));
  repair(left_on);
  EXPECT_EQ(end_of(watching), LeftKeyEnd::GaveUp);
  EXPECT_EQ(requests(left_on, kLeftKeyHash), asked + kLeftKeyTries);
  const std::string head = "UX000: Unable to delete key(" + handle_with_hex(handle) + ") left on " +
                           connection_of(left_on)->to_string() +
                           ": the HSM gave no answer at 1 and refused at 7 of 8 tries, the last: ";
  const auto events = capture.events();
  const auto line = std::find_if(events.begin(), events.end(), [&](const auto& e) {
    return e.level == log::Level::Error && e.message.starts_with(head);
  });
  ASSERT_NE(line, events.end());
  const std::string_view advice =
      ". Please delete it by hand on that HSM alone (on the others its handle may name a live key).";
  EXPECT_TRUE(line->message.ends_with(advice)) << line->message;
  EXPECT_GT(line->message.size(), head.size() + advice.size());
  EXPECT_TRUE(holds(left_on, handle));
}

// The stop leaving the last of the eight looks unanswered is no fault of the
// HSM's: the watch ends with its line at DEBUG. The stop stays for good: the
// test ends with it.
TEST_F(LeftKeys, AStopThatLeavesTheLastLookUnansweredIsToldAtDebug) {
  // Looks come at the HSM's connects alone, which the test makes.
  settings().left_key_retry_back_off = 1h;
  const std::size_t left_on = order[0];
  const std::uint64_t handle = 0x3211;
  const auto ask = Match::command(kLeftKeyHash);
  put_key(left_on, handle, 0x11);
  const std::size_t asked = requests(left_on, kLeftKeyHash);
  hsm(left_on).refusals().refuse(ask, kLeftHsmInErrorState, std::nullopt);
  auto watching = watch(key_host, LeftKey{handle, connection_of(left_on), std::nullopt});
  for (int look = 1; look < kLeftKeyTries; ++look) {
    ASSERT_TRUE(sim->hsm(left_on).wait_for_requests(ask, asked + look));
    if (look + 1 == kLeftKeyTries) sim->hsm(left_on).faults().hold_replies(ask);
    repair(left_on);
  }
  ASSERT_TRUE(sim->hsm(left_on).wait_for_requests(ask, asked + kLeftKeyTries));
  (void)runtime.run(link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."},
                                          std::chrono::nanoseconds(0)));
  EXPECT_EQ(end_of(watching), LeftKeyEnd::GaveUp);
  const std::string head = "UX000: Unable to delete key(" + handle_with_hex(handle) + ") left on ";
  const auto events = capture.events();
  const auto told_at = [&](log::Level level) {
    return std::count_if(events.begin(), events.end(),
                         [&](const auto& e) { return e.level == level && e.message.starts_with(head); });
  };
  EXPECT_EQ(told_at(log::Level::Debug), 1);
  EXPECT_EQ(watch_lines_at_or_above(log::Level::Warn), 0u);
  EXPECT_TRUE(holds(left_on, handle));
}

// Without the HSM's connection or the provider connection nothing can remove
// the key any more: the watch ends, saying so at INFO, for an operator.
TEST_F(LeftKeys, AWatchWithoutItsConnectionOrItsProviderSaysTheKeyStays) {
  const std::size_t left_on = order[0];
  {
    SCOPED_TRACE("the provider connection closed");
    auto provider = std::make_shared<PoolKeyHost>(pool, key_settings, tracker);
    take_away(left_on);
    auto watching = watch(provider, LeftKey{0x3301, connection_of(left_on), std::nullopt});
    provider.reset();
    bring_back(left_on);
    EXPECT_EQ(end_of(watching), LeftKeyEnd::ProviderClosed);
    EXPECT_TRUE(capture.contains(log::Level::Info, "Key " + handle_with_hex(0x3301) + " left on HSM " +
                                                       connection_of(left_on)->to_string() +
                                                       " is no longer watched: the provider connection is closed. "
                                                       "Please delete it by hand on that HSM alone (on the others "
                                                       "its handle may name a live key)."));
  }
  {
    SCOPED_TRACE("the pool let go of the HSM's connection");
    // A cluster update takes the HSM out while it is away: nothing tells
    // the watch, which sees it at its longest back-off.
    settings().left_key_retry_back_off = 1ms;
    const std::size_t gone = order[2];
    const std::string hsm_text = connection_of(gone)->to_string();
    const std::size_t asked = requests(gone, kLeftKeyHash);
    sim->hsm(gone).faults().add({Match::command(kLeftKeyHash), simulator::fault::CloseLink{}, 1});
    auto watching = watch(key_host, LeftKey{0x3302, connection_of(gone), std::nullopt});
    ASSERT_TRUE(sim->hsm(gone).wait_for_requests(Match::command(kLeftKeyHash), asked + 1));
    ASSERT_TRUE(quillon::testing::eventually([&] { return !connection_of(gone)->healthy_now(); }));
    ClusterMessageHandler handler(std::nullopt, pool, updater);
    auto updated = runtime.run(handler.handle_cluster_info_message(ClusterInfo{{info(order[0]), info(order[1])}, 1}));
    ASSERT_TRUE(updated.has_value());
    ASSERT_EQ(connection_of(gone), nullptr);
    EXPECT_EQ(end_of(watching), LeftKeyEnd::ConnectionLetGo);
    EXPECT_TRUE(capture.contains(log::Level::Info, "Key " + handle_with_hex(0x3302) + " left on HSM " + hsm_text +
                                                       " is no longer watched: the pool let go of the HSM's "
                                                       "connection. Please delete it by hand on that HSM alone (on "
                                                       "the others its handle may name a live key)."));
  }
  EXPECT_EQ(watch_lines_at_or_above(log::Level::Warn), 0u);
}

// The creation's own road: a new key whose copies were all refused and whose
// HSM went down as its hash was asked is on that HSM alone, short of the two
// the rule asks for. The deletion cannot reach it: the line says so, names
// the HSM and the key, and the key goes once the HSM is back up and its
// connection made again.
TEST_F(LeftKeys, AKeyShortOfTwoHsmsWhoseHsmWentAwayIsNamedSoAndDeletedThereOnceItIsBack) {
  using E = core::GenerateKeyError;
  const std::size_t made_on = order[0];
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != made_on) hsm(i).refusals().refuse(Match::command(kLeftInsert), kLeftHsmInErrorState, std::nullopt);
  }
  sim->hsm(made_on).faults().add({Match::command(kLeftKeyHash), simulator::fault::Hold{}, 1});
  std::uint64_t made = 0;
  auto creating = support::create_child_task_on_cluster(
      runtime.executor(), create_and_try_replicate_key<E>(keys, aes_creation_on<E>(made_on, made)));
  ASSERT_TRUE(sim->hsm(made_on).wait_for_requests(Match::command(kLeftKeyHash)));
  sim->hsm(made_on).go_down();
  auto result = runtime.run(creating.join());
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->has_value());
  const std::string hsm_text = connection_of(made_on)->to_string();
  EXPECT_TRUE(capture.contains(log::Level::Error, "UX000: Unable to delete key(" + handle_with_hex(made) + ") on " +
                                                      hsm_text +
                                                      ": the HSM could not be reached. It is deleted once the HSM "
                                                      "is back while this process runs; else delete it by hand on "
                                                      "that HSM alone (on the others its handle may name a live "
                                                      "key)."));
  EXPECT_TRUE(holds(made_on, made));

  ASSERT_EQ(sim->hsm(made_on).come_back(), "");
  // The pool's monitor, which this fixture runs none of, would repair it.
  auto repaired = runtime.run(connection_of(made_on)->reconnect(updater));
  ASSERT_TRUE(repaired) << repaired.error().to_string();
  EXPECT_TRUE(capture.wait_for_count(
      "Deleted key " + handle_with_hex(made) + " left on HSM " + hsm_text + ", now that the HSM could be reached again",
      1));
  EXPECT_FALSE(holds(made_on, made));
}

// A key pair's road: a pair whose copies were all refused is deleted again,
// and a deletion that loses the link to the HSM holding the private key
// leaves that key to the watch as any unreached holder's, named so; one the
// HSM refuses names the HSM that keeps it.
TEST_F(LeftKeys, APairsDeletionNamesTheHsmItFailedOnAndLeavesTheKeyOnALostOneToTheWatch) {
  for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kLeftUserPassword);
  auto cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
  auto user = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
  PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kLeftUserPassword);
  auto logged_in = runtime.run(user->login(strategy));
  ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  const std::size_t made_on = order[0];
  const std::string hsm_text = connection_of(made_on)->to_string();
  for (std::size_t i : {order[1], order[2]}) {
    hsm(i).refusals().refuse(Match::command(kLeftInsert), kLeftHsmInErrorState, std::nullopt);
  }
  struct Case {
    const char* name;
    bool link_lost;  // else the HSM refuses the deletion
  };
  for (const Case c : {Case{"the HSM refuses the deletion", false}, Case{"the link closes at the deletion", true}}) {
    SCOPED_TRACE(c.name);
    capture.clear();
    if (c.link_lost) {
      sim->hsm(made_on).faults().add({Match::command(kLeftDelete), simulator::fault::CloseLink{}, 1});
    } else {
      hsm(made_on).refusals().refuse(Match::command(kLeftDelete), kLeftHsmInErrorState);
    }
    auto builder = user->generate_ec_key_pair_builder(std::nullopt).value();
    const auto params = support::curve_ec_params(support::CurveId::Prime256v1);
    ASSERT_TRUE(builder->get_public_template().value().get().add_attribute(
        core::Attribute::EcParams(std::vector<std::uint8_t>(params.begin(), params.end()))));
    ASSERT_TRUE(builder->get_private_template().value().get().add_attribute(core::Attribute::Token(true)));
    auto pair = runtime.run([](std::unique_ptr<core::KeyPairBuilder> owned)
                                -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
      co_return co_await std::move(*owned).generate();
    }(std::move(builder)));
    ASSERT_FALSE(pair.has_value());
    // "Keypair created on the HSM. with handle: <public>, and <private>"
    const auto events = capture.events();
    const auto created = std::find_if(events.begin(), events.end(), [](const auto& e) {
      return e.message.starts_with("Keypair created on the HSM. with handle: ");
    });
    ASSERT_NE(created, events.end());
    const std::string key = created->message.substr(created->message.find(", and ") + 6);
    const std::uint64_t handle = std::stoull(key);
    ASSERT_EQ(handle_with_hex(handle), key);
    EXPECT_TRUE(holds(made_on, handle));
    const std::string unreached =
        "UX000: Unable to delete key(" + key + ") on " + hsm_text +
        ": the HSM could not be reached. It is deleted once the HSM is back while this "
        "process runs; else delete it by hand on that HSM alone (on the others its handle may name a "
        "live key).";
    const bool named = std::any_of(events.begin(), events.end(), [&](const auto& e) {
      return e.level == log::Level::Error && e.message.starts_with("UX000: Unable to delete key(") &&
             e.message.find(") held on " + hsm_text + " because of ") != std::string::npos;
    });
    if (!c.link_lost) {
      EXPECT_TRUE(named);
      EXPECT_EQ(capture.count(unreached), 0u);
      continue;
    }
    EXPECT_FALSE(named);
    EXPECT_TRUE(capture.contains(log::Level::Error, unreached)) << unreached;
    repair(made_on);
    EXPECT_TRUE(capture.wait_for_count(
        "Deleted key " + key + " left on HSM " + hsm_text + ", now that the HSM could be reached again", 1));
    EXPECT_FALSE(holds(made_on, handle));
  }
}

}  // namespace
}  // namespace testing
}  // namespace quillon::provider
