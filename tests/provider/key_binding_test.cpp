// A key bound to a key file's public half against three simulated HSMs that
// hold keys of their own under one handle: which HSMs sign with it, how they
// count for the two-HSM rule, and an HSM asked again once it reconnected.

#include "provider/keys/key_binding.hpp"

#include "provider/answer_watch.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/placement/creation_pace.hpp"
#include "simulator/objects/crypto.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/operations_host.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <algorithm>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using core::PublicHalfOutcome;
constexpr std::uint64_t kBoundKeyHandle = 0x4401;
constexpr std::uint16_t kBindingEcdsaOpcode = 0x601E;
constexpr std::uint16_t kBindingAttributesOpcode = 34;
constexpr std::uint16_t kBindingInsert = 241;
constexpr std::uint16_t kBindingKeyHash = 52;
constexpr std::uint32_t kBindingHsmInErrorState = 188;

// One P-256 pair as the simulator makes it: PKCS#8 and SubjectPublicKeyInfo.
struct Pair {
  Bytes private_key;
  Bytes public_key;
};

Pair p256_pair() {
  auto pair = simulator::objects::crypto::generate_ec(NID_X9_62_prime256v1);
  return {pair.private_key, pair.public_key};
}

// The public half a key file of `pair` carries.
core::PublicHalf file_half(const Pair& pair) {
  const unsigned char* p = pair.public_key.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(pair.public_key.size()));
  Bytes point(133);
  std::size_t length = 0;
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
  EVP_PKEY_free(key);
  point.resize(length);
  return core::EcPublicHalf{NID_X9_62_prime256v1, std::move(point)};
}

bool verifies(const Pair& pair, const Bytes& digest, core::BoxedEcdsaSignature signature) {
  auto [r, s] = std::move(*signature).into_r_and_s();
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  const unsigned char* p = pair.public_key.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(pair.public_key.size()));
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok =
      EVP_PKEY_verify_init(context) == 1 &&
      EVP_PKEY_verify(context, der, static_cast<std::size_t>(der_length), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  OPENSSL_free(der);
  return ok;
}

class KeyBindingTest : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    ops_host = std::make_shared<OperationsHost>(pool, replaying->last_login_credential(), replaying);
    ops_host->key_registry().settings.disable_key_availability_check = false;
    ops = TavrinSession::create(ops_host, ProviderSessionId{12}, core::SessionType::ReadWrite);
    ASSERT_TRUE(login());
  }

  // The private key of `pair` under `handle` on HSM `index`, with its curve
  // and point as the HSMs keep them.
  void put_private(std::size_t index, const Pair& pair, std::uint64_t handle = kBoundKeyHandle) {
    objects::KeyObject key;
    key.object_class = objects::kPrivateKey;
    key.key_type = objects::kEc;
    key.material = pair.private_key;
    key.attributes[objects::type::kClass] = objects::Value::of_number(objects::kPrivateKey);
    key.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kEc);
    key.attributes[objects::type::kSign] = objects::Value::of_flag(true);
    key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    objects::add_material_attributes(key);
    put_key(index, handle, std::move(key));
  }

  core::BoundKey bind(const Pair& pair, std::uint64_t handle = kBoundKeyHandle) {
    const HsmKey found(runtime.run(create_persistent_hsm_key(handle, connection_of(0), std::nullopt)));
    auto bound = runtime.run(ops->bind_public_half(found, file_half(pair)));
    EXPECT_TRUE(bound.has_value());
    return bound ? std::move(*bound) : core::BoundKey{};
  }

  // The outcome of each HSM, by simulator index.
  static std::vector<PublicHalfOutcome> outcomes_by_hsm(const core::BoundKey& bound,
                                                        const std::vector<std::size_t>& order) {
    std::vector<PublicHalfOutcome> outcomes(3, PublicHalfOutcome::Unreadable);
    for (std::size_t i = 0; i < bound.checks.size() && i < order.size(); ++i) {
      outcomes[order[i]] = bound.checks[i].outcome;
    }
    return outcomes;
  }

  std::expected<core::BoxedEcdsaSignature, core::EcdsaSignVerify::OneChunkFailure> sign(const core::Key& key) {
    return runtime.run(ops->ecdsa_sign_one_chunk(key, digest));
  }

  std::size_t signatures_on(std::size_t index) { return requests(index, kBindingEcdsaOpcode); }
  std::size_t reads_on(std::size_t index) { return requests(index, kBindingAttributesOpcode); }

  void reconnect(std::size_t index) {
    auto reconnected = runtime.run(connection_of(index)->reconnect(updater));
    ASSERT_TRUE(reconnected) << reconnected.error().to_string();
  }

  static std::string text_of(const core::EcdsaSignVerify::OneChunkFailure& failure) {
    return std::visit([](const auto& error) { return error.to_string(); }, failure);
  }
  static bool is_availability_refusal(const core::EcdsaSignVerify::OneChunkFailure& failure) {
    return text_of(failure).find("does not meet the availability requirements") != std::string::npos;
  }

  const Bytes digest = Bytes(32, 0x5A);
  std::shared_ptr<OperationsHost> ops_host;
  std::shared_ptr<TavrinSession> ops;
};

