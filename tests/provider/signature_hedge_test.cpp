// A signature that one silent HSM holds, against three simulated HSMs that
// hold the same persistent keys: one of them keeps its signature replies back
// until the test lets them go, and the answer waits run on a clock the test
// moves. The signature is answered by another HSM once its wait is over, the
// silent HSM gets nothing more from the balancer until its late answer comes
// (and is dropped), and a session key, which lives on one HSM, waits for it,
// as does a signature that uses up a quorum approval. Another HSM's refusal
// does not end the race while the silent HSM may still sign. An HSM that
// answers, but late on some of its answers, is set aside as slow until it
// answers quickly again, and its trickle is raced with another HSM.

#include "link/link_tasks.hpp"
#include "link/reader_catch_up.hpp"
#include "link/server_connection.hpp"
#include "provider/answer_watch.hpp"
#include "provider/connection_monitor.hpp"
#include "provider/keys/key_binding.hpp"
#include "provider/load_balancer.hpp"
#include "provider/operations/signature_send.hpp"
#include "simulator/base/message_types.hpp"
#include "simulator/base/out_of_band.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/quorum/quorum.hpp"
#include "tests/link/run_async.hpp"
#include "tests/provider/held_waits.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/operations_host.hpp"
#include "tests/provider/preferred_order.hpp"
#include "wire/commands/keepalive.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using quillon::testing::eventually;
using simulator::Match;

constexpr std::uint64_t kHedgeRsaHandle = 0x4401;
constexpr std::uint64_t kHedgeEcHandle = 0x4402;
constexpr std::uint16_t kHedgeRsaSign = 0x402;        // PKCS#1 v1.5 signing
constexpr std::uint16_t kHedgeEcdsaSign = 0x601E;     // ECDSA signing and its probe
constexpr std::uint16_t kHedgeGetAllAttributes = 34;  // how a key file's key is asked for its half

// The balancer's choice in a fixed order, so that a test knows where a
// signature and each of its hedges go: the first of `order` among the
// candidates that is not suspected (the first of them when every one is).
// While closed, a choice that is awaited (a hedge's) waits for it to open.
class OrderedBalancer final : public NonOperationSpecificLB {
 public:
  explicit OrderedBalancer(std::vector<std::shared_ptr<HsmConnection>> order) : order_(std::move(order)) {}

  std::string debug_string() const override { return "OrderedBalancer"; }
  asio::awaitable<std::shared_ptr<HsmConnection>> get_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) const override {
    if (closed_.load()) {
      entered_.store(true);
      co_await opened_.notified();
    }
    co_return pick(candidates);
  }
  std::shared_ptr<HsmConnection> choose_now(std::vector<std::shared_ptr<HsmConnection>>& candidates) const override {
    return pick(candidates);
  }

  void close() { closed_.store(true); }
  bool entered() const { return entered_.load(); }
  void open() {
    closed_.store(false);
    opened_.notify_one();
  }

 private:
  std::shared_ptr<HsmConnection> pick(const std::vector<std::shared_ptr<HsmConnection>>& candidates) const {
    return first_unsuspected(order_, candidates);
  }

  std::vector<std::shared_ptr<HsmConnection>> order_;
  mutable std::atomic<bool> closed_{false};
  mutable std::atomic<bool> entered_{false};
  mutable support::Notify opened_;
};

// The public half a host's key file of the RSA pair carries.
core::PublicHalf rsa_file_half(const Bytes& public_key) {
  const unsigned char* p = public_key.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(public_key.size()));
  auto number = [&](const char* name) {
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(key, name, &value);
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, bytes.data());
    BN_free(value);
    return bytes;
  };
  core::RsaPublicHalf half{number(OSSL_PKEY_PARAM_RSA_N), number(OSSL_PKEY_PARAM_RSA_E)};
  EVP_PKEY_free(key);
  return half;
}

// Whether `signature` is the PKCS#1 v1.5 signature of `signed_bytes` (no
// digest taken) under the public key, by the system's OpenSSL.
bool verifies_pkcs1(const Bytes& public_key, const Bytes& signed_bytes, const Bytes& signature) {
  const unsigned char* p = public_key.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(public_key.size()));
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok =
      EVP_PKEY_verify_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_verify(context, signature.data(), signature.size(), signed_bytes.data(), signed_bytes.size()) == 1;
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

class SignatureHedgeTest : public KeyStoreTest {
 protected:
  static void SetUpTestSuite() {
    rsa_pair_ = simulator::objects::crypto::generate_rsa(2048, Bytes{0x01, 0x00, 0x01});
    ec_pair_ = simulator::objects::crypto::generate_ec(NID_X9_62_prime256v1);
  }

  void SetUp() override {
    KeyStoreTest::SetUp();
    ops_host = std::make_shared<OperationsHost>(pool, replaying->last_login_credential(), replaying);
    // The cluster's balancer, so that a suspected HSM is skipped as in the
    // engine.
    ops_host->balancer =
        std::make_shared<DefaultLoadBalancer>(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; }});
    ops = TavrinSession::create(ops_host, ProviderSessionId{12}, core::SessionType::ReadWrite);
    ASSERT_TRUE(login());
    const objects::KeyObject rsa = rsa_key(true);
    objects::KeyObject ec;
    ec.object_class = objects::kPrivateKey;
    ec.key_type = objects::kEc;
    ec.material = ec_pair_.private_key;
    ec.attributes[objects::type::kModulusBits] =
        objects::Value::of_number(static_cast<std::uint64_t>(NID_X9_62_prime256v1));
    ec.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    ec.attributes[objects::type::kSign] = objects::Value::of_flag(true);
    for (std::size_t i = 0; i < 3; ++i) {
      put_key(i, kHedgeRsaHandle, rsa);
      put_key(i, kHedgeEcHandle, ec);
    }
  }

  static objects::KeyObject rsa_key(bool may_sign, const simulator::objects::crypto::KeyPairDer& pair = rsa_pair_) {
    objects::KeyObject rsa;
    rsa.object_class = objects::kPrivateKey;
    rsa.key_type = objects::kRsa;
    rsa.material = pair.private_key;
    rsa.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    rsa.attributes[objects::type::kSign] = objects::Value::of_flag(may_sign);
    // Its public half, which a key file's binding reads.
    rsa.attributes[objects::type::kClass] = objects::Value::of_number(objects::kPrivateKey);
    rsa.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kRsa);
    objects::add_material_attributes(rsa);
    return rsa;
  }

  // A persistent key known to be on every HSM.
  HsmKey everywhere(std::uint64_t handle) {
    return HsmKey(std::make_shared<PersistentHsmKey>(
        handle, std::set<std::uint32_t>{node_of(0), node_of(1), node_of(2)}, std::nullopt));
  }

 public:
  // One signature of each kind; true when it came.
  bool sign_rsa(const HsmKey& key) {
    auto signature = runtime.run(ops->rsa_pkcs_sign_one_chunk(key, Bytes(51, 0x33)));
    if (!signature) ADD_FAILURE() << "RSA: " << std::visit([](auto& e) { return e.to_string(); }, signature.error());
    return signature.has_value() && signature->size() == 256;
  }
  bool sign_ecdsa(const HsmKey& key) {
    auto signature = runtime.run(ops->ecdsa_sign_one_chunk(key, Bytes(32, 0x5A)));
    if (!signature) ADD_FAILURE() << "ECDSA: " << std::visit([](auto& e) { return e.to_string(); }, signature.error());
    return signature.has_value() && *signature != nullptr;
  }

 protected:
  std::size_t seen(std::size_t index, std::uint16_t opcode) {
    return sim->hsm(index).requests().count(Match::command(opcode));
  }
  std::size_t seen_anywhere(std::uint16_t opcode) { return seen(0, opcode) + seen(1, opcode) + seen(2, opcode); }
  // The HSM that got a request of `opcode` since `before` counted them all.
  std::optional<std::size_t> first_to_see(std::uint16_t opcode, const std::array<std::size_t, 3>& before) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (seen(i, opcode) > before[i]) return i;
    }
    return std::nullopt;
  }
  std::array<std::size_t, 3> counts(std::uint16_t opcode) {
    return {seen(0, opcode), seen(1, opcode), seen(2, opcode)};
  }
  bool suspected(std::size_t index) { return connection_of(index)->answer_watch()->suspected(); }
  bool logged(log::Level level, std::string_view starts, std::string_view ends = {}) {
    const auto events = capture.events();
    return std::any_of(events.begin(), events.end(), [&](const auto& e) {
      return e.level == level && e.message.starts_with(starts) && e.message.ends_with(ends);
    });
  }

  // How many captured lines begin so.
  std::size_t logged_count(std::string_view starts) {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(starts); }));
  }
  // The captured lines that begin so, one a line, for a failure's message.
  std::string logged_lines(std::string_view starts) {
    std::string lines;
    for (const auto& e : capture.events()) {
      if (e.message.starts_with(starts)) lines += e.message + "\n";
    }
    return lines;
  }

  // Moves the answer clock past the wait that the signature now being sent
  // set, once it is set.
  void let_the_wait_pass() {
    ASSERT_TRUE(answer_clock->wait_for_alarm_due_by(answer_clock->now() + kAnswerWaitCeiling));
    answer_clock->advance(kAnswerWaitCeiling);
  }

  // An RSA signature of `input` whose first HSM, HSM 0, holds it past its
  // answer wait; `before` gets the signatures each HSM had seen.
  std::future<std::expected<Bytes, TavrinSession::OneChunkSignFailure>> sign_past_the_first_hsms_wait(
      const HsmKey& key, const Bytes& input, std::array<std::size_t, 3>& before) {
    sim->hsm(0).faults().hold_replies(Match::command(kHedgeRsaSign));
    before = counts(kHedgeRsaSign);
    auto signing = std::async(std::launch::async,
                              [this, &key, &input] { return runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)); });
    EXPECT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
    let_the_wait_pass();
    return signing;
  }

  // An RSA signature whose first HSM holds it past its wait while the others
  // sign it: that HSM (its index in `silent`) is suspected and still owes it.
  void leave_a_signature_overdue(std::size_t& silent) {
    ops_host->options.validate_key_at_init = false;
    const HsmKey key = everywhere(kHedgeRsaHandle);
    for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
    const auto before = counts(kHedgeRsaSign);
    auto signing = std::async(std::launch::async, [&] { return sign_rsa(key); });
    std::optional<std::size_t> first;
    ASSERT_TRUE(eventually([&] { return (first = first_to_see(kHedgeRsaSign, before)).has_value(); }));
    for (std::size_t i = 0; i < 3; ++i) {
      if (i != *first) sim->hsm(i).faults().clear();
    }
    let_the_wait_pass();
    ASSERT_TRUE(signing.get());
    ASSERT_TRUE(suspected(*first));
    silent = *first;
  }

  // An RSA session key on HSM `index`: a session key lives on one HSM, and
  // nothing else can sign with it.
  HsmKey session_key_on(std::size_t index) {
    const std::uint64_t session_handle = simulator::objects::kSessionHandleBit | 0x4403;
    objects::KeyObject rsa;
    rsa.object_class = objects::kPrivateKey;
    rsa.key_type = objects::kRsa;
    rsa.material = rsa_pair_.private_key;
    rsa.attributes[objects::type::kSign] = objects::Value::of_flag(true);
    put_key(index, session_handle, rsa);
    return HsmKey(create_ephemeral_hsm_key(session_handle, connection_of(index), std::nullopt));
  }

  // The first, second and third HSM in the ordered balancer's order.
  // The RSA key a key file names on HSM 0, bound to the file's half as the
  // engine binds it: the HSMs are asked which of them hold it. None when the
  // binding failed.
  core::BoxedKey bound_file_rsa_key() {
    const HsmKey found(runtime.run(create_persistent_hsm_key(kHedgeRsaHandle, connection_of(0), std::nullopt)));
    auto bound = runtime.run(ops->bind_public_half(found, rsa_file_half(rsa_pair_.public_key)));
    return bound ? std::move(bound->key) : nullptr;
  }

  std::shared_ptr<OrderedBalancer> in_order() {
    auto balancer = std::make_shared<OrderedBalancer>(
        std::vector<std::shared_ptr<HsmConnection>>{connection_of(0), connection_of(1), connection_of(2)});
    ops_host->balancer = balancer;
    return balancer;
  }

  // What a signature's failure says.
  std::string refusal_of(const core::Key& key, std::shared_ptr<TavrinSession> caller = nullptr) {
    auto signature = runtime.run((caller ? caller : ops)->rsa_pkcs_sign_one_chunk(key, Bytes(51, 0x33)));
    if (signature) return {};
    return std::visit([](auto& e) { return e.to_string(); }, signature.error());
  }

  // The keep-alive's verdict on HSM `index`: every request waiting on its
  // links fails, and it is no longer usable.
  void lose_link(std::size_t index) {
    auto connection = connection_of(index);
    auto live = runtime.run(connection->hsm_connection_internal());
    ASSERT_TRUE(live);
    runtime.run(connection->to_disconnected(StateUpdater{}));
    (*live)->mark_disconnected();
  }

  // Lets every held reply of HSM `index` go, and every later one at once.
  void answer_again(std::size_t index) {
    sim->hsm(index).faults().clear();
    sim->hsm(index).release_held_replies();
  }

  static inline simulator::objects::crypto::KeyPairDer rsa_pair_;
  static inline simulator::objects::crypto::KeyPairDer ec_pair_;
  std::shared_ptr<OperationsHost> ops_host;
  std::shared_ptr<TavrinSession> ops;
};

TEST_F(SignatureHedgeTest, ASignatureASilentHsmHoldsIsAnsweredByAnotherAndTheHsmIsSkippedUntilItAnswers) {
  struct Case {
    const char* name;
    std::uint64_t handle;
    std::uint16_t opcode;
    bool (SignatureHedgeTest::*sign)(const HsmKey&);
  };
  const Case cases[] = {
      {"RSA PKCS#1 v1.5", kHedgeRsaHandle, kHedgeRsaSign, &SignatureHedgeTest::sign_rsa},
      // The probe for the prime length goes first and is held too; the
      // signature after it goes elsewhere at once.
      {"ECDSA", kHedgeEcHandle, kHedgeEcdsaSign, &SignatureHedgeTest::sign_ecdsa},
  };
  std::array<std::uint64_t, 3> sent_elsewhere{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HsmKey key = everywhere(c.handle);
    capture.clear();
    // Every HSM answered on time lately, and the last case's long answers are
    // past the set-aside's memory: no late answer of the last case's counts
    // in this one.
    answer_clock->advance(LoadBalancerSettings{}.slow.memory + std::chrono::milliseconds(1));
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t n = 0; n < kRecentAnswers; ++n) connection_of(i)->answer_watch()->record_reply_time({});
    }
    for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().hold_replies(Match::command(c.opcode));
    const auto before = counts(c.opcode);
    auto signing = std::async(std::launch::async, [&] { return (this->*c.sign)(key); });
    std::optional<std::size_t> silent;
    ASSERT_TRUE(eventually([&] { return (silent = first_to_see(c.opcode, before)).has_value(); }));
    // Only the first HSM asked keeps silent.
    for (std::size_t i = 0; i < 3; ++i) {
      if (i != *silent) sim->hsm(i).faults().clear();
    }
    const std::string name = connection_of(*silent)->to_string();
    let_the_wait_pass();
    ASSERT_TRUE(signing.get());
    EXPECT_TRUE(suspected(*silent));
    EXPECT_TRUE(capture.contains(log::Level::Info, "HSM " + name +
                                                       " has left a signature unanswered for 500ms: it gets no new "
                                                       "signatures until it answers"));
    EXPECT_TRUE(
        logged(log::Level::Info, "Signature left unanswered by " + name + " sent to ",
               " (signatures " + name + " left to another HSM: " + std::to_string(++sent_elsewhere[*silent]) + ")"));

    // The balancer gives the silent HSM nothing while the others answer.
    const std::size_t held = seen(*silent, c.opcode);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE((this->*c.sign)(key));
    EXPECT_EQ(seen(*silent, c.opcode), held);

    // Its late answer is dropped, and it is no longer suspected; having
    // taken the whole answer wait, past 4 times the slow limit, it is set
    // aside as slow at the next choice.
    sim->hsm(*silent).faults().clear();
    sim->hsm(*silent).release_held_replies();
    ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name + " answered after ", 1));
    EXPECT_FALSE(suspected(*silent));
    EXPECT_TRUE(logged(log::Level::Info, "HSM " + name + " answered after ", "ms: it gets signatures again"));
    EXPECT_TRUE(logged(log::Level::Debug, "A late answer of " + name + " to a signature that "));
    ASSERT_TRUE((this->*c.sign)(key));
    EXPECT_TRUE(connection_of(*silent)->answer_watch()->set_aside_as_slow());
    EXPECT_TRUE(logged(log::Level::Info, "HSM " + name +
                                             " is set aside as slow: 1 of its last 8 answers took more than 50ms (the "
                                             "fastest HSM's 0ms), 1 and 0 earlier in the last 2000ms more than 100ms, "
                                             "1 and 0 more than 200ms;"));
    connection_of(*silent)->answer_watch()->mark_slow(false, answer_clock->now());
  }
  // A suspicion is no fault.
  const auto events = capture.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) {
                            return e.level >= log::Level::Warn && e.target == operations::kSignatureSendTarget;
                          }),
            0);
}

