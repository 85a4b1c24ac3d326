#pragma once
// Case shapes shared by the command errors. Most request errors have an
// `InternalError` case that boxes the encoder error and shows it inside a
// sentence of its own ("Failed to create Login request. Error: {inner}"); that
// case forwards `error_cause`, `retryable` and `source` to the boxed error.
// Those errors are `RequestErrorOf` their cases, which writes their `from`.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"
#include "wire/ffi_error.hpp"

#include <string>
#include <tuple>

namespace quillon::wire::commands {

template <core::CaseName Name, core::CaseName Text>
struct BoxedTextCase : core::BoxedInner {
  using Payload = core::BoxedError;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), false, false};
  const core::QuillonInnerError* source() const { return error.get(); }
  std::string text() const { return core::format_error_text(row.text, inner().to_string()); }
};

// A case that carries an error of type E and shows it inside its own text.
template <core::CaseName Name, core::CaseName Text, class E>
struct WrapTextCase {
  using Payload = E;
  E error;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), false, false};
  const core::QuillonInnerError& inner() const { return error; }
  const core::QuillonInnerError* source() const { return &error; }
  std::string text() const { return core::format_error_text(row.text, error.to_string()); }
};

// A case carrying one text that its sentence shows in double quotes.
template <core::CaseName Name, core::CaseName Text, bool Cause = false, bool Retry = false>
struct QuotedTextCase {
  std::string detail;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
  auto fields() const { return std::tie(detail); }
  std::string text() const { return core::format_error_text(row.text, core::debug_quote(detail)); }
};

// A case without payload.
template <core::CaseName Name, core::CaseName Text, bool Cause = false, bool Retry = false>
struct PlainCase {
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
};

// A command's request error: the cases `Cases` names, and `from`, which boxes
// an encoder failure into the case `Boxing` (a `BoxedTextCase`, the cases'
// `InternalError` unless another is named). The error derives from it with
// itself as `Derived`:
//   class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
//    public:
//     using RequestErrorOf::RequestErrorOf;
//   };
// An error whose `from` sorts the encoder's codes into cases of their own
// (app_init.hpp, authorize_session.hpp) writes its own.
template <class Derived, class Cases, class Boxing = typename Cases::InternalError>
class RequestErrorOf : public core::CaseError<Derived, Cases> {
 public:
  using core::CaseError<Derived, Cases>::CaseError;
  static Derived from(const HsmRequestFfiError& error) { return Derived(Boxing{core::box_error(error)}); }
};

}  // namespace quillon::wire::commands