// The first HSM in the pool's order (the one these tests' balancer picks)
// holds another key under the handle than the other two.
TEST_F(KeyBindingTest, OnlyTheHsmsHoldingTheBoundHalfSignAndCountForTheRule) {
  const Pair mine = p256_pair();
  const Pair other = p256_pair();
  put_private(order[0], other);
  put_private(order[1], mine);
  put_private(order[2], mine);

  core::BoundKey bound = bind(mine);
  ASSERT_NE(bound.key, nullptr);
  EXPECT_EQ(bound.public_half, file_half(mine));
  EXPECT_EQ(outcomes_by_hsm(bound, order)[order[0]], PublicHalfOutcome::Differs);
  EXPECT_EQ(outcomes_by_hsm(bound, order)[order[1]], PublicHalfOutcome::Matches);
  EXPECT_EQ(outcomes_by_hsm(bound, order)[order[2]], PublicHalfOutcome::Matches);
  EXPECT_EQ(bound.checks.front().detail, "the EC point differs");
  EXPECT_EQ(bound.checks.front().hsm, connection_of(order[0])->to_string());
  for (int i = 0; i < 4; ++i) {
    auto signature = sign(*bound.key);
    ASSERT_TRUE(signature.has_value()) << text_of(signature.error());
    EXPECT_TRUE(verifies(mine, digest, std::move(*signature)));
  }
  EXPECT_EQ(signatures_on(order[0]), 0u);

  // The other key's file: one HSM holds it, which is not two.
  core::BoundKey lonely = bind(other);
  ASSERT_NE(lonely.key, nullptr);
  EXPECT_EQ(outcomes_by_hsm(lonely, order)[order[0]], PublicHalfOutcome::Matches);
  EXPECT_EQ(outcomes_by_hsm(lonely, order)[order[1]], PublicHalfOutcome::Differs);
  EXPECT_EQ(outcomes_by_hsm(lonely, order)[order[2]], PublicHalfOutcome::Differs);
  auto refused = sign(*lonely.key);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(is_availability_refusal(refused.error())) << text_of(refused.error());
  const std::size_t signed_before = signatures_on(order[1]) + signatures_on(order[2]);
  // Without the rule it signs, on its one HSM only.
  ops_host->key_registry().settings.disable_key_availability_check = true;
  auto alone = sign(*lonely.key);
  ASSERT_TRUE(alone.has_value()) << text_of(alone.error());
  EXPECT_TRUE(verifies(other, digest, std::move(*alone)));
  EXPECT_GT(signatures_on(order[0]), 0u);
  EXPECT_EQ(signatures_on(order[1]) + signatures_on(order[2]), signed_before);

  // A file of neither key binds to nothing.
  EXPECT_EQ(bind(p256_pair()).key, nullptr);
}

// With no trace line to print, a signature takes the route decided in memory
// (the usable HSMs, the key's holders among them and the pick read at once):
// it too goes only to the HSMs seen to hold the bound half, although the
// first in the pool's order, which these tests' balancer picks, holds another
// key under the handle.
TEST_F(KeyBindingTest, TheRouteDecidedAtOnceSendsOnlyToTheHoldersOfTheBoundHalf) {
  const Pair mine = p256_pair();
  put_private(order[0], p256_pair());
  put_private(order[1], mine);
  put_private(order[2], mine);
  core::BoundKey bound = bind(mine);
  ASSERT_NE(bound.key, nullptr);
  LogCapture without_trace(log::Level::Debug);
  for (int i = 0; i < 4; ++i) {
    auto signature = sign(*bound.key);
    ASSERT_TRUE(signature.has_value()) << text_of(signature.error());
    EXPECT_TRUE(verifies(mine, digest, std::move(*signature)));
  }
  EXPECT_EQ(signatures_on(order[0]), 0u);
}

