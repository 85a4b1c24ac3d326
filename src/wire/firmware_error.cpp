#include "wire/firmware_error.hpp"

#include "log/log.hpp"
#include "wire/code_tables.hpp"
#include "wire/return_values.hpp"
#include "wire/text_forms.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillon::wire {

// name, message, carries a code, cause, retry
const std::array<FirmwareErrorRow, 53> kFirmwareErrorTable{{
    {"UnMappedErrorCode", "An unmapped error code, {}, was returned while processing the request.", true, true, false},
    {"InternalError", "An unexpected error has occurred while processing the request. Internal error code: {}", true,
     true, false},
    {"OfficerNotLoggedIn", "An authenticated CO is required for this action.", false, false, false},
    {"FunctionFailed", "An expected error has occurred while processing the request. Internal error code: {}", true,
     true, true},
    {"KeyNotPermitted", "The key used does not support the requested operation.", false, false, false},
    {"DeviceFailure", "The device failed to handle the request. Internal error code: {}", true, true, true},
    {"BadArguments", "Invalid arguments were passed to this operation. Internal error code: {}", true, false, false},
    {"InvalidLength", "Response buffer size is too small or length argument is too large. Internal error code: {}",
     true, false, false},
    {"InvalidSession", "Invalid session handle passed in the command. Internal error code: {}", true, false, false},
    {"InvalidUserType", "User type should be CO or CU. Internal error code: {}", true, false, false},
    {"AnotherUserAlreadyLoggedIn", "Other type of user has already logged in.", false, false, false},
    {"UserAlreadyLoggedIn", "This type of user has already logged in.", false, false, false},
    {"LoginPending", "Multi-factor authentication in progress. Login Authentication is still pending.", false, false,
     true},
    {"UserNotLoggedIn", "No user is logged in to do this operation", false, false, false},
    {"LoginFailure", "Failed to login, check authentication credentials. Internal error code: {}", true, false, false},
    {"UserLocked",
     "User login fail count has reached configured maximum value, This user is locked. Get the password reset by CO.",
     false, false, false},
    {"InvalidObject",
     "Key/Token not found or Invalid key-handle/token is passed to this operation. Internal error code: {}", true,
     false, false},
    {"InvalidKey", "Key not valid for operation.", false, false, false},
    {"InvalidKeyLength", "Key length not valid.", false, false, false},
    {"KeyTypeInconsistent", "Key type is inconsistent with this operation. Internal error code: {}", true, false,
     false},
    {"KeyNotFound", "Key not found, or you don't have permission to key. Internal error code: {}", true, false, false},
    {"UnextractableKey", "Specified key can not be extracted.", false, false, false},
    {"MaxObjects", "Reached the limit of Max number of supported objects.", false, false, false},
    {"KeySize", "Incorrect key length.", false, false, false},
    {"InProgress", "This operation is already in progress. Internal error code: {}", true, false, false},
    {"AttributeValueInvalid", "Invalid value for the given object attribute.", false, false, false},
    {"AttributeTypeInvalid", "Invalid attribute type in the object template.", false, false, false},
    {"AttributeReadOnly", "Can not modify a read only attribute.", false, false, false},
    {"PinIncorrect", "Provided Pin is incorrect.", false, false, false},
    {"PinNotSet", "User isn't initialized or user with this name doesn't exist.", false, false, false},
    {"TemplateInconsistent", "Type or value of a attribute is not correct.", false, false, false},
    {"ReadWriteSoAlreadyExists", "Cannot open read only session, because CO is already logged in.", false, false,
     false},
    {"TokenNotPresent", "The token was not present in its slot at the time that the function was invoked.", false,
     false, false},
    {"HsmResponseProcessing", "Failed to process the response received from HSM.", false, true, false},
    {"UseDifferentNode", "Object not available on current HSM. Please use different HSM.", false, true, false},
    {"ObjectNotSynced", "Object is not yet synced across nodes.", false, true, true},
    {"ObjectNotInAllServers", "Object is not yet available across all nodes.", false, true, true},
    {"Certificate", "Certificate error received from Hsm. {}", false, false, false},
    {"Policy", "This operation is not supported in current mode. Internal error code: {}", true, false, false},
    {"InvalidQuorumUser", "This user is not configured for Quorum.", false, false, false},
    {"InvalidQuorumMValue", "Invalid quorum value provided.", false, false, false},
    {"InvalidQuorumService", "Invalid Quorum service.", false, false, false},
    {"QuorumFailed", "Quorum Failed", false, false, false},
    {"DuplicateQuorumUser", "Duplicate Quorum user detected.", false, false, false},
    {"UnwrappingKeyInvalid", "Key can not be used for unwrapping.", false, false, false},
    {"UnwrappingKeyInconsistent",
     "The payload and/or unwrapping key is not the correct type of key to use with the specified mechanism.", false,
     false, false},
    {"WrappingKeyInvalid", "Key can not be used for wrapping.", false, false, false},
    {"WrappingKeyInconsistent",
     "The payload and/or wrapping key is not the correct type of key to use with the specified mechanism.", false,
     false, false},
    {"TooManyRecords", "Too many operations requested for the current key.", false, false, false},
    {"InvalidInputData", "Input data or parameter is not valid for this operation. Internal error code: {}", true,
     false, false},
    {"Throttled", "The HSM could not queue the request for processing.", false, true, true},
    {"SessionNotAllowed", "The operation is not allowed in the current session", false, false, false},
    {"PolicyAlreadyEnabled", "This policy has already been enabled", false, false, false},
}};

