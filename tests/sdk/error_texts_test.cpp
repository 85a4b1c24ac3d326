// Error metadata, the error-chain writer and the request-construction and
// number-conversion errors.

#include "sdk/types/error_metadata.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quillon::sdk {
namespace {

// Pins the texts that errors show, in two forms: the display form, which is the error's own short
// message, and the debug form, which spells out kinds and nested values. Errors are built through
// their factory functions or the metadata builder, then rendered by display_string, debug_string,
// write_err or DisplayErrorContext. Sources are checked apart from the texts, since a display text
// leaves out the cause that write_err would append.
TEST(ErrorMetadata, BuilderKeepsTheLastValuePerName) {
  auto builder = ErrorMetadata::builder();
  builder.code("Throttling").message("slow down").custom("request_id", "a").custom("request_id", "b");
  builder.custom("host_id", "h");
  const ErrorMetadata m = builder.build();
  EXPECT_EQ(m.code(), "Throttling");
  EXPECT_EQ(m.message(), "slow down");
  EXPECT_EQ(m.extra("request_id"), "b");
  EXPECT_EQ(m.extra("host_id"), "h");
  EXPECT_EQ(m.extra("other"), std::nullopt);
  const std::string text = m.to_string();
  EXPECT_TRUE(text.starts_with(R"(Error { code: "Throttling", message: "slow down", )")) << text;
  // The two extras are searched for one by one, so their order in the text is left open.
  EXPECT_NE(text.find(R"(request_id: "b")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(host_id: "h")"), std::string::npos) << text;
}

TEST(ErrorMetadata, DisplayShowsOnlyPresentFields) {
  // Quotes inside a value come out escaped, and fields that were not set leave no trace.
  EXPECT_EQ(ErrorMetadata::builder().message("m \"q\"").build().to_string(), R"(Error { message: "m \"q\"" })");
  EXPECT_EQ(ErrorMetadata::builder().code("C").message("M").build().to_string(),
            R"(Error { code: "C", message: "M" })");
  // With nothing set even the braces go.
  EXPECT_EQ(ErrorMetadata().to_string(), "Error");
  // The debug form keeps all three fields and writes None for an absent one.
  EXPECT_EQ(debug_string(ErrorMetadata::builder().code("C").build()),
            R"(ErrorMetadata { code: Some("C"), message: None, extras: None })");
  EXPECT_EQ(debug_string(ErrorMetadata::builder().custom("k", "v").build()),
            R"(ErrorMetadata { code: None, message: None, extras: Some({"k": "v"}) })");
}

TEST(ErrorChain, WriteErrJoinsTheSourceChainAndTheContextAddsTheDebugForm) {
  // Three errors deep: the build error holds a serialization error, which holds the date-time
  // error.
  const BuildError two_levels =
      BuildError::serialization(SerializationError::date_time_format_error(DateTimeFormatError::out_of_range("x")));
  std::string chain;
  Formatter f(chain);
  write_err(f, two_levels);
  EXPECT_EQ(chain,
            "failed to serialize input: failed to serialize timestamp: date-time cannot be formatted since it is out "
            "of range: x");
  // The context is the joined chain, then the debug form of the outermost error in parentheses;
  // that form already nests its causes, so they are not appended again.
  EXPECT_EQ(DisplayErrorContext(two_levels).to_string(),
            chain +
                " (BuildError { kind: SerializationError(SerializationError { kind: DateTimeFormatError { cause: "
                "DateTimeFormatError { kind: OutOfRange(\"x\") } } }) })");
  // An error without a source gives a chain of one text.
  const TextError alone("A");
  EXPECT_EQ(DisplayErrorContext(alone).to_string(), R"(A ("A"))");
}

