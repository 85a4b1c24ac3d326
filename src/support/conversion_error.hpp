#pragma once
// Errors of the checked byte, record, text and C-pointer conversions.

#include "error/inner_error.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

namespace quillon::support {

inline constexpr std::size_t kMaxSignedSize = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
namespace conversion_error {
using core::ErrorCase;
struct SizeOfTypeTooLarge {
  std::size_t size;
  static constexpr ErrorCase row{"SizeOfTypeTooLarge", "Size of type {} is larger than isize::MAX: {}", false, false};
  auto fields() const { return std::tie(size); }
  std::string text() const { return core::format_error_text(row.text, size, kMaxSignedSize); }
  friend bool operator==(const SizeOfTypeTooLarge&, const SizeOfTypeTooLarge&) = default;
};
struct UnexpectedValue : core::BoxedInner {
  static constexpr ErrorCase row{"UnexpectedValue", "Found an unexpected value when converting types: {}", false,
                                 false};
  const core::QuillonInnerError* source() const { return error.get(); }
  std::string text() const { return core::format_error_text(row.text, inner().to_string()); }
  friend bool operator==(const UnexpectedValue& a, const UnexpectedValue& b) { return a.error == b.error; }
};
}  // namespace conversion_error

class ConversionError;
namespace extraction_error {
using core::ErrorCase;
struct TooManyItems {
  std::size_t count;
  std::size_t max_count;
  static constexpr ErrorCase row{"TooManyItems", "Expected number of items to be less than `{}`. Found `{}`", false,
                                 false};
  auto fields() const { return std::tie(count, max_count); }
  std::string text() const { return core::format_error_text(row.text, max_count, count); }
  friend bool operator==(const TooManyItems&, const TooManyItems&) = default;
};
}  // namespace extraction_error

class ExtractionError;
namespace insertion_error {
using core::ErrorCase;
}  // namespace insertion_error

class InsertionError;

}  // namespace quillon::support

// The error types, from their table.
#include "support/conversion_error.gen.hpp"

namespace quillon::support {

class ConversionError
    : public core::VariantError<ConversionError, conversion_error::EmptySlice, conversion_error::InvalidLengthOfSlice,
                                conversion_error::BadAlignment, conversion_error::SizeOfTypeTooLarge,
                                conversion_error::UndersizedSlice, conversion_error::InvalidUTF8,
                                conversion_error::InvalidEnumValue, conversion_error::IntConversionError,
                                conversion_error::InvalidBool, conversion_error::UnexpectedValue> {
 public:
  using VariantError::VariantError;
  using EmptySlice = conversion_error::EmptySlice;
  using InvalidLengthOfSlice = conversion_error::InvalidLengthOfSlice;
  using BadAlignment = conversion_error::BadAlignment;
  using SizeOfTypeTooLarge = conversion_error::SizeOfTypeTooLarge;
  using UndersizedSlice = conversion_error::UndersizedSlice;
  using InvalidUTF8 = conversion_error::InvalidUTF8;
  using InvalidEnumValue = conversion_error::InvalidEnumValue;
  using IntConversionError = conversion_error::IntConversionError;
  using InvalidBool = conversion_error::InvalidBool;
  using UnexpectedValue = conversion_error::UnexpectedValue;

  friend bool operator==(const ConversionError& a, const ConversionError& b) { return a.same_value(b); }
};

// Reading through a C pointer.
class ExtractionError : public core::VariantError<ExtractionError, extraction_error::InvalidLengthForNullPointer,
                                                  extraction_error::TooManyItems> {
 public:
  using VariantError::VariantError;
  using InvalidLengthForNullPointer = extraction_error::InvalidLengthForNullPointer;
  using TooManyItems = extraction_error::TooManyItems;
  friend bool operator==(const ExtractionError& a, const ExtractionError& b) { return a.same_value(b); }
};

// Writing through a C pointer.
class InsertionError : public core::VariantError<InsertionError, insertion_error::DestinationTooSmall,
                                                 insertion_error::NullDestination> {
 public:
  using VariantError::VariantError;
  using DestinationTooSmall = insertion_error::DestinationTooSmall;
  using NullDestination = insertion_error::NullDestination;
  friend bool operator==(const InsertionError& a, const InsertionError& b) { return a.same_value(b); }
};

}  // namespace quillon::support
