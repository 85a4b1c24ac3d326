#pragma once
// The small checks the response deserializers run over one tokenizer step,
// and the skipping of a value they do not know. Each check passes an error
// in the step through unchanged.

#include "sdk/codec/json/token.hpp"
#include "sdk/types/date_time.hpp"

#include <cstddef>
#include <expected>
#include <optional>

namespace quillon::sdk::json {

// A token stream with one token of look-ahead, as the deserializers walk it.
class PeekableTokens {
 public:
  explicit PeekableTokens(std::string_view input) : tokens_(input) {}
  Step next();
  const Step& peek();

 private:
  JsonTokenIterator tokens_;
  std::optional<Step> peeked_;
};

namespace token {

std::expected<void, DeserializeError> expect_start_object(const Step& step);
// No number for null; a string may hold "NaN", "Infinity" or "-Infinity".
std::expected<std::optional<Number>, DeserializeError> expect_number_or_null(const Step& step);
std::expected<std::optional<DateTime>, DeserializeError> expect_timestamp_or_null(const Step& step,
                                                                                  TimestampFormat format);
// With depth 0, skips one whole value (a key before it included). Nesting
// is counted, not recursed, so a deep body cannot exhaust the stack.
std::expected<void, DeserializeError> skip_inner(std::size_t depth, PeekableTokens& tokens);

}  // namespace token

}  // namespace quillon::sdk::json
