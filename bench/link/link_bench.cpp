// What one request costs on a link, against a plain blocking TLS client that
// sends the same request over the same TLS context to the same simulated HSM:
// latency percentiles, throughput at several numbers of requests in flight,
// client CPU per request (getrusage) and heap allocations per request (every
// malloc-family call of the process, the TLS library's too, and the operator
// new share of them; common/counting_allocator.cpp).
//
//   link_bench --simulator PATH [--requests N] [--threads T] [--shared-work] [--sim-cpus 3,4,5]
//              [--link-only] [--in-flight 8,64,256]
// --link-only leaves out the plain client and --in-flight picks the concurrent
// rows, so an outside profiler (perf stat, strace -c) sees the link alone.
// By default the runtime is set up as the engine's: two workers, each keeping the
// work it posts (--shared-work lets every idle worker take it, waking them).
//              [--results FILE]
//
// With --results, the figures scripts/bench.sh puts in its table are
// appended to FILE as "name value" lines.
// The simulator runs as its own process, so only the client is measured.
// scripts/bench.sh link builds it and runs it pinned.

#include "common/figures.hpp"
#include "common/raw_tls_client.hpp"
#include "common/results_file.hpp"
#include "common/simulator_process.hpp"
#include "link/link_tasks.hpp"
#include "link/server_connection.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "wire/commands/handshake.hpp"
#include "wire/packet_header.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using quillon::link::CheckedAuthenticationData;
using quillon::link::HsmInfo;
using quillon::link::ServerConnection;
namespace support = quillon::support;
namespace wire = quillon::wire;

using quillon::bench::Clock;
using quillon::bench::fail;
using quillon::bench::Figures;
using quillon::bench::RawTlsClient;
using quillon::bench::read_text;
using quillon::bench::SimulatorProcess;
using quillon::bench::Usage;

// ---------------------------------------------------------------------------
// The link

class LinkClient {
 public:
  LinkClient(const SimulatorProcess& sim, std::size_t threads, support::LocalWork local_work)
      : runtime_(threads, "bench", {}, local_work) {
    CheckedAuthenticationData authentication;
    authentication.trust_anchors = {read_text(sim.file("hsm-ca.pem"))};
    authentication.client_identity = quillon::link::ServerAuthenticationData{
        read_text(sim.file("client-cert.pem")), support::SecretString(read_text(sim.file("client-key.pem")))};
    HsmInfo hsm(sim.addresses().front(), sim.port(), std::nullopt, std::nullopt, true);
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band_.emplace(std::move(rx));
    auto opened = run(ServerConnection::create(authentication, {}, hsm, std::move(tx), reconnect_));
    if (!opened) fail("link: " + opened.error().to_string());
    link_ = std::move(*opened);
  }
  ~LinkClient() {
    link_.reset();
    // The dropped link stops its tasks on the runtime; let them wind down first.
    (void)run(quillon::link::link_tasks_ended(std::chrono::seconds(5)));
    runtime_.shutdown();
  }

  // `requests` exchanges by `in_flight` tasks, each sending its next request
  // when its reply arrived.
  Figures measure(std::size_t requests, std::size_t in_flight, bool record_latency) {
    struct Shared {
      std::atomic<std::size_t> next{0};
      std::atomic<std::size_t> running{0};
      std::atomic<bool> failed{false};
      std::promise<void> done;
      std::mutex mutex;
      std::vector<double> latencies;
    };
    auto shared = std::make_shared<Shared>();
    shared->running = in_flight;
    if (record_latency) shared->latencies.reserve(requests);
    const Usage before = Usage::now();
    for (std::size_t i = 0; i < in_flight; ++i) {
      auto worker = [](ServerConnection* link, std::shared_ptr<Shared> s, std::size_t total,
                       bool record) -> quillon::asio::awaitable<void> {
        std::vector<double> mine;
        while (s->next.fetch_add(1) < total) {
          const auto start = Clock::now();
          auto reply = co_await link->send(quillon::bench::daemon_version_request(), 30s);
          if (!reply) s->failed = true;
          if (record) mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        {
          std::lock_guard lock(s->mutex);
          s->latencies.insert(s->latencies.end(), mine.begin(), mine.end());
        }
        if (s->running.fetch_sub(1) == 1) s->done.set_value();
      };
      support::create_child_task_on_cluster(runtime_.executor(), worker(link_.get(), shared, requests, record_latency));
    }
    shared->done.get_future().wait();
    const Usage after = Usage::now();
    if (shared->failed) fail("a link request failed");
    return quillon::bench::figures_of(before, after, requests, std::move(shared->latencies));
  }

 private:
  template <class T>
  T run(quillon::asio::awaitable<T> task) {
    std::promise<T> result;
    auto wrapper = [](quillon::asio::awaitable<T> t, std::promise<T>* out) -> quillon::asio::awaitable<void> {
      out->set_value(co_await std::move(t));
    };
    support::create_child_task_on_cluster(runtime_.executor(), wrapper(std::move(task), &result));
    return result.get_future().get();
  }

  support::Runtime runtime_;
  support::Notify reconnect_;
  std::optional<support::UnboundedReceiver<wire::HsmResponse>> out_of_band_;
  std::unique_ptr<ServerConnection> link_;
};

std::string ratio(double a, double b) {
  return b > 0 ? fmt::format("{:.2f}x", a / b) : std::string("-");
}

}  // namespace

