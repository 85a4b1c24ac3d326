#pragma once
// Errors of searching keys and objects and of reading key information.

#include "core/certificate_errors.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

namespace quillon::core {

// The failure of `create_find_keys_builder`: one error behind the interface,
// whose text and answers it shows. `find_keys` moves it into
// `FindKeysError::InternalError`.
struct FindKeysBuilderErrorCases {
  using Inner = BoxedCase<"FindKeysBuilderError">;
  using List = CaseList<Inner>;
};

class FindKeysBuilderError : public CaseError<FindKeysBuilderError, FindKeysBuilderErrorCases> {
 public:
  using CaseError::CaseError;
  const BoxedError& inner_error() const { return get_if<Inner>()->error; }
};

struct FindKeysErrorCases {
  using Attribute = cases::Attribute;
  using InternalError = cases::InternalError;
  // The search found more keys than it may return. Only the count is
  // carried; the text names the largest count a search accepts.
  struct TooManyKeysFound {
    std::size_t found = 0;
    static constexpr ErrorCase row{"TooManyKeysFound", "Expected to find utmost {} keys. Found {} keys", true, false};
    auto fields() const { return std::tie(found); }
    std::string text() const { return format_error_text(row.text, std::numeric_limits<std::uint64_t>::max(), found); }
  };
  // The bytes given as a key reference are not one.
  struct KeyReferenceParsing {
    std::string reason;
    static constexpr ErrorCase row{"KeyReferenceParsing", "Unable to parse key reference Attribute. Reason: {}", false,
                                   false};
    auto fields() const { return std::tie(reason); }
  };
  struct UnexpectedError {
    std::string description;
    static constexpr ErrorCase row{"UnexpectedError", "{}", true, false};
    auto fields() const { return std::tie(description); }
  };
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using List = CaseList<Attribute, InternalError, TooManyKeysFound, KeyReferenceParsing, UnexpectedError,
                        Authentication, Device, Provider, Session>;
};

class FindKeysError : public CaseError<FindKeysError, FindKeysErrorCases> {
 public:
  using CaseError::CaseError;
  // The builder's error becomes `InternalError` with the same inner error.
  explicit FindKeysError(const FindKeysBuilderError& error) : CaseError(InternalError{error.inner_error()}) {}
};

// ---------------------------------------------------------------------------

struct FindObjectsErrorCases {
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Internal = cases::Internal;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using List = CaseList<Attribute, Authentication, Internal, Device, Provider, Session>;
};

class FindObjectsError : public CaseError<FindObjectsError, FindObjectsErrorCases> {
 public:
  using CaseError::CaseError;
  // The common kinds keep their case; the search's own cases travel whole
  // inside `Internal`.
  explicit FindObjectsError(const FindKeysError& error);
  explicit FindObjectsError(const FindCertificatesError& error);
};

// ---------------------------------------------------------------------------

}  // namespace quillon::core

// The error types, from their table.
#include "core/key_search_errors.gen.hpp"
