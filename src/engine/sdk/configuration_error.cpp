/*
 * Renders a start-up error as text for the log by visiting its variant with one overload per
 * alternative; an alternative added without an overload here does not compile.
 */
#include "engine/sdk/configuration_error.hpp"

#include "error/inner_error.hpp"

namespace quillon::engine {
namespace {

using E = InitializeConfigurationError;

std::string quoted(const std::string& text) {
  return core::debug_quote(text);
}

struct DebugForm {
  std::string operator()(const E::FileNameInvalid& e) const { return "FileNameInvalid(" + quoted(e.raw_value) + ")"; }
  std::string operator()(const E::FileNotFound& e) const { return "FileNotFound(" + quoted(e.path) + ")"; }
  // The path comes first, then the reason: IoOtherError("/a", "b").
  std::string operator()(const E::IoOtherError& e) const {
    return "IoOtherError(" + quoted(e.path) + ", " + quoted(e.error) + ")";
  }
  std::string operator()(const E::PermissionDeniedError& e) const {
    return "PermissionDeniedError(" + quoted(e.path) + ")";
  }
  // No parentheses follow, as this alternative carries no value.
  std::string operator()(const E::IntializationError&) const { return "IntializationError"; }
  std::string operator()(const E::Deserialization& e) const { return "Deserialization(" + quoted(e.error) + ")"; }
  std::string operator()(const E::ParentFilePath& e) const { return "ParentFilePath(" + quoted(e.path) + ")"; }
  std::string operator()(const E::Filename& e) const { return "Filename(" + quoted(e.path) + ")"; }
};

}  // namespace

// Throws std::bad_variant_access if an assignment that threw left the variant without a value.
std::string InitializeConfigurationError::debug_string() const {
  return std::visit(DebugForm{}, value);
}

}  // namespace quillon::engine
