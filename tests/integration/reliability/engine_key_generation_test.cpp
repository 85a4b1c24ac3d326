// A host makes RSA keys through the engine while one HSM is away and after
// it comes back (its first key starts the engine; it signs nothing).
// That HSM counts its handles on as if the keys made meanwhile did not
// exist, so the first key it makes gets a handle the other HSMs hold for an
// earlier key. Every key the host gets must be the pair its own call made,
// and no two calls may get one key: the clashing pair is removed and another
// made in its place. And two host processes make keys at once.
#include "tests/common/simulator_program.hpp"
#include "tests/common/spawn_vectors.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace quillon::reliability {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kGenerateKeyPairOpcode = 25;
// What a key's public half is read with, when it is bound to a key file's.
constexpr std::uint16_t kGetAllAttributesOpcode = 34;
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

// The modulus of the private key HSM `index` holds under `handle`; empty
// when it holds none.
std::vector<unsigned char> modulus_held(sim::Simulator& simulator, std::size_t index, std::uint64_t handle) {
  objects::Bytes spki;
  simulator.hsm(index).device().with_state([&](sim::DeviceState& state) {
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

// Waits until one of the engines' logs `logs` holds one of `texts` `times`
// times (their logging threads write after the code that logged went on);
// which log, or none when none did in time.
std::optional<std::size_t> wait_for_log_text(const std::vector<std::filesystem::path>& logs,
                                             const std::vector<std::string>& texts, std::size_t times) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0) return std::nullopt;
  // Their folders are watched: a host's engine makes its log only as it
  // starts.
  for (const auto& log : logs) ::inotify_add_watch(watch, log.parent_path().c_str(), IN_MODIFY | IN_CREATE);
  const auto deadline = Clock::now() + kKeyGenerationLimit;
  std::optional<std::size_t> seen;
  for (;;) {
    for (std::size_t i = 0; i < logs.size() && !seen; ++i) {
      const std::string logged = read_file(logs[i]);
      for (const auto& text : texts) {
        if (count_of(logged, text) >= times) seen = i;
      }
    }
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

  bool wait_for_log(const std::string& text, std::size_t times) {
    return wait_for_log_text({dir_ / "engine.log"}, {text}, times).has_value();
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

  std::vector<unsigned char> held_modulus(std::size_t index, std::uint64_t handle) {
    return modulus_held(cluster_.simulator(), index, handle);
  }
  // The number HSM `index` gives its next key: the first it does not hold
  // from the first of all (it has made none itself).
  std::uint64_t next_number(std::size_t index) {
    std::uint64_t next = 0x100;
    cluster_.simulator().hsm(index).device().with_state([&](sim::DeviceState& state) {
      auto& store = objects::store_of(state);
      while (store.find(next) != nullptr) ++next;
    });
    return next;
  }
  // HSM `to` holds a copy of HSM `from`'s key under `handle` under `as`, as
  // another process's key copied there.
  void copy_key(std::size_t from, std::uint64_t handle, std::size_t to, std::uint64_t as) {
    std::optional<objects::KeyObject> object;
    cluster_.simulator().hsm(from).device().with_state([&](sim::DeviceState& state) {
      if (const auto* found = objects::store_of(state).find(handle)) object = *found;
    });
    ASSERT_TRUE(object);
    cluster_.simulator().hsm(to).device().with_state(
        [&](sim::DeviceState& state) { ASSERT_TRUE(objects::store_of(state).insert(*object, as, true)); });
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
  // Back, it is given the key made meanwhile.
  ASSERT_TRUE(wait_for_log(
      "HSM " + hsm_name(kAway) + " lacked keys the other HSMs hold: 1 copied to it, 0 there already, 0 not copied", 1));
  EXPECT_EQ(held_modulus(kAway, earlier.handle), earlier.modulus);

  // Another process made a key while it was away, which nothing copies to
  // it: the number it gives next is that key's on the other two.
  const std::uint64_t foreign = next_number(kAway);
  for (std::size_t i : {0, 1}) copy_key(0, earlier.handle, i, foreign);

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
  // Its handle is the other process's key's on the other two HSMs: that
  // pair is removed again and another made in its place, which the call
  // gets; the other key stays theirs.
  ASSERT_TRUE(clashed.made) << clashed.failure;
  EXPECT_NE(clashed.handle, foreign);
  EXPECT_NE(clashed.modulus, earlier.modulus) << "one key was given to two calls";
  // Logged by the engine's logging thread, after the call returned.
  EXPECT_TRUE(wait_for_log("Key " + std::to_string(foreign) + "(", 1));
  EXPECT_TRUE(wait_for_log("; making a new key pair in its place (attempt 2 of 5)", 1));
  EXPECT_EQ(logged("was removed again: another key is held under its handle on " + hsm_name(0)) +
                logged("was removed again: another key is held under its handle on " + hsm_name(1)),
            1u);
  for (std::size_t i : {0, 1}) EXPECT_EQ(held_modulus(i, foreign), earlier.modulus) << i;
  // The HSM that lacked the other process's key is given it by this one,
  // which the clash showed it missing.
  EXPECT_TRUE(wait_for_log("HSM " + hsm_name(kAway) + " lacked keys the other HSMs hold: ", 1));
  EXPECT_EQ(held_modulus(kAway, foreign), earlier.modulus);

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

// Keys made and kept unsigned while more are made, as a provisioning job
// keeps them: each host key object holds the engine's entry of its key, so
// the cache's sweeps of freed keys' entries pass them by, and each signs at
// last with the key found at its generation, no HSM asked for its half again.
TEST_F(EngineKeyGeneration, KeysKeptUnsignedWhileMoreAreMadeSignWithoutALookUp) {
  // More than two of the cache's sweeps (one after every 8 entries made).
  constexpr int kKept = 20;
  for (int n = 0; n < kKept; ++n) {
    made_.push_back(generate());
    ASSERT_TRUE(made_.back().made) << made_.back().failure;
  }
  auto attribute_reads = [&] {
    std::size_t reads = 0;
    for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) {
      reads += cluster_.simulator().hsm(i).requests().count(sim::Match::command(kGetAllAttributesOpcode));
    }
    return reads;
  };
  const std::size_t reads_before = attribute_reads();
  for (const Generated& key : made_) {
    const RSA* rsa = EVP_PKEY_get0_RSA(key.key);
    const unsigned char digest[32] = {0x5E};
    std::vector<unsigned char> signature(RSA_size(rsa));
    unsigned int length = 0;
    ASSERT_EQ(RSA_sign(NID_sha256, digest, sizeof digest, signature.data(), &length, const_cast<RSA*>(rsa)), 1)
        << drain_error_queue();
    RSA* verifier = RSA_new();
    RSA_set0_key(verifier, BN_dup(RSA_get0_n(rsa)), BN_dup(RSA_get0_e(rsa)), nullptr);
    EXPECT_EQ(RSA_verify(NID_sha256, digest, sizeof digest, signature.data(), length, verifier), 1) << key.handle;
    RSA_free(verifier);
  }
  EXPECT_EQ(attribute_reads(), reads_before);
}

// Two host processes, each its own engine, making keys at once against one
// cluster: they share nothing but the HSMs. Each HSM numbers its own keys.
constexpr int kKeygenHostThreads = 2;
// Ends a wait that would otherwise hang; it orders nothing.
constexpr auto kKeygenPatience = 600s;

// Keys per thread: 10 makes the 40 calls of two hosts of two threads, every
// one of which must then make its key; few, as each is an RSA key made in
// the sanitized build. To measure, the environment's QUILLON_KEYGEN_KEYS sets
// another count (25 makes 100 calls),
// QUILLON_KEYGEN_HOSTS another number of hosts, QUILLON_KEYGEN_ENGINE another
// engine build for them to load, and QUILLON_KEYGEN_DROPPED (below) the HSM
// whose links drop.
int from_environment(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::max(1, std::atoi(value)) : otherwise;
}
int keys_per_thread() {
  return from_environment("QUILLON_KEYGEN_KEYS", 10);
}
int host_count() {
  return from_environment("QUILLON_KEYGEN_HOSTS", 2);
}
// The HSM whose links drop: the first by address, which makes every key, or
// another (QUILLON_KEYGEN_DROPPED, counted from 0).
std::size_t dropped_hsm() {
  const char* value = std::getenv("QUILLON_KEYGEN_DROPPED");
  return value != nullptr ? static_cast<std::size_t>(std::atoi(value)) : 0;
}
// The hosts' engines log at INFO; QUILLON_KEYGEN_LOG_LEVEL another level (debug
// for what tests/common/keep_alive_figures.py reads of a failed keep-alive).
std::string engine_log_level() {
  const char* level = std::getenv("QUILLON_KEYGEN_LOG_LEVEL");
  return level != nullptr && *level != '\0' ? level : "info";
}
std::string engine_path() {
  const char* path = std::getenv("QUILLON_KEYGEN_ENGINE");
  return path != nullptr ? path : QUILLON_ENGINE_PATH;
}

std::string hex_text(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// How many lines from `from` on tell a key made, or a call failed.
std::size_t made_from(const std::vector<std::string>& lines, std::size_t from) {
  std::size_t made = 0;
  for (std::size_t i = from; i < lines.size(); ++i) made += lines[i].starts_with("made ") ? 1 : 0;
  return made;
}
std::vector<std::string> failures_from(const std::vector<std::string>& lines, std::size_t from) {
  std::vector<std::string> failed;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].starts_with("failed ")) failed.push_back(lines[i].substr(7));
  }
  return failed;
}

// A number of seconds the environment sets for a measurement; 0 when unset.
int seconds_from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::max(0, std::atoi(value)) : 0;
}

// A reason with its numbers and addresses taken out, so that failures for
// one reason count together.
std::string reason_kind(const std::string& reason) {
  static const std::regex numbers("[0-9]+(\\([^)]*\\))?");
  return std::regex_replace(reason, numbers, "#");
}

// The key generation host program (keygen_host.cpp) in a process of its own,
// its standard output read line by line as it comes.
class KeygenHost {
 public:
  // With `free_bits`, each key is of that many bits and freed at once.
  KeygenHost(const std::filesystem::path& config, const std::filesystem::path& errors, int threads, int keys,
             std::optional<int> free_bits = std::nullopt) {
    std::vector<std::string> arguments{QUILLON_KEYGEN_HOST_PATH, engine_path(), std::to_string(threads),
                                       std::to_string(keys)};
    if (free_bits) arguments.insert(arguments.end(), {"free", std::to_string(*free_bits)});
    quillon::testing::SpawnVectors vectors(
        std::move(arguments), {"QUILLON_CONFIG_FILENAME=" + config.string(), "QUILLON_PIN=host_user:host-pass"});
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
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The HSMs' listeners stay this process's alone.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const int spawned = ::posix_spawn(&pid_, vectors.path(), &actions, nullptr, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    reader_ = std::thread([this, from = out[0]] {
      std::string partial;
      char buffer[4096];
      for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;) {
        partial.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
          lines_.push_back(partial.substr(0, end));
        }
        changed_.notify_all();
      }
      ::close(from);
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~KeygenHost() { end(); }
  KeygenHost(const KeygenHost&) = delete;
  KeygenHost& operator=(const KeygenHost&) = delete;

  bool started() const { return pid_ > 0; }
  // Until the host told its first line (false when its output ended first).
  bool wait_for_first_line() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kKeygenPatience, [&] { return ended_ || !lines_.empty(); }) && !lines_.empty();
  }
  // Until the host said `line`; false when its output ended first.
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kKeygenPatience, [&] {
      return ended_ || std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }) && std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Until `seen` holds for the lines told so far; false when the output
  // ended first.
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& seen) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kKeygenPatience, [&] { return ended_ || seen(lines_); }) && seen(lines_);
  }
  void say(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(in_, text.data(), text.size());
  }
  // Its wait status once it ended (-1: it did not end in time and was killed).
  int end() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
      const auto ended = quillon::testing::wait_for_child(
          pid_, std::chrono::duration_cast<std::chrono::milliseconds>(kKeygenPatience));
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      status_ = ended.value_or(-1);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = -2;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