// A signature its HSM was given before the host was away (stopped, or starved
// past the answer wait's ceiling: the answer clock moves on while the watch's
// task does not run), still unanswered once the late wake's put-off is over:
// the wait was the host's, so the signature goes to another HSM, but its HSM
// is not taken for silent and gets new signatures. One sent after the host
// was back and left unanswered past its wait makes its HSM silent.
TEST_F(SignatureHedgeTest, ASignatureThatWaitedAcrossTheHostsAbsenceDoesNotMakeItsHsmSilent) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  // The ordered balancer's first.
  const std::size_t first = 0;
  const std::string silent_line = "HSM " + connection_of(first)->to_string() + " has left a signature unanswered";
  for (const bool host_away : {true, false}) {
    SCOPED_TRACE(host_away ? "sent before the host was away" : "sent once it was back");
    capture.clear();
    sim->hsm(first).faults().hold_replies(Match::command(kHedgeRsaSign));
    const std::size_t before = seen(first, kHedgeRsaSign);
    auto signing = std::async(std::launch::async, [&] { return sign_rsa(key); });
    ASSERT_TRUE(sim->hsm(first).wait_for_requests(Match::command(kHedgeRsaSign), before + 1));
    if (host_away) {
      ASSERT_TRUE(answer_clock->wait_for_alarm_due_by(answer_clock->now() + kAnswerWaitCeiling));
      answer_clock->advance(std::chrono::seconds(10));
      // Put off once, by the floor, for the readers.
      ASSERT_TRUE(answer_clock->wait_for_alarm_due_by(answer_clock->now() + kAnswerWaitFloor));
      answer_clock->advance(kAnswerWaitFloor);
    } else {
      let_the_wait_pass();
    }
    ASSERT_TRUE(signing.get());
    EXPECT_EQ(suspected(first), !host_away);
    EXPECT_EQ(logged_count(silent_line), host_away ? 0u : 1u);
    answer_again(first);
    // The line that ends the suspicion comes after it ended.
    ASSERT_TRUE(capture.wait_for_prefix_count(host_away
                                                  ? "A late answer of " + connection_of(first)->to_string()
                                                  : "HSM " + connection_of(first)->to_string() + " answered after ",
                                              1));
    EXPECT_FALSE(suspected(first));
  }
}

// Holds one thread inside the link's line that comes just before a request
// is written, until the test lets it go: a host thread kept from running
// between making its signature and sending it (a starved host runs some of
// its threads and not others). Every line still reaches the sink it was
// installed over.
class HeldBeforeItsWrite final : public log::Sink {
 public:
  // Installed over the sink there is, which `next_sink` is then.
  void install(const std::shared_ptr<HeldBeforeItsWrite>& self) {
    auto previous = log::set_sink(self);
    std::lock_guard lock(mutex_);
    next_ = std::move(previous);
  }

  std::shared_ptr<log::Sink> next_sink() const {
    std::lock_guard lock(mutex_);
    return next_;
  }

  bool enabled(log::Level level, std::string_view target) const override {
    if (level == log::Level::Trace && target == kDispatcher) return true;
    const auto then = next_sink();
    return then && then->enabled(level, target);
  }
  void write(const log::Event& event) override {
    if (const auto then = next_sink(); then && then->enabled(event.level, event.target)) then->write(event);
    if (event.target != kDispatcher || !event.message.starts_with("Sending request with id")) return;
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() != to_hold_) return;
    if (to_let_pass_ > 0) {
      --to_let_pass_;
      return;
    }
    to_hold_ = {};
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
  }

  // `thread` is held at its next request but for the `letting_pass` first.
  void hold(std::thread::id thread, int letting_pass = 0) {
    std::lock_guard lock(mutex_);
    to_hold_ = thread;
    to_let_pass_ = letting_pass;
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return holding_; });
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }

 private:
  static constexpr std::string_view kDispatcher = "quillon_provider_common::dispatcher::dispatcher";
  mutable std::mutex mutex_;
  std::shared_ptr<log::Sink> next_;
  std::condition_variable changed_;
  std::thread::id to_hold_;
  int to_let_pass_ = 0;
  bool holding_ = false;
};

asio::awaitable<void> sign_rsa_into(std::shared_ptr<TavrinSession> caller, HsmKey key,
                                    std::shared_ptr<std::promise<bool>> signed_ok) {
  auto signature = co_await caller->rsa_pkcs_sign_one_chunk(key, std::vector<std::uint8_t>(51, 0x33));
  signed_ok->set_value(signature.has_value() && signature->size() == 256);
}

// A host thread whose signatures, and their attempts, run on its own
// context, with `held` installed over the log's sink for its life. The
// context runs until it goes, after every attempt did: an attempt still
// awaiting a reply holds work on it, and the runtime's thread that completes
// it is done with the context only once that work is let go, so the context
// is not stopped under a completion on its way in (which would destroy it
// while the other thread still signals it). Stopped only when an attempt is
// left waiting on a failed test.
class HeldHostThread {
 public:
  HeldHostThread() : work_(asio::make_work_guard(context_)) {
    held->install(held);
    thread_ = std::thread([this] {
      context_.run();
      ran_out_.set_value();
    });
  }
  ~HeldHostThread() {
    work_.reset();
    if (ran_out_.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "an attempt on the host thread never ended";
      context_.stop();
    }
    thread_.join();
    log::set_sink(held->next_sink());
  }
  HeldHostThread(const HeldHostThread&) = delete;
  HeldHostThread& operator=(const HeldHostThread&) = delete;

  // Signs there, held before the write of its request but for the
  // `letting_pass` first it writes.
  std::future<bool> sign_held(std::shared_ptr<TavrinSession> caller, HsmKey key, int letting_pass = 0) {
    held->hold(thread_.get_id(), letting_pass);
    auto signed_ok = std::make_shared<std::promise<bool>>();
    auto signing = signed_ok->get_future();
    asio::co_spawn(context_, sign_rsa_into(std::move(caller), std::move(key), std::move(signed_ok)), asio::detached);
    return signing;
  }

  const std::shared_ptr<HeldBeforeItsWrite> held = std::make_shared<HeldBeforeItsWrite>();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::promise<void> ran_out_;
  std::thread thread_;
};

// A span as the signature lines write it.
std::string ms_text(std::chrono::nanoseconds took) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + "ms";
}

// A host thread that made a signature and was then kept from running sends
// it late. Its HSM's wait counts from the sending: one the host sent only
// after the wait came is neither taken for silent nor sent elsewhere, and
// its prompt answer is no long reply time; one sent within the wait and then left unanswered is
// overdue a whole wait after it was sent, its line telling that time.
TEST_F(SignatureHedgeTest, ASignatureItsHostSendsLateIsAwaitedFromItsSendingNotFromItsMaking) {
  using std::chrono::milliseconds;
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  const std::size_t first = 0;  // the ordered balancer's first
  // A reply time known, so that the wait is the floor. Every watch's task
  // runs on the runtime, not on the context of the thread that signs below,
  // which ends with its signature.
  ASSERT_TRUE(sign_rsa(key));
  for (std::size_t i = 0; i < 3; ++i)
    connection_of(i)->answer_watch()->watch(runtime.executor(), answer_clock->now(), {});
  const std::shared_ptr<AnswerWatch> watch = connection_of(first)->answer_watch();
  const std::chrono::nanoseconds wait = watch->answer_wait();
  ASSERT_EQ(wait, kAnswerWaitFloor);
  const std::string hsm = connection_of(first)->to_string();
  const std::string silent_line = "HSM " + hsm + " has left a signature unanswered";

  HeldHostThread host_thread;
  const std::shared_ptr<HeldBeforeItsWrite>& held = host_thread.held;
  auto sign_held = [&] { return host_thread.sign_held(ops, key); };

  {
    SCOPED_TRACE("sent only after its wait came");
    capture.clear();
    const std::size_t before = seen(first, kHedgeRsaSign);
    const std::size_t elsewhere_before = seen(1, kHedgeRsaSign) + seen(2, kHedgeRsaSign);
    auto signing = sign_held();
    ASSERT_TRUE(held->wait_until_held());
    answer_clock->advance(wait + milliseconds(10));
    ASSERT_TRUE(eventually([&] {
      return logged(log::Level::Debug, "A signature for HSM " + hsm + " was not yet sent") ||
             logged(log::Level::Info, silent_line);
    }));
    held->let_go();
    ASSERT_TRUE(signing.get());
    // Its own HSM answered it, and nothing went elsewhere: a signature sent
    // elsewhere would have waited for the same thread.
    EXPECT_EQ(seen(first, kHedgeRsaSign), before + 1);
    EXPECT_EQ(seen(1, kHedgeRsaSign) + seen(2, kHedgeRsaSign), elsewhere_before);
    EXPECT_EQ(logged_count("Signature left unanswered by "), 0u);
    EXPECT_EQ(logged_count(silent_line), 0u) << logged_lines("HSM ");
    EXPECT_FALSE(suspected(first));
    // Answered at once from its sending: the wait stays where it was.
    EXPECT_EQ(watch->answer_wait(), wait);
  }
  {
    SCOPED_TRACE("sent within its wait, then left unanswered");
    capture.clear();
    sim->hsm(first).faults().hold_replies(Match::command(kHedgeRsaSign));
    const std::size_t before = seen(first, kHedgeRsaSign);
    auto signing = sign_held();
    ASSERT_TRUE(held->wait_until_held());
    const auto made = answer_clock->now();
    const auto late = milliseconds(50);
    answer_clock->advance(late);
    held->let_go();
    ASSERT_TRUE(sim->hsm(first).wait_for_requests(Match::command(kHedgeRsaSign), before + 1));
    // What it owes is owed from its sending too, which the slow rule reads.
    EXPECT_EQ(watch->owed_since(), made + late);
    // Its wait from the making comes: it is judged anew a wait after the
    // sending, not taken for silent now.
    answer_clock->advance(wait - late + milliseconds(10));
    ASSERT_TRUE(answer_clock->wait_for_alarm_due_by(made + late + wait, std::chrono::seconds(10)))
        << "not watched again from its sending";
    EXPECT_FALSE(suspected(first));
    EXPECT_EQ(logged_count(silent_line), 0u) << logged_lines("HSM ");
    answer_clock->advance(milliseconds(60));
    ASSERT_TRUE(capture.wait_for_prefix_count(silent_line, 1));
    // Counted from its sending.
    EXPECT_NE(logged_lines(silent_line).find("unanswered for " + ms_text(wait + milliseconds(20))), std::string::npos)
        << logged_lines(silent_line);
    EXPECT_TRUE(suspected(first));
    ASSERT_TRUE(signing.get());
    answer_again(first);
    ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + hsm + " answered after ", 1));
    EXPECT_FALSE(suspected(first));
  }
}

// A send of a signature that its host thread writes late, to an HSM that
// stays silent, is its own: it is taken for silent a whole wait after its
// write, not sooner (its making) and not never (judged again from its
// making, or never written as far as it knows), the line telling that wait,
// and the signature then goes to another HSM; the late answer that comes
// after is timed from that write too. So for the first send, written only
// once its wait had come, and the same while the host was also away (the
// watch's task woken late) before the write, which was the host's time and
// spares nothing after it; and for the send to another HSM, once the first
// HSM's wait is over or from the start as the partner of a race with an HSM
// set aside as slow, whose own sends are not the held one's.
TEST_F(SignatureHedgeTest, ASendWrittenLateToASilentHsmIsTakenForSilentAWholeWaitAfterItsOwnWrite) {
  using std::chrono::milliseconds;
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  HeldHostThread host_thread;
  struct Case {
    const char* name;
    bool race;      // the first HSM set aside as slow, raced with the second
    int held_send;  // 0: the first send; 1: the send to the second HSM
    bool host_away = false;
  };
  const Case cases[] = {
      {"the first send, written after its wait came", false, 0},
      {"the first send, written after its wait came and the host was away", false, 0, true},
      {"the send to another HSM once the first's wait was over", false, 1},
      {"the race partner's send", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    // Every wait the floor; every watch's task on the runtime, not on the
    // host thread's context.
    for (std::size_t i = 0; i < 3; ++i) {
      const std::shared_ptr<AnswerWatch> watch = connection_of(i)->answer_watch();
      watch->restart_answer_wait(std::array{std::chrono::nanoseconds(0)});
      watch->watch(runtime.executor(), answer_clock->now(), {});
    }
    const milliseconds wait = kAnswerWaitFloor;
    // The HSM the held send goes to, silent, and those before it.
    const std::size_t silent = static_cast<std::size_t>(c.held_send);
    for (std::size_t i = 0; i <= silent; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
    if (c.race) {
      ASSERT_TRUE(connection_of(0)->answer_watch()->mark_slow(true, answer_clock->now()));
    }
    const std::string hsm = connection_of(silent)->to_string();
    const std::string silent_line = "HSM " + hsm + " has left a signature unanswered for ";
    const auto before = counts(kHedgeRsaSign);

    // The first send written at once, when it is not the held one.
    std::future<bool> signing = host_thread.sign_held(ops, key, c.race ? 1 : c.held_send);
    if (c.held_send == 1) {
      ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
    }
    if (c.held_send == 1 && !c.race) {
      ASSERT_TRUE(answer_clock->wait_for_alarm_due_by(answer_clock->now() + wait));
      answer_clock->advance(wait);
    }
    ASSERT_TRUE(host_thread.held->wait_until_held());
    if (c.host_away) {
      ASSERT_TRUE(answer_clock->wait_for_alarm_due_by(answer_clock->now() + wait));
      answer_clock->advance(std::chrono::seconds(10));
      // Put off once, by the floor, for the readers.
      ASSERT_TRUE(answer_clock->wait_for_alarm_due_by(answer_clock->now() + kAnswerWaitFloor));
      answer_clock->advance(kAnswerWaitFloor);
    } else if (c.held_send == 0) {
      answer_clock->advance(wait + milliseconds(10));
    }
    if (c.held_send == 0) {
      ASSERT_TRUE(capture.wait_for_prefix_count("A signature for HSM " + hsm + " was not yet sent", 1));
    }
    answer_clock->advance(milliseconds(30));
    const auto written = answer_clock->now();
    host_thread.held->let_go();
    ASSERT_TRUE(sim->hsm(silent).wait_for_requests(Match::command(kHedgeRsaSign), before[silent] + 1));

    // Past every wait but the one from its write: judged again from then.
    answer_clock->advance(wait - milliseconds(10));
    ASSERT_TRUE(answer_clock->wait_for_alarm_due_by(written + wait)) << "not watched again from its write";
    EXPECT_FALSE(suspected(silent));
    EXPECT_EQ(logged_count(silent_line), 0u) << logged_lines("HSM ");
    answer_clock->advance(milliseconds(10));
    ASSERT_TRUE(capture.wait_for_prefix_count(silent_line, 1)) << logged_lines("HSM ");
    EXPECT_TRUE(capture.contains(log::Level::Info,
                                 silent_line + ms_text(wait) + ": it gets no new signatures until it answers"))
        << logged_lines(silent_line);
    EXPECT_TRUE(suspected(silent));
    // Made by the next HSM, the one after the silent one.
    ASSERT_TRUE(signing.get());
    EXPECT_EQ(seen(silent + 1, kHedgeRsaSign), before[silent + 1] + 1);

    answer_clock->advance(milliseconds(15));
    answer_again(silent);
    ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + hsm + " answered after ", 1));
    EXPECT_EQ(logged_count("HSM " + hsm + " answered after " + ms_text(wait + milliseconds(15)) + ":"), 1u)
        << logged_lines("HSM " + hsm + " answered after ");
    EXPECT_FALSE(suspected(silent));
    for (std::size_t i = 0; i < silent; ++i) answer_again(i);
    if (c.race) {
      connection_of(0)->answer_watch()->mark_slow(false, answer_clock->now());
    }
    ASSERT_TRUE(eventually([&] { return !suspected(0) && !suspected(1); }));
  }
}

