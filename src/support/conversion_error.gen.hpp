// clang-format off
// Generated from src/support/conversion_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by conversion_error.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

namespace quillon::support::conversion_error {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct EmptySlice {
  static constexpr ::quillon::core::ErrorCase row{"EmptySlice", "Empty slice is not allowed.", false, false};
  friend bool operator==(const EmptySlice&, const EmptySlice&) = default;
};
struct InvalidLengthOfSlice {
#line 6 "src/support/conversion_error.def"
  std::size_t expected; std::size_t actual;
#line 27 "src/support/conversion_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidLengthOfSlice", "Invalid length of slice. Expect {} bytes, but got {} bytes.", false, false};
  auto fields() const { return std::tie(expected, actual); }
  friend bool operator==(const InvalidLengthOfSlice&, const InvalidLengthOfSlice&) = default;
};
struct BadAlignment {
#line 7 "src/support/conversion_error.def"
  std::size_t alignment;
#line 35 "src/support/conversion_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BadAlignment", "Bad alignment, expect alignment of {}.", false, false};
  auto fields() const { return std::tie(alignment); }
  friend bool operator==(const BadAlignment&, const BadAlignment&) = default;
};
struct UndersizedSlice {
  static constexpr ::quillon::core::ErrorCase row{"UndersizedSlice", "Slice too short for given variable length type", false, false};
  friend bool operator==(const UndersizedSlice&, const UndersizedSlice&) = default;
};
struct InvalidUTF8 {
  static constexpr ::quillon::core::ErrorCase row{"InvalidUTF8", "Bytes are invalid UTF8", false, false};
  friend bool operator==(const InvalidUTF8&, const InvalidUTF8&) = default;
};
struct InvalidEnumValue {
#line 10 "src/support/conversion_error.def"
  std::uint32_t value; std::string enum_name;
#line 51 "src/support/conversion_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidEnumValue", "Invalid numerical value of {} for enum {}", false, false};
  auto fields() const { return std::tie(value, enum_name); }
  friend bool operator==(const InvalidEnumValue&, const InvalidEnumValue&) = default;
};
struct IntConversionError {
  static constexpr ::quillon::core::ErrorCase row{"IntConversionError", "Invalid integer conversion", false, false};
  friend bool operator==(const IntConversionError&, const IntConversionError&) = default;
};
struct InvalidBool {
#line 12 "src/support/conversion_error.def"
  std::uint8_t value;
#line 63 "src/support/conversion_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidBool", "Invalid byte pattern for boolean value: {}", false, false};
  auto fields() const { return std::tie(value); }
  friend bool operator==(const InvalidBool&, const InvalidBool&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::conversion_error
#line 14 "src/support/conversion_error.def"
extern template struct quillon::core::ErrorBodies<quillon::support::ConversionError>;
#line 75 "src/support/conversion_error.gen.hpp"

namespace quillon::support::extraction_error {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct InvalidLengthForNullPointer {
#line 16 "src/support/conversion_error.def"
  std::size_t count;
#line 88 "src/support/conversion_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidLengthForNullPointer", "Length for null pointer is expected to be 0. Found `{}`", false, false};
  auto fields() const { return std::tie(count); }
  friend bool operator==(const InvalidLengthForNullPointer&, const InvalidLengthForNullPointer&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::extraction_error
#line 18 "src/support/conversion_error.def"
extern template struct quillon::core::ErrorBodies<quillon::support::ExtractionError>;
#line 100 "src/support/conversion_error.gen.hpp"

namespace quillon::support::insertion_error {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct DestinationTooSmall {
#line 20 "src/support/conversion_error.def"
  std::size_t capacity; std::size_t data_length;
#line 113 "src/support/conversion_error.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DestinationTooSmall", "Passed buffer of size `{}` is smaller than the size of data to write `{}`", false, false};
  auto fields() const { return std::tie(capacity, data_length); }
  friend bool operator==(const DestinationTooSmall&, const DestinationTooSmall&) = default;
};
struct NullDestination {
  static constexpr ::quillon::core::ErrorCase row{"NullDestination", "Pointer is expected to be non-null to insert data. Found Null", false, false};
  friend bool operator==(const NullDestination&, const NullDestination&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::insertion_error
#line 23 "src/support/conversion_error.def"
extern template struct quillon::core::ErrorBodies<quillon::support::InsertionError>;
#line 129 "src/support/conversion_error.gen.hpp"

