// The client's HTTP message model: header rules, the sensitive mark, URI
// rebasing on endpoints, status codes, extension maps and request copies.

#include "sdk/runtime/message.hpp"
#include "sdk/runtime/query.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::http {
namespace {

// Exercises the types that HTTP messages are made of, without a network. Headers fold names and
// keep values in order; a Uri is parsed and then rebased on an endpoint; a Request joins both with
// a body and extensions and converts to the legacy (h0) or the current (h1) library form.
// Converting a request uses it up, so a test that needs two conversions builds two requests.
// Refused input comes back as an error value, whose kind, text or source is then checked.
TEST(Headers, NamesFoldToLowercaseAndValuesKeepTheirOrder) {
  Headers h;
  EXPECT_FALSE(h.append("Content-Type", "a"));
  EXPECT_TRUE(h.append("content-type", "b"));
  EXPECT_EQ(h.get("CONTENT-TYPE"), "a");
  std::vector<std::pair<std::string, std::string>> seen;
  h.for_each([&](std::string_view n, const HeaderValue& v) { seen.emplace_back(n, v.as_str()); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"content-type", "a"}, {"content-type", "b"}}));

  // insert drops both old values but returns just the first, "a".
  EXPECT_EQ(h.insert("content-type", "c"), "a");
  EXPECT_EQ(h.get_all("content-type"), std::vector<std::string_view>{"c"});
  EXPECT_EQ(h.insert("x-new", "v"), std::nullopt);
  EXPECT_EQ(h.remove("content-type"), "c");
  EXPECT_FALSE(h.contains("content-type"));
  EXPECT_EQ(h.remove("bad name"), std::nullopt);
}

TEST(Headers, RequestIdPrefersTheFirstHeader) {
  Headers h;
  EXPECT_EQ(h.request_id(), std::nullopt);
  h.append("x-oxq-request-id", "second");
  EXPECT_EQ(h.request_id(), "second");
  // Preference goes by header name, not by order of arrival: this one is added later and still
  // wins.
  h.append("x-oxqn-requestid", "first");
  EXPECT_EQ(h.request_id(), "first");
}

TEST(Headers, ValueAndNameChecks) {
  struct Case {
    std::string value;
    bool ok;
  };
  // Tab and the two bytes of an accented letter pass; a line feed and DEL are refused.
  for (const Case& c :
       std::vector<Case>{{"a\tb", true}, {"caf\xC3\xA9", true}, {"a\nb", false}, {std::string("a\x7F"), false}}) {
    auto v = header_value(c.value);
    EXPECT_EQ(v.has_value(), c.ok) << c.value;
    if (!v) {
      EXPECT_EQ(display_string(v.error()), "invalid header value");
      EXPECT_NE(v.error().source(), nullptr);
    }
  }
  EXPECT_FALSE(to_header_name("has space").has_value());
  EXPECT_EQ(to_header_name("X-Mixed").value(), "x-mixed");
}

TEST(Headers, NonUtf8ValuesAreRefusedWithTheirPosition) {
  LibHeaderMap<Generation::Legacy> map;
  map.fields.push_back({"x-b", {"ok", false}});
  // The literal is split because a hex escape takes in as many hex digits as follow, and b is one:
  // "\xFFb" would be a single escape.
  map.fields.push_back({"x-b",
                        {"a\xFF"
                         "b",
                         false}});
  auto h = Headers::try_from(std::move(map));
  ASSERT_FALSE(h.has_value());
  ASSERT_EQ(h.error().kind(), HttpError::Kind::NonUtf8Header);
  EXPECT_EQ(h.error().non_utf8_header()->value,
            "a\xFF"
            "b");
  // The error keeps the raw bytes; the text shows U+FFFD for the bad one. Index 1 is its byte
  // offset, after the a.
  EXPECT_EQ(display_string(h.error()),
            "header `x-b=a\xEF\xBF\xBD"
            "b` contains non-UTF8 octet at index 1");

  // \xC3 opens a two-byte sequence that is cut short, so the offset is where the sequence begins,
  // 0. A value converted by itself has no name to report.
  auto lone = HeaderValue::from_h0({"\xC3", false});
  ASSERT_FALSE(lone.has_value());
  EXPECT_EQ(display_string(lone.error()), "header `<unknown>=\xEF\xBF\xBD` contains non-UTF8 octet at index 0");
}

TEST(Headers, SensitiveValuesStayMarkedAndAreNeverShown) {
  auto secret = HeaderValue::from_h0({"Bearer hunter2", true});
  ASSERT_TRUE(secret.has_value());
  Headers h;
  h.append("authorization", std::move(*secret));
  h.append("x-plain", "visible");
  ASSERT_TRUE(h.get_value("authorization")->is_sensitive());
  // The mark hides a value from debug output only; get still returns it in full.
  EXPECT_EQ(h.get("authorization"), "Bearer hunter2");

  Request request;
  request.headers_mut() = h;
  const std::string shown = debug_string(request);
  EXPECT_EQ(shown.find("hunter2"), std::string::npos);
  EXPECT_NE(shown.find("Sensitive"), std::string::npos);
  EXPECT_NE(shown.find("visible"), std::string::npos);

  // Across both generations and back the mark survives.
  auto back = Headers::try_from(Headers(h).h1_headermap());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->get_value("authorization")->is_sensitive());
  auto legacy = Headers(h).h0_headermap();
  EXPECT_TRUE(legacy.fields.front().second.sensitive);
}