// The HSM answers a signature in time, but its answer waits unread in the
// link as the signature's wait ends: the link's reader has not run since it
// came. Either the reader's strand is held (its thread busy elsewhere, the
// host starved), the answer in the socket; or the reader is stopped inside
// the route of a reply that came in the same segment before it (a caller
// resumed there that does not return at once), the answer taken in by the
// TLS session's read-ahead. Not silent: the signature is put off for the
// reader and ends answered, with no line of a signature left unanswered,
// its HSM not suspected and nothing sent elsewhere. Against a truly silent
// HSM, nothing of it arriving while the reader is stopped so, the signature
// is overdue at its wait, not later.
TEST_F(SignatureHedgeTest, AnAnswerUnreadAsItsWaitEndsIsReadNotTakenForTheHsmsSilence) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  constexpr std::size_t kFirst = 0;  // the ordered balancer's first
  const std::string name = connection_of(kFirst)->to_string();
  const std::string silent_line = "HSM " + name + " has left a signature unanswered for ";
  const std::string elsewhere_line = "Signature left unanswered by " + name;
  struct Case {
    const char* name;
    bool stopped_in_route;  // else its strand is held
    bool answer_arrives;
    // A packet of the HSM's own arrives instead, and waits unread.
    bool own_packet = false;
  };
  const Case cases[] = {
      {"the answer in the socket, the strand held", false, true},
      {"the answer in the TLS session, the reader stopped in a route", true, true},
      {"no answer, the strand held", false, false},
      {"no answer, the reader stopped in a route", true, false},
      {"no answer, a packet of the HSM's own unread in the socket", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    answer_clock->advance(LoadBalancerSettings{}.slow.memory + std::chrono::milliseconds(1));
    for (std::size_t n = 0; n < kRecentAnswers; ++n) connection_of(kFirst)->answer_watch()->record_reply_time({});
    auto live = runtime.run(connection_of(kFirst)->hsm_connection_internal());
    ASSERT_TRUE(live);
    const std::shared_ptr<link::ServerConnection> crypto =
        (*live)->connection_profile().cryptographic().server_connection;
    live->reset();
    const std::shared_ptr<link::ReaderCatchUp> reader = connection_of(kFirst)->cryptographic_reader_now();
    ASSERT_TRUE(reader && crypto->strand());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> stopped;
    std::future<void> stopped_reader = stopped.get_future();
    sim->hsm(kFirst).faults().hold_replies(Match::command(kHedgeRsaSign));

    // A keep-alive whose caller runs on the link's strand: the reader routes
    // its reply there, resuming the caller at once, which then holds the
    // reader until released.
    std::future<void> resumed_in_route;
    const auto keep_alive_on_the_strand = [&] {
      const std::size_t keep_alives = sim->hsm(kFirst).requests().count(Match::message(simulator::msg::kKeepAlive));
      resumed_in_route = asio::co_spawn(
          *crypto->strand(),
          [](std::shared_ptr<link::ServerConnection> on, std::promise<void>* in_route,
             std::shared_future<void> until) -> asio::awaitable<void> {
            auto replied = co_await on->send(wire::keep_alive::create_keepalive_request(), std::chrono::seconds(60));
            EXPECT_TRUE(replied.has_value());
            in_route->set_value();
            until.wait();
          }(crypto, &stopped, released),
          asio::use_future);
      ASSERT_TRUE(sim->hsm(kFirst).wait_for_requests(Match::message(simulator::msg::kKeepAlive), keep_alives + 1));
    };
    // The answer goes behind the keep-alive's reply and another signature's,
    // in one segment with them: the reader takes in the first and, before it
    // routes it, reads the one behind it, which leaves the answer in the
    // session.
    const std::size_t before = seen(kFirst, kHedgeRsaSign);
    const std::size_t elsewhere = seen(1, kHedgeRsaSign) + seen(2, kHedgeRsaSign);
    std::future<bool> behind;
    if (c.stopped_in_route && c.answer_arrives) {
      sim->hsm(kFirst).faults().hold_replies(Match::message(simulator::msg::kKeepAlive));
      keep_alive_on_the_strand();
      behind = std::async(std::launch::async, [&] { return sign_rsa(key); });
      ASSERT_TRUE(sim->hsm(kFirst).wait_for_requests(Match::command(kHedgeRsaSign), before + 1));
    }
    const std::size_t sent = behind.valid() ? 2 : 1;
    auto signing = std::async(std::launch::async, [&] { return sign_rsa(key); });
    // A case that fails lets the reader go before it waits for the
    // signatures.
    struct LetGo {
      std::promise<void>& release;
      bool done = false;
      void now() {
        if (!std::exchange(done, true)) release.set_value();
      }
      ~LetGo() { now(); }
    } let_go{release};
    ASSERT_TRUE(sim->hsm(kFirst).wait_for_requests(Match::command(kHedgeRsaSign), before + sent));
    if (!c.stopped_in_route) {
      asio::post(*crypto->strand(), [&stopped, released] {
        stopped.set_value();
        released.wait();
      });
    } else if (!c.answer_arrives) {
      keep_alive_on_the_strand();
    }
    if (c.answer_arrives) sim->hsm(kFirst).release_held_replies(simulator::ReplyOrder::Together);
    ASSERT_EQ(stopped_reader.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the reader ran on";
    if (c.own_packet) {
      ASSERT_GT(sim->hsm(kFirst).send_unsolicited(simulator::key_mitigation_answer(kHedgeRsaHandle)), 0u);
    }
    const bool unread = c.answer_arrives || c.own_packet;
    if (unread) {
      ASSERT_TRUE(eventually([&] { return reader->await_reader().has_value(); })) << "nothing was left unread";
    } else {
      EXPECT_FALSE(reader->await_reader().has_value());
    }
    let_the_wait_pass();
    if (unread) {
      // Put off for the reader, by its grace.
      EXPECT_TRUE(answer_clock->wait_for_alarm_due_by(answer_clock->now() + link::kReaderCatchUpGrace,
                                                      std::chrono::seconds(20)))
          << "the signature was judged with bytes unread";
      EXPECT_EQ(logged_count(silent_line), 0u);
      EXPECT_FALSE(suspected(kFirst));
      let_go.now();
    }
    if (c.answer_arrives) {
      ASSERT_TRUE(signing.get());
      if (behind.valid()) {
        EXPECT_TRUE(behind.get());
      }
      EXPECT_EQ(logged_count(silent_line), 0u) << logged_lines(silent_line);
      EXPECT_EQ(logged_count(elsewhere_line), 0u);
      EXPECT_FALSE(suspected(kFirst));
      EXPECT_EQ(seen(1, kHedgeRsaSign) + seen(2, kHedgeRsaSign), elsewhere);
    } else {
      // Overdue at its wait: another HSM signs while the reader stays
      // stopped (or once it read what was unread) and the clock stands still.
      ASSERT_EQ(signing.wait_for(std::chrono::seconds(60)), std::future_status::ready)
          << "the signature was not judged at its wait";
      ASSERT_TRUE(signing.get());
      EXPECT_TRUE(
          capture.contains(log::Level::Info, silent_line + "500ms: it gets no new signatures until it answers"));
      EXPECT_TRUE(suspected(kFirst));
      EXPECT_EQ(seen(1, kHedgeRsaSign) + seen(2, kHedgeRsaSign), elsewhere + 1);
      let_go.now();
      answer_again(kFirst);
      ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name + " answered after ", 1));
      EXPECT_FALSE(suspected(kFirst));
    }
    if (resumed_in_route.valid()) resumed_in_route.get();
    sim->hsm(kFirst).faults().clear();
    connection_of(kFirst)->answer_watch()->mark_slow(false, answer_clock->now());
  }
}

// A context the test runs by hand, for an answer watch's task: it outlives
// the fixture, whose connections' watches tell their task to stop on it as
// they go, and is run once more when every test is over, for those tasks to
// end.
boost::asio::io_context& polled_by_the_test() {
  static boost::asio::io_context context;
  return context;
}
class PolledContextEnd final : public ::testing::Environment {
 public:
  void TearDown() override { polled_by_the_test().poll(); }
};
[[maybe_unused]] ::testing::Environment* const polled_context_end =
    ::testing::AddGlobalTestEnvironment(new PolledContextEnd);

// The host was away while a signature waited on its silent HSM, and another
// signature went to that HSM as soon as the host was back, before the
// watch's task ran (a host thread signs at once, the runtime's thread runs
// the task later). The first is put off by the grace (the answer wait's
// floor) and goes to another HSM once that is over, not once the second's
// later deadline comes. The watch's task runs only when the test polls it.
TEST_F(SignatureHedgeTest, AfterTheHostWasAwayASignatureGoesElsewhereOnTimeBesideOneSentOnItsReturn) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  constexpr std::size_t kSilent = 0;  // the ordered balancer's first
  boost::asio::io_context& task_context = polled_by_the_test();
  AnswerWatch& watch = *connection_of(kSilent)->answer_watch();
  // The watch's task starts on the test's context, with nothing to watch.
  watch.watch(task_context.get_executor(), answer_clock->now(), {});
  task_context.poll();
  sim->hsm(kSilent).faults().hold_replies(Match::command(kHedgeRsaSign));
  const auto silent_seen = [&] { return sim->hsm(kSilent).requests().count(Match::command(kHedgeRsaSign)); };

  const std::size_t before = silent_seen();
  auto sent_before = std::async(std::launch::async, [&] { return sign_rsa(key); });
  ASSERT_TRUE(sim->hsm(kSilent).wait_for_requests(Match::command(kHedgeRsaSign), before + 1));
  task_context.poll();
  ASSERT_TRUE(answer_clock->wait_for_alarm_due_by(answer_clock->now() + kAnswerWaitCeiling));
  // Away for 10 s; back, the host signs at once on the same HSM.
  answer_clock->advance(std::chrono::seconds(10));
  auto sent_on_return = std::async(std::launch::async, [&] { return sign_rsa(key); });
  ASSERT_TRUE(sim->hsm(kSilent).wait_for_requests(Match::command(kHedgeRsaSign), before + 2));
  const std::size_t elsewhere = seen(1, kHedgeRsaSign) + seen(2, kHedgeRsaSign);

  // The task runs late: the first signature is put off by the grace.
  task_context.poll();
  const std::string overdue_line =
      "HSM " + connection_of(kSilent)->to_string() + " has not answered a signature sent before the host was away";
  EXPECT_EQ(logged_count(overdue_line), 0u);
  answer_clock->advance(kAnswerWaitFloor);
  task_context.poll();
  EXPECT_EQ(logged_count(overdue_line), 1u) << "not judged when the grace was over";
  const bool answered = sent_before.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  answer_again(kSilent);
  ASSERT_TRUE(answered) << "the signature waited past the grace";
  ASSERT_TRUE(sent_before.get());
  EXPECT_EQ(seen(1, kHedgeRsaSign) + seen(2, kHedgeRsaSign), elsewhere + 1);
  ASSERT_TRUE(sent_on_return.get());
  EXPECT_FALSE(watch.suspected());
  task_context.poll();
}

TEST_F(SignatureHedgeTest, ASignatureWhoseLinkIsLostGoesToAnotherHsmThatHoldsItsKey) {
  // One request a signature: no probe first.
  ops_host->options.validate_key_at_init = false;
  const HsmKey key = everywhere(kHedgeRsaHandle);
  for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
  const auto before = counts(kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return sign_rsa(key); });
  std::optional<std::size_t> lost;
  ASSERT_TRUE(eventually([&] { return (lost = first_to_see(kHedgeRsaSign, before)).has_value(); }));
  // The keep-alive's verdict: every request waiting on the links fails.
  auto connection = connection_of(*lost);
  const AnswerWatch& watch = *connection->answer_watch();
  EXPECT_TRUE(watch.owed_since().has_value());
  const std::size_t answered = watch.recent_answers().count;
  auto live = runtime.run(connection->hsm_connection_internal());
  ASSERT_TRUE(live);
  runtime.run(connection->to_disconnected(StateUpdater{}));
  (*live)->mark_disconnected();
  live->reset();
  // Lost with its link, the answer is owed no more while the signature still
  // waits for the other HSM, and its time is no answer's.
  ASSERT_TRUE(eventually([&] { return seen_anywhere(kHedgeRsaSign) == before[0] + before[1] + before[2] + 2; }));
  EXPECT_EQ(watch.owed_since(), std::nullopt);
  EXPECT_EQ(watch.recent_answers().count, answered);
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != *lost) answer_again(i);
  }
  ASSERT_TRUE(signing.get());
  EXPECT_EQ(seen_anywhere(kHedgeRsaSign) - (before[0] + before[1] + before[2]), 2u);
}

// Every HSM loses its link while a signature with a key file's key waits for
// its answer, and one of them is connected again while the signature waits
// for a usable HSM (the selection's wait, here one that connects it): the
// signature is made there, the HSM asked for the key's half over its new
// link first. So whether the HSM that comes back is the one the signature
// went to first or another, when every HSM lost the link in turn once the
// signature reached it (an outage is no HSM's silence, and uses up none of
// the signature's looks elsewhere), and when what was lost is the key's
// probe, the signature after it being built for the link before. A signature
// whose request's limit passed while it waited for an HSM is not sent again:
// it fails with its lost link.
TEST_F(SignatureHedgeTest, ASignatureWaitingThroughAnOutageIsMadeOnTheHsmThatComesBack) {
  ops_host->key_registry().settings.disable_key_availability_check = false;
  in_order();
  const core::BoxedKey bound = bound_file_rsa_key();
  ASSERT_NE(bound, nullptr);
  const core::Key& key = *bound;
  const Bytes input(51, 0x33);

  struct Case {
    const char* name;
    std::size_t back;   // the HSM connected again
    bool lost_in_turn;  // each HSM loses its link once the signature reached it
    bool probed;        // the key is probed at set-up (the same command)
    bool limit_passes;  // the request's limit passes while it waits for an HSM
  };
  const Case cases[] = {
      {"the first HSM comes back", 0, false, false, false},
      {"another HSM comes back", 1, false, false, false},
      {"each HSM lost it in turn, the first comes back", 0, true, false, false},
      {"the probe is lost, the first HSM comes back", 0, false, true, false},
      {"the request's limit passes while it waits", 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ops_host->options.validate_key_at_init = c.probed;
    for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
    std::atomic<int> waits{0};
    std::atomic<std::size_t> asked_when_back{0};
    ops_host->selection.retries = 7;
    // The HSM comes back before the first wait begins (on the runtime's other
    // threads): a wait ends as a connect makes an HSM usable.
    ops_host->selection.sleep = [&, back = c.back, passes = c.limit_passes](std::chrono::nanoseconds) {
      if (waits++ == 0) {
        // Nothing is owed an answer now: every send's link was lost.
        if (passes) answer_clock->advance(connection_of(0)->request_timeout());
        sim->hsm(back).faults().clear();
        EXPECT_TRUE(runtime.run(connection_of(back)->reconnect(updater)).has_value());
        asked_when_back = seen(back, kHedgeRsaSign);
      }
      return []() -> asio::awaitable<void> { co_return; }();
    };
    const auto before = counts(kHedgeRsaSign);
    auto signing =
        std::async(std::launch::async, [&] { return runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)); });
    if (c.lost_in_turn) {
      for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(sim->hsm(i).wait_for_requests(Match::command(kHedgeRsaSign), before[i] + 1));
        lose_link(i);
      }
    } else {
      ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
      // Its own HSM's last, so that none is usable once its link is lost.
      for (std::size_t i : {2, 1, 0}) lose_link(i);
    }
    const bool ended = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    for (std::size_t i = 0; i < 3; ++i) answer_again(i);
    ASSERT_TRUE(ended) << "the signature still waits";
    auto signature = signing.get();
    EXPECT_EQ(waits.load(), 1) << "the selection did not wait for an HSM";
    if (c.limit_passes) {
      ASSERT_FALSE(signature.has_value()) << "sent again past its request's limit";
      EXPECT_EQ(std::visit([](auto& e) { return e.to_string(); }, signature.error()),
                "Communication with the device was lost during the execution of the function.");
      EXPECT_EQ(seen(c.back, kHedgeRsaSign), asked_when_back.load()) << "sent again past its request's limit";
    } else {
      ASSERT_TRUE(signature.has_value()) << std::visit([](auto& e) { return e.to_string(); }, signature.error());
      EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
      EXPECT_EQ(seen(c.back, kHedgeRsaSign), asked_when_back.load() + (c.probed ? 2 : 1))
          << "not signed on the HSM that came back";
    }
    ops_host->selection = ConnectionSelectionSettings{.retries = 0};
    for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(runtime.run(connection_of(i)->reconnect(updater)));
  }
}

