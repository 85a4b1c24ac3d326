#pragma once
// Three simulated HSMs in-process, all holding one P-256 key pair and the
// crypto user "host_user", and the engine loaded into this host through the
// system OpenSSL's ENGINE API and started against them by a first signature. Shared by the
// reliability tests and the soak program, with the tally of signature calls
// they both keep.

#include "simulator/objects/crypto.hpp"
#include "simulator/objects/object_store.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/simulator.hpp"
#include "simulator/users/users.hpp"
#include "tests/common/engine_ec_key.hpp"
#include "tests/common/host_error_queue.hpp"
#include "tests/common/key_reference.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::reliability {

namespace sim = quillon::simulator;
namespace objects = quillon::simulator::objects;
using quillon::testing::drain_error_queue;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kKeyHandle = 0x300;
inline constexpr std::uint16_t kEcdsaSignOpcode = 0x601E;
inline constexpr std::uint16_t kLoginOpcode = 13;

// A key object of `key_type` (objects::kEc, objects::kRsa) as the HSMs of
// these tests hold it: a token key that signs (the private one) or verifies.
inline objects::KeyObject key_object(std::uint32_t key_type, std::uint32_t object_class, objects::Bytes material) {
  objects::KeyObject key;
  key.object_class = object_class;
  key.key_type = key_type;
  key.material = std::move(material);
  key.attributes[objects::type::kClass] = objects::Value::of_number(object_class);
  key.attributes[objects::type::kKeyType] = objects::Value::of_number(key_type);
  key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
  // The curve and the point, or the modulus and exponent, as the engine
  // reads them to check its host key.
  objects::add_material_attributes(key);
  const bool is_private = object_class == objects::kPrivateKey;
  key.attributes[is_private ? objects::type::kSign : objects::type::kVerify] = objects::Value::of_flag(true);
  return key;
}
inline objects::KeyObject ec_key_object(std::uint32_t object_class, objects::Bytes material) {
  return key_object(objects::kEc, object_class, std::move(material));
}
inline objects::KeyObject rsa_key_object(std::uint32_t object_class, objects::Bytes material) {
  return key_object(objects::kRsa, object_class, std::move(material));
}

// What every signature call came back with, and when the last failure was.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  long attempted = 0;
  long verified = 0;
  long failed = 0;
  long garbage = 0;  // a signature that does not verify
  long streak = 0;   // calls since the last failure
  Clock::time_point last_failure{};
  Clock::duration longest{};
  std::map<std::string, long> reasons;

  void record(bool returned, bool verifies, Clock::duration took, const std::string& reason) {
    {
      std::lock_guard lock(mutex);
      ++attempted;
      longest = std::max(longest, took);
      if (returned && verifies) {
        ++verified;
        ++streak;
      } else {
        if (returned) {
          ++garbage;
        } else {
          ++failed;
        }
        ++reasons[returned ? "signature does not verify" : reason];
        streak = 0;
        last_failure = Clock::now();
      }
    }
    changed.notify_all();
  }
  template <class Pred>
  bool wait(Pred pred, Clock::duration limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(*this); });
  }
  long attempted_now() {
    std::lock_guard lock(mutex);
    return attempted;
  }
  std::string summary() {
    std::lock_guard lock(mutex);
    std::string text = std::to_string(attempted) + " calls, " + std::to_string(verified) + " verified, " +
                       std::to_string(failed) + " failed, " + std::to_string(garbage) + " garbage, longest call " +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) + " ms";
    for (const auto& [reason, count] : reasons) text += "\n  " + std::to_string(count) + " x " + reason;
    return text;
  }
};

// Three HSMs under `dir` on 127.0.0.2 to .4, each holding one P-256 key
// pair at kKeyHandle and the crypto user `user`.
struct EcKeyCluster {
  std::unique_ptr<sim::Simulator> simulator;
  objects::Bytes public_der;  // the key's public half, SubjectPublicKeyInfo
};
inline std::expected<EcKeyCluster, std::string> start_ec_key_cluster(const std::filesystem::path& dir,
                                                                     const std::string& user,
                                                                     const std::string& password, std::size_t threads,
                                                                     std::optional<std::filesystem::path> trace = {}) {
  sim::SimulatorOptions options;
  options.trace_file = std::move(trace);
  options.hsm_count = 3;
  options.files_dir = dir / "pki";
  options.address = "127.0.0.2";
  options.address_per_hsm = true;
  options.threads = threads;
  auto started = sim::Simulator::start(std::move(options));
  if (!started) return std::unexpected(started.error());
  EcKeyCluster cluster{std::move(*started), {}};
  auto pair = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  cluster.public_der = pair.public_key;
  for (std::size_t i = 0; i < cluster.simulator->size(); ++i) {
    auto& device = cluster.simulator->hsm(i).device();
    sim::users::add_user(device, user, sim::users::kCryptoUser, password);
    device.with_state([&](sim::DeviceState& state) {
      auto& store = objects::store_of(state);
      store.insert(ec_key_object(objects::kPrivateKey, pair.private_key), kKeyHandle, true);
      store.insert(ec_key_object(objects::kPublicKey, pair.public_key), kKeyHandle + 1, true);
    });
  }
  return cluster;
}