TEST(StatusCode, Bounds) {
  EXPECT_FALSE(StatusCode::try_from(99).has_value());
  EXPECT_FALSE(StatusCode::try_from(1000).has_value());
  auto status_99 = StatusCode::try_from(99);
  ASSERT_FALSE(status_99.has_value());
  EXPECT_EQ(display_string(status_99.error()), "invalid HTTP status code");
  // The range is 100 to 999, wider than the classes tested below: 600 is a valid code that is no
  // server error.
  EXPECT_TRUE(StatusCode::try_from(100).has_value());
  EXPECT_TRUE(StatusCode::try_from(999).has_value());
  EXPECT_TRUE(StatusCode::try_from(299).value().is_success());
  EXPECT_FALSE(StatusCode::try_from(300).value().is_success());
  EXPECT_TRUE(StatusCode::try_from(599).value().is_server_error());
  EXPECT_FALSE(StatusCode::try_from(600).value().is_server_error());
}

TEST(Uri, SetEndpointJoinsPaths) {
  struct Case {
    std::string request;
    std::string endpoint;
    std::string expected;
  };
  // Joining takes one slash off the end of the endpoint path and one off the start of the request
  // path, then puts one between: "/base//" and "//x" give "/base/", "/" and "/x", so "/base///x".
  // The request keeps its own query, and a scheme and authority already in it are replaced.
  const std::vector<Case> cases = {
      {"/", "https://h.example:8443", "https://h.example:8443/"},
      {"/a/b?c=d", "https://h.example", "https://h.example/a/b?c=d"},
      {"/op", "https://h/base/", "https://h/base/op"},
      {"/", "https://h/base/", "https://h/base/"},
      {"//x", "https://h/base//", "https://h/base///x"},
      {"/p?own=1", "https://h/e?x=1", "https://h/e/p?own=1"},
      {"http://old.example:1/q", "https://h", "https://h/q"},
  };
  for (const Case& c : cases) {
    Uri uri = Uri::parse(c.request).value();
    ASSERT_TRUE(uri.set_endpoint(c.endpoint).has_value()) << c.endpoint;
    EXPECT_EQ(uri.as_string(), c.expected) << c.request << " on " << c.endpoint;
  }
}

TEST(Uri, EndpointQueryIsDroppedWithAWarning) {
  testing::LogCapture logs;
  Uri uri = Uri::parse("/p").value();
  ASSERT_TRUE(uri.set_endpoint("https://h/?x=1").has_value());
  EXPECT_EQ(uri.as_string(), "https://h/p");
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "query specified in endpoint will be ignored during endpoint resolution query=x=1"));
}

TEST(Uri, BadEndpointsLeaveTheUriUnchanged) {
  struct Case {
    std::string endpoint;
    HttpError::Kind kind;
    bool has_source;
  };
  // The first text does not parse and brings a source. The second parses but has no scheme. The
  // third lacks both scheme and authority, and the authority is what gets reported.
  for (const Case& c : std::vector<Case>{{"https://h st", HttpError::Kind::InvalidUri, true},
                                         {"h.example:8080", HttpError::Kind::MissingScheme, false},
                                         {"/only/path", HttpError::Kind::MissingAuthority, false}}) {
    Uri uri = Uri::parse("/keep?me=1").value();
    auto r = uri.set_endpoint(c.endpoint);
    ASSERT_FALSE(r.has_value()) << c.endpoint;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().source() != nullptr, c.has_source);
    EXPECT_EQ(uri.as_string(), "/keep?me=1");
  }
}

TEST(Uri, CurrentGenerationUrisConvertAndRebase) {
  Uri uri = Uri::from_h1_uri(ParsedUri::parse("https://a/x").value());
  Request r(SdkBody::empty(), uri);
  auto h0 = std::move(r).try_into_h0();
  ASSERT_TRUE(h0.has_value());
  EXPECT_EQ(h0->uri.to_string(), "https://a/x");
  ASSERT_TRUE(uri.set_endpoint("https://b").has_value());
  EXPECT_EQ(uri.generation(), Generation::Legacy);
  EXPECT_EQ(uri.as_string(), "https://b/x");
}

struct Marker {
  int value = 0;
  void debug(Formatter& f) const { f.write("Marker"); }
};