// The key's probe waits through an outage of every HSM and is made on the
// first that comes back, on its new link; the signature after it, built for
// the link before, is refused unsent, while another caller's signature is
// past its answer wait on that HSM, the only one usable: the HSM is suspected,
// and still serves the signature, as it serves a fresh request when it is
// the only holder, rather than the signature failing with the refusal the
// client made itself. The refused request never reaches an HSM.
TEST_F(SignatureHedgeTest, ASignatureBuiltForTheLinkBeforeGoesAgainToItsHsmWhileAnotherCallerFindsItSilent) {
  ops_host->options.validate_key_at_init = true;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  const HsmKey other_key = everywhere(kHedgeEcHandle);
  const Bytes input(51, 0x33);
  const std::string back = connection_of(0)->to_string();
  for (std::size_t i : {1, 2}) lose_link(i);
  sim->hsm(0).faults().hold_replies(Match::command(kHedgeRsaSign));
  std::atomic<int> waits{0};
  ops_host->selection.retries = 7;
  ops_host->selection.sleep = [&](std::chrono::nanoseconds) -> asio::awaitable<void> {
    if (waits++ != 0) co_return;
    auto reconnected = co_await connection_of(0)->reconnect(updater);
    EXPECT_TRUE(reconnected.has_value());
  };
  const std::size_t before = seen(0, kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)); });
  // The probe, lost with the link, then sent again on the new one, and held
  // there.
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before + 1));
  lose_link(0);
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before + 2));
  EXPECT_EQ(waits.load(), 1) << "the probe did not wait for an HSM";

  // Another caller's signature, which the HSM never answers.
  sim->hsm(0).faults().add({Match::command(kHedgeEcdsaSign), simulator::fault::NoReply{}, std::nullopt});
  auto other = TavrinSession::create(ops_host, ProviderSessionId{31}, core::SessionType::ReadWrite);
  const std::size_t other_before = seen(0, kHedgeEcdsaSign);
  auto other_signing = std::async(std::launch::async, [&] {
    return runtime.run(other->ecdsa_sign_one_chunk(other_key, Bytes(32, 0x5A))).has_value();
  });
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeEcdsaSign), other_before + 1));
  let_the_wait_pass();
  // Both past their wait, with no other HSM to go to.
  ASSERT_TRUE(capture.wait_for_prefix_count("No other HSM to send a signature that " + back + " left unanswered", 2));
  ASSERT_TRUE(suspected(0));

  // The probe's answer comes; the other caller's signature keeps the HSM
  // suspected while the signature goes.
  answer_again(0);
  const bool ended = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(suspected(0));
  lose_link(0);
  ASSERT_TRUE(ended) << "the signature still waits";
  auto signature = signing.get();
  if (!signature) FAIL() << std::visit([](auto& e) { return e.to_string(); }, signature.error());
  EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
  // The probe, its send on the new link and the signature's send there.
  EXPECT_EQ(seen(0, kHedgeRsaSign), before + 3);
  EXPECT_EQ(logged_count("Signature whose link to " + back + " was lost sent again to " + back), 2u)
      << logged_lines("Signature whose link to ");
  EXPECT_FALSE(other_signing.get()) << "the other caller's signature was answered";

  ops_host->selection = ConnectionSelectionSettings{.retries = 0};
  sim->hsm(0).faults().clear();
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(runtime.run(connection_of(i)->reconnect(updater)));
}

// An HSM back on a new link may hold another key under the handle (restored
// from another backup, or its key deleted and another put there): a
// signature with a key file's key whose links were all lost goes again only
// to an HSM that, asked over its new link, shows the key's half. When only
// that HSM comes back, the signature fails with its lost link; when another
// comes back with the key, it is made there. It never reaches the HSM that
// holds another key, whose signature the engine's check would refuse.
TEST_F(SignatureHedgeTest, ASignatureIsNotSentAgainToAnHsmBackOnANewLinkWithAnotherKeyUnderItsHandle) {
  ops_host->options.validate_key_at_init = false;
  ops_host->key_registry().settings.disable_key_availability_check = false;
  in_order();
  const core::BoxedKey bound = bound_file_rsa_key();
  ASSERT_NE(bound, nullptr);
  const core::Key& key = *bound;
  const Bytes input(51, 0x33);
  const auto other_pair = simulator::objects::crypto::generate_rsa(2048, Bytes{0x01, 0x00, 0x01});
  const std::string replaced = connection_of(0)->to_string();

  struct Case {
    const char* name;
    bool with_a_holder;  // the second HSM comes back too, with the key
  };
  bool first_case = true;
  for (const Case c : {Case{"only the HSM with another key comes back", false},
                       Case{"a holder of the key comes back beside it", true}}) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first_case, false)) {
      // Every HSM back, on a link of its own, holding the key again.
      put_key(0, kHedgeRsaHandle, rsa_key(true));
      for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(runtime.run(connection_of(i)->reconnect(updater)));
    }
    capture.clear();
    for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
    std::atomic<int> waits{0};
    std::array<std::atomic<std::size_t>, 2> seen_when_back{};
    ops_host->selection.retries = 7;
    // The HSMs come back before the first wait begins (on the runtime's other
    // threads), so that the caller, woken as the first is usable, finds them
    // all.
    ops_host->selection.sleep = [&, c](std::chrono::nanoseconds) {
      if (waits++ == 0) {
        // The first HSM comes back holding another key under the handle.
        put_key(0, kHedgeRsaHandle, rsa_key(true, other_pair));
        for (std::size_t i = 0; i < (c.with_a_holder ? 2u : 1u); ++i) {
          sim->hsm(i).faults().clear();
          EXPECT_TRUE(runtime.run(connection_of(i)->reconnect(updater)).has_value());
          seen_when_back[i] = seen(i, kHedgeRsaSign);
        }
      }
      return []() -> asio::awaitable<void> { co_return; }();
    };
    const auto before = counts(kHedgeRsaSign);
    auto signing =
        std::async(std::launch::async, [&] { return runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)); });
    ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
    for (std::size_t i : {2, 1, 0}) lose_link(i);
    const bool ended = signing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    for (std::size_t i = 0; i < 3; ++i) answer_again(i);
    ASSERT_TRUE(ended) << "the signature still waits";
    auto signature = signing.get();
    EXPECT_EQ(waits.load(), 1) << "the selection did not wait for an HSM";
    EXPECT_EQ(seen(0, kHedgeRsaSign), seen_when_back[0].load()) << "sent again to the HSM holding another key";
    EXPECT_TRUE(logged(log::Level::Info, "HSM " + replaced + " is left out of the holders of key "))
        << "the HSM back on a new link was not asked for the key's half";
    if (!c.with_a_holder) {
      ASSERT_FALSE(signature.has_value()) << "signed by the HSM holding another key";
      EXPECT_EQ(std::visit([](auto& e) { return e.to_string(); }, signature.error()),
                "Communication with the device was lost during the execution of the function.");
    } else {
      ASSERT_TRUE(signature.has_value()) << std::visit([](auto& e) { return e.to_string(); }, signature.error());
      EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
      EXPECT_EQ(seen(1, kHedgeRsaSign), seen_when_back[1].load() + 1) << "not signed on the holder that came back";
    }
    ops_host->selection = ConnectionSelectionSettings{.retries = 0};
  }
}

// Every HSM goes down one after the other while a signature with a key file's
// key waits for its answer, so that the look for an HSM to send it again to
// finds one still usable that then loses its link too: the one chosen, as it
// is chosen (its session is gone by the time it is read), or the only one
// left, not yet seen to hold the key, as it is asked for the key's half. The
// look is no answer while an HSM it looked at was lost under it: it looks
// again, finds none usable, waits for one as a fresh request does, and the
// signature is made on the HSM that comes back.
TEST_F(SignatureHedgeTest, ASignatureSentAgainAsTheHsmsGoDownOneByOneWaitsForTheOneThatComesBack) {
  ops_host->options.validate_key_at_init = false;
  ops_host->key_registry().settings.disable_key_availability_check = false;
  auto balancer = in_order();
  const HsmKey found(runtime.run(create_persistent_hsm_key(kHedgeRsaHandle, connection_of(0), std::nullopt)));
  auto bound = runtime.run(ops->bind_public_half(found, rsa_file_half(rsa_pair_.public_key)));
  ASSERT_TRUE(bound.has_value() && bound->key != nullptr);
  const core::Key& key = *bound->key;
  const Bytes input(51, 0x33);

  enum class Lost : std::uint8_t { AsChosen, AsAsked };
  struct Case {
    const char* name;
    Lost lost;
  };
  for (const Case c : {Case{"the HSM chosen loses its link as it is chosen", Lost::AsChosen},
                       Case{"the last usable HSM loses its link as it is asked for the key", Lost::AsAsked}}) {
    SCOPED_TRACE(c.name);
    // Every HSM seen to hold the key over its link; the third, connected
    // again, has not been asked yet when it is to be asked.
    ASSERT_TRUE(runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)).has_value());
    capture.clear();
    if (c.lost == Lost::AsAsked) {
      ASSERT_TRUE(runtime.run(connection_of(2)->reconnect(updater)));
      sim->hsm(2).faults().hold_replies(Match::command(kHedgeGetAllAttributes));
    }
    for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
    std::atomic<int> waits{0};
    std::atomic<std::size_t> seen_when_back{0};
    ops_host->selection.retries = 7;
    // The first HSM comes back as the first wait for a usable HSM begins.
    ops_host->selection.sleep = [&](std::chrono::nanoseconds) {
      if (waits++ == 0) {
        sim->hsm(0).faults().clear();
        EXPECT_TRUE(runtime.run(connection_of(0)->reconnect(updater)).has_value());
        seen_when_back = seen(0, kHedgeRsaSign);
      }
      return []() -> asio::awaitable<void> { co_return; }();
    };
    const auto before = counts(kHedgeRsaSign);
    auto signing =
        std::async(std::launch::async, [&] { return runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)); });
    ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
    if (c.lost == Lost::AsChosen) {
      balancer->close();
      lose_link(0);
      // The look found the second and third usable, and waits for the choice.
      ASSERT_TRUE(eventually([&] { return balancer->entered(); }));
      for (std::size_t i : {1, 2}) lose_link(i);
      balancer->open();
    } else {
      for (std::size_t i : {0, 1}) lose_link(i);
      // The look found the third alone, and asks it whether it holds the key.
      ASSERT_TRUE(capture.wait_for_prefix_count("Updating Key " + std::to_string(kHedgeRsaHandle), 1));
      lose_link(2);
    }
    const bool ended = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    for (std::size_t i = 0; i < 3; ++i) answer_again(i);
    ASSERT_TRUE(ended) << "the signature still waits";
    auto signature = signing.get();
    if (!signature) FAIL() << std::visit([](auto& e) { return e.to_string(); }, signature.error());
    EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
    EXPECT_EQ(waits.load(), 1) << "the selection did not wait for an HSM";
    EXPECT_EQ(seen(0, kHedgeRsaSign), seen_when_back.load() + 1) << "not signed on the HSM that came back";
    ops_host->selection = ConnectionSelectionSettings{.retries = 0};
    for (std::size_t i = 0; i < 3; ++i) {
      sim->hsm(i).faults().clear();
      ASSERT_TRUE(runtime.run(connection_of(i)->reconnect(updater)));
    }
  }
}

// The HSMs go down while a signature waits for the answer of the last one
// usable: the others are already lost when its answer wait ends, so the look
// for another holder finds none, and then its own link is lost (its close
// read late, the host starved). Nothing else was sent: it goes again as a
// send lost within its wait does, waits for a usable HSM, and is made on the
// one that comes back, the HSM that was silent or another.
TEST_F(SignatureHedgeTest, ASilentSignatureNothingRelievedWhoseLinkIsLostWaitsForTheHsmThatComesBack) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  const Bytes input(51, 0x33);
  const std::string silent = connection_of(0)->to_string();
  for (const std::size_t back : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE("HSM " + std::to_string(back) + " comes back");
    capture.clear();
    for (std::size_t i : {1, 2}) lose_link(i);
    sim->hsm(0).faults().hold_replies(Match::command(kHedgeRsaSign));
    std::atomic<int> waits{0};
    std::atomic<std::size_t> seen_when_back{0};
    ops_host->selection.retries = 7;
    ops_host->selection.sleep = [&, back](std::chrono::nanoseconds) {
      if (waits++ == 0) {
        sim->hsm(back).faults().clear();
        EXPECT_TRUE(runtime.run(connection_of(back)->reconnect(updater)).has_value());
        seen_when_back = seen(back, kHedgeRsaSign);
      }
      return []() -> asio::awaitable<void> { co_return; }();
    };
    const std::size_t before = seen(0, kHedgeRsaSign);
    auto signing =
        std::async(std::launch::async, [&] { return runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)); });
    ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before + 1));
    let_the_wait_pass();
    ASSERT_TRUE(
        capture.wait_for_prefix_count("No other HSM to send a signature that " + silent + " left unanswered", 1));
    lose_link(0);
    const bool ended = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    sim->hsm(0).faults().clear();
    sim->hsm(0).release_held_replies();
    ASSERT_TRUE(ended) << "the signature still waits";
    auto signature = signing.get();
    if (!signature) FAIL() << std::visit([](auto& e) { return e.to_string(); }, signature.error());
    EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
    EXPECT_EQ(waits.load(), 1) << "the selection did not wait for an HSM";
    EXPECT_EQ(seen(back, kHedgeRsaSign), seen_when_back.load() + 1) << "not signed on the HSM that came back";
    EXPECT_TRUE(logged(log::Level::Info, "Signature whose link to " + silent + " was lost sent again to " +
                                             connection_of(back)->to_string()));
    ops_host->selection = ConnectionSelectionSettings{.retries = 0};
    for (std::size_t i = 0; i < 3; ++i) {
      if (i != back) {
        ASSERT_TRUE(runtime.run(connection_of(i)->reconnect(updater)));
      }
    }
  }
}

// Every HSM goes down while a fresh signature's HSM is being chosen: the one
// chosen has lost its session by the time it is read. That is no answer
// either: the signature looks again, waits for a usable HSM, and is made on
// the one that comes back.
TEST_F(SignatureHedgeTest, ASignatureWhoseHsmIsLostAsItIsChosenWaitsForTheOneThatComesBack) {
  ops_host->options.validate_key_at_init = false;
  auto balancer = in_order();
  // Not a key file's: its route is chosen by the awaited choice.
  const HsmKey key = everywhere(kHedgeRsaHandle);
  const Bytes input(51, 0x33);
  std::atomic<int> waits{0};
  std::atomic<std::size_t> seen_when_back{0};
  ops_host->selection.retries = 7;
  ops_host->selection.sleep = [&](std::chrono::nanoseconds) {
    if (waits++ == 0) {
      EXPECT_TRUE(runtime.run(connection_of(0)->reconnect(updater)).has_value());
      seen_when_back = seen(0, kHedgeRsaSign);
    }
    return []() -> asio::awaitable<void> { co_return; }();
  };
  balancer->close();
  auto signing = std::async(std::launch::async, [&] { return runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)); });
  ASSERT_TRUE(eventually([&] { return balancer->entered(); }));
  for (std::size_t i = 0; i < 3; ++i) lose_link(i);
  balancer->open();
  const bool ended = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ASSERT_TRUE(ended) << "the signature still waits";
  auto signature = signing.get();
  if (!signature) FAIL() << std::visit([](auto& e) { return e.to_string(); }, signature.error());
  EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
  EXPECT_EQ(waits.load(), 1) << "the selection did not wait for an HSM";
  EXPECT_EQ(seen(0, kHedgeRsaSign), seen_when_back.load() + 1) << "not signed on the HSM that came back";
  ops_host->selection = ConnectionSelectionSettings{.retries = 0};
  for (std::size_t i = 1; i < 3; ++i) ASSERT_TRUE(runtime.run(connection_of(i)->reconnect(updater)));
}

