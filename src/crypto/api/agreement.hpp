#pragma once
// Ephemeral key agreement: X25519 and ECDH on P-256, P-384 and P-521.

#include "crypto/api/error.hpp"
#include "crypto/api/ptr.hpp"
#include "crypto/api/rand.hpp"
#include "crypto/api/wipe.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>

namespace quillon::crypto::agreement {

enum class AlgorithmId : std::uint8_t { EcdhP256 = 0, EcdhP384 = 1, EcdhP521 = 2, X25519 = 3 };

struct Algorithm {
  AlgorithmId id;
  int curve_nid;
  std::size_t public_key_len;
  std::size_t shared_secret_len;
  friend bool operator==(const Algorithm& a, const Algorithm& b) { return a.id == b.id; }
};
extern const Algorithm ECDH_P256;
extern const Algorithm ECDH_P384;
extern const Algorithm ECDH_P521;
extern const Algorithm X25519;

inline constexpr std::size_t kMaxPublicKeyLen = 133;
inline constexpr std::size_t kMaxSharedSecretLen = 66;

class PublicKey {
 public:
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const;
  [[nodiscard]] const Algorithm& algorithm() const { return *algorithm_; }

 private:
  friend class PrivateKey;
  PublicKey(const Algorithm& algorithm, ptr::ManagedPointer<ywk_evp_pkey> key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  const Algorithm* algorithm_;
  ptr::ManagedPointer<ywk_evp_pkey> key_;
  std::size_t len_ = 0;
  std::array<std::uint8_t, kMaxPublicKeyLen> bytes_{};
};

class PrivateKey {
 public:
  [[nodiscard]] std::expected<PublicKey, error::Unspecified> compute_public_key() const;
  [[nodiscard]] const Algorithm& algorithm() const { return *algorithm_; }
  [[nodiscard]] ywk_evp_pkey* key() const { return key_.get(); }

 private:
  friend class EphemeralPrivateKey;
  PrivateKey(const Algorithm& algorithm, ptr::ManagedPointer<ywk_evp_pkey> key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  const Algorithm* algorithm_;
  ptr::ManagedPointer<ywk_evp_pkey> key_;
};

// A private key used for exactly one agreement.
class EphemeralPrivateKey {
 public:
  // The random source is not consulted: the library draws its own randomness.
  static std::expected<EphemeralPrivateKey, error::Unspecified> generate(const Algorithm& algorithm,
                                                                         const rand::SecureRandom& rng);
  [[nodiscard]] std::expected<PublicKey, error::Unspecified> compute_public_key() const {
    return key_.compute_public_key();
  }
  [[nodiscard]] const Algorithm& algorithm() const { return key_.algorithm(); }
  [[nodiscard]] const PrivateKey& private_key() const { return key_; }

 private:
  explicit EphemeralPrivateKey(PrivateKey key) : key_(std::move(key)) {}
  PrivateKey key_;
};

// The peer's key: a view of its bytes.
struct UnparsedPublicKey {
  const Algorithm* algorithm;
  std::span<const std::uint8_t> bytes;
  UnparsedPublicKey(const Algorithm& alg, std::span<const std::uint8_t> b) : algorithm(&alg), bytes(b) {}
};

// The agreement output buffer: the longest shared secret. It is wiped when
// the agreement returns, after the caller's key derivation has run.
using SharedSecretBuffer = SecretArray<kMaxSharedSecretLen>;

namespace internal {
// Runs the agreement into buffer; the length of the secret, or an error.
std::expected<std::size_t, error::Unspecified> agree(EphemeralPrivateKey&& own, const UnparsedPublicKey& peer,
                                                     SharedSecretBuffer& buffer);
}  // namespace internal

// Consumes the own key, agrees with the peer and hands the shared secret to
// kdf only on success; kdf's result is returned.
template <class Kdf>
auto agree_ephemeral(EphemeralPrivateKey own, const UnparsedPublicKey& peer, Kdf&& kdf)
    -> std::expected<std::invoke_result_t<Kdf, std::span<const std::uint8_t>>, error::Unspecified> {
  SharedSecretBuffer buffer;
  auto len = internal::agree(std::move(own), peer, buffer);
  if (!len) return std::unexpected(len.error());
  return std::forward<Kdf>(kdf)(std::span<const std::uint8_t>(buffer.data(), *len));
}

// X25519 peer key: a SubjectPublicKeyInfo, or 32 raw bytes.
std::expected<ptr::ManagedPointer<ywk_evp_pkey>, error::KeyRejected> try_parse_x25519_public_key_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace quillon::crypto::agreement
