// A host makes RSA keys through the engine while one HSM is away and after
// it comes back (its first key starts the engine; it signs nothing).
// That HSM counts its handles on as if the keys made meanwhile did not
// exist, so the first key it makes gets a handle the other HSMs hold for an
// earlier key. Every key the host gets must be the pair its own call made,
// and no two calls may get one key: the clashing key's call fails instead.
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <sstream>

namespace quillon::reliability {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kGenerateKeyPairOpcode = 25;
constexpr auto kKeyGenerationLimit = 120s;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// What a generation gave the host: its modulus and the handle its private
// exponent names, or the reason it failed.
struct Generated {
  bool made = false;
  std::vector<unsigned char> modulus;
  std::uint64_t handle = 0;
  std::string failure;
  EVP_PKEY* key = nullptr;
};

class EngineKeyGeneration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cluster_.load(dir_, "debug"), ""); }
  void TearDown() override {
    for (auto& made : made_) EVP_PKEY_free(made.key);
    cluster_.stop();
    if (HasFailure()) std::cout << "[engine log]\n" << read_file(dir_ / "engine.log") << "\n";
  }

  std::string hsm_name(std::size_t index) {
    auto& hsm = cluster_.simulator().hsm(index);
    return hsm.address() + ":" + std::to_string(hsm.port());
  }

  // Waits until the engine's log holds `text` `times` times; its logging
  // thread writes after the code that logged went on.
  bool wait_for_log(const std::string& text, std::size_t times) {
    const auto log = dir_ / "engine.log";
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) return false;
    ::inotify_add_watch(watch, log.c_str(), IN_MODIFY);
    const auto deadline = Clock::now() + kKeyGenerationLimit;
    bool seen = false;
    for (;;) {
      seen = count_of(read_file(log), text) >= times;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (seen || left.count() <= 0) break;
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        [[maybe_unused]] const auto drained = ::read(watch, events, sizeof events);
      }
    }
    ::close(watch);
    return seen;
  }
  std::size_t logged(const std::string& text) { return count_of(read_file(dir_ / "engine.log"), text); }

  // The HSM goes away, and the engine has seen its links go.
  void take_down(std::size_t index) {
    auto& hsm = cluster_.simulator().hsm(index);
    const std::string unhealthy = "Connection HSM { IP: \"" + hsm.address() +
                                  "\", Port: " + std::to_string(hsm.port()) +
                                  " } is unhealthy, attempting to reconnect";
    const std::size_t before = logged(unhealthy);
    hsm.go_down();
    ASSERT_TRUE(wait_for_log(unhealthy, before + 1)) << hsm_name(index) << " was not seen to go";
  }
  // The HSM comes back, and the engine uses it again.
  void bring_back(std::size_t index, std::size_t ready_before) {
    ASSERT_EQ(cluster_.simulator().hsm(index).come_back(), "");
    ASSERT_TRUE(wait_for_log(ready_line(index), ready_before + 1)) << hsm_name(index) << " was not used again";
  }
  std::string ready_line(std::size_t index) { return "HSM " + hsm_name(index) + " is connected and ready"; }

  // The host's RSA key generation with the engine's method, the key then
  // held as an EVP_PKEY. (With the engine as the host's default RSA method,
  // EVP_PKEY_keygen reaches the same callback, but so would the in-process
  // HSMs' own key generation.)
  Generated generate() {
    Generated out;
    // The method alone, as a key file's: ENGINE_init, which RSA_new_method
    // calls, holds the host's engine lock through the start-up, and the
    // in-process HSMs' handshakes need it too. The first call starts it.
    RSA* generated = RSA_new();
    if (generated != nullptr) RSA_set_method(generated, ENGINE_get_RSA(cluster_.engine()));
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    const bool made = generated != nullptr && RSA_generate_key_ex(generated, 2048, e, nullptr) == 1;
    BN_free(e);
    if (!made) {
      out.failure = drain_error_queue();
      RSA_free(generated);
      return out;
    }
    out.key = EVP_PKEY_new();
    EVP_PKEY_assign_RSA(out.key, generated);
    const RSA* rsa = EVP_PKEY_get0_RSA(out.key);
    const BIGNUM* n = nullptr;
    const BIGNUM* d = nullptr;
    RSA_get0_key(rsa, &n, nullptr, &d);
    out.modulus.resize(BN_num_bytes(n));
    BN_bn2bin(n, out.modulus.data());
    std::vector<unsigned char> reference(BN_num_bytes(d));
    BN_bn2bin(d, reference.data());
    // Two markers, then the handle little-endian.
    if (reference.size() >= 16) {
      for (int i = 0; i < 8; ++i) out.handle |= std::uint64_t{reference[8 + i]} << (8 * i);
    }
    out.made = true;
    return out;
  }

  // The modulus of the private key HSM `index` holds under `handle`; empty
  // when it holds none.
  std::vector<unsigned char> held_modulus(std::size_t index, std::uint64_t handle) {
    objects::Bytes spki;
    cluster_.simulator().hsm(index).device().with_state([&](sim::DeviceState& state) {
      auto* object = objects::store_of(state).find(handle);
      if (object != nullptr && !object->tombstoned && object->object_class == objects::kPrivateKey) {
        spki = objects::crypto::public_of(object->material);
      }
    });
    if (spki.empty()) return {};
    const unsigned char* p = spki.data();
    RSA* rsa = d2i_RSA_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (rsa == nullptr) return {};
    std::vector<unsigned char> modulus(RSA_size(rsa));
    BN_bn2bin(RSA_get0_n(rsa), modulus.data());
    RSA_free(rsa);
    return modulus;
  }

  // A key the host got is the pair its call made: every HSM holding its
  // handle holds exactly it, and at least two do.
  void expect_its_own_pair(const Generated& made) {
    std::size_t holders = 0;
    for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) {
      const auto held = held_modulus(i, made.handle);
      if (held.empty()) continue;
      ++holders;
      EXPECT_EQ(held, made.modulus) << "HSM " << i << " holds another key under handle " << made.handle;
    }
    EXPECT_GE(holders, 2u) << "handle " << made.handle;
  }

  quillon::testing::TempDir temp_{"quillon-keygen"};
  std::filesystem::path dir_ = temp_.path();
  EngineCluster cluster_;
  std::vector<Generated> made_;
};

