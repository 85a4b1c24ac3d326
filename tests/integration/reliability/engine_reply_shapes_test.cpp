// Host threads sign through the loaded engine while one simulated HSM writes
// its replies in the shapes a real network makes: several in one segment, one
// with a packet of its own or its close_notify behind it, one in pieces over
// segments and records, and two at the process's exit mark in one read. The
// HSM answers no keep-alive once the shape is asked for, and no other reply
// is due, so a byte the engine's link left unread would wait for ever: each
// event is awaited at most `kCeiling`, far below the keep-alive's period,
// and its latency is printed, not judged.
#include "simulator/base/out_of_band.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"
#include "tests/link/host_threads.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

namespace quillon::reliability {
namespace {

using namespace std::chrono_literals;

// How long an event that the shape must bring about may take: far below the
// keep-alive's period (3 s), whose reply would have read what was left.
constexpr auto kCeiling = 1s;
// What the engine's log says when a link reads a packet nobody waits for, and
// when a link's reader meets the HSM's close.
const char* const kOutOfBand = "Received out of band message";
const char* const kClosedByTheHsm =
    "Failed to read response from socket. Error: Dispatcher is disconnected. Error: \"HSM actively closed the "
    "connection.\"";
// A request the connection refuses to send on a link that went down.
const char* const kRefusedBeforeSent =
    "Disconnected with server. Message: Tls disconnected. Reason: Send Failed. Dispatcher is now disconnected.";
// A request asked for while the engine replaces the link waits for the new
// one.
const char* const kHeldForTheNewLink =
    "Connection retry attempts on HSM failed. For Operation get_hsm_connection. Going to retry.";
const char* const kLatencyFile = "QUILLON_ENGINE_SHAPES_LATENCY_FILE";

class EngineReplyShapes;
// The case of the exit mark, for its exit handler.
EngineReplyShapes* shapes_at_exit = nullptr;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

double ms_since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One signature from a host thread of its own: whether it verified, why it
// failed, and when it came back.
struct Signed {
  bool verified = false;
  std::string failure;
  Clock::time_point back;
};

class EngineReplyShapes : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& signature : signatures_) {
      if (signature.valid()) (void)signature.get();
    }
    if (engine_ != nullptr) ENGINE_free(engine_);
    if (sim_) sim_->stop();
    ::unsetenv("QUILLON_CONFIG_FILENAME");
    ::unsetenv("QUILLON_PIN");
    if (HasFailure()) std::cout << "[engine log]\n" << file_text(dir_ / "engine.log") << "\n";
  }

  // One HSM holding the key, on a free port of the loopback address, and the
  // engine started against it by a first signature; `before_first` runs
  // before that signature (its links are fresh then).
  void start(const std::function<void(sim::SimulatedHsm&)>& before_first = {}) {
    sim::SimulatorOptions options;
    options.files_dir = dir_ / "pki";
    options.threads = 2;
    options.trace_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto started = sim::Simulator::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    sim_ = std::move(*started);
    auto pair = objects::crypto::generate_ec(NID_X9_62_prime256v1);
    public_der_ = pair.public_key;
    auto& device = sim_->hsm(0).device();
    sim::users::add_user(device, "host_user", sim::users::kCryptoUser, "host-pass");
    device.with_state([&](sim::DeviceState& state) {
      auto& store = objects::store_of(state);
      store.insert(ec_key_object(objects::kPrivateKey, pair.private_key), kKeyHandle, true);
      store.insert(ec_key_object(objects::kPublicKey, pair.public_key), kKeyHandle + 1, true);
    });
    const auto config = write_engine_config(*sim_, dir_, "debug");
    {
      // One HSM holds the key: the cluster's rule of two is not asked for.
      std::string text = file_text(config);
      const std::string cluster = R"("cluster": {)";
      text.insert(text.find(cluster) + cluster.size(), R"("options": {"disable_key_availability_check": true}, )");
      std::ofstream(config) << text;
    }
    ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
    ::setenv("QUILLON_PIN", "host_user:host-pass", 1);
    engine_ = ENGINE_by_id("dynamic");
    ASSERT_TRUE(engine_ != nullptr && ENGINE_ctrl_cmd_string(engine_, "SO_PATH", QUILLON_ENGINE_PATH, 0) == 1 &&
                ENGINE_ctrl_cmd_string(engine_, "ID", "quillon", 0) == 1 &&
                ENGINE_ctrl_cmd_string(engine_, "LOAD", nullptr, 0) == 1)
        << drain_error_queue();
    if (before_first) before_first(hsm());
    // The engine starts on its first signature rather than in ENGINE_init
    // (see engine_cluster.hpp).
    const Signed first = sign_here(1);
    ASSERT_TRUE(first.verified) << "the engine's first signature: " << first.failure;
  }

  sim::SimulatedHsm& hsm() { return sim_->hsm(0); }
  std::size_t signs_seen() { return hsm().device().refusals().seen(sim::Match::command(kEcdsaSignOpcode)); }
  // Until the HSM has been asked for `total` signatures in all.
  bool signs_reach_the_hsm(std::size_t total, Clock::duration limit = 60s) {
    const auto until = Clock::now() + limit;
    std::size_t handled = hsm().requests().count(sim::Match::any());
    while (signs_seen() < total) {
      if (Clock::now() >= until) return false;
      hsm().wait_for_requests(sim::Match::any(), ++handled,
                              std::chrono::duration_cast<sim::Duration>(until - Clock::now()));
    }
    return true;
  }

  Signed sign_here(unsigned char mark) {
    EC_KEY* key = engine_ec_key(public_der_, engine_);
    const unsigned char* p = public_der_.data();
    EC_KEY* verifier = d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(public_der_.size()));
    unsigned char digest[32] = {mark};
    ECDSA_SIG* signature = key != nullptr ? ECDSA_do_sign(digest, sizeof digest, key) : nullptr;
    Signed out;
    out.back = Clock::now();
    out.verified = signature != nullptr && ECDSA_do_verify(digest, sizeof digest, signature, verifier) == 1;
    if (signature == nullptr) out.failure = drain_error_queue();
    ECDSA_SIG_free(signature);
    EC_KEY_free(verifier);
    EC_KEY_free(key);
    ERR_clear_error();
    return out;
  }
  std::future<Signed>& sign_elsewhere(unsigned char mark) {
    signature_started_ = Clock::now();
    return signatures_.emplace_back(std::async(std::launch::async, [this, mark] { return sign_here(mark); }));
  }

  // How often the engine's log holds `line` so far.
  std::size_t occurrences(const std::string& line) {
    const std::string log = file_text(dir_ / "engine.log");
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++count;
    return count;
  }
  // Until the engine's log holds `line` `times` times, at most `limit`.
  bool logged_within(const std::string& line, std::size_t times, Clock::duration limit) {
    return eventually_true([&] { return occurrences(line) >= times; }, limit);
  }

  // The HSM goes away and comes back: the engine replaces its links, and
  // replays its login on the new ones, which no host has used yet.
  void reconnect() {
    const std::size_t logins = hsm().device().refusals().seen(sim::Match::command(kLoginOpcode));
    hsm().go_down();
    ASSERT_EQ(hsm().come_back(), "");
    const auto until = Clock::now() + 60s;
    std::size_t handled = hsm().requests().count(sim::Match::any());
    while (hsm().device().refusals().seen(sim::Match::command(kLoginOpcode)) <= logins) {
      ASSERT_LT(Clock::now(), until) << "the engine did not come back to the HSM";
      hsm().wait_for_requests(sim::Match::any(), ++handled, 1s);
    }
    ASSERT_TRUE(logged_within("is connected and ready", 2, 60s));
  }

  // In a process of its own: ends it with 0 once both hosts came back after
  // the exit mark, else with the code of what went wrong.
  [[noreturn]] void both_replies_at_the_exit_mark() {
    // Run after the engine's exit handler (registered at its load), before
    // the test's and the system library's.
    // The system library's own exit handler is registered first, so that it
    // runs after this one (the in-process HSM uses that library).
    OPENSSL_init_ssl(0, nullptr);
    ::atexit([] { shapes_at_exit->after_the_mark(); });
    start();
    if (::testing::Test::HasFatalFailure()) std::_Exit(1);
    shapes_at_exit = this;
    hsm().faults().stop_keep_alives();
    hsm().faults().hold_replies(sim::Match::command(kEcdsaSignOpcode));
    probes_before_ = signs_seen();
    std::promise<pid_t> leader_tid;
    std::promise<pid_t> parked_tid;
    for (auto* tid : {&leader_tid, &parked_tid}) {
      std::future<pid_t> seen = tid->get_future();
      signatures_.emplace_back(std::async(std::launch::async, [this, tid] {
        tid->set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        return sign_here(60);
      }));
      const pid_t t = seen.get();
      if (!signs_reach_the_hsm(probes_before_ + signatures_.size())) std::_Exit(2);
      const bool settled = eventually_true([t, first = tid == &leader_tid] {
        return first ? quillon::testing::sleeps_in_poll(t) : quillon::testing::sleeps_on_futex(t);
      });
      if (!settled) std::_Exit(2);
    }
    // The engine's exit handler marks the exit, then this one runs.
    std::exit(0);
  }
  void after_the_mark() {
    hsm().release_held_replies(sim::ReplyOrder::Together);
    const Clock::time_point written = Clock::now();
    if (!signs_reach_the_hsm(probes_before_ + 4, kCeiling)) std::_Exit(4);
    std::ofstream(std::getenv(kLatencyFile))
        << "[latency] both hosts back and asking for their signatures after the mark: "
        << ms_since(written, Clock::now()) << " ms\n";
    std::_Exit(0);
  }

  template <class Predicate>
  static bool eventually_true(Predicate done, Clock::duration limit = 60s) {
    const auto until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static void report(const char* what, Clock::time_point from, Clock::time_point to) {
    std::cout << "[latency] " << what << ": " << ms_since(from, to) << " ms\n";
  }

  quillon::testing::TempDir temp_{"quillon-shapes"};
  std::filesystem::path dir_ = temp_.path();
  std::unique_ptr<sim::Simulator> sim_;
  objects::Bytes public_der_;
  ENGINE* engine_ = nullptr;
  std::vector<std::future<Signed>> signatures_;
  Clock::time_point signature_started_;
  std::size_t probes_before_ = 0;
};

