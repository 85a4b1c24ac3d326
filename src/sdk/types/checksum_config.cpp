/*
 * Parses the response-checksum setting, and prints both its values and the errors of the two
 * checksum settings. One shared error base does the printing, using the setting and type names its
 * subclasses pass in.
 */
#include "sdk/types/checksum_config.hpp"

#include "sdk/types/ascii.hpp"

namespace quillon::sdk {

void debug_fmt(Formatter& f, ResponseChecksumValidation value) {
  f.write(value == ResponseChecksumValidation::WhenSupported ? "WhenSupported" : "WhenRequired");
}

void UnknownChecksumSettingError::display(Formatter& f) const {
  f.write_fmt("unknown {} value \"{}\", please pass a known name (\"when_supported\", \"when_required\")", setting_,
              text_);
}

void UnknownChecksumSettingError::debug(Formatter& f) const {
  f.debug_struct(type_name_).field("value", text_).finish();
}

std::expected<ResponseChecksumValidation, UnknownResponseChecksumValidationError> response_checksum_validation_from_str(
    std::string_view text) {
  if (equals_ascii_ignore_case(text, "when_supported")) return ResponseChecksumValidation::WhenSupported;
  if (equals_ascii_ignore_case(text, "when_required")) return ResponseChecksumValidation::WhenRequired;
  // Empty text ends here too, and the error keeps the caller's spelling for its message.
  return std::unexpected(UnknownResponseChecksumValidationError(std::string(text)));
}

}  // namespace quillon::sdk
