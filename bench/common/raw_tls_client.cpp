/*
 * Exchanges one fixed request with the simulator over a single blocking TLS socket and times the
 * replies. The constructor connects, completes the handshake and encodes the request once; measure
 * then writes copies of those bytes and counts what read_replies finds. Replies are cut out of the
 * byte stream by their header's length, and a partial one stays in buffer_ for the next read.
 * Failures checked here end the program through fail().
 */
#include "raw_tls_client.hpp"

#include "link/server_connection.hpp"
#include "link/tls_connector.hpp"
#include "support/secret_vec.hpp"
#include "wire/commands/handshake.hpp"
#include "wire/packet_header.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace quillon::bench {

// Owns the three handles. The SSL goes first because SSL_shutdown still writes its closing alert
// to the socket.
struct RawTlsClient::Connection {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int fd = -1;
  ~Connection() {
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (fd >= 0) close(fd);
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

wire::HsmRequest daemon_version_request() {
  return *wire::server_handshake::ServerVersionInfoCommandBuilder::create_daemon_version_packet(2, 9);
}

RawTlsClient::RawTlsClient(const SimulatorProcess& sim) : connection_(std::make_unique<Connection>()) {
  link::CheckedAuthenticationData authentication;
  authentication.trust_anchors = {read_text(sim.file("hsm-ca.pem"))};
  authentication.client_identity = link::ServerAuthenticationData{
      read_text(sim.file("client-cert.pem")), support::SecretString(read_text(sim.file("client-key.pem")))};
  auto connector = link::create_connector_from_authentication_data(authentication);
  if (!connector) fail("raw: " + connector.error().to_string());
  Connection& c = *connection_;
  c.ctx = connector->release();

  c.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(sim.port());
  if (inet_pton(AF_INET, sim.addresses().front().c_str(), &address.sin_addr) != 1) fail("raw: bad address");
  if (connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) fail("raw: connect failed");
  int one = 1;
  // Without this the kernel may hold back a small write until earlier data is acknowledged, which
  // would show up as latency.
  setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  c.ssl = SSL_new(c.ctx);
  SSL_set_fd(c.ssl, c.fd);
  // The socket connects to a bare address, so the name is given separately, for SNI and for
  // matching the certificate. Both must be set before SSL_connect.
  const std::string name(link::kHsmServerName);
  SSL_set_tlsext_host_name(c.ssl, name.c_str());
  X509_VERIFY_PARAM_set1_host(SSL_get0_param(c.ssl), name.c_str(), name.size());
  if (SSL_connect(c.ssl) != 1) fail("raw: handshake failed");

  auto bytes = std::move(*daemon_version_request().prepare_packet_to_dispatch());
  request_.assign(bytes.bytes().begin(), bytes.bytes().end());
  buffer_.resize(64 * 1024);
}

RawTlsClient::~RawTlsClient() = default;

// in_flight must be at least 1: with 0 nothing is written and the first read waits for a reply
// nobody asked for.
Figures RawTlsClient::measure(std::size_t requests, std::size_t in_flight, bool record_latency) {
  std::vector<double> latencies;
  if (record_latency) latencies.reserve(requests);
  std::size_t sent = 0;
  std::size_t received = 0;
  std::vector<std::uint8_t> out;
  const Usage before = Usage::now();
  auto queue = [&](std::size_t n) {
    out.clear();
    // Stops at the requested total: with 10 requests, 8 of them sent, 3 replies queue only 2 more.
    for (std::size_t i = 0; i < n && sent < requests; ++i, ++sent)
      out.insert(out.end(), request_.begin(), request_.end());
    if (!out.empty() && SSL_write(connection_->ssl, out.data(), static_cast<int>(out.size())) <= 0)
      fail("raw: write failed");
  };
  auto start = Clock::now();
  queue(in_flight);
  while (received < requests) {
    std::size_t replies = read_replies();
    received += replies;
    // One sample per read_replies call, not per request: a call that completes 3 replies adds a
    // single latency. The clock restarts before the next write, so that write is part of the next
    // sample.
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

std::size_t RawTlsClient::read_replies() {
  std::size_t complete = 0;
  while (complete == 0) {
    int n = SSL_read(connection_->ssl, buffer_.data() + end_, static_cast<int>(buffer_.size() - end_));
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
    // Moves the unfinished tail to the front so that the next read has room behind it: with 150
    // bytes held and 120 consumed, 30 move and end_ becomes 30.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  return complete;
}

}  // namespace quillon::bench