// The signatures' replies in one segment: first every probe of the three
// signatures, then every signature.
TEST_F(EngineReplyShapes, SeveralRepliesInOneSegmentEachReachTheirSignature) {
  ASSERT_NO_FATAL_FAILURE(start());
  hsm().faults().stop_keep_alives();
  hsm().faults().hold_replies(sim::Match::command(kEcdsaSignOpcode));
  const std::size_t before = signs_seen();
  constexpr int kSigners = 3;
  for (int t = 0; t < kSigners; ++t) sign_elsewhere(static_cast<unsigned char>(10 + t));
  ASSERT_TRUE(signs_reach_the_hsm(before + kSigners));
  hsm().release_held_replies(sim::ReplyOrder::Together);
  const Clock::time_point probes_written = Clock::now();
  ASSERT_TRUE(signs_reach_the_hsm(before + 2 * kSigners)) << "a probe's reply of the segment was left unread";
  const Clock::time_point signs_asked = Clock::now();
  hsm().release_held_replies(sim::ReplyOrder::Together);
  const Clock::time_point written = Clock::now();
  for (auto& signature : signatures_) {
    ASSERT_EQ(signature.wait_for(kCeiling), std::future_status::ready) << "a signature's reply was left unread";
    const Signed out = signature.get();
    EXPECT_TRUE(out.verified) << out.failure;
    report("a signature after its reply's segment", written, out.back);
  }
  report("every probe's reply read and the signatures asked", probes_written, signs_asked);
}

