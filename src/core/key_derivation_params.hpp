#pragma once
// The parameter records of the ECDH and SP 800-108 key derivations. The
// provider checks the values; these records carry them unchanged.

#include "support/secret_vec.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace quillon::core {

// The other party's EC public key.
struct EcdhPublicKey {
  // Affine X and Y (big-endian), made into an uncompressed point on the base
  // key's curve.
  struct Coordinates {
    std::vector<std::uint8_t> x;
    std::vector<std::uint8_t> y;
  };
  // A DER OCTET STRING holding a compressed or uncompressed point.
  struct DerEncodedPoint {
    std::vector<std::uint8_t> der;
  };
  std::variant<Coordinates, DerEncodedPoint> value;
};

// How the derived key is made from the ECDH shared secret.
struct EcdhKdf {
  enum class Kind : std::uint8_t {
    // The HSM runs the ANSI X9.63 KDF; the secret never leaves it.
    X963Kdf = 0,
    // The client hashes x || shared data once and imports the result.
    DigestKdf = 1,
    // x || shared data, cut to the key's size, is imported as it is.
    NoKdf = 2,
  };
  Kind kind = Kind::X963Kdf;
  // 0..4: SHA-1, SHA-224, SHA-256, SHA-384, SHA-512; unused by `NoKdf`.
  std::uint8_t digest = 0;
};

struct EcdhParams {
  EcdhPublicKey public_key;
  // The KDF's shared info; appended to x by the client-side choices.
  std::optional<std::vector<std::uint8_t>> shared_data;
  EcdhKdf kdf;

  // Consumes the record, keeping only the shared data (absent stays absent).
  std::optional<std::vector<std::uint8_t>> shared_data_deref() && { return std::move(shared_data); }
};

// A point's affine coordinates, big-endian, each as long as the curve's
// coordinate length. A point multiplied by a private key is a shared secret:
// both coordinates are held in secret memory.
struct EcPoint {
  support::SecretVec x;
  support::SecretVec y;
};

// The PRF input data of an SP 800-108 key derivation.
struct Sp800_108DataType {
  struct LabelAndContext {
    std::vector<std::uint8_t> label;
    std::vector<std::uint8_t> context;
    std::uint64_t counter_bits;
    std::uint64_t length_bits;
    std::uint8_t selector;  // 0 or 1
  };
  struct FixedInputData {
    std::vector<std::uint8_t> data;
    std::uint64_t counter_bits;
    std::int32_t position;
  };
  std::variant<LabelAndContext, FixedInputData> value;
};

// The AES key size and hash selectors of RSA-AES key wrapping.
struct RsaAesParams {
  std::uint64_t aes_key_bits;
  std::uint8_t hash;
  std::uint8_t mgf_hash;
  friend bool operator==(const RsaAesParams&, const RsaAesParams&) = default;
};

}  // namespace quillon::core
