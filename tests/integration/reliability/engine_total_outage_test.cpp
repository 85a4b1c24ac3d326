// Host threads signing through the engine when every HSM goes down at once.
//
// Eight threads of one host, every fourth with an RSA-2048 key and the rest
// with the cluster's EC key, while one HSM comes back at once: a caller whose
// call spans the outage has twenty seconds before its request's limit, and
// its signature is made on the HSM that came back, and verifies, rather than
// failing with the link it was first sent on.
//
// Four host processes of two signing threads each (each its own pool and
// monitor, as a server's workers are), while every HSM is down for two
// seconds and then comes back: a caller that finds no usable HSM waits its
// tries, and the HSMs back within them serve it, so no signature fails.
#include "tests/common/host_tally.hpp"
#include "tests/common/simulator_program.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>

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

constexpr int kHosts = 4;
constexpr int kHostThreads = 2;
// Ends a wait that would otherwise hang; it orders nothing.
constexpr auto kPatience = 120s;
// Signatures each host makes before the outage, and after it before the test
// lets the hosts go.
constexpr long kSignaturesAround = 20;

// How long every HSM is down: the fault itself, the one time the test spends
// on purpose. The environment's QUILLON_OUTAGE_SECONDS sets another, to measure.
std::chrono::milliseconds outage_length() {
  const char* seconds = std::getenv("QUILLON_OUTAGE_SECONDS");
  return std::chrono::milliseconds(seconds != nullptr ? static_cast<long>(std::atof(seconds) * 1000) : 2000);
}

std::string text_of(const std::filesystem::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A host process of its own, the pause test's host program, with its own
// engine, pool and monitor: it signs with the cluster's EC key on its threads
// until its standard input ends, one byte per signature on its standard
// output as it ends, '+' verified, '-' failed (why on its standard error).
class SigningHost {
 public:
  SigningHost(const std::filesystem::path& config, const std::filesystem::path& public_der,
              std::filesystem::path errors, int threads)
      : errors_(std::move(errors)) {
    std::vector<std::string> args{QUILLON_SIGNING_HOST_PATH, QUILLON_ENGINE_PATH, public_der.string(),
                                  std::to_string(kKeyHandle), std::to_string(threads)};
    std::vector<std::string> env{"QUILLON_CONFIG_FILENAME=" + config.string(), "QUILLON_PIN=host_user:host-pass"};
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (auto& arg : args) argv.push_back(arg.data());
    for (auto& entry : env) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Nothing of this process's but those three: a listener of the HSMs here
    // left open in a host would go on queueing connections while its HSM is
    // down, and hold its port when the HSM comes back.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    tally_.read(out[0]);
  }
  ~SigningHost() { end(); }
  SigningHost(const SigningHost&) = delete;
  SigningHost& operator=(const SigningHost&) = delete;

  bool started() const { return pid_ > 0; }
  long verified() { return tally_.verified(); }
  long failed() { return tally_.failed(); }
  // Until it has verified `count` signatures in all; false when it ended first.
  bool wait_until_verified(long count) {
    return tally_.wait_until_verified(count, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience), false);
  }
  // Lets it end as it ends by itself (its signers finish their calls, the
  // engine finishes): its wait status, -1 when it did not end in time (it is
  // killed then), -2 when it never started. The same on every call.
  int end() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
      const auto ended =
          quillon::testing::wait_for_child(pid_, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      status_ = ended.value_or(-1);
      pid_ = -1;
    }
    tally_.join();
    return status_;
  }
  std::string errors() const { return text_of(errors_); }

 private:
  std::filesystem::path errors_;
  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = -2;
  quillon::testing::HostTally tally_;
};

class OutageBesideHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_ec_key_cluster(dir_, "host_user", "host-pass", 2);
    ASSERT_TRUE(started) << started.error();
    sim_ = std::move(started->simulator);
    const auto config = write_engine_config(*sim_, dir_, "info");
    const auto public_der = dir_ / "ec-public.der";
    std::ofstream(public_der, std::ios::binary)
        .write(reinterpret_cast<const char*>(started->public_der.data()),
               static_cast<std::streamsize>(started->public_der.size()));
    for (int h = 0; h < kHosts; ++h) {
      hosts_.push_back(std::make_unique<SigningHost>(config, public_der, dir_ / ("host-" + std::to_string(h) + ".err"),
                                                     kHostThreads));
      ASSERT_TRUE(hosts_.back()->started()) << "cannot start " << QUILLON_SIGNING_HOST_PATH;
    }
  }

  void TearDown() override {
    std::vector<int> ends;
    for (auto& host : hosts_) ends.push_back(host->end());
    if (sim_) sim_->stop();
    if (HasFailure() || getenv("DUMP_LOG")) {
      for (std::size_t h = 0; h < hosts_.size(); ++h) {
        std::cout << "[host " << h << ", wait status " << ends[h] << ", standard error]\n"
                  << hosts_[h]->errors() << "\n";
      }
      std::cout << "[engine log]\n" << text_of(dir_ / "engine.log") << "\n";
    }
  }

  std::size_t logins(std::size_t hsm) {
    return sim_->hsm(hsm).device().refusals().seen(sim::Match::command(kLoginOpcode));
  }

  quillon::testing::TempDir temp_{"quillon-outage-hosts"};
  std::filesystem::path dir_ = temp_.path();
  std::unique_ptr<sim::Simulator> sim_;
  std::vector<std::unique_ptr<SigningHost>> hosts_;
};

TEST_F(OutageBesideHosts, EveryHsmDownForTwoSecondsCostsNoSignature) {
  // Every host has started its engine, logged in on every HSM it found and
  // signs.
  for (auto& host : hosts_) ASSERT_TRUE(host->wait_until_verified(kSignaturesAround)) << host->errors();
  std::vector<std::size_t> logins_before;
  for (std::size_t i = 0; i < sim_->size(); ++i) logins_before.push_back(logins(i));

  for (std::size_t i = 0; i < sim_->size(); ++i) sim_->hsm(i).go_down();
  std::this_thread::sleep_for(outage_length());
  for (std::size_t i = 0; i < sim_->size(); ++i) ASSERT_EQ(sim_->hsm(i).come_back(), "");
  const auto back_at = Clock::now();
  std::vector<long> verified_at_return;
  for (auto& host : hosts_) verified_at_return.push_back(host->verified());

  // Each host's first signature after the return, then every host signs
  // again, and connects every HSM again and logs in there.
  std::vector<std::optional<Clock::time_point>> first_at(hosts_.size());
  {
    // Watched side by side, so that each host's time is its own.
    std::vector<std::thread> watchers;
    for (std::size_t h = 0; h < hosts_.size(); ++h) {
      watchers.emplace_back([&, h] {
        if (hosts_[h]->wait_until_verified(verified_at_return[h] + 1)) first_at[h] = Clock::now();
      });
    }
    for (auto& watcher : watchers) watcher.join();
  }
  std::string first_after;
  for (std::size_t h = 0; h < hosts_.size(); ++h) {
    ASSERT_TRUE(first_at[h]) << "host " << h << " did not sign again";
    first_after += " " + std::to_string(whole_ms(*first_at[h] - back_at));
  }
  for (std::size_t h = 0; h < hosts_.size(); ++h) {
    ASSERT_TRUE(hosts_[h]->wait_until_verified(verified_at_return[h] + kSignaturesAround))
        << "host " << h << " did not sign again";
  }
  const auto signing_again = Clock::now() - back_at;
  for (std::size_t i = 0; i < sim_->size(); ++i) {
    ASSERT_TRUE(sim_->hsm(i).wait_for_requests(sim::Match::command(kLoginOpcode), logins_before[i] + kHosts,
                                               std::chrono::duration_cast<sim::Duration>(kPatience)))
        << "HSM " << i << " was not logged in on again by every host";
  }
  const auto logged_in_again = Clock::now() - back_at;

  // Its calls under way end before a host does: every one is counted.
  long failed = 0;
  std::string per_host;
  for (std::size_t h = 0; h < hosts_.size(); ++h) {
    EXPECT_EQ(hosts_[h]->end(), 0) << "host " << h << " did not end cleanly";
    const long host_failed = hosts_[h]->failed();
    failed += host_failed;
    per_host += " " + std::to_string(host_failed);
  }
  std::cout << "[outage beside hosts] every HSM down " << outage_length().count() << " ms: " << failed
            << " signatures failed (per host:" << per_host << "); every host signed " << kSignaturesAround
            << " more within " << whole_ms(signing_again)
            << " ms of the return (its first after the return, per host:" << first_after << " ms)"
            << ", and had logged in again on every HSM within " << whole_ms(logged_in_again) << " ms\n";
  EXPECT_EQ(failed, 0) << "signatures failed across an outage of every HSM the hosts' tries outlast";
}

}  // namespace
}  // namespace quillon::reliability
