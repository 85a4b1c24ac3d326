// A three-HSM simulated cluster that already holds many keys of its users, for
// measuring what a host process pays for them: the simulator's library in
// this process, the keys put straight into each HSM's store (as the HSMs hold
// them after a provisioning job, without making them one by one), the
// engine's configuration and an openssl.cnf that loads it written beside the
// PKI, and the program's control socket for the faults.
//
//   planted_cluster --dir DIR --engine SO [--keys SPEC]... [--user NAME:PASSWORD]...
//                   [--threads T] [--log-level LEVEL] [--address-base A]
//
// Each `--keys COUNT[,owner=NAME][,lacking=I]` puts COUNT key objects on the
// HSMs under the next free numbers from 0x100 on, in pairs as a key
// generation makes them (an RSA-2048 private key, then its public key): owned
// by the user NAME (the first `--user` when not given), on every HSM but HSM
// I with `lacking` (one that was away while they were made). Eight key pairs
// are made once and their values used over and over, so that a cluster of
// 100,000 keys is planted in seconds. Users: the first logs in through the
// engine (DIR/env names it in QUILLON_PIN); `alice:secret` when none is
// given.
//
// Writes into DIR: the simulator's PKI, `engine.cfg` (the three HSMs, the
// engine logging at LEVEL, debug when not given, into DIR/engine.log),
// `openssl.cnf` (the engine as the default for RSA and EC), `env` (the
// variables a command needs, one NAME=VALUE a line), and `control.sock`,
// the simulator program's control socket (tools/hsm-simulator/README.md:
// `down I`, `up I`, `slow I MS`, `keys I`, ...). Prints one `hsm=` line per
// HSM, then `ready`, and runs until SIGINT or SIGTERM, or until the process
// that started it ends.

#include "control.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/object_store.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/simulator.hpp"
#include "simulator/users/users.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace objects = quillon::simulator::objects;
namespace users = quillon::simulator::users;
using quillon::simulator::DeviceState;
using quillon::simulator::Simulator;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "planted_cluster: %s\n", why.c_str());
  std::exit(1);
}

struct Batch {
  std::size_t count = 0;
  std::string owner;
  std::optional<std::size_t> lacking;
};

Batch parse_batch(const std::string& spec) {
  Batch batch;
  std::size_t at = 0;
  bool first = true;
  while (at <= spec.size()) {
    const std::size_t end = std::min(spec.find(',', at), spec.size());
    const std::string part = spec.substr(at, end - at);
    at = end + 1;
    try {
      if (first) {
        batch.count = std::stoul(part);
      } else if (part.starts_with("owner=")) {
        batch.owner = part.substr(6);
      } else if (part.starts_with("lacking=")) {
        batch.lacking = std::stoul(part.substr(8));
      } else {
        fail("--keys: unknown part '" + part + "' in '" + spec + "'");
      }
    } catch (const std::logic_error&) {
      fail("--keys: '" + part + "' is no number in '" + spec + "'");
    }
    first = false;
  }
  return batch;
}

