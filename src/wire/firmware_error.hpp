#pragma once
// `FirmwareError`: the one category type into which every failing HSM code
// (the header status of a reply or the response code of its sub-header) is
// folded, with a fixed message and the cause and retry answers.

#include "error/inner_error.hpp"
#include "support/conversion_error.hpp"
#include "wire/certificate_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillon::wire {

// One kind per row of wire/firmware_error_kinds.def, in its order (the kind
// table is indexed by it).
enum class FirmwareErrorKind : std::uint8_t {
#define FIRMWARE_ERROR_KIND(name, carries_code, cause, retry, busy, text) name,
#include "wire/firmware_error_kinds.def"
#undef FIRMWARE_ERROR_KIND
};

// One row per kind. `text` holds "{}" where a carried code is written.
struct FirmwareErrorRow {
  std::string_view name;
  std::string_view text;
  bool carries_code;
  bool cause;
  bool retry;
  bool busy;
};

inline constexpr std::size_t kFirmwareErrorKindCount = 0
#define FIRMWARE_ERROR_KIND(name, carries_code, cause, retry, busy, text) +1
#include "wire/firmware_error_kinds.def"
#undef FIRMWARE_ERROR_KIND
    ;

extern const std::array<FirmwareErrorRow, kFirmwareErrorKindCount> kFirmwareErrorTable;

class FirmwareError final : public core::QuillonInnerError {
 public:
  using Kind = FirmwareErrorKind;

  // A kind with its code (the code is ignored by kinds that carry none).
  explicit FirmwareError(Kind kind, std::uint32_t code = 0)
      : kind_(kind), code_(code), certificate_(CertificateError::Internal(code)) {}
  explicit FirmwareError(CertificateError certificate)
      : kind_(Kind::Certificate), code_(0), certificate_(certificate) {}

  Kind kind() const { return kind_; }
  const FirmwareErrorRow& row() const { return kFirmwareErrorTable[static_cast<std::size_t>(kind_)]; }
  std::string_view name() const { return row().name; }
  // The carried HSM code, meaningful for the 15 code-carrying kinds.
  std::uint32_t code() const { return code_; }
  const CertificateError& certificate() const { return certificate_; }

  // A reply payload that could not be decoded: logs the conversion error and
  // yields `HsmResponseProcessing`.
  static FirmwareError from(const support::ConversionError& error);

  std::string to_string() const override;
  std::string debug_string() const override;
  bool error_cause() const override;
  // The error interface's answer, the kind's `retry`; no sender of this
  // client resends on it: a request is sent again on a busy answer only.
  bool retryable() const override { return row().retry; }
  // The HSM was busy and did nothing: the request may be sent to it again
  // after a wait. Read by the resend decision (provider/retry_decision.hpp)
  // and by every mapping to CommonDeviceError::Throttled.
  bool busy() const { return row().busy; }

  friend bool operator==(const FirmwareError& a, const FirmwareError& b);
  friend bool operator==(const FirmwareError& a, Kind b) { return a.kind_ == b; }

 private:
  Kind kind_;
  std::uint32_t code_;
  CertificateError certificate_;
};

using FirmwareResult = std::expected<void, FirmwareError>;

// Folds a code: 0, 149 and 156 are success, every other code a category.
FirmwareResult from_u32_to_firmware_error(std::uint32_t code);

// A success code where a failure was expected.
class ResponseCodeToFirmwareErrorConversionError final : public core::QuillonInnerError {
 public:
  explicit ResponseCodeToFirmwareErrorConversionError(std::uint32_t code) : code_(code) {}
  std::uint32_t code() const { return code_; }
  std::string to_string() const override;
  std::string debug_string() const override;
  bool error_cause() const override { return false; }
  bool retryable() const override { return false; }

 private:
  std::uint32_t code_;
};

// The category of a code already known to denote a failure.
std::expected<FirmwareError, ResponseCodeToFirmwareErrorConversionError> from_u32_to_qv1_firmware_error(
    std::uint32_t code);

// A reply whose bytes could not be read as the command's answer.
inline FirmwareError response_processing_error() {
  return FirmwareError(FirmwareErrorKind::HsmResponseProcessing);
}

}  // namespace quillon::wire
