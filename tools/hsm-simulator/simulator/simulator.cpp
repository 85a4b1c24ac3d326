#include "simulator/simulator.hpp"

#include "log/log.hpp"
#include "simulator/asio.hpp"
#include "simulator/base/certs.hpp"
#include "simulator/base/file_set.hpp"
#include "simulator/base/trace.hpp"
#include "simulator/e2e/inner_tls.hpp"
#include "simulator/hsm_threads.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/tls_server.hpp"
#include "simulator/users/users.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace quillon::simulator {
namespace {
constexpr std::string_view kSimulatorTarget = "quillon_hsm_simulator::simulator";

// `<name>.trace` for the first simulator a process starts under `name`,
// `<name>.<n>.trace` for the n-th; characters that cannot stand in a file
// name (a parameterised test's "/") become "_".
std::filesystem::path trace_file_in(const std::filesystem::path& dir, std::string name) {
  static std::mutex mutex;
  static std::map<std::string, std::size_t> started;
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "hsm-simulator";
  std::size_t n = 0;
  {
    std::lock_guard lock(mutex);
    n = ++started[name];
  }
  return dir / (n == 1 ? name + ".trace" : fmt::format("{}.{}.trace", name, n));
}
}  // namespace

SimulatedHsm::SimulatedHsm(std::size_t index, DeviceIdentity identity) : index_(index), device_(std::move(identity)) {}
SimulatedHsm::~SimulatedHsm() = default;

std::uint16_t SimulatedHsm::port() const {
  return server_ != nullptr ? server_->port() : 0;
}
void SimulatedHsm::close_links() {
  if (server_ != nullptr) server_->close_links();
}
std::size_t SimulatedHsm::send_unsolicited(const Packet& message) {
  return server_ != nullptr ? server_->send_unsolicited(message) : 0;
}
std::size_t SimulatedHsm::send_unsolicited_then_close(const Packet& message, const std::optional<Match>& served) {
  return server_ != nullptr ? server_->send_unsolicited(message, true, served) : 0;
}
void SimulatedHsm::release_held_replies(ReplyOrder order) {
  if (server_ != nullptr) server_->release_held(order);
}
std::string SimulatedHsm::start_listening() {
  return server_ != nullptr ? server_->start() : "HSM " + std::to_string(index_) + " has no listener";
}
std::size_t SimulatedHsm::open_links() const {
  return server_ != nullptr ? server_->open_links() : 0;
}
std::size_t SimulatedHsm::accepted_connections() const {
  return server_ != nullptr ? server_->accepted_connections() : 0;
}
void SimulatedHsm::go_down() {
  if (server_ != nullptr) server_->go_down();
}
std::string SimulatedHsm::come_back() {
  return server_ != nullptr ? server_->come_back() : "HSM " + std::to_string(index_) + " has no listener";
}

// Declaration order is destruction order in reverse: the listeners go first,
// then the I/O contexts (which destroy the links still parked in them), and
// only then the HSMs and the trace that the links refer to.
struct Simulator::Impl {
  SimulatorOptions options;
  SimulatorFiles files;
  Pki pki;
  std::vector<std::unique_ptr<SimulatedHsm>> hsms;
  std::vector<std::unique_ptr<e2e::InnerTlsServer>> inner_tls;
  std::vector<std::unique_ptr<HsmContext>> contexts;
  std::unique_ptr<Trace> trace;
  // One I/O context per HSM, run by threads of its own: an HSM busy signing
  // holds up its own links only, never those of the other HSMs.
  std::vector<std::unique_ptr<asio::io_context>> io;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::unique_ptr<TlsServer>> servers;
  std::vector<std::unique_ptr<HsmThreads>> threads;
  bool serving = false;
  bool stopped = false;
};

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Simulator::~Simulator() {
  stop();
}