// What the hosts told, judged against what the HSMs hold.
struct Judged {
  long calls = 0;
  long made = 0;
  long distinct = 0;
  long signed_at_once = 0;
  long signed_at_end = 0;
  // HSMs holding another key under the handle of a key made.
  long beside_other_keys = 0;
  // Keys made that every HSM holds.
  long on_every_hsm = 0;
  double seconds = 0;                    // from the hosts' start until the last key
  long unclaimed = 0;                    // private keys on the HSMs that no call got
  long remade = 0;                       // pairs made again after a clash, by every host so far
  long moves = 0;                        // changes of the HSM a host makes its keys on
  long lacked = 0;                       // "lacked keys" lines, at INFO
  std::map<std::string, long> failures;  // by reason
  std::vector<long> call_ms;             // of every call that made a key
  long median_ms() const {
    if (call_ms.empty()) return 0;
    auto sorted = call_ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[(sorted.size() - 1) / 2];
  }
  std::string text() const {
    std::string out = std::to_string(calls) + " calls, " + std::to_string(made) + " keys made, " +
                      std::to_string(distinct) + " distinct, " + std::to_string(signed_at_once) + " signed at once, " +
                      std::to_string(signed_at_end) + " at the end; " + std::to_string(on_every_hsm) +
                      " on every HSM; " + std::to_string(beside_other_keys) +
                      " HSMs hold another key under a made key's handle; " + std::to_string(unclaimed) +
                      " keys on the HSMs no call got; " + std::to_string(remade) + " pairs made again; " +
                      std::to_string(moves) + " moves; " + std::to_string(lacked) + " \"lacked keys\" lines; " +
                      std::to_string(static_cast<long>(seconds * 1000)) + " ms, the median call " +
                      std::to_string(median_ms()) + " ms";
    for (const auto& [reason, count] : failures) out += "\n  failed " + std::to_string(count) + " x " + reason;
    return out;
  }
};