// A fresh signature with a key file's key whose look-up asks the one usable
// HSM, connected again since it was seen to hold the key, as every HSM goes
// down: the ask gets no answer, and the key's handle comes from the HSMs seen
// to hold it before. The look-up then waits for a usable HSM, and the HSM
// that comes back, on another new link, is asked in turn and makes the
// signature, rather than the signature failing as if no usable HSM held the
// key; lost again as it is asked, it is waited for once more.
TEST_F(SignatureHedgeTest, AKeyFilesSignatureWhoseLookUpIsCaughtByAnOutageIsMadeOnTheHsmThatComesBack) {
  ops_host->options.validate_key_at_init = false;
  ops_host->key_registry().settings.disable_key_availability_check = false;
  in_order();
  const core::BoxedKey bound = bound_file_rsa_key();
  ASSERT_NE(bound, nullptr);
  const core::Key& key = *bound;
  const Bytes input(51, 0x33);
  struct Case {
    const char* name;
    int outages;  // how many times the HSM is lost as it is asked for the key
  };
  for (const Case c :
       {Case{"the HSM that comes back is asked", 1}, Case{"the HSM that comes back is lost again as it is asked", 2}}) {
    SCOPED_TRACE(c.name);
    for (std::size_t i : {1, 2}) lose_link(i);
    ASSERT_TRUE(runtime.run(connection_of(0)->reconnect(updater)));
    sim->hsm(0).faults().hold_replies(Match::command(kHedgeGetAllAttributes));
    const std::size_t asked = seen(0, kHedgeGetAllAttributes);
    std::atomic<int> waits{0};
    std::atomic<std::size_t> seen_when_back{0};
    ops_host->selection.retries = 7;
    // The HSM comes back as each wait for a usable HSM begins; the last time
    // its answers are no longer held.
    ops_host->selection.sleep = [&, outages = c.outages](std::chrono::nanoseconds) {
      if (++waits == outages) sim->hsm(0).faults().clear();
      EXPECT_TRUE(runtime.run(connection_of(0)->reconnect(updater)).has_value());
      seen_when_back = seen(0, kHedgeRsaSign);
      return []() -> asio::awaitable<void> { co_return; }();
    };
    auto signing =
        std::async(std::launch::async, [&] { return runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)); });
    for (int outage = 1; outage <= c.outages; ++outage) {
      ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeGetAllAttributes), asked + outage));
      lose_link(0);
    }
    const bool ended = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    answer_again(0);
    ASSERT_TRUE(ended) << "the signature still waits";
    auto signature = signing.get();
    if (!signature) FAIL() << std::visit([](auto& e) { return e.to_string(); }, signature.error());
    EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
    EXPECT_EQ(waits.load(), c.outages) << "the look-up did not wait for an HSM after each loss";
    EXPECT_EQ(seen(0, kHedgeRsaSign), seen_when_back.load() + 1) << "not signed on the HSM that came back";
    ops_host->selection = ConnectionSelectionSettings{.retries = 0};
    for (std::size_t i : {1, 2}) ASSERT_TRUE(runtime.run(connection_of(i)->reconnect(updater)));
  }
}

// A signature raced while its first HSM is set aside as slow: when the link
// of the HSM it was raced with is lost, the copy goes again to an HSM that
// holds no send of it, not to the set-aside one, whose send still waits
// there (the signature would take two of that HSM's answers and none of
// another's).
TEST_F(SignatureHedgeTest, ASignatureSentAgainAfterALostLinkGoesToNoHsmAnotherOfItsSendsWaitsOn) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  ASSERT_TRUE(connection_of(0)->answer_watch()->mark_slow(true, answer_clock->now()));
  for (std::size_t i : {0, 1}) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
  const auto before = counts(kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return refusal_of(key); });
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
  ASSERT_TRUE(sim->hsm(1).wait_for_requests(Match::command(kHedgeRsaSign), before[1] + 1));
  lose_link(1);
  // Sent again: to the third HSM, or to the first, which holds it already.
  ASSERT_TRUE(eventually([&] { return seen(2, kHedgeRsaSign) > before[2] || seen(0, kHedgeRsaSign) > before[0] + 1; }));
  const auto sent = counts(kHedgeRsaSign);
  for (std::size_t i : {0, 1}) answer_again(i);
  EXPECT_EQ(signing.get(), "");
  EXPECT_EQ(sent, (std::array<std::size_t, 3>{before[0] + 1, before[1] + 1, before[2] + 1}));
  const std::string first = connection_of(0)->to_string();
  const std::string raced = connection_of(1)->to_string();
  const std::string third = connection_of(2)->to_string();
  EXPECT_TRUE(logged(log::Level::Info, "Signature to " + first + ", set aside as slow, raced with " + raced));
  EXPECT_TRUE(logged(log::Level::Info, "Signature whose link to " + raced + " was lost sent again to " + third));
  ASSERT_TRUE(runtime.run(connection_of(1)->reconnect(updater)));
}

// A signature its first HSM left unanswered, sent on to a second, which the
// first then refuses: when the second's link is lost, the refusal is the
// answer and nothing is sent again, whether it came before the link was
// lost (then no holder is looked for) or while a holder was being chosen to
// send it again.
TEST_F(SignatureHedgeTest, ARefusalBeforeALostLinkIsTheAnswerAndNothingIsSentAgain) {
  ops_host->options.validate_key_at_init = false;
  const HsmKey key = everywhere(kHedgeRsaHandle);
  constexpr std::uint32_t kRefusal = 281;
  hsm(0).refusals().refuse(Match::command(kHedgeRsaSign), kRefusal);
  in_order();
  const std::string refused = refusal_of(key);
  ASSERT_NE(refused, "");

  for (const bool while_chosen : {false, true}) {
    SCOPED_TRACE(while_chosen ? "the refusal came while a holder was chosen" : "the refusal came first");
    capture.clear();
    auto balancer = in_order();
    hsm(0).refusals().refuse(Match::command(kHedgeRsaSign), kRefusal);
    for (std::size_t i : {0, 1}) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
    const auto before = counts(kHedgeRsaSign);
    auto signing = std::async(std::launch::async, [&] { return refusal_of(key); });
    ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
    let_the_wait_pass();
    ASSERT_TRUE(sim->hsm(1).wait_for_requests(Match::command(kHedgeRsaSign), before[1] + 1));
    const std::string answered = "HSM " + connection_of(0)->to_string() + " answered after ";
    if (while_chosen) {
      balancer->close();
      lose_link(1);
      ASSERT_TRUE(eventually([&] { return balancer->entered(); }));
      answer_again(0);
      ASSERT_TRUE(capture.wait_for_prefix_count(answered, 1));
      balancer->open();
    } else {
      answer_again(0);
      ASSERT_TRUE(capture.wait_for_prefix_count(answered, 1));
      // Closed, so that a look for a holder to send it again would stay.
      balancer->close();
      lose_link(1);
      ASSERT_TRUE(eventually([&] {
        return balancer->entered() || signing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      }));
      EXPECT_FALSE(balancer->entered()) << "a holder was looked for after the refusal";
      balancer->open();
    }
    EXPECT_EQ(signing.get(), refused);
    EXPECT_EQ(counts(kHedgeRsaSign), (std::array<std::size_t, 3>{before[0] + 1, before[1] + 1, before[2]}))
        << "sent again after a refusal";
    answer_again(1);
    ASSERT_TRUE(runtime.run(connection_of(1)->reconnect(updater)));
  }
}

// A signature left unanswered past its wait whose link is then lost: the
// line its end writes names the failure, and does not tell of an HSM that
// gets signatures again, which a lost one does not.
TEST_F(SignatureHedgeTest, AnOverdueSignatureWhoseLinkIsLostIsLoggedAsFailed) {
  std::size_t silent = 0;
  leave_a_signature_overdue(silent);
  if (HasFatalFailure()) return;
  const std::string name = connection_of(silent)->to_string();
  lose_link(silent);
  ASSERT_TRUE(capture.wait_for_prefix_count(
      "HSM " + name + " did not answer the signature it had left unanswered: it failed after ", 1));
  EXPECT_TRUE(logged(log::Level::Info,
                     "HSM " + name + " did not answer the signature it had left unanswered: it failed after "));
  EXPECT_FALSE(logged(log::Level::Info, "HSM " + name + " ", "it gets signatures again"));
  sim->hsm(silent).faults().clear();
}

// The same signature's link failed by the engine's stop (its runtime's
// wind-down) instead: the stop's failure, no news of the HSM, is told at
// DEBUG.
TEST_F(SignatureHedgeTest, AnOverdueSignatureWhoseLinkTheStopFailsIsToldAtDebug) {
  std::size_t silent = 0;
  leave_a_signature_overdue(silent);
  if (HasFatalFailure()) return;
  const std::string name = connection_of(silent)->to_string();
  (void)runtime.run(link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."},
                                          std::chrono::nanoseconds(0)));
  const std::string line = "HSM " + name + " did not answer the signature it had left unanswered: it failed after ";
  ASSERT_TRUE(capture.wait_for_prefix_count(line, 1));
  EXPECT_TRUE(logged(log::Level::Debug, line));
  EXPECT_FALSE(logged(log::Level::Info, line));
  sim->hsm(silent).faults().clear();
}

// The links' reply deadlines on a clock the test moves as well.
class SignatureOnLinkClockTest : public SignatureHedgeTest {
 protected:
  SignatureOnLinkClockTest() {
    tune_pool = [this](ConnectionPoolSettings& settings) { settings.timings.connect.link.clock = link_clock; };
  }
  // Moves the links' clock past HSM `index`'s request limit until `ended`
  // is ready: each link whose sweep then wakes later than the late wake's
  // threshold past its alarm puts what came due off once, by the grace.
  template <class T>
  void let_the_request_limit_pass(std::size_t index, std::future<T>& ended) {
    link_clock->advance(connection_of(index)->request_timeout());
    for (int round = 0; round < 1000; ++round) {
      if (ended.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) return;
      link_clock->advance(link::kReplyDeadlinesLateWake.grace());
    }
    ADD_FAILURE() << "nothing ended past the request's limit";
  }
  const std::shared_ptr<quillon::testing::ManualClock> link_clock = std::make_shared<quillon::testing::ManualClock>();
};

// A signature its HSM left unanswered past its wait, that nothing else can
// make, ends with its request's time limit on the link: the line its end
// writes names that failure whole, as the caller gets it, not a failure
// read after it went to the caller.
TEST_F(SignatureOnLinkClockTest, AnOverdueSignatureThatTimesOutIsLoggedWithItsTimeout) {
  ops_host->options.validate_key_at_init = false;
  const std::size_t only = order[1];
  const HsmKey key = session_key_on(only);
  sim->hsm(only).faults().hold_replies(Match::command(kHedgeRsaSign));
  const std::size_t before = seen(only, kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return refusal_of(key); });
  ASSERT_TRUE(sim->hsm(only).wait_for_requests(Match::command(kHedgeRsaSign), before + 1));
  let_the_wait_pass();
  const std::string name = connection_of(only)->to_string();
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name + " has left a signature", 1));
  let_the_request_limit_pass(only, signing);
  const std::string refusal = signing.get();
  EXPECT_NE(refusal.find("Timeout"), std::string::npos) << refusal;
  const std::string line = "HSM " + name + " did not answer the signature it had left unanswered: it failed after ";
  ASSERT_TRUE(capture.wait_for_prefix_count(line, 1));
  EXPECT_EQ(logged_lines(line), line + ms_text(kAnswerWaitCeiling) +
                                    ": Timeout while talking to the HSM. Timeout trying to handle the request. "
                                    "Error: Timeout trying to receive response from server\n");
  sim->hsm(only).faults().clear();
}

TEST_F(SignatureHedgeTest, ASessionKeysSignatureWaitsForItsOwnHsm) {
  ops_host->options.validate_key_at_init = false;
  const std::size_t only = order[1];
  const HsmKey key = session_key_on(only);
  sim->hsm(only).faults().hold_replies(Match::command(kHedgeRsaSign));
  const auto before = counts(kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return sign_rsa(key); });
  ASSERT_TRUE(sim->hsm(only).wait_for_requests(Match::command(kHedgeRsaSign), before[only] + 1));
  let_the_wait_pass();
  // Suspected, so that other keys' signatures avoid it, and still waited for.
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + connection_of(only)->to_string() + " has left a signature", 1));
  EXPECT_TRUE(suspected(only));
  sim->hsm(only).faults().clear();
  sim->hsm(only).release_held_replies();
  ASSERT_TRUE(signing.get());
  EXPECT_EQ(seen_anywhere(kHedgeRsaSign) - (before[0] + before[1] + before[2]), 1u);
  EXPECT_FALSE(suspected(only));
}

// A signature that uses up a quorum approval: the approval's tokens are
// held by every HSM, but only the HSM that signs uses them up, so the
// signature is never sent to another one, however long its own HSM keeps
// silent, nor raced with another while its HSM is set aside as slow. Its
// link lost, it fails with the lost link: the HSM may have used the
// approval up before the link went, and no other HSM may carry it out.
TEST_F(SignatureHedgeTest, AnApprovedSignatureGoesNowhereElseWhenItsHsmIsSilentSetAsideOrLost) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  TestSigner officer;
  constexpr std::uint8_t kKeyUse = 5;
  for (std::size_t i = 0; i < 3; ++i) {
    users::add_user(hsm(i), "officer", users::kCryptoOfficer, "officer-pass");
    hsm(i).with_state([&](simulator::DeviceState& state) {
      state.users->find("officer")->quorum_public_key = officer.public_key_der();
      state.users->m_values[kKeyUse] = 1;
    });
  }
  // One key-use token per HSM, as each HSM issues it, signed by the officer.
  Bytes tokens;
  for (std::uint32_t node = 1; node <= 3; ++node) {
    Bytes token(80, 0);
    token[1] = 0x21;
    token[3] = kKeyUse;
    for (int i = 0; i < 4; ++i) token[4 + i] = static_cast<std::uint8_t>(node >> (24 - 8 * i));
    tokens.insert(tokens.end(), token.begin(), token.end());
  }
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(tokens.data(), tokens.size(), digest.data());
  core::QuorumApproval approval{tokens, {}};
  approval.signatures.push_back(core::QuorumSignature{"officer", core::Role::Admin(), officer.sign(digest)});
  const HsmKey key = everywhere(kHedgeRsaHandle);
  // The ordered balancer sends it to the first HSM.
  const std::string name = connection_of(0)->to_string();

  enum class Fault { Silent, SetAside, LinkLost };
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"its HSM is silent", Fault::Silent},
      {"its HSM is set aside as slow", Fault::SetAside},
      {"its HSM's link is lost while the signature waits", Fault::LinkLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    if (c.fault == Fault::SetAside) {
      ASSERT_TRUE(connection_of(0)->answer_watch()->mark_slow(true, answer_clock->now()));
    }
    sim->hsm(0).faults().hold_replies(Match::command(kHedgeRsaSign));
    const auto before = counts(kHedgeRsaSign);
    auto streams = runtime.run(ops->rsa_pkcs_sign(key, std::nullopt, approval));
    ASSERT_TRUE(streams) << streams.error().to_string();
    auto [input, output] = std::move(*streams).streams();
    input.send(Bytes(51, 0x33));
    input.close();
    auto signing = std::async(std::launch::async, [&] {
      return runtime.run([](auto out) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> items;
        for (;;) {
          auto next = co_await out.recv();
          if (!next) break;
          // An item that failed (its error), one still in progress, or the
          // signature.
          if (!*next) {
            items.push_back(next->error().to_string());
          } else if (auto* signature = (*next)->signature(); signature == nullptr) {
            items.push_back("in progress");
          } else {
            items.push_back(*signature && (*signature)->size() == 256 ? "signature" : "no signature");
          }
        }
        co_return items;
      }(std::move(output)));
    });
    ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
    if (c.fault == Fault::Silent) {
      let_the_wait_pass();
      // Suspected, so that other signatures avoid it, and still waited for.
      ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name + " has left a signature", 1));
      EXPECT_TRUE(suspected(0));
      EXPECT_EQ(signing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
    if (c.fault == Fault::LinkLost) {
      // The other HSMs answer at once: a copy sent to one would sign.
      lose_link(0);
    } else {
      answer_again(0);
    }
    const auto items = signing.get();
    ASSERT_EQ(items.size(), 2u);  // the update's, then the signature's
    EXPECT_EQ(items.front(), "in progress");
    EXPECT_EQ(items.back(), c.fault == Fault::LinkLost
                                ? "Communication with the device was lost during the execution of the function."
                                : "signature");
    EXPECT_EQ(seen_anywhere(kHedgeRsaSign) - (before[0] + before[1] + before[2]), 1u);
    EXPECT_FALSE(logged(log::Level::Info, "Signature left unanswered by "));
    EXPECT_FALSE(logged(log::Level::Info, "Signature to "));
    EXPECT_FALSE(logged(log::Level::Info, "Signature whose link to "));
    connection_of(0)->answer_watch()->mark_slow(false, answer_clock->now());
  }
  answer_again(0);
  ASSERT_TRUE(runtime.run(connection_of(0)->reconnect(updater)));
}

