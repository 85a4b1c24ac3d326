#pragma once
// ECDSA commands: sign (opcode 0x601E) and verify (0x701E) with their key
// probes, and the signature the HSM returns.
//
// "Prime length" is the byte length of the curve's field prime (32 for
// P-256, 66 for P-521), the length of each of r and s.

#include "core/ecdsa_signature.hpp"
#include "wire/crypto/cases.hpp"
#include "wire/request.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace quillon::wire::ecdsa::sign_verify {

inline constexpr std::string_view kSignTarget = "qv1_marshaling::ecdsa::sign_verify::sign";
inline constexpr std::string_view kSignInitTarget = "qv1_marshaling::ecdsa::sign_verify::sign_init";
inline constexpr std::string_view kVerifyInitTarget = "qv1_marshaling::ecdsa::sign_verify::verify_init";

}  // namespace quillon::wire::ecdsa::sign_verify

// The error types, from their table.
#include "wire/crypto/ecdsa.gen.hpp"

namespace quillon::wire::ecdsa::sign_verify {

// r and s of exactly `prime_length` bytes each.
class Qv1EcdsaSignature final : public core::EcdsaSignature {
 public:
  // r and s as the HSM's blocks: equally long, at least the prime length;
  // bytes past it are padding and dropped.
  static std::expected<Qv1EcdsaSignature, Qv1EcdsaSignatureCreationError> create(crypto::Bytes r, crypto::Bytes s,
                                                                                 std::uint16_t prime_length);

  std::uint16_t prime_length() const { return prime_length_; }
  // The type and the prime length only; never r or s.
  std::string debug_string() const override;
  std::expected<Bytes, core::BoxedError> into_concatenated_non_der_encoded_byte_array() && override;
  std::expected<Bytes, core::BoxedError> into_concatenated_der_encoded_byte_array() && override;
  std::pair<Bytes, Bytes> into_r_and_s() && override;

 private:
  Qv1EcdsaSignature(crypto::Bytes r, crypto::Bytes s, std::uint16_t prime_length)
      : r_(std::move(r)), s_(std::move(s)), prime_length_(prime_length) {}
  crypto::Bytes r_;
  crypto::Bytes s_;
  std::uint16_t prime_length_;
};

struct EcdsaSign {
  static std::expected<HsmRequest, CreateEcdsaSignRequestError> create_request(std::uint32_t session_handle,
                                                                               std::uint64_t key_handle,
                                                                               crypto::Bytes digest,
                                                                               std::uint16_t prime_length);
  static std::expected<Qv1EcdsaSignature, ProcessEcdsaSignResponseError> process_response(HsmResponse response);
};

// Proves the key can sign and learns its prime length.
struct EcdsaSignInit {
  static std::expected<HsmRequest, CreateEcdsaSignInitRequestError> create_request(std::uint32_t session_handle,
                                                                                   std::uint64_t key_handle);
  static std::expected<std::uint16_t, ProcessEcdsaSignInitResponseError> process_response_and_get_prime_length(
      HsmResponse response);
};

struct EcdsaVerify {
  static std::expected<HsmRequest, CreateEcdsaVerifyRequestError> create_request(std::uint32_t session_handle,
                                                                                 std::uint64_t key_handle,
                                                                                 crypto::Bytes digest, crypto::Bytes r,
                                                                                 crypto::Bytes s,
                                                                                 std::uint16_t prime_length);
  // Success: the HSM accepted the signature.
  static std::expected<void, FirmwareError> process_response(HsmResponse response);
};

struct EcdsaVerifyInit {
  static std::expected<HsmRequest, CreateEcdsaVerifyInitRequestError> create_request(std::uint32_t session_handle,
                                                                                     std::uint64_t key_handle);
  static std::expected<void, ProcessEcdsaVerifyInitResponseError> process_response(HsmResponse response);
};

}  // namespace quillon::wire::ecdsa::sign_verify
