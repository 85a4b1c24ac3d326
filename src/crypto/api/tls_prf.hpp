/*
 * A Secret pairs secret bytes with the digest algorithm they are used with. It starts from caller
 * bytes through create, and the rvalue-only derive spends it and yields another Secret, so steps
 * can be chained but a named Secret has to be passed through std::move. The free function prf
 * takes all inputs in one call and is a friend, because the constructor that fills both fields is
 * private.
 */
#pragma once
// The TLS 1.2 PRF (RFC 5246 section 5).

#include "crypto/api/digest.hpp"
#include "crypto/api/error.hpp"
#include "crypto/api/wipe.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace quillon::crypto::tls_prf {

using Algorithm = digest::Algorithm;

// A secret or derived output; wiped when destroyed.
class Secret {
 public:
  static std::expected<Secret, error::Unspecified> create(const Algorithm& algorithm,
                                                          std::span<const std::uint8_t> secret);
  // Consumes the secret: P_hash over label ‖ seed.
  [[nodiscard]] std::expected<Secret, error::Unspecified> derive(std::span<const std::uint8_t> label,
                                                                 std::span<const std::uint8_t> seed,
                                                                 std::size_t output_len) &&;
  // The span borrows the Secret's own buffer, so it must not outlive the Secret.
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const { return bytes_; }
  [[nodiscard]] const Algorithm& algorithm() const { return *algorithm_; }

 private:
  friend std::expected<Secret, error::Unspecified> prf(const Algorithm&, std::span<const std::uint8_t>,
                                                       std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                                       std::optional<std::span<const std::uint8_t>>, std::size_t);
  Secret(const Algorithm& algorithm, SecretBytes bytes) : algorithm_(&algorithm), bytes_(std::move(bytes)) {}
  // Not owned: the algorithm object has to outlive every Secret that refers to it.
  const Algorithm* algorithm_;
  SecretBytes bytes_;
};

[[nodiscard]] std::expected<Secret, error::Unspecified> prf(
    const Algorithm& algorithm, std::span<const std::uint8_t> secret, std::span<const std::uint8_t> label,
    std::span<const std::uint8_t> seed1, std::optional<std::span<const std::uint8_t>> seed2, std::size_t output_len);

}  // namespace quillon::crypto::tls_prf
