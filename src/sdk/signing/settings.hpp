/*
 * Defines the values handed to the signing functions and the errors that come back. Parameters are
 * normally gathered in a builder, whose build step guarantees an identity and settings, and a
 * request is made through a factory that can fail on its URI. Most of these types hold views or
 * pointers instead of copies, so the caller's identity, strings and body bytes must stay alive
 * until signing is done. Errors own their causes, and each level exposes the next through
 * source().
 */
#pragma once
// The inputs of version-4 signing: the settings that pick the variant of
// the signature, the parameters of one signing, the part of an HTTP request
// that is signed, and the error values.

#include "sdk/config/credentials.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/runtime/uri.hpp"
#include "sdk/types/cow_str.hpp"
#include "sdk/types/error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::sdk::signing {

inline constexpr std::string_view kAlgorithm = "YWK4-HMAC-SHA256";

enum class PercentEncodingMode { Double, Single };
enum class PayloadChecksumKind { XOxqSha256, NoHeader };
enum class SignatureLocation { Headers, QueryParams };
enum class UriPathNormalizationMode { Enabled, Disabled };
enum class SessionTokenMode { Include, Exclude };

void debug_fmt(Formatter& f, PercentEncodingMode v);
void debug_fmt(Formatter& f, PayloadChecksumKind v);
void debug_fmt(Formatter& f, SignatureLocation v);
void debug_fmt(Formatter& f, UriPathNormalizationMode v);
void debug_fmt(Formatter& f, SessionTokenMode v);

// The debug form of an optional duration: None or Some(<n>ns).
struct OptionalNanosForm {
  std::optional<std::chrono::nanoseconds> value;
  void debug(Formatter& f) const;
};

// Default construction leaves excluded_headers absent, whereas defaults() fills it in; start from
// defaults() to get the usual exclusions.
struct SigningSettings {
  PercentEncodingMode percent_encoding_mode = PercentEncodingMode::Double;
  PayloadChecksumKind payload_checksum_kind = PayloadChecksumKind::NoHeader;
  SignatureLocation signature_location = SignatureLocation::Headers;
  // Absent is distinct from zero, and the debug form keeps them apart as None and Some(0ns).
  std::optional<std::chrono::nanoseconds> expires_in;
  // Compared byte for byte with lower-case names.
  std::optional<std::vector<CowStr>> excluded_headers;
  UriPathNormalizationMode uri_path_normalization_mode = UriPathNormalizationMode::Enabled;
  SessionTokenMode session_token_mode = SessionTokenMode::Include;
  // A valid lower-case header name; also used unchanged as a query name.
  std::optional<std::string> session_token_name_override;

  static SigningSettings defaults();
  void debug(Formatter& f) const;
};

// Params of one signing; it refers to the caller's identity and strings.
struct SigningParams {
  // May be null when the struct is filled by hand; parameters from the builder have it set.
  const Identity* identity = nullptr;
  std::string_view region;
  std::string_view name;
  SystemTime time;
  // Absent for event-stream messages.
  std::optional<SigningSettings> settings;

  // Returns null without an identity, so callers have to test the result before using it. The
  // pointer refers into the identity and does not own anything.
  const config::Credentials* credentials() const noexcept {
    return identity != nullptr ? identity->data<config::Credentials>() : nullptr;
  }
  void debug(Formatter& f) const;
};

// Keeps only a view of the reason, so the text must outlive the error. String literals, as build()
// passes, meet this.
class BuildError final : public Error {
 public:
  explicit BuildError(std::string_view reason) : reason_(reason) {}
  std::string_view reason() const noexcept { return reason_; }
  void display(Formatter& f) const override { f.write(reason_); }
  void debug(Formatter& f) const override { f.debug_struct("BuildError").field("reason", reason_).finish(); }

 private:
  std::string_view reason_;
};

// Each setter replaces an earlier value and returns the builder for chaining. The optionals
// separate unset from empty, so region("") counts as set and passes build().
class SigningParamsBuilder {
 public:
  // Stores the address, so a temporary identity would leave the pointer dangling after the
  // statement; the identity has to outlive the built parameters as well as the builder.
  SigningParamsBuilder& identity(const Identity& v) {
    identity_ = &v;
    return *this;
  }
  SigningParamsBuilder& region(std::string_view v) {
    region_ = v;
    return *this;
  }
  SigningParamsBuilder& name(std::string_view v) {
    name_ = v;
    return *this;
  }
  SigningParamsBuilder& time(SystemTime v) {
    time_ = v;
    return *this;
  }
  // Takes the settings by value and moves them in, so these are owned, unlike the identity and the
  // strings.
  SigningParamsBuilder& settings(SigningSettings v) {
    settings_ = std::move(v);
    return *this;
  }
  std::expected<SigningParams, BuildError> build() const;

