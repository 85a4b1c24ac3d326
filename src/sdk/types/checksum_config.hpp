#pragma once
// The response-checksum validation setting and the errors of the two
// checksum settings' parsers.

#include "sdk/types/error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quillon::sdk {

enum class ResponseChecksumValidation { WhenSupported, WhenRequired };
void debug_fmt(Formatter& f, ResponseChecksumValidation value);

// A checksum setting text that names neither accepted value.
class UnknownChecksumSettingError : public Error {
 public:
  std::string_view text() const noexcept { return text_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 protected:
  UnknownChecksumSettingError(std::string_view setting, std::string_view type_name, std::string text)
      : setting_(setting), type_name_(type_name), text_(std::move(text)) {}

 private:
  std::string_view setting_;
  std::string_view type_name_;
  std::string text_;
};

class UnknownResponseChecksumValidationError final : public UnknownChecksumSettingError {
 public:
  explicit UnknownResponseChecksumValidationError(std::string text)
      : UnknownChecksumSettingError("response_checksum_validation", "UnknownResponseChecksumValidationError",
                                    std::move(text)) {}
};

class UnknownRequestChecksumCalculationError final : public UnknownChecksumSettingError {
 public:
  explicit UnknownRequestChecksumCalculationError(std::string text)
      : UnknownChecksumSettingError("request_checksum_calculation", "UnknownRequestChecksumCalculationError",
                                    std::move(text)) {}
};

// The whole text, not trimmed: "when_supported" or "when_required" in any
// ASCII letter case.
std::expected<ResponseChecksumValidation, UnknownResponseChecksumValidationError> response_checksum_validation_from_str(
    std::string_view text);

}  // namespace quillon::sdk