// The engine's configuration file, dir/engine.cfg, naming every HSM of the
// cluster, with its log in dir/engine.log at `log_level`.
inline std::filesystem::path write_engine_config(sim::Simulator& simulator, const std::filesystem::path& dir,
                                                 const std::string& log_level) {
  const auto& files = simulator.files();
  std::string servers;
  // Appended piece by piece: GCC 12 at -O2 reads a literal put in front of a
  // temporary string as an overlapping copy (a false -Wrestrict).
  for (std::size_t i = 0; i < simulator.size(); ++i) {
    if (!servers.empty()) servers += ',';
    servers.append(R"({"hostname": ")").append(simulator.hsm(i).address()).append(R"(", "port": )");
    servers.append(std::to_string(simulator.hsm(i).port())).append(R"(, "enable": true})");
  }
  const auto config = dir / "engine.cfg";
  std::ofstream(config) << R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": ")" << files.hsm_ca.string()
                        << R"(", "ca_cert_path": ")" << files.trust_anchor_dir.string() << R"(", "client_cert_path": ")"
                        << files.client_cert.string() << R"(", "client_key_path": ")" << files.client_key.string()
                        << R"(", "servers": [)" << servers << R"(]}}], "logging": {"log_type": "file", "log_file": ")"
                        << (dir / "engine.log").string() << R"(", "log_level": ")" << log_level
                        << R"(", "log_interval": "never"}})";
  return config;
}

// An engine key as a host holds it: the public key `public_der`, and as
// private value the reference of the HSM key at `handle` (marker EA FC FC EE,
// the handle as 8 little-endian bytes, markers up to 32 bytes), with
// `engine`'s method. Owned by the caller.
inline EC_KEY* engine_ec_key(const objects::Bytes& public_der, ENGINE* engine, std::uint64_t handle = kKeyHandle) {
  const unsigned char* p = public_der.data();
  return ::quillon::testing::as_engine_ec_key(d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(public_der.size())), engine,
                                              handle);
}

// A 2048-bit RSA key file of the HSM key at `handle`: the public key, and as
// private exponent the key's reference, with `engine`'s method. Owned by the
// caller.
inline RSA* engine_rsa_key(const objects::Bytes& public_der, ENGINE* engine, std::uint64_t handle) {
  const unsigned char* p = public_der.data();
  RSA* key = d2i_RSA_PUBKEY(nullptr, &p, static_cast<long>(public_der.size()));
  if (key == nullptr) return nullptr;
  // As long as the modulus, beginning with the marker twice.
  std::vector<unsigned char> reference{0xEA, 0xFC, 0xFC, 0xEE};
  const std::vector<unsigned char> rest = ::quillon::testing::hsm_key_reference(handle, 252);
  reference.insert(reference.end(), rest.begin(), rest.end());
  RSA_set0_key(key, nullptr, nullptr, BN_bin2bn(reference.data(), static_cast<int>(reference.size()), nullptr));
  RSA_set_method(key, ENGINE_get_RSA(engine));
  return key;
}

class EngineCluster {
 public:
  EngineCluster() = default;
  EngineCluster(const EngineCluster&) = delete;
  EngineCluster& operator=(const EngineCluster&) = delete;
  ~EngineCluster() { stop(); }

  // Starts the HSMs under `dir` (their packets traced to `trace`, if given)
  // and the engine against them, which its first signature starts; an error
  // text on failure.
  std::string start(const std::filesystem::path& dir, std::string log_level = "info",
                    std::optional<std::filesystem::path> trace = {}) {
    if (auto failed = load(dir, std::move(log_level), std::move(trace)); !failed.empty()) return failed;
    // The engine starts on its first signature rather than in ENGINE_init:
    // the host holds its global engine lock through ENGINE_init, and the
    // in-process HSMs' TLS handshakes need that lock too (an HSM in another
    // process would not notice).
    EC_KEY* key = engine_key();
    EC_KEY* verifier = public_key();
    const unsigned char digest[32] = {1, 2, 3};
    ECDSA_SIG* signature = ECDSA_do_sign(digest, sizeof digest, key);
    const bool verified = signature != nullptr && ECDSA_do_verify(digest, sizeof digest, signature, verifier) == 1;
    const std::string reason = signature == nullptr ? drain_error_queue() : "the signature does not verify";
    ECDSA_SIG_free(signature);
    EC_KEY_free(verifier);
    EC_KEY_free(key);
    if (!verified) return "the engine's first signature failed: " + reason;
    return {};
  }