// Threads of each simulated HSM: more than the hosts' creations at once (one
// a host, eight hosts at the most measured), so that the HSM that makes the
// keys answers the hosts' other requests while it generates, as a real one
// does; with two, its copies and hash reads waited behind the others' key
// generations and every host found it late.
constexpr std::size_t kKeyMakingHsmThreads = 12;
// To measure a busy HSM, QUILLON_KEYGEN_SIM_THREADS sets the simulated HSMs'
// threads (1 and 2 make their short answers queue behind generations), and
// QUILLON_KEYGEN_HOST_THREADS the threads of each host.
std::size_t key_making_hsm_threads() {
  return static_cast<std::size_t>(
      from_environment("QUILLON_KEYGEN_SIM_THREADS", static_cast<int>(kKeyMakingHsmThreads)));
}
int host_threads() {
  return from_environment("QUILLON_KEYGEN_HOST_THREADS", kKeygenHostThreads);
}

class TwoHostsMakingKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_ec_key_cluster(dir_, "host_user", "host-pass", key_making_hsm_threads());
    ASSERT_TRUE(started) << started.error();
    sim_ = std::move(started->simulator);
  }
  void TearDown() override {
    stop_drops();
    std::vector<int> ends;
    for (auto& host : hosts_) ends.push_back(host->end());
    if (sim_) sim_->stop();
    if (HasFailure() || std::getenv("DUMP_LOG") != nullptr) {
      for (std::size_t h = 0; h < host_dirs_.size(); ++h) {
        const std::string status = h < ends.size() ? std::to_string(ends[h]) : "ended before";
        std::cout << "[host " << h << ", wait status " << status << ", standard error]\n"
                  << read_file(host_dirs_[h] / "host.err") << "\n[engine log of host " << h << "]\n"
                  << read_file(host_dirs_[h] / "engine.log") << "\n";
      }
    }
  }

  // Starts `hosts` host processes, each of `threads` threads making `keys`
  // keys a thread (0: until `stop_making`), freed at once with `free_bits`;
  // hosts started earlier must have ended.
  void start_hosts(int hosts, int keys = keys_per_thread(), int threads = kKeygenHostThreads,
                   std::optional<int> free_bits = std::nullopt) {
    started_ = Clock::now();
    hosts_.clear();
    for (int h = 0; h < hosts; ++h) {
      const auto dir = dir_ / ("host-" + std::to_string(host_dirs_.size()));
      host_dirs_.push_back(dir);
      std::filesystem::create_directories(dir);
      const auto config = write_engine_config(*sim_, dir, engine_log_level());
      hosts_.push_back(std::make_unique<KeygenHost>(config, dir / "host.err", threads, keys, free_bits));
      ASSERT_TRUE(hosts_.back()->started()) << "cannot start " << QUILLON_KEYGEN_HOST_PATH;
    }
  }
  // Ends the making of hosts started with no count of keys.
  void stop_making() {
    for (auto& host : hosts_) host->say("stop");
  }
  // Until every host made `keys` keys since line `from[h]` of its own (0:
  // since it began).
  void wait_for_keys(std::size_t keys, const std::vector<std::size_t>& from = {}) {
    for (std::size_t h = 0; h < hosts_.size(); ++h) {
      const std::size_t since = h < from.size() ? from[h] : 0;
      ASSERT_TRUE(hosts_[h]->wait_until([&](const auto& lines) { return made_from(lines, since) >= keys; }))
          << "host " << h << " did not make " << keys << " keys";
    }
  }
  std::vector<std::size_t> lines_told() {
    std::vector<std::size_t> told;
    for (auto& host : hosts_) told.push_back(host->lines().size());
    return told;
  }

  // HSM `index` drops every link it has once the first host told how its
  // first call went, so that the calls after it meet a drop however quickly
  // they run; then again and again, 2 to 4 s apart, until stopped.
  void drop_links_of(std::size_t index) {
    dropper_ = std::thread([this, index] {
      std::mt19937 random(std::random_device{}());
      std::uniform_int_distribution<int> pause_ms(2000, 4000);
      if (hosts_.front()->wait_for_first_line()) {
        sim_->hsm(index).close_links();
        ++drops_;
      }
      std::unique_lock lock(drop_mutex_);
      while (!drop_stop_.wait_for(lock, std::chrono::milliseconds(pause_ms(random)), [&] { return stopping_; })) {
        sim_->hsm(index).close_links();
        ++drops_;
      }
    });
  }
  void stop_drops() {
    {
      std::lock_guard lock(drop_mutex_);
      stopping_ = true;
    }
    drop_stop_.notify_all();
    if (dropper_.joinable()) dropper_.join();
  }

  // Every host makes its keys; then each signs with every key it made once
  // more, after the last key of either was made.
  Judged run_and_judge() {
    for (auto& host : hosts_) EXPECT_TRUE(host->wait_for("done")) << "a host did not finish its keys";
    const auto took = Clock::now() - started_;
    stop_drops();
    for (auto& host : hosts_) host->say("sign");
    for (auto& host : hosts_) EXPECT_EQ(host->end(), 0) << "a host did not end cleanly";

    Judged judged;
    judged.seconds = std::chrono::duration<double>(took).count();
    // Across every round of hosts the test ran: no key is handed out twice,
    // and the HSMs hold none that no call got.
    auto& handles = handles_;
    auto& moduli = moduli_;
    auto& modulus_of = modulus_of_;
    for (auto& host : hosts_) {
      for (const std::string& line : host->lines()) {
        std::istringstream fields(line);
        std::string what;
        fields >> what;
        std::string rest;
        std::getline(fields >> std::ws, rest);
        if (what == "failed") {
          ++judged.calls;
          ++judged.failures[reason_kind(rest)];
        } else if (what == "made") {
          ++judged.calls;
          ++judged.made;
          std::uint64_t handle = 0;
          std::string modulus;
          long ms = 0;
          std::istringstream(rest) >> handle >> modulus >> ms;
          judged.call_ms.push_back(ms);
          const bool fresh = handles.insert(handle).second && moduli.insert(modulus).second;
          if (fresh) ++judged.distinct;
          EXPECT_TRUE(fresh) << "handle " << handle << " or its modulus was handed out twice";
          modulus_of[handle] = modulus;
        } else if (what == "now" || what == "end") {
          std::uint64_t handle = 0;
          std::string outcome;
          std::istringstream parts(rest);
          parts >> handle;
          std::getline(parts >> std::ws, outcome);
          const bool ok = outcome == "ok";
          (what == "now" ? judged.signed_at_once : judged.signed_at_end) += ok ? 1 : 0;
          if (what == "end" || !signatures_at_once_judged_apart_) {
            EXPECT_TRUE(ok) << "key " << handle << " did not sign " << (what == "now" ? "at once" : "at the end")
                            << ": " << outcome;
          }
        }
      }
    }
    // Each is the pair its call's HSM made, held by at least two HSMs. An HSM
    // may hold another key under its handle: one no call got (a key whose
    // removal could not reach it), which none of these keys is used on.
    for (const auto& [handle, modulus] : modulus_of) {
      std::size_t holders = 0;
      std::string lacking;
      for (std::size_t i = 0; i < sim_->size(); ++i) {
        const auto held = modulus_held(*sim_, i, handle);
        if (hex_text(held) == modulus) {
          ++holders;
          continue;
        }
        if (!held.empty()) ++judged.beside_other_keys;
        lacking += " " + std::to_string(i) + (held.empty() ? "" : " (another key)");
      }
      EXPECT_GE(holders, 2u) << "handle " << handle;
      if (holders == sim_->size()) {
        ++judged.on_every_hsm;
      } else {
        std::cout << "  key " << handle << " is not on HSM" << lacking << "\n";
      }
    }
    for (const auto& host_dir : host_dirs_) {
      const std::string log = read_file(host_dir / "engine.log");
      judged.remade += static_cast<long>(count_of(log, "; making a new key pair in its place"));
      judged.moves += static_cast<long>(count_of(log, " from now on"));
      judged.lacked += static_cast<long>(count_of(log, " lacked keys the other HSMs hold: "));
    }
    // The private keys the HSMs hold that no call got: a removal that could
    // not reach its HSM, or a creating request whose link dropped after the
    // HSM made the key.
    for (std::size_t i = 0; i < sim_->size(); ++i) {
      sim_->hsm(i).device().with_state([&](sim::DeviceState& state) {
        auto& store = objects::store_of(state);
        for (auto handle : store.handles()) {
          const auto* object = store.find(handle);
          if (handle == kKeyHandle || object->tombstoned || object->object_class != objects::kPrivateKey) continue;
          if (modulus_of.contains(handle)) continue;
          ++judged.unclaimed;
          std::cout << "  key " << handle << " on HSM " << i << " no call got\n";
        }
      });
    }
    return judged;
  }

  quillon::testing::TempDir temp_{"quillon-keygen-hosts"};
  std::filesystem::path dir_ = temp_.path();
  std::unique_ptr<sim::Simulator> sim_;
  std::vector<std::unique_ptr<KeygenHost>> hosts_;
  std::vector<std::filesystem::path> host_dirs_;  // of every host started, in order
  std::set<std::uint64_t> handles_;               // handed out
  std::set<std::string> moduli_;
  std::map<std::uint64_t, std::string> modulus_of_;
  Clock::time_point started_;
  // A test whose outage may catch a key between its making and its first
  // signature judges those signatures itself.
  bool signatures_at_once_judged_apart_ = false;
  std::thread dropper_;
  std::mutex drop_mutex_;
  std::condition_variable drop_stop_;
  bool stopping_ = false;
  int drops_ = 0;
};

