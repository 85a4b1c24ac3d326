#include "sdk/credential_sources/json_credentials.hpp"

#include "sdk/codec/json/token_checks.hpp"
#include "sdk/types/date_time.hpp"

#include <array>
#include <optional>

namespace quillon::sdk::json_credentials {

void InvalidJsonCredentials::display(Formatter& f) const {
  switch (kind_) {
    case Kind::JsonError:
      f.write("invalid JSON in response: ");
      cause_->display(f);
      return;
    case Kind::MissingField: f.write_fmt("Expected field `{}` in response but it was missing", field_); return;
    case Kind::InvalidField:
      f.write_fmt("Invalid field in response: `{}`. ", field_);
      cause_->display(f);
      return;
    case Kind::Other: f.write(message_.view()); return;
  }
}

void InvalidJsonCredentials::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::JsonError: f.debug_tuple("JsonError").field(cause_).finish(); return;
    case Kind::MissingField: f.debug_tuple("MissingField").field(field_).finish(); return;
    case Kind::InvalidField:
      f.debug_struct("InvalidField").field("field", field_).field("err", cause_).finish();
      return;
    case Kind::Other: f.debug_tuple("Other").field(message_.view()).finish(); return;
  }
}

void RefreshableCredentials::debug(Formatter& f) const {
  f.debug_struct("Refreshable")
      .field("access_key_id", access_key_id)
      .field("secret_access_key", std::string_view("** redacted **"))
      .field("session_token", std::string_view("** redacted **"))
      .field("expiration", DateTime::from(expiration))
      .finish();
}

void CodedError::debug(Formatter& f) const {
  f.debug_struct("CodedError").field("code", code).field("message", message).finish();
}

std::expected<void, InvalidJsonCredentials> json_parse_loop(std::string_view input, const MemberHandler& handler) {
  json::PeekableTokens tokens(input);
  json::Step first = tokens.next();
  if (!first) return std::unexpected(InvalidJsonCredentials::json_error(std::move(first.error())));
  if (!*first || (*first)->kind() != json::Token::Kind::StartObject) {
    return std::unexpected(
        InvalidJsonCredentials::json_error(box_error(TextError(CowStr("expected a JSON document starting with `{`")))));
  }
  for (;;) {
    json::Step step = tokens.next();
    if (!step) return std::unexpected(InvalidJsonCredentials::json_error(std::move(step.error())));
    // Inside an object only keys, the closing brace, errors or the end of
    // the input come; the input must not end here.
    if (!*step) {
      return std::unexpected(
          InvalidJsonCredentials::json_error(json::DeserializeError::unexpected_eos().with_offset(input.size())));
    }
    if ((*step)->kind() == json::Token::Kind::EndObject) break;
    const json::Token key = **step;
    const json::Step& value = tokens.peek();
    if (value && *value) {
      auto name = key.text().to_unescaped();
      if (!name) return std::unexpected(InvalidJsonCredentials::json_error(std::move(name.error())));
      if (auto handled = handler(name->view(), **value); !handled) return handled;
    }
    if (auto skipped = json::token::skip_inner(0, tokens); !skipped) {
      return std::unexpected(InvalidJsonCredentials::json_error(std::move(skipped.error())));
    }
  }
  json::Step after = tokens.next();
  if (!after || *after)
    return std::unexpected(InvalidJsonCredentials::other("found more JSON tokens after completing parsing"));
  return {};
}

namespace {

enum Member : std::size_t { Code, AccessKeyId, SecretAccessKey, Token, Expiration, Message, kMemberCount };
constexpr std::array<std::string_view, kMemberCount> kMemberNames = {"Code",  "AccessKeyId", "SecretAccessKey",
                                                                     "Token", "Expiration",  "Message"};

// What the walk stores: the decoded value of each recognised member, and
// for "Code" whether it was written without escapes (only such a code can
// be the success value).
struct Members {
  std::array<std::optional<support::SecretString>, kMemberCount> values;
  bool code_escaped = false;
  std::string text(Member m) const { return std::string(values[m]->inner_secret()); }
};

}  // namespace

bool names_match(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::expected<CredentialsDocument, InvalidJsonCredentials> parse_json_credentials(std::string_view body) {
  Members found;
  auto walked = json_parse_loop(
      body, [&](std::string_view name, const json::Token& value) -> std::expected<void, InvalidJsonCredentials> {
        if (value.kind() != json::Token::Kind::ValueString) return {};
        for (std::size_t m = 0; m < kMemberCount; ++m) {
          if (!names_match(name, kMemberNames[m])) continue;
          auto decoded = value.text().to_unescaped();
          if (!decoded) return std::unexpected(InvalidJsonCredentials::json_error(std::move(decoded.error())));
          // Every value passes through a wiped buffer: the secret key and the
          // session token are among them, and so is a decoded copy's storage.
          found.values[m] = support::SecretString(std::move(*decoded).into_owned());
          if (m == Code) found.code_escaped = value.text().as_escaped_str().find('\\') != std::string_view::npos;
          return {};
        }
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));

  const auto& code = found.values[Code];
  if (code && (found.code_escaped || code->inner_secret() != "Success")) {
    return CodedError{found.text(Code), found.values[Message] ? found.text(Message) : std::string("no message")};
  }
  for (Member m : {AccessKeyId, SecretAccessKey, Token, Expiration}) {
    if (!found.values[m]) return std::unexpected(InvalidJsonCredentials::missing_field(kMemberNames[m]));
  }
  auto when = DateTime::from_str(found.values[Expiration]->inner_secret(), TimestampFormat::Rfc3339);
  if (!when) {
    return std::unexpected(
        InvalidJsonCredentials::invalid_field(kMemberNames[Expiration], box_error(std::move(when.error()))));
  }
  auto expiration = when->to_system_time();
  if (!expiration) {
    return std::unexpected(
        InvalidJsonCredentials::other("credential expiration time cannot be represented by a SystemTime"));
  }
  return RefreshableCredentials{found.text(AccessKeyId), std::move(*found.values[SecretAccessKey]),
                                std::move(*found.values[Token]), *expiration};
}

}  // namespace quillon::sdk::json_credentials