std::expected<std::unique_ptr<Simulator>, std::string> Simulator::hold(SimulatorOptions options) {
  if (options.hsm_count == 0) return std::unexpected("at least one HSM is needed");
  if (options.files_dir.empty()) return std::unexpected("a directory for the CA and client files is needed");
  if (options.threads == 0) options.threads = 1;
  if (!options.address_per_hsm && options.port_base != 0 && options.port_base + options.hsm_count - 1 > 0xFFFF) {
    return std::unexpected(
        fmt::format("ports {} to {} do not all exist", options.port_base, options.port_base + options.hsm_count - 1));
  }
  error_code error;
  const auto address = asio::ip::make_address(options.address, error);
  if (error) return std::unexpected(fmt::format("invalid listen address {}: {}", options.address, error.message()));
  std::vector<asio::ip::address> addresses(options.hsm_count, address);
  if (options.address_per_hsm) {
    if (!address.is_v4()) return std::unexpected(fmt::format("{} is not an IPv4 address", options.address));
    const auto first = address.to_v4().to_uint();
    if (first > 0xFFFFFFFFu - (options.hsm_count - 1)) {
      return std::unexpected(
          fmt::format("{} HSM addresses from {} do not all exist", options.hsm_count, options.address));
    }
    for (std::size_t i = 0; i < options.hsm_count; ++i) {
      addresses[i] = asio::ip::address_v4(static_cast<std::uint32_t>(first + i));
    }
  }

  // Nothing on disk changes before every address is held: a start refused
  // for an address another simulator serves must leave that one's files (in
  // the same directory, say) as they were, or its clients would be refused.
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (auto e = generate_pki(options.hsm_count, impl->pki, options.server_certificates); !e.empty())
    return std::unexpected(e);

  for (std::size_t i = 0; i < options.hsm_count; ++i) {
    DeviceIdentity identity;
    identity.index = i;
    identity.node_id = static_cast<std::uint32_t>(i + 1);
    impl->hsms.push_back(std::unique_ptr<SimulatedHsm>(new SimulatedHsm(i, identity)));
    impl->hsms.back()->address_ = addresses[i].to_string();
  }
  // Every HSM lists the others as its cluster.
  for (auto& hsm : impl->hsms) {
    hsm->device().with_state([&](DeviceState& state) {
      for (auto& other : impl->hsms) {
        if (other.get() == hsm.get()) continue;
        state.peers.push_back({other->address(), 0, static_cast<std::uint16_t>(other->index() + 1)});
      }
    });
  }

  // One masking key for the cluster, so masked objects move between its HSMs.
  const auto masking_key = objects::new_masking_key();
  for (auto& hsm : impl->hsms) {
    objects::set_masking_key(hsm->device(), masking_key);
    users::set_masking_key(hsm->device(), masking_key);
  }

  for (std::size_t i = 0; i < options.hsm_count; ++i) {
    std::shared_ptr<asio::ssl::context> tls;
    if (auto e = make_server_tls_context(impl->pki.servers[i], impl->pki.client_ca.cert.get(), tls); !e.empty()) {
      return std::unexpected(e);
    }
    SimulatedHsm& hsm = *impl->hsms[i];
    std::string inner_error;
    auto inner = e2e::InnerTlsServer::create(impl->pki.servers[i], impl->pki.client_ca.cert.get(), hsm.e2e_faults(),
                                             inner_error);
    if (!inner) return std::unexpected(inner_error);
    impl->inner_tls.push_back(std::move(inner));
    // The trace is opened by `serve`, once the addresses are held.
    impl->io.push_back(std::make_unique<asio::io_context>(static_cast<int>(options.threads + 1)));
    impl->threads.push_back(std::make_unique<HsmThreads>(*impl->io.back(), options.threads));
    impl->contexts.push_back(std::make_unique<HsmContext>(
        HsmContext{i, hsm.device(), hsm.faults(), hsm.requests(), hsm.requests_after_close(), nullptr,
                   impl->inner_tls.back().get(), impl->threads.back().get()}));
    auto server = std::make_unique<TlsServer>(*impl->io.back(), std::move(tls), *impl->contexts.back());
    const auto offset = options.address_per_hsm ? 0 : i;
    auto port = options.port_base == 0 ? std::uint16_t{0} : static_cast<std::uint16_t>(options.port_base + offset);
    // A cluster shares one port: without a base, the free port the first HSM got.
    if (options.address_per_hsm && i > 0) port = impl->servers.front()->port();
    if (auto e = server->bind(addresses[i], port); !e.empty()) return std::unexpected(e);
    hsm.server_ = server.get();
    impl->servers.push_back(std::move(server));
  }

  // Listening holds the address against a socket that binds with
  // SO_REUSEADDR as well, which a socket merely bound does not.
  if (options.listening) {
    for (auto& server : impl->servers) {
      if (auto e = server->start(); !e.empty()) return std::unexpected(e);
    }
  }
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

std::string Simulator::serve(const std::vector<ClientFile>& more) {
  Impl& impl = *impl_;
  if (impl.serving) return "the simulator serves already";
  // Every check that can refuse the start comes before anything in files_dir
  // changes: the files are written beside their places, the traces opened
  // without emptying them, and only then the files renamed into place and
  // the traces emptied. The old files are a running simulator's, maybe, and
  // its clients read them.
  FileSet files;
  if (auto e = add_client_files(impl.pki, impl.options.files_dir, files, impl.files); !e.empty()) return e;
  for (const auto& file : more) files.add(impl.options.files_dir / file.name, file.bytes, file.mode);
  if (auto e = files.write(); !e.empty()) return e;

  std::vector<std::filesystem::path> trace_files;
  if (impl.options.trace_file) trace_files.push_back(*impl.options.trace_file);
  if (const char* dir = std::getenv(kTraceDirVariable); dir != nullptr && *dir != '\0') {
    std::error_code ignored;  // a directory that cannot be made fails the opening below
    std::filesystem::create_directories(dir, ignored);
    trace_files.push_back(trace_file_in(dir, impl.options.trace_name));
  }
  std::unique_ptr<Trace> trace;
  if (!trace_files.empty()) {
    std::string e;
    trace = Trace::open(trace_files, e);
    if (!trace) return e;
  }

  if (auto e = files.replace(); !e.empty()) return e;
  if (trace) {
    trace->begin();
    impl.trace = std::move(trace);
    for (auto& context : impl.contexts) context->trace = impl.trace.get();
  }

  impl.serving = true;
  for (auto& io : impl.io) {
    impl.work.push_back(asio::make_work_guard(*io));
  }
  for (auto& threads : impl.threads) threads->start();
  for (auto& hsm : impl.hsms) {
    log::info(kSimulatorTarget, "HSM {} listening on {}:{}", hsm->index(), hsm->address(), hsm->port());
  }
  return {};
}

std::expected<std::unique_ptr<Simulator>, std::string> Simulator::start(SimulatorOptions options) {
  auto simulator = hold(std::move(options));
  if (!simulator) return simulator;
  if (auto e = (*simulator)->serve(); !e.empty()) return std::unexpected(e);
  return simulator;
}

void Simulator::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  for (auto& server : impl_->servers) server->stop();
  for (auto& guard : impl_->work) guard.reset();
  for (auto& threads : impl_->threads) threads->stop();
}

std::size_t Simulator::size() const {
  return impl_->hsms.size();
}
SimulatedHsm& Simulator::hsm(std::size_t index) {
  return *impl_->hsms.at(index);
}
const std::string& Simulator::address() const {
  return impl_->options.address;
}
const SimulatorFiles& Simulator::files() const {
  return impl_->files;
}

std::vector<std::uint16_t> Simulator::ports() const {
  std::vector<std::uint16_t> out;
  for (const auto& hsm : impl_->hsms) out.push_back(hsm->port());
  return out;
}

}  // namespace quillon::simulator