// An HSM without the key is told apart from one with another key, and its
// absence is no fault of the HSM's: nothing is logged above debug.
TEST_F(KeyBindingTest, AnHsmWithoutTheKeyIsAbsentAndLogsNoError) {
  const Pair mine = p256_pair();
  put_private(order[1], mine);
  capture.clear();
  core::BoundKey bound = bind(mine);
  ASSERT_NE(bound.key, nullptr);
  EXPECT_EQ(outcomes_by_hsm(bound, order)[order[0]], PublicHalfOutcome::Absent);
  EXPECT_EQ(outcomes_by_hsm(bound, order)[order[1]], PublicHalfOutcome::Matches);
  EXPECT_EQ(outcomes_by_hsm(bound, order)[order[2]], PublicHalfOutcome::Absent);
  for (const auto& event : capture.events()) {
    EXPECT_LT(event.level, log::Level::Warn) << event.target << ": " << event.message;
  }
}

// An HSM that holds nothing under the bound key's handle while others hold
// the key lacks it: the binding has the keys listed, and the key is copied
// there.
TEST_F(KeyBindingTest, ABoundKeyAnHsmLacksIsCopiedThere) {
  const Pair mine = p256_pair();
  put_private(order[1], mine);
  put_private(order[2], mine);
  core::BoundKey bound = bind(mine);
  ASSERT_NE(bound.key, nullptr);
  ASSERT_EQ(outcomes_by_hsm(bound, order)[order[0]], PublicHalfOutcome::Absent);
  ASSERT_TRUE(capture.wait_for_prefix_count(
      "HSM " + repair_name(*connection_of(order[0])) + " lacked keys the other HSMs hold: 1 copied to it", 1));
  EXPECT_EQ(stored_key(order[0], kBoundKeyHandle).material, mine.private_key);
}

// A silent HSM holds the binding no longer than the cluster's limit for one
// HSM's answer; the others' answers bind the key.
TEST_F(KeyBindingTest, ASilentHsmIsLeftOutAfterTheTimeLimit) {
  ops_host->key_registry().settings.availability_refresh_time_limit = std::chrono::seconds(2);
  const Pair mine = p256_pair();
  for (std::size_t i = 0; i < 3; ++i) put_private(i, mine);
  sim->hsm(order[2]).faults().hold_replies(simulator::Match::any());
  core::BoundKey bound = bind(mine);
  sim->hsm(order[2]).faults().clear();
  sim->hsm(order[2]).release_held_replies();
  ASSERT_NE(bound.key, nullptr);
  const auto outcomes = outcomes_by_hsm(bound, order);
  EXPECT_EQ(outcomes[order[0]], PublicHalfOutcome::Matches);
  EXPECT_EQ(outcomes[order[1]], PublicHalfOutcome::Matches);
  EXPECT_EQ(outcomes[order[2]], PublicHalfOutcome::Unreadable);
  EXPECT_EQ(bound.checks.back().detail, "no answer within the time limit");
}

// An HSM found late holds no binding at its pace while others answer
// promptly: the binding returns with the prompt ones' answers, and the late
// one is asked beside it, serving once it matched. Late as the balancer
// judges it (set aside as slow), or as creation does (every one of its last
// short answers late), which can come many seconds before the balancer's.
class LateHsmBindingTest : public KeyBindingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LateHsmBindingTest, IsAskedBesideTheBindingAndServesOnceItMatched) {
  const Pair mine = p256_pair();
  for (std::size_t i = 0; i < 3; ++i) put_private(i, mine);
  if (GetParam()) {
    auto& pace = ops_host->key_registry().creation_pace;
    for (int i = 0; i < 8; ++i) {
      pace.note(connection_of(order[2])->hsm_info(), std::chrono::milliseconds(300));
      pace.note(connection_of(order[0])->hsm_info(), std::chrono::milliseconds(2));
    }
  } else {
    const auto& watch = connection_of(order[2])->answer_watch();
    watch->mark_slow(true, watch->clock().now());
  }
  sim->hsm(order[2]).faults().hold_replies(simulator::Match::command(kBindingAttributesOpcode));
  capture.clear();
  core::BoundKey bound = bind(mine);
  ASSERT_NE(bound.key, nullptr);
  EXPECT_EQ(bound.checks.size(), 2u);
  const auto& binding = (*dynamic_cast<const HsmKey&>(*bound.key).persistent())->binding();
  EXPECT_TRUE(serves_bound_key(*binding, *connection_of(order[0])));
  EXPECT_FALSE(serves_bound_key(*binding, *connection_of(order[2])));
  ASSERT_TRUE(capture.wait_for_count(
      "Key " + std::to_string(kBoundKeyHandle) + " asked beside its binding on 1 HSMs that answer late", 1));
  ASSERT_TRUE(sim->hsm(order[2]).wait_for_requests(simulator::Match::command(kBindingAttributesOpcode)));
  // A use of the key meanwhile finds the late HSM's check claimed by the ask
  // beside, and asks it no second time (this wait only bounds how long a
  // second ask that went out would take to show).
  auto signature = sign(*bound.key);
  ASSERT_TRUE(signature.has_value()) << text_of(signature.error());
  EXPECT_FALSE(sim->hsm(order[2]).wait_for_requests(simulator::Match::command(kBindingAttributesOpcode), 2,
                                                    std::chrono::seconds(2)));
  sim->hsm(order[2]).faults().clear();
  sim->hsm(order[2]).release_held_replies();
  EXPECT_TRUE(quillon::testing::eventually([&] { return serves_bound_key(*binding, *connection_of(order[2])); }));
  EXPECT_EQ(reads_on(order[2]), 1u);
}

