#include "simulator/tls_server.hpp"

#include "log/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

namespace quillon::simulator {
namespace {

constexpr std::string_view kTlsServerTarget = "quillon_hsm_simulator::tls_server";
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

std::string last_openssl_error(std::string_view what) {
  char text[256] = "unknown OpenSSL error";
  if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return fmt::format("{}: {}", what, text);
}

}  // namespace

void log_coroutine_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error(kTlsServerTarget, "a link task failed: {}", e.what());
  } catch (...) {
    log::error(kTlsServerTarget, "a link task failed");
  }
}

std::string make_server_tls_context(const Identity& server, X509* client_ca, std::shared_ptr<asio::ssl::context>& out) {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* ctx = tls->native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return last_openssl_error("minimum TLS version");
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate(ctx, server.cert.get()) != 1) return last_openssl_error("server certificate");
  if (SSL_CTX_use_PrivateKey(ctx, server.key.get()) != 1) return last_openssl_error("server key");
  if (SSL_CTX_check_private_key(ctx) != 1) return last_openssl_error("server key check");
  // Only certificates issued by the client CA are accepted, and one is required.
  if (X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), client_ca) != 1) return last_openssl_error("client CA");
  if (SSL_CTX_add_client_CA(ctx, client_ca) != 1) return last_openssl_error("client CA list");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  out = std::move(tls);
  return {};
}

TlsServer::TlsServer(asio::io_context& io, std::shared_ptr<asio::ssl::context> tls, HsmContext& hsm)
    : io_(io), tls_(std::move(tls)), hsm_(hsm), acceptor_(asio::make_strand(io)) {}

std::string TlsServer::bind(const asio::ip::address& address, std::uint16_t port) {
  error_code error;
  const tcp::endpoint endpoint(address, port);
  address_ = address;
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  // Without SO_REUSEPORT: an address and port that another program (another
  // simulator among them) listens on is refused here, instead of the kernel
  // sharing its connections between the two. Only an outage shares the port,
  // with this HSM's own placeholder (hold_port).
  if (!error) acceptor_.bind(endpoint, error);
  if (error) {
    return fmt::format("HSM {}: cannot listen on {}:{}: {}", hsm_.index, address.to_string(), port, error.message());
  }
  port_ = acceptor_.local_endpoint(error).port();
  return {};
}

std::string TlsServer::start() {
  // Nothing runs on the acceptor before its accept loop starts here.
  error_code error;
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fmt::format("HSM {}: cannot listen on port {}: {}", hsm_.index, port_, error.message());
  asio::co_spawn(acceptor_.get_executor(), accept_loop(generation_.load()), log_coroutine_failure);
  return {};
}

asio::awaitable<void> TlsServer::accept_loop(std::uint64_t generation) {
  while (acceptor_.is_open() && generation == generation_.load()) {
    auto [error, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), kAwait);
    if (error) {
      if (error == asio::error::operation_aborted || !acceptor_.is_open()) break;
      log::warn(kTlsServerTarget, "HSM {}: accept failed: {}", hsm_.index, error.message());
      // Out of descriptors and the like: back off instead of spinning.
      asio::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(kAwait);
      continue;
    }
    if (generation != generation_.load()) break;  // accepted just before an outage: dropped
    // A reply can go out in several writes: with Nagle's algorithm each after
    // the first would wait for the client's delayed acknowledgement.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // A link's socket holds the listener's port too, until well after it
    // closes (TIME_WAIT): without SO_REUSEPORT it would keep an outage's
    // placeholder from binding beside it. Another program still cannot bind
    // there: the listener, which has it not, refuses that.
    socket.set_option(ReusePort(true), ignored);
    std::shared_ptr<Link> link;
    {
      std::lock_guard lock(links_mutex_);
      link = std::make_shared<Link>(std::move(socket), tls_, hsm_, ++accepted_);
      std::erase_if(links_, [](const std::weak_ptr<Link>& l) { return l.expired(); });
      links_.push_back(link);
    }
    link->start();
  }
}