objects::KeyObject rsa_object(std::uint32_t object_class, const objects::Bytes& material) {
  objects::KeyObject key;
  key.object_class = object_class;
  key.key_type = objects::kRsa;
  key.material = material;
  key.attributes[objects::type::kClass] = objects::Value::of_number(object_class);
  key.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kRsa);
  key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
  const bool is_private = object_class == objects::kPrivateKey;
  key.attributes[is_private ? objects::type::kSign : objects::type::kVerify] = objects::Value::of_flag(true);
  objects::add_material_attributes(key);
  return key;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out.flush()) fail("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  std::string engine;
  std::vector<Batch> batches;
  std::vector<std::pair<std::string, std::string>> crypto_users;
  std::size_t threads = 8;
  std::string log_level = "debug";
  std::string address_base = "127.0.0.2";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--dir") {
      dir = value;
    } else if (arg == "--engine") {
      engine = std::filesystem::absolute(value).string();
    } else if (arg == "--keys") {
      batches.push_back(parse_batch(value));
    } else if (arg == "--user") {
      const auto colon = value.find(':');
      if (colon == std::string::npos) fail("--user takes NAME:PASSWORD");
      crypto_users.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    } else if (arg == "--threads") {
      threads = std::stoul(value);
    } else if (arg == "--log-level") {
      log_level = value;
    } else if (arg == "--address-base") {
      address_base = value;
    } else {
      fail("unknown option " + arg);
    }
  }
  if (dir.empty() || engine.empty()) fail("--dir and --engine are required");
  if (crypto_users.empty()) crypto_users.emplace_back("alice", "secret");
  dir = std::filesystem::absolute(dir);

  // Ends with the script that started it, however that ends.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  quillon::simulator::SimulatorOptions options;
  options.hsm_count = 3;
  options.files_dir = dir / "pki";
  options.address = address_base;
  options.address_per_hsm = true;
  options.threads = threads;
  options.trace_name = "planted_cluster";
  auto simulator = Simulator::hold(options);
  if (!simulator) fail(simulator.error());
  auto control = quillon::simulator::Control::open(**simulator, dir / "control.sock");
  if (!control) fail(control.error());

  // Every user on every HSM, by name: its id there.
  std::vector<std::map<std::string, std::uint16_t>> ids(3);
  for (std::size_t i = 0; i < 3; ++i) {
    for (const auto& [name, password] : crypto_users) {
      ids[i][name] = static_cast<std::uint16_t>(
          users::add_user((*simulator)->hsm(i).device(), name, users::kCryptoUser, password));
    }
  }

  const auto began = std::chrono::steady_clock::now();
  // Each pair's two objects with their attributes, made once: an object
  // planted is a copy with its owner (decoding a private key, as the store
  // does at every insertion, is most of the planting).
  std::vector<objects::KeyObject> made;
  for (int i = 0; i < 8; ++i) {
    const auto pair = objects::crypto::generate_rsa(2048, objects::Bytes{0x01, 0x00, 0x01});
    made.push_back(rsa_object(objects::kPrivateKey, pair.private_key));
    made.push_back(rsa_object(objects::kPublicKey, pair.public_key));
  }
  struct Span {
    std::uint64_t from = 0;
    const Batch* batch = nullptr;
  };
  std::vector<Span> spans;
  std::uint64_t next = 0x100;
  for (const auto& batch : batches) {
    const std::string owner = batch.owner.empty() ? crypto_users.front().first : batch.owner;
    if (!ids[0].contains(owner)) fail("--keys: no user " + owner);
    if (batch.lacking && *batch.lacking >= 3) fail("--keys: no HSM " + std::to_string(*batch.lacking));
    spans.push_back(Span{next, &batch});
    next += batch.count;
  }
  const std::size_t planted = next - 0x100;
  // The HSMs side by side, each under its own lock.
  std::vector<std::thread> planters;
  for (std::size_t i = 0; i < 3; ++i) {
    planters.emplace_back([&, i] {
      (*simulator)->hsm(i).device().with_state([&](DeviceState& state) {
        auto& store = objects::store_of(state);
        for (const auto& [from, batch] : spans) {
          if (batch->lacking == i) continue;
          const auto owner = ids[i].at(batch->owner.empty() ? crypto_users.front().first : batch->owner);
          for (std::uint64_t handle = from; handle < from + batch->count; ++handle) {
            objects::KeyObject key = made[(handle - 0x100) % made.size()];
            key.owner = owner;
            if (!store.insert(std::move(key), handle, false)) fail(fmt::format("handle {} is taken", handle));
          }
        }
      });
    });
  }
  for (auto& planter : planters) planter.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);

  if (auto e = (*simulator)->serve(); !e.empty()) fail(e);
  (*control)->serve();

  const auto& files = (*simulator)->files();
  nlohmann::json servers = nlohmann::json::array();
  for (std::size_t i = 0; i < 3; ++i) {
    servers.push_back(
        {{"hostname", (*simulator)->hsm(i).address()}, {"port", (*simulator)->hsm(i).port()}, {"enable", true}});
  }
  const nlohmann::json config = {{"clusters",
                                  {{{"type", "qv1"},
                                    {"cluster",
                                     {{"hsm_ca_file", files.hsm_ca.string()},
                                      {"ca_cert_path", files.trust_anchor_dir.string()},
                                      {"client_cert_path", files.client_cert.string()},
                                      {"client_key_path", files.client_key.string()},
                                      {"servers", servers}}}}}},
                                 {"logging",
                                  {{"log_type", "file"},
                                   {"log_file", (dir / "engine.log").string()},
                                   {"log_level", log_level},
                                   {"log_interval", "never"}}}};
  write_file(dir / "engine.cfg", config.dump(2) + "\n");
  write_file(dir / "openssl.cnf", fmt::format("openssl_conf = openssl_init\n"
                                              "config_diagnostics = 1\n\n"
                                              "[openssl_init]\nengines = engine_section\n\n"
                                              "[engine_section]\nquillon = quillon_section\n\n"
                                              "[quillon_section]\nengine_id = dynamic\nSO_PATH = {}\nID = quillon\n"
                                              "LIST_ADD = 1\nLOAD = EMPTY\ninit = 1\n"
                                              "default_algorithms = RSA,EC\n",
                                              engine));
  write_file(dir / "env", fmt::format("OPENSSL_CONF={}\nQUILLON_CONFIG_FILENAME={}\nQUILLON_PIN={}:{}\n",
                                      (dir / "openssl.cnf").string(), (dir / "engine.cfg").string(),
                                      crypto_users.front().first, crypto_users.front().second));

  for (std::size_t i = 0; i < 3; ++i) {
    fmt::print("hsm={} address={} port={}\n", i, (*simulator)->hsm(i).address(), (*simulator)->hsm(i).port());
  }
  fmt::print("planted {} keys in {} ms\nready\n", planted, took.count());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  control->reset();
  (*simulator)->stop();
  return 0;
}
