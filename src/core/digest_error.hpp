#pragma once
// Error of the software digest streams. Every case is the caller's fault.
//
// The payload placeholders show the payload's debug form: texts quoted and
// escaped inside the single quotes, the mechanism by its case name.

#include "core/error_cases.hpp"
#include "core/stream_values.hpp"
#include "error/inner_error.hpp"

#include <string>
#include <tuple>

namespace quillon::core::digest {

struct DigestErrorCases {
  struct GenericError {
    std::string reason;
    static constexpr ErrorCase row{"GenericError", "Generic Digest Failure: '{}'", false, false};
    auto fields() const { return std::tie(reason); }
    std::string text() const { return format_error_text(row.text, debug_value(reason)); }
  };
  struct InvalidMechanismError {
    static constexpr ErrorCase row{"InvalidMechanismError", "The specified mechanism is not a valid Digest mechanism",
                                   false, false};
  };
  struct InvalidSessionError {
    static constexpr ErrorCase row{"InvalidSessionError", "Digest Failure: Invalid Session", false, false};
  };
  struct ProviderError {
    std::string reason;
    static constexpr ErrorCase row{"ProviderError", "Provider-Specific Digest Failure: '{}'", false, false};
    auto fields() const { return std::tie(reason); }
    std::string text() const { return format_error_text(row.text, debug_value(reason)); }
  };
  struct UnsupportedMechanismError {
    DigestMechanism mechanism;
    static constexpr ErrorCase row{"UnsupportedMechanismError", "Unsupported Digest Mechanism: '{}'", false, false};
    auto fields() const { return std::tie(mechanism); }
  };
  struct UserNotLoggedIn {
    static constexpr ErrorCase row{"UserNotLoggedIn",
                                   "The desired action cannot be performed because the appropriate user (or an "
                                   "appropriate user) is not logged in.",
                                   false, false};
  };
  using List = CaseList<GenericError, InvalidMechanismError, InvalidSessionError, ProviderError,
                        UnsupportedMechanismError, UserNotLoggedIn>;
};

}  // namespace quillon::core::digest

// The error types, from their table.
#include "core/digest_error.gen.hpp"
