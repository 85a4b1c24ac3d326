#pragma once
// Deriving a key on the HSM that holds the base key (opcode 69): by the
// SP 800-108 KDF in counter mode with an HMAC, or by ECDH followed by the
// X9.63 KDF; and multiplying a point by an EC key's scalar (opcode 0x201E).
// The derive replies are exactly the response sub-header and the handle of
// the derived key; the point-multiplication reply is x || y.

#include "core/attribute.hpp"
#include "core/key_derivation_params.hpp"
#include "support/openssl/ec_curve.hpp"
#include "wire/encoders/key_derivation.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace quillon::wire::sp800_108_key_derivation {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::derive::sp800_108_key_derivation";
// The encoder's refusal of derivation arguments.
inline constexpr std::uint32_t kInvalidArgumentsCode = 0x4000021C;

using ArgsError = DeriveSymKeyArgsWithSp800_108DataFromSp800_108KeyDerivationError;

struct CreateQv1Sp800_108KeyDerivationRequestErrorCases {
  using TypeConversionToU32 = key_mgmt::TooLargeForU32<"TypeConversionToU32">;
  struct DeriveSymKeyArgsCreation {
    ArgsError error;
    static constexpr core::ErrorCase row{"DeriveSymKeyArgsCreation",
                                         "Failed to create derive symmetric key args. Error: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  using InvalidAttribute = key_mgmt::InvalidAttributeCase<>;
  using UnsupportedAttribute = key_mgmt::UnsupportedAttributeCase<>;
  using InvalidSubTemplate = key_mgmt::InvalidSubTemplateCase<>;
  using Internal = key_mgmt::Boxed<"Internal", "SP800-108 key derivation request creation failed with {}.",
                                   key_mgmt::Answer::Yes, key_mgmt::Answer::Yes>;
  using FfiUnhandledRc =
      key_mgmt::HexCode<"FfiUnhandledRc",
                        "Unhandled return code received when creating SP800-108 key derivation request. Error: {}.">;
  using InvalidSp800_108Data =
      key_mgmt::HexCode<"InvalidSp800_108Data",
                        "The provided SP800-108 PRF data provided is invalid with error code: {}", false, false, true>;
  using List = core::CaseList<TypeConversionToU32, DeriveSymKeyArgsCreation, InvalidAttribute, UnsupportedAttribute,
                              InvalidSubTemplate, Internal, FfiUnhandledRc, InvalidSp800_108Data>;
};
class CreateQv1Sp800_108KeyDerivationRequestError
    : public core::CaseError<CreateQv1Sp800_108KeyDerivationRequestError,
                             CreateQv1Sp800_108KeyDerivationRequestErrorCases> {
 public:
  using CaseError::CaseError;
};

struct Qv1Sp800_108KeyDerivation {
  // `prf`: 0 to 4 HMAC with SHA-1 to SHA-512, 5 AES-CMAC (fixed input only).
  static std::expected<HsmRequest, CreateQv1Sp800_108KeyDerivationRequestError> create_request(
      std::uint32_t session_handle, std::uint64_t base_key_handle, std::uint8_t prf, core::Sp800_108DataType data,
      std::vector<core::Attribute> attributes, SubTemplates sub_templates);
  static std::expected<std::uint64_t, FirmwareError> process_response(HsmResponse response);
};

}  // namespace quillon::wire::sp800_108_key_derivation

namespace quillon::wire::ecdh_with_key_derivation {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::derive::ecdh_with_key_derivation";

struct CreateEcdhWithKdfRequestErrorCases {
  using TypeConversionToU32 = key_mgmt::TooLargeForU32<"TypeConversionToU32">;
  struct DeriveSymKeyArgsCreation {
    EcdhWithKeyDerivationError error;
    static constexpr core::ErrorCase row{"DeriveSymKeyArgsCreation", "Failed to derive symmetric key args.", false,
                                         false};
    auto fields() const { return std::tie(error); }
    std::string text() const { return std::string(row.text); }
  };
  using UnsupportedAttribute = key_mgmt::UnsupportedAttributeCase<"Unsupported attribute: {}">;
  using InvalidAttribute = key_mgmt::InvalidAttributeCase<"Invalid attribute for Hsm. Attribute: {}, Error: {}">;
  using InvalidSubTemplate = key_mgmt::InvalidSubTemplateCase<"Invalid sub template {} for Hsm. Error: {}">;
  using Internal = key_mgmt::Boxed<"Internal", "Key derivation request creation failed with {}.", key_mgmt::Answer::Yes,
                                   key_mgmt::Answer::Yes>;
  using FfiUnhandledRc =
      key_mgmt::HexCode<"FfiUnhandledRc",
                        "Unhandled return code received when creating key derivation request. Error: {}.">;
  using List = core::CaseList<TypeConversionToU32, DeriveSymKeyArgsCreation, UnsupportedAttribute, InvalidAttribute,
                              InvalidSubTemplate, Internal, FfiUnhandledRc>;
};
}  // namespace quillon::wire::ecdh_with_key_derivation
namespace quillon::wire::ec_point_mult {

struct CreateEcPointMultiplicationRequestErrorCases {
  struct Internal {
    HsmRequestFfiError error;
    static constexpr core::ErrorCase row{"Internal", "Ec point multiplication request creation failed with {}.", true,
                                         true};
    auto fields() const { return std::tie(error); }
    const core::QuillonInnerError* source() const { return &error; }
  };
  using FfiUnhandledRc =
      key_mgmt::HexCode<"FfiUnhandledRc",
                        "Unhandled return code received when creating ec point multiplication request. Error: {}.">;
  using List = core::CaseList<Internal, FfiUnhandledRc>;
};

}  // namespace quillon::wire::ec_point_mult

// Written below the table; their bodies are compiled from it.
namespace quillon::wire::ec_point_mult {
class ProcessEcPointMultiplicationResponseError;
}  // namespace quillon::wire::ec_point_mult

// The error types, from their table.
#include "wire/key_mgmt/key_derivation.gen.hpp"

namespace quillon::wire::ecdh_with_key_derivation {

// `kdf`: the KDF kind (only X9.63 reaches this command); `digest` 0 to 4;
// `public_key`: the peer's uncompressed point. Empty shared data is sent as
// none.
std::expected<HsmRequest, CreateEcdhWithKdfRequestError> create_ecdh_with_key_derivation_request(
    std::uint32_t session_handle, std::uint64_t base_key_handle, std::uint8_t kdf, std::uint8_t digest,
    std::vector<core::Attribute> attributes, SubTemplates sub_templates, std::span<const std::uint8_t> public_key,
    std::optional<std::span<const std::uint8_t>> shared_data);
std::expected<std::uint64_t, FirmwareError> process_ecdh_with_kdf_response(HsmResponse response);

}  // namespace quillon::wire::ecdh_with_key_derivation

namespace quillon::wire::ec_point_mult {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::derive::ec_point_mult";

struct EcPoint {
  std::vector<std::uint8_t> x;
  std::vector<std::uint8_t> y;
  friend bool operator==(const EcPoint&, const EcPoint&) = default;
};

// The command's own curve numbering.
std::uint32_t vendor_curve_id(support::CurveId curve);

struct ProcessEcPointMultiplicationResponseErrorCases {
  using Firmware = core::WrapCase<"Firmware", FirmwareError>;
  using PayloadProcessing = key_mgmt::Message<"PayloadProcessing", true, false>;
  using List = core::CaseList<Firmware, PayloadProcessing>;
};
class ProcessEcPointMultiplicationResponseError
    : public core::CaseError<ProcessEcPointMultiplicationResponseError,
                             ProcessEcPointMultiplicationResponseErrorCases> {
 public:
  using CaseError::CaseError;
};

// `prime`, x and y: each exactly the curve's coordinate length.
std::expected<HsmRequest, CreateEcPointMultiplicationRequestError> create_ec_point_multiplication_request(
    std::uint32_t session_handle, std::uint64_t key_handle, support::CurveId curve, std::vector<std::uint8_t> prime,
    EcPoint point);
// The two halves of the payload, each copied into secret memory (the product
// is a shared secret, so the reply is taken as a secret one); their lengths
// are the caller's to check.
std::expected<core::EcPoint, ProcessEcPointMultiplicationResponseError> process_ec_point_multiplication_response(
    const SecretHsmResponse& response);

}  // namespace quillon::wire::ec_point_mult