// With no fault, creators beside each other each get keys of their own.
TEST_F(TwoHostsMakingKeys, EachHostsKeysAreItsOwnAndSign) {
  start_hosts(host_count(), keys_per_thread(), host_threads());
  const Judged judged = run_and_judge();
  std::cout << "[two hosts making keys] " << judged.text() << "\n";
  EXPECT_EQ(judged.distinct, judged.made);
  EXPECT_EQ(judged.beside_other_keys, 0);
  EXPECT_EQ(judged.unclaimed, 0);
  EXPECT_GE(judged.made * 100, judged.calls * 99) << judged.text();
}

// A host that makes keys and frees each at once, as a provisioning job that
// hands its keys on does, keeps nothing per key: once warm, its live heap
// grows by less than 1 KiB a key (by about 6 KiB a key while the engine's key
// cache and the provider's bindings and trackers kept every key made; the
// balancer's 120 s of request times, about 100 bytes a key here, are what
// remains). The host reads its heap while none of its threads has a call in
// flight; each reading is the least of 16 in a row (16 keys, over two of
// the cache's sweeps, one every 8 keys, the first at the 8th), as the
// entries of freed keys come and go between two sweeps. The engine's own
// work on the last keys (their copies to the other HSMs, their key-cache
// records) can still be under way at a reading, the more of it the busier
// the machine: beside a loaded one the least of 12 readings rose by up to
// 33 KB from one stretch of keys to the next while the heap grew by 50 to
// 210 bytes a key over 200 keys, so that 28 keys between the readings showed
// up to 1,184 bytes a key; hence 56 keys between them, from the 32nd on. Not in the thread sanitizer's
// build: its allocator's count grew by 200 to 1,300 bytes a key from one run
// to the next, where the address sanitizer's grew by -370 to 300.
#if defined(__SANITIZE_THREAD__)
#define QUILLON_KEYGEN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLON_KEYGEN_THREAD_SANITIZER 1
#endif
#endif
#if !defined(QUILLON_KEYGEN_THREAD_SANITIZER)
TEST_F(TwoHostsMakingKeys, AHostThatFreesEachKeyAtOnceKeepsNothingPerKey) {
  constexpr std::size_t kWarm = 32;
  constexpr std::size_t kKeys = 88;
  constexpr std::size_t kReadings = 16;
  start_hosts(1, static_cast<int>(kKeys / kKeygenHostThreads), kKeygenHostThreads, 2048);
  const Judged judged = run_and_judge();
  ASSERT_EQ(judged.made, static_cast<long>(kKeys)) << judged.text();
  EXPECT_EQ(judged.signed_at_once, judged.made);
  std::vector<long long> heap;
  for (const std::string& line : hosts_.front()->lines()) {
    if (!line.starts_with("freed ")) continue;
    std::istringstream fields(line.substr(6));
    std::uint64_t handle = 0;
    long resident = 0;
    long long bytes = -1;
    fields >> handle >> resident >> bytes;
    heap.push_back(bytes);
  }
  ASSERT_EQ(heap.size(), kKeys);
  ASSERT_GT(heap.front(), 0) << "the host could not read its heap";
  auto least = [&](std::size_t last) {
    return *std::min_element(heap.begin() + static_cast<long>(last - kReadings),
                             heap.begin() + static_cast<long>(last));
  };
  const long long warm = least(kWarm);
  const long long grown = least(kKeys) - warm;
  std::cout << "[a host freeing each key] live heap " << warm << " bytes after " << kWarm << " keys, " << warm + grown
            << " after " << kKeys << ": " << grown / static_cast<long long>(kKeys - kWarm) << " bytes a key\n";
  EXPECT_LT(grown, static_cast<long long>((kKeys - kWarm) * 1024));
}
#endif

