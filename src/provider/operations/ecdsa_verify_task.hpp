#pragma once
// The ECDSA verify stream tasks. The caller streams the data (the digest
// itself, at most 64 bytes, or the message, hashed in the client as it
// arrives) and the signature, in any order and any number of pieces; the
// final step decodes the signature for the key's curve and checks it either
// on the HSM that holds the key or in software against the key's public
// point read from that HSM. An HSM that refuses the check by policy is
// answered by the software check instead.

#include "core/ecdsa_errors.hpp"
#include "core/message_streams.hpp"
#include "core/stream_values.hpp"
#include "provider/operations/digest_stream.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/request_support.hpp"
#include "support/async/shared_future.hpp"
#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ecdsa_signature.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace quillon::provider::operations {

inline constexpr std::string_view kEcdsaVerifyNoDigestTarget =
    "quillon_provider::qv1::session::ecdsa::verify::verify_with_no_digest";
inline constexpr std::string_view kEcdsaVerifyWithDigestTarget =
    "quillon_provider::qv1::session::ecdsa::verify::verify_with_digest";
inline constexpr std::string_view kEcdsaVerifyCommonTarget = "quillon_provider::qv1::session::ecdsa::verify::common";
inline constexpr std::string_view kEcdsaVerifyErrorTarget = "quillon_provider::qv1::session::ecdsa::verify::error";
inline constexpr std::string_view kEcdsaCurveIdTarget = "quillon_provider::qv1::session::ecdsa::verify::curve_id";
inline constexpr std::string_view kValidateKeyTarget = "quillon_provider::qv1::session::validate_key_for_sign_verify";

using EcdsaVerifyStreamError = core::ecdsa::sign_verify::EcdsaVerifyStreamError;
using EcdsaOperationError = core::ecdsa::sign_verify::OperationError;
using EcdsaVerifyItem = std::expected<core::VerifyStatus, EcdsaVerifyStreamError>;
using EcdsaVerifyTaskEnds =
    core::MessageStreamsTaskEnds<core::VerifyInputData, core::VerifyStatus, EcdsaVerifyStreamError>;

namespace curve_id_cases {
using core::ErrorCase;
struct CreateGetAttributesBuilder {
  std::string reason;
  static constexpr ErrorCase row{"CreateGetAttributesBuilder", "Failed to create GetAttributesBuilder. Reason: {}",
                                 true, false};
  auto fields() const { return std::tie(reason); }
};
struct AddAttribute {
  std::string reason;
  static constexpr ErrorCase row{"AddAttribute", "Failed to add attribute to builder. Reason: {}", true, false};
  auto fields() const { return std::tie(reason); }
};
struct GetAttribute {
  std::string reason;
  static constexpr ErrorCase row{"GetAttribute", "Failed to get attribute from HSM. Reason: {}", true, false};
  auto fields() const { return std::tie(reason); }
};
struct NoAttributeFound {
  std::string attribute;  // the kind name
  static constexpr ErrorCase row{"NoAttributeFound", "Unable to get attribute {} from HSM", true, false};
  auto fields() const { return std::tie(attribute); }
};
struct GetWrongAttribute {
  std::string attribute;  // the kind name
  static constexpr ErrorCase row{"GetWrongAttribute", "Received attribute {} from HSM in place of EcParams", true,
                                 false};
  auto fields() const { return std::tie(attribute); }
};
struct UnsupportedEcParams {
  std::string text;
  static constexpr ErrorCase row{"UnsupportedEcParams", "{}", true, false};
  auto fields() const { return std::tie(text); }
};
}  // namespace curve_id_cases

class GetCurveIdOfEcKeyError
    : public core::VariantError<GetCurveIdOfEcKeyError, curve_id_cases::CreateGetAttributesBuilder,
                                curve_id_cases::AddAttribute, curve_id_cases::GetAttribute,
                                curve_id_cases::NoAttributeFound, curve_id_cases::GetWrongAttribute,
                                curve_id_cases::UnsupportedEcParams> {
 public:
  using VariantError::VariantError;
};

using CurveIdResult = std::expected<support::CurveId, GetCurveIdOfEcKeyError>;
using CurveIdFuture = support::SharedFuture<CurveIdResult>;

// The curve named by the key's EC parameters on its HSM.
asio::awaitable<CurveIdResult> get_curve_id_of_ec_key(KeyOnHsm key);
// Starts the lookup at once in a detached task, so the curve is known by the
// time the caller's input ends; every await shares its result.
CurveIdFuture start_curve_id_lookup(const asio::any_io_executor& executor, KeyOnHsm key);

// What the software check needs of the key: its public point as the HSM
// returned it (a DER OCTET STRING of the uncompressed point) and its curve.
struct SoftwareVerifyInformation {
  Bytes ec_point;
  support::CurveId curve;
};

// Reads every attribute of the key on its HSM and checks that it is an EC
// public key allowed to verify, on a supported curve.
asio::awaitable<std::expected<SoftwareVerifyInformation, EcdsaOperationError>>
validate_attributes_and_get_verify_information_for_openssl(KeyOnHsm key);

// The key-usability probe of the HSM road. A policy refusal reads as
// `Provider(OperationNotImplemented)`, the signal to check in software.
asio::awaitable<std::expected<void, EcdsaOperationError>> probe_key_for_ecdsa_verify(KeyOnHsm key);

// One verify request; `Provider(OperationNotImplemented)` when the HSM
// refuses ECDSA verification by policy.
asio::awaitable<std::expected<void, EcdsaVerifyStreamError>> verify_on_hsm(KeyOnHsm key, Bytes message,
                                                                           support::EcdsaDecodedSignature signature,
                                                                           std::uint16_t prime_length);

// The software check over a digest of 20, 28, 32, 48 or 64 bytes.
std::expected<void, EcdsaVerifyStreamError> verify_on_openssl(Bytes digest, support::EcdsaDecodedSignature signature,
                                                              std::span<const std::uint8_t> ec_point,
                                                              support::CurveId curve);

bool is_operation_not_implemented(const core::CommonProviderError& error);

struct EcdsaVerifyState {
  SharedPendingBuffer pending;  // without digest
  SharedDigestHolder digest;    // with digest
  SharedPendingBuffer signature = make_pending_buffer();
  KeyOnHsm key;
  std::optional<CurveIdFuture> curve;                 // set: the HSM road
  std::optional<SoftwareVerifyInformation> software;  // the software road, when read at set-up
};

// `state->pending` set: the task without digest; `state->digest` set: with.
void start_ecdsa_verify_task(const asio::any_io_executor& executor, EcdsaVerifyTaskEnds ends,
                             std::shared_ptr<EcdsaVerifyState> state);

}  // namespace quillon::provider::operations

// The bodies of the error types, from their table.
#include "provider/operations/ecdsa_verify_task.gen.hpp"