INSTANTIATE_TEST_SUITE_P(LateBy, LateHsmBindingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& late_by) {
                           return late_by.param ? "CreationPace" : "Balancer";
                         });

// With every HSM set aside none answers sooner than another: all are asked
// within the binding, and the key is bound to the HSMs seen to hold it.
TEST_F(KeyBindingTest, WithEveryHsmSetAsideAllAreAskedWithinTheBinding) {
  const Pair mine = p256_pair();
  for (std::size_t i = 0; i < 3; ++i) put_private(i, mine);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection_of(i)->answer_watch()->mark_slow(true, answer_clock->now()));
  }
  core::BoundKey bound = bind(mine);
  ASSERT_NE(bound.key, nullptr);
  EXPECT_EQ(outcomes_by_hsm(bound, order), std::vector<PublicHalfOutcome>(3, PublicHalfOutcome::Matches));
  const auto& binding = (*dynamic_cast<const HsmKey&>(*bound.key).persistent())->binding();
  EXPECT_EQ(binding->matched_nodes(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(serves_bound_key(*binding, *connection_of(i))) << i;
}

// A new key whose copy to the HSM set aside goes on beside the call that made
// it, bound at once (as the engine binds the pair it made): the late HSM is
// asked for the half only once that copy is in. Asked before, it would show
// no key, be recorded so and never serve the key.
TEST_F(KeyBindingTest, AnHsmSetAsideIsAskedOnlyOnceTheNewKeysCopyBesideIsIn) {
  using E = core::GenerateKeyError;
  constexpr std::uint64_t kNewKeyHandle = 0x4402;
  const Pair mine = p256_pair();
  const std::size_t late = order[2];
  const auto& watch = connection_of(late)->answer_watch();
  watch->mark_slow(true, watch->clock().now());
  // The copy beside is refused once (nothing lands), and the HSM's answer to
  // what it holds under the handle then, which sends the copy again, waits
  // for the test: meanwhile the late HSM holds no key there.
  hsm(late).refusals().refuse(simulator::Match::command(kBindingInsert), kBindingHsmInErrorState);
  sim->hsm(late).faults().hold_replies(simulator::Match::command(kBindingKeyHash));
  KeyCreation<E> creation;
  creation.mgmt_opcode = 0;
  creation.create = [&](std::shared_ptr<KeySession>) -> asio::awaitable<std::expected<CreatedKey, E>> {
    put_private(order[0], mine, kNewKeyHandle);
    co_return CreatedKey{kNewKeyHandle, connection_of(order[0])};
  };
  auto made = runtime.run(create_and_try_replicate_key<E>(ops->key_session(), std::move(creation)));
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_TRUE(sim->hsm(late).wait_for_requests(simulator::Match::command(kBindingKeyHash)));

  core::BoundKey bound = bind(mine, kNewKeyHandle);
  ASSERT_NE(bound.key, nullptr);
  const auto& binding = (*dynamic_cast<const HsmKey&>(*bound.key).persistent())->binding();
  const std::string waits = "Key " + handle_with_hex(kNewKeyHandle) +
                            " waits for its copies to HSMs that answer late before they are asked for its public half";
  ASSERT_TRUE(quillon::testing::eventually([&] { return capture.count(waits) == 1 || reads_on(late) != 0; }));
  EXPECT_EQ(reads_on(late), 0u);
  sim->hsm(late).faults().clear();
  sim->hsm(late).release_held_replies();
  EXPECT_TRUE(quillon::testing::eventually([&] { return serves_bound_key(*binding, *connection_of(late)); }));
}

// An HSM whose answer about the key's half came too late is not taken for
// one that answered: it is left out of the key's holders (said at INFO, with
// why), and asked again at a use of the key once its back-off has passed,
// never before; beside that use, and it signs once it has matched.
TEST_F(KeyBindingTest, AnHsmWhoseAnswerWasLateIsAskedAgainAfterItsBackOff) {
  auto& settings = ops_host->key_registry().settings;
  settings.availability_refresh_time_limit = std::chrono::seconds(2);
  settings.bound_key_recheck_back_off = std::chrono::hours(1);
  const Pair mine = p256_pair();
  for (std::size_t i = 0; i < 3; ++i) put_private(i, mine);
  sim->hsm(order[2]).faults().hold_replies(simulator::Match::any());
  capture.clear();
  core::BoundKey bound = bind(mine);
  sim->hsm(order[2]).faults().clear();
  sim->hsm(order[2]).release_held_replies();
  ASSERT_NE(bound.key, nullptr);
  ASSERT_EQ(outcomes_by_hsm(bound, order)[order[2]], PublicHalfOutcome::Unreadable);
  const std::string late = connection_of(order[2])->to_string();
  EXPECT_TRUE(capture.contains(log::Level::Info, "HSM " + late + " is left out of the holders of key " +
                                                     std::to_string(kBoundKeyHandle) +
                                                     ": no answer within the time limit; it is asked again at a "
                                                     "later use of the key"));
  const auto& binding = (*dynamic_cast<const HsmKey&>(*bound.key).persistent())->binding();
  const std::size_t reads = reads_on(order[2]);

  // Within its back-off it is not asked, and serves nothing.
  auto within = sign(*bound.key);
  ASSERT_TRUE(within.has_value()) << text_of(within.error());
  EXPECT_TRUE(verifies(mine, digest, std::move(*within)));
  EXPECT_FALSE(serves_bound_key(*binding, *connection_of(order[2])));
  EXPECT_EQ(reads_on(order[2]), reads);

  // Past it, the next use asks it beside, and it serves.
  settings.bound_key_recheck_back_off = std::chrono::nanoseconds(0);
  auto past = sign(*bound.key);
  ASSERT_TRUE(past.has_value()) << text_of(past.error());
  EXPECT_TRUE(verifies(mine, digest, std::move(*past)));
  ASSERT_TRUE(capture.wait_for_count(
      "Key " + std::to_string(kBoundKeyHandle) + " asked again on 1 HSMs whose answer was late or unreadable", 1));
  EXPECT_TRUE(serves_bound_key(*binding, *connection_of(order[2])));
  EXPECT_EQ(reads_on(order[2]), reads + 1);
}

// A key two HSMs hold, one of which answers its check again (it reconnected)
// late, or with nothing readable: what it showed before still counts for
// the two-HSM rule, so the key goes on signing on the other with 2 counted,
// and the late one serves nothing until it is seen to match again.
TEST_F(KeyBindingTest, AHolderWhoseCheckAgainIsLateOrUnreadableStillCountsForTheRule) {
  constexpr std::uint32_t kHsmInErrorState = 188;
  struct Case {
    const char* name;
    bool late;  // else its answer cannot be read
    std::uint64_t handle;
  };
  auto& settings = ops_host->key_registry().settings;
  settings.bound_key_recheck_back_off = std::chrono::hours(1);
  const auto limit = settings.availability_refresh_time_limit;
  const std::size_t rechecked = order[1];
  for (const Case c : {Case{"late", true, kBoundKeyHandle}, Case{"unreadable", false, kBoundKeyHandle + 1}}) {
    SCOPED_TRACE(c.name);
    const Pair mine = p256_pair();
    put_private(order[0], mine, c.handle);
    put_private(rechecked, mine, c.handle);
    core::BoundKey bound = bind(mine, c.handle);
    ASSERT_NE(bound.key, nullptr);
    const auto outcomes = outcomes_by_hsm(bound, order);
    ASSERT_EQ(outcomes[order[0]], PublicHalfOutcome::Matches);
    ASSERT_EQ(outcomes[rechecked], PublicHalfOutcome::Matches);
    ASSERT_EQ(outcomes[order[2]], PublicHalfOutcome::Absent);
    const auto& binding = (*dynamic_cast<const HsmKey&>(*bound.key).persistent())->binding();

    reconnect(rechecked);
    if (c.late) {
      // Only its check waits for this limit: the other holder is not asked.
      settings.availability_refresh_time_limit = std::chrono::milliseconds(200);
      sim->hsm(rechecked).faults().hold_replies(simulator::Match::command(kBindingAttributesOpcode));
    } else {
      hsm(rechecked).refusals().refuse(simulator::Match::command(kBindingAttributesOpcode), kHsmInErrorState);
    }
    capture.clear();
    const std::size_t signed_there = signatures_on(rechecked);
    // The use that asks it again beside.
    auto beside = sign(*bound.key);
    ASSERT_TRUE(beside.has_value()) << text_of(beside.error());
    EXPECT_TRUE(verifies(mine, digest, std::move(*beside)));
    ASSERT_TRUE(
        capture.wait_for_count("Key " + std::to_string(c.handle) + " asked on 1 HSMs that joined or reconnected", 1));
    EXPECT_TRUE(capture.wait_for_prefix_count("HSM " + connection_of(rechecked)->to_string() +
                                                  " is left out of the holders of key " + std::to_string(c.handle) +
                                                  ": ",
                                              1));
    EXPECT_EQ(binding->matched_nodes(), 2u);
    EXPECT_FALSE(serves_bound_key(*binding, *connection_of(rechecked)));
    for (int i = 0; i < 4; ++i) {
      auto signature = sign(*bound.key);
      ASSERT_TRUE(signature.has_value()) << text_of(signature.error());
      EXPECT_TRUE(verifies(mine, digest, std::move(*signature)));
    }
    EXPECT_EQ(signatures_on(rechecked), signed_there);
    sim->hsm(rechecked).faults().clear();
    sim->hsm(rechecked).release_held_replies();
    hsm(rechecked).refusals().clear();
    settings.availability_refresh_time_limit = limit;
  }
}

// What an HSM showed holds for the live connection it was asked over: one
// that reconnects is asked again before it signs, here after the key under
// the handle was replaced on two of the three HSMs.
TEST_F(KeyBindingTest, AnHsmThatReconnectsIsAskedAgainBeforeItSigns) {
  const Pair mine = p256_pair();
  const Pair replacement = p256_pair();
  for (std::size_t i = 0; i < 3; ++i) put_private(i, mine);
  core::BoundKey bound = bind(mine);
  ASSERT_NE(bound.key, nullptr);
  for (const auto& check : bound.checks) EXPECT_EQ(check.outcome, PublicHalfOutcome::Matches) << check.hsm;

  put_private(order[0], replacement);
  put_private(order[1], replacement);
  reconnect(order[0]);
  reconnect(order[1]);
  // Seen to hold the key before, the two still count for the rule while they
  // are asked again beside the use, as a key's recorded holders do; only the
  // HSM still on the connection it was asked over signs meanwhile.
  capture.clear();
  auto meanwhile = sign(*bound.key);
  ASSERT_TRUE(meanwhile.has_value()) << text_of(meanwhile.error());
  EXPECT_TRUE(verifies(mine, digest, std::move(*meanwhile)));
  EXPECT_EQ(signatures_on(order[0]) + signatures_on(order[1]), 0u);
  const std::string asked_two =
      "Key " + std::to_string(kBoundKeyHandle) + " asked on 2 HSMs that joined or reconnected";
  ASSERT_TRUE(capture.wait_for_count(asked_two, 1));
  // They showed another key: one HSM is known to hold it, so the rule refuses
  // the key (the two are asked once more first), and neither signs with theirs.
  const std::size_t reads_before = reads_on(order[0]) + reads_on(order[1]);
  auto refused = sign(*bound.key);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(is_availability_refusal(refused.error())) << text_of(refused.error());
  EXPECT_EQ(reads_on(order[0]) + reads_on(order[1]), reads_before + 2);
  EXPECT_EQ(signatures_on(order[0]) + signatures_on(order[1]), 0u);

  // The key back on the second HSM, which reconnects: asked again, it signs.
  put_private(order[1], mine);
  reconnect(order[1]);
  auto signature = sign(*bound.key);
  ASSERT_TRUE(signature.has_value()) << text_of(signature.error());
  EXPECT_TRUE(verifies(mine, digest, std::move(*signature)));
  EXPECT_GT(signatures_on(order[1]), 0u);
  EXPECT_EQ(signatures_on(order[0]), 0u);

  // Two HSMs hold it: the first, back with the key and reconnected, is asked
  // beside the next use, which does not wait for it, and signs once it has
  // matched.
  put_private(order[0], mine);
  reconnect(order[0]);
  capture.clear();
  auto beside = sign(*bound.key);
  ASSERT_TRUE(beside.has_value()) << text_of(beside.error());
  EXPECT_TRUE(verifies(mine, digest, std::move(*beside)));
  const std::string asked = "Key " + std::to_string(kBoundKeyHandle) + " asked on 1 HSMs that joined or reconnected";
  ASSERT_TRUE(capture.wait_for_count(asked, 1));
  auto first = sign(*bound.key);
  ASSERT_TRUE(first.has_value()) << text_of(first.error());
  EXPECT_TRUE(verifies(mine, digest, std::move(*first)));
  EXPECT_GT(signatures_on(order[0]), 0u);
}

// A bound key's signature is routed from the pool's connections as the last
// change of its map left them: a change under way (a cluster update holds the
// map's lock while it connects a new HSM) holds no signature up.
TEST_F(KeyBindingTest, ASignatureIsRoutedWhileThePoolsMapIsBeingChanged) {
  const Pair mine = p256_pair();
  for (std::size_t i = 0; i < 3; ++i) put_private(i, mine);
  core::BoundKey bound = bind(mine);
  ASSERT_NE(bound.key, nullptr);
  auto warm = sign(*bound.key);
  ASSERT_TRUE(warm.has_value()) << text_of(warm.error());

  auto changing = runtime.run(pool->hsm_connections_lock.write());
  std::optional<std::expected<core::BoxedEcdsaSignature, core::EcdsaSignVerify::OneChunkFailure>> signature;
  try {
    signature.emplace(runtime.run(ops->ecdsa_sign_one_chunk(*bound.key, digest), std::chrono::seconds(60)));
  } catch (const std::runtime_error&) {
  }
  changing.unlock();
  ASSERT_TRUE(signature.has_value()) << "the signature waited for the change of the pool's map";
  ASSERT_TRUE(signature->has_value()) << text_of(signature->error());
  EXPECT_TRUE(verifies(mine, digest, std::move(**signature)));
}

// The wait before an HSM whose answer about the half was late or unreadable
// is asked again: the back-off after one such answer, doubled for each more
// in a row, up to 64 times; an answer that matched ends the run.
// Uses of a key too few HSMs are known to hold, while its holders are being
// asked about it: they await that one ask instead of asking again, so each
// HSM gets one request and the ask is said once, and every use is refused
// with the one answer.
TEST_F(KeyBindingTest, UsesOfAKeyWhileItsHoldersAreAskedAwaitThatAsk) {
  ops_host->key_registry().settings.availability_refresh_time_limit = std::chrono::minutes(1);
  const Pair mine = p256_pair();
  put_private(order[0], mine);
  core::BoundKey lonely = bind(mine);
  ASSERT_NE(lonely.key, nullptr);
  const std::size_t held_reads = reads_on(order[1]);
  const std::size_t other_reads = reads_on(order[2]);
  const auto reads = simulator::Match::command(kBindingAttributesOpcode);
  sim->hsm(order[1]).faults().hold_replies(reads);
  capture.clear();
  const auto refused = [&] {
    auto signature = sign(*lonely.key);
    return !signature.has_value() && is_availability_refusal(signature.error());
  };
  std::vector<std::future<bool>> uses;
  uses.push_back(std::async(std::launch::async, refused));
  ASSERT_TRUE(sim->hsm(order[1]).wait_for_requests(reads, held_reads + 1));
  for (int i = 0; i < 3; ++i) uses.push_back(std::async(std::launch::async, refused));
  const std::string handle = std::to_string(kBoundKeyHandle);
  const bool joined = capture.wait_for_count("Key " + handle + " awaits the ask of its holders under way", 3);
  sim->hsm(order[1]).faults().clear();
  sim->hsm(order[1]).release_held_replies();
  for (auto& use : uses) EXPECT_TRUE(use.get());
  EXPECT_TRUE(joined);
  EXPECT_EQ(reads_on(order[1]), held_reads + 1);
  EXPECT_EQ(reads_on(order[2]), other_reads + 1);
  EXPECT_EQ(capture.count("Updating Key " + handle + " availability information from all nodes"), 1u);
  EXPECT_EQ(capture.count("Key " + handle + ", Availability: 1 HSMs hold the key with its bound public half"), 1u);
}

// A key whose every holder is set aside as slow (a host starved for a while
// can leave them so, until they are taken back): its signatures are made
// without asking the HSMs who holds it, which would tell nothing new.
TEST_F(KeyBindingTest, SignaturesWithEveryHolderSetAsideDoNotAskForTheKeysHolders) {
  const Pair mine = p256_pair();
  for (std::size_t i = 0; i < 3; ++i) put_private(i, mine);
  core::BoundKey bound = bind(mine);
  ASSERT_NE(bound.key, nullptr);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection_of(i)->answer_watch()->mark_slow(true, answer_clock->now()));
  }
  capture.clear();
  for (int i = 0; i < 4; ++i) {
    auto signature = sign(*bound.key);
    ASSERT_TRUE(signature.has_value()) << text_of(signature.error());
    EXPECT_TRUE(verifies(mine, digest, std::move(*signature)));
  }
  const auto events = capture.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.message.ends_with("availability information from all nodes"); }),
            0);
}

