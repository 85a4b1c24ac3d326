// Eight host threads sign through the engine, every fourth with an RSA-2048
// key and the rest with the cluster's EC key, when every HSM goes down at
// once and one of them comes back. A caller whose call spans the outage has
// twenty seconds before its request's limit: its signature is made on the
// HSM that came back, and verifies, rather than failing with the link it was
// first sent on.
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <iostream>

namespace quillon::reliability {
namespace {

using namespace std::chrono_literals;

constexpr int kOutageCallers = 8;
constexpr std::uint64_t kRsaHandle = 0x500;
constexpr std::uint16_t kRsaPkcsSignOpcode = 0x402;
constexpr std::size_t kBack = 0;
constexpr auto kOutagePhaseLimit = 90s;

long whole_ms(Clock::duration span) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// One signature call of one host thread.
struct Call {
  int thread = 0;
  bool rsa = false;
  Clock::time_point began;
  Clock::time_point ended;
  bool verified = false;
  std::string reason;  // why it did not
};

class Calls {
 public:
  void add(Call call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  template <class Pred>
  bool wait(Pred pred, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(calls_); });
  }
  std::vector<Call> all() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Whether every thread has ended a call it began at `since` or later, and
// verified it; `since` unset: any call.
bool every_thread_verified_since(const std::vector<Call>& calls, std::optional<Clock::time_point> since) {
  std::vector<bool> seen(kOutageCallers, false);
  for (const Call& call : calls) {
    if (call.verified && (!since || call.began >= *since)) seen[static_cast<std::size_t>(call.thread)] = true;
  }
  return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

class TotalOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cluster_.start(dir_, "debug"), "");
    rsa_ = objects::crypto::generate_rsa(2048, objects::Bytes{0x01, 0x00, 0x01});
    for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) {
      cluster_.simulator().hsm(i).device().with_state([&](sim::DeviceState& state) {
        auto& store = objects::store_of(state);
        store.insert(rsa_key_object(objects::kPrivateKey, rsa_.private_key), kRsaHandle, true);
        store.insert(rsa_key_object(objects::kPublicKey, rsa_.public_key), kRsaHandle + 1, true);
      });
    }
  }

  void TearDown() override {
    stop_signers();
    cluster_.stop();
    if (HasFailure() || getenv("DUMP_LOG")) {
      std::ifstream log(dir_ / "engine.log");
      std::cout << "[engine log]\n" << log.rdbuf() << "\n";
    }
  }

  void start_signers() {
    for (int t = 0; t < kOutageCallers; ++t) threads_.emplace_back([this, t] { sign_until_stopped(t); });
  }
  void stop_signers() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  // Signatures HSM `hsm` has been asked for, of either key.
  std::size_t signatures_asked(std::size_t hsm) {
    return cluster_.seen(hsm, kEcdsaSignOpcode) + cluster_.seen(hsm, kRsaPkcsSignOpcode);
  }

  void sign_until_stopped(int t) {
    const bool rsa = t % 4 == 3;
    EC_KEY* ec_key = rsa ? nullptr : cluster_.engine_key();
    EC_KEY* ec_verifier = rsa ? nullptr : cluster_.public_key();
    RSA* rsa_key = rsa ? engine_rsa_key(rsa_.public_key, cluster_.engine(), kRsaHandle) : nullptr;
    const unsigned char* p = rsa_.public_key.data();
    RSA* rsa_verifier = rsa ? d2i_RSA_PUBKEY(nullptr, &p, static_cast<long>(rsa_.public_key.size())) : nullptr;
    unsigned char digest[32] = {};
    std::vector<unsigned char> signature(512);
    for (long n = 0; !stop_.load(); ++n) {
      digest[0] = static_cast<unsigned char>(t);
      for (int i = 0; i < 8; ++i) digest[1 + i] = static_cast<unsigned char>(n >> (8 * i));
      Call call{t, rsa, Clock::now(), {}, false, {}};
      bool returned = false;
      if (rsa) {
        unsigned int length = 0;
        returned = RSA_sign(NID_sha256, digest, sizeof digest, signature.data(), &length, rsa_key) == 1;
        call.ended = Clock::now();
        call.verified =
            returned && RSA_verify(NID_sha256, digest, sizeof digest, signature.data(), length, rsa_verifier) == 1;
      } else {
        ECDSA_SIG* made = ECDSA_do_sign(digest, sizeof digest, ec_key);
        call.ended = Clock::now();
        returned = made != nullptr;
        call.verified = returned && ECDSA_do_verify(digest, sizeof digest, made, ec_verifier) == 1;
        ECDSA_SIG_free(made);
      }
      if (!call.verified) call.reason = returned ? "the signature does not verify" : drain_error_queue();
      ERR_clear_error();
      calls_.add(std::move(call));
    }
    RSA_free(rsa_verifier);
    RSA_free(rsa_key);
    EC_KEY_free(ec_verifier);
    EC_KEY_free(ec_key);
  }

  // Declared first, so that it goes last, after the cluster that writes in it.
  quillon::testing::TempDir temp_{"quillon-total-outage"};
  std::filesystem::path dir_ = temp_.path();
  EngineCluster cluster_;
  objects::crypto::KeyPairDer rsa_;
  Calls calls_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST_F(TotalOutage, CallersWaitingThroughItSignOnTheHsmThatComesBack) {
  auto& simulator = cluster_.simulator();
  start_signers();
  // Both keys are in use, found and checked, on every thread.
  ASSERT_TRUE(calls_.wait([](const auto& calls) { return every_thread_verified_since(calls, std::nullopt); },
                          kOutagePhaseLimit));

  const std::size_t logins_before = cluster_.seen(kBack, kLoginOpcode);
  const std::size_t asked_before = signatures_asked(kBack);
  for (std::size_t i = 0; i < simulator.size(); ++i) simulator.hsm(i).go_down();
  const auto down_at = Clock::now();
  ASSERT_EQ(simulator.hsm(kBack).come_back(), "");

  // The engine connects it again and replays its login; every call that began
  // before then has ended once each thread has ended one begun after.
  const auto until = Clock::now() + kOutagePhaseLimit;
  ASSERT_TRUE(simulator.hsm(kBack).wait_for_requests(sim::Match::command(kLoginOpcode), logins_before + 1,
                                                     std::chrono::duration_cast<sim::Duration>(kOutagePhaseLimit)))
      << "the engine did not log in again on the HSM that came back";
  const auto logged_in_at = Clock::now();
  ASSERT_TRUE(calls_.wait([&](const auto& calls) { return every_thread_verified_since(calls, logged_in_at); },
                          until - Clock::now()))
      << "the cluster did not serve every thread again";
  stop_signers();

  const std::vector<Call> calls = calls_.all();
  int spanning = 0;
  int spanning_failed = 0;
  int failed = 0;
  int made_after = 0;
  for (const Call& call : calls) {
    if (call.ended < down_at) continue;
    if (call.began < down_at) ++spanning;
    if (call.began >= down_at && call.verified) ++made_after;
    if (call.verified) continue;
    ++failed;
    if (call.began < down_at) ++spanning_failed;
    ADD_FAILURE() << (call.rsa ? "an RSA" : "an EC") << " call of thread " << call.thread << " failed after "
                  << whole_ms(call.ended - call.began) << " ms, " << whole_ms(call.ended - down_at)
                  << " ms into the outage: " << call.reason;
  }
  std::cout << "[total outage] " << spanning << " calls spanned the outage, " << spanning_failed
            << " of them failed; of the calls begun during or after it " << failed - spanning_failed << " failed, "
            << made_after << " verified; HSM " << kBack << " was asked for " << signatures_asked(kBack) - asked_before
            << " signatures since\n";
  EXPECT_GT(spanning, 0) << "no call was under way when the HSMs went down";
  // The other HSMs stayed down: every call begun since was signed there.
  EXPECT_GE(signatures_asked(kBack) - asked_before, static_cast<std::size_t>(made_after));

  // The others come back, and sign again, before the host lets go of the
  // engine: a connect still under way when it finishes would be left behind
  // with its connection (tearing down beside HSMs that are down is not what
  // this test is about).
  std::vector<std::size_t> asked_on_return;
  for (std::size_t i = 0; i < simulator.size(); ++i) {
    asked_on_return.push_back(signatures_asked(i));
    if (i == kBack) continue;
    const std::size_t logins = cluster_.seen(i, kLoginOpcode);
    ASSERT_EQ(simulator.hsm(i).come_back(), "");
    ASSERT_TRUE(simulator.hsm(i).wait_for_requests(sim::Match::command(kLoginOpcode), logins + 1,
                                                   std::chrono::duration_cast<sim::Duration>(kOutagePhaseLimit)));
  }
  EC_KEY* key = cluster_.engine_key();
  EC_KEY* verifier = cluster_.public_key();
  Tally tally;
  unsigned char digest[32] = {0xC0};
  auto all_signed_again = [&] {
    for (std::size_t i = 0; i < simulator.size(); ++i) {
      if (signatures_asked(i) == asked_on_return[i]) return false;
    }
    return true;
  };
  for (int n = 0; n < 2000 && !all_signed_again(); ++n) {
    digest[1] = static_cast<unsigned char>(n);
    digest[2] = static_cast<unsigned char>(n >> 8);
    sign_once(key, verifier, digest, tally);
  }
  EC_KEY_free(verifier);
  EC_KEY_free(key);
  EXPECT_TRUE(all_signed_again()) << "the HSMs that came back last were not used again: " << tally.summary();
}

}  // namespace
}  // namespace quillon::reliability