void TlsServer::stop() {
  asio::post(acceptor_.get_executor(), [this] {
    error_code ignored;
    acceptor_.close(ignored);
  });
  close_links();
}

TlsServer::~TlsServer() {
  if (placeholder_ >= 0) ::close(placeholder_);
}

void TlsServer::go_down() {
  ++generation_;
  std::promise<void> closed;
  asio::post(acceptor_.get_executor(), [this, &closed] {
    hold_port();
    error_code ignored;
    acceptor_.close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  close_links();
}

// A socket bound to the listener's address and port that does not listen:
// connections are refused as if nothing were there, and nothing else on the
// machine can take the port before `come_back` listens on it again. It shares
// the port with the listener by SO_REUSEPORT alone: with SO_REUSEADDR as well,
// any socket with that option could bind beside it.
void TlsServer::hold_port() {
  if (placeholder_ >= 0) return;
  error_code error;
  const tcp::endpoint endpoint = acceptor_.local_endpoint(error);
  if (error) return;
  // The listener takes SO_REUSEPORT only now, for the placeholder to bind
  // beside it; come_back clears it again before listening.
  acceptor_.set_option(ReusePort(true), error);
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (!error && fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 &&
      ::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
    placeholder_ = fd;
    return;
  }
  // Then the port is merely free: coming back binds it again, which fails if
  // another socket took it meanwhile.
  log::warn(kTlsServerTarget, "HSM {}: cannot hold port {} while down: {}", hsm_.index, port_, std::strerror(errno));
  if (fd >= 0) ::close(fd);
}

std::string TlsServer::come_back() {
  std::promise<std::string> listening;
  asio::post(acceptor_.get_executor(), [this, &listening] {
    if (placeholder_ < 0) {
      if (auto error = bind(address_, port_); !error.empty()) return listening.set_value(error);
    } else {
      error_code error;
      const tcp::endpoint endpoint(address_, port_);
      const int held = std::exchange(placeholder_, -1);
      acceptor_.assign(endpoint.protocol(), held, error);
      if (error) {
        ::close(held);
        return listening.set_value(fmt::format("HSM {}: cannot listen on {}:{} again: {}", hsm_.index,
                                               address_.to_string(), port_, error.message()));
      }
      // As `bind` sets them for a listener. Cleared before listen(), which
      // settles the port's sharing anew, SO_REUSEPORT lets no other socket
      // bind beside the listener again.
      error_code ignored;
      acceptor_.set_option(ReusePort(false), ignored);
      acceptor_.set_option(tcp::acceptor::reuse_address(true), ignored);
    }
    listening.set_value(start());
  });
  return listening.get_future().get();
}

void TlsServer::close_links() {
  std::lock_guard lock(links_mutex_);
  for (auto& weak : links_) {
    if (auto link = weak.lock()) link->close();
  }
}

std::size_t TlsServer::send_unsolicited(const Packet& message, bool close_behind, const std::optional<Match>& served) {
  std::lock_guard lock(links_mutex_);
  std::size_t sent = 0;
  for (auto& weak : links_) {
    auto link = weak.lock();
    if (!link || !link->is_open() || (served && !link->served(*served))) continue;
    link->send_unsolicited(message, close_behind);
    ++sent;
  }
  return sent;
}

void TlsServer::release_held(ReplyOrder order) {
  std::lock_guard lock(links_mutex_);
  for (auto& weak : links_) {
    if (auto link = weak.lock()) link->release_held(order);
  }
}

std::size_t TlsServer::accepted_connections() {
  std::lock_guard lock(links_mutex_);
  return accepted_;
}

std::size_t TlsServer::open_links() {
  std::lock_guard lock(links_mutex_);
  return static_cast<std::size_t>(std::count_if(links_.begin(), links_.end(), [](const std::weak_ptr<Link>& l) {
    auto link = l.lock();
    return link && link->is_open();
  }));
}

}  // namespace quillon::simulator