// A signature to an HSM set aside as slow looks for a holder in good
// standing to race it with. When the HSM it went to is the key's only usable
// holder (the key on one HSM with the rule off, or its other holder down),
// it finds none, and the others were asked and answered without the key: none
// is due a check, so none is asked again, signature after signature.
TEST_F(KeyBindingTest, ASlowSignatureWhoseKeysOnlyUsableHolderIsItsHsmDoesNotAskTheOthersAgain) {
  struct Case {
    const char* name;
    bool rule;             // the two-HSM rule on: the key's second holder is down
    std::uint64_t handle;  // a key of its own
  };
  for (const Case c : {Case{"the key on one HSM, the rule off", false, kBoundKeyHandle},
                       Case{"the key on two HSMs, one down", true, kBoundKeyHandle + 1}}) {
    SCOPED_TRACE(c.name);
    ops_host->key_registry().settings.disable_key_availability_check = !c.rule;
    const Pair mine = p256_pair();
    put_private(order[0], mine, c.handle);
    if (c.rule) put_private(order[1], mine, c.handle);
    core::BoundKey bound = bind(mine, c.handle);
    ASSERT_NE(bound.key, nullptr);
    if (c.rule) {
      auto connection = connection_of(order[1]);
      auto live = runtime.run(connection->hsm_connection_internal());
      ASSERT_TRUE(live);
      runtime.run(connection->to_disconnected(StateUpdater{}));
      (*live)->mark_disconnected();
    }
    ASSERT_TRUE(connection_of(order[0])->answer_watch()->mark_slow(true, answer_clock->now()));
    const std::size_t reads = reads_on(order[1]) + reads_on(order[2]);
    capture.clear();
    for (int i = 0; i < 4; ++i) {
      auto signature = sign(*bound.key);
      ASSERT_TRUE(signature.has_value()) << text_of(signature.error());
      EXPECT_TRUE(verifies(mine, digest, std::move(*signature)));
    }
    const std::string handle = std::to_string(c.handle);
    EXPECT_EQ(capture.count("Updating Key " + handle + " availability information from all nodes"), 0u);
    EXPECT_EQ(reads_on(order[1]) + reads_on(order[2]), reads);
    connection_of(order[0])->answer_watch()->mark_slow(false, answer_clock->now());
    if (c.rule) reconnect(order[1]);
  }
}

