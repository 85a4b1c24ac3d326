#pragma once
// Errors of deriving keys: ECDH and SP 800-108.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/key_generation_errors.hpp"

#include <optional>
#include <tuple>

namespace quillon::core {

namespace cases {
// A derived key that did not reach enough HSMs counts against the service but
// is not retried: repeating the derivation would make another key.
using DerivedKeyCreation = FixedAnswerWrapCase<"KeyCreation", KeyCreationError, true, false>;
}  // namespace cases

namespace sp800_108_key_derivation {

struct Sp800_108DeriveKeyErrorCases {
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using KeyUsage = cases::KeyUsage;
  using KeyCreation = cases::DerivedKeyCreation;
  using Internal = cases::Internal;
  // The derivation data were refused, with the reason when one is known.
  struct InvalidSp800_108Data {
    std::optional<BoxedError> error;
    static constexpr ErrorCase row{"InvalidSp800_108Data", "Invalid SP 800-108 key derivation data", false, false};
    auto fields() const { return std::tie(error); }
    const QuillonInnerError* reason() const { return error && *error ? error->get() : nullptr; }
    std::string text() const { return reason() ? reason()->to_string() : std::string(row.text); }
    bool cause() const { return reason() && reason()->error_cause(); }
    bool retry() const { return reason() && reason()->retryable(); }
  };
  using List = CaseList<Attribute, Authentication, Device, Provider, Session, KeyUsage, KeyCreation, Internal,
                        InvalidSp800_108Data>;
};

}  // namespace sp800_108_key_derivation
}  // namespace quillon::core

// The error types, from their table.
#include "core/key_derivation_errors.gen.hpp"