 private:
  const Identity* identity_ = nullptr;
  std::optional<std::string_view> region_;
  std::optional<std::string_view> name_;
  std::optional<SystemTime> time_;
  std::optional<SigningSettings> settings_;
};

// One class covers four kinds of body. Bytes uses the span, Precomputed uses the text, and the
// other two leave both empty.
class SignableBody {
 public:
  enum class Kind { Bytes, UnsignedPayload, Precomputed, StreamingUnsignedPayloadTrailer };
  // Borrowed: the caller keeps the bytes alive while signing.
  static SignableBody bytes(std::span<const std::uint8_t> b) { return SignableBody(Kind::Bytes, b, {}); }
  // Views the characters as bytes without copying, so the string must stay alive just as a span's
  // data must.
  static SignableBody bytes(std::string_view b) {
    return bytes(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
  }
  static SignableBody unsigned_payload() { return SignableBody(Kind::UnsignedPayload, {}, {}); }
  // The hash is stored as given, with no check of its length or digits.
  static SignableBody precomputed(std::string hash) { return SignableBody(Kind::Precomputed, {}, std::move(hash)); }
  static SignableBody streaming_unsigned_payload_trailer() {
    return SignableBody(Kind::StreamingUnsignedPayloadTrailer, {}, {});
  }
  Kind kind() const noexcept { return kind_; }
  // Empty for every kind but Bytes, and possibly for Bytes too. Check kind() first, since an empty
  // body and an unsigned one look the same here.
  std::span<const std::uint8_t> data() const noexcept { return bytes_; }
  const std::string& precomputed_hash() const noexcept { return text_; }
  // The bytes only when LOG_SIGNABLE_BODY is "true" in any case.
  void debug(Formatter& f) const;

 private:
  // Private, so that the factories keep the kind and the stored data in step.
  SignableBody(Kind k, std::span<const std::uint8_t> b, std::string t) : kind_(k), bytes_(b), text_(std::move(t)) {}
  Kind kind_;
  std::span<const std::uint8_t> bytes_;
  std::string text_;
};

// The source is optional: an identity of the wrong type has no deeper cause and passes null.
class CanonicalRequestError final : public Error {
 public:
  enum class Kind { InvalidHeaderName, InvalidHeaderValue, InvalidUri, UnsupportedIdentityType };
  CanonicalRequestError(Kind kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  static CanonicalRequestError unsupported_identity_type() { return {Kind::UnsupportedIdentityType, nullptr}; }
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  // The pointer is borrowed from this error and may be null.
  const Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  BoxError source_;
};

// The private constructor and two factories keep one rule: source_ is set exactly when the kind is
// FailedToCreateCanonicalRequest. The debug form relies on it.
class SigningError final : public Error {
 public:
  enum class Kind { FailedToCreateCanonicalRequest, UnsupportedIdentityType };
  static SigningError failed_to_create_canonical_request(CanonicalRequestError e) {
    return SigningError(Kind::FailedToCreateCanonicalRequest, std::move(e));
  }
  static SigningError unsupported_identity_type() { return SigningError(Kind::UnsupportedIdentityType, std::nullopt); }
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  // Points at the cause stored inside this object, so the pointer must not be used after the error
  // is destroyed or moved from.
  const Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  SigningError(Kind k, std::optional<CanonicalRequestError> s) : kind_(k), source_(std::move(s)) {}
  Kind kind_;
  std::optional<CanonicalRequestError> source_;
};

// The part of an HTTP request that is signed. It owns its header list and
// the parsed URI and borrows the texts.
class SignableRequest {
 public:
  // The only way to build a request from its parts, so an existing one was made from a URI that
  // parsed.
  static std::expected<SignableRequest, SigningError> create(
      std::string_view method, std::string_view uri, std::vector<std::pair<std::string_view, std::string_view>> headers,
      SignableBody body);

  std::string_view method() const noexcept { return method_; }
  const http::ParsedUri& uri() const noexcept { return uri_; }
  const std::vector<std::pair<std::string_view, std::string_view>>& headers() const noexcept { return headers_; }
  const SignableBody& body() const noexcept { return body_; }
  void debug(Formatter& f) const;

 private:
  SignableRequest(std::string_view m, http::ParsedUri u, std::vector<std::pair<std::string_view, std::string_view>> h,
                  SignableBody b)
      : method_(m), uri_(std::move(u)), headers_(std::move(h)), body_(std::move(b)) {}
  std::string_view method_;
  http::ParsedUri uri_;
  // Kept in the order given, with duplicates and letter case untouched. The vector is owned but
  // its views are not, so a name or value built in a temporary string must be kept alive
  // elsewhere.
  std::vector<std::pair<std::string_view, std::string_view>> headers_;
  SignableBody body_;
};

}  // namespace quillon::sdk::signing