// One HSM's links drop every 2 to 4 s: a call that fails is one a drop cut;
// no key handed out is another call's, or unusable.
TEST_F(TwoHostsMakingKeys, WithOneHsmsLinksDroppingNoKeyIsWrongOrUnusable) {
  start_hosts(host_count());
  drop_links_of(dropped_hsm());
  const Judged judged = run_and_judge();
  std::cout << "[two hosts making keys, HSM " << dropped_hsm() << "'s links dropped " << drops_ << " times] "
            << judged.text() << "\n";
  EXPECT_EQ(judged.distinct, judged.made);
  EXPECT_GT(drops_, 0);
  // A clash needs an HSM that numbers behind the others (it was away) or
  // hosts that find different HSMs usable, and a pair that meets one is made
  // again: only a drop can cost a call that way, and seldom.
  long clashes = 0;
  for (const auto& [reason, count] : judged.failures) {
    if (reason.find("was removed again: another key is held under its handle") != std::string::npos) clashes += count;
  }
  EXPECT_LE(clashes, drops_) << judged.text();
  // A drop moves no creation: the HSM keys are made on is waited for as its
  // link connects again, and a call cut off there makes its key elsewhere
  // alone. Each drop moved each host off it and back, two moves a drop; a
  // host starved as it looks, in the instant its link is lost before the
  // reconnect begins, still may, so the bound is one a drop.
  const auto drops = static_cast<std::size_t>(drops_);
  for (std::size_t h = 0; h < host_dirs_.size(); ++h) {
    EXPECT_LE(count_of(read_file(host_dirs_[h] / "engine.log"), " from now on"), drops) << "host " << h;
  }
}

// The HSM that makes the keys goes away while the hosts make keys, and comes
// back: meanwhile the next HSM made keys under the numbers it gives next, so
// each key it makes on its return meets another under its handle. The calls
// after its return make their keys: a host fails one at the most. Its
// absence is counted in keys made without it (QUILLON_KEYGEN_AWAY_SECONDS
// sets a time instead, QUILLON_KEYGEN_AFTER_SECONDS how long the hosts go on
// after its return, QUILLON_KEYGEN_FLAP_SECONDS a flapping away instead and
// QUILLON_KEYGEN_HOSTS the second test's hosts, to measure).
class CreatingHsmAway : public TwoHostsMakingKeys {
 protected:
  void away_and_back(int hosts) {
    constexpr std::size_t kMadeWhileAway = 6;
    constexpr std::size_t kMadeAfterReturn = 8;
    start_hosts(hosts, 0);
    wait_for_keys(1);
    auto& creating = sim_->hsm(0);
    creating.go_down();
    const auto down = lines_told();
    // The lines each host had told as HSM 0 went (even) and came (odd).
    std::vector<std::vector<std::size_t>> changes{down};
    if (const int away = seconds_from_environment("QUILLON_KEYGEN_AWAY_SECONDS")) {
      // With QUILLON_KEYGEN_FLAP_SECONDS, to measure a flapping HSM: for the
      // time away it is down that long and up that long in turn.
      const int flap = seconds_from_environment("QUILLON_KEYGEN_FLAP_SECONDS");
      const auto until = Clock::now() + std::chrono::seconds(away);
      std::this_thread::sleep_for(std::chrono::seconds(flap > 0 ? flap : away));
      while (flap > 0 && Clock::now() + std::chrono::seconds(flap) < until) {
        ASSERT_EQ(creating.come_back(), "");
        changes.push_back(lines_told());
        std::this_thread::sleep_for(std::chrono::seconds(flap));
        creating.go_down();
        changes.push_back(lines_told());
        std::this_thread::sleep_for(std::chrono::seconds(flap));
      }
    } else {
      wait_for_keys(kMadeWhileAway, down);
    }
    // Every host uses it again: connected once more than before this return
    // (once as it began, and at each earlier return it saw, when flapping).
    // Counted while the HSM is down, so no connect of it ends meanwhile.
    const std::string ready =
        "HSM " + creating.address() + ":" + std::to_string(creating.port()) + " is connected and ready";
    std::vector<std::size_t> readies;
    for (std::size_t h = host_dirs_.size() - hosts_.size(); h < host_dirs_.size(); ++h) {
      readies.push_back(count_of(read_file(host_dirs_[h] / "engine.log"), ready));
    }
    ASSERT_EQ(creating.come_back(), "");
    const auto back = lines_told();
    changes.push_back(back);
    for (std::size_t h = host_dirs_.size() - hosts_.size(), i = 0; h < host_dirs_.size(); ++h, ++i) {
      ASSERT_TRUE(wait_for_log_text({host_dirs_[h] / "engine.log"}, {ready}, readies[i] + 1)) << "host " << h;
    }
    if (const int after = seconds_from_environment("QUILLON_KEYGEN_AFTER_SECONDS")) {
      std::this_thread::sleep_for(std::chrono::seconds(after));
    } else {
      wait_for_keys(kMadeAfterReturn, back);
    }
    stop_making();
    const Judged judged = run_and_judge();
    std::size_t made_away = 0;
    std::size_t made_after = 0;
    std::size_t failed_after = 0;
    for (std::size_t h = 0; h < hosts_.size(); ++h) {
      const auto lines = hosts_[h]->lines();
      made_away += made_from(lines, down[h]) - made_from(lines, back[h]);
      made_after += made_from(lines, back[h]);
      const auto failed = failures_from(lines, back[h]);
      failed_after += failed.size();
      EXPECT_LE(failed.size(), 1u) << "host " << h
                                   << " after the creating HSM's return: " << (failed.empty() ? "" : failed.front());
    }
    std::cout << "[creating HSM away, " << hosts << " host(s)] " << made_away << " keys made while it was away; after "
              << "its return " << made_after << " made, " << failed_after << " failed; in all " << judged.text()
              << "\n";
    if (changes.size() > 2) {
      // Flapping: each host's failures from each going or coming to the
      // next, and what each HSM holds of the keys made.
      for (std::size_t h = 0; h < hosts_.size(); ++h) {
        const auto lines = hosts_[h]->lines();
        std::cout << "  host " << h << " failed from each change on (down, up, ...):";
        for (std::size_t c = 0; c < changes.size(); ++c) {
          const std::size_t to = c + 1 < changes.size() ? changes[c + 1][h] : lines.size();
          std::size_t failed = 0;
          for (std::size_t i = changes[c][h]; i < to; ++i) failed += lines[i].starts_with("failed ") ? 1 : 0;
          std::cout << " " << failed;
        }
        std::cout << "\n";
      }
      for (std::size_t i = 0; i < sim_->size(); ++i) {
        std::size_t held = 0;
        std::size_t other = 0;
        for (const auto& [handle, modulus] : modulus_of_) {
          const auto there = modulus_held(*sim_, i, handle);
          if (hex_text(there) == modulus) {
            ++held;
          } else if (!there.empty()) {
            ++other;
          }
        }
        std::cout << "  at the end HSM " << i << " holds " << held << " of " << modulus_of_.size() << " (" << other
                  << " under a handle it holds another key under)\n";
      }
    }
    // The HSM may hold another key under a made key's handle: its own, made
    // for a request whose answer its going down lost, whose number the next
    // HSM then gave too. No call has that key, and none is used there.
    EXPECT_EQ(judged.distinct, judged.made);
  }
};