TEST_F(EngineKeyGeneration, TheKeyOfACallIsThePairItsHsmMadeAlsoWhenThatHsmWasAway) {
  constexpr std::size_t kAway = 2;
  // The first key starts the engine and reaches every HSM; the start-up's
  // lines are in the log before the counts below are read.
  made_.push_back(generate());
  ASSERT_TRUE(made_.back().made) << made_.back().failure;
  for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) ASSERT_TRUE(wait_for_log(ready_line(i), 1)) << i;
  // Made on the first or second HSM, copied to the other; the third is away.
  const std::size_t ready_before = logged(ready_line(kAway));
  take_down(kAway);
  made_.push_back(generate());
  ASSERT_TRUE(made_.back().made) << made_.back().failure;
  const Generated earlier = made_.back();
  EXPECT_TRUE(held_modulus(kAway, earlier.handle).empty());
  bring_back(kAway, ready_before);

  // The HSM that was away makes the next key: the others are down while the
  // request reaches it, and back, in use again, before its answer does.
  std::vector<std::size_t> ready;
  for (std::size_t i : {0, 1}) {
    ready.push_back(logged(ready_line(i)));
    take_down(i);
  }
  auto& away = cluster_.simulator().hsm(kAway);
  away.faults().add({sim::Match::command(kGenerateKeyPairOpcode), sim::fault::Hold{}, 1});
  const std::size_t asked = away.requests().count(sim::Match::command(kGenerateKeyPairOpcode));
  auto clashing = std::async(std::launch::async, [this] { return generate(); });
  ASSERT_TRUE(away.wait_for_requests(sim::Match::command(kGenerateKeyPairOpcode), asked + 1));
  for (std::size_t i : {0, 1}) bring_back(i, ready[i]);
  away.release_held_replies();
  made_.push_back(clashing.get());
  const Generated clashed = made_.back();
  // Its handle is the earlier key's on the other two HSMs: it is not handed
  // out, and the earlier key stays theirs.
  if (clashed.made) {
    EXPECT_NE(clashed.modulus, earlier.modulus) << "one key was given to two calls";
    expect_its_own_pair(clashed);
    FAIL() << "a key under handle " << clashed.handle << ", which the other HSMs hold for another key, was handed out";
  }
  // Logged by the engine's logging thread, after the call returned.
  EXPECT_TRUE(
      wait_for_log("Error encountered during RSA key generation: Failed to generate RSA key. Internal Error: "
                   "Key " +
                       std::to_string(earlier.handle) + "(",
                   1))
      << clashed.failure;
  EXPECT_EQ(logged("was removed again: another key is held under its handle on " + hsm_name(0)) +
                logged("was removed again: another key is held under its handle on " + hsm_name(1)),
            1u);
  EXPECT_TRUE(held_modulus(kAway, earlier.handle).empty());
  for (std::size_t i : {0, 1}) EXPECT_EQ(held_modulus(i, earlier.handle), earlier.modulus) << i;

  // Keys made after it are each their call's own, the earlier one too.
  for (int n = 0; n < 3; ++n) {
    made_.push_back(generate());
    ASSERT_TRUE(made_.back().made) << made_.back().failure;
  }
  for (std::size_t i = 0; i < made_.size(); ++i) {
    if (!made_[i].made) continue;
    SCOPED_TRACE(i);
    expect_its_own_pair(made_[i]);
    for (std::size_t j = 0; j < i; ++j) {
      if (made_[j].made) {
        EXPECT_NE(made_[i].modulus, made_[j].modulus) << j;
      }
    }
  }
}

}  // namespace
}  // namespace quillon::reliability