// After a reconnect the engine's links are fresh: the reader task reads the
// first host exchange, a probe, whose reply comes with a packet of the
// HSM's own behind it; the signature's own request then waits, held, so
// nothing comes after the shape.
TEST_F(EngineReplyShapes, AReplyAndAPacketOfTheHsmsOwnInOneSegmentOnAFreshLinkAreBothRead) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(reconnect());
  hsm().faults().stop_keep_alives();
  hsm().faults().hold_replies(sim::Match::command(kEcdsaSignOpcode));
  hsm().faults().shape_replies(sim::Match::command(kEcdsaSignOpcode),
                               sim::shape::OwnBehind{sim::cluster_info_message(0, {})});
  const std::size_t before = signs_seen();
  const std::size_t own_before = occurrences(kOutOfBand);
  std::future<Signed>& signature = sign_elsewhere(20);
  ASSERT_TRUE(signs_reach_the_hsm(before + 1));
  hsm().release_held_replies(sim::ReplyOrder::Arrival);
  const Clock::time_point written = Clock::now();
  const bool own_read = logged_within(kOutOfBand, own_before + 1, kCeiling);
  const Clock::time_point own_back = Clock::now();
  const bool probe_read = signs_reach_the_hsm(before + 2, kCeiling);
  hsm().faults().clear_rules();
  hsm().release_held_replies(sim::ReplyOrder::Arrival);
  EXPECT_TRUE(probe_read) << "the probe's reply was not read";
  ASSERT_TRUE(own_read) << "the HSM's own packet behind the reply was left unread";
  ASSERT_EQ(signature.wait_for(60s), std::future_status::ready);
  const Signed out = signature.get();
  EXPECT_TRUE(out.verified) << out.failure;
  report("the HSM's own packet behind the probe's reply", written, own_back);
}