// The other HSM's refusal does not end the race while the silent HSM may
// still sign; once nothing else can answer, the refusal is the answer.
TEST_F(SignatureHedgeTest, ARefusalFromTheHedgesHsmWaitsForTheSilentHsmsSignature) {
  ops_host->options.validate_key_at_init = false;
  const HsmKey key = everywhere(kHedgeRsaHandle);
  struct Case {
    const char* name;
    bool silent_signs;  // else its link is lost
  };
  for (const Case c : {Case{"the silent HSM signs", true}, Case{"the silent HSM's link is lost", false}}) {
    SCOPED_TRACE(c.name);
    capture.clear();
    for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
    const auto before = counts(kHedgeRsaSign);
    std::string refused;
    auto signing = std::async(std::launch::async, [&] {
      auto signature = runtime.run(ops->rsa_pkcs_sign_one_chunk(key, Bytes(51, 0x33)));
      if (!signature) refused = std::visit([](auto& e) { return e.to_string(); }, signature.error());
      return signature.has_value() && signature->size() == 256;
    });
    std::optional<std::size_t> silent;
    ASSERT_TRUE(eventually([&] { return (silent = first_to_see(kHedgeRsaSign, before)).has_value(); }));
    // The others refuse the signature: their copy of the key may not sign.
    for (std::size_t i = 0; i < 3; ++i) {
      if (i == *silent) continue;
      sim->hsm(i).faults().clear();
      put_key(i, kHedgeRsaHandle, rsa_key(false));
    }
    let_the_wait_pass();
    // The hedge's refusal has come (on a build where it ended the race, the
    // signature has failed by now).
    ASSERT_TRUE(eventually([&] {
      return logged(log::Level::Debug, "HSM ", "refused a signature that another attempt may still make") ||
             signing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    if (c.silent_signs) {
      sim->hsm(*silent).faults().clear();
      sim->hsm(*silent).release_held_replies();
      EXPECT_TRUE(signing.get()) << refused;
    } else {
      auto connection = connection_of(*silent);
      auto live = runtime.run(connection->hsm_connection_internal());
      ASSERT_TRUE(live);
      runtime.run(connection->to_disconnected(StateUpdater{}));
      (*live)->mark_disconnected();
      live->reset();
      ASSERT_FALSE(signing.get());
      // The HSM's refusal, not the lost link, is what the caller learns.
      EXPECT_NE(refused.find("not set to allow"), std::string::npos) << refused;
      sim->hsm(*silent).faults().clear();
    }
    EXPECT_EQ(seen_anywhere(kHedgeRsaSign) - (before[0] + before[1] + before[2]), 2u);
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kHedgeRsaHandle, rsa_key(true));
  }
}

// One HSM answers every other signature 90 ms late on the answer clock (the
// test holds its replies, moves the clock and lets them go), the others at
// once: once its recent answers show it, it is set aside. Its trickle, one
// request every 2 s, is raced with another holder from the start, so no
// caller waits for it (the test lets its replies go only once the caller has
// its signature, with the key's probe too), and its answers, still timed,
// keep it set aside while every other one is late. Fast again, it is taken
// back once the hold has passed and 4 answers in a row came within the
// limit, and takes its share again: one set-aside, one take-back.
TEST_F(SignatureHedgeTest, AnHsmLateOnEveryOtherAnswerIsSetAsideItsTrickleRacedAndTakenBackWithoutFlapping) {
  struct Case {
    const char* name;
    bool probe;  // the key's probe goes before each signature
    std::uint64_t handle;
    std::uint16_t opcode;
    bool (SignatureHedgeTest::*sign)(const HsmKey&);
    std::size_t slow;  // in the pool's order
  };
  const Case cases[] = {
      {"RSA, one exchange a signature", false, kHedgeRsaHandle, kHedgeRsaSign, &SignatureHedgeTest::sign_rsa, 1},
      {"ECDSA with the key's probe", true, kHedgeEcHandle, kHedgeEcdsaSign, &SignatureHedgeTest::sign_ecdsa, 2},
  };
  constexpr auto kLate = std::chrono::milliseconds(90);
  const auto trickle_every = LoadBalancerSettings{}.slow_trickle_every;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    ops_host->options.validate_key_at_init = c.probe;
    const HsmKey key = everywhere(c.handle);
    const std::size_t slow = order[c.slow];
    const std::string name = connection_of(slow)->to_string();
    auto& faults = sim->hsm(slow).faults();
    faults.hold_replies(Match::command(c.opcode));
    auto set_aside = [&] { return connection_of(slow)->answer_watch()->set_aside_as_slow(); };
    auto choose = [&] {
      runtime.run(ops_host->balancer->get_connection({connection_of(0), connection_of(1), connection_of(2)}));
    };

    // Until it is set aside, its callers wait for it: each exchange it gets
    // is answered late, then on time, in turn.
    std::size_t answered = seen(slow, c.opcode);
    bool late = true;
    for (int i = 0; i < 200 && !set_aside(); ++i) {
      auto signing = std::async(std::launch::async, [&] { return (this->*c.sign)(key); });
      ASSERT_TRUE(eventually([&] {
        if (seen(slow, c.opcode) > answered) {
          ++answered;
          if (late) answer_clock->advance(kLate);
          late = !late;
          sim->hsm(slow).release_held_replies();
        }
        return signing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      }));
      ASSERT_TRUE(signing.get());
    }
    ASSERT_TRUE(set_aside());
    EXPECT_TRUE(logged(log::Level::Info, "HSM " + name + " is set aside as slow: 4 of its last "));

    // A request of its trickle: the caller has its signature while the slow
    // HSM still holds its replies, which are read and timed once they come.
    const std::size_t exchanges = c.probe ? 2 : 1;
    std::size_t trickles = 0;
    const std::string dropped = "A late answer of " + name + " to a signature that ";
    auto trickle = [&](bool quick) {
      answer_clock->advance(trickle_every);
      const std::size_t before = seen(slow, c.opcode);
      auto signing = std::async(std::launch::async, [&] { return (this->*c.sign)(key); });
      const bool free = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      if (!free) {
        faults.clear();
        sim->hsm(slow).release_held_replies();
      }
      ASSERT_TRUE(free) << "a caller waited for the HSM set aside";
      ASSERT_TRUE(signing.get());
      ASSERT_TRUE(sim->hsm(slow).wait_for_requests(Match::command(c.opcode), before + exchanges));
      ++trickles;
      if (!quick) answer_clock->advance(kLate);
      sim->hsm(slow).release_held_replies();
      ASSERT_TRUE(capture.wait_for_prefix_count(dropped, trickles * exchanges));
      choose();
    };
    // Late on every other one: never 4 quick answers in a row.
    for (int i = 0; i < 6; ++i) {
      ASSERT_NO_FATAL_FAILURE(trickle(i % 2 == 1));
      EXPECT_TRUE(set_aside());
    }
    // Fast again: back once the hold is over and 4 answers in a row were
    // quick.
    for (int i = 0; i < 8 && set_aside(); ++i) ASSERT_NO_FATAL_FAILURE(trickle(true));
    EXPECT_FALSE(set_aside());
    EXPECT_TRUE(logged(log::Level::Info, "HSM " + name + " answered in 0ms: it is no longer set aside as slow"));
    EXPECT_EQ(logged_count("Signature to " + name + ", set aside as slow, raced with "), trickles * exchanges);
    EXPECT_EQ(logged_count("HSM " + name + " is set aside as slow"), 1u);
    EXPECT_EQ(logged_count("HSM " + name + " answered in "), 1u);

    // Its share again: a third of 200 one-in-three draws, with room for
    // chance (both bounds are more than four standard deviations away).
    faults.clear();
    const std::size_t recovered = seen(slow, c.opcode);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE((this->*c.sign)(key));
    const std::size_t share = (seen(slow, c.opcode) - recovered) / exchanges;
    EXPECT_GE(share, 40u);
    EXPECT_LE(share, 100u);
    EXPECT_EQ(logged_count("Signature to "), trickles * exchanges);
    // Answering late is no fault, and no signature waited for a hedge.
    EXPECT_FALSE(logged(log::Level::Info, "Signature left unanswered by "));
    const auto events = capture.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.level >= log::Level::Warn; }),
              0);
  }
}

// One HSM down, one set aside as slow and prompt again at its trickle, and
// the third, the only one serving, turning slow (90 ms late on every answer,
// within its answer wait, so nothing is hedged): the HSM set aside serves in
// its place once the slow one's answers would set it aside against it, and
// it was seen to answer at once while the slow one's answer was awaited (a
// request of its trickle raced with the slow one, whose caller has the
// prompt answer, until its last 8 were quick), as soon as the rule sets
// aside a slow HSM while another serves promptly (the slow rule's usual cost:
// here 4 callers held by a late answer), rather than once its hold is over
// while every caller waits for the slow one. Both cases through the
// cluster's balancer, one caller signing in series.
TEST_F(SignatureHedgeTest, AnHsmSetAsideAndPromptAgainServesOnceTheOneServingTurnsSlow) {
  ops_host->options.validate_key_at_init = false;
  const HsmKey key = everywhere(kHedgeRsaHandle);
  constexpr auto kLate = std::chrono::milliseconds(90);
  constexpr std::size_t kDown = 1;
  constexpr std::size_t kPrompt = 0;
  constexpr std::size_t kTurnsSlow = 2;
  const LoadBalancerSettings settings;
  AnswerWatch& prompt = *connection_of(kPrompt)->answer_watch();
  AnswerWatch& turns_slow = *connection_of(kTurnsSlow)->answer_watch();
  // The watches' tasks run when the test polls them, each time the answer
  // clock moves and each time a signature is sent, so that none lags behind
  // the clock (a task the clock has left far behind takes the host for
  // having been away, and the answer for none of the HSM's).
  boost::asio::io_context& task_context = polled_by_the_test();
  for (AnswerWatch* watch : {&prompt, &turns_slow}) watch->watch(task_context.get_executor(), answer_clock->now(), {});
  task_context.poll();
  auto advance = [&](std::chrono::nanoseconds by) {
    answer_clock->advance(by);
    task_context.poll();
  };
  lose_link(kDown);
  struct Case {
    const char* name;
    bool set_aside;  // the prompt HSM is set aside, and prompt again at its trickle
  };
  std::optional<std::size_t> usual_cost;
  for (const Case c : {Case{"the other prompt and serving: the usual cost", false},
                       Case{"the other set aside and prompt again", true}}) {
    SCOPED_TRACE(c.name);
    capture.clear();
    advance(settings.slow.memory * 2);
    for (std::size_t i : {kPrompt, kTurnsSlow}) {
      connection_of(i)->answer_watch()->mark_slow(false, answer_clock->now());
      for (std::size_t n = 0; n < kRecentAnswers; ++n) connection_of(i)->answer_watch()->record_reply_time({});
    }
    if (c.set_aside) {
      ASSERT_TRUE(prompt.mark_slow(true, answer_clock->now()));
      // Its trickle, raced with the one serving: both answer at once, and
      // the race's loser's answer is timed before the clock moves again.
      advance(settings.slow_trickle_every);
      ASSERT_TRUE(sign_rsa(key));
      task_context.poll();
      EXPECT_EQ(logged_count("Signature to " + connection_of(kPrompt)->to_string() +
                             ", set aside as slow, raced with " + connection_of(kTurnsSlow)->to_string()),
                1u);
      ASSERT_TRUE(capture.wait_for_prefix_count("A late answer of ", 1));
      ASSERT_EQ(prompt.recent_answers().count, 1u);
    }
    // Late from here on: each caller it is given waits for its late answer,
    // but for a request of the prompt one's trickle raced with it, whose
    // caller has the prompt one's answer first.
    sim->hsm(kTurnsSlow).faults().hold_replies(Match::command(kHedgeRsaSign));
    const std::string raced =
        "Signature to " + connection_of(kPrompt)->to_string() + ", set aside as slow, raced with ";
    const std::string dropped = "A late answer of " + connection_of(kTurnsSlow)->to_string() + " to a signature that ";
    const std::size_t dropped_before = logged_count(dropped);
    std::size_t late_answers = 0;
    std::size_t callers_held = 0;
    std::size_t copies = 0;
    for (int i = 0; i < 40 && !turns_slow.set_aside_as_slow(); ++i) {
      const std::size_t before = seen(kTurnsSlow, kHedgeRsaSign);
      const std::size_t races = logged_count(raced);
      auto signing = std::async(std::launch::async, [&] { return sign_rsa(key); });
      ASSERT_TRUE(eventually([&] {
        return seen(kTurnsSlow, kHedgeRsaSign) > before ||
               signing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      }));
      // The race is told before either request goes.
      if (logged_count(raced) > races) {
        // The prompt one's answer first; the copy's comes late.
        ASSERT_TRUE(signing.get());
        ASSERT_TRUE(sim->hsm(kTurnsSlow).wait_for_requests(Match::command(kHedgeRsaSign), before + 1));
        task_context.poll();
        advance(kLate);
        sim->hsm(kTurnsSlow).release_held_replies();
        ++late_answers;
        ASSERT_TRUE(capture.wait_for_prefix_count(dropped, dropped_before + ++copies));
      } else {
        task_context.poll();
        if (seen(kTurnsSlow, kHedgeRsaSign) > before) {
          advance(kLate);
          sim->hsm(kTurnsSlow).release_held_replies();
          ++late_answers;
          ++callers_held;
        }
        ASSERT_TRUE(signing.get());
      }
    }
    answer_again(kTurnsSlow);
    ASSERT_TRUE(turns_slow.set_aside_as_slow())
        << late_answers << " late answers, " << callers_held << " callers held, and it still serves";
    EXPECT_FALSE(prompt.set_aside_as_slow());
    EXPECT_EQ(logged_count("Signature left unanswered by "), 0u);
    if (!c.set_aside) {
      usual_cost = callers_held;
      EXPECT_EQ(callers_held, settings.slow.late_answers);
      continue;
    }
    ASSERT_TRUE(usual_cost.has_value());
    EXPECT_LE(callers_held, *usual_cost);
    EXPECT_EQ(logged_count("HSM " + connection_of(kPrompt)->to_string() +
                           " answered in 0ms: it is no longer set aside as slow (before its hold of 6000ms: the HSMs "
                           "that would serve instead answer later than 50ms)"),
              1u);
    // Its late answers: those that held a caller, and each copy of a request
    // of the prompt one's trickle (its 8 quick answers in a row take 7 of
    // them).
    EXPECT_EQ(copies, kRecentAnswers - 1);
    const std::string set_aside_line = "HSM " + connection_of(kTurnsSlow)->to_string() + " is set aside as slow";
    EXPECT_EQ(logged_count(set_aside_line + ": " + std::to_string(std::min(late_answers, kRecentAnswers)) +
                           " of its last 8 answers took more than 50ms (an HSM set aside, which serves in its place, "
                           "answered in 0ms), 0 and 0 earlier in the last 2000ms more than 100ms, 0 and 0 more than "
                           "200ms;"),
              1u)
        << late_answers << " late answers; " << logged_lines(set_aside_line)
        << logged_lines("HSM " + connection_of(kPrompt)->to_string());
    // The one back serves.
    const std::size_t there = seen(kPrompt, kHedgeRsaSign);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(sign_rsa(key));
    EXPECT_EQ(seen(kPrompt, kHedgeRsaSign), there + 4);
  }
  task_context.poll();
}

