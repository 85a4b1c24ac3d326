/*
 * Defines an error with a fixed set of cases whose texts sit in a compile-time table passed to the
 * base class as a template argument.
 */
#pragma once
// What can be wrong with a signature handed to a verify stream. Always the
// caller's fault.

#include "error/inner_error.hpp"

#include <array>
#include <cstdint>

namespace quillon::core {

enum class SignatureErrorKind : std::uint8_t { SignatureNotProvided, SignatureInvalid, SignatureLenRange };

// Rows stand in enumerator order, so `SignatureLenRange`, value 2, is the third row. Add a new
// kind at the same position in both.
inline constexpr auto kSignatureErrorTable = std::to_array<ErrorCase>({
    {"SignatureNotProvided", "The signature was not provided for verification.", false, false},
    {"SignatureInvalid", "The supplied signature is invalid.", false, false},
    {"SignatureLenRange", "Length of signature provided is invalid.", false, false},
});

class SignatureError : public TableError<SignatureErrorKind, kSignatureErrorTable> {
 public:
  // Repeats the enumerators so that callers can write `SignatureError::SignatureInvalid`.
  static constexpr SignatureErrorKind SignatureNotProvided = SignatureErrorKind::SignatureNotProvided;
  static constexpr SignatureErrorKind SignatureInvalid = SignatureErrorKind::SignatureInvalid;
  static constexpr SignatureErrorKind SignatureLenRange = SignatureErrorKind::SignatureLenRange;
  using TableError::TableError;
};

}  // namespace quillon::core
