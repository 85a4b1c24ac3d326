#pragma once
// The mTLS trust anchors of one HSM: the CA certificates, in slots 1 and 2,
// against which the HSM checks the client certificates of mutually
// authenticated links. Register one, read one, remove one.

#include "core/mtls_errors.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::wire::mtls {

inline constexpr std::uint32_t kMaxSlotId = 2;

struct TrustAnchorInfo {
  std::string certificate;
  std::uint32_t version = 0;
  friend bool operator==(const TrustAnchorInfo&, const TrustAnchorInfo&) = default;
};

struct InvalidSlotIdCase {
  std::uint32_t slot;
  std::uint32_t maximum;
  static constexpr core::ErrorCase row{
      "InvalidSlotId", "Invalid slot id: {}. Minimum slot id is 1 and Maximum slot id is {}.", false, false};
  auto fields() const { return std::tie(slot, maximum); }
};

struct RegisterTrustAnchorRequestErrorCases {
  using InternalError =
      commands::BoxedTextCase<"InternalError", "Failed to create register trust anchor request. Error: {}">;
  using TypeConversionError =
      commands::PlainCase<"TypeConversionError", "Type conversion failed during request generation.", true, false>;
  using InvalidSlotId = InvalidSlotIdCase;
  using List = core::CaseList<InternalError, TypeConversionError, InvalidSlotId>;
};
class RegisterTrustAnchorRequestError
    : public commands::RequestErrorOf<RegisterTrustAnchorRequestError, RegisterTrustAnchorRequestErrorCases> {
 public:
  using RequestErrorOf::RequestErrorOf;
  // Boxed as the internal-error case of the common provider errors.
  core::RegisterMtlsTrustAnchorError into_operation_error() const;
};

struct GetTrustAnchorRequestErrorCases {
  using InternalError =
      commands::BoxedTextCase<"InternalError", "Failed to create get trust anchor request. Error: {}">;
  using List = core::CaseList<InternalError>;
};
class GetTrustAnchorRequestError
    : public commands::RequestErrorOf<GetTrustAnchorRequestError, GetTrustAnchorRequestErrorCases> {
 public:
  using RequestErrorOf::RequestErrorOf;
  core::ListMtlsTrustAnchorsError into_operation_error() const;
};

struct DeregisterTrustAnchorRequestErrorCases {
  using InternalError =
      commands::BoxedTextCase<"InternalError", "Failed to create deregister trust anchor request. Error: {}">;
  using InvalidSlotId = InvalidSlotIdCase;
  using List = core::CaseList<InternalError, InvalidSlotId>;
};
class DeregisterTrustAnchorRequestError
    : public commands::RequestErrorOf<DeregisterTrustAnchorRequestError, DeregisterTrustAnchorRequestErrorCases> {
 public:
  using RequestErrorOf::RequestErrorOf;
  core::DeregisterMtlsTrustAnchorError into_operation_error() const;
};

namespace register_trust_anchor_certificate {
inline constexpr std::string_view kLogTarget = "qv1_marshaling::mtls::register_trust_anchor_certificate";
// Stores `certificate` in slot 1 or 2 under `version`.
std::expected<HsmRequest, RegisterTrustAnchorRequestError> create_request(std::uint32_t session_handle,
                                                                          std::vector<std::uint8_t> certificate,
                                                                          std::uint32_t slot, std::uint32_t version);
FirmwareResult process_response(const HsmResponse& response);
}  // namespace register_trust_anchor_certificate

namespace list_trust_anchor_certificates {
inline constexpr std::string_view kLogTarget = "qv1_marshaling::mtls::list_trust_anchor_certificates";
inline constexpr std::uint32_t kReplyBufferSize = 6980;
// The slot is checked by the encoder (a refusal arrives as `InternalError`).
std::expected<HsmRequest, GetTrustAnchorRequestError> create_request(std::uint32_t session_handle, std::uint32_t slot);
// The certificate of the slot, or nothing when the slot is empty.
std::expected<std::optional<TrustAnchorInfo>, FirmwareError> process_response(const HsmResponse& response);
}  // namespace list_trust_anchor_certificates

namespace deregister_trust_anchor_certificate {
inline constexpr std::string_view kLogTarget = "qv1_marshaling::mtls::deregister_trust_anchor_certificate";
std::expected<HsmRequest, DeregisterTrustAnchorRequestError> create_request(std::uint32_t session_handle,
                                                                            std::uint32_t slot);
FirmwareResult process_response(const HsmResponse& response);
}  // namespace deregister_trust_anchor_certificate

}  // namespace quillon::wire::mtls

// The bodies of the error types, from their table.
#include "wire/commands/mtls.gen.hpp"
