// A TLS handshake load on one server: N threads, each making full handshakes
// one after the other for a given time (a new TCP connection each, no session
// resumption, the server's certificate verified against a CA and a host name,
// so that a bad signature counts as a failed handshake), each followed by one
// small HTTP GET unless --handshake-only, then closed.
//
//   handshake_load --port P --ca FILE --server-name NAME [--host 127.0.0.1] [--tls 1.3|1.2]
//                  [--connections 16] [--seconds 5] [--handshake-only]
//
// Prints one line, "handshakes N failures F seconds S per_s R cpu_s C" (C: this
// process's own CPU time, so that a run can tell when the client was its
// bound), and the first failures' reasons on standard error. Exits 1 when any handshake failed or
// none went through, 2 on a bad command line.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct LoadOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string ca_file;
  std::string server_name;
  int tls_version = TLS1_3_VERSION;
  int connections = 16;
  double seconds = 5;
  bool handshake_only = false;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "handshake_load: %s\nusage: handshake_load --port P --ca FILE --server-name NAME [--host ADDRESS]"
               " [--tls 1.3|1.2] [--connections N] [--seconds S] [--handshake-only]\n",
               why);
  std::exit(2);
}

LoadOptions parse_options(int argc, char** argv) {
  LoadOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--handshake-only") {
      o.handshake_only = true;
      continue;
    }
    if (i + 1 >= argc) usage("an option lacks its value");
    const char* value = argv[++i];
    if (arg == "--host") {
      o.host = value;
    } else if (arg == "--port") {
      o.port = std::atoi(value);
    } else if (arg == "--ca") {
      o.ca_file = value;
    } else if (arg == "--server-name") {
      o.server_name = value;
    } else if (arg == "--tls") {
      const std::string_view v = value;
      if (v == "1.3") {
        o.tls_version = TLS1_3_VERSION;
      } else if (v == "1.2") {
        o.tls_version = TLS1_2_VERSION;
      } else {
        usage("--tls takes 1.3 or 1.2");
      }
    } else if (arg == "--connections") {
      o.connections = std::atoi(value);
    } else if (arg == "--seconds") {
      o.seconds = std::atof(value);
    } else {
      usage("unknown option");
    }
  }
  if (o.port <= 0 || o.port > 65535) usage("--port is needed");
  if (o.ca_file.empty() || o.server_name.empty()) usage("--ca and --server-name are needed");
  if (o.connections <= 0 || o.seconds <= 0) usage("--connections and --seconds must be positive");
  return o;
}

// The reasons of the first failures, so that a run that fails says why.
class FailureLog {
 public:
  void add(std::string reason) {
    failures_.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard lock(mutex_);
    if (reasons_.size() < kKept) reasons_.push_back(std::move(reason));
  }
  long count() const { return failures_.load(std::memory_order_relaxed); }
  void print() const {
    const std::lock_guard lock(mutex_);
    for (const auto& r : reasons_) std::fprintf(stderr, "failed: %s\n", r.c_str());
  }

 private:
  static constexpr std::size_t kKept = 5;
  std::atomic<long> failures_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> reasons_;
};

std::string tls_errors(const char* what) {
  std::string out = what;
  char buf[256];
  while (const unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, buf, sizeof buf);
    out += "; ";
    out += buf;
  }
  return out;
}

struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One connection: connect, handshake, verify, optionally one GET. Returns an
// empty string on success, the reason otherwise.
std::string one_handshake(SSL_CTX* ctx, const sockaddr_in& address, const LoadOptions& o) {
  const Socket sock;
  if (sock.fd() < 0) return std::string("socket: ") + std::strerror(errno);
  // A server that stops answering fails the handshake instead of hanging the run.
  const timeval limit{30, 0};
  ::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int one = 1;
  ::setsockopt(sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::string("connect: ") + std::strerror(errno);
  }
  const std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx));
  if (!ssl) return tls_errors("SSL_new");
  SSL_set_fd(ssl.get(), sock.fd());
  SSL_set_tlsext_host_name(ssl.get(), o.server_name.c_str());
  SSL_set1_host(ssl.get(), o.server_name.c_str());
  if (SSL_connect(ssl.get()) != 1) {
    const long verify = SSL_get_verify_result(ssl.get());
    std::string why = tls_errors("handshake");
    if (verify != X509_V_OK) why += std::string("; certificate: ") + X509_verify_cert_error_string(verify);
    return why;
  }
  if (SSL_version(ssl.get()) != o.tls_version) return "the server chose another TLS version";
  if (SSL_session_reused(ssl.get())) return "the session was resumed";
  if (!o.handshake_only) {
    const std::string request = "GET / HTTP/1.1\r\nHost: " + o.server_name + "\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) {
      return tls_errors("writing the request");
    }
    std::string reply;
    char buf[1024];
    for (;;) {
      const int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n > 0) {
        reply.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // The server closes after its reply, with or without a close_notify.
      const int e = SSL_get_error(ssl.get(), n);
      if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && !reply.empty())) break;
      return tls_errors("reading the reply");
    }
    if (!reply.starts_with("HTTP/1.1 200")) return "the reply is not a 200: " + reply.substr(0, 40);
  }
  SSL_shutdown(ssl.get());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const LoadOptions o = parse_options(argc, argv);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(o.port));
  if (::inet_pton(AF_INET, o.host.c_str(), &address.sin_addr) != 1) usage("--host takes an IPv4 address");

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, o.tls_version) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, o.tls_version) != 1 ||
      SSL_CTX_load_verify_locations(ctx, o.ca_file.c_str(), nullptr) != 1) {
    std::fprintf(stderr, "handshake_load: %s\n", tls_errors("the TLS context").c_str());
    return 2;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Every handshake a full one: no session kept, no ticket asked for.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);

  FailureLog failures;
  std::atomic<long> handshakes{0};
  const auto started = std::chrono::steady_clock::now();
  const auto end = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(o.seconds));
  {
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<std::size_t>(o.connections));
    for (int t = 0; t < o.connections; ++t) {
      threads.emplace_back([&] {
        long mine = 0;
        while (std::chrono::steady_clock::now() < end) {
          std::string why = one_handshake(ctx, address, o);
          if (why.empty()) {
            ++mine;
          } else {
            failures.add(std::move(why));
          }
        }
        handshakes.fetch_add(mine, std::memory_order_relaxed);
      });
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  SSL_CTX_free(ctx);
  const long done = handshakes.load();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("handshakes %ld failures %ld seconds %.3f per_s %.1f cpu_s %.3f\n", done, failures.count(), elapsed,
              static_cast<double>(done) / elapsed, cpu);
  failures.print();
  if (failures.count() != 0 || done == 0) return 1;
  return 0;
}
