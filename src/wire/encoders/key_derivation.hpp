#pragma once
// Vendor encoders that derive a key (opcode 69): SP 800-108 in counter mode,
// SP 800-108 with encoded fixed input data, and ECDH with a KDF; and the
// argument records their request builders make, with their errors.
//
// The argument records borrow the label, context, fixed input, shared info
// and public key bytes: they must outlive the encoder call.

#include "core/key_derivation_params.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillon::wire {

// The derivation argument record the derive entries read.
struct derive_key_args {
  std::uint32_t session = 0;
  std::uint64_t base_key = 0;
  std::uint64_t counter_width = 0;  // bits
  std::uint32_t dkm_method = 0;     // 1 sum of keys, 2 sum of segments, 0 unused
  std::uint64_t dkm_width = 0;      // bits
  std::uint32_t mechanism = 0;      // the PRF or KDF
  OptBytes label;                   // label or shared info
  OptBytes context;
  OptBytes fixed_input;
  std::uint32_t fixed_input_position = 0;
  OptBytes public_key;
};

// The SP 800-108 PRF byte: HMAC with digest 0 to 4 (SHA-1, SHA-224,
// SHA-256, SHA-384, SHA-512), or 5 for AES-CMAC.
inline constexpr std::uint8_t kSp800_108PrfAesCmac = 5;
// "Hmac(DigestSha256)" or "AesCmac".
std::string sp800_108_prf_debug(std::uint8_t prf);

// The error of the SP 800-108 argument builders. A plain error value: the
// caller wraps it in its own error.
class DeriveSymKeyArgsWithSp800_108DataFromSp800_108KeyDerivationError {
 public:
  enum class Kind : std::uint8_t {
    ContextLengthToU32,
    EncInfoLengthToU32,
    LabelLengthToU32,
    CounterWidthError,
    DKMWidthError,
    UnsupportedKdfType,
  };
  using Self = DeriveSymKeyArgsWithSp800_108DataFromSp800_108KeyDerivationError;
  static Self ContextLengthToU32(std::uint64_t length) { return Self(Kind::ContextLengthToU32, length); }
  static Self EncInfoLengthToU32(std::uint64_t length) { return Self(Kind::EncInfoLengthToU32, length); }
  static Self LabelLengthToU32(std::uint64_t length) { return Self(Kind::LabelLengthToU32, length); }
  static Self CounterWidthError(std::uint64_t width) { return Self(Kind::CounterWidthError, width); }
  static Self DKMWidthError(std::uint64_t width) { return Self(Kind::DKMWidthError, width); }
  static Self UnsupportedKdfType(std::uint8_t prf) { return Self(Kind::UnsupportedKdfType, prf); }

  Kind kind() const { return kind_; }
  std::uint64_t value() const { return value_; }
  std::string to_string() const;
  std::string debug_string() const;
  friend bool operator==(const Self&, const Self&) = default;

 private:
  DeriveSymKeyArgsWithSp800_108DataFromSp800_108KeyDerivationError(Kind kind, std::uint64_t value)
      : kind_(kind), value_(value) {}
  Kind kind_;
  std::uint64_t value_;
};

class EcdhWithKeyDerivationError {
 public:
  enum class Kind : std::uint8_t { EmptyPublicKey, TypeConversionToU32 };
  static EcdhWithKeyDerivationError EmptyPublicKey() { return {Kind::EmptyPublicKey, 0}; }
  static EcdhWithKeyDerivationError TypeConversionToU32(std::uint64_t length) {
    return {Kind::TypeConversionToU32, length};
  }
  Kind kind() const { return kind_; }
  std::string to_string() const;
  std::string debug_string() const;
  friend bool operator==(const EcdhWithKeyDerivationError&, const EcdhWithKeyDerivationError&) = default;

 private:
  EcdhWithKeyDerivationError(Kind kind, std::uint64_t length) : kind_(kind), length_(length) {}
  Kind kind_;
  std::uint64_t length_;
};

struct DeriveSymKeyArgsWithSp800_108Data {
  derive_key_args args;
  // Counter mode: PRF, counter width (8, 16, 24 or 32), DKM width (16, 32 or
  // 64) and the DKM-length method (stored plus one).
  static std::expected<DeriveSymKeyArgsWithSp800_108Data,
                       DeriveSymKeyArgsWithSp800_108DataFromSp800_108KeyDerivationError>
  new_from_sp800_108_key_derivation(std::uint32_t session, std::uint64_t base_key, std::uint8_t prf,
                                    const core::Sp800_108DataType::LabelAndContext& data);
};

struct DeriveSymKeyArgsWithSp800_108FixedInputData {
  derive_key_args args;
  static std::expected<DeriveSymKeyArgsWithSp800_108FixedInputData,
                       DeriveSymKeyArgsWithSp800_108DataFromSp800_108KeyDerivationError>
  new_from_sp800_108_key_derivation(std::uint32_t session, std::uint64_t base_key, std::uint8_t prf,
                                    const core::Sp800_108DataType::FixedInputData& data);
};

struct DeriveSymKeyArgsWithEcdhKdf {
  derive_key_args args;
  // `kdf_digest` 0 to 4 (SHA-1 … SHA-512).
  static std::expected<DeriveSymKeyArgsWithEcdhKdf, EcdhWithKeyDerivationError> new_from_ecdh_with_kdf_derivation(
      std::uint32_t session, std::uint64_t base_key, std::uint8_t kdf_digest, ByteSpan public_key,
      OptBytes shared_info);
};

// Derive with an SP 800-108 argument record / with an ECDH argument record.
std::uint32_t Qox2DeriveKeyHmacKdfpkcs(const derive_key_args* arguments, OptBytes template_bytes,
                                       std::uint32_t attribute_count, encoded_request* record);
std::uint32_t Qox2DeriveKeyWithTemplate(const derive_key_args* arguments, OptBytes template_bytes,
                                        std::uint32_t attribute_count, encoded_request* record);

}  // namespace quillon::wire
