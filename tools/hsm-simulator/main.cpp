// hsm-simulator --hsms N --dir DIR [--port-base P] [--address-base A] [--trace FILE] [--trace-name NAME]
//               [--crypto-user NAME:PASSWORD]... [--ec-key HANDLE]... [--control SOCKET] [--parent PID]
//               [--threads T]
//
// Serves N simulated HSMs on loopback, each knowing the crypto users given
// and holding the EC keys asked for, and prints one line per HSM:
//   hsm=<index> address=<address> port=<port>
// then runs until SIGINT or SIGTERM. With --control, the control socket
// (control.hpp) listens before the lines are printed. With --parent, it is
// killed when its parent, which must be process PID, ends. Nothing in DIR
// changes before every address and the socket's path are held, every file
// is written beside its place and the trace file is opened.

#include "control.hpp"
#include "log/log.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/object_store.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/simulator.hpp"
#include "simulator/users/users.hpp"

#include <fmt/format.h>
#include <openssl/obj_mac.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using quillon::simulator::Simulator;
using quillon::simulator::SimulatorOptions;

constexpr std::string_view kUsage =
    "usage: hsm-simulator --hsms N --dir DIR [--port-base P] [--address-base A] [--trace FILE] [--trace-name NAME]\n"
    "                     [--crypto-user NAME:PASSWORD]... [--ec-key HANDLE]... [--control SOCKET] [--parent PID]\n"
    "                     [--threads T]\n";

// Device threads of each HSM when --threads is not given: an HSM that makes
// keys for several clients at once still answers its other requests, as a
// real one answers its other sessions while it generates. The threads a
// generation does not hold only wait (simulator/hsm_threads.hpp).
constexpr std::size_t kDefaultThreads = 8;

// Warnings and errors of the simulator go to standard error.
class StderrSink : public quillon::log::Sink {
 public:
  bool enabled(quillon::log::Level level, std::string_view) const override {
    return level >= quillon::log::Level::Warn;
  }
  void write(const quillon::log::Event& event) override {
    fmt::print(stderr, "{} {}: {}\n", quillon::log::level_name(event.level), event.target, event.message);
  }
};

namespace objects = quillon::simulator::objects;

objects::KeyObject ec_key_object(std::uint32_t object_class, objects::Bytes material) {
  objects::KeyObject key;
  key.object_class = object_class;
  key.key_type = objects::kEc;
  key.material = std::move(material);
  key.attributes[objects::type::kClass] = objects::Value::of_number(object_class);
  key.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kEc);
  key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
  // The curve, its number and the point, as every EC key the HSMs make has.
  objects::add_material_attributes(key);
  const bool is_private = object_class == objects::kPrivateKey;
  key.attributes[is_private ? objects::type::kSign : objects::type::kVerify] = objects::Value::of_flag(true);
  return key;
}

// A P-256 key pair on every HSM: the private key under `handle`, the public
// key under `handle` + 1. The public key's DER, for DIR/ec-key-HANDLE.der.
quillon::simulator::ClientFile place_ec_key(Simulator& simulator, std::uint64_t handle) {
  auto pair = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  for (std::size_t i = 0; i < simulator.size(); ++i) {
    simulator.hsm(i).device().with_state([&](quillon::simulator::DeviceState& state) {
      auto& store = objects::store_of(state);
      store.insert(ec_key_object(objects::kPrivateKey, pair.private_key), handle, true);
      store.insert(ec_key_object(objects::kPublicKey, pair.public_key), handle + 1, true);
    });
  }
  return {fmt::format("ec-key-{}.der", handle), std::string(pair.public_key.begin(), pair.public_key.end())};
}

