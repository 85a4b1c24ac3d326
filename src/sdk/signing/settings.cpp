/*
 * Builds and checks the signing inputs and writes their debug and display forms. The builder turns
 * its collected fields into parameters or names the first one missing, and request creation parses
 * the URI so that a bad one fails before signing starts. Much of the rest is printing code that
 * nests: a request prints its headers and body through their own forms, and an error prints the
 * cause it wraps. Body bytes and credential headers are withheld from that output, with an
 * environment switch for the bytes.
 */
#include "sdk/signing/settings.hpp"

#include "sdk/types/date_time.hpp"

#include <cstdlib>

namespace quillon::sdk::signing {

// This and the four overloads below test one enumerator and print the other name for anything
// else, so a third enumerator needs a branch here or it shows under the wrong name.
void debug_fmt(Formatter& f, PercentEncodingMode v) {
  f.write(v == PercentEncodingMode::Double ? "Double" : "Single");
}
void debug_fmt(Formatter& f, PayloadChecksumKind v) {
  f.write(v == PayloadChecksumKind::XOxqSha256 ? "XOxqSha256" : "NoHeader");
}
void debug_fmt(Formatter& f, SignatureLocation v) {
  f.write(v == SignatureLocation::Headers ? "Headers" : "QueryParams");
}
void debug_fmt(Formatter& f, UriPathNormalizationMode v) {
  f.write(v == UriPathNormalizationMode::Enabled ? "Enabled" : "Disabled");
}
void debug_fmt(Formatter& f, SessionTokenMode v) {
  f.write(v == SessionTokenMode::Include ? "Include" : "Exclude");
}

// Differs from a plain SigningSettings, whose exclusion list is absent. The names are written in
// lower case because the comparison is byte for byte.
SigningSettings SigningSettings::defaults() {
  SigningSettings s;
  s.excluded_headers = std::vector<CowStr>{"authorization", "user-agent", "x-oxqn-trace-id", "transfer-encoding"};
  return s;
}

void OptionalNanosForm::debug(Formatter& f) const {
  if (!value) {
    f.write("None");
  } else {
    f.write_fmt("Some({}ns)", value->count());
  }
}

namespace {
// Gives a time point a debug method, so it can be passed as a field and print as a date.
struct TimeForm {
  SystemTime time;
  void debug(Formatter& f) const { DateTime::from(time).display(f); }
};
}  // namespace

void SigningSettings::debug(Formatter& f) const {
  auto s = f.debug_struct("SigningSettings");
  s.field("percent_encoding_mode", percent_encoding_mode);
  s.field("payload_checksum_kind", payload_checksum_kind);
  s.field("signature_location", signature_location);
  s.field("expires_in", OptionalNanosForm{expires_in});
  if (excluded_headers) {
    std::vector<std::string_view> names;
    for (const auto& h : *excluded_headers) names.push_back(h.view());
    s.field("excluded_headers", names);
  } else {
    s.field("excluded_headers", std::string_view("None"));
  }
  s.field("uri_path_normalization_mode", uri_path_normalization_mode);
  s.field("session_token_mode", session_token_mode);
  s.field("session_token_name_override",
          session_token_name_override ? std::string_view(*session_token_name_override) : std::string_view("None"));
  s.finish();
}

// Absent parts are printed as placeholders, so parameters filled by hand, without an identity or
// settings, can be printed too.
void SigningParams::debug(Formatter& f) const {
  auto s = f.debug_struct("SigningParams");
  if (identity != nullptr) {
    s.field("identity", *identity);
  } else {
    s.field("identity", std::string_view("None"));
  }
  s.field("region", region).field("name", name).field("time", TimeForm{time});
  if (settings) {
    s.field("settings", *settings);
  } else {
    s.field("settings", std::string_view("()"));
  }
  s.finish();
}

// Fields are checked in a fixed order and only the first missing one is reported: with region and
// time both unset, the error names region. The values are copied out, so the builder can be used
// again, but the result still refers to the caller's identity and strings.
std::expected<SigningParams, BuildError> SigningParamsBuilder::build() const {
  if (identity_ == nullptr) return std::unexpected(BuildError("identity is required"));
  if (!region_) return std::unexpected(BuildError("region is required"));
  if (!name_) return std::unexpected(BuildError("name is required"));
  if (!time_) return std::unexpected(BuildError("time is required"));
  if (!settings_) return std::unexpected(BuildError("settings are required"));
  return SigningParams{identity_, *region_, *name_, *time_, *settings_};
}

namespace {
// Reads the variable on each call. "TRUE" and "True" count, while "1" and "true " do not. The
// length test comes first so that the loop stays within both texts.
bool log_signable_body() {
  const char* v = std::getenv("LOG_SIGNABLE_BODY");
  if (v == nullptr) return false;
  const std::string_view t(v);
  if (t.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "true"[i]) return false;
  }
  return true;
}
}  // namespace