TEST_F(CreatingHsmAway, OneHostsCallsAfterItsReturnMakeTheirKeys) {
  away_and_back(1);
}
TEST_F(CreatingHsmAway, TwoHostsCallsAfterItsReturnMakeTheirKeys) {
  away_and_back(from_environment("QUILLON_KEYGEN_HOSTS", 2));
}

// When a line of an engine's log was written: its time stamp, in
// milliseconds of the day (the logs of one run share a day).
std::optional<long> logged_at(const std::string& line) {
  static const std::regex stamp("T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{1,3})Z");
  std::smatch found;
  if (!std::regex_search(line, found, stamp)) return std::nullopt;
  std::string millis = found[4].str();
  while (millis.size() < 3) millis += '0';
  return ((std::stol(found[1].str()) * 60 + std::stol(found[2].str())) * 60 + std::stol(found[3].str())) * 1000 +
         std::stol(millis);
}

// Each HSM goes away in turn while the hosts make keys, and comes back:
// whatever the cluster went through, keys are made while two HSMs are up.
// An HSM back is given the keys made while it was away, by each host that
// made them, and makes no key of a host until that host's copies are in; so
// when the next HSM goes, the two left hold every key and number alike. A
// host fails at most one call for each change of the cluster (an HSM going
// or coming), besides those under way on the HSM as it goes (one a thread),
// and no key is wrong, shared or unusable; at the end every key is on every
// HSM. Counted in keys (QUILLON_KEYGEN_AWAY_SECONDS and
// QUILLON_KEYGEN_GAP_SECONDS set how long each HSM is away and how long
// between, to measure; QUILLON_KEYGEN_HOSTS how many hosts).
class HsmsAwayInTurn : public TwoHostsMakingKeys {
 protected:
  // Until `keys` more keys of every host, or the environment's seconds.
  void wait_a_while(const char* seconds, std::size_t keys) {
    if (const int wait = seconds_from_environment(seconds)) {
      std::this_thread::sleep_for(std::chrono::seconds(wait));
    } else {
      wait_for_keys(keys, lines_told());
    }
  }
  std::string name_of(std::size_t index) {
    return "HSM " + sim_->hsm(index).address() + ":" + std::to_string(sim_->hsm(index).port());
  }
  // Of the keys handed out so far, how many HSM `index` holds (each the key
  // its call got), how many it holds another key under the handle of, and
  // how many there are.
  struct Held {
    std::size_t held = 0;
    std::size_t other = 0;
    std::size_t made = 0;
  };
  Held held_of_made(std::size_t index) {
    Held counts;
    for (auto& host : hosts_) {
      for (const std::string& line : host->lines()) {
        if (!line.starts_with("made ")) continue;
        std::istringstream fields(line.substr(5));
        std::uint64_t handle = 0;
        std::string modulus;
        fields >> handle >> modulus;
        ++counts.made;
        const auto there = modulus_held(*sim_, index, handle);
        if (hex_text(there) == modulus) {
          ++counts.held;
        } else if (!there.empty()) {
          ++counts.other;
        }
      }
    }
    return counts;
  }

  void each_away_in_turn(int hosts) {
    constexpr std::size_t kKeysAway = 3;
    constexpr std::size_t kKeysBetween = 3;
    start_hosts(hosts, 0);
    wait_for_keys(1);
    // The lines each host had told at each change, and what changed.
    std::vector<std::vector<std::size_t>> marks;
    std::vector<std::string> changes;
    std::ostringstream figures;
    for (std::size_t index = 0; index < sim_->size(); ++index) {
      const std::string name = name_of(index);
      sim_->hsm(index).go_down();
      marks.push_back(lines_told());
      changes.push_back(name + " goes");
      wait_a_while("QUILLON_KEYGEN_AWAY_SECONDS", kKeysAway);
      ASSERT_EQ(sim_->hsm(index).come_back(), "");
      marks.push_back(lines_told());
      changes.push_back(name + " comes back");
      // Every host uses it again and has given it what it made meanwhile.
      for (std::size_t h = host_dirs_.size() - hosts_.size(); h < host_dirs_.size(); ++h) {
        const auto log = host_dirs_[h] / "engine.log";
        ASSERT_TRUE(wait_for_log_text({log}, {name + " is connected and ready"}, 2)) << "host " << h;
        ASSERT_TRUE(wait_for_log_text({log}, {name + " lacked keys the other HSMs hold: "}, 1))
            << "host " << h << " did not bring " << name << " up to date";
      }
      const auto back = held_of_made(index);
      figures << "\n  " << name << " back: it holds " << back.held << " of the " << back.made << " keys made so far ("
              << back.other << " under a handle it holds another key under);";
      for (std::size_t h = host_dirs_.size() - hosts_.size(); h < host_dirs_.size(); ++h) {
        std::optional<long> began;
        std::string summary;
        std::istringstream logged(read_file(host_dirs_[h] / "engine.log"));
        for (std::string line; std::getline(logged, line);) {
          if (line.find(name + " is usable again: copying it the ") != std::string::npos) began = logged_at(line);
          if (line.find(name + " lacked keys the other HSMs hold: ") != std::string::npos) {
            const auto ended = logged_at(line);
            summary = line.substr(line.find("lacked keys"));
            if (began && ended) summary += " in " + std::to_string(*ended - *began) + " ms";
          }
        }
        figures << " host " << h << ": " << summary << ";";
      }
      wait_a_while("QUILLON_KEYGEN_GAP_SECONDS", kKeysBetween);
    }
    marks.push_back(lines_told());
    stop_making();
    const Judged judged = run_and_judge();
    // Per host, between one change and the next: failed calls, and the
    // longest run of them.
    for (std::size_t h = 0; h < hosts_.size(); ++h) {
      const auto lines = hosts_[h]->lines();
      for (std::size_t c = 0; c + 1 < marks.size(); ++c) {
        std::size_t failed = 0;
        std::size_t run = 0;
        std::size_t longest = 0;
        for (std::size_t i = marks[c][h]; i < marks[c + 1][h]; ++i) {
          if (lines[i].starts_with("failed ")) {
            ++failed;
            longest = std::max(longest, ++run);
          } else if (lines[i].starts_with("made ")) {
            run = 0;
          }
        }
        const bool goes = changes[c].ends_with("goes");
        const std::size_t allowed = 1 + (goes ? kKeygenHostThreads : 0);
        figures << "\n  host " << h << " after " << changes[c] << ": "
                << made_from(lines, marks[c][h]) - made_from(lines, marks[c + 1][h]) << " made, " << failed
                << " failed, the longest run " << longest;
        EXPECT_LE(failed, allowed) << "host " << h << " after " << changes[c];
        EXPECT_LE(longest, goes ? static_cast<std::size_t>(kKeygenHostThreads) : 1u)
            << "host " << h << " after " << changes[c];
      }
    }
    // Every key on every HSM again, but where the HSM holds another key
    // under its handle: its own, made for a creating request whose answer
    // its going down lost, whose number the next HSM gave too. No call has
    // that key, and none is used there; one such for each call so cut.
    std::size_t cut = 0;
    for (const auto& [reason, count] : judged.failures) {
      if (reason.find("Communication with the device was lost") != std::string::npos) cut += count;
    }
    for (std::size_t index = 0; index < sim_->size(); ++index) {
      const auto end = held_of_made(index);
      figures << "\n  at the end " << name_of(index) << " holds " << end.held << " of " << end.made << " (" << end.other
              << " under a handle it holds another key under)";
      EXPECT_EQ(end.held + end.other, end.made) << name_of(index);
      EXPECT_LE(end.other, cut) << name_of(index);
    }
    std::cout << "[each HSM away in turn, " << hosts << " hosts] " << judged.text() << figures.str() << "\n";
    EXPECT_EQ(judged.distinct, judged.made);
  }
};

