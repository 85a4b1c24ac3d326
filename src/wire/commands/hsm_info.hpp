#pragma once
// HSM information: the HSM's descriptive texts, counters and versions, asked
// for on the management session.

#include "wire/commands/error_cases.hpp"
#include "wire/commands/hsm_info_record.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace quillon::wire::get_hsm_info {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::get_hsm_info";
inline constexpr std::uint32_t kSelector = 1;
inline constexpr std::uint16_t kOpcode = 148;

struct CreateGetHSMInfoRequestErrorCases {
  using FfiUnhandledRc =
      commands::QuotedTextCase<"FfiUnhandledRc", "Unhandled return code received from qv1_api. Error: {}.", true,
                               false>;
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create GetHSMInfo request. Error: {}">;
  using InvalidArgument = commands::QuotedTextCase<"InvalidArgument", "An invalid argument was passed: {}">;
  using List = core::CaseList<FfiUnhandledRc, InternalError, InvalidArgument>;
};
class CreateGetHSMInfoRequestError
    : public core::CaseError<CreateGetHSMInfoRequestError, CreateGetHSMInfoRequestErrorCases> {
 public:
  using CaseError::CaseError;
  // An encoder failure (logged): a return code becomes its text, the rest is
  // boxed as `InternalError`.
  static CreateGetHSMInfoRequestError from(const HsmRequestFfiError& error);
};

std::expected<HsmRequest, CreateGetHSMInfoRequestError> create_request(std::uint32_t session_handle);

// Reads the whole record first (at least 731 payload bytes; more are
// ignored), then checks the sub-header's response code.
std::expected<HsmInfo, FirmwareError> process_response(const HsmResponse& response);

}  // namespace quillon::wire::get_hsm_info

// The bodies of the error types, from their table.
#include "wire/commands/hsm_info.gen.hpp"