int main(int argc, char** argv) {
  std::string simulator;
  std::size_t requests = 20000;
  std::size_t threads = 2;
  support::LocalWork local_work = support::LocalWork::StaysOnWorker;
  std::vector<int> sim_cpus;
  std::string results;
  bool link_only = false;
  std::vector<std::size_t> concurrent_rows = {8, 64, 256};
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--shared-work" || arg == "--link-only") {
      if (arg == "--link-only") {
        link_only = true;
      } else {
        local_work = support::LocalWork::Shared;
      }
      --i;
      continue;
    }
    if (i + 1 == argc) fail("option " + arg + " needs a value");
    const std::string value = argv[i + 1];
    if (arg == "--simulator") {
      simulator = value;
    } else if (arg == "--requests") {
      requests = std::stoul(value);
    } else if (arg == "--threads") {
      threads = std::stoul(value);
    } else if (arg == "--sim-cpus") {
      sim_cpus = quillon::bench::parse_cpus(value);
    } else if (arg == "--in-flight") {
      concurrent_rows.clear();
      for (int cpu : quillon::bench::parse_cpus(value)) concurrent_rows.push_back(static_cast<std::size_t>(cpu));
    } else if (arg == "--results") {
      results = value;
    } else {
      fail("unknown option " + arg);
    }
  }
  if (simulator.empty())
    fail("usage: link_bench --simulator PATH [--requests N] [--threads T] [--shared-work] [--sim-cpus 3,4,5]");

  SimulatorProcess sim(simulator, 1, {}, sim_cpus);
  RawTlsClient raw(sim);
  LinkClient link(sim, threads, local_work);
  // The plain client's rows, or zeros when only the link is measured.
  auto raw_measure = [&](std::size_t n, std::size_t in_flight, bool record) {
    return link_only ? Figures{} : raw.measure(n, in_flight, record);
  };

  // Warm both up (TLS buffers, allocator pools, the simulator's threads).
  (void)raw_measure(std::max<std::size_t>(requests / 20, 10), 8, false);
  (void)link.measure(std::max<std::size_t>(requests / 20, 10), 8, false);

  fmt::print("{} requests per row, {} runtime threads ({}); daemon-version request of 58 bytes\n\n", requests, threads,
             local_work == support::LocalWork::Shared ? "shared work" : "work stays on its worker");
  fmt::print("{:<34} {:>12} {:>12} {:>8}\n", "", "link", "raw TLS", "ratio");
  // Allocations have no ratio: the plain client's are the TLS library's alone, often none.
  auto row = [](const std::string& name, double l, double r, const char* unit) {
    const bool counts = std::string_view(unit).empty();
    fmt::print("{:<34} {:>9.1f}{:<3} {:>9.1f}{:<3} {:>8}\n", name, l, unit, r, unit,
               counts ? std::string("-") : ratio(l, r));
  };

  const std::size_t sequential = std::max<std::size_t>(requests / 4, 10);
  const Figures link_seq = link.measure(sequential, 1, true);
  const Figures raw_seq = raw_measure(sequential, 1, true);
  row("sequential p50 latency", link_seq.p50_us, raw_seq.p50_us, " us");
  row("sequential p99 latency", link_seq.p99_us, raw_seq.p99_us, " us");
  row("client CPU per request, 1", link_seq.cpu_per_request_us, raw_seq.cpu_per_request_us, " us");
  row("allocations per request, 1", link_seq.allocations_per_request, raw_seq.allocations_per_request, "");
  row("operator new per request, 1", link_seq.new_per_request, raw_seq.new_per_request, "");
  if (!results.empty()) {
    quillon::bench::ResultsFile out(results);
    out.put("raw_tls_p50_us", raw_seq.p50_us);
    out.put("raw_tls_p99_us", raw_seq.p99_us);
    out.put("link_p50_us", link_seq.p50_us);
    out.put("link_p99_us", link_seq.p99_us);
    out.put("link_cpu_per_request_us", link_seq.cpu_per_request_us);
    out.put("raw_tls_1_cpu_us", raw_seq.cpu_per_request_us);
  }
  for (std::size_t in_flight : concurrent_rows) {
    const Figures l = link.measure(requests, in_flight, false);
    const Figures r = raw_measure(requests, in_flight, false);
    row(fmt::format("throughput at {}", in_flight), l.requests_per_second, r.requests_per_second, "/s");
    row(fmt::format("client CPU per request, {}", in_flight), l.cpu_per_request_us, r.cpu_per_request_us, " us");
    row(fmt::format("allocations per request, {}", in_flight), l.allocations_per_request, r.allocations_per_request,
        "");
    row(fmt::format("operator new per request, {}", in_flight), l.new_per_request, r.new_per_request, "");
    if (!results.empty()) {
      quillon::bench::ResultsFile out(results);
      out.put(fmt::format("raw_tls_{}_cpu_us", in_flight), r.cpu_per_request_us);
      out.put(fmt::format("raw_tls_{}_per_s", in_flight), r.requests_per_second);
    }
  }
  return 0;
}