namespace {

constexpr std::string_view kMapTarget = "qv1_marshaling::errors";

std::string result_debug(const FirmwareResult& r) {
  return r ? std::string("Ok(())") : "Err(" + r.error().debug_string() + ")";
}

FirmwareError category_of(const detail::CodeCategory& row) {
  using C = detail::CodeCertificate;
  switch (row.certificate) {
    case C::None: return FirmwareError(row.kind, row.code);
    case C::Internal: return FirmwareError(CertificateError::Internal(row.code));
    case C::VerificationFailed: return FirmwareError(CertificateError::VerificationFailed());
    case C::HsmTrustAnchorMissing: return FirmwareError(CertificateError::HsmTrustAnchor(false));
    case C::HsmTrustAnchorInstalled: return FirmwareError(CertificateError::HsmTrustAnchor(true));
  }
  return FirmwareError(row.kind, row.code);
}

const detail::CodeCategory* find_category(std::uint32_t code) {
  const auto& table = detail::kCodeCategories;
  auto it = std::lower_bound(table.begin(), table.end(), code,
                             [](const detail::CodeCategory& row, std::uint32_t c) { return row.code < c; });
  return it != table.end() && it->code == code ? &*it : nullptr;
}

}  // namespace

std::string FirmwareError::to_string() const {
  if (kind_ == Kind::Certificate) return fmt::format(fmt::runtime(row().text), certificate_.to_string());
  if (row().carries_code) return fmt::format(fmt::runtime(row().text), hsm_code_text(code_));
  return std::string(row().text);
}

std::string FirmwareError::debug_string() const {
  if (kind_ == Kind::Certificate) return fmt::format("Certificate({})", certificate_.debug_string());
  if (row().carries_code) return fmt::format("{}({})", row().name, code_);
  return std::string(row().name);
}

bool FirmwareError::error_cause() const {
  if (kind_ == Kind::Certificate) return certificate_.kind() != CertificateError::Kind::HsmTrustAnchor;
  return row().cause;
}

bool operator==(const FirmwareError& a, const FirmwareError& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == FirmwareError::Kind::Certificate) return a.certificate_ == b.certificate_;
  return !a.row().carries_code || a.code_ == b.code_;
}

FirmwareError FirmwareError::from(const support::ConversionError& error) {
  log::error("quillon_marshaling_common::errors::firmware_error", "Error in deserialization of data: {}",
             error.to_string());
  return FirmwareError(Kind::HsmResponseProcessing);
}

FirmwareResult from_u32_to_firmware_error(std::uint32_t code) {
  if (code == codes::RET_OK) return {};
  if (log::enabled(log::Level::Trace, kMapTarget)) {
    log::trace(kMapTarget, "Mapped error {} received from HSM to FirmwareError {}", code,
               utf8_lossy(Qox2ResultAsString(code)));
  }
  // Each code lies in at most one family; the family decides which name the
  // trace line shows.
  if (auto value = HSMReturnValue::from_i64(code)) {
    FirmwareResult result;
    if (code != codes::RET_AUTH_SUCCESS && code != codes::RET_USER_LOGGED_IN) {
      result = std::unexpected(category_of(*find_category(code)));
    }
    log::trace(kMapTarget, "Mapped {} to {}", value->name(), result_debug(result));
    return result;
  }
  if (auto value = cluster_error_codes::from_i64(code)) {
    FirmwareResult result = std::unexpected(category_of(*find_category(code)));
    log::trace(kMapTarget, "Mapped {} to {}", value->name(), result_debug(result));
    return result;
  }
  if (auto value = ondrel_error_type::from_i64(code)) {
    FirmwareError error = category_of(*find_category(code));
    log::trace(kMapTarget, "Mapped {} to {}", value->name(), error.debug_string());
    return std::unexpected(error);
  }
  if (auto value = ondrel_general_error_type::from_i64(code)) {
    FirmwareError error = category_of(*find_category(code));
    log::trace(kMapTarget, "Mapped {} to {}", value->name(), error.debug_string());
    return std::unexpected(error);
  }
  log::error(kMapTarget, "Failed to map return value {} to any known error enum.", code);
  return std::unexpected(FirmwareError(FirmwareError::Kind::UnMappedErrorCode, code));
}

std::string ResponseCodeToFirmwareErrorConversionError::to_string() const {
  return "Failed to map response code firmware error. Internal error code: " + hsm_code_text(code_);
}

std::string ResponseCodeToFirmwareErrorConversionError::debug_string() const {
  return fmt::format("ResponseCodeToFirmwareErrorConversionError({})", code_);
}

std::expected<FirmwareError, ResponseCodeToFirmwareErrorConversionError> from_u32_to_qv1_firmware_error(
    std::uint32_t code) {
  auto result = from_u32_to_firmware_error(code);
  if (result) return std::unexpected(ResponseCodeToFirmwareErrorConversionError(code));
  return result.error();
}

}  // namespace quillon::wire
