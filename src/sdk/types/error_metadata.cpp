/*
 * Holds the service's error details (code, message, named extras) and three error types for failed
 * serialization, request building and number conversion. Each error type is a kind tag plus the
 * data for that kind: a static factory sets both together, and `display`, `debug` and `source`
 * later pick the member to read by the tag or by whether it is set. Display texts leave out the
 * source's text, because `write_err` adds it by following `source`.
 */
#include "sdk/types/error_metadata.hpp"

#include "sdk/types/primitive.hpp"

namespace quillon::sdk {

namespace metadata {

Builder& Builder::code(std::string_view text) {
  code_ = std::string(text);
  return *this;
}

Builder& Builder::message(std::string_view text) {
  message_ = std::string(text);
  return *this;
}

// The key is kept as a view, so the characters behind `static_name` must outlive the builder and
// each ErrorMetadata built from it; the value is copied. A second call with the same name replaces
// the value.
Builder& Builder::custom(std::string_view static_name, std::string_view text) {
  if (!extras_) extras_.emplace();
  (*extras_)[static_name] = std::string(text);
  return *this;
}

// Copies instead of moving, so the builder can be changed and built from again.
ErrorMetadata Builder::build() const {
  ErrorMetadata m;
  m.code_ = code_;
  m.message_ = message_;
  m.extras_ = extras_;
  return m;
}

}  // namespace metadata

// The view points into this object's string and must not outlive it. A code set to empty text
// still counts as present.
std::optional<std::string_view> ErrorMetadata::code() const noexcept {
  if (code_) return std::string_view(*code_);
  return std::nullopt;
}

std::optional<std::string_view> ErrorMetadata::message() const noexcept {
  if (message_) return std::string_view(*message_);
  return std::nullopt;
}

std::optional<std::string_view> ErrorMetadata::extra(std::string_view name) const noexcept {
  if (!extras_) return std::nullopt;
  auto it = extras_->find(name);
  if (it == extras_->end()) return std::nullopt;
  return std::string_view(it->second);
}

// Only what is set appears: a lone code X gives `Error { code: "X" }`, and nothing set gives just
// `Error`. Extras come from an unordered map, so their order is not fixed.
void ErrorMetadata::display(Formatter& f) const {
  auto s = f.debug_struct("Error");
  if (code_) s.field("code", *code_);
  if (message_) s.field("message", *message_);
  if (extras_) {
    for (const auto& [name, value] : *extras_) s.field(name, value);
  }
  s.finish();
}

std::string ErrorMetadata::to_string() const {
  std::string out;
  Formatter f(out);
  display(f);
  return out;
}

// Unlike `display`, this keeps all three fields, so with only a code X the text is `ErrorMetadata
// { code: Some("X"), message: None, extras: None }`.
void ErrorMetadata::debug(Formatter& f) const {
  struct Extras {
    const std::unordered_map<std::string_view, std::string>& map;
    void debug(Formatter& f) const {
      auto m = f.debug_map();
      for (const auto& [k, v] : map) m.entry(k, v);
      m.finish();
    }
  };
  auto s = f.debug_struct("ErrorMetadata");
  s.field("code", code_).field("message", message_);
  if (extras_) {
    // The wrapper goes inside an optional so that `write_debug` adds the `Some(...)` itself.
    s.field("extras", std::optional<Extras>(Extras{*extras_}));
  } else {
    s.field("extras", std::optional<Extras>());
  }
  s.finish();
}

SerializationError SerializationError::cannot_serialize_unknown_variant(std::string_view union_name) {
  SerializationError e(Kind::CannotSerializeUnknownVariant);
  e.union_ = union_name;
  return e;
}

SerializationError SerializationError::date_time_format_error(DateTimeFormatError cause) {
  SerializationError e(Kind::DateTimeFormatError);
  e.cause_ = std::move(cause);
  return e;
}

void SerializationError::display(Formatter& f) const {
  if (kind_ == Kind::DateTimeFormatError) {
    f.write("failed to serialize timestamp");
    return;
  }
  f.write_fmt(
      "Cannot serialize `{}::Unknown`. Unknown union variants cannot be serialized. This can occur when "
      "round-tripping a response from the server that was not recognized by the SDK. Consider upgrading to the "
      "latest version of the SDK.",
      union_);
}

void SerializationError::debug(Formatter& f) const {
  // As a local class of a member function, the view may read the private members. It makes the
  // kind print as a nested value of the `kind` field.
  struct KindView {
    const SerializationError& e;
    void debug(Formatter& f) const {
      if (e.kind_ == Kind::DateTimeFormatError) {
        f.debug_struct("DateTimeFormatError").field("cause", *e.cause_).finish();
      } else {
        f.debug_struct("CannotSerializeUnknownVariant").field("union", e.union_).finish();
      }
    }
  };
  f.debug_struct("SerializationError").field("kind", KindView{*this}).finish();
}

// Points into this error, so the result is valid only while the error lives. An unknown variant
// has no cause and ends the chain.
const Error* SerializationError::source() const {
  return cause_ ? &*cause_ : nullptr;
}

BuildError BuildError::invalid_field(std::string_view field, std::string details) {
  BuildError e(Kind::InvalidField);
  e.field_ = field;
  e.details_ = std::move(details);
  return e;
}

BuildError BuildError::missing_field(std::string_view field, std::string_view details) {
  BuildError e(Kind::MissingField);
  e.field_ = field;
  e.details_ = std::string(details);
  return e;
}

BuildError BuildError::serialization(SerializationError error) {
  BuildError e(Kind::SerializationError);
  e.serialization_ = std::move(error);
  return e;
}

// The box has to hold an error, because the debug form dereferences it.
BuildError BuildError::other(BoxError error) {
  BuildError e(Kind::Other);
  e.other_ = std::move(error);
  return e;
}

// A timestamp failure wrapped by `serialization` reads through `write_err` as "failed to serialize
// input: failed to serialize timestamp: " and then the cause's text. A kind without a case here
// would display as nothing.
void BuildError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidField: f.write_fmt("invalid field in input: {} (details: {})", field_, details_); return;
    case Kind::MissingField: f.write_fmt("{} was missing: {}", field_, details_); return;
    case Kind::SerializationError: f.write("failed to serialize input"); return;
    case Kind::Other: f.write("error during request construction"); return;
  }
}

