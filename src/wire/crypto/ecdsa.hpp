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

struct CreateEcdsaSignRequestErrorCases {
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "Data buffer is too large for ECDSA sign">;
  using DataBufferLengthInvalid =
      crypto::Unit<"DataBufferLengthInvalid", "Length of data buffer is not a valid Hash length for ECDSA sign">;
  using Internal = crypto::Boxed<"Internal", "ECDSA sign request creation failed with {}">;
  using List = core::CaseList<DataBufferTooLarge, DataBufferLengthInvalid, Internal>;
};
class CreateEcdsaSignRequestError
    : public core::CaseError<CreateEcdsaSignRequestError, CreateEcdsaSignRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CreateEcdsaVerifyRequestErrorCases {
  using DataBufferTooLarge = crypto::Length<"DataBufferTooLarge", "Data buffer {} is too large for ECDSA Verify">;
  using DataBufferLengthInvalid =
      crypto::Unit<"DataBufferLengthInvalid", "Length of data buffer is not a valid Hash length for ECDSA Verify">;
  using Internal = crypto::Boxed<"Internal", "ECDSA Verify request creation failed with {}">;
  using List = core::CaseList<DataBufferTooLarge, DataBufferLengthInvalid, Internal>;
};
class CreateEcdsaVerifyRequestError
    : public core::CaseError<CreateEcdsaVerifyRequestError, CreateEcdsaVerifyRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ProcessEcdsaSignResponseErrorCases {
  using PayloadProcessing =
      crypto::Reason<"PayloadProcessing", "Failed to process HSM response payload: {}", true, false>;
  using UnexpectedFailure = crypto::Reason<"UnexpectedFailure", "Unexpected failure: {}", true, false>;
  using FirmwareError = crypto::Firmware<>;
  using List = core::CaseList<PayloadProcessing, UnexpectedFailure, FirmwareError>;
};
class ProcessEcdsaSignResponseError
    : public core::CaseError<ProcessEcdsaSignResponseError, ProcessEcdsaSignResponseErrorCases> {
 public:
  using CaseError::CaseError;
};

// The probes' request errors hold the encoder failure and answer as it does.
struct ProbeRequestErrorCases {
  using Internal = core::WrapCase<"Internal", HsmRequestFfiError>;
  using List = core::CaseList<Internal>;
};
class CreateEcdsaSignInitRequestError
    : public core::CaseError<CreateEcdsaSignInitRequestError, ProbeRequestErrorCases> {
 public:
  using CaseError::CaseError;
};
class CreateEcdsaVerifyInitRequestError
    : public core::CaseError<CreateEcdsaVerifyInitRequestError, ProbeRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ProcessEcdsaSignInitResponseErrorCases {
  using LengthRead = core::WrapCase<"LengthRead", ReadValueFromArrayError>;
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedSignSuccess =
      crypto::Unit<"UnexpectedSignSuccess", "Unexpected success received for ECDSA sign init", true>;
  using OddDoublePrimeLength =
      crypto::Length<"OddDoublePrimeLength", "HSM returned double prime length {} that cannot be divided by 2", true>;
  using List = core::CaseList<LengthRead, FirmwareError, UnexpectedSignSuccess, OddDoublePrimeLength>;
};
class ProcessEcdsaSignInitResponseError
    : public core::CaseError<ProcessEcdsaSignInitResponseError, ProcessEcdsaSignInitResponseErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ProcessEcdsaVerifyInitResponseErrorCases {
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedVerifySuccess =
      crypto::Unit<"UnexpectedVerifySuccess", "Unexpected success received for EC verify init", true>;
  using List = core::CaseList<FirmwareError, UnexpectedVerifySuccess>;
};
class ProcessEcdsaVerifyInitResponseError
    : public core::CaseError<ProcessEcdsaVerifyInitResponseError, ProcessEcdsaVerifyInitResponseErrorCases> {
 public:
  using CaseError::CaseError;
};

struct Qv1EcdsaSignatureCreationErrorCases {
  using RShorterThanPrime =
      crypto::Lengths<"RShorterThanPrime", "Length of first signature (r) {} is smaller than expected {}">;
  using SShorterThanPrime =
      crypto::Lengths<"SShorterThanPrime", "Length of second signature (s) {} is smaller than expected {}">;
  using ComponentLengthsDiffer =
      crypto::Lengths<"ComponentLengthsDiffer",
                      "Length of first signature (r) {} is different from length of second signature (s) {}">;
  using List = core::CaseList<RShorterThanPrime, SShorterThanPrime, ComponentLengthsDiffer>;
};
class Qv1EcdsaSignatureCreationError
    : public core::CaseError<Qv1EcdsaSignatureCreationError, Qv1EcdsaSignatureCreationErrorCases> {
 public:
  using CaseError::CaseError;
};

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

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::CreateEcdsaSignRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::CreateEcdsaVerifyRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::ProcessEcdsaSignResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::CreateEcdsaSignInitRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::CreateEcdsaVerifyInitRequestError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::ProcessEcdsaSignInitResponseError>;
extern template struct quillon::core::ErrorBodies<
    quillon::wire::ecdsa::sign_verify::ProcessEcdsaVerifyInitResponseError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::Qv1EcdsaSignatureCreationError>;