void SignableBody::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::UnsignedPayload: f.write("UnsignedPayload"); return;
    case Kind::StreamingUnsignedPayloadTrailer: f.write("StreamingUnsignedPayloadTrailer"); return;
    case Kind::Precomputed: f.debug_tuple("Precomputed").field(std::string_view(text_)).finish(); return;
    // Without the switch only the size is shown, so a 12-byte body reports 12 bytes and none of
    // its content. A precomputed hash, by contrast, is printed as it is.
    case Kind::Bytes:
      if (log_signable_body()) {
        std::vector<unsigned> values(bytes_.begin(), bytes_.end());
        f.debug_tuple("Bytes").field(values).finish();
      } else {
        const std::string text = "** REDACTED **. To print " + std::to_string(bytes_.size()) +
                                 " bytes of raw data, set environment variable `LOG_SIGNABLE_BODY=true`";
        f.debug_tuple("Bytes").field(std::string_view(text)).finish();
      }
      return;
  }
}

// Gives only the text for the kind; the underlying cause is reached through source().
void CanonicalRequestError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidHeaderName: f.write("invalid header name"); return;
    case Kind::InvalidHeaderValue: f.write("invalid header value"); return;
    case Kind::InvalidUri: f.write("the uri was invalid"); return;
    case Kind::UnsupportedIdentityType: f.write("only YWK credentials are supported for signing"); return;
  }
}

namespace {
std::string_view kind_name(CanonicalRequestError::Kind k) {
  switch (k) {
    case CanonicalRequestError::Kind::InvalidHeaderName: return "InvalidHeaderName";
    case CanonicalRequestError::Kind::InvalidHeaderValue: return "InvalidHeaderValue";
    case CanonicalRequestError::Kind::InvalidUri: return "InvalidUri";
    case CanonicalRequestError::Kind::UnsupportedIdentityType: return "UnsupportedIdentityType";
  }
  // Reached only by a value outside the enumerators; it keeps the function from ending without a
  // return.
  return "";
}
}  // namespace

void CanonicalRequestError::debug(Formatter& f) const {
  f.write("CanonicalRequestError { kind: ");
  // A cause is printed inside the kind, as in InvalidUri(...), while an error without one prints
  // the bare kind name.
  if (source_) {
    f.debug_tuple(kind_name(kind_)).field(source_).finish();
  } else {
    f.write(kind_name(kind_));
  }
  f.write(" }");
}

void SigningError::display(Formatter& f) const {
  if (kind_ == Kind::FailedToCreateCanonicalRequest) {
    f.write("failed to create canonical request");
  } else {
    f.write("only 'YWK credentials' are supported for signing");
  }
}

void SigningError::debug(Formatter& f) const {
  f.write("SigningError { kind: ");
  // Branches on the cause rather than on kind_. The two agree because the factories set a cause
  // for exactly one kind.
  if (source_) {
    f.debug_struct("FailedToCreateCanonicalRequest").field("source", *source_).finish();
  } else {
    f.write("UnsupportedIdentityType");
  }
  f.write(" }");
}

// A bad URI is wrapped twice: the parse error becomes the source of an InvalidUri error, which in
// turn becomes the source of the SigningError. Header names and values are not checked here.
std::expected<SignableRequest, SigningError> SignableRequest::create(
    std::string_view method, std::string_view uri, std::vector<std::pair<std::string_view, std::string_view>> headers,
    SignableBody body) {
  auto parsed = http::ParsedUri::parse(uri);
  if (!parsed) {
    return std::unexpected(SigningError::failed_to_create_canonical_request(
        CanonicalRequestError(CanonicalRequestError::Kind::InvalidUri, box_error(std::move(parsed.error())))));
  }
  return SignableRequest(method, std::move(*parsed), std::move(headers), std::move(body));
}

namespace {
// The empty tuple name makes a header print as a nameless pair.
struct Pair {
  std::string_view name;
  std::string_view value;
  void debug(Formatter& f) const { f.debug_tuple("").field(name).field(value).finish(); }
};

// Values under names that carry credentials are never shown.
struct HeadersForm {
  const std::vector<std::pair<std::string_view, std::string_view>>& headers;
  void debug(Formatter& f) const {
    auto list = f.debug_list();
    for (const auto& [n, v] : headers) {
      // Lower-cases a copy for the comparison, so the name is still printed as the caller wrote
      // it.
      std::string lower(n);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      // The substring test is deliberately wide: "X-Session-Token" and "my-token-id" are both
      // redacted, whatever their case.
      const bool secret =
          lower == "authorization" || lower == "x-oxq-security-token" || lower.find("token") != std::string::npos;
      list.entry(Pair{n, secret ? std::string_view("** redacted **") : v});
    }
    list.finish();
  }
};
}  // namespace

void SignableRequest::debug(Formatter& f) const {
  auto s = f.debug_struct("SignableRequest");
  s.field("method", method_);
  // A named string, because the field takes a view and the text has to outlive that call.
  const std::string uri = uri_.to_string();
  s.field("uri", std::string_view(uri));
  s.field("headers", HeadersForm{headers_});
  s.field("body", body_);
  s.finish();
}

}  // namespace quillon::sdk::signing
