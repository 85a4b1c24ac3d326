/*
 * Models a key encapsulation exchange with move-only results. A DecapsulationKey is generated and
 * yields the EncapsulationKey for the peer, whose encapsulate() returns a ciphertext to send and a
 * secret to keep; decapsulate() turns that ciphertext into the same secret. Both key classes pair
 * a pointer to an Algorithm, which must outlive them, with an owner of a library key object.
 */
#pragma once
// Key encapsulation: ML-KEM-768.

#include "crypto/api/error.hpp"
#include "crypto/api/ptr.hpp"
#include "crypto/api/wipe.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

namespace quillon::crypto::kem {

struct Algorithm {
  std::size_t decapsulate_key_len;
  std::size_t encapsulate_key_len;
  std::size_t ciphertext_len;
  std::size_t shared_secret_len;
  std::uint8_t id;
  int nid;
};
extern const Algorithm ML_KEM_768;

// Either a view of the peer's bytes or an owned vector (wiped when destroyed).
class Ciphertext {
 public:
  // Nothing is copied, so the viewed bytes must outlive this object and anything it is moved into.
  static Ciphertext view(std::span<const std::uint8_t> bytes) { return Ciphertext(bytes); }
  static Ciphertext owned(std::vector<std::uint8_t> bytes) { return Ciphertext(std::move(bytes)); }
  // Declaring the moves leaves the class without copying, so owned bytes have a single holder. The
  // vector moved from is left empty, and its destructor finds nothing to wipe.
  Ciphertext(Ciphertext&&) noexcept = default;
  // The bytes it owned are wiped before it takes the other's.
  Ciphertext& operator=(Ciphertext&& other) noexcept;
  ~Ciphertext();
  // For owned bytes the span points into the vector and must not be used once that storage is
  // wiped or released.
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const;

 private:
  explicit Ciphertext(std::span<const std::uint8_t> view) : bytes_(view) {}
  explicit Ciphertext(std::vector<std::uint8_t> owned) : bytes_(std::move(owned)) {}
  void wipe_owned() noexcept;
  // The active alternative records ownership: only the vector is wiped, since a viewed buffer
  // belongs to someone else.
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> bytes_;
};

// Wiped when destroyed.
class SharedSecret {
 public:
  explicit SharedSecret(SecretBytes bytes) : bytes_(std::move(bytes)) {}
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const { return bytes_; }

 private:
  SecretBytes bytes_;
};

class EncapsulationKey {
 public:
  // Exactly the algorithm's encapsulation-key length, else rejected before the library is called.
  static std::expected<EncapsulationKey, error::KeyRejected> create(const Algorithm& algorithm,
                                                                    std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, error::Unspecified> key_bytes() const;
  // Move-only, because its ciphertext is; take the members out with std::move.
  struct Encapsulated {
    Ciphertext ciphertext;
    SharedSecret secret;
  };
  [[nodiscard]] std::expected<Encapsulated, error::Unspecified> encapsulate() const;

 private:
  // Lets DecapsulationKey::encapsulation_key() use the private constructor on a key object that
  // already exists, without going through raw bytes and create().
  friend class DecapsulationKey;
  EncapsulationKey(const Algorithm& algorithm, ptr::ManagedPointer<ywk_evp_pkey> key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  const Algorithm* algorithm_;
  ptr::ManagedPointer<ywk_evp_pkey> key_;
};

class DecapsulationKey {
 public:
  static std::expected<DecapsulationKey, error::Unspecified> generate(const Algorithm& algorithm);
  [[nodiscard]] std::expected<EncapsulationKey, error::Unspecified> encapsulation_key() const;
  [[nodiscard]] std::expected<SharedSecret, error::Unspecified> decapsulate(const Ciphertext& ciphertext) const;

 private:
  DecapsulationKey(const Algorithm& algorithm, ptr::ManagedPointer<ywk_evp_pkey> key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  const Algorithm* algorithm_;
  ptr::ManagedPointer<ywk_evp_pkey> key_;
};

}  // namespace quillon::crypto::kem