TEST_F(HsmsAwayInTurn, TwoHostsMakeKeysWhileAnyTwoHsmsAreUpAndEachReturnedHsmIsBroughtUpToDate) {
  each_away_in_turn(host_count());
}

// Two HSMs away at once: the calls meanwhile fail (one HSM cannot hold a key
// to the two-HSM rule), and each pair made on the one left is erased again,
// not tombstoned, so that the keys the others give those numbers later are
// copied there. Once both are back, a call begun just after their return
// waits for their connects rather than making its pair on one HSM: no call
// fails but those under way at the return, and every key is on every HSM.
TEST_F(TwoHostsMakingKeys, TwoHsmsAwayAtOnceLoseNoCallAfterTheirReturnAndKeepNoNumberOfAPairGivenUp) {
  // A key made just as they went may find its holder gone at its first
  // signature: the outage's, as a call under way is.
  signatures_at_once_judged_apart_ = true;
  start_hosts(2, 0);
  wait_for_keys(1);
  // The first two in the creation order: the one left makes the pairs that
  // fail, under numbers the first gives again once back.
  for (std::size_t i : {0, 1}) sim_->hsm(i).go_down();
  const auto down = lines_told();
  // Every host has had calls begun and ended while they were away.
  const auto calls_since = [](const std::vector<std::string>& lines, std::size_t from) {
    return made_from(lines, from) + failures_from(lines, from).size();
  };
  for (std::size_t h = 0; h < hosts_.size(); ++h) {
    ASSERT_TRUE(hosts_[h]->wait_until([&](const auto& lines) { return calls_since(lines, down[h]) >= 3; }))
        << "host " << h;
  }
  for (std::size_t i : {0, 1}) ASSERT_EQ(sim_->hsm(i).come_back(), "");
  const auto back = lines_told();
  wait_for_keys(4, back);
  stop_making();
  const Judged judged = run_and_judge();
  std::ostringstream figures;
  for (std::size_t h = 0; h < hosts_.size(); ++h) {
    const auto lines = hosts_[h]->lines();
    // The calls under way at the return may still end as the outage's; once
    // a key is made after it, none fails.
    std::size_t i = back[h];
    std::size_t under_way = 0;
    for (; i < lines.size() && !lines[i].starts_with("made "); ++i)
      under_way += lines[i].starts_with("failed ") ? 1 : 0;
    EXPECT_LE(under_way, static_cast<std::size_t>(kKeygenHostThreads)) << "host " << h;
    const auto later = failures_from(lines, i);
    EXPECT_TRUE(later.empty()) << "host " << h << ": " << (later.empty() ? "" : later.front());
    for (std::size_t j = i; j < lines.size(); ++j) {
      if (lines[j].starts_with("now ")) {
        EXPECT_TRUE(lines[j].ends_with(" ok")) << "host " << h << " after the return: " << lines[j];
      }
    }
    figures << "\n  host " << h << ": " << failures_from(lines, down[h]).size() - failures_from(lines, back[h]).size()
            << " failed while away, " << under_way << " under way at the return, " << later.size() << " after";
  }
  std::cout << "[two HSMs away at once] " << judged.text() << figures.str() << "\n";
  EXPECT_EQ(judged.distinct, judged.made);
  // Every key on every HSM but where an HSM holds a key of its own under its
  // handle: made for a creating request whose answer the going cut off, its
  // number given again by the HSM left; no call has that key, and the copy
  // is refused there (named at WARN).
  long cut = 0;
  for (const auto& [reason, count] : judged.failures) {
    if (reason.find("Communication with the device was lost") != std::string::npos) cut += count;
  }
  EXPECT_LE(judged.beside_other_keys, cut) << judged.text();
  EXPECT_EQ(judged.on_every_hsm + judged.beside_other_keys, judged.made) << judged.text();
}

