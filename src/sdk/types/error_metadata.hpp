#pragma once
// What a service says about a failed call (its error code, message and
// extra fields such as the request id), and the error types of request
// construction and number conversion.

#include "sdk/types/date_time.hpp"
#include "sdk/types/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillon::sdk {

class ErrorMetadata;

namespace metadata {

class Builder {
 public:
  Builder& code(std::string_view text);
  Builder& message(std::string_view text);
  // Stores a copy of the text under the static name, replacing an earlier one.
  Builder& custom(std::string_view static_name, std::string_view text);
  ErrorMetadata build() const;

 private:
  friend class sdk::ErrorMetadata;
  std::optional<std::string> code_;
  std::optional<std::string> message_;
  std::optional<std::unordered_map<std::string_view, std::string>> extras_;
};

}  // namespace metadata

class ErrorMetadata {
 public:
  static metadata::Builder builder() { return {}; }

  std::optional<std::string_view> code() const noexcept;
  std::optional<std::string_view> message() const noexcept;
  std::optional<std::string_view> extra(std::string_view name) const noexcept;

  // The record "Error" with code, message and each extra, present ones only.
  void display(Formatter& f) const;
  std::string to_string() const;
  void debug(Formatter& f) const;

 private:
  friend class metadata::Builder;
  std::optional<std::string> code_;
  std::optional<std::string> message_;
  std::optional<std::unordered_map<std::string_view, std::string>> extras_;
};

class SerializationError final : public Error {
 public:
  enum class Kind { CannotSerializeUnknownVariant, DateTimeFormatError };
  static SerializationError cannot_serialize_unknown_variant(std::string_view union_name);
  static SerializationError date_time_format_error(DateTimeFormatError cause);

  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override;

 private:
  explicit SerializationError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string_view union_;
  std::optional<DateTimeFormatError> cause_;
};

class BuildError final : public Error {
 public:
  enum class Kind { InvalidField, MissingField, SerializationError, Other };
  static BuildError invalid_field(std::string_view field, std::string details);
  static BuildError missing_field(std::string_view field, std::string_view details);
  static BuildError serialization(SerializationError error);
  static BuildError other(BoxError error);

  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override;

 private:
  explicit BuildError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string_view field_;
  std::string details_;
  std::optional<SerializationError> serialization_;
  BoxError other_;
};

// A value outside the range of the integer type it is converted to.
class IntegerRangeError final : public Error {
 public:
  void display(Formatter& f) const override { f.write("integer out of range for the target type"); }
  void debug(Formatter& f) const override { f.write("IntegerRangeError"); }
};

class TryFromNumberError final : public Error {
 public:
  enum class Kind {
    OutsideIntegerRange,
    U64ToFloatLossyConversion,
    I64ToFloatLossyConversion,
    F64ToF32LossyConversion,
    FloatToIntegerLossyConversion,
    NegativeToUnsignedLossyConversion,
  };
  static TryFromNumberError outside_integer_range(IntegerRangeError error);
  static TryFromNumberError u64_to_float_lossy(std::uint64_t value);
  static TryFromNumberError i64_to_float_lossy(std::int64_t value);
  static TryFromNumberError f64_to_f32_lossy(double value);
  static TryFromNumberError float_to_integer_lossy(double value);
  static TryFromNumberError negative_to_unsigned_lossy(std::int64_t value);

  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override;

 private:
  explicit TryFromNumberError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint64_t unsigned_ = 0;
  std::int64_t signed_ = 0;
  double float_ = 0;
  IntegerRangeError range_;
};

}  // namespace quillon::sdk
