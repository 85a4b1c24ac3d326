#pragma once
// The partition policies of one HSM (management logging, cryptography
// logging, mTLS enforcement): list them, and set one.

#include "core/policy.hpp"
#include "support/byte_reader.hpp"
#include "support/conversion_error.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::wire::policy {

inline constexpr std::uint32_t kManagementLoggingId = 513;
inline constexpr std::uint32_t kCryptographyLoggingId = 514;
inline constexpr std::uint32_t kMtlsEnforceId = 522;

// The policy a wire identifier names; unknown identifiers are `Undefined`.
core::Policy policy_from_id(std::uint32_t id);
// The identifier of a defined policy; none for `Undefined`.
std::optional<std::uint32_t> policy_id(core::Policy policy);

// A policy with its enabled flag.
struct PolicySetting {
  core::Policy policy = core::Policy::Undefined;
  bool enabled = false;
  friend bool operator==(const PolicySetting&, const PolicySetting&) = default;
};

// One 9-byte entry of the list reply: the identifier (513 to 519 and 522
// kept, anything else read as 0), four unread bytes, the enabled flag.
struct PolicyInfo {
  static constexpr std::size_t kSize = 9;
  std::uint32_t policy_id = 0;
  bool enabled = false;
  // A flag byte other than 0 or 1 is `IntConversionError`.
  static std::expected<PolicyInfo, support::ConversionError> read(support::ByteReader& reader);
};

using ListPolicyResponse = std::vector<PolicySetting>;

namespace list_policy {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::policy::list_policy";
inline constexpr std::uint16_t kEntryCapacity = 512;
inline constexpr std::uint16_t kReplyBufferSize = 4096;

struct CreateListPolicyRequestErrorCases {
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create list policy request. Error: {}">;
  using ConversionError =
      commands::PlainCase<"ConversionError", "Invalid conversion happened during list policy request">;
  using List = core::CaseList<InternalError, ConversionError>;
};

}  // namespace list_policy

}  // namespace quillon::wire::policy

// Written below the table; their bodies are compiled from it.
namespace quillon::wire::policy {
class CreateSetPolicyRequestError;
}  // namespace quillon::wire::policy

// The error types, from their table.
#include "wire/commands/policy.gen.hpp"

namespace quillon::wire::policy {

namespace set_policy {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::policy::set_policy";

struct CreateSetPolicyRequestErrorCases {
  using Internal = commands::BoxedTextCase<"Internal", "SetPolicy request creation failed with internal error: {}">;
  using InvalidPolicyError = commands::PlainCase<"InvalidPolicyError", "Provided policy is not defined">;
  using List = core::CaseList<Internal, InvalidPolicyError>;
};

}  // namespace set_policy

class CreateSetPolicyRequestError
    : public commands::RequestErrorOf<CreateSetPolicyRequestError, set_policy::CreateSetPolicyRequestErrorCases,
                                      set_policy::CreateSetPolicyRequestErrorCases::Internal> {
 public:
  using RequestErrorOf::RequestErrorOf;
};

namespace list_policy {

std::expected<HsmRequest, CreateListPolicyRequestError> create_request(std::uint32_t session_handle);

// The policies in reply order. The reply has no response sub-header: an
// 8-byte head (entry count, area size, four unread bytes), then the entries.
std::expected<ListPolicyResponse, FirmwareError> process_response(const HsmResponse& response);

}  // namespace list_policy

namespace set_policy {

// Sets one defined policy to its flag.
std::expected<HsmRequest, CreateSetPolicyRequestError> create_request(std::uint32_t session_handle,
                                                                      PolicySetting policy);
// Only the header status is checked.
FirmwareResult process_response(const HsmResponse& response);

}  // namespace set_policy

}  // namespace quillon::wire::policy
