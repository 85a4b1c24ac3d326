/*
 * Converts builder and key creation errors into UnwrapKeyError through delegating constructors,
 * and builds the one wrap text that needs a joined list.
 */
#include "core/wrap_unwrap_errors.hpp"

#include "core/key_generation_errors.hpp"
#include "error/variant_error_bodies.hpp"

#include <fmt/format.h>

namespace quillon::core {

namespace {

UnwrapKeyError from_builder_error(const UnwrapKeyBuilderError& error) {
  // Unpacking the provider error first keeps it from being nested inside a second Provider case.
  if (const auto* provider = error.get_if<UnwrapKeyBuilderError::Provider>()) return UnwrapKeyError(provider->error);
  return UnwrapKeyError(CommonProviderError(box_error(error)));
}

}  // namespace

UnwrapKeyError::UnwrapKeyError(const UnwrapKeyBuilderError& error) : UnwrapKeyError(from_builder_error(error)) {}

namespace {

std::string key_creation_reason(const KeyCreationError& error) {
  // The KeyCreation row is a bare placeholder, so this key becomes the whole message.
  if (const auto* unmet = error.get_if<KeyCreationError::KeyAvailabilityNotMet>()) return unmet->key;
  return error.to_string();
}

}  // namespace

UnwrapKeyError::UnwrapKeyError(const KeyCreationError& error)
    : UnwrapKeyError(UnwrapKeyErrorCases::KeyCreation{key_creation_reason(error)}) {}

std::string WrapKeyErrorCases::InvalidIV::text() const {
  // The row has two placeholders, so the list must become one string first.
  return format_error_text(row.text, mechanism, fmt::format("{}", fmt::join(accepted, ", ")));
}

}  // namespace quillon::core

// The compiled bodies of the error types declared in the header.
#include "core/wrap_unwrap_errors.gen.inc"
