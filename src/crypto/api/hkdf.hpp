/*
 * Derives key bytes in stages that mostly collect inputs: a Salt is consumed together with a
 * secret to give a Prk, a Prk and a list of info parts give an Okm, and the bytes come out at
 * fill. A Prk carries either a salt and secret or a key that needs no extraction, and its own fill
 * does without the Okm. Salt and Prk keep a plain pointer to their Algorithm, which must outlive
 * them.
 */
#pragma once
// HKDF (RFC 5869): salts, pseudo-random keys and output keying material.

#include "crypto/api/error.hpp"
#include "crypto/api/hmac.hpp"
#include "crypto/api/wipe.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace quillon::crypto::hkdf {

using Algorithm = hmac::Algorithm;
// References rather than copies, so a pointer taken to one of these is the address of the HMAC
// constant itself.
inline constexpr const Algorithm& HKDF_SHA256 = hmac::HMAC_SHA256;
inline constexpr const Algorithm& HKDF_SHA384 = hmac::HMAC_SHA384;
inline constexpr const Algorithm& HKDF_SHA512 = hmac::HMAC_SHA512;

inline constexpr std::size_t kMaxSaltLen = 80;
inline constexpr std::size_t kMaxPrkLen = 64;

class Prk;

class Salt {
 public:
  // A value above 80 bytes stops the process.
  Salt(const Algorithm& algorithm, std::span<const std::uint8_t> value);
  // No computation: the secret is copied and extracted at every fill.
  [[nodiscard]] Prk extract(std::span<const std::uint8_t> secret) &&;
  [[nodiscard]] std::span<const std::uint8_t> buffer_for_test() const { return buffer_.span(); }

 private:
  const Algorithm* algorithm_;
  SecretArray<kMaxSaltLen> buffer_;
  std::size_t len_;
};

class Okm;

class Prk {
 public:
  // A key above 64 bytes stops the process.
  static Prk new_less_safe(const Algorithm& algorithm, std::span<const std::uint8_t> prk);
  [[nodiscard]] std::expected<Okm, error::Unspecified> expand(std::span<const std::span<const std::uint8_t>> info,
                                                              std::size_t len) const;
  [[nodiscard]] std::expected<Okm, error::Unspecified> expand(std::initializer_list<std::span<const std::uint8_t>> info,
                                                              std::size_t len) const;
  [[nodiscard]] const Algorithm& algorithm() const { return *algorithm_; }
  // Writes the key's output for one info string into out.
  [[nodiscard]] std::expected<void, error::Unspecified> fill(std::span<std::uint8_t> out,
                                                             std::span<const std::uint8_t> info) const;

 private:
  friend class Salt;
  // Copies of a Prk share one read-only secret through this pointer, while each has its own salt
  // array. No pseudo-random key is kept, because extraction waits for fill.
  struct ExtractAndExpand {
    std::shared_ptr<const SecretBytes> secret;
    SecretArray<kMaxSaltLen> salt;
    std::size_t salt_len;
  };
  // The 64 bytes of room equal digest::kMaxOutputLen, so a full SHA-512 tag fits; len tells how
  // much of the array is in use, for example 32 for a SHA-256 tag.
  struct ExpandOnly {
    SecretArray<kMaxPrkLen> key;
    std::size_t len;
  };
  Prk(const Algorithm& algorithm, std::variant<ExtractAndExpand, ExpandOnly> mode)
      : algorithm_(&algorithm), mode_(std::move(mode)) {}
  const Algorithm* algorithm_;
  std::variant<ExtractAndExpand, ExpandOnly> mode_;
};

class Okm {
 public:
  [[nodiscard]] std::size_t len() const { return len_; }
  // out must be exactly len() bytes.
  [[nodiscard]] std::expected<void, error::Unspecified> fill(std::span<std::uint8_t> out) const;

 private:
  friend class Prk;
  Okm(Prk prk, std::vector<std::uint8_t> info, std::size_t len)
      : prk_(std::move(prk)), info_(std::move(info)), len_(len) {}
  // Held by value, so the Okm does not depend on the lifetime of the Prk it was expanded from.
  Prk prk_;
  std::vector<std::uint8_t> info_;
  std::size_t len_;
};

// Defined after Okm because the body needs the complete type. The list's backing array outlasts
// the call, so a span over it is enough: expand({a, b}, 32) passes on a span of two parts.
inline std::expected<Okm, error::Unspecified> Prk::expand(std::initializer_list<std::span<const std::uint8_t>> info,
                                                          std::size_t len) const {
  return expand(std::span<const std::span<const std::uint8_t>>(info.begin(), info.size()), len);
}

}  // namespace quillon::crypto::hkdf
