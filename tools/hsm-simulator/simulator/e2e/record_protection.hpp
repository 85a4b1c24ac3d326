#pragma once
// The simulated HSM's own record code for the inner TLS 1.2 session, written
// apart from the client's so that a misreading on either side fails a test:
// once OpenSSL has run the handshake, request records are opened at the
// sequence number each one carries and replies sealed at the HSM's own
// numbers. AEAD suites only (AES-GCM, ChaCha20-Poly1305). Internal header.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::simulator::e2e {

class RecordProtection {
 public:
  // The keys of the server side of an established connection; an error text
  // for a session that is not TLS 1.2 with an AEAD suite.
  static std::unique_ptr<RecordProtection> from_server(SSL* connection, std::string& error);
  ~RecordProtection();

  // A record body as the client sealed it at `sequence_number`; its
  // plaintext, or nothing when it does not authenticate.
  std::optional<std::vector<std::uint8_t>> open(std::uint64_t sequence_number, std::span<const std::uint8_t> body);
  // The body of a reply record sealed at `sequence_number` (no header).
  std::vector<std::uint8_t> seal(std::uint64_t sequence_number, std::span<const std::uint8_t> plaintext);

 private:
  RecordProtection() = default;
  struct Direction {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> iv;  // GCM: the 4-byte salt; ChaCha20: the 12-byte IV
  };
  std::vector<std::uint8_t> nonce(const Direction& direction, std::uint64_t sequence_number,
                                  std::span<const std::uint8_t> carried) const;

  const EVP_CIPHER* cipher_ = nullptr;
  bool gcm_ = true;
  Direction client_;  // requests
  Direction server_;  // replies
  std::uint64_t explicit_counter_ = 0;
};

}  // namespace quillon::simulator::e2e
