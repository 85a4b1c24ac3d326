// Version-4 signing: the canonical request, the string to sign, the key
// derivation and the signing instructions, checked against the worked
// examples and against HMAC-SHA-256 computed with OpenSSL.

#include "sdk/runtime/event_frame.hpp"
#include "sdk/signing/canonical_request.hpp"
#include "sdk/signing/core.hpp"
#include "sdk/signing/event_stream.hpp"
#include "sdk/signing/sign.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>

namespace quillon::sdk::signing {
namespace {

using namespace std::chrono;

// Builds small requests with fixed credentials and a fixed time, runs them through the signer and
// compares canonical text, signature and instructions with literal values. The helpers form a
// chain: credentials go into signing parameters, a request and its parameters go into the
// canonical text, and two OpenSSL wrappers recompute signatures without using the signer. Later
// tests change one setting at a time from the defaults to show its effect on that text. The last
// part signs event stream messages, where a signature also depends on the one before it.
SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

// Appears in the expected texts as 20240102T030405Z, and as 20240102 in the credential scope.
// Changing it invalidates the literal hashes below.
const SystemTime kTime = at(2024, 1, 2, 3, 4, 5);

// The secret is repeated, with "YWK4" in front, where the tests derive the key through OpenSSL, so
// both places must change together. Without a token, no security token header or parameter is
// expected.
Identity signing_creds(std::optional<std::string_view> token = std::nullopt) {
  return Identity(
      config::Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token, std::nullopt, "test"),
      std::nullopt);
}

// Stores the address of the identity, not a copy, so the caller's identity must stay alive while
// the parameters are in use. That is why the tests keep it in a local variable.
SigningParams params_for(const Identity& id, SigningSettings settings = SigningSettings::defaults()) {
  return SigningParams{&id, "xx-region-1", "quillon", kTime, std::move(settings)};
}

// Makes a request with an empty body, so the payload hash closing the canonical text is the same
// for requests built here. Meant for input that is accepted; a refused URI is tested by calling
// create directly.
SignableRequest request(std::string_view uri, std::vector<std::pair<std::string_view, std::string_view>> headers = {},
                        std::string_view method = "GET") {
  auto r = SignableRequest::create(method, uri, std::move(headers), SignableBody::bytes(std::string_view()));
  // The ASSERT macros return without a value and so cannot be used in a function that returns one;
  // EXPECT records the failure instead.
  EXPECT_TRUE(r.has_value());
  return std::move(r.value());
}

// Returns the canonical request as an ordinary string for comparing and searching. On failure it
// records the error and returns an empty string, so that the caller does not read a missing value.
std::string canonical(const SignableRequest& r, const SigningParams& p) {
  auto c = CanonicalRequest::from(r, p);
  EXPECT_TRUE(c.has_value());
  if (!c) return {};
  const WipedString text = c->to_string();
  return std::string(text.data(), text.size());
}

// Gives the HMAC as lower-case hex, the form in which the signer reports a signature. It is used
// for the last step of the chain.
std::string openssl_hmac_hex(std::string_view key, std::string_view msg) {
  unsigned char out[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &len);
  return hex_lower({out, len});
}

// Gives the HMAC as raw bytes, because each derived key serves as the key of the next step;
// passing on its hex text would give another result.
std::string openssl_hmac_raw(std::string_view key, std::string_view msg) {
  unsigned char out[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &len);
  // The length is passed explicitly since a raw digest may contain zero bytes, which would end a C
  // string early.
  return std::string(reinterpret_cast<char*>(out), len);
}

TEST(Signing, WorkedExampleCanonicalRequestAndStringToSign) {
  const Identity id = signing_creds();
  const auto r = request("https://h.test/a%20b?b=2&a=1", {{"X-Zeta", " 1  2 "}});
  const std::string text = canonical(r, params_for(id));
  // Shows the rules together: the path is encoded a second time (%20 becomes %2520), the query is
  // sorted, the header name is lower-cased and " 1  2 " shrinks to "1 2". Host and date are added
  // although the request did not list them. After the headers come an empty line, the signed names
  // and the payload hash.
  EXPECT_EQ(text,
            "GET\n/a%2520b\na=1&b=2\nhost:h.test\nx-oxq-date:20240102T030405Z\nx-zeta:1 2\n\n"
            "host;x-oxq-date;x-zeta\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The four lines are algorithm, time, credential scope and the hash of the canonical text. The
  // canonical request thus enters the signature only through its hash.
  EXPECT_EQ(string_to_sign(kAlgorithm, kTime, "xx-region-1", "quillon", sha256_hex(text)),
            "YWK4-HMAC-SHA256\n20240102T030405Z\n20240102/xx-region-1/quillon/ywk4_request\n"
            "e648ff7e2305860c119add55e8831dc74d9f9958852793206e052aca10bdf9d2");
}

TEST(Signing, SignatureMatchesAnIndependentHmacChain) {
  const Identity id = signing_creds();
  auto out = sign(request("https://h.test/a%20b?b=2&a=1", {{"X-Zeta", " 1  2 "}}), params_for(id));
  ASSERT_TRUE(out.has_value());
  // Written out literally rather than taken from string_to_sign, so the expected signature does
  // not depend on the code under test.
  const std::string sts =
      "YWK4-HMAC-SHA256\n20240102T030405Z\n20240102/xx-region-1/quillon/ywk4_request\n"
      "e648ff7e2305860c119add55e8831dc74d9f9958852793206e052aca10bdf9d2";
  // The key is derived in four steps: the prefixed secret signs the date, and each result then
  // signs the next part, namely region, service name and the closing word. Swapping two steps
  // gives a different key.
  std::string k = openssl_hmac_raw("YWK4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20240102");
  k = openssl_hmac_raw(k, "xx-region-1");
  k = openssl_hmac_raw(k, "quillon");
  k = openssl_hmac_raw(k, "ywk4_request");
  EXPECT_EQ(out->signature, openssl_hmac_hex(k, sts));

  // Instructions list what the caller must add to the request. The host and x-zeta headers are
  // signed but not returned, and with no token and no payload header requested, two entries
  // remain.
  ASSERT_EQ(out->instructions.headers.size(), 2u);
  EXPECT_TRUE(out->instructions.params.empty());
  EXPECT_EQ(out->instructions.headers[0].name, "x-oxq-date");
  EXPECT_EQ(out->instructions.headers[0].value, "20240102T030405Z");
  EXPECT_EQ(out->instructions.headers[1].name, "authorization");
  EXPECT_EQ(out->instructions.headers[1].value,
            "YWK4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240102/xx-region-1/quillon/ywk4_request, "
            "SignedHeaders=host;x-oxq-date;x-zeta, Signature=" +
                out->signature);
}

TEST(Signing, TimeStampsTruncateAndPad) {
  // Milliseconds are cut off, not rounded: 5.999 seconds stays 05.
  EXPECT_EQ(format_date_time(at(2024, 1, 2, 3, 4, 5, 999)), "20240102T030405Z");
  EXPECT_EQ(format_date_time(at(2024, 12, 31, 0, 0, 0)), "20241231T000000Z");
  EXPECT_EQ(format_date_time(at(2024, 3, 4, 5, 6, 7)), "20240304T050607Z");
  // The key depends on the date only.
  const auto a = generate_signing_key("s", at(2024, 1, 2, 0, 0, 1), "r", "svc");
  // The first two times lie almost a whole day apart on the same date and give equal keys; the
  // third is one second after the second but on the next date, and its key differs.
  const auto b = generate_signing_key("s", at(2024, 1, 2, 23, 59, 59), "r", "svc");
  const auto c = generate_signing_key("s", at(2024, 1, 3, 0, 0, 0), "r", "svc");
  EXPECT_TRUE(std::equal(a.data(), a.data() + 32, b.data()));
  EXPECT_FALSE(std::equal(a.data(), a.data() + 32, c.data()));
}

TEST(Signing, HeaderValuesAreNormalisedAndMerged) {
  const Identity id = signing_creds();
  // X-A and x-a differ only in letter case, so they count as one header. Their values are joined
  // by a comma in the order given, which makes "1,2".
  const std::string text = canonical(request("https://h.test/", {{"X-A", "1"},
                                                                 {"x-b", "  a   b  "},
                                                                 {"X-C", "a\t b"},
                                                                 {"x-a", "2"},
                                                                 {"X-Empty", "   "},
                                                                 {"Host", "other.test"}}),
                                     params_for(id));
  EXPECT_NE(text.find("\nx-a:1,2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nx-b:a b\n"), std::string::npos);
  // Runs of spaces collapse, but a tab is not treated as a space: the tab and the single space
  // after it both stay.
  EXPECT_NE(text.find("\nx-c:a\t b\n"), std::string::npos);
  // A value made only of spaces becomes empty, yet its header is still signed.
  EXPECT_NE(text.find("\nx-empty:\n"), std::string::npos);
  EXPECT_NE(text.find("\nhost:other.test\n"), std::string::npos);
  // An explicit Host header replaces the one taken from the URI, so the authority must not appear
  // anywhere in the text.
  EXPECT_EQ(text.find("h.test"), std::string::npos);
}

TEST(Signing, HostFromAuthority) {
  const Identity id = signing_creds();
  // A port is dropped only when it is the default of its own scheme: 443 goes for https but stays
  // for http. The comparison is on the text, so "0443" is kept although it is the same number.
  const struct {
    std::string_view uri;
    std::string_view host;
  } cases[] = {
      {"https://h.test:443/", "h.test"},    {"https://h.test:8443/", "h.test:8443"},
      {"http://h.test:443/", "h.test:443"}, {"http://h.test:80/", "h.test"},
      {"https://h.test/", "h.test"},        {"https://h.test:0443/", "h.test:0443"},
  };
  for (const auto& c : cases) {
    const std::string text = canonical(request(c.uri), params_for(id));
    // The line breaks on both sides make the match exact; without them "h.test" would also be
    // found in "h.test:443".
    EXPECT_NE(text.find("\nhost:" + std::string(c.host) + "\n"), std::string::npos) << c.uri;
  }
}

TEST(Signing, CanonicalQuery) {
  const Identity id = signing_creds();
  // Pairs are sorted by name and then by value, so a=1 comes before a=3. Values are decoded and
  // encoded again: "%41" becomes A, "+" becomes %20 and "/" becomes %2F. A name without "=" gains
  // one, and empty pieces between "&" signs vanish.
  const struct {
    std::string_view query;
    std::string_view canonical;
  } cases[] = {
      {"b=2&a=3&a=1", "a=1&a=3&b=2"}, {"x=a+b", "x=a%20b"}, {"flag", "flag="}, {"k=%41", "k=A"},
      {"k=a/b", "k=a%2Fb"},           {"&&k=v&", "k=v"},
  };
  for (const auto& c : cases) {
    const std::string text = canonical(request("https://h.test/?" + std::string(c.query)), params_for(id));
    // The text starts with "GET", a line break, "/" and another line break, which is six
    // characters, so the query line runs from position 6 to the next line break.
    EXPECT_EQ(text.substr(6, text.find('\n', 6) - 6), c.canonical) << c.query;
  }
}

TEST(Signing, PathEncodingAndNormalisationModes) {
  const Identity id = signing_creds();
  auto settings = SigningSettings::defaults();
  settings.percent_encoding_mode = PercentEncodingMode::Single;
  // With single encoding the path is signed as it was sent, %20 included, where the default would
  // turn it into %2520.
  EXPECT_TRUE(canonical(request("https://h.test/a%20b"), params_for(id, settings)).starts_with("GET\n/a%20b\n"));
  // Going back to the defaults first keeps the single encoding from leaking into the next case, so
  // one setting is tested at a time.
  settings = SigningSettings::defaults();
  settings.uri_path_normalization_mode = UriPathNormalizationMode::Disabled;
  EXPECT_TRUE(canonical(request("https://h.test/a/./b"), params_for(id, settings)).starts_with("GET\n/a/./b\n"));
  // An absolute URI without a path (only a query) is signed with the path "/".
  EXPECT_TRUE(canonical(request("https://h.test?x=1"), params_for(id, settings)).starts_with("GET\n/\nx=1\n"));
  EXPECT_TRUE(canonical(request("https://h.test?x=1"), params_for(id)).starts_with("GET\n/\nx=1\n"));
  // The same path as in the disabled case, now under the defaults: the "." segment is removed
  // before signing.
  EXPECT_TRUE(canonical(request("https://h.test/a/./b"), params_for(id)).starts_with("GET\n/a/b\n"));
}

TEST(Signing, NormalizeUriPath) {
  // In "/a/./b/../c" the "." is dropped and ".." removes b, leaving /a/c. A ".." at the root has
  // nothing to remove and is ignored. A path ending in a dot segment keeps a closing slash, so
  // "/a/b/.." gives "/a/". Encoded dots and "..." are ordinary names.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", "/"},
      {"a/b", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/a//b", "/a/b"},
      {"//", "/"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/b/..", "/a/"},
      {"/a/b/.", "/a/b/"},
      {"/a/b/", "/a/b/"},
      {"/a.b/c", "/a.b/c"},
      {"/a/.../b", "/a/.../b"},
      {"/a%2E%2E/b", "/a%2E%2E/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_uri_path(c.in).view(), c.out) << c.in;
  // A path that is already normal is not rebuilt: the result refers to the caller's text, which
  // must then outlive it.
  EXPECT_TRUE(normalize_uri_path("/plain/path").is_borrowed());
}

TEST(Signing, ExcludedHeadersAndSessionTokenModes) {
  const Identity id = signing_creds("TOKEN");
  const auto with_auth = request("https://h.test/", {{"Authorization", "x"}, {"User-Agent", "ua"}});
  // Defaults exclude both.
  EXPECT_EQ(CanonicalRequest::from(with_auth, params_for(id)).value().signed_headers().formatted,
            "host;x-oxq-date;x-oxq-security-token");
  auto settings = SigningSettings::defaults();
  // Removing the list altogether, rather than emptying single entries, lets the authorization and
  // user agent headers into the signature.
  settings.excluded_headers.reset();
  EXPECT_EQ(CanonicalRequest::from(with_auth, params_for(id, settings)).value().signed_headers().formatted,
            "authorization;host;user-agent;x-oxq-date;x-oxq-security-token");

  settings = SigningSettings::defaults();
  settings.session_token_mode = SessionTokenMode::Exclude;
  auto excluded = CanonicalRequest::from(with_auth, params_for(id, settings));
  ASSERT_TRUE(excluded.has_value());
  EXPECT_EQ(excluded->signed_headers().formatted, "host;x-oxq-date");
  // The token header is still among the canonical request's headers, but neither its name is in
  // the signed list nor its value in the text that gets hashed.
  EXPECT_NE(excluded->headers().get("x-oxq-security-token"), nullptr);
  EXPECT_EQ(excluded->to_string().find("TOKEN"), std::string::npos);

  // The signing output still carries the token, flagged sensitive, after the
  // payload-hash header.
  settings.payload_checksum_kind = PayloadChecksumKind::XOxqSha256;
  auto out = sign(request("https://h.test/"), params_for(id, settings));
  ASSERT_TRUE(out.has_value());
  // The order is date, authorization, payload hash, token. The checks below go by index, so a
  // further instruction placed in between would shift them.
  ASSERT_EQ(out->instructions.headers.size(), 4u);
  EXPECT_EQ(out->instructions.headers[2].name, "x-oxq-content-sha256");
  EXPECT_EQ(out->instructions.headers[3].name, "x-oxq-security-token");
  EXPECT_TRUE(out->instructions.headers[3].sensitive);
  // Index 1 is the authorization header, which does not carry the flag.
  EXPECT_FALSE(out->instructions.headers[1].sensitive);
}

TEST(Signing, QueryForm) {
  // The space in the token is deliberate: it must show up as %20 in the query.
  const Identity id = signing_creds("TOK EN");
  auto settings = SigningSettings::defaults();
  settings.signature_location = SignatureLocation::QueryParams;
  // The expiry is written in whole seconds with the rest cut off, so 3600.5 seconds becomes
  // X-Oxq-Expires=3600.
  settings.expires_in = std::chrono::milliseconds(3600'500);
  const auto r =
      request("https://h.test/p?z=1", {{"x-oxq-user-agent", "ua"}, {"X-Oxq-Checksum-Mode", "on"}, {"x-k", "v"}});
  auto c = CanonicalRequest::from(r, params_for(id, settings));
  ASSERT_TRUE(c.has_value());
  // In the query form the x-oxq-user-agent and checksum mode headers are left out of the
  // signature, while the ordinary x-k stays. The date is absent too, because it travels as a
  // parameter.
  EXPECT_EQ(c->signed_headers().formatted, "host;x-k");
  // The signing parameters are sorted together with the request's own z=1, and their values are
  // percent-encoded. The signature itself is missing, as it is computed from this text.
  EXPECT_EQ(*c->params(),
            "X-Oxq-Algorithm=YWK4-HMAC-SHA256&X-Oxq-Credential=AKIDEXAMPLE%2F20240102%2Fxx-region-1%2Fquillon%"
            "2Fywk4_request&X-Oxq-Date=20240102T030405Z&X-Oxq-Expires=3600&X-Oxq-Security-Token=TOK%20EN&X-Oxq-"
            "SignedHeaders=host%3Bx-k&z=1");

  auto out = sign(r, params_for(id, settings));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->instructions.headers.empty());
  // The parameters to add come in this fixed order, not sorted as in the canonical query: the
  // token follows the signature, and the request's own z=1 is not repeated.
  const std::vector<std::string> names = {"X-Oxq-Algorithm",     "X-Oxq-Credential",    "X-Oxq-Date",
                                          "X-Oxq-Expires",       "X-Oxq-SignedHeaders", "X-Oxq-Signature",
                                          "X-Oxq-Security-Token"};
  ASSERT_EQ(out->instructions.params.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(out->instructions.params[i].first, names[i]);
  EXPECT_EQ(out->instructions.params[5].second, out->signature);

  // Excluded: the parameter is still sent, but not covered.
  settings.session_token_mode = SessionTokenMode::Exclude;
  c = CanonicalRequest::from(r, params_for(id, settings));
  ASSERT_TRUE(c.has_value());
  // Excluding the token takes it out of the signed query.
  EXPECT_EQ(c->params()->find("Security-Token"), std::string::npos);
  out = sign(r, params_for(id, settings));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->instructions.params.back().first, "X-Oxq-Security-Token");
}

TEST(Signing, Errors) {
  const Identity id = signing_creds();
  const Identity not_creds(std::string("bearer"), std::nullopt);
  // An empty cause stands for an error without a source. Otherwise the outer text is general and
  // the source names the exact reason, such as a space in a header name or a control character in
  // a value.
  const struct {
    const Identity* identity;
    std::pair<std::string_view, std::string_view> header;
    std::string_view text;
    std::string_view cause;
  } cases[] = {
      {&not_creds, {"x", "1"}, "only 'YWK credentials' are supported for signing", ""},
      {&id, {"bad name", "1"}, "failed to create canonical request", "invalid header name"},
      {&id, {"x", "a\nb"}, "failed to create canonical request", "invalid header value"},
      {&id, {"x", "a\x7f"}, "failed to create canonical request", "invalid header value"},
  };
  for (const auto& c : cases) {
    auto out = sign(request("https://h.test/", {c.header}), params_for(*c.identity));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(display_string(out.error()), c.text);
    if (c.cause.empty()) {
      EXPECT_EQ(out.error().source(), nullptr);
    } else {
      // The source is dereferenced on the next line, so a missing one must stop the test.
      ASSERT_NE(out.error().source(), nullptr);
      EXPECT_EQ(display_string(*out.error().source()), c.cause);
    }
  }
  // A high byte is accepted.
  EXPECT_TRUE(sign(request("https://h.test/", {{"x", "caf\xc3\xa9"}}), params_for(id)).has_value());

  // A space in the path is refused when the request is created, before any signing. The error has
  // the same outer text as a bad header and differs only in its source.
  auto bad_uri = SignableRequest::create("GET", "https://h.test/a b", {}, SignableBody::unsigned_payload());
  ASSERT_FALSE(bad_uri.has_value());
  EXPECT_EQ(display_string(bad_uri.error()), "failed to create canonical request");
  EXPECT_EQ(display_string(*bad_uri.error().source()), "the uri was invalid");
}

TEST(Signing, SettingsDefaultsAndBodyForms) {
  const auto s = SigningSettings::defaults();
  // Pins the defaults that the other tests start from. A changed default shows up here first and
  // may alter the canonical texts expected elsewhere.
  EXPECT_EQ(debug_string(s),
            "SigningSettings { percent_encoding_mode: Double, payload_checksum_kind: NoHeader, signature_location: "
            "Headers, expires_in: None, excluded_headers: [\"authorization\", \"user-agent\", \"x-oxqn-trace-id\", "
            "\"transfer-encoding\"], uri_path_normalization_mode: Enabled, session_token_mode: Include, "
            "session_token_name_override: \"None\" }");
  const std::string_view three = "abc";
  ::unsetenv("LOG_SIGNABLE_BODY");
  // The body is hidden in debug output and only its length is given, so that payloads do not end
  // up in logs by accident.
  EXPECT_EQ(debug_string(SignableBody::bytes(three)),
            "Bytes(\"** REDACTED **. To print 3 bytes of raw data, set environment variable "
            "`LOG_SIGNABLE_BODY=true`\")");
  ::setenv("LOG_SIGNABLE_BODY", "TRUE", 1);
  // The variable is read anew for this call, since setting it after the first print takes effect,
  // and its value may be in capitals. The bytes are then printed as decimal numbers.
  EXPECT_EQ(debug_string(SignableBody::bytes(three)), "Bytes([97, 98, 99])");
  ::unsetenv("LOG_SIGNABLE_BODY");
  // A precomputed hash is printed in full even though the variable is no longer set.
  EXPECT_EQ(debug_string(SignableBody::precomputed("ab")), "Precomputed(\"ab\")");

  // Takes a body through a whole canonical request and returns the payload hash line it ends up
  // with, so the body kinds are compared by what is really signed.
  const auto payload = [](SignableBody b) {
    const Identity id = signing_creds();
    auto r = SignableRequest::create("PUT", "https://h.test/", {}, std::move(b));
    return CanonicalRequest::from(r.value(), params_for(id)).value().payload_hash();
  };
  EXPECT_EQ(payload(SignableBody::unsigned_payload()), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(payload(SignableBody::streaming_unsigned_payload_trailer()), "STREAMING-UNSIGNED-PAYLOAD-TRAILER");
  // A precomputed value is copied as it is, without checking that it looks like a hash.
  EXPECT_EQ(payload(SignableBody::precomputed("not-checked")), "not-checked");
}

}  // namespace
}  // namespace quillon::sdk::signing

namespace quillon::sdk::signing {
namespace {

TEST(EventStreamSigning, WrapsTheFrameAndChainsSignatures) {
  const Identity id = signing_creds();
  // The time has a fraction on purpose: the date header and the signature must use the whole
  // second only.
  SigningParams p{&id, "xx-region-1", "quillon", at(2024, 1, 2, 3, 4, 5, 750), std::nullopt};
  // Stands in for the signature before this one: 64 hex characters, the length of a 32-byte
  // digest.
  const std::string prev(64, 'a');
  const auto message =
      event_stream::Message(Bytes::copy_from(std::string_view("hello"))).add_header({"k", std::string("v")});
  auto a = sign_message(message, prev, p);
  ASSERT_TRUE(a.has_value());
  // The signed message wraps the original as a complete encoded frame, with its header k, and not
  // just its payload "hello".
  std::vector<std::uint8_t> frame;
  ASSERT_TRUE(event_stream::frame::write_message_to(message, frame));
  EXPECT_EQ(a->message.payload(), Bytes(std::move(frame)));
  ASSERT_EQ(a->message.headers().size(), 2u);
  EXPECT_EQ(a->message.headers()[0].name, ":chunk-signature");
  // The header holds the signature as 32 raw bytes, whereas the returned signature is the hex text
  // of the same bytes. The caller passes the hex form on as the previous signature of the next
  // message.
  EXPECT_EQ(std::get<Bytes>(a->message.headers()[0].value).size(), 32u);
  EXPECT_EQ(hex_lower(std::get<Bytes>(a->message.headers()[0].value).span()), a->signature);
  EXPECT_EQ(a->message.headers()[1].name, ":date");
  EXPECT_EQ(std::get<DateTime>(a->message.headers()[1].value), DateTime::from(at(2024, 1, 2, 3, 4, 5)));

  // Same second, same chain: same signature; another previous signature
  // changes it.
  p.time = at(2024, 1, 2, 3, 4, 5, 100);
  // 750 ms and 100 ms fall into the same second, so the signature does not change.
  EXPECT_EQ(sign_message(message, prev, p).value().signature, a->signature);
  EXPECT_NE(sign_message(message, std::string(64, 'b'), p).value().signature, a->signature);

  // The string to sign, rebuilt independently, gives the same HMAC.
  std::vector<std::uint8_t> date_header;
  ASSERT_TRUE(event_stream::frame::write_headers_to({{":date", DateTime::from(at(2024, 1, 2, 3, 4, 5))}}, date_header));
  // One byte for the name length, five for ":date", one for the value type and eight for the time
  // stamp make fifteen.
  EXPECT_EQ(date_header.size(), 15u);
  // The empty message is signed with nothing wrapped inside, so its payload stays empty, unlike a
  // wrapped message that merely has no content.
  auto empty = sign_empty_message(prev, p);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->message.payload().empty());
  // The lines are algorithm, time, scope, previous signature, hash of the encoded date header and
  // hash of the payload. The previous signature sits inside the signed text, so changing one
  // message changes the signatures that follow it.
  const std::string sts = "YWK4-HMAC-SHA256-PAYLOAD\n20240102T030405Z\n20240102/xx-region-1/quillon/ywk4_request\n" +
                          prev + "\n" + sha256_hex(date_header) +
                          "\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string k = openssl_hmac_raw("YWK4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20240102");
  // The calls run from the inside out: region first, then service name, then the closing word.
  k = openssl_hmac_raw(openssl_hmac_raw(openssl_hmac_raw(k, "xx-region-1"), "quillon"), "ywk4_request");
  EXPECT_EQ(empty->signature, openssl_hmac_hex(k, sts));

  const Identity bearer(std::string("t"), std::nullopt);
  // The parameters hold only a pointer, so switching the identity is enough to test that one
  // without signing credentials is refused.
  p.identity = &bearer;
  auto refused = sign_empty_message(prev, p);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_string(refused.error()), "only 'YWK credentials' are supported for signing");
}

}  // namespace
}  // namespace quillon::sdk::signing
