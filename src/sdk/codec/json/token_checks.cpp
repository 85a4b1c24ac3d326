#include "sdk/codec/json/token_checks.hpp"

#include "sdk/types/primitive.hpp"

#include <cmath>

namespace quillon::sdk::json {

Step PeekableTokens::next() {
  if (peeked_) {
    Step step = std::move(*peeked_);
    peeked_.reset();
    return step;
  }
  return tokens_.next();
}

const Step& PeekableTokens::peek() {
  if (!peeked_) peeked_ = tokens_.next();
  return *peeked_;
}

namespace token {

namespace {

DeserializeError custom_at(CowStr message, const Token& t) {
  return DeserializeError::custom(std::move(message)).with_offset(t.offset().value);
}

}  // namespace

std::expected<void, DeserializeError> expect_start_object(const Step& step) {
  if (!step) return std::unexpected(step.error());
  if (!*step) return std::unexpected(DeserializeError::custom("expected StartObject"));
  if ((*step)->kind() != Token::Kind::StartObject) return std::unexpected(custom_at("expected StartObject", **step));
  return {};
}

std::expected<std::optional<Number>, DeserializeError> expect_number_or_null(const Step& step) {
  if (!step) return std::unexpected(step.error());
  if (*step) {
    const Token& t = **step;
    switch (t.kind()) {
      case Token::Kind::ValueNull: return std::optional<Number>();
      case Token::Kind::ValueNumber: return t.number();
      case Token::Kind::ValueString: {
        auto text = t.text().to_unescaped();
        if (!text) {
          return std::unexpected(DeserializeError::custom_source("expected a valid string, escape was invalid",
                                                                 box_error(std::move(text.error())))
                                     .with_offset(t.offset().value));
        }
        auto value = primitive::parse_f64(text->view());
        if (!value || std::isfinite(*value)) {
          return std::unexpected(custom_at(
              fmt::format("only `Infinity`, `-Infinity`, `NaN` can represent a float as a string but found `{}`",
                          text->view()),
              t));
        }
        return Number::float_(*value);
      }
      default: break;
    }
  }
  return std::unexpected(DeserializeError::custom("expected ValueString, ValueNumber, or ValueNull"));
}

std::expected<std::optional<DateTime>, DeserializeError> expect_timestamp_or_null(const Step& step,
                                                                                  TimestampFormat format) {
  if (format == TimestampFormat::EpochSeconds) {
    auto number = expect_number_or_null(step);
    if (!number) return std::unexpected(std::move(number.error()));
    if (!*number) return std::optional<DateTime>();
    const double secs = (*number)->to_f64();
    if (std::isnan(secs)) return std::unexpected(DeserializeError::custom("NaN is not a valid epoch"));
    if (std::isinf(secs)) return std::unexpected(DeserializeError::custom("infinity is not a valid epoch"));
    return DateTime::from_secs_f64(secs);
  }
  if (!step) return std::unexpected(step.error());
  if (*step && (*step)->kind() == Token::Kind::ValueNull) return std::optional<DateTime>();
  if (*step && (*step)->kind() == Token::Kind::ValueString) {
    auto value = DateTime::from_str((*step)->text().as_escaped_str(), format);
    if (!value) {
      return std::unexpected(
          DeserializeError::custom_source("failed to parse timestamp", box_error(std::move(value.error()))));
    }
    return *value;
  }
  return std::unexpected(DeserializeError::custom("expected ValueString or ValueNull"));
}

std::expected<void, DeserializeError> skip_inner(std::size_t depth, PeekableTokens& tokens) {
  // `open` counts the arrays and objects entered below the call's depth.
  std::size_t open = depth == 0 ? 0 : 1;
  for (;;) {
    Step step = tokens.next();
    if (!step) return std::unexpected(std::move(step.error()));
    if (!*step) return std::unexpected(DeserializeError::custom("expected value"));
    switch ((*step)->kind()) {
      case Token::Kind::StartObject:
      case Token::Kind::StartArray: ++open; break;
      case Token::Kind::EndObject:
      case Token::Kind::EndArray:
        if (open <= 1) return {};
        --open;
        break;
      case Token::Kind::ObjectKey: break;
      default:
        if (open == 0) return {};
        break;
    }
  }
}

}  // namespace token

}  // namespace quillon::sdk::json