TEST(Request, ExtensionsMustMatchToConvert) {
  LibRequest<Generation::Legacy> lib;
  lib.uri = ParsedUri::parse("https://h/").value();
  lib.extensions.insert(Marker{1});
  // Extensions that arrive with a library request tie it to that request's generation, while those
  // added by add_extension fit either one. Hence a, built from a legacy request, fails to become
  // h1, while b and b2 convert to h0 and h1.
  auto a = Request::try_from(std::move(lib));
  ASSERT_TRUE(a.has_value());
  auto b = Request(SdkBody::empty(), a->uri());
  b.add_extension(Marker{2});

  auto a_h1 = std::move(*a).try_into_h1();
  ASSERT_FALSE(a_h1.has_value());
  EXPECT_EQ(a_h1.error().kind(), HttpError::Kind::InvalidExtensions);
  // Conversion uses up b, so the h1 case gets a request of its own; it is made first because it
  // reads b.uri().
  Request b2(SdkBody::empty(), b.uri());
  b2.add_extension(Marker{3});
  EXPECT_TRUE(std::move(b).try_into_h0().has_value());
  auto h1 = std::move(b2).try_into_h1();
  ASSERT_TRUE(h1.has_value());
  EXPECT_EQ(h1->extensions.get<Marker>()->value, 3);
}

TEST(Request, CloneCopiesAllButExtensionsAndNeedsAReplayableBody) {
  Request r(SdkBody::from(std::string_view("body")), Uri::parse("https://h/p").value(), Method::post());
  r.headers_mut().append("x-a", "1");
  r.add_extension(Marker{1});
  auto copy = r.try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->uri(), r.uri());
  EXPECT_EQ(copy->headers(), r.headers());
  EXPECT_EQ(copy->body().bytes(), "body");
  EXPECT_EQ(copy->extensions().get<Marker>(), nullptr);

  // Reports its end and a length of zero, yet cannot be cloned: what counts is that it is a
  // stream, not that nothing is left in it.
  struct Stream final : LegacyBody {
    Poll<DataResult> poll_data(Context&) override { return DataResult(); }
    Poll<TrailersResult> poll_trailers(Context&) override { return TrailersResult(); }
    bool is_end_stream() const override { return true; }
    SizeHint size_hint() const override { return SizeHint::exact(0); }
  };
  Request streaming(SdkBody::from_body(std::make_unique<Stream>()), Uri::parse("https://h/p").value());
  EXPECT_FALSE(streaming.try_clone().has_value());
}

TEST(UriQueryWriter, SeparatorsAndEncoding) {
  std::string out;
  query::Writer w(out);
  w.push_kv("a", "1");
  w.push_kv("b", "2");
  EXPECT_EQ(out, "?a=1&b=2");

  // separator() gives what must precede the next pair: ? without a query, & after existing pairs,
  // and nothing where the URI already ends in a ?.
  EXPECT_EQ(QueryWriter(ParsedUri::parse("/p").value()).separator(), '?');
  EXPECT_EQ(QueryWriter(ParsedUri::parse("/p?x=1").value()).separator(), '&');
  QueryWriter bare(ParsedUri::parse("/p?").value());
  EXPECT_EQ(bare.separator(), std::nullopt);
  bare.insert("k", "v");
  EXPECT_EQ(bare.rewritten(), "/p?k=v");

  QueryWriter cleared(ParsedUri::parse("/p?x=1").value());
  // Clearing removes the ? as well, so the next insert starts the query anew.
  cleared.clear_params();
  EXPECT_EQ(cleared.rewritten(), "/p");
  cleared.insert("a b", "x/y");
  cleared.insert("pct", "100%");
  cleared.insert("e", "\xC3\xA9");
  // Encoding works byte by byte: the space becomes %20, the slash %2F, the percent sign %25 and
  // the two-byte letter %C3%A9. build_query leaves out the leading ?.
  EXPECT_EQ(std::move(cleared).build_query(), "a%20b=x%2Fy&pct=100%25&e=%C3%A9");
  EXPECT_EQ(QueryWriter(ParsedUri::parse("https://h/p").value()).build_uri().to_string(), "https://h/p");
  EXPECT_EQ(QueryWriter(ParsedUri::parse("/p").value()).build_query(), "");
}

TEST(UriQueryWriter, HeaderIfAbsentKeepsAnExistingValue) {
  Request with;
  with.headers_mut().append("content-type", "text/plain");
  // The lookup ignores case, so Content-Type finds the content-type already there.
  auto kept = set_request_header_if_absent(RequestBuilder(std::move(with)), "Content-Type", "application/json");
  EXPECT_EQ(kept.request()->headers().get_all("content-type"), std::vector<std::string_view>{"text/plain"});
  auto added = set_request_header_if_absent(RequestBuilder(Request()), "content-type", "application/json");
  EXPECT_EQ(added.request()->headers().get_all("content-type"), std::vector<std::string_view>{"application/json"});
  // A bad value does not throw; the builder carries the error on.
  auto broken = set_request_header_if_absent(RequestBuilder(Request()), "x", "bad\nvalue");
  EXPECT_TRUE(broken.has_error());
}

}  // namespace
}  // namespace quillon::sdk::http
