#include "sdk/service/json_error_metadata.hpp"

#include "sdk/codec/json/token_checks.hpp"

#include <optional>
#include <string>

namespace quillon::sdk::service::json_errors {

using json::DeserializeError;
using json::PeekableTokens;
using json::Step;
using json::Token;

std::string_view sanitize_error_code(std::string_view code) {
  if (auto colon = code.find(':'); colon != std::string_view::npos) code = code.substr(0, colon);
  if (auto hash = code.find('#'); hash != std::string_view::npos) code = code.substr(hash + 1);
  return code;
}

std::expected<metadata::Builder, DeserializeError> parse_error_metadata(std::string_view body,
                                                                        const http::Headers& headers) {
  std::optional<std::string> body_code;
  std::optional<std::string> type;
  std::optional<std::string> message;
  PeekableTokens tokens(body);
  Step first = tokens.next();
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first && (*first)->kind() == Token::Kind::StartObject) {
    for (;;) {
      Step step = tokens.next();
      if (!step) return std::unexpected(std::move(step.error()));
      if (*step && (*step)->kind() == Token::Kind::EndObject) break;
      if (!*step || (*step)->kind() != Token::Kind::ObjectKey) {
        return std::unexpected(DeserializeError::custom("expected object key or end object"));
      }
      const std::string_view key = (*step)->text().as_escaped_str();
      std::optional<std::string>* into = key == "code"                                                   ? &body_code
                                         : key == "__type"                                               ? &type
                                         : key == "message" || key == "Message" || key == "errorMessage" ? &message
                                                                                                         : nullptr;
      const Step& value = tokens.peek();
      if (into != nullptr && value && *value && (*value)->kind() == Token::Kind::ValueString) {
        auto text = (*value)->text().to_unescaped();
        if (!text) return std::unexpected(DeserializeError::unescape_failed(std::move(text.error())));
        *into = std::move(*text).into_owned();
      }
      if (auto skipped = json::token::skip_inner(0, tokens); !skipped) return std::unexpected(skipped.error());
    }
    if (Step rest = tokens.next(); !rest || *rest) {
      return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
    }
  }
  metadata::Builder builder;
  std::optional<std::string> code;
  if (auto header = headers.get("x-oxqn-errortype")) {
    code = std::string(*header);
  } else if (body_code) {
    code = std::move(body_code);
  } else {
    code = std::move(type);
  }
  if (code) builder.code(sanitize_error_code(*code));
  if (message) builder.message(*message);
  return builder;
}

}  // namespace quillon::sdk::service::json_errors