// A set-aside HSM that still holds the request of its trickle past the limit
// (50 ms), but within its answer wait (100 ms, so it is not suspected), is
// not taken back, though its hold is over and its last 4 answers were quick:
// the answer it owes is late already. Once that answer has come (late) and 4
// quick ones after it, it is.
TEST_F(SignatureHedgeTest, ASetAsideHsmThatOwesItsTricklesAnswerPastTheLimitIsNotTakenBack) {
  ops_host->options.validate_key_at_init = false;
  const HsmKey key = everywhere(kHedgeRsaHandle);
  const std::size_t slow = order[1];
  AnswerWatch& watch = *connection_of(slow)->answer_watch();
  const std::string name = connection_of(slow)->to_string();
  const LoadBalancerSettings settings;
  auto choose = [&] {
    runtime.run(ops_host->balancer->get_connection({connection_of(0), connection_of(1), connection_of(2)}));
  };
  // Every HSM answers at once (the limit is the floor, 50 ms); the slow one
  // is set aside, and quick again since.
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t n = 0; n < kRecentAnswers; ++n) connection_of(i)->answer_watch()->record_reply_time({});
  }
  ASSERT_TRUE(watch.mark_slow(true, answer_clock->now()));
  for (std::size_t n = 0; n < settings.slow.quick_answers; ++n) watch.record_reply_time(std::chrono::milliseconds(1));

  // A request of its trickle, raced: the caller has its signature while the
  // slow HSM holds its reply.
  constexpr auto kOwed = std::chrono::milliseconds(60);
  sim->hsm(slow).faults().hold_replies(Match::command(kHedgeRsaSign));
  answer_clock->advance(settings.slow.hold - kOwed);
  const std::size_t before = seen(slow, kHedgeRsaSign);
  ASSERT_TRUE(sign_rsa(key));
  ASSERT_TRUE(sim->hsm(slow).wait_for_requests(Match::command(kHedgeRsaSign), before + 1));
  EXPECT_EQ(logged_count("Signature to " + name + ", set aside as slow, raced with "), 1u);
  EXPECT_TRUE(watch.owed_since().has_value());

  // The hold is over, 4 quick answers since: it still owes one.
  EXPECT_EQ(watch.answer_wait(), kAnswerWaitFloor);
  answer_clock->advance(kOwed);
  choose();
  EXPECT_FALSE(watch.suspected());
  EXPECT_TRUE(watch.set_aside_as_slow());
  // Its answer comes, late: it stays set aside until 4 quick ones follow.
  answer_again(slow);
  ASSERT_TRUE(capture.wait_for_prefix_count("A late answer of " + name + " to a signature that ", 1));
  EXPECT_EQ(watch.owed_since(), std::nullopt);
  choose();
  EXPECT_TRUE(watch.set_aside_as_slow());
  for (std::size_t n = 0; n < settings.slow.quick_answers; ++n) watch.record_reply_time(std::chrono::milliseconds(1));
  choose();
  EXPECT_FALSE(watch.set_aside_as_slow());
  EXPECT_EQ(logged_count("HSM " + name + " answered in 1ms: it is no longer set aside as slow"), 1u);
}

// One caller signing in series with the key check on, as a server's worker
// does (one choice per signing, then the key's probe and the signature to the
// HSM it chose), and an HSM taken back while it is 1 s late on every answer.
// The first probe it is given holds the caller for its answer wait (100 ms,
// from the quick answers that brought it back) and goes to another HSM; the
// signature after it goes elsewhere at once. No choice reads the HSM while
// its request is past the limit and within the wait (the only caller waits),
// and once the wait is over it is suspected, which keeps it out of the
// choices and out of the set-aside's judgement: it is set aside again only at
// the first choice after its late answer came, a line naming that answer's
// time. The cost: one hedge, one caller held for the answer wait.
TEST_F(SignatureHedgeTest, OneCallerInSeriesSetsAsideAnHsmTakenBackWhileLateOnceItsLateAnswerCame) {
  ops_host->options.validate_key_at_init = true;
  const HsmKey key = everywhere(kHedgeEcHandle);
  const std::size_t slow = order[1];
  AnswerWatch& watch = *connection_of(slow)->answer_watch();
  const std::string name = connection_of(slow)->to_string();
  const LoadBalancerSettings settings;
  constexpr auto kLate = std::chrono::milliseconds(1000);
  // Every HSM answers at once (the limit is the floor, 50 ms). The slow one
  // was set aside for answers a second late, which took its answer wait to
  // the ceiling; its hold is over, and the 4 answers of its trickle since
  // were quick.
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t n = 0; n < kRecentAnswers; ++n) connection_of(i)->answer_watch()->record_reply_time({});
  }
  for (std::size_t n = 0; n < kRecentAnswers; ++n) watch.record_reply_time(kLate);
  ASSERT_EQ(watch.answer_wait(), kAnswerWaitCeiling);
  ASSERT_TRUE(watch.mark_slow(true, answer_clock->now()));
  for (std::size_t n = 0; n < settings.slow.quick_answers; ++n) watch.record_reply_time(std::chrono::milliseconds(1));
  answer_clock->advance(settings.slow.hold);
  // Late again from here on.
  sim->hsm(slow).faults().hold_replies(Match::command(kHedgeEcdsaSign));

  // The first signing's choice takes it back; the signings go where their
  // choices send them until one goes to it (a third of them, at random).
  std::future<bool> held;
  const std::size_t before = seen(slow, kHedgeEcdsaSign);
  for (int i = 0; i < 64 && !held.valid(); ++i) {
    auto signing = std::async(std::launch::async, [&] { return sign_ecdsa(key); });
    bool given = false;
    ASSERT_TRUE(eventually([&] {
      given = seen(slow, kHedgeEcdsaSign) > before;
      return given || signing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    if (given) {
      held = std::move(signing);
    } else {
      ASSERT_TRUE(signing.get());
    }
  }
  ASSERT_TRUE(held.valid()) << "no signing went to the HSM taken back";
  EXPECT_EQ(logged_count("HSM " + name + " answered in 1ms: it is no longer set aside as slow"), 1u);
  EXPECT_EQ(watch.answer_wait(), kAnswerWaitFloor);

  // Its answer wait over, the probe goes elsewhere and the signing ends.
  answer_clock->advance(kAnswerWaitFloor);
  const bool answered = held.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!answered) answer_again(slow);
  ASSERT_TRUE(answered) << "the caller waited past the answer wait of the HSM taken back";
  ASSERT_TRUE(held.get());
  EXPECT_TRUE(watch.suspected());
  EXPECT_FALSE(watch.set_aside_as_slow());
  EXPECT_EQ(seen(slow, kHedgeEcdsaSign), before + 1) << "the signature after the probe went to it too";
  EXPECT_EQ(logged_count("Signature left unanswered by " + name + " sent to "), 1u);

  // While its answer is owed, the caller's signings go elsewhere and none
  // sets it aside.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(sign_ecdsa(key));
    EXPECT_FALSE(watch.set_aside_as_slow()) << "signing " << i + 1 << " after the hedge";
  }
  EXPECT_EQ(seen(slow, kHedgeEcdsaSign), before + 1);

  // Its answer comes a second after the probe was sent: the next choice sets
  // it aside, naming that time.
  answer_clock->advance(kLate - kAnswerWaitFloor);
  sim->hsm(slow).release_held_replies();
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name + " answered after 1000ms: it gets signatures again", 1));
  EXPECT_FALSE(watch.suspected());
  EXPECT_FALSE(watch.set_aside_as_slow());
  ASSERT_TRUE(sign_ecdsa(key));
  EXPECT_TRUE(watch.set_aside_as_slow());
  EXPECT_EQ(logged_count("HSM " + name +
                         " is set aside as slow: taken back, it answered in 1000ms, more than 50ms (the fastest HSM's "
                         "0ms); it gets one request every 2000ms, raced with another HSM, until 4 in a row come "
                         "within that"),
            1u);
  EXPECT_EQ(logged_count("HSM " + name + " is set aside as slow"), 1u);
  EXPECT_EQ(logged_count("Signature left unanswered by "), 1u);

  // Its trickle, 2 s on: one signing, whose probe and signature each go to it
  // and, at once, to another HSM. The caller has its signature while both
  // wait; past their answer wait (the ceiling again, after the late answer)
  // it is suspected, and its answers a second late end that, but not its
  // set-aside.
  const std::size_t trickled = seen(slow, kHedgeEcdsaSign);
  answer_clock->advance(settings.slow_trickle_every);
  ASSERT_TRUE(sign_ecdsa(key));
  EXPECT_EQ(logged_count("Signature to " + name + ", set aside as slow, raced with "), 2u);
  ASSERT_TRUE(sim->hsm(slow).wait_for_requests(Match::command(kHedgeEcdsaSign), trickled + 2));
  answer_clock->advance(kAnswerWaitCeiling);
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name + " has left a signature unanswered for 500ms", 1));
  answer_clock->advance(kLate - kAnswerWaitCeiling);
  answer_again(slow);
  ASSERT_TRUE(capture.wait_for_count("HSM " + name +
                                         " answered after 1000ms: it gets signatures again once it is no longer "
                                         "set aside as slow",
                                     1));
  EXPECT_TRUE(watch.set_aside_as_slow());
  EXPECT_FALSE(watch.suspected());
  EXPECT_EQ(logged_count("Signature left unanswered by "), 1u);
}

// The HSM a signature went elsewhere to is silent too: the signature goes
// once more, to the third, and is answered there once both waits are over.
TEST_F(SignatureHedgeTest, ASignatureTwoSilentHsmsHoldGoesOnceMoreToTheThird) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  for (std::size_t i = 0; i < 2; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
  const auto before = counts(kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return sign_rsa(key); });
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
  let_the_wait_pass();
  ASSERT_TRUE(sim->hsm(1).wait_for_requests(Match::command(kHedgeRsaSign), before[1] + 1));
  let_the_wait_pass();
  const bool answered = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  for (std::size_t i = 0; i < 2; ++i) answer_again(i);
  ASSERT_TRUE(answered) << "the signature waited for the two silent HSMs";
  EXPECT_TRUE(signing.get());
  EXPECT_EQ(counts(kHedgeRsaSign), (std::array<std::size_t, 3>{before[0] + 1, before[1] + 1, before[2] + 1}));
  const std::string first = connection_of(0)->to_string();
  const std::string second = connection_of(1)->to_string();
  const std::string third = connection_of(2)->to_string();
  EXPECT_TRUE(logged(log::Level::Info, "Signature left unanswered by " + first + " sent to " + second + " "));
  EXPECT_TRUE(logged(log::Level::Info, "Signature left unanswered by " + second + " sent to " + third + " "));
}

// A signature every HSM left unanswered past its answer wait, one after the
// other, whose links are then declared dead: the silence of the last sends
// nothing further, its lost link included, though the first HSM answers
// again by then. Only a send lost within its wait goes again.
TEST_F(SignatureHedgeTest, ASignatureEveryHsmLeftUnansweredIsNotSentAgainWhenTheirLinksAreLost) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
  const auto before = counts(kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return refusal_of(key); });
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(sim->hsm(i).wait_for_requests(Match::command(kHedgeRsaSign), before[i] + 1));
    let_the_wait_pass();
  }
  ASSERT_TRUE(
      capture.wait_for_prefix_count("HSM " + connection_of(2)->to_string() + " has left a signature unanswered", 1));
  lose_link(0);
  sim->hsm(0).faults().clear();
  ASSERT_TRUE(runtime.run(connection_of(0)->reconnect(updater)));
  lose_link(1);
  lose_link(2);
  const bool ended = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  for (std::size_t i = 0; i < 3; ++i) answer_again(i);
  ASSERT_TRUE(ended) << "the signature still waits";
  EXPECT_EQ(signing.get(), "Communication with the device was lost during the execution of the function.");
  EXPECT_EQ(counts(kHedgeRsaSign), (std::array<std::size_t, 3>{before[0] + 1, before[1] + 1, before[2] + 1}));
  for (std::size_t i : {1, 2}) ASSERT_TRUE(runtime.run(connection_of(i)->reconnect(updater)));
}

// Four callers (as four server workers), one signature in flight each, with
// a key file's key, while two of the three HSMs are silent: every signature
// is answered once the two answer waits are over (the worst order: each first
// goes to one silent HSM and then to the other), later ones go to the third
// HSM at once, and when the silent HSMs' links are declared dead a key looked
// up and bound again (as the engine does after a failure) still meets the
// two-HSM rule, as the HSMs seen to hold it count while they are away. A key
// only one HSM ever held is still refused.
TEST_F(SignatureHedgeTest, FourCallersAreNeitherHeldNorRefusedWhileTwoOfThreeHsmsAreSilent) {
  ops_host->options.validate_key_at_init = false;
  ops_host->key_registry().settings.disable_key_availability_check = false;
  in_order();
  const core::PublicHalf half = rsa_file_half(rsa_pair_.public_key);
  auto bind = [&](const std::shared_ptr<TavrinSession>& caller, std::uint64_t handle) {
    const HsmKey found(runtime.run(create_persistent_hsm_key(handle, connection_of(2), std::nullopt)));
    auto bound = runtime.run(caller->bind_public_half(found, half));
    EXPECT_TRUE(bound.has_value());
    if (!bound) return core::BoundKey{};
    for (const auto& check : bound->checks) {
      if (check.outcome != core::PublicHalfOutcome::Matches) ADD_FAILURE() << check.hsm << ": " << check.detail;
    }
    return std::move(*bound);
  };
  constexpr std::size_t kCallers = 4;
  std::vector<std::shared_ptr<TavrinSession>> callers;
  std::vector<core::BoundKey> bound_keys;
  for (std::size_t i = 0; i < kCallers; ++i) {
    callers.push_back(TavrinSession::create(ops_host, ProviderSessionId{20 + i}, core::SessionType::ReadWrite));
    bound_keys.push_back(bind(callers.back(), kHedgeRsaHandle));
    ASSERT_NE(bound_keys.back().key, nullptr);
    ASSERT_EQ(refusal_of(*bound_keys.back().key, callers.back()), "");
  }

  for (std::size_t i = 0; i < 2; ++i) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
  const auto before = counts(kHedgeRsaSign);
  std::vector<std::future<std::pair<std::string, AnswerWatch::Clock::duration>>> signing;
  for (std::size_t i = 0; i < kCallers; ++i) {
    signing.push_back(std::async(std::launch::async, [&, i] {
      const auto start = answer_clock->now();
      std::string refused = refusal_of(*bound_keys[i].key, callers[i]);
      return std::make_pair(std::move(refused), answer_clock->now() - start);
    }));
  }
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + kCallers));
  let_the_wait_pass();
  ASSERT_TRUE(sim->hsm(1).wait_for_requests(Match::command(kHedgeRsaSign), before[1] + kCallers));
  let_the_wait_pass();
  bool answered = true;
  for (auto& signature : signing) {
    answered = answered && signature.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
  if (!answered) {
    for (std::size_t i = 0; i < 2; ++i) answer_again(i);
  }
  ASSERT_TRUE(answered) << "a signature waited for the two silent HSMs";
  for (auto& signature : signing) {
    auto [refused, held] = signature.get();
    EXPECT_EQ(refused, "");
    EXPECT_LE(held, 2 * kAnswerWaitCeiling);
  }
  EXPECT_EQ(seen(2, kHedgeRsaSign), before[2] + kCallers);

  // Both silent HSMs are suspected: the next signatures go to the third at
  // once, with no wait.
  for (std::size_t i = 0; i < kCallers; ++i) EXPECT_EQ(refusal_of(*bound_keys[i].key, callers[i]), "");
  EXPECT_EQ(seen(2, kHedgeRsaSign), before[2] + 2 * kCallers);

  // Their links are declared dead; each caller looks the key up again.
  for (std::size_t i = 0; i < 2; ++i) lose_link(i);
  for (std::size_t i = 0; i < kCallers; ++i) {
    core::BoundKey again = bind(callers[i], kHedgeRsaHandle);
    ASSERT_NE(again.key, nullptr);
    EXPECT_EQ(refusal_of(*again.key, callers[i]), "");
  }

  // A key that only the third HSM ever held: one HSM, which is not two.
  put_key(2, 0x4406, rsa_key(true));
  core::BoundKey lonely = bind(callers[0], 0x4406);
  ASSERT_NE(lonely.key, nullptr);
  EXPECT_NE(refusal_of(*lonely.key, callers[0]).find("does not meet the availability requirements"), std::string::npos);
  core::BoundKey lonely_again = bind(callers[1], 0x4406);
  ASSERT_NE(lonely_again.key, nullptr);
  EXPECT_NE(refusal_of(*lonely_again.key, callers[1]).find("does not meet the availability requirements"),
            std::string::npos);
  for (std::size_t i = 0; i < 2; ++i) answer_again(i);
}

