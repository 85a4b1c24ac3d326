// hsm-simulator --hsms N --dir DIR [--port-base P] [--address-base A] [--trace FILE] [--trace-name NAME]
//               [--crypto-user NAME:PASSWORD]...
//
// Serves N simulated HSMs on loopback, each knowing the crypto users given,
// and prints one line per HSM:
//   hsm=<index> address=<address> port=<port>
// then runs until SIGINT or SIGTERM.

#include "log/log.hpp"
#include "simulator/simulator.hpp"
#include "simulator/users/users.hpp"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using quillon::simulator::Simulator;
using quillon::simulator::SimulatorOptions;

constexpr std::string_view kUsage =
    "usage: hsm-simulator --hsms N --dir DIR [--port-base P] [--address-base A] [--trace FILE] [--trace-name NAME]\n"
    "                     [--crypto-user NAME:PASSWORD]...\n";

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

bool parse_number(std::string_view text, unsigned long max, unsigned long& out) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > max) return false;
  out = value;
  return true;
}

int usage_error(std::string_view message) {
  fmt::print(stderr, "hsm-simulator: {}\n{}", message, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SimulatorOptions options;
  bool have_count = false;
  std::vector<std::pair<std::string, std::string>> crypto_users;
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
      if (!parse_number(value, 64, number) || number == 0) return usage_error("--hsms takes a number from 1 to 64");
      options.hsm_count = number;
      have_count = true;
    } else if (arg == "--dir") {
      options.files_dir = std::string(value);
    } else if (arg == "--port-base") {
      if (!parse_number(value, 65535, number)) return usage_error("--port-base takes a port number");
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
    } else {
      return usage_error(fmt::format("unknown option {}", arg));
    }
  }
  if (!have_count || options.files_dir.empty()) return usage_error("--hsms and --dir are required");

  quillon::log::set_sink(std::make_shared<StderrSink>());

  // Block the stop signals before any thread starts, so that only sigwait
  // below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto simulator = Simulator::start(options);
  if (!simulator) {
    fmt::print(stderr, "hsm-simulator: {}\n", simulator.error());
    return 1;
  }
  for (std::size_t i = 0; i < (*simulator)->size(); ++i) {
    for (const auto& [name, password] : crypto_users)
      quillon::simulator::users::add_user((*simulator)->hsm(i).device(), name, quillon::simulator::users::kCryptoUser,
                                          password);
  }
  for (std::size_t i = 0; i < (*simulator)->size(); ++i) {
    fmt::print("hsm={} address={} port={}\n", i, (*simulator)->hsm(i).address(), (*simulator)->hsm(i).port());
  }
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  (*simulator)->stop();
  return 0;
}