// Nobody waits on the signing link the hosts used: its packet and its close
// reach the link's reader all the same, which takes the link down; the
// connection replaces it, and the next signature goes over the new one.
TEST_F(EngineReplyShapes, ACloseNotifyBehindAPacketOfTheHsmsOwnOnAUsedLinkTakesTheLinkDown) {
  ASSERT_NO_FATAL_FAILURE(start());
  hsm().faults().stop_keep_alives();
  const std::size_t own_before = occurrences(kOutOfBand);
  const std::size_t closed_before = occurrences(kClosedByTheHsm);
  ASSERT_EQ(hsm().send_unsolicited_then_close(sim::cluster_info_message(0, {}), sim::Match::command(kEcdsaSignOpcode)),
            1u);
  const Clock::time_point written = Clock::now();
  ASSERT_TRUE(logged_within(kOutOfBand, own_before + 1, kCeiling)) << "the HSM's own packet was not read";
  ASSERT_TRUE(logged_within(kClosedByTheHsm, closed_before + 1, kCeiling)) << "the close behind it was not read";
  report("the link down after the close", written, Clock::now());
  hsm().faults().clear_rules();
  const Signed next = sign_here(30);
  EXPECT_TRUE(next.verified) << next.failure;
}

// The reader task of a fresh link reads a probe's reply and the close behind
// it, which takes the link down before the reply reaches its host: the
// signature's next request is not sent into the closed session. It fails
// before it is sent with the link's disconnected error, or, when the
// engine's reconnect has begun by the time the host asks, waits for the new
// link (the engine then tries the HSM again, as it does for any link that
// went down).
TEST_F(EngineReplyShapes, ACloseNotifyBehindAParkedHostsReplyOnAFreshLinkFailsTheNextRequestBeforeItIsSent) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(reconnect());
  hsm().faults().stop_keep_alives();
  hsm().faults().shape_replies(sim::Match::command(kEcdsaSignOpcode), sim::shape::CloseBehind{});
  const std::size_t closed_before = occurrences(kClosedByTheHsm);
  const std::size_t refused_before = occurrences(kRefusedBeforeSent);
  const std::size_t held_before = occurrences(kHeldForTheNewLink);
  const std::size_t before = signs_seen();
  std::future<Signed>& signature = sign_elsewhere(40);
  ASSERT_TRUE(signs_reach_the_hsm(before + 1));
  const Clock::time_point written = Clock::now();
  ASSERT_TRUE(logged_within(kClosedByTheHsm, closed_before + 1, kCeiling)) << "the close behind the reply was not read";
  const auto refused_or_held = [&] {
    return occurrences(kRefusedBeforeSent) > refused_before || occurrences(kHeldForTheNewLink) > held_before;
  };
  ASSERT_TRUE(eventually_true(refused_or_held, kCeiling))
      << "the signature's next request was neither refused nor held for the new link";
  const Clock::time_point refused = Clock::now();
  ASSERT_EQ(signature.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(hsm().requests_after_close().count(sim::Match::any()), 0u) << "a request was sent into the closed session";
  report("the signature's next request refused after the close", written, refused);
}

// One host thread leads the signing link and another is parked when the
// process's exit is marked; both probes' replies then arrive in one read.
// No host reads once the mark is set: the reader task reads both, and each
// host comes back and asks for its signature (held, so nothing comes after
// the shape). The mark is the engine's exit handler's, so the case runs in
// a process of its own that exits.
TEST_F(EngineReplyShapes, AtTheExitMarkBothRepliesInOneReadBringEveryWaitingHostBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv(kLatencyFile, (dir_ / "latency.txt").c_str(), 0);
  EXPECT_EXIT(both_replies_at_the_exit_mark(), ::testing::ExitedWithCode(0), "")
      << "2: the hosts did not lead and park; 4: a host did not come back after the mark";
  std::cout << file_text(std::getenv(kLatencyFile));
  ::unsetenv(kLatencyFile);
}

// A probe's reply in three records over three segments that each end inside
// a record, on the signing link the hosts used.
TEST_F(EngineReplyShapes, AReplySplitOverSegmentsAndRecordsReachesItsSignature) {
  ASSERT_NO_FATAL_FAILURE(start());
  hsm().faults().stop_keep_alives();
  hsm().faults().shape_replies(sim::Match::command(kEcdsaSignOpcode), sim::shape::Split{20ms});
  const Clock::time_point asked = Clock::now();
  std::future<Signed>& signature = sign_elsewhere(50);
  // The pieces are 20 ms apart.
  ASSERT_EQ(signature.wait_for(kCeiling + 40ms), std::future_status::ready);
  const Signed out = signature.get();
  EXPECT_TRUE(out.verified) << out.failure;
  report("the signature whose probe's reply came in pieces", asked, out.back);
}

}  // namespace
}  // namespace quillon::reliability
