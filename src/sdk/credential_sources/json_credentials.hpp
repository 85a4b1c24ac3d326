#pragma once
// The small JSON document that credential endpoints answer with: either
// temporary credentials or a coded error. `json_parse_loop` walks the
// top-level members of such a document and is shared with other readers of
// the same shape. Secret values are decoded straight into wiped buffers.

#include "sdk/codec/json/token.hpp"
#include "sdk/runtime/sleep.hpp"
#include "sdk/types/error.hpp"
#include "support/secret_vec.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace quillon::sdk::json_credentials {

class InvalidJsonCredentials final : public Error {
 public:
  enum class Kind { JsonError, MissingField, InvalidField, Other };

  static InvalidJsonCredentials json_error(BoxError cause) {
    return InvalidJsonCredentials(Kind::JsonError, {}, {}, std::move(cause));
  }
  static InvalidJsonCredentials json_error(json::DeserializeError e) { return json_error(box_error(std::move(e))); }
  static InvalidJsonCredentials json_error(json::EscapeError e) { return json_error(box_error(std::move(e))); }
  static InvalidJsonCredentials missing_field(std::string_view field) {
    return InvalidJsonCredentials(Kind::MissingField, field, {}, nullptr);
  }
  static InvalidJsonCredentials invalid_field(std::string_view field, BoxError cause) {
    return InvalidJsonCredentials(Kind::InvalidField, field, {}, std::move(cause));
  }
  static InvalidJsonCredentials other(CowStr message) {
    return InvalidJsonCredentials(Kind::Other, {}, std::move(message), nullptr);
  }

  Kind kind() const noexcept { return kind_; }
  std::string_view field() const noexcept { return field_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return cause_.get(); }

 private:
  InvalidJsonCredentials(Kind kind, std::string_view field, CowStr message, BoxError cause)
      : kind_(kind), field_(field), message_(std::move(message)), cause_(std::move(cause)) {}
  Kind kind_;
  std::string_view field_;  // always one of the fixed member names
  CowStr message_;
  BoxError cause_;
};

struct RefreshableCredentials {
  std::string access_key_id;
  support::SecretString secret_access_key;
  support::SecretString session_token;
  SystemTime expiration;
  void debug(Formatter& f) const;
};

struct CodedError {
  std::string code;
  std::string message;
  void debug(Formatter& f) const;
};

using CredentialsDocument = std::variant<RefreshableCredentials, CodedError>;

// Called once per top-level member with the decoded member name and the
// value's first token; the value is skipped afterwards whatever the handler
// did.
using MemberHandler = std::function<std::expected<void, InvalidJsonCredentials>(std::string_view, const json::Token&)>;

// ASCII letter case ignored, every other byte compared exactly.
bool names_match(std::string_view a, std::string_view b) noexcept;

std::expected<void, InvalidJsonCredentials> json_parse_loop(std::string_view input, const MemberHandler& handler);
std::expected<CredentialsDocument, InvalidJsonCredentials> parse_json_credentials(std::string_view body);

}  // namespace quillon::sdk::json_credentials
