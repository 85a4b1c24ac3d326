/*
 * Folds the numeric codes of the HSM into FirmwareError and gives that type its texts and
 * comparisons. A code is looked up in four families in turn; the family supplies the name for the
 * trace line, while the row found by find_code supplies the category that category_of turns into
 * an error. Texts, names and the cause answer come from one table indexed by kind, except for
 * certificate errors, which ask the wrapped CertificateError.
 */
#include "wire/firmware_error.hpp"

#include "log/log.hpp"
#include "wire/code_tables.hpp"
#include "wire/return_values.hpp"
#include "wire/text_forms.hpp"

#include <fmt/format.h>

namespace quillon::wire {

// The enum, the row count and these rows expand from the same list, which keeps row() in step with
// the kinds. The macro moves text ahead of the flags to match the struct; the four flags are all
// bool, so a swapped pair would still compile.
const std::array<FirmwareErrorRow, kFirmwareErrorKindCount> kFirmwareErrorTable{{
#define FIRMWARE_ERROR_KIND(name, carries_code, cause, retry, busy, text) \
  {#name, text, carries_code, cause, retry, busy},
#include "wire/firmware_error_kinds.def"
#undef FIRMWARE_ERROR_KIND
}};

namespace {

constexpr std::string_view kMapTarget = "qv1_marshaling::errors";

std::string result_debug(const FirmwareResult& r) {
  return r ? std::string("Ok(())") : "Err(" + r.error().debug_string() + ")";
}

// The error a failing code of a family folds into.
FirmwareError category_of(const detail::CodeRow& row) {
  using C = detail::CodeCategory;
  // The certificate categories build a CertificateError, so they cannot take the plain cast in the
  // default branch.
  switch (row.category) {
    case C::CertificateInternal: return FirmwareError(CertificateError::Internal(row.code));
    case C::CertificateVerificationFailed: return FirmwareError(CertificateError::VerificationFailed());
    case C::CertificateHsmTrustAnchorMissing: return FirmwareError(CertificateError::HsmTrustAnchor(false));
    case C::CertificateHsmTrustAnchorInstalled: return FirmwareError(CertificateError::HsmTrustAnchor(true));
    // Success has the value kFirmwareErrorKindCount, so casting it would give a kind whose row
    // lies one past the end of the table.
    case C::Success:
    case C::None: return FirmwareError(FirmwareErrorKind::UnMappedErrorCode, row.code);
    // The cast needs both enums to list these kinds in the same order; comparing the counts does
    // not check that.
    default: return FirmwareError(static_cast<FirmwareErrorKind>(row.category), row.code);
  }
}

// The categories of a family's failing codes are firmware error kinds.
static_assert(static_cast<std::size_t>(detail::CodeCategory::Success) == kFirmwareErrorKindCount);

}  // namespace

std::string FirmwareError::to_string() const {
  if (kind_ == Kind::Certificate) return fmt::format(fmt::runtime(row().text), certificate_.to_string());
  // The format text is table data, hence fmt::runtime: a malformed placeholder shows up as an
  // exception at run time, not as a build error. Texts of kinds without a code are returned as
  // they stand and never parsed.
  if (row().carries_code) return fmt::format(fmt::runtime(row().text), hsm_code_text(code_));
  return std::string(row().text);
}

std::string FirmwareError::debug_string() const {
  if (kind_ == Kind::Certificate) return fmt::format("Certificate({})", certificate_.debug_string());
  if (row().carries_code) return fmt::format("{}({})", row().name, code_);
  return std::string(row().name);
}

bool FirmwareError::error_cause() const {
  // The table has one cause answer per kind, but for certificates it depends on the inner error: a
  // trust anchor report is no cause, the others are.
  if (kind_ == Kind::Certificate) return certificate_.kind() != CertificateError::Kind::HsmTrustAnchor;
  return row().cause;
}

bool operator==(const FirmwareError& a, const FirmwareError& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == FirmwareError::Kind::Certificate) return a.certificate_ == b.certificate_;
  // A code given to a kind that carries none is ignored, so two such errors built with 5 and 9 are
  // equal.
  return !a.row().carries_code || a.code_ == b.code_;
}

FirmwareError FirmwareError::from(const support::ConversionError& error) {
  // The returned kind keeps nothing of the conversion error, so this log line is the only place
  // where its text survives.
  log::error("quillon_marshaling_common::errors::firmware_error", "Error in deserialization of data: {}",
             error.to_string());
  return FirmwareError(Kind::HsmResponseProcessing);
}

FirmwareResult from_u32_to_firmware_error(std::uint32_t code) {
  // Plain success leaves before any lookup or logging.
  if (code == codes::RET_OK) return {};
  // Replies on the normal path bring codes through here too: the trace lines'
  // texts are built only when the trace is wanted.
  const bool tracing = log::enabled(log::Level::Trace, kMapTarget);
  if (tracing) {
    log::trace(kMapTarget, "Mapped error {} received from HSM to FirmwareError {}", code,
               utf8_lossy(Qox2ResultAsString(code)));
  }
  // Each code lies in at most one family; the family decides which name the
  // trace line shows.
  if (auto value = HSMReturnValue::from_i64(code)) {
    FirmwareResult result;
    // Dereferenced unchecked: a code known to a family must also have a row in the code table.
    const detail::CodeRow& row = *detail::find_code(code);
    // Only this family tests for success, which is how 149 and 156 come back as an empty result.
    if (row.category != detail::CodeCategory::Success) result = std::unexpected(category_of(row));
    if (tracing) log::trace(kMapTarget, "Mapped {} to {}", value->name(), result_debug(result));
    return result;
  }
  if (auto value = cluster_error_codes::from_i64(code)) {
    FirmwareResult result = std::unexpected(category_of(*detail::find_code(code)));
    if (tracing) log::trace(kMapTarget, "Mapped {} to {}", value->name(), result_debug(result));
    return result;
  }
  if (auto value = ondrel_error_type::from_i64(code)) {
    FirmwareError error = category_of(*detail::find_code(code));
    if (tracing) log::trace(kMapTarget, "Mapped {} to {}", value->name(), error.debug_string());
    return std::unexpected(error);
  }
  if (auto value = ondrel_general_error_type::from_i64(code)) {
    FirmwareError error = category_of(*detail::find_code(code));
    if (tracing) log::trace(kMapTarget, "Mapped {} to {}", value->name(), error.debug_string());
    return std::unexpected(error);
  }
  log::error(kMapTarget, "Failed to map return value {} to any known error enum.", code);
  // The unknown number stays readable through code().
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
  // Any success code, such as 0 or 149, ends up here as the conversion error, since there is no
  // category to return.
  if (result) return std::unexpected(ResponseCodeToFirmwareErrorConversionError(code));
  return result.error();
}

}  // namespace quillon::wire
