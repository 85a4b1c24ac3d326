#pragma once
// Application initialisation: the first vendor command on a new link, which
// registers the client application on the HSM's partition.

#include "wire/commands/error_cases.hpp"
#include "wire/ffi_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace quillon::wire::app_initialize {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::app_initialize";
inline constexpr std::string_view kPartitionName = "PARTITION_1";
inline constexpr std::size_t kReplySize = 20;

struct AppInitializeErrorCases {
  using HsmResponseProcessingFailed =
      commands::PlainCase<"HsmResponseProcessingFailed", "Failed to create HsmResponse structure.">;
  using FfiUnhandledRc =
      commands::QuotedTextCase<"FfiUnhandledRc", "Unhandled return code received from qv1_api. Error: {}.", true,
                               false>;
  using CApiInvalidParameterSpecified =
      commands::PlainCase<"CApiInvalidParameterSpecified", "Invalid parameter specified to qv1_api.", true, false>;
  using UnexpectedRequestGenerationError =
      commands::BoxedTextCase<"UnexpectedRequestGenerationError", "Failed to generated HSM request. Error: {}">;
  using HsmOperationFailed = commands::BoxedTextCase<"HsmOperationFailed", "HSM returned error. Error: {}">;
  using List = core::CaseList<HsmResponseProcessingFailed, FfiUnhandledRc, CApiInvalidParameterSpecified,
                              UnexpectedRequestGenerationError, HsmOperationFailed>;
};
class AppInitializeError : public core::CaseError<AppInitializeError, AppInitializeErrorCases> {
 public:
  using CaseError::CaseError;
  // An encoder failure (logged): the vendor's invalid-parameters code becomes
  // `CApiInvalidParameterSpecified`, other codes `FfiUnhandledRc`, the rest
  // `UnexpectedRequestGenerationError`.
  static AppInitializeError from(const HsmRequestFfiError& error);
};

struct ApplInitializeCommand {
  // The initialise request for the partition "PARTITION_1" (opcode 146).
  static std::expected<HsmRequest, AppInitializeError> create_initialize_request();
};

// What the HSM answers to application initialisation; the caller keeps both
// values with the link's server details.
struct InitializationProps {
  std::uint32_t app_value = 0;
  std::uint32_t flags = 0;

  // The reply payload must be exactly 20 bytes: the response sub-header, then
  // the application value.
  static std::expected<InitializationProps, AppInitializeError> from_hsm_response(const HsmResponse& response);
  friend bool operator==(const InitializationProps&, const InitializationProps&) = default;
};

}  // namespace quillon::wire::app_initialize

// The bodies of the error types, from their table.
#include "wire/commands/app_init.gen.hpp"