void BuildError::debug(Formatter& f) const {
  struct KindView {
    const BuildError& e;
    void debug(Formatter& f) const {
      switch (e.kind_) {
        case Kind::InvalidField:
        case Kind::MissingField:
          f.debug_struct(e.kind_ == Kind::InvalidField ? "InvalidField" : "MissingField")
              .field("field", e.field_)
              .field("details", e.details_)
              .finish();
          return;
        case Kind::SerializationError: f.debug_tuple("SerializationError").field(*e.serialization_).finish(); return;
        case Kind::Other: f.debug_tuple("Other").field(e.other_).finish(); return;
      }
    }
  };
  f.debug_struct("BuildError").field("kind", KindView{*this}).finish();
}

const Error* BuildError::source() const {
  // The nested error is stored by value and so needs its own branch. For the two field kinds
  // `other_` was never filled, and the line below returns null.
  if (kind_ == Kind::SerializationError) return &*serialization_;
  return other_.get();
}

TryFromNumberError TryFromNumberError::outside_integer_range(IntegerRangeError error) {
  TryFromNumberError e(Kind::OutsideIntegerRange);
  e.range_ = error;
  return e;
}

// Unsigned values have their own member, so those above the signed 64-bit maximum keep their
// value. An example of a lossy one is 9007199254740993 (2^53 + 1), which no double holds exactly.
TryFromNumberError TryFromNumberError::u64_to_float_lossy(std::uint64_t value) {
  TryFromNumberError e(Kind::U64ToFloatLossyConversion);
  e.unsigned_ = value;
  return e;
}

TryFromNumberError TryFromNumberError::i64_to_float_lossy(std::int64_t value) {
  TryFromNumberError e(Kind::I64ToFloatLossyConversion);
  e.signed_ = value;
  return e;
}

TryFromNumberError TryFromNumberError::f64_to_f32_lossy(double value) {
  TryFromNumberError e(Kind::F64ToF32LossyConversion);
  e.float_ = value;
  return e;
}

// Shares `float_` with the f64 to f32 case; only the kind tells the two apart.
TryFromNumberError TryFromNumberError::float_to_integer_lossy(double value) {
  TryFromNumberError e(Kind::FloatToIntegerLossyConversion);
  e.float_ = value;
  return e;
}

TryFromNumberError TryFromNumberError::negative_to_unsigned_lossy(std::int64_t value) {
  TryFromNumberError e(Kind::NegativeToUnsignedLossyConversion);
  e.signed_ = value;
  return e;
}

// Each case must read the member its factory filled, since the others keep no value for that kind.
// The range case leaves its details to the source error.
void TryFromNumberError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::OutsideIntegerRange: f.write("integer too large"); return;
    case Kind::U64ToFloatLossyConversion:
      f.write_fmt("cannot convert {}u64 into a floating point type without precision loss", unsigned_);
      return;
    case Kind::I64ToFloatLossyConversion:
      f.write_fmt("cannot convert {}i64 into a floating point type without precision loss", signed_);
      return;
    case Kind::F64ToF32LossyConversion:
      f.write_fmt("will not attempt to convert {}f64 into a f32", primitive::plain_decimal(float_));
      return;
    case Kind::FloatToIntegerLossyConversion:
      f.write_fmt("cannot convert floating point number {} into an integer", primitive::plain_decimal(float_));
      return;
    case Kind::NegativeToUnsignedLossyConversion:
      f.write_fmt("cannot convert negative integer {} into an unsigned integer type", signed_);
      return;
  }
}

void TryFromNumberError::debug(Formatter& f) const {
  struct KindView {
    const TryFromNumberError& e;
    void debug(Formatter& f) const {
      switch (e.kind_) {
        case Kind::OutsideIntegerRange: f.debug_tuple("OutsideIntegerRange").field(e.range_).finish(); return;
        case Kind::U64ToFloatLossyConversion:
          f.debug_tuple("U64ToFloatLossyConversion").field(e.unsigned_).finish();
          return;
        case Kind::I64ToFloatLossyConversion:
          f.debug_tuple("I64ToFloatLossyConversion").field(e.signed_).finish();
          return;
        // Floats take the `write_float_debug` path here, while `display` formats them with
        // `primitive::plain_decimal`, so the two texts need not match.
        case Kind::F64ToF32LossyConversion: f.debug_tuple("F64ToF32LossyConversion").field(e.float_).finish(); return;
        case Kind::FloatToIntegerLossyConversion:
          f.debug_tuple("FloatToIntegerLossyConversion").field(e.float_).finish();
          return;
        case Kind::NegativeToUnsignedLossyConversion:
          f.debug_tuple("NegativeToUnsignedLossyConversion").field(e.signed_).finish();
          return;
      }
    }
  };
  f.debug_struct("TryFromNumberError").field("kind", KindView{*this}).finish();
}

const Error* TryFromNumberError::source() const {
  // `range_` exists whatever the kind, so the tag has to be tested; its address alone would give
  // each conversion error a source.
  return kind_ == Kind::OutsideIntegerRange ? &range_ : nullptr;
}

}  // namespace quillon::sdk
