// Arbitrary bytes as a JSON response body: the tokenizer, string unescaping,
// the token checks and value skipping. Nothing may crash, read out of
// bounds, loop, or hand out a token past an error.

#include "sdk/codec/json/token.hpp"
#include "sdk/codec/json/token_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon::sdk;
  using namespace quillon::sdk::json;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  JsonTokenIterator tokens = json_token_iter(input);
  bool failed = false;
  for (std::size_t guard = 0; guard <= size + 1; ++guard) {
    Step step = tokens.next();
    if (failed && !(step && !*step)) __builtin_trap();  // finished after an error
    if (!step) {
      failed = true;
      (void)display_string(step.error());
      continue;
    }
    if (!*step) break;
    const Token& t = **step;
    if (t.offset().value >= size) __builtin_trap();
    if (t.kind() == Token::Kind::ObjectKey || t.kind() == Token::Kind::ValueString) {
      auto text = t.text().to_unescaped();
      if (!text) (void)display_string(text.error());
    }
    (void)token::expect_number_or_null(step);
    (void)token::expect_timestamp_or_null(step, TimestampFormat::EpochSeconds);
    (void)token::expect_timestamp_or_null(step, TimestampFormat::Rfc3339);
  }

  PeekableTokens peekable(input);
  for (std::size_t guard = 0; guard <= size + 1; ++guard) {
    if (!token::skip_inner(0, peekable)) break;
  }
  return 0;
}
