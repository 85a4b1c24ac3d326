/*
 * Turns a start-up failure, held as a variant, into two texts: a debug form for the log and a
 * sentence for the operator. Both public methods pass the variant to std::visit with a stateless
 * function object that has an overload for each alternative. An alternative added to the variant
 * therefore does not compile until both objects handle it.
 */
#include "engine/runtime/configuration_error.hpp"

#include "config/quillon_config.hpp"
#include "error/inner_error.hpp"

namespace quillon::engine {
namespace {

using E = InitializeConfigurationError;

std::string quoted(const std::string& text) {
  return core::debug_quote(text);
}

// The names are literals, so renaming a type leaves the logged text as it was. Path "/a" with
// error "b" gives IoOtherError("/a", "b").
struct DebugForm {
  std::string operator()(const E::FileNameInvalid& e) const { return "FileNameInvalid(" + quoted(e.raw_value) + ")"; }
  std::string operator()(const E::FileNotFound& e) const { return "FileNotFound(" + quoted(e.path) + ")"; }
  std::string operator()(const E::IoOtherError& e) const {
    return "IoOtherError(" + quoted(e.path) + ", " + quoted(e.error) + ")";
  }
  std::string operator()(const E::PermissionDeniedError& e) const {
    return "PermissionDeniedError(" + quoted(e.path) + ")";
  }
  std::string operator()(const E::IntializationError&) const { return "IntializationError"; }
  std::string operator()(const E::Deserialization& e) const { return "Deserialization(" + quoted(e.error) + ")"; }
  std::string operator()(const E::ParentFilePath& e) const { return "ParentFilePath(" + quoted(e.path) + ")"; }
  std::string operator()(const E::Filename& e) const { return "Filename(" + quoted(e.path) + ")"; }
};

// An empty path means no file is known: the sentence then starts "The configuration", otherwise
// "Configuration file /a.cfg".
std::string in_file(const std::string& path) {
  return path.empty() ? std::string("The configuration") : "Configuration file " + path;
}

struct Reason {
  // The raw value is left out here; the debug form shows it quoted.
  std::string operator()(const E::FileNameInvalid&) const {
    return "QUILLON_CONFIG_FILENAME is set to a path that is not valid UTF-8";
  }
  std::string operator()(const E::FileNotFound& e) const { return in_file(e.path) + " was not found"; }
  std::string operator()(const E::IoOtherError& e) const { return in_file(e.path) + " could not be read: " + e.error; }
  std::string operator()(const E::PermissionDeniedError& e) const {
    return in_file(e.path) + " could not be read: permission denied";
  }
  std::string operator()(const E::IntializationError&) const { return "The asynchronous runtime could not be started"; }
  std::string operator()(const E::Deserialization& e) const {
    return in_file(e.path) + " is not a valid configuration: " + config::without_last_read(e.error);
  }
  // This path is the log file's, not the configuration file's, so in_file would mislabel it.
  std::string operator()(const E::ParentFilePath& e) const {
    return "The configured log file " + e.path + " has no parent directory";
  }
  std::string operator()(const E::Filename& e) const {
    return "The configured log file " + e.path + " has no file name";
  }
};

}  // namespace

// std::visit throws std::bad_variant_access if a failed assignment left the variant without a
// value.
std::string InitializeConfigurationError::debug_string() const {
  return std::visit(DebugForm{}, value);
}

std::string InitializeConfigurationError::reason() const {
  return std::visit(Reason{}, value);
}

}  // namespace quillon::engine
