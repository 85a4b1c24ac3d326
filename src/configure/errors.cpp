/*
 * Turns a configuration file that cannot be used into a ConfigReadWriteError and words the command
 * line parsing error. Both builders reduce the failure to a short cause and wrap it the same way,
 * as FileDoesNotFitModel inside ContentsUnreadable. The generated bodies are included last, so the
 * error templates that the headers declare extern get their definitions from this translation
 * unit.
 */
#include "configure/errors.hpp"

#include "config/quillon_config.hpp"
#include "error/variant_error_bodies.hpp"

#include <cerrno>
#include <system_error>

namespace quillon::configure {

std::string CommandLineArgsParsingError::to_string() const {
  std::string text = "Unable to parse command line argument.";
  if (detail_) text += " " + *detail_;
  return text;
}

std::string CommandLineArgsParsingError::debug_string() const {
  return core::format_error_debug("CommandLineArgsParsingError", detail_);
}

ConfigReadWriteError unreadable_config_file(const std::string& path, int error) {
  // The cause is a verb phrase with no full stop, because the row's text supplies both: EISDIR for
  // a.json ends in "The file a.json is a directory."
  std::string cause = error == EISDIR
                          ? std::string("is a directory")
                          : "could not be read: " + std::error_code(error, std::generic_category()).message();
  return ConfigReadWriteError::ContentsUnreadable{ConfigValueError::FileDoesNotFitModel{path, std::move(cause)}};
}

ConfigReadWriteError unusable_config_file(const std::string& path, std::string_view text,
                                          const config::ConfigReadError& refusal) {
  // The reader would say that the text ended where a value was expected.
  const bool empty = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  // A text of no bytes or only blanks, such as " \n", counts as empty, and the refusal's message
  // is then left out.
  std::string cause = empty ? std::string("is empty") : "is not valid: " + config::without_last_read(refusal.message);
  return ConfigReadWriteError::ContentsUnreadable{ConfigValueError::FileDoesNotFitModel{path, std::move(cause)}};
}

}  // namespace quillon::configure

// The compiled bodies of the error types declared in the header.
#include "configure/describe_clusters_error.gen.inc"
#include "configure/errors.gen.inc"