// Both the first HSM and the one the signature went elsewhere to refuse it:
// the refusal that came first is the answer, whichever HSM gave it.
TEST_F(SignatureHedgeTest, OfTwoRefusalsOfAHedgedSignatureTheFirstThatCameIsTheAnswer) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  constexpr std::uint32_t kFirstRefusal = 168;  // an invalid object handle
  constexpr std::uint32_t kHedgeRefusal = 281;  // a function not permitted
  // What each refusal reads as, from the first HSM alone.
  std::string text[2];
  for (int i = 0; i < 2; ++i) {
    hsm(0).refusals().refuse(Match::command(kHedgeRsaSign), i == 0 ? kFirstRefusal : kHedgeRefusal);
    text[i] = refusal_of(key);
    ASSERT_NE(text[i], "");
  }
  ASSERT_NE(text[0], text[1]);

  struct Case {
    const char* name;
    bool hedge_refuses_first;
  };
  for (const Case c : {Case{"the hedge's HSM refuses first", true}, Case{"the first HSM refuses first", false}}) {
    SCOPED_TRACE(c.name);
    capture.clear();
    hsm(0).refusals().refuse(Match::command(kHedgeRsaSign), kFirstRefusal);
    hsm(1).refusals().refuse(Match::command(kHedgeRsaSign), kHedgeRefusal);
    sim->hsm(0).faults().hold_replies(Match::command(kHedgeRsaSign));
    if (!c.hedge_refuses_first) sim->hsm(1).faults().hold_replies(Match::command(kHedgeRsaSign));
    const auto before = counts(kHedgeRsaSign);
    auto signing = std::async(std::launch::async, [&] { return refusal_of(key); });
    ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
    let_the_wait_pass();
    ASSERT_TRUE(sim->hsm(1).wait_for_requests(Match::command(kHedgeRsaSign), before[1] + 1));
    const std::size_t later = c.hedge_refuses_first ? 0 : 1;
    if (!c.hedge_refuses_first) answer_again(0);
    const std::string kept = "HSM " + connection_of(c.hedge_refuses_first ? 1 : 0)->to_string() +
                             " refused a signature that another attempt may still make";
    ASSERT_TRUE(capture.wait_for_count(kept, 1));
    answer_again(later);
    EXPECT_EQ(signing.get(), text[c.hedge_refuses_first ? 1 : 0]);
    EXPECT_EQ(seen_anywhere(kHedgeRsaSign) - (before[0] + before[1] + before[2]), 2u);
  }
}

// The first HSM goes past its wait and, while another holder is being
// chosen, refuses: its refusal is the answer, and the signature is sent
// nowhere else.
TEST_F(SignatureHedgeTest, AFirstHsmThatRefusesWhileAnotherIsChosenKeepsTheSignatureToItself) {
  ops_host->options.validate_key_at_init = false;
  auto balancer = in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  constexpr std::uint32_t kRefusal = 281;
  hsm(0).refusals().refuse(Match::command(kHedgeRsaSign), kRefusal);
  const std::string refused = refusal_of(key);
  ASSERT_NE(refused, "");

  hsm(0).refusals().refuse(Match::command(kHedgeRsaSign), kRefusal);
  sim->hsm(0).faults().hold_replies(Match::command(kHedgeRsaSign));
  const auto before = counts(kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return refusal_of(key); });
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
  balancer->close();
  let_the_wait_pass();
  ASSERT_TRUE(eventually([&] { return balancer->entered(); }));
  answer_again(0);
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + connection_of(0)->to_string() + " answered after ", 1));
  balancer->open();
  EXPECT_EQ(signing.get(), refused);
  EXPECT_EQ(counts(kHedgeRsaSign), (std::array<std::size_t, 3>{before[0] + 1, before[1], before[2]}));
  EXPECT_FALSE(logged(log::Level::Info, "Signature left unanswered by "));
}

// A signature whose HSM stalls while no other holder can take it for a
// moment: the look for another holder past the answer wait finds none. How
// the only other holder is out of reach, and what brings it back.
enum class OutOfReach : std::uint8_t {
  // Its link was lost; it is connected again.
  LinkLost,
  // Another caller's signature is overdue on it; that signature ends.
  Suspected,
  // The HSM the signature went to is silent too, and the third's link was
  // lost; the third is connected again.
  HedgeSilentThirdLost,
  // Suspected, while the third's link was lost: the third is connected
  // again during the look that finds no holder, which is woken by it.
  ThirdBackDuringTheLook,
};

struct OutOfReachCase {
  const char* name;
  OutOfReach how;
  // How a case is named where a test's name is printed.
  friend void PrintTo(const OutOfReachCase& c, std::ostream* out) { *out << c.name; }
};

// Where the signature has two holders, the third HSM is away throughout.
class HolderOutOfReachTest : public SignatureHedgeTest, public ::testing::WithParamInterface<OutOfReachCase> {
 protected:
  void SetUp() override {
    SignatureHedgeTest::SetUp();
    ops_host->options.validate_key_at_init = false;
  }
};

// It goes to that holder as soon as the holder can take it, within the same
// call and without waiting for the silent HSM's verdict (its reply is held
// until the call has ended), and to no HSM twice.
TEST_P(HolderOutOfReachTest, ASignatureNoOtherHolderCouldTakeGoesToOneAsSoonAsItCan) {
  const OutOfReach how = GetParam().how;
  auto balancer = in_order();
  const bool third = how == OutOfReach::HedgeSilentThirdLost || how == OutOfReach::ThirdBackDuringTheLook;
  const HsmKey key = everywhere(kHedgeRsaHandle);
  // The silent HSMs, in the order the signature goes to them, and the one
  // that comes back.
  std::vector<std::size_t> silent{0};
  if (how == OutOfReach::HedgeSilentThirdLost) silent.push_back(1);
  const std::size_t back = third ? 2 : 1;
  for (const std::size_t i : silent) sim->hsm(i).faults().hold_replies(Match::command(kHedgeRsaSign));
  const bool suspected_other = how == OutOfReach::Suspected || how == OutOfReach::ThirdBackDuringTheLook;
  if (suspected_other) {
    ASSERT_TRUE(connection_of(1)->answer_watch()->begin_overdue());
  }
  lose_link(2);
  if (how == OutOfReach::LinkLost) lose_link(back);
  const std::string last_silent = connection_of(silent.back())->to_string();
  const Bytes input(51, 0x33);
  const auto before = counts(kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return runtime.run(ops->rsa_pkcs_sign_one_chunk(key, input)); });
  for (const std::size_t i : silent) {
    ASSERT_TRUE(sim->hsm(i).wait_for_requests(Match::command(kHedgeRsaSign), before[i] + 1));
    if (how == OutOfReach::ThirdBackDuringTheLook) balancer->close();
    let_the_wait_pass();
  }
  if (how == OutOfReach::ThirdBackDuringTheLook) {
    // The look has read the usable holders (the third not among them) and
    // waits for the choice, which finds the second suspected.
    ASSERT_TRUE(eventually([&] { return balancer->entered(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(runtime.run(connection_of(back)->reconnect(updater)));
    balancer->open();
  } else {
    ASSERT_TRUE(capture.wait_for_prefix_count(
        "No other HSM to send a signature that " + last_silent + " left unanswered", 1, std::chrono::seconds(20)));
    EXPECT_EQ(signing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    if (how == OutOfReach::Suspected) {
      EXPECT_TRUE(connection_of(1)->answer_watch()->end_overdue());
    } else {
      ASSERT_TRUE(runtime.run(connection_of(back)->reconnect(updater)));
    }
  }
  const bool sent =
      sim->hsm(back).wait_for_requests(Match::command(kHedgeRsaSign), before[back] + 1, std::chrono::seconds(20));
  const bool ended = sent && signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const auto seen_by_then = counts(kHedgeRsaSign);
  for (const std::size_t i : silent) answer_again(i);
  if (suspected_other && how != OutOfReach::Suspected) connection_of(1)->answer_watch()->end_overdue();
  ASSERT_TRUE(sent) << "not sent to the holder that came back";
  ASSERT_TRUE(ended) << "the signature still waits";
  auto signature = signing.get();
  if (!signature) FAIL() << std::visit([](auto& e) { return e.to_string(); }, signature.error());
  EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
  // Once to each HSM it went to, and to no other.
  std::array<std::size_t, 3> expected = before;
  for (const std::size_t i : silent) ++expected[i];
  ++expected[back];
  EXPECT_EQ(seen_by_then, expected);
  EXPECT_TRUE(logged(log::Level::Info,
                     "Signature left unanswered by " + last_silent + " sent to " + connection_of(back)->to_string()));
  // The silent HSMs' late answers end their attempts.
  for (const std::size_t i : silent) {
    EXPECT_TRUE(capture.wait_for_prefix_count("A late answer of " + connection_of(i)->to_string(), 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HolderOutOfReachTest,
    ::testing::Values(OutOfReachCase{"LinkLost", OutOfReach::LinkLost},
                      OutOfReachCase{"Suspected", OutOfReach::Suspected},
                      OutOfReachCase{"HedgeSilentThirdLost", OutOfReach::HedgeSilentThirdLost},
                      OutOfReachCase{"ThirdBackDuringTheLook", OutOfReach::ThirdBackDuringTheLook}),
    [](const ::testing::TestParamInfo<OutOfReachCase>& param) { return std::string(param.param.name); });

// The holders but the silent HSM back from an outage a moment ago, their
// connects waiting out a back-off (a day here): the signature no other
// holder could take has the pool's monitor end a back-off, and goes to the
// holder whose connect then ends, not at the back-off's end.
class HolderBackingOffTest : public SignatureHedgeTest {
 protected:
  HolderBackingOffTest() { tune_pool = connects_backing_off_a_day(1, back_offs); }
  Count back_offs;
};

TEST_F(HolderBackingOffTest, ASignatureNoOtherHolderCouldTakeEndsTheConnectBackOffOfAHolderThatIsBack) {
  ops_host->options.validate_key_at_init = false;
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  // Once its first pass is over, the monitor runs only when signalled.
  auto monitor = start_connection_monitor(runtime.executor(), pool, updater,
                                          ConnectionMonitorSettings{.period = std::chrono::hours(24)});
  for (const std::size_t i : {1, 2}) sim->hsm(i).go_down();
  ASSERT_TRUE(back_offs.wait_for(2)) << "the connects to HSMs 1 and 2 did not reach their back-off";
  ASSERT_EQ(sim->hsm(1).come_back(), "");
  const Bytes input(51, 0x33);
  std::array<std::size_t, 3> before{};
  auto signing = sign_past_the_first_hsms_wait(key, input, before);
  const bool sent =
      sim->hsm(1).wait_for_requests(Match::command(kHedgeRsaSign), before[1] + 1, std::chrono::seconds(20));
  const bool ended = sent && signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const auto seen_by_then = counts(kHedgeRsaSign);
  answer_again(0);
  ASSERT_TRUE(sent) << "not sent to the holder back from its outage";
  ASSERT_TRUE(ended) << "the signature still waits";
  auto signature = signing.get();
  if (!signature) FAIL() << std::visit([](auto& e) { return e.to_string(); }, signature.error());
  EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
  EXPECT_EQ(seen_by_then, (std::array<std::size_t, 3>{before[0] + 1, before[1] + 1, before[2]}));
  EXPECT_TRUE(logged(log::Level::Info, "Signature left unanswered by " + connection_of(0)->to_string() + " sent to " +
                                           connection_of(1)->to_string()));
  // The connect to HSM 2 still waits out its day: let it end.
  ASSERT_EQ(sim->hsm(2).come_back(), "");
  ASSERT_TRUE(quillon::testing::eventually([&] {
    (void)pool->end_longest_connect_back_off({connection_of(2)});
    return connection_of(2)->healthy_now();
  }));
}

// The silent HSM answers while the signature, which no other holder could
// take, looks again for one that has just become usable: its answer came
// first and is the answer, and the signature goes nowhere else.
TEST_F(HolderOutOfReachTest, TheSilentHsmsAnswerThatComesFirstWinsOverTheHolderThatCameBack) {
  auto balancer = in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  const std::string silent = connection_of(0)->to_string();
  for (const std::size_t i : {1, 2}) lose_link(i);
  const Bytes input(51, 0x33);
  std::array<std::size_t, 3> before{};
  auto signing = sign_past_the_first_hsms_wait(key, input, before);
  ASSERT_TRUE(capture.wait_for_prefix_count("No other HSM to send a signature that " + silent + " left unanswered", 1,
                                            std::chrono::seconds(20)));
  // The holder comes back; the look again waits for the choice while the
  // silent HSM's answer comes.
  balancer->close();
  ASSERT_TRUE(runtime.run(connection_of(1)->reconnect(updater)));
  const bool looked_again = eventually([&] { return balancer->entered(); }, std::chrono::seconds(20));
  answer_again(0);
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + silent + " answered after ", 1));
  balancer->open();
  ASSERT_TRUE(looked_again) << "the signature did not look again once the holder came back";
  auto signature = signing.get();
  if (!signature) FAIL() << std::visit([](auto& e) { return e.to_string(); }, signature.error());
  EXPECT_TRUE(verifies_pkcs1(rsa_pair_.public_key, input, *signature));
  EXPECT_EQ(counts(kHedgeRsaSign), (std::array<std::size_t, 3>{before[0] + 1, before[1], before[2]}));
  EXPECT_FALSE(logged(log::Level::Info, "Signature left unanswered by "));
}

// No other holder ever comes back: the signature waits for its silent HSM
// until that HSM's link is declared dead, and ends with the lost link's
// failure, sent nowhere else.
TEST_F(HolderOutOfReachTest, ASignatureNoOtherHolderEverTakesEndsWithItsHsmsVerdict) {
  in_order();
  const HsmKey key = everywhere(kHedgeRsaHandle);
  const std::string silent = connection_of(0)->to_string();
  for (const std::size_t i : {1, 2}) lose_link(i);
  sim->hsm(0).faults().hold_replies(Match::command(kHedgeRsaSign));
  const auto before = counts(kHedgeRsaSign);
  auto signing = std::async(std::launch::async, [&] { return refusal_of(key); });
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kHedgeRsaSign), before[0] + 1));
  let_the_wait_pass();
  ASSERT_TRUE(capture.wait_for_prefix_count("No other HSM to send a signature that " + silent + " left unanswered", 1,
                                            std::chrono::seconds(20)));
  EXPECT_EQ(signing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  lose_link(0);
  const bool ended = signing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  answer_again(0);
  ASSERT_TRUE(ended) << "the signature still waits";
  EXPECT_EQ(signing.get(), "Communication with the device was lost during the execution of the function.");
  EXPECT_EQ(counts(kHedgeRsaSign), (std::array<std::size_t, 3>{before[0] + 1, before[1], before[2]}));
  EXPECT_TRUE(logged(log::Level::Debug, "No HSM to send again a signature whose link to " + silent + " was lost"));
}

}  // namespace
}  // namespace quillon::provider::testing