TEST(BuildErrors, TextsOfEveryCase) {
  // display holds the error's own text without its cause, so the boxed "boom" shows up in debug
  // only.
  const struct {
    BuildError e;
    const char* display;
    const char* debug;
    bool has_source;
  } cases[] = {
      {BuildError::invalid_field("region", "bad value"), "invalid field in input: region (details: bad value)",
       R"(BuildError { kind: InvalidField { field: "region", details: "bad value" } })", false},
      {BuildError::missing_field("region", "cannot be empty"), "region was missing: cannot be empty",
       R"(BuildError { kind: MissingField { field: "region", details: "cannot be empty" } })", false},
      {BuildError::serialization(SerializationError::cannot_serialize_unknown_variant("Choice")),
       "failed to serialize input",
       R"(BuildError { kind: SerializationError(SerializationError { kind: CannotSerializeUnknownVariant { union: "Choice" } }) })",
       true},
      {BuildError::other(box_error(TextError("boom"))), "error during request construction",
       R"(BuildError { kind: Other("boom") })", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_string(c.e), c.display);
    EXPECT_EQ(debug_string(c.e), c.debug);
    EXPECT_EQ(c.e.source() != nullptr, c.has_source) << c.display;
  }
  EXPECT_EQ(display_string(SerializationError::cannot_serialize_unknown_variant("Choice")),
            "Cannot serialize `Choice::Unknown`. Unknown union variants cannot be serialized. This can occur when "
            "round-tripping a response from the server that was not recognized by the SDK. Consider upgrading to the "
            "latest version of the SDK.");
}

TEST(TryFromNumberErrors, TextsWithTypeSuffixesAndPlainFloats) {
  // Display writes floats without an exponent and drops a zero fraction: 1e21 becomes a 1 with 21
  // zeros, 1e-7 becomes 0.0000001 and 2.0 becomes 2. Debug keeps 1e21, 1e-7 and 2.0. The integer
  // -9007199254740993 is -(2^53 + 1), which a double cannot hold exactly.
  const struct {
    TryFromNumberError e;
    const char* display;
    const char* debug;
  } cases[] = {
      {TryFromNumberError::outside_integer_range(IntegerRangeError()), "integer too large",
       "TryFromNumberError { kind: OutsideIntegerRange(IntegerRangeError) }"},
      {TryFromNumberError::u64_to_float_lossy(std::numeric_limits<std::uint64_t>::max()),
       "cannot convert 18446744073709551615u64 into a floating point type without precision loss",
       "TryFromNumberError { kind: U64ToFloatLossyConversion(18446744073709551615) }"},
      {TryFromNumberError::i64_to_float_lossy(-9007199254740993),
       "cannot convert -9007199254740993i64 into a floating point type without precision loss",
       "TryFromNumberError { kind: I64ToFloatLossyConversion(-9007199254740993) }"},
      {TryFromNumberError::f64_to_f32_lossy(1e21), "will not attempt to convert 1000000000000000000000f64 into a f32",
       "TryFromNumberError { kind: F64ToF32LossyConversion(1e21) }"},
      {TryFromNumberError::float_to_integer_lossy(1.5), "cannot convert floating point number 1.5 into an integer",
       "TryFromNumberError { kind: FloatToIntegerLossyConversion(1.5) }"},
      {TryFromNumberError::float_to_integer_lossy(2.0), "cannot convert floating point number 2 into an integer",
       "TryFromNumberError { kind: FloatToIntegerLossyConversion(2.0) }"},
      {TryFromNumberError::float_to_integer_lossy(1e-7),
       "cannot convert floating point number 0.0000001 into an integer",
       "TryFromNumberError { kind: FloatToIntegerLossyConversion(1e-7) }"},
      {TryFromNumberError::negative_to_unsigned_lossy(-3),
       "cannot convert negative integer -3 into an unsigned integer type",
       "TryFromNumberError { kind: NegativeToUnsignedLossyConversion(-3) }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_string(c.e), c.display);
    EXPECT_EQ(debug_string(c.e), c.debug);
  }
  // These checks pick rows by index: row 0 wraps an IntegerRangeError as its source, row 4 is the
  // 1.5 case and has none. Reordering the table means changing them.
  EXPECT_NE(cases[0].e.source(), nullptr);
  EXPECT_EQ(cases[4].e.source(), nullptr);
}

}  // namespace
}  // namespace quillon::sdk
