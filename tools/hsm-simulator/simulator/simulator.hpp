#pragma once
// A simulated HSM cluster for tests and the demo: N HSMs, each a TLS server on
// a loopback port with its own certificate under a CA made at start, each
// requiring the client identity the simulator issues. Public API; Boost.Asio
// and OpenSSL stay behind it.
//
//   auto sim = Simulator::start({.hsm_count = 2, .files_dir = dir});
//   if (!sim) FAIL() << sim.error();
//   std::uint16_t port = (*sim)->hsm(0).port();
//   (*sim)->files().client_cert;                      // PEM files for a client
//   (*sim)->hsm(1).faults().stop_keep_alives();      // fault injection
//   (*sim)->hsm(0).e2e_faults().reorder_replies(8);  // ... of the end-to-end channel
//   (*sim)->hsm(1).close_links();
//
// Packet traces (line format in the README) go to `trace_file`, and, when the
// environment variable QUILLON_SIMULATOR_TRACE_DIR names a directory, also to
// `<trace_name>.trace` in it (`<trace_name>.<n>.trace` for the n-th simulator
// a process starts under that name). Tests pass their own name.

#include "simulator/base/certificate_faults.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/faults.hpp"
#include "simulator/base/simulator_files.hpp"
#include "simulator/e2e/e2e_faults.hpp"
#include "simulator/request_log.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::simulator {

struct SimulatorOptions {
  std::size_t hsm_count = 1;
  std::filesystem::path files_dir;    // receives the CA and client identity files (created if missing)
  std::string address = "127.0.0.1";  // every HSM listens on this address
  std::uint16_t port_base = 0;        // 0: a free port per HSM; else port_base + index
  // HSM i listens on the IPv4 `address` + i, all on `port_base` (when 0, on
  // the free port the first HSM got), as HSMs of a real cluster share one
  // port on their own addresses; each lists the others by their addresses.
  bool address_per_hsm = false;
  std::optional<std::filesystem::path> trace_file;
  // Device threads of each HSM: every HSM runs its links on threads of its
  // own, so the HSMs of a cluster compute side by side as real ones do. A
  // key generation holds its thread (not the device) until the key is made:
  // with as many clients making keys at once as the HSM has device threads,
  // its other requests wait for one, as a real HSM's would not; its
  // keep-alives are answered meanwhile by its front, a thread more
  // (hsm_threads.hpp).
  std::size_t threads = 1;
  std::string trace_name = "hsm-simulator";  // names the trace in QUILLON_SIMULATOR_TRACE_DIR
  bool listening = true;  // false: the ports are reserved but refuse connections until start_listening
  ServerCertificates server_certificates = ServerCertificates::Valid;
};

inline constexpr const char* kTraceDirVariable = "QUILLON_SIMULATOR_TRACE_DIR";

class TlsServer;

class SimulatedHsm {
 public:
  SimulatedHsm(const SimulatedHsm&) = delete;
  SimulatedHsm& operator=(const SimulatedHsm&) = delete;
  ~SimulatedHsm();

  std::size_t index() const { return index_; }
  std::uint16_t port() const;
  const std::string& address() const { return address_; }
  Device& device() { return device_; }
  FaultPlan& faults() { return faults_; }
  // Every request this HSM has handled, on any link.
  RequestLog& requests() { return requests_; }
  // Waits until `times` requests matching `match` have been handled; false
  // when `limit` passed first.
  bool wait_for_requests(const Match& match, std::size_t times = 1, Duration limit = std::chrono::seconds(60)) {
    return requests_.wait_for(match, times, limit);
  }
  // The requests that came on a link after this HSM's close_notify went out
  // on it: sent into a session the client had been told was closed.
  RequestLog& requests_after_close() { return requests_after_close_; }
  E2eFaultPlan& e2e_faults() { return e2e_faults_; }

  // Drops every open link of this HSM now (clients see the stream end).
  void close_links();
  // Sends a message that answers no request (see out_of_band.hpp) on every
  // open link; the number of links it went to.
  std::size_t send_unsolicited(const Packet& message);
  // The same with the HSM's close_notify behind it in one segment; each
  // link then sends nothing more and stays open until its client ends it.
  // `served`: only on the links that carried a request matching it (of a
  // client's several links, the one that signs, say).
  std::size_t send_unsolicited_then_close(const Packet& message, const std::optional<Match>& served = std::nullopt);
  // Sends the replies that Hold faults kept back, on every link, in `order`
  // (`ReplyOrder::Together`: each link's in one segment); one held for a
  // request still in the device goes out once it is made.
  void release_held_replies(ReplyOrder order = ReplyOrder::Arrival);
  // Starts accepting connections on the port reserved for this HSM (an HSM
  // that comes up late); an error text on failure.
  std::string start_listening();
  // Links whose TLS session is up or being set up.
  std::size_t open_links() const;
  // Every TCP connection this HSM has accepted since it started, whether its
  // TLS session came up or not.
  std::size_t accepted_connections() const;
  // An outage: the HSM stops listening (connections are refused) and drops
  // every open link; returns once the listener is closed. `come_back` listens
  // again on the same address and port; an error text on failure.
  void go_down();
  std::string come_back();

 private:
  friend class Simulator;
  SimulatedHsm(std::size_t index, DeviceIdentity identity);

  std::size_t index_;
  std::string address_;
  Device device_;
  FaultPlan faults_;
  RequestLog requests_;
  RequestLog requests_after_close_;
  E2eFaultPlan e2e_faults_;
  TlsServer* server_ = nullptr;  // owned by the simulator
};

class Simulator {
 public:
  // `hold`, then `serve`. An error text if any of that fails.
  static std::expected<std::unique_ptr<Simulator>, std::string> start(SimulatorOptions options);
  // Generates the PKI in memory and holds every HSM's address and port
  // (bound, and listening unless `options.listening` is false), writing
  // nothing and serving no one yet: a start refused for an address another
  // program holds leaves `files_dir` as it was. The HSMs' devices may be
  // filled (users, keys) before `serve`.
  static std::expected<std::unique_ptr<Simulator>, std::string> hold(SimulatorOptions options);
  // Writes the client files, with the caller's `more` beside them, opens the
  // traces and starts serving. An error text if that fails (or it serves
  // already), and then nothing in `files_dir` has changed (but for a rename
  // the file system refuses midway, file_set.hpp): each file is written whole
  // beside its place and the traces opened before any file is renamed into
  // place or any trace emptied.
  std::string serve(const std::vector<ClientFile>& more = {});

  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Closes every listener and link and joins every HSM's threads. Idempotent.
  void stop();

  std::size_t size() const;
  SimulatedHsm& hsm(std::size_t index);
  std::vector<std::uint16_t> ports() const;
  const std::string& address() const;
  const SimulatorFiles& files() const;

 private:
  struct Impl;
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::simulator