TEST(BoundKeyRecheck, TheBackOffDoublesWithEachLateAnswerInARow) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t kSerial = 7;
  constexpr auto kBackOff = 1s;
  PublicHalfBinding binding(core::EcPublicHalf{NID_X9_62_prime256v1, Bytes(65, 0x04)});
  auto answer = [&](PublicHalfOutcome outcome, std::chrono::steady_clock::time_point at) {
    PublicHalfBinding::Record record;
    record.outcome = outcome;
    record.node = 1;
    record.asked_at = at;
    binding.enter({{kSerial, record}}, {kSerial});
    return binding.record(kSerial);
  };
  const auto start = std::chrono::steady_clock::now();
  // The answers in a row and the back-offs they are asked again after.
  const std::pair<unsigned, unsigned> rows[] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {7, 64}, {8, 64}, {12, 64}};
  auto at = start;
  unsigned answered = 0;
  for (const auto& [late, times] : rows) {
    SCOPED_TRACE(late);
    std::optional<PublicHalfBinding::Record> record;
    while (answered < late) {
      at += 100s;
      record = answer(PublicHalfOutcome::Unreadable, at);
      ++answered;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->unreadable_run, late);
    const auto wait = kBackOff * times;
    EXPECT_FALSE(bound_check_due(record, kBackOff, at + wait - 1ms));
    EXPECT_TRUE(bound_check_due(record, kBackOff, at + wait));
  }
  // A match ends the run: it is not asked again, and the next late answer
  // waits one back-off.
  auto matched = answer(PublicHalfOutcome::Matches, at + 1s);
  EXPECT_FALSE(bound_check_due(matched, kBackOff, at + 1000s));
  auto late_again = answer(PublicHalfOutcome::Unreadable, at + 2s);
  ASSERT_TRUE(late_again);
  EXPECT_EQ(late_again->unreadable_run, 1u);
  EXPECT_TRUE(bound_check_due(late_again, kBackOff, at + 2s + kBackOff));
  // Never asked: due at once.
  EXPECT_TRUE(bound_check_due(std::nullopt, kBackOff, start));
}

}  // namespace
}  // namespace quillon::provider::testing