  // Starts the HSMs and loads the engine against them, not yet started.
  std::string load(const std::filesystem::path& dir, std::string log_level = "info",
                   std::optional<std::filesystem::path> trace = {}) {
    auto started = start_ec_key_cluster(dir, "host_user", "host-pass", 2, std::move(trace));
    if (!started) return started.error();
    sim_ = std::move(started->simulator);
    public_der_ = std::move(started->public_der);
    const auto config = write_engine_config(*sim_, dir, log_level);
    ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
    ::setenv("QUILLON_PIN", "host_user:host-pass", 1);

    engine_ = ENGINE_by_id("dynamic");
    if (engine_ == nullptr || ENGINE_ctrl_cmd_string(engine_, "SO_PATH", QUILLON_ENGINE_PATH, 0) != 1 ||
        ENGINE_ctrl_cmd_string(engine_, "ID", "quillon", 0) != 1 ||
        ENGINE_ctrl_cmd_string(engine_, "LOAD", nullptr, 0) != 1) {
      return "the dynamic ENGINE refused to load the engine: " + drain_error_queue();
    }
    return {};
  }

  void stop() {
    release_engine();
    if (sim_) sim_->stop();
    ::unsetenv("QUILLON_CONFIG_FILENAME");
    ::unsetenv("QUILLON_PIN");
  }

  // The host lets go of the engine, which finishes and unloads it (every
  // key made with it must be freed first); the HSMs go on.
  void release_engine() {
    if (engine_ != nullptr) ENGINE_free(engine_);
    engine_ = nullptr;
  }

  sim::Simulator& simulator() { return *sim_; }
  ENGINE* engine() { return engine_; }

  // How many requests with `opcode` HSM `hsm` has been asked, inside the
  // end-to-end channel too.
  std::size_t seen(std::size_t hsm, std::uint16_t opcode) {
    return sim_->hsm(hsm).device().refusals().seen(sim::Match::command(opcode));
  }

  // The HSM key as a host holds it, with this engine's method; owned by the caller.
  EC_KEY* engine_key() const { return engine_ec_key(public_der_, engine_); }
  // The HSM key's public half with the host's own method, to verify.
  EC_KEY* public_key() const {
    const unsigned char* p = public_der_.data();
    return d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(public_der_.size()));
  }

 private:
  std::unique_ptr<sim::Simulator> sim_;
  objects::Bytes public_der_;
  ENGINE* engine_ = nullptr;
};

// One signature by `key` over `digest`, verified with `verifier` and tallied.
inline void sign_once(EC_KEY* key, EC_KEY* verifier, const unsigned char (&digest)[32], Tally& tally) {
  const auto began = Clock::now();
  ECDSA_SIG* signature = key != nullptr ? ECDSA_do_sign(digest, sizeof digest, key) : nullptr;
  const auto took = Clock::now() - began;
  const bool verifies = signature != nullptr && ECDSA_do_verify(digest, sizeof digest, signature, verifier) == 1;
  tally.record(signature != nullptr, verifies, took, signature == nullptr ? drain_error_queue() : std::string());
  ECDSA_SIG_free(signature);
  ERR_clear_error();
}

// Host threads, each signing digests of its own with the engine's key and
// tallying every result, until stopped. Declare it after the cluster and the
// tally it uses, so that its threads end before either goes.
class Signers {
 public:
  Signers(EngineCluster& cluster, Tally& tally) : cluster_(cluster), tally_(tally) {}
  Signers(const Signers&) = delete;
  Signers& operator=(const Signers&) = delete;
  ~Signers() { stop(); }

  void start(int count) {
    stop_ = false;
    for (int t = 0; t < count; ++t) threads_.emplace_back([this, t] { sign_until_stopped(t); });
  }
  void stop() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void sign_until_stopped(int t) {
    EC_KEY* key = cluster_.engine_key();
    EC_KEY* verifier = cluster_.public_key();
    unsigned char digest[32] = {};
    for (long n = 0; !stop_.load(); ++n) {
      digest[0] = static_cast<unsigned char>(t);
      for (int i = 0; i < 8; ++i) digest[1 + i] = static_cast<unsigned char>(n >> (8 * i));
      sign_once(key, verifier, digest, tally_);
    }
    EC_KEY_free(verifier);
    EC_KEY_free(key);
  }

  EngineCluster& cluster_;
  Tally& tally_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace quillon::reliability
