/*
 * Opens a loopback TCP connection, performs the client side of TLS on it and then moves whole byte
 * runs and packets over it. The socket is non-blocking, so each SSL call that cannot proceed
 * reports which direction it needs, and the caller polls for that direction until a deadline fixed
 * on entry. A connected client owns the context, the session and the descriptor together, and
 * moving it hands over all three. Packet reads are built on exact-length reads: a fixed header
 * first, then the payload length found in it.
 */
#include "tests/simulator/raw_tls_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace quillon::simulator::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, since
// SSL_get_error also consults that queue and a leftover entry could distort a later result. With
// an empty queue the default text stands.
std::string ssl_error_text() {
  char text[256] = "no OpenSSL error queued";
  if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Waits until the socket is ready in the direction OpenSSL asked for.
bool wait_for(int fd, int ssl_error, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A negative timeout would make poll() wait without limit, so a passed deadline must end here.
  if (left <= 0) return false;
  pollfd p{fd, static_cast<short>(ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  return ::poll(&p, 1, static_cast<int>(left)) > 0;
}

}  // namespace

std::expected<RawTlsClient, std::string> RawTlsClient::connect(std::uint16_t port, const ClientConfig& config,
                                                               std::chrono::milliseconds timeout) {
  // OpenSSL writes to the socket with write(), even inside SSL_read (an
  // alert): on a link the HSM has just dropped that raises SIGPIPE, which
  // would kill the whole test program instead of failing a read.
  static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;
  const auto deadline = Clock::now() + timeout;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return std::unexpected(ssl_error_text());
  // The default system configuration may forbid old protocols on the client
  // side; tests that offer them want the server to do the refusing.
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  // Higher levels can rule out old protocols through their signature algorithms, even when the
  // minimum version admits them.
  SSL_CTX_set_security_level(ctx, 0);
  if (config.max_version != 0) SSL_CTX_set_max_proto_version(ctx, config.max_version);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx, config.ca_file.c_str(), nullptr) != 1 ||
      (config.cert_file && SSL_CTX_use_certificate_file(ctx, config.cert_file->c_str(), SSL_FILETYPE_PEM) != 1) ||
      (config.key_file && SSL_CTX_use_PrivateKey_file(ctx, config.key_file->c_str(), SSL_FILETYPE_PEM) != 1)) {
    // No client object owns the context yet, so it is freed by hand; the error queue belongs to
    // the thread and survives this.
    SSL_CTX_free(ctx);
    return std::unexpected(ssl_error_text());
  }

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is still blocking here, so connect() gives its final result instead of EINPROGRESS.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved before close(), which may overwrite errno.
    const std::string error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(ctx);
    return std::unexpected("connect: " + error);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  SSL* ssl = SSL_new(ctx);
  // From here the client owns all three handles, so each later return frees them through its
  // destructor.
  RawTlsClient client(ctx, ssl, fd);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, config.server_name.c_str());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SNI only tells the server which name is wanted; this makes a certificate for another name fail
  // the handshake. Length 0 means the name is NUL-terminated.
  X509_VERIFY_PARAM_set1_host(param, config.server_name.c_str(), 0);
  while (true) {
    const int result = SSL_connect(ssl);
    if (result == 1) return client;
    const int error = SSL_get_error(ssl, result);
    if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || !wait_for(fd, error, deadline)) {
      const long verify = SSL_get_verify_result(ssl);
      std::string text = ssl_error_text();
      // The queued error only says that verification failed; this adds the cause, such as
      // "hostname mismatch", which a test looks for.
      if (verify != X509_V_OK) text += std::string(" (verify: ") + X509_verify_cert_error_string(verify) + ")";
      return std::unexpected(text);
    }
  }
}

RawTlsClient::RawTlsClient(RawTlsClient&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      fd_(std::exchange(other.fd_, -1)) {}

RawTlsClient& RawTlsClient::operator=(RawTlsClient&& other) noexcept {
  // Without this check, self-assignment would free the handles before taking them over.
  if (this != &other) {
    release();
    ctx_ = std::exchange(other.ctx_, nullptr);
    ssl_ = std::exchange(other.ssl_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RawTlsClient::~RawTlsClient() {
  release();
}

void RawTlsClient::release() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
  if (fd_ >= 0) ::close(fd_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  fd_ = -1;
}

bool RawTlsClient::write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // After a wait, done is unchanged, so the retry passes the same pointer and length, as OpenSSL
    // requires. An empty span returns true without reaching this call.
    const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int error = SSL_get_error(ssl_, n);
    if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || !wait_for(fd_, error, deadline)) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

// On failure the bytes already received are discarded, so a later read would not start at a packet
// boundary. A count of 0 gives an empty vector without touching the connection.
std::expected<std::vector<std::uint8_t>, ReadError> RawTlsClient::read_exact(std::size_t count,
                                                                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<std::uint8_t> out(count);
  std::size_t done = 0;
  while (done < count) {
    const int n = SSL_read(ssl_, out.data() + done, static_cast<int>(count - done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!wait_for(fd_, error, deadline)) return std::unexpected(ReadError::Timeout);
      continue;
    }
    ERR_clear_error();
    return std::unexpected(error == SSL_ERROR_ZERO_RETURN ? ReadError::Closed : ReadError::Broken);
  }
  return out;
}

std::expected<RawPacket, ReadError> RawTlsClient::read_packet(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto header = read_exact(56, timeout);
  if (!header) return std::unexpected(header.error());
  RawPacket packet;
  std::copy(header->begin(), header->end(), packet.header.begin());
  // Little-endian: bytes 0x34, 0x12 give 0x1234, or 4660. Two bytes cap the payload at 65535.
  const std::size_t in_len = packet.header[16] | (packet.header[17] << 8);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The payload gets what the header left of the timeout: of 5 s, a header taking 2 s leaves 3 s.
  auto payload = read_exact(in_len, std::max(left, 1ms));
  if (!payload) return std::unexpected(payload.error());
  packet.payload = std::move(*payload);
  return packet;
}

std::string RawTlsClient::protocol() const {
  return SSL_get_version(ssl_);
}

}  // namespace quillon::simulator::testing
