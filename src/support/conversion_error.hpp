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

struct EmptySlice {
  static constexpr ErrorCase row{"EmptySlice", "Empty slice is not allowed.", false, false};
  friend bool operator==(const EmptySlice&, const EmptySlice&) = default;
};
struct InvalidLengthOfSlice {
  std::size_t expected;
  std::size_t actual;
  static constexpr ErrorCase row{"InvalidLengthOfSlice", "Invalid length of slice. Expect {} bytes, but got {} bytes.",
                                 false, false};
  auto fields() const { return std::tie(expected, actual); }
  friend bool operator==(const InvalidLengthOfSlice&, const InvalidLengthOfSlice&) = default;
};
struct BadAlignment {
  std::size_t alignment;
  static constexpr ErrorCase row{"BadAlignment", "Bad alignment, expect alignment of {}.", false, false};
  auto fields() const { return std::tie(alignment); }
  friend bool operator==(const BadAlignment&, const BadAlignment&) = default;
};
struct SizeOfTypeTooLarge {
  std::size_t size;
  static constexpr ErrorCase row{"SizeOfTypeTooLarge", "Size of type {} is larger than isize::MAX: {}", false, false};
  auto fields() const { return std::tie(size); }
  std::string text() const { return core::format_error_text(row.text, size, kMaxSignedSize); }
  friend bool operator==(const SizeOfTypeTooLarge&, const SizeOfTypeTooLarge&) = default;
};
struct UndersizedSlice {
  static constexpr ErrorCase row{"UndersizedSlice", "Slice too short for given variable length type", false, false};
  friend bool operator==(const UndersizedSlice&, const UndersizedSlice&) = default;
};
struct InvalidUTF8 {
  static constexpr ErrorCase row{"InvalidUTF8", "Bytes are invalid UTF8", false, false};
  friend bool operator==(const InvalidUTF8&, const InvalidUTF8&) = default;
};
struct InvalidEnumValue {
  std::uint32_t value;
  std::string enum_name;
  static constexpr ErrorCase row{"InvalidEnumValue", "Invalid numerical value of {} for enum {}", false, false};
  auto fields() const { return std::tie(value, enum_name); }
  friend bool operator==(const InvalidEnumValue&, const InvalidEnumValue&) = default;
};
struct IntConversionError {
  static constexpr ErrorCase row{"IntConversionError", "Invalid integer conversion", false, false};
  friend bool operator==(const IntConversionError&, const IntConversionError&) = default;
};
struct InvalidBool {
  std::uint8_t value;
  static constexpr ErrorCase row{"InvalidBool", "Invalid byte pattern for boolean value: {}", false, false};
  auto fields() const { return std::tie(value); }
  friend bool operator==(const InvalidBool&, const InvalidBool&) = default;
};
struct UnexpectedValue : core::BoxedInner {
  static constexpr ErrorCase row{"UnexpectedValue", "Found an unexpected value when converting types: {}", false,
                                 false};
  const core::QuillonInnerError* source() const { return error.get(); }
  std::string text() const { return core::format_error_text(row.text, inner().to_string()); }
  friend bool operator==(const UnexpectedValue& a, const UnexpectedValue& b) { return a.error == b.error; }
};

}  // namespace conversion_error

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

namespace extraction_error {
using core::ErrorCase;

struct InvalidLengthForNullPointer {
  std::size_t count;
  static constexpr ErrorCase row{"InvalidLengthForNullPointer",
                                 "Length for null pointer is expected to be 0. Found `{}`", false, false};
  auto fields() const { return std::tie(count); }
  friend bool operator==(const InvalidLengthForNullPointer&, const InvalidLengthForNullPointer&) = default;
};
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

// Reading through a C pointer.
class ExtractionError : public core::VariantError<ExtractionError, extraction_error::InvalidLengthForNullPointer,
                                                  extraction_error::TooManyItems> {
 public:
  using VariantError::VariantError;
  using InvalidLengthForNullPointer = extraction_error::InvalidLengthForNullPointer;
  using TooManyItems = extraction_error::TooManyItems;
  friend bool operator==(const ExtractionError& a, const ExtractionError& b) { return a.same_value(b); }
};

namespace insertion_error {
using core::ErrorCase;

struct DestinationTooSmall {
  std::size_t capacity;
  std::size_t data_length;
  static constexpr ErrorCase row{
      "DestinationTooSmall", "Passed buffer of size `{}` is smaller than the size of data to write `{}`", false, false};
  auto fields() const { return std::tie(capacity, data_length); }
  friend bool operator==(const DestinationTooSmall&, const DestinationTooSmall&) = default;
};
struct NullDestination {
  static constexpr ErrorCase row{"NullDestination", "Pointer is expected to be non-null to insert data. Found Null",
                                 false, false};
  friend bool operator==(const NullDestination&, const NullDestination&) = default;
};

}  // namespace insertion_error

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

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::support::ConversionError>;
extern template struct quillon::core::ErrorBodies<quillon::support::ExtractionError>;
extern template struct quillon::core::ErrorBodies<quillon::support::InsertionError>;
