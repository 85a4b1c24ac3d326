#pragma once
// The listener of one simulated HSM: a TLS server that requires a client
// certificate issued by the simulator's client CA and accepts TLS 1.2 and up.
// Each accepted connection becomes a Link on its own strand.

#include "simulator/asio.hpp"
#include "simulator/base/certs.hpp"
#include "simulator/link.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillon::simulator {

// The server-side TLS settings of one HSM; an error text on failure.
std::string make_server_tls_context(const Identity& server, X509* client_ca, std::shared_ptr<asio::ssl::context>& out);

class TlsServer {
 public:
  TlsServer(asio::io_context& io, std::shared_ptr<asio::ssl::context> tls, HsmContext& hsm);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Binds the port; an error text on failure. Port 0 picks a free port.
  // Until `start`, connections to it are refused.
  std::string bind(const asio::ip::address& address, std::uint16_t port);
  std::uint16_t port() const { return port_; }
  // Listens and accepts; an error text on failure.
  std::string start();
  void stop();
  // Closes the listener (waiting until it is closed) and every link; until
  // `come_back` listens again, connections are refused, and the port stays
  // bound so that no other socket takes it meanwhile.
  void go_down();
  std::string come_back();
  void close_links();
  // Sends the message on every open link (with the HSM's close_notify
  // behind it in the same segment when `close_behind`); the number of links.
  // `served`: only on the links that carried a request matching it.
  std::size_t send_unsolicited(const Packet& message, bool close_behind = false,
                               const std::optional<Match>& served = std::nullopt);
  void release_held(ReplyOrder order);
  std::size_t open_links();
  std::size_t accepted_connections();

 private:
  asio::awaitable<void> accept_loop(std::uint64_t generation);
  void hold_port();

  asio::io_context& io_;
  std::shared_ptr<asio::ssl::context> tls_;
  HsmContext& hsm_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  asio::ip::address address_;
  // The bound, not listening socket that keeps the port while the HSM is
  // down; -1 while it listens.
  int placeholder_ = -1;
  // Bumped by every outage: an accept loop of an earlier listener ends
  // instead of serving beside the new one.
  std::atomic<std::uint64_t> generation_{0};
  std::mutex links_mutex_;
  std::vector<std::weak_ptr<Link>> links_;
  std::size_t accepted_ = 0;
};

}  // namespace quillon::simulator
