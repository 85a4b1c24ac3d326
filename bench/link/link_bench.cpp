// What one request costs on a link, against a plain blocking TLS client that
// sends the same request over the same TLS context to the same simulated HSM:
// latency percentiles, throughput at several numbers of requests in flight,
// client CPU per request (getrusage) and heap allocations per request (a
// counting operator new, so the TLS library's own allocations are not in it).
//
//   link_bench --simulator PATH [--requests N] [--threads T] [--sim-cpus 3,4,5]
//
// The simulator runs as its own process, so only the client is measured.
// scripts/bench.sh link builds it and runs it pinned.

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

// ---------------------------------------------------------------------------
// Counting allocator

namespace {
std::atomic<std::uint64_t> g_allocations{0};

void* counted_alloc(std::size_t size, std::size_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size);
  return p;
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = counted_alloc(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return operator new(size, align);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_alloc(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_alloc(size, 0);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using quillon::link::CheckedAuthenticationData;
using quillon::link::HsmInfo;
using quillon::link::ServerConnection;
namespace support = quillon::support;
namespace wire = quillon::wire;

[[noreturn]] void fail(const std::string& message) {
  fmt::print(stderr, "link_bench: {}\n", message);
  std::exit(1);
}

// ---------------------------------------------------------------------------
// The simulator process

class SimulatorProcess {
 public:
  SimulatorProcess(const std::string& program, const std::vector<int>& cpus) {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("link_bench.{}", getpid());
    std::filesystem::create_directories(dir_);
    int out[2];
    if (pipe(out) != 0) fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string dir = dir_.string();
    std::vector<std::string> args = {program, "--hsms", "1", "--dir", dir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      fail("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (!cpus.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu : cpus) CPU_SET(cpu, &set);
      sched_setaffinity(pid_, sizeof(set), &set);
    }
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    auto at = line.find("port=");
    if (at == std::string::npos) fail("the simulator printed no port: " + line);
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(at + 5)));
  }
  ~SimulatorProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::uint16_t port() const { return port_; }
  std::filesystem::path file(const char* name) const { return dir_ / name; }

 private:
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
  std::filesystem::path dir_;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// ---------------------------------------------------------------------------
// Figures

struct Usage {
  Clock::time_point wall;
  double cpu_us;
  std::uint64_t allocations;

  static Usage now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {Clock::now(), us(usage.ru_utime) + us(usage.ru_stime), g_allocations.load()};
  }
};

struct Figures {
  double p50_us = 0;
  double p99_us = 0;
  double cpu_per_request_us = 0;
  double requests_per_second = 0;
  double allocations_per_request = 0;
};

Figures figures_of(const Usage& before, const Usage& after, std::size_t requests, std::vector<double> latencies) {
  Figures out;
  const double seconds = std::chrono::duration<double>(after.wall - before.wall).count();
  out.requests_per_second = static_cast<double>(requests) / seconds;
  out.cpu_per_request_us = (after.cpu_us - before.cpu_us) / static_cast<double>(requests);
  out.allocations_per_request =
      static_cast<double>(after.allocations - before.allocations) / static_cast<double>(requests);
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    out.p50_us = latencies[latencies.size() / 2];
    out.p99_us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return out;
}

wire::HsmRequest daemon_version() {
  return *wire::server_handshake::ServerVersionInfoCommandBuilder::create_daemon_version_packet(2, 9);
}

// ---------------------------------------------------------------------------
// The link

class LinkClient {
 public:
  LinkClient(const SimulatorProcess& sim, std::size_t threads) : runtime_(threads, "bench") {
    CheckedAuthenticationData authentication;
    authentication.trust_anchors = {read_text(sim.file("hsm-ca.pem"))};
    authentication.client_identity = quillon::link::ServerAuthenticationData{
        read_text(sim.file("client-cert.pem")), support::SecretString(read_text(sim.file("client-key.pem")))};
    HsmInfo hsm("127.0.0.1", sim.port(), std::nullopt, std::nullopt, true);
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band_.emplace(std::move(rx));
    auto opened = run(ServerConnection::create(authentication, {}, hsm, std::move(tx), reconnect_));
    if (!opened) fail("link: " + opened.error().to_string());
    link_ = std::move(*opened);
  }
  ~LinkClient() {
    link_.reset();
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
                       bool record) -> asio::awaitable<void> {
        std::vector<double> mine;
        while (s->next.fetch_add(1) < total) {
          const auto start = Clock::now();
          auto reply = co_await link->send(daemon_version(), 30s);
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
    return figures_of(before, after, requests, std::move(shared->latencies));
  }

 private:
  template <class T>
  T run(asio::awaitable<T> task) {
    std::promise<T> result;
    auto wrapper = [](asio::awaitable<T> t, std::promise<T>* out) -> asio::awaitable<void> {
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

// ---------------------------------------------------------------------------
// The plain TLS client: blocking, one thread, replies read as they come.

class RawClient {
 public:
  explicit RawClient(const SimulatorProcess& sim) {
    CheckedAuthenticationData authentication;
    authentication.trust_anchors = {read_text(sim.file("hsm-ca.pem"))};
    authentication.client_identity = quillon::link::ServerAuthenticationData{
        read_text(sim.file("client-cert.pem")), support::SecretString(read_text(sim.file("client-key.pem")))};
    auto connector = quillon::link::create_connector_from_authentication_data(authentication);
    if (!connector) fail("raw: " + connector.error().to_string());
    ctx_ = connector->release();

    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) fail("raw: connect failed");
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    const std::string name(quillon::link::kHsmServerName);
    SSL_set_tlsext_host_name(ssl_, name.c_str());
    X509_VERIFY_PARAM_set1_host(SSL_get0_param(ssl_), name.c_str(), name.size());
    if (SSL_connect(ssl_) != 1) fail("raw: handshake failed");

    auto bytes = std::move(*daemon_version().prepare_packet_to_dispatch());
    request_.assign(bytes.bytes().begin(), bytes.bytes().end());
    buffer_.resize(64 * 1024);
  }
  ~RawClient() {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    close(fd_);
    SSL_CTX_free(ctx_);
  }

  // With `in_flight` 1 each request waits for its reply; more are pipelined:
  // the requests answered by one read are written again in one write.
  Figures measure(std::size_t requests, std::size_t in_flight, bool record_latency) {
    std::vector<double> latencies;
    if (record_latency) latencies.reserve(requests);
    std::size_t sent = 0;
    std::size_t received = 0;
    std::vector<std::uint8_t> out;
    const Usage before = Usage::now();
    auto queue = [&](std::size_t n) {
      out.clear();
      for (std::size_t i = 0; i < n && sent < requests; ++i, ++sent)
        out.insert(out.end(), request_.begin(), request_.end());
      if (!out.empty() && SSL_write(ssl_, out.data(), static_cast<int>(out.size())) <= 0) fail("raw: write failed");
    };
    auto start = Clock::now();
    queue(in_flight);
    while (received < requests) {
      std::size_t replies = read_replies();
      received += replies;
      if (record_latency) {
        const auto now = Clock::now();
        latencies.push_back(std::chrono::duration<double, std::micro>(now - start).count());
        start = now;
      }
      queue(replies);
    }
    const Usage after = Usage::now();
    return figures_of(before, after, requests, std::move(latencies));
  }

 private:
  // Reads until at least one whole reply is in; returns how many are.
  std::size_t read_replies() {
    std::size_t complete = 0;
    while (complete == 0) {
      int n = SSL_read(ssl_, buffer_.data() + end_, static_cast<int>(buffer_.size() - end_));
      if (n <= 0) fail("raw: read failed");
      end_ += static_cast<std::size_t>(n);
      for (;;) {
        const std::size_t available = end_ - begin_;
        if (available < wire::korv_msg_fixed::kSize) break;
        auto length = wire::HsmResponse::payload_len(std::span(buffer_.data() + begin_, available));
        if (!length) fail("raw: bad reply header");
        const std::size_t size = wire::korv_msg_fixed::kSize + *length;
        if (available < size) break;
        begin_ += size;
        ++complete;
      }
      std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    return complete;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

std::vector<int> parse_cpus(const std::string& text) {
  std::vector<int> cpus;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) cpus.push_back(std::stoi(item));
  return cpus;
}

std::string ratio(double a, double b) {
  return b > 0 ? fmt::format("{:.2f}x", a / b) : std::string("-");
}

}  // namespace

int main(int argc, char** argv) {
  std::string simulator;
  std::size_t requests = 20000;
  std::size_t threads = 4;
  std::vector<int> sim_cpus;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--simulator") {
      simulator = value;
    } else if (arg == "--requests") {
      requests = std::stoul(value);
    } else if (arg == "--threads") {
      threads = std::stoul(value);
    } else if (arg == "--sim-cpus") {
      sim_cpus = parse_cpus(value);
    } else {
      fail("unknown option " + arg);
    }
  }
  if (simulator.empty()) fail("usage: link_bench --simulator PATH [--requests N] [--threads T] [--sim-cpus 3,4,5]");

  SimulatorProcess sim(simulator, sim_cpus);
  RawClient raw(sim);
  LinkClient link(sim, threads);

  // Warm both up (TLS buffers, allocator pools, the simulator's threads).
  (void)raw.measure(std::max<std::size_t>(requests / 20, 10), 8, false);
  (void)link.measure(std::max<std::size_t>(requests / 20, 10), 8, false);

  fmt::print("{} requests per row, {} runtime threads; daemon-version request of 58 bytes\n\n", requests, threads);
  fmt::print("{:<34} {:>12} {:>12} {:>8}\n", "", "link", "raw TLS", "ratio");
  // Allocations have no ratio: the plain client makes none of its own.
  auto row = [](const std::string& name, double l, double r, const char* unit) {
    const bool counts = std::string_view(unit).empty();
    fmt::print("{:<34} {:>9.1f}{:<3} {:>9.1f}{:<3} {:>8}\n", name, l, unit, r, unit,
               counts ? std::string("-") : ratio(l, r));
  };

  const std::size_t sequential = std::max<std::size_t>(requests / 4, 10);
  const Figures link_seq = link.measure(sequential, 1, true);
  const Figures raw_seq = raw.measure(sequential, 1, true);
  row("sequential p50 latency", link_seq.p50_us, raw_seq.p50_us, " us");
  row("sequential p99 latency", link_seq.p99_us, raw_seq.p99_us, " us");
  row("client CPU per request, 1", link_seq.cpu_per_request_us, raw_seq.cpu_per_request_us, " us");
  row("allocations per request, 1", link_seq.allocations_per_request, raw_seq.allocations_per_request, "");
  for (std::size_t in_flight : {8, 64, 256}) {
    const Figures l = link.measure(requests, in_flight, false);
    const Figures r = raw.measure(requests, in_flight, false);
    row(fmt::format("throughput at {}", in_flight), l.requests_per_second, r.requests_per_second, "/s");
    row(fmt::format("client CPU per request, {}", in_flight), l.cpu_per_request_us, r.cpu_per_request_us, " us");
    row(fmt::format("allocations per request, {}", in_flight), l.allocations_per_request, r.allocations_per_request,
        "");
  }
  return 0;
}
