/*
 * Turns two role-assuming operations into form-encoded POST requests, reads their XML answers back
 * into typed outputs or errors, and chooses the endpoint they go to. Each `send` bundles a
 * serializer, a success reader, an error reader and `fill_params` into a plugin and passes it to
 * the shared orchestration code together with the input. Error bodies are read along two paths,
 * one for the code and message and one, through a callback, for the exception body. Credentials
 * are accepted only when complete, and the debug forms print a fixed marker in place of the secret
 * key, the session token and the web identity token.
 */
#include "sdk/zorv/zorv.hpp"

#include "sdk/codec/xml/decode.hpp"
#include "sdk/config/types.hpp"
#include "sdk/endpoints/builtin_partitions.hpp"
#include "sdk/endpoints/partition_table.hpp"
#include "sdk/endpoints/resolver.hpp"
#include "sdk/service/endpoint.hpp"
#include "sdk/service/operation.hpp"
#include "sdk/signing/auth_scheme.hpp"
#include "sdk/types/primitive.hpp"

#include <array>

namespace quillon::sdk::zorv {

namespace {

// Stands in for a field's value in the debug forms below. The field's name still prints, and the
// marker is the same whether or not the field is set.
struct Redacted {
  void debug(Formatter& f) const { write_quoted(f, kRedacted); }
};

// --- form encoding -------------------------------------------------------------

bool unreserved(unsigned char c) {
  // These characters go out as they are and all other bytes are percent-encoded, so a space
  // becomes %20 and not "+". The ranges are spelled out, which keeps the result independent of the
  // locale.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Writes straight into the body, so that no copy of a token is left behind
// in a temporary.
class Form {
 public:
  // `secret_size` is the raw length of the token, or 0 for a form without one. Encoding turns one
  // byte into at most three, hence the factor: a token of 1000 bytes reserves 3256. Text that
  // outgrows this goes through `reserve_for`.
  Form(std::string_view action, std::size_t secret_size) {
    // Enough room that the body never moves while a token is in it.
    out_.reserve(256 + 3 * secret_size);
    // With these two pairs in front, later fields can start with "&" without asking whether they
    // are the first. The action is written unescaped, so it must consist of unreserved characters.
    out_.append("Action=").append(action).append("&Version=2011-06-15");
  }
  // Only the value is escaped; the key is copied as it stands, so callers must pass keys that need
  // no escaping. Room for the worst case, with 2 for "&" and "=", is made before the first append,
  // so the string does not reallocate on its own halfway through a value. The value "a/b" is
  // written as a%2Fb.
  void text(std::string_view key, std::string_view value) {
    reserve_for(key.size() + 3 * value.size() + 2);
    out_.append("&").append(key).append("=");
    for (unsigned char c : value) {
      if (unreserved(c)) {
        out_.push_back(static_cast<char>(c));
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out_.push_back('%');
        // `c` is unsigned, so the shift gives an index from 0 to 15: byte 0xC3 is written as %C3.
        // A signed char could give a negative index here.
        out_.push_back(kHex[c >> 4]);
        out_.push_back(kHex[c & 15]);
      }
    }
  }
  // An unset field is left out of the body, while one set to an empty string is still sent with
  // nothing after the "=".
  void maybe(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, std::string_view(*value));
  }
  // Digits and the minus sign are unreserved, so the number comes out of `text` unchanged.
  void number(std::string_view key, const std::optional<std::int32_t>& value) {
    if (!value) return;
    const std::string digits = std::to_string(*value);
    text(key, std::string_view(digits));
  }
  // Gives `each` a numbered key for each item, and `each` writes the item's fields under it.
  // Numbers start at 1: the first item of "Tags" gets the key "Tags.member.1".
  template <class T, class Each>
  void list(std::string_view key, const std::optional<std::vector<T>>& items, Each each) {
    if (!items) return;
    // An empty list is sent as the bare key with an empty value, so it stays distinct from an
    // unset list, which writes nothing.
    if (items->empty()) {
      text(key, std::string_view());
      return;
    }
    std::size_t n = 0;
    for (const T& item : *items) each(std::string(key) + ".member." + std::to_string(++n), item);
  }
  // Moves the body out, so the form must not be written to afterwards; the rvalue qualifier makes
  // callers say so with std::move.
  Bytes finish() && { return Bytes(std::move(out_)); }

 private:
  // Must run before bytes are appended, because a string that grows by itself frees its old block
  // with the contents still in it. The new block gets twice the needed size to keep such moves
  // rare: with 300 bytes held and 100 more to come, room for at least 800 is reserved. After the
  // swap the old, zeroed block belongs to `bigger` and is freed on return.
  void reserve_for(std::size_t more) {
    if (out_.size() + more <= out_.capacity()) return;
    // Growing would leave the old block unwiped: move into a wiped one.
    std::string bigger;
    bigger.reserve(2 * (out_.size() + more));
    bigger.append(out_);
    // The volatile pointer keeps the optimizer from dropping these writes as stores to memory that
    // is about to be freed.
    volatile char* p = out_.data();
    for (std::size_t i = 0; i < out_.size(); ++i) p[i] = 0;
    out_.swap(bigger);
  }
  std::string out_;
};

// An entry without an ARN writes nothing but still uses up its number: with the second of three
// unset, members 1 and 3 are sent.
void write_policy_arns(Form& form, const std::optional<std::vector<PolicyDescriptorType>>& arns) {
  form.list("PolicyArns", arns,
            [&](const std::string& key, const PolicyDescriptorType& p) { form.maybe(key + ".arn", p.arn); });
}

// The request carries only the path "/" and no host, because the host is worked out separately by
// `resolve_endpoint`.
std::expected<http::Request, BoxError> make_request(Bytes body) {
  http::Request request(SdkBody::from(std::move(body)), *http::Uri::parse("/"), http::Method::post());
  request.headers_mut().insert("content-type", "application/x-www-form-urlencoded");
  // The length is asked of the body after it has moved into the request. A body that cannot tell
  // its length gets no header.
  if (auto len = request.body().content_length()) {
    request.headers_mut().insert("content-length", std::to_string(*len));
  }
  return request;
}

// --- XML answers -----------------------------------------------------------------

using DecodeResult = std::expected<void, xml::XmlDecodeError>;

// Returns a copy, since the decoded text may be a view into the response body or belong to the
// local `t`, which ends with this call.
std::expected<std::string, xml::XmlDecodeError> text_of(xml::ScopedDecoder& d) {
  auto t = xml::decode::try_data(d);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::string(t->view());
}

std::expected<support::SecretString, xml::XmlDecodeError> secret_of(xml::ScopedDecoder& d) {
  auto t = xml::decode::try_data(d);
  if (!t) return std::unexpected(std::move(t.error()));
  // A text that held escapes was unescaped into a string of its own, which
  // the secret takes over and wipes.
  if (!t->is_borrowed()) return support::SecretString(std::move(*t).into_owned());
  // Borrowed text lies in the response body, which belongs to someone else, so the secret takes a
  // copy.
  return support::SecretString(std::string(t->view()));
}

// Accepts the children in any order, skips elements it does not know and lets a repeated element
// overwrite the earlier value. A field that fails to decode ends the read at once; whether all
// fields came is checked only at the end, by the builder.
std::expected<Credentials, xml::XmlDecodeError> de_credentials(xml::ScopedDecoder& decoder) {
  CredentialsBuilder b;
  while (auto tag = decoder.next_tag()) {
    if (tag->start_el().matches("AccessKeyId")) {
      auto v = text_of(*tag);
      if (!v) return std::unexpected(std::move(v.error()));
      b.access_key_id = std::move(*v);
    } else if (tag->start_el().matches("SecretAccessKey")) {
      auto v = secret_of(*tag);
      if (!v) return std::unexpected(std::move(v.error()));
      b.secret_access_key = std::move(*v);
    } else if (tag->start_el().matches("SessionToken")) {
      auto v = secret_of(*tag);
      if (!v) return std::unexpected(std::move(v.error()));
      b.session_token = std::move(*v);
    } else if (tag->start_el().matches("Expiration")) {
      auto v = xml::decode::try_data(*tag);
      if (!v) return std::unexpected(std::move(v.error()));
      auto t = DateTime::from_str(v->view(), TimestampFormat::Rfc3339WithOffset);
      // A malformed timestamp is reported here with the type that was expected. Leaving the field
      // unset instead would report it as missing.
      if (!t)
        return std::unexpected(xml::XmlDecodeError::custom("expected (timestamp: `com.orvaneywk.zorv#dateType`)"));
      b.expiration = *t;
    }
  }
  // A reply without a credential field is refused: an empty secret or a
  // credential that expired in 1970 must not pass for a valid one.
  auto built = std::move(b).build();
  // The builder stops at the first unset field, so the message names one field even when several
  // are missing.
  if (!built) {
    return std::unexpected(xml::XmlDecodeError::custom(CowStr("missing field: " + display_string(built.error()))));
  }
  return std::move(*built);
}

// Unlike the credentials, this has no completeness check: a field that does not come keeps the
// value `AssumedRoleUser` is constructed with.
std::expected<AssumedRoleUser, xml::XmlDecodeError> de_assumed_role_user(xml::ScopedDecoder& decoder) {
  AssumedRoleUser user;
  while (auto tag = decoder.next_tag()) {
    // Choosing the target first lets both fields share the decode and error handling below. Null
    // marks an element to skip.
    std::string* field = tag->start_el().matches("AssumedRoleId") ? &user.assumed_role_id
                         : tag->start_el().matches("Arn")         ? &user.arn
                                                                  : nullptr;
    if (field == nullptr) continue;
    auto v = text_of(*tag);
    if (!v) return std::unexpected(std::move(v.error()));
    *field = std::move(*v);
  }
  return user;
}

// The common members of both outputs, read into `out`.
template <class O>
DecodeResult read_member(xml::ScopedDecoder& tag, O& out, bool web_identity) {
  // Each recognized element returns from its own branch, so one element fills at most one field.
  // An unknown element falls through to the end and counts as success, which lets an answer carry
  // extra members without failing the read.
  const xml::StartEl& el = tag.start_el();
  // Decodes first and assigns after, so a failed decode leaves the field as it was.
  auto set_text = [&](std::optional<std::string>& field) -> DecodeResult {
    auto v = text_of(tag);
    if (!v) return std::unexpected(std::move(v.error()));
    field = std::move(*v);
    return {};
  };
  if (el.matches("Credentials")) {
    auto c = de_credentials(tag);
    if (!c) return std::unexpected(std::move(c.error()));
    out.credentials = std::move(*c);
    return {};
  }
  // This test is made at compile time: for an output type without the field, the access below is
  // discarded and need not compile. `web_identity` is then tested at run time.
  if constexpr (requires { out.subject_from_web_identity_token; }) {
    if (web_identity && el.matches("SubjectFromWebIdentityToken")) return set_text(out.subject_from_web_identity_token);
  }
  if (el.matches("AssumedRoleUser")) {
    auto u = de_assumed_role_user(tag);
    if (!u) return std::unexpected(std::move(u.error()));
    out.assumed_role_user = std::move(*u);
    return {};
  }
  if (el.matches("PackedPolicySize")) {
    auto v = xml::decode::try_data(tag);
    if (!v) return std::unexpected(std::move(v.error()));
    // Text that does not parse as a 32-bit integer fails the whole answer; it is not treated as an
    // absent size.
    auto n = primitive::parse_i32(v->view());
    if (!n)
      return std::unexpected(
          xml::XmlDecodeError::custom("expected (integer: `com.orvaneywk.zorv#nonNegativeIntegerType`)"));
    out.packed_policy_size = *n;
    return {};
  }
  if constexpr (requires { out.provider; }) {
    if (web_identity && el.matches("Provider")) return set_text(out.provider);
    if (web_identity && el.matches("Audience")) return set_text(out.audience);
  }
  if (el.matches("SourceIdentity")) return set_text(out.source_identity);
  return {};
}

// Expects three levels: a response element, a result element in it, and the members in that. Both
// wrapper names are checked, so a well-formed document of another kind gives an error and not an
// output with nothing filled in.
template <class O>
std::expected<O, xml::XmlDecodeError> read_success(std::string_view body, std::string_view root_name,
                                                   std::string_view result_name, bool web_identity) {
  auto doc = xml::decode::Document::try_from(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto root = doc->root_element();
  if (!root) return std::unexpected(std::move(root.error()));
  if (!root->start_el().matches(root_name)) {
    return std::unexpected(xml::XmlDecodeError::custom(
        CowStr("invalid root, expected " + std::string(root_name) + " got " + debug_string(root->start_el()))));
  }
  // Only the first child of the root is considered as the result. Siblings after it are not read;
  // the request id is taken from the headers by the callers.
  auto result = root->next_tag();
  if (!result) {
    return std::unexpected(xml::XmlDecodeError::custom(CowStr("expected " + std::string(result_name) + " tag")));
  }
  if (!result->start_el().matches(result_name)) {
    return std::unexpected(xml::XmlDecodeError::custom(
        CowStr("invalid result, expected " + std::string(result_name) + " got " + debug_string(result->start_el()))));
  }
  // A result without known members still succeeds and returns the output as constructed. Only a
  // Credentials element, once present, has to be complete.
  O out;
  while (auto tag = result->next_tag()) {
    auto r = read_member(*tag, out, web_identity);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return out;
}

// Makes a string of its own from the header value, so the output does not depend on the headers
// staying alive.
std::optional<std::string> request_id_of(const http::Headers& headers) {
  if (auto id = headers.request_id()) return std::string(*id);
  return std::nullopt;
}

// --- XML errors ------------------------------------------------------------------

// The first "Error" child of an "ErrorResponse" root.
std::expected<xml::ScopedDecoder, xml::XmlDecodeError> error_scope(xml::decode::Document& doc) {
  // The first start element in the document has to be the root, so its name is checked before the
  // search for the error begins.
  auto root = doc.next_start_element();
  if (!root) return std::unexpected(xml::XmlDecodeError::custom("no root found searching for an Error"));
  if (!root->matches("ErrorResponse"))
    return std::unexpected(xml::XmlDecodeError::custom("expected ErrorResponse as root"));
  while (auto el = doc.next_start_element()) {
    // The loop sees start elements at any level, and depth 1 means a direct child of the root, so
    // an Error nested deeper is passed over. The returned scope is built on `doc`, so the caller
    // must keep the document alive while reading from it, as `read_exception` does.
    if (el->matches("Error") && el->depth == 1) return xml::ScopedDecoder(doc, std::move(*el));
  }
  return std::unexpected(xml::XmlDecodeError::custom("no error found inside of ErrorResponse"));
}

std::expected<service::ExceptionBody, BoxError> read_exception(std::string_view body) {
  service::ExceptionBody out;
  // An empty body is not a failure here: it gives an exception without a message and never reaches
  // the XML parser.
  if (body.empty()) return out;
  auto doc = xml::decode::Document::try_from(body);
  if (!doc) return std::unexpected(box_error(std::move(doc.error())));
  auto scope = error_scope(*doc);
  if (!scope) return std::unexpected(box_error(std::move(scope.error())));
  while (auto tag = scope->next_tag()) {
    // Other children of the error are skipped without decoding their text, so odd content in them
    // cannot fail the read.
    if (!tag->start_el().matches("message")) continue;
    auto v = text_of(*tag);
    if (!v) return std::unexpected(box_error(std::move(v.error())));
    out.message = std::move(*v);
  }
  return out;
}

// The metadata is parsed before the call, while the exception body is read only if
// `dispatch_error` runs the callback. The callback captures `body` by reference, so it must not be
// kept beyond this call.
template <class Ops>
service::OperationError<Ops> dispatch(const http::Headers& headers, std::string_view body) {
  return service::dispatch_error<Ops>(parse_error_metadata(body), headers, [&] { return read_exception(body); });
}

constexpr std::string_view kExpired = "ExpiredTokenException";
constexpr std::string_view kMalformed = "MalformedPolicyDocumentException";
constexpr std::string_view kPacked = "PackedPolicyTooLargeException";
constexpr std::string_view kRegion = "RegionDisabledException";

// The third column is not always the exception's name: MalformedPolicyDocumentException is paired
// with "MalformedPolicyDocument", without the suffix. A new row needs both spellings.
const auto kAssumeRoleRows = std::to_array<service::ExceptionRow>({
    {kExpired, kExpired, "ExpiredTokenException", std::nullopt},
    {kMalformed, kMalformed, "MalformedPolicyDocument", std::nullopt},
    {kPacked, kPacked, "PackedPolicyTooLarge", std::nullopt},
    {kRegion, kRegion, "RegionDisabledException", std::nullopt},
});
// Repeats the four rows of the table above and adds three about the identity provider and its
// token. Only the communication error carries a retry kind, ServerError; the other rows leave it
// unset.
const auto kWebIdentityRows = std::to_array<service::ExceptionRow>({
    {kExpired, kExpired, "ExpiredTokenException", std::nullopt},
    {"IdpCommunicationErrorException", "IdpCommunicationErrorException [IDPCommunicationErrorException]",
     "IDPCommunicationError", retry::ErrorKind::ServerError},
    {"IdpRejectedClaimException", "IdpRejectedClaimException [IDPRejectedClaimException]", "IDPRejectedClaim",
     std::nullopt},
    {"InvalidIdentityTokenException", "InvalidIdentityTokenException", "InvalidIdentityToken", std::nullopt},
    {kMalformed, kMalformed, "MalformedPolicyDocument", std::nullopt},
    {kPacked, kPacked, "PackedPolicyTooLarge", std::nullopt},
    {kRegion, kRegion, "RegionDisabledException", std::nullopt},
});

// --- operations ------------------------------------------------------------------

std::expected<http::Request, BoxError> ser_assume_role(const AssumeRoleInput& input) {
  // The public serializer yields just the body bytes; this adapter wraps them into the request
  // that the operation plugin expects from its serializer function.
  return make_request(ser_assume_role_input(input));
}
std::expected<http::Request, BoxError> ser_web_identity(const AssumeRoleWithWebIdentityInput& input) {
  return make_request(ser_assume_role_with_web_identity_input(input));
}

// Region, flags and custom endpoint come from the configuration. The closing false is
// `use_global_endpoint`, so requests from the fluent builders below skip the legacy branch of
// `resolve_endpoint`; they reach the global host only through the region "ywk-global".
Params fill_params(const ConfigBag& cfg) {
  service::Params p = service::params_from_bag(cfg);
  return Params{std::move(p.region), p.use_dual_stack, p.use_fips, std::move(p.endpoint), false};
}

// Built on the first call and then shared by all clients. The language guarantees a single
// construction even when several threads make that first call together.
endpoints::PartitionTable& partition_table() {
  static endpoints::PartitionTable table("ywk_sdk_zorv::endpoint_lib");
  return table;
}

}  // namespace

const service::ServiceConstants kConstants{"zorv", "1.62.0", "zorv", "ywk_sdk_zorv::config::Config"};

// The span refers to a table with static storage, so callers may keep it without owning anything.
std::span<const service::ExceptionRow> AssumeRoleOps::rows() {
  return kAssumeRoleRows;
}
std::span<const service::ExceptionRow> AssumeRoleWithWebIdentityOps::rows() {
  return kWebIdentityRows;
}

// --- debug forms -----------------------------------------------------------------

void AssumeRoleInput::debug(Formatter& f) const {
  f.debug_struct("AssumeRoleInput")
      .field("role_arn", role_arn)
      .field("role_session_name", role_session_name)
      .field("policy_arns", policy_arns)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds)
      .field("tags", tags)
      .field("transitive_tag_keys", transitive_tag_keys)
      .field("external_id", external_id)
      .field("serial_number", serial_number)
      .field("token_code", token_code)
      .field("source_identity", source_identity)
      .field("provided_contexts", provided_contexts)
      .finish();
}

void AssumeRoleWithWebIdentityInput::debug(Formatter& f) const {
  f.debug_struct("AssumeRoleWithWebIdentityInput")
      .field("role_arn", role_arn)
      .field("role_session_name", role_session_name)
      .field("web_identity_token", Redacted{})
      .field("provider_id", provider_id)
      .field("policy_arns", policy_arns)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds)
      .finish();
}

// The access key id prints in clear because it only names the key; the two values that grant
// access print as the marker.
void Credentials::debug(Formatter& f) const {
  f.debug_struct("Credentials")
      .field("access_key_id", access_key_id)
      .field("secret_access_key", Redacted{})
      .field("session_token", Redacted{})
      .field("expiration", expiration)
      .finish();
}

// Checks the fields in a fixed order and reports the first unset one. The values are moved out
// only after all four are known to be present, so the result is never half filled.
std::expected<Credentials, BuildError> CredentialsBuilder::build() && {
  if (!access_key_id) {
    return std::unexpected(BuildError::missing_field(
        "access_key_id", "access_key_id was not specified but it is required when building Credentials"));
  }
  if (!secret_access_key) {
    return std::unexpected(BuildError::missing_field(
        "secret_access_key", "secret_access_key was not specified but it is required when building Credentials"));
  }
  if (!session_token) {
    return std::unexpected(BuildError::missing_field(
        "session_token", "session_token was not specified but it is required when building Credentials"));
  }
  if (!expiration) {
    return std::unexpected(BuildError::missing_field(
        "expiration", "expiration was not specified but it is required when building Credentials"));
  }
  return Credentials{std::move(*access_key_id), std::move(*secret_access_key), std::move(*session_token), *expiration};
}

// The marker replaces the credentials as a whole, so this form does not show even the access key
// id that `Credentials::debug` prints, nor whether credentials were set at all.
void AssumeRoleOutput::debug(Formatter& f) const {
  f.debug_struct("AssumeRoleOutput")
      .field("credentials", Redacted{})
      .field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("source_identity", source_identity)
      .field("_request_id", request_id)
      .finish();
}

void AssumeRoleWithWebIdentityOutput::debug(Formatter& f) const {
  f.debug_struct("AssumeRoleWithWebIdentityOutput")
      .field("credentials", Redacted{})
      .field("subject_from_web_identity_token", subject_from_web_identity_token)
      .field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("provider", provider)
      .field("audience", audience)
      .field("source_identity", source_identity)
      .field("_request_id", request_id)
      .finish();
}

// This text also becomes part of the error that `resolve_endpoint` returns when no partition is
// found for the region.
void Params::debug(Formatter& f) const {
  f.debug_struct("Params")
      .field("region", region)
      .field("use_dual_stack", use_dual_stack)
      .field("use_fips", use_fips)
      .field("endpoint", endpoint)
      .field("use_global_endpoint", use_global_endpoint)
      .finish();
}

// --- serializers -----------------------------------------------------------------

Bytes ser_assume_role_input(const AssumeRoleInput& in) {
  // Unset fields just leave no trace in the body. Nothing here checks for required ones, so an
  // input without a role ARN is still serialized without an error.
  Form form("AssumeRole", 0);
  form.maybe("RoleArn", in.role_arn);
  form.maybe("RoleSessionName", in.role_session_name);
  write_policy_arns(form, in.policy_arns);
  form.maybe("Policy", in.policy);
  form.number("DurationSeconds", in.duration_seconds);
  // One tag becomes two fields under the same number, "Tags.member.1.Key" and
  // "Tags.member.1.Value", and both are written even when the text is empty.
  form.list("Tags", in.tags, [&](const std::string& key, const Tag& t) {
    form.text(key + ".Key", std::string_view(t.key));
    form.text(key + ".Value", std::string_view(t.value));
  });
  // The items are plain strings, so the numbered key is itself the field name, with nothing
  // appended.
  form.list("TransitiveTagKeys", in.transitive_tag_keys,
            [&](const std::string& key, const std::string& k) { form.text(key, std::string_view(k)); });
  form.maybe("ExternalId", in.external_id);
  form.maybe("SerialNumber", in.serial_number);
  form.maybe("TokenCode", in.token_code);
  form.maybe("SourceIdentity", in.source_identity);
  // Both parts are optional, so a context may write one field, two or none under its number.
  form.list("ProvidedContexts", in.provided_contexts, [&](const std::string& key, const ProvidedContext& c) {
    form.maybe(key + ".ProviderArn", c.provider_arn);
    form.maybe(key + ".ContextAssertion", c.context_assertion);
  });
  return std::move(form).finish();
}

Bytes ser_assume_role_with_web_identity_input(const AssumeRoleWithWebIdentityInput& in) {
  // The token's length is passed before any field is written, so the buffer is sized for it ahead
  // of time. A missing token counts as 0 and its field is left out below.
  Form form("AssumeRoleWithWebIdentity", in.web_identity_token ? in.web_identity_token->size() : 0);
  form.maybe("RoleArn", in.role_arn);
  form.maybe("RoleSessionName", in.role_session_name);
  if (in.web_identity_token) form.text("WebIdentityToken", in.web_identity_token->inner_secret());
  form.maybe("ProviderId", in.provider_id);
  write_policy_arns(form, in.policy_arns);
  form.maybe("Policy", in.policy);
  form.number("DurationSeconds", in.duration_seconds);
  return std::move(form).finish();
}

// --- deserializers ---------------------------------------------------------------

std::expected<AssumeRoleOutput, AssumeRoleError> de_assume_role_http_response(std::uint16_t,
                                                                              const http::Headers& headers,
                                                                              std::string_view body) {
  // The status code is ignored here; the body alone decides. An answer that cannot be read in the
  // expected shape becomes an unhandled error with the decode error boxed inside. The closing
  // false turns off the members that only web identity answers have.
  auto out = read_success<AssumeRoleOutput>(body, "AssumeRoleResponse", "AssumeRoleResult", false);
  if (!out) return std::unexpected(AssumeRoleError::unhandled(box_error(std::move(out.error()))));
  out->request_id = request_id_of(headers);
  return std::move(*out);
}

std::expected<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError>
de_assume_role_with_web_identity_http_response(std::uint16_t, const http::Headers& headers, std::string_view body) {
  // The closing true lets `read_member` fill the subject, provider and audience, which this output
  // has in addition to the common members.
  auto out = read_success<AssumeRoleWithWebIdentityOutput>(body, "AssumeRoleWithWebIdentityResponse",
                                                           "AssumeRoleWithWebIdentityResult", true);
  if (!out) return std::unexpected(AssumeRoleWithWebIdentityError::unhandled(box_error(std::move(out.error()))));
  out->request_id = request_id_of(headers);
  return std::move(*out);
}

// Collects the code and message from Error children of the root. The root's own name is not
// checked here, unlike in `error_scope`, and a well-formed document without an Error gives an
// empty builder rather than a failure.
std::expected<metadata::Builder, BoxError> parse_error_metadata(std::string_view body) {
  auto doc = xml::decode::Document::try_from(body);
  if (!doc) return std::unexpected(box_error(std::move(doc.error())));
  auto root = doc->root_element();
  if (!root) return std::unexpected(box_error(std::move(root.error())));
  metadata::Builder b;
  while (auto child = root->next_tag()) {
    if (!child->start_el().matches("Error")) continue;
    while (auto field = child->next_tag()) {
      const bool is_code = field->start_el().matches("Code");
      // Fields other than these two are passed over before their text is decoded.
      if (!is_code && !field->start_el().matches("Message")) continue;
      auto v = text_of(*field);
      if (!v) return std::unexpected(box_error(std::move(v.error())));
      if (is_code) {
        b.code(*v);
      } else {
        b.message(*v);
      }
    }
  }
  return b;
}

std::expected<AssumeRoleOutput, AssumeRoleError> de_assume_role_http_error(std::uint16_t, const http::Headers& headers,
                                                                           std::string_view body) {
  // There is no success path: whatever `dispatch` builds, be it a modeled exception or something
  // else, is returned as the error.
  return std::unexpected(dispatch<AssumeRoleOps>(headers, body));
}

std::expected<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError>
de_assume_role_with_web_identity_http_error(std::uint16_t, const http::Headers& headers, std::string_view body) {
  return std::unexpected(dispatch<AssumeRoleWithWebIdentityOps>(headers, body));
}

// --- endpoint rules --------------------------------------------------------------

namespace {

// Regions sent to the single global host when `use_global_endpoint` is set; other regions get a
// regional host even then. The names are compared exactly, one after another, so their order does
// not matter.
constexpr auto kLegacyGlobalRegions =
    std::to_array<std::string_view>({"ap-northeast-1", "ap-south-1", "ap-southeast-1", "ap-southeast-2", "ywk-global",
                                     "ca-central-1", "eu-central-1", "eu-north-1", "eu-west-1", "eu-west-2",
                                     "eu-west-3", "sa-east-1", "us-east-1", "us-east-2", "us-west-1", "us-west-2"});

// Attaches explicit signing settings to the endpoint as a list with one sigv4 entry. The global
// host needs this because its URL names no region, while a signature is made for one.
Endpoint with_auth_scheme(std::string url, std::string_view signing_region) {
  std::map<std::string, Document, std::less<>> scheme;
  scheme.emplace("name", Document(std::string("sigv4")));
  scheme.emplace("signingName", Document(std::string("zorv")));
  scheme.emplace("signingRegion", Document(std::string(signing_region)));
  std::vector<Document> schemes;
  schemes.emplace_back(std::move(scheme));
  return Endpoint::builder().url(CowStr(std::move(url))).property("authSchemes", Document(std::move(schemes))).build();
}

// Signs for us-east-1 whatever region the client is set to.
Endpoint global_endpoint() {
  return with_auth_scheme("https://zorv." + std::string(endpoints::kStandardDnsSuffix), "us-east-1");
}

// Joins the three parts with dots: "zorv-fips" and "eu-west-1" give the host zorv-fips.eu-west-1
// followed by the suffix. No signing settings are attached, unlike in `with_auth_scheme`.
Endpoint host(std::string_view prefix, std::string_view region, std::string_view suffix) {
  return Endpoint::builder()
      .url(CowStr("https://" + std::string(prefix) + "." + std::string(region) + "." + std::string(suffix)))
      .build();
}

}  // namespace

// The rules run from top to bottom and the first that fits decides: the legacy global endpoint,
// then a custom endpoint, then a host built from the region, its partition and the FIPS and
// dual-stack flags. Only a custom endpoint can do without a region.
std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(const Params& params,
                                                               endpoints::DiagnosticCollector& diag,
                                                               const endpoints::PartitionResolver& partitions) {
  // The region becomes part of a host name further down, so it is checked before it can get there.
  // With a custom endpoint it does not enter the URL, and the check is skipped.
  if (params.region && !params.endpoint) {
    if (auto bad = service::check_region(*params.region)) return std::unexpected(std::move(*bad));
  }
  if (params.use_global_endpoint && !params.endpoint && params.region) {
    auto p = partitions.resolve_partition(*params.region, diag);
    // When no partition is found or one of the flags is on, this block gives no answer and the
    // general rules below decide.
    if (p && !params.use_fips && !params.use_dual_stack) {
      for (auto r : kLegacyGlobalRegions) {
        if (r == *params.region) return global_endpoint();
      }
      // Outside the legacy list both the host and the signing region are the client's own region.
      return with_auth_scheme("https://zorv." + *params.region + "." + std::string(p->dns_suffix), *params.region);
    }
  }
  if (params.endpoint) {
    // A custom endpoint is used as given, so the flags, which work by choosing another host name,
    // cannot be applied to it. Asking for both is an error and does not silently drop the flag.
    if (params.use_fips) {
      return std::unexpected(ResolveEndpointError("Invalid Configuration: FIPS and custom endpoint are not supported"));
    }
    if (params.use_dual_stack) {
      return std::unexpected(
          ResolveEndpointError("Invalid Configuration: Dualstack and custom endpoint are not supported"));
    }
    // Runs after the flag checks, so a conflict with a flag is reported ahead of a malformed
    // endpoint.
    if (auto bad = service::check_endpoint_override(*params.endpoint)) return std::unexpected(std::move(*bad));
    return Endpoint::builder().url(CowStr(std::string(*params.endpoint))).build();
  }
  // Past this point a region is present, and the reference below stays valid because `params`
  // outlives the call.
  if (!params.region) return std::unexpected(ResolveEndpointError("Invalid Configuration: Missing Region"));
  const std::string& region = *params.region;
  auto p = partitions.resolve_partition(region, diag);
  if (!p) {
    return std::unexpected(
        ResolveEndpointError("No rules matched these parameters. This is a bug. " + debug_string(params)));
  }
  // The combined case has to come before the single flags. Otherwise the `use_fips` branch would
  // catch it and return a host without the dual-stack suffix.
  if (params.use_fips && params.use_dual_stack) {
    if (p->supports_fips && p->supports_dual_stack) return host("zorv-fips", region, p->dual_stack_dns_suffix);
    return std::unexpected(
        ResolveEndpointError("FIPS and DualStack are enabled, but this partition does not support one or both"));
  }
  if (params.use_fips) {
    if (!p->supports_fips)
      return std::unexpected(ResolveEndpointError("FIPS is enabled but this partition does not support FIPS"));
    // In this partition a FIPS request goes to the plain "zorv" host with the standard suffix, so
    // the general "-fips" line below must not be reached for it.
    if (p->name == "ywk-us-gov") return host("zorv", region, endpoints::kStandardDnsSuffix);
    return host("zorv-fips", region, p->dns_suffix);
  }
  if (params.use_dual_stack) {
    if (p->supports_dual_stack) return host("zorv", region, p->dual_stack_dns_suffix);
    return std::unexpected(ResolveEndpointError("DualStack is enabled but this partition does not support DualStack"));
  }
  // Reached only with both flags off and no custom endpoint. "ywk-global" is not used as a label
  // in the host name; it maps to the global host, which is signed for us-east-1.
  if (region == "ywk-global") return global_endpoint();
  return host("zorv", region, p->dns_suffix);
}

// --- client ----------------------------------------------------------------------

std::expected<Client, BoxError> Client::create(const config::SdkConfig& shared) {
  // Derives this service's configuration from the shared one and continues in `from_conf`, so both
  // ways of making a client go through the same setup and report the same errors.
  return from_conf(service::ClientConfigBuilder::from(shared, kConstants).build());
}

std::expected<Client, BoxError> Client::from_conf(service::ClientConfig conf) {
  // Connects the generic client code with this service's partition table and endpoint rules. This
  // is the step that can fail, and a `Client` is built only from a finished handle.
  auto handle = service::make_client_handle<Params>(std::move(conf), partition_table(), &resolve_endpoint);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return Client(std::move(*handle));
}

// Consumes the builder: the input and the config override are moved out, so it can be sent once.
// This is a plain function that returns the awaitable from `orchestrate`, so the plugins are put
// together at the call and not at the first wait. Turned into a coroutine, it would need the
// builder to stay alive until it finished.
boost::asio::awaitable<std::expected<AssumeRoleOutput, SdkError<AssumeRoleError>>> AssumeRoleFluentBuilder::send() && {
  RuntimePlugins plugins = service::operation_runtime_plugins(
      *handle_,
      SharedRuntimePlugin::make(service::make_operation_plugin<AssumeRoleInput, AssumeRoleOutput, AssumeRoleError>(
          {"AssumeRole", kConstants.service_id, "AssumeRoleEndpointParamsInterceptor",
           "failed to downcast to AssumeRoleInput", "AssumeRoleRequestSerializer", "AssumeRoleResponseDeserializer",
           "ywk_sdk_zorv::operation::assume_role"},
          ser_assume_role, de_assume_role_http_response, de_assume_role_http_error, fill_params, true)),
      {AuthSchemeId{signing::kSigV4SchemeId}}, std::move(config_override_));
  // The input, output and error types must be the same as those given to `make_operation_plugin`
  // above, since the values travel type-erased in between and are taken back out by type.
  return service::orchestrate<AssumeRoleInput, AssumeRoleOutput, AssumeRoleError>(
      std::string(kConstants.service_id), "AssumeRole", std::move(input_), std::move(plugins));
}

// Works like the other `send`, but lists "no_auth" after SigV4 as a second auth scheme: the web
// identity token in the body proves who the caller is, so the call can be made by someone who has
// no credentials yet.
boost::asio::awaitable<std::expected<AssumeRoleWithWebIdentityOutput, SdkError<AssumeRoleWithWebIdentityError>>>
AssumeRoleWithWebIdentityFluentBuilder::send() && {
  RuntimePlugins plugins = service::operation_runtime_plugins(
      *handle_,
      SharedRuntimePlugin::make(
          service::make_operation_plugin<AssumeRoleWithWebIdentityInput, AssumeRoleWithWebIdentityOutput,
                                         AssumeRoleWithWebIdentityError>(
              {"AssumeRoleWithWebIdentity", kConstants.service_id, "AssumeRoleWithWebIdentityEndpointParamsInterceptor",
               "failed to downcast to AssumeRoleWithWebIdentityInput", "AssumeRoleWithWebIdentityRequestSerializer",
               "AssumeRoleWithWebIdentityResponseDeserializer",
               "ywk_sdk_zorv::operation::assume_role_with_web_identity"},
              ser_web_identity, de_assume_role_with_web_identity_http_response,
              de_assume_role_with_web_identity_http_error, fill_params, true)),
      {AuthSchemeId{signing::kSigV4SchemeId}, AuthSchemeId{"no_auth"}}, std::move(config_override_));
  return service::orchestrate<AssumeRoleWithWebIdentityInput, AssumeRoleWithWebIdentityOutput,
                              AssumeRoleWithWebIdentityError>(
      std::string(kConstants.service_id), "AssumeRoleWithWebIdentity", std::move(input_), std::move(plugins));
}

}  // namespace quillon::sdk::zorv