// A provisioning job as the README's `openssl genpkey` makes it: one process
// a key, one after another, the cluster's history the only thing they share,
// while each HSM is away in turn and comes back. The processes that made keys
// while an HSM was away have ended before it is back: whichever process
// lists the keys next finds what it lacks and copies it there, and makes its
// own key on an HSM that lacks nothing. No call fails, no pair is made again
// after a clash, and soon after the last return every key is on every HSM
// (QUILLON_PROVISIONING_KEYS sets the processes of each phase, and
// QUILLON_PROVISIONING_ROUNDS how often each HSM goes, to measure).
TEST_F(TwoHostsMakingKeys, AProvisioningJobOfOneKeyAProcessLosesNoCallWhileEachHsmIsAwayInTurn) {
  const int per_phase = from_environment("QUILLON_PROVISIONING_KEYS", 1);
  const int rounds = from_environment("QUILLON_PROVISIONING_ROUNDS", 1);
  long calls = 0;
  long failed = 0;
  const auto one_key = [&] {
    start_hosts(1, 1, 1);
    const Judged judged = run_and_judge();
    calls += judged.calls;
    failed += judged.calls - judged.made;
    for (const auto& [reason, count] : judged.failures) std::cout << "  failed " << count << " x " << reason << "\n";
  };
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t index = 0; index < sim_->size(); ++index) {
      sim_->hsm(index).go_down();
      for (int n = 0; n < per_phase; ++n) one_key();
      ASSERT_EQ(sim_->hsm(index).come_back(), "");
      for (int n = 0; n < per_phase; ++n) one_key();
    }
  }
  // Every key on every HSM within a few more processes.
  const auto whole = [&] {
    for (const auto& [handle, modulus] : modulus_of_) {
      for (std::size_t i = 0; i < sim_->size(); ++i) {
        if (hex_text(modulus_held(*sim_, i, handle)) != modulus) return false;
      }
    }
    return true;
  };
  int more = 0;
  for (; more < 4 && !whole(); ++more) one_key();
  std::size_t clashes = 0;
  std::size_t remakes = 0;
  for (const auto& host : host_dirs_) {
    const std::string logged = read_file(host / "engine.log");
    clashes += count_of(logged, "was removed again: another key is held under its handle");
    remakes += count_of(logged, "; making a new key pair in its place");
  }
  std::cout << "[a provisioning job, one key a process] " << calls << " calls, " << failed << " failed, " << clashes
            << " clashes, " << remakes << " pairs made again; every key on every HSM after " << more
            << " more processes\n";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(clashes, 0u);
  EXPECT_TRUE(whole());
}

// The HSM that would make the keys answers 300 ms late, every answer or every
// third: once the hosts have found it late, their keys are made elsewhere and
// copied to it beside the calls, about as fast as with no fault (on two busy
// cores the balancer set it aside 11 s after creation left it, and till then
// each call waited on its copy there: twice the fault-free median). Each phase
// its own two hosts, the slow one's between two fault-free ones, the slower of
// which it is judged against, so that a machine whose load rises or falls over
// the run moves both sides of the ratio. Late on every third answer, one host
// finds it late before the other: the first's keys meet the other's, which
// follows it off the HSM, its own answers from it late lately too (its short
// answers alone at a second clash: every third answer late can miss each of
// its keep-alives), and no clash brings the first back. (Each host moved its
// creation once in 41 of 41 runs, 24 of them on one busy core each.)
class ASlowCreatingHsm : public TwoHostsMakingKeys, public ::testing::WithParamInterface<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(LateOn, ASlowCreatingHsm, ::testing::Values(1, 3), [](const auto& case_info) {
  return case_info.param == 1 ? "EveryAnswer" : "EveryThirdAnswer";
});

TEST_P(ASlowCreatingHsm, HoldsNoCreationAtItsPace) {
  constexpr std::size_t kKeysAHost = 10;
  start_hosts(2, 0);
  wait_for_keys(kKeysAHost);
  stop_making();
  const Judged fault_free = run_and_judge();
  sim_->hsm(0).faults().set_reply_delay(std::chrono::milliseconds(300), GetParam());
  start_hosts(2, 0);
  // A host makes no more keys on the slow HSM once its creations found it
  // late, or once a clash with the other host's keys moved its creating
  // away.
  const std::string slow_hsm = "HSM " + sim_->hsm(0).address() + ":" + std::to_string(sim_->hsm(0).port());
  const std::vector<std::string> left_behind{"from now on: " + slow_hsm + ", which made them, it answers late",
                                             "from now on: " + slow_hsm + ", which made them, it lacks keys"};
  for (std::size_t h = host_dirs_.size() - hosts_.size(); h < host_dirs_.size(); ++h) {
    ASSERT_TRUE(wait_for_log_text({host_dirs_[h] / "engine.log"}, left_behind, 1))
        << "host " << h << " went on making keys on the slow HSM";
  }
  // The calls under way then are the fault's too.
  const auto from = lines_told();
  const std::size_t skip = kKeygenHostThreads;
  wait_for_keys(kKeysAHost + skip, from);
  stop_making();
  const Judged slow = run_and_judge();
  // Each host leaves the slow HSM for its pace once, and no clash brings it
  // back (its keys made elsewhere met the other's, which followed).
  std::ostringstream moves;
  for (std::size_t h = host_dirs_.size() - hosts_.size(); h < host_dirs_.size(); ++h) {
    const std::string logged = read_file(host_dirs_[h] / "engine.log");
    EXPECT_LE(count_of(logged, "from now on: " + slow_hsm + ", which made them, it answers late"), 1u) << "host " << h;
    EXPECT_EQ(count_of(logged, ", met the keys other processes make on " + slow_hsm), 0u) << "host " << h;
    moves << " " << count_of(logged, " from now on");
  }
  const auto slow_lines = [&] {
    std::vector<std::vector<std::string>> lines;
    for (const auto& host : hosts_) lines.push_back(host->lines());
    return lines;
  }();
  sim_->hsm(0).faults().clear();
  start_hosts(2, 0);
  wait_for_keys(kKeysAHost);
  stop_making();
  const Judged fault_free_again = run_and_judge();
  const long baseline = std::max(fault_free.median_ms(), fault_free_again.median_ms());
  std::vector<long> after;
  std::size_t before = 0;
  for (std::size_t h = 0; h < slow_lines.size(); ++h) {
    const auto& lines = slow_lines[h];
    before += made_from(lines, 0) - made_from(lines, from[h]);
    std::size_t skipped = 0;
    for (std::size_t i = from[h]; i < lines.size(); ++i) {
      if (!lines[i].starts_with("made ") || ++skipped <= skip) continue;
      std::istringstream fields(lines[i].substr(5));
      std::uint64_t handle = 0;
      std::string modulus;
      long ms = 0;
      fields >> handle >> modulus >> ms;
      after.push_back(ms);
    }
  }
  ASSERT_FALSE(after.empty());
  std::sort(after.begin(), after.end());
  const long median_after = after[(after.size() - 1) / 2];
  std::cout << "[the creating HSM 300 ms late, every " << GetParam() << " answers] fault-free: " << fault_free.text()
            << "\nslow: " << slow.text() << "\nfault-free again: " << fault_free_again.text()
            << "\nleft by both hosts after " << before << " keys; after it the median call " << median_after
            << " ms of " << after.size() << "; moves of each host:" << moves.str() << "\n";
  EXPECT_EQ(slow.distinct, slow.made);
  EXPECT_GE(slow.made * 100, slow.calls * 95) << slow.text();
  EXPECT_LE(median_after, 2 * baseline);
}

}  // namespace
}  // namespace quillon::reliability