int usage_error(std::string_view message) {
  fmt::print(stderr, "hsm-simulator: {}\n{}", message, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SimulatorOptions options;
  options.threads = kDefaultThreads;
  bool have_count = false;
  std::vector<std::pair<std::string, std::string>> crypto_users;
  std::vector<std::uint64_t> ec_keys;
  std::optional<std::filesystem::path> control_path;
  std::optional<pid_t> parent;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (i + 1 >= argc) return usage_error(fmt::format("missing value after {}", arg));
    const std::string_view value = argv[++i];
    unsigned long number = 0;
    if (arg == "--hsms") {
      if (!quillon::simulator::parse_decimal(value, 64, number) || number == 0)
        return usage_error("--hsms takes a number from 1 to 64");
      options.hsm_count = number;
      have_count = true;
    } else if (arg == "--dir") {
      options.files_dir = std::string(value);
    } else if (arg == "--port-base") {
      if (!quillon::simulator::parse_decimal(value, 65535, number))
        return usage_error("--port-base takes a port number");
      options.port_base = static_cast<std::uint16_t>(number);
    } else if (arg == "--address-base") {
      options.address = std::string(value);
      options.address_per_hsm = true;
    } else if (arg == "--trace") {
      options.trace_file = std::string(value);
    } else if (arg == "--trace-name") {
      options.trace_name = std::string(value);
    } else if (arg == "--crypto-user") {
      const auto colon = value.find(':');
      if (colon == std::string_view::npos || colon == 0 || colon + 1 == value.size())
        return usage_error("--crypto-user takes NAME:PASSWORD");
      crypto_users.emplace_back(std::string(value.substr(0, colon)), std::string(value.substr(colon + 1)));
    } else if (arg == "--ec-key") {
      if (!quillon::simulator::parse_decimal(value, 0xFFFFFFFFUL, number) || number == 0 ||
          (number & objects::kSessionHandleBit) != 0)
        return usage_error("--ec-key takes a token key handle");
      ec_keys.push_back(number);
    } else if (arg == "--control") {
      if (value.empty()) return usage_error("--control takes a socket path");
      control_path = std::string(value);
    } else if (arg == "--threads") {
      if (!quillon::simulator::parse_decimal(value, 64, number) || number == 0)
        return usage_error("--threads takes a number from 1 to 64");
      options.threads = number;
    } else if (arg == "--parent") {
      if (!quillon::simulator::parse_decimal(value, 0x7FFFFFFF, number) || number == 0)
        return usage_error("--parent takes a process id");
      parent = static_cast<pid_t>(number);
    } else {
      return usage_error(fmt::format("unknown option {}", arg));
    }
  }
  if (!have_count || options.files_dir.empty()) return usage_error("--hsms and --dir are required");

  // A test that starts the simulator and is killed (as a test runner kills
  // one at its time limit) runs no clean-up: the kernel ends the simulator
  // with it. A parent that ended before the request took effect is seen in
  // the check after it.
  if (parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != *parent) {
      fmt::print(stderr, "hsm-simulator: process {} is not its parent (or has ended)\n", *parent);
      return 1;
    }
  }

  quillon::log::set_sink(std::make_shared<StderrSink>());

  // Block the stop signals before any thread starts, so that only sigwait
  // below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Every address and the control socket's path are held before anything
  // is written, and `serve` writes and opens all it needs before it renames
  // a file: a start refused for any of them leaves DIR (the PKI a running
  // simulator serves, say) and that simulator's socket as they were.
  auto simulator = Simulator::hold(options);
  if (!simulator) {
    fmt::print(stderr, "hsm-simulator: {}\n", simulator.error());
    return 1;
  }
  std::unique_ptr<quillon::simulator::Control> control;
  if (control_path) {
    auto opened = quillon::simulator::Control::open(**simulator, *control_path);
    if (!opened) {
      fmt::print(stderr, "hsm-simulator: {}\n", opened.error());
      return 1;
    }
    control = std::move(*opened);
  }
  for (std::size_t i = 0; i < (*simulator)->size(); ++i) {
    for (const auto& [name, password] : crypto_users)
      quillon::simulator::users::add_user((*simulator)->hsm(i).device(), name, quillon::simulator::users::kCryptoUser,
                                          password);
  }
  std::vector<quillon::simulator::ClientFile> key_files;
  for (std::uint64_t handle : ec_keys) key_files.push_back(place_ec_key(**simulator, handle));
  if (auto e = (*simulator)->serve(key_files); !e.empty()) {
    fmt::print(stderr, "hsm-simulator: {}\n", e);
    return 1;
  }
  if (control) control->serve();
  for (std::size_t i = 0; i < (*simulator)->size(); ++i) {
    fmt::print("hsm={} address={} port={}\n", i, (*simulator)->hsm(i).address(), (*simulator)->hsm(i).port());
  }
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  control.reset();
  (*simulator)->stop();
  return 0;
}
