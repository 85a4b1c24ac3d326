#pragma once
// A deliberately plain TLS client for the simulator tests: blocking OpenSSL
// over a non-blocking socket with poll() deadlines, no Boost.Asio and no
// Quillon client code, so the tests check the simulator from the outside.

#include <openssl/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::simulator::testing {

using namespace std::chrono_literals;

// How long a step that is expected to succeed may take: generous, so a busy
// machine slows the tests down instead of failing them. Waits that expect
// nothing to arrive use short windows of their own.
inline constexpr std::chrono::milliseconds kPatience = 60s;

struct ClientConfig {
  std::string ca_file;                   // trusted CA for the server certificate
  std::optional<std::string> cert_file;  // client certificate, if any
  std::optional<std::string> key_file;
  std::string server_name = "Quillon";  // SNI and the name checked in the certificate
  int max_version = 0;                  // 0: highest available
};

// Closed: the server ended the TLS session cleanly (close_notify);
// Broken: the connection failed otherwise (reset, alert, truncation).
enum class ReadError { Timeout, Closed, Broken };

struct RawPacket {
  std::array<std::uint8_t, 56> header{};
  std::vector<std::uint8_t> payload;
};

class RawTlsClient {
 public:
  static std::expected<RawTlsClient, std::string> connect(std::uint16_t port, const ClientConfig& config,
                                                          std::chrono::milliseconds timeout = kPatience);
  RawTlsClient(RawTlsClient&&) noexcept;
  RawTlsClient& operator=(RawTlsClient&&) noexcept;
  ~RawTlsClient();

  // False if the bytes could not all be written within the timeout.
  bool write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout = kPatience);
  std::expected<std::vector<std::uint8_t>, ReadError> read_exact(std::size_t count, std::chrono::milliseconds timeout);
  // Header, then exactly the header's in_len bytes, within one timeout.
  std::expected<RawPacket, ReadError> read_packet(std::chrono::milliseconds timeout = kPatience);
  std::string protocol() const;

 private:
  RawTlsClient(SSL_CTX* ctx, SSL* ssl, int fd) : ctx_(ctx), ssl_(ssl), fd_(fd) {}
  void release();

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

}  // namespace quillon::simulator::testing
