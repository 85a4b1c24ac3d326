// Choosing an auth scheme (the explored options and the texts that report
// them, the endpoint's per-scheme configuration) and applying an endpoint to
// a request.

#include "sdk/orchestrator/auth.hpp"
#include "sdk/orchestrator/endpoints.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::orchestrator {
namespace {

using O = ExploredOutcome;

std::string no_match(std::initializer_list<std::pair<std::string_view, O>> entries) {
  ExploredList list;
  for (auto [id, o] : entries) list.push({id}, o);
  return display_string(NoMatchingAuthSchemeError(list));
}

TEST(AuthSelection, NoMatchTextsNameEveryRejectedOption) {
  EXPECT_EQ(no_match({}),
            "no auth options are available. This can happen if there's a problem with the service model, or if there "
            "is a codegen bug.");
  EXPECT_EQ(no_match({{"a", O::NoAuthScheme}, {"b", O::NoAuthScheme}}),
            "no auth schemes are registered. This can happen if there's a problem with the service model, or if "
            "there is a codegen bug.");
  EXPECT_EQ(no_match({{"sigv4", O::NoIdentityResolver}}),
            "failed to select an auth scheme to sign the request with. \"sigv4\" wasn't a valid option because "
            "there was no identity resolver for it. Be sure to set an identity, such as credentials, auth token, or "
            "other identity type that is required for this service.");
  // The identity sentence wins over the defect sentence.
  EXPECT_EQ(no_match({{"a", O::NoAuthScheme}, {"b", O::NoIdentityResolver}}),
            "failed to select an auth scheme to sign the request with. \"a\" wasn't a valid option because no auth "
            "scheme was registered for it. \"b\" wasn't a valid option because there was no identity resolver for "
            "it. Be sure to set an identity, such as credentials, auth token, or other identity type that is "
            "required for this service.");
  const std::string missing = no_match({{"a", O::MissingEndpointConfig}});
  EXPECT_TRUE(
      missing.starts_with("failed to select an auth scheme to sign the request with. \"a\" wasn't a valid "
                          "option because there is auth config in the endpoint config, but this scheme "
                          "wasn't listed in it (see "));
  EXPECT_TRUE(missing.ends_with("). This is likely a bug.")) << missing;
}

TEST(AuthSelection, TheListKeepsEightOptionsAndMarksTheRest) {
  ExploredList list;
  for (int i = 0; i < 9; ++i) list.push({"x"}, O::NoIdentityResolver);
  EXPECT_EQ(list.size(), 8u);
  EXPECT_TRUE(list.truncated());
  EXPECT_TRUE(display_string(NoMatchingAuthSchemeError(list))
                  .ends_with(" Note: there were other auth schemes that were evaluated that weren't listed here."));
  ExploredList one;
  one.push({"a"}, O::NoAuthScheme);
  EXPECT_EQ(debug_string(NoMatchingAuthSchemeError(one)),
            "NoMatchingAuthSchemeError(ExploredList { items: [ExploredAuthOption { scheme_id: AuthSchemeId { "
            "scheme_id: \"a\" }, result: NoAuthScheme }], truncated: false })");
}

Endpoint with_schemes(Document schemes) {
  return Endpoint::builder().url("https://e").property("authSchemes", std::move(schemes)).build();
}

TEST(AuthSelection, TheEndpointConfigOfAScheme) {
  const Document sigv4 = Document::Object{{"name", "sigv4"}, {"signingName", "svc"}};
  const Endpoint listed = with_schemes(Document::Array{Document::Object{}, "junk", sigv4});
  auto found = extract_endpoint_auth_scheme_config(listed, {"sigv4"});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(**found, sigv4);
  auto other_scheme = extract_endpoint_auth_scheme_config(listed, {"other"});
  ASSERT_FALSE(other_scheme.has_value());
  EXPECT_TRUE(other_scheme.error().is_missing_endpoint_config());
  EXPECT_EQ(extract_endpoint_auth_scheme_config(listed, {"no_auth"}).value(), nullptr);
  EXPECT_EQ(extract_endpoint_auth_scheme_config(Endpoint::builder().url("https://e").build(), {"sigv4"}).value(),
            nullptr);
  auto bad = extract_endpoint_auth_scheme_config(with_schemes(Document::Object{{"name", "sigv4"}}), {"sigv4"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(display_string(bad.error()), "expected an array for `authSchemes` in endpoint config");
  EXPECT_EQ(extract_endpoint_auth_scheme_config(with_schemes(Document::Object{}), {"no_auth"}).value(), nullptr);
}

http::Request request(std::string_view target) {
  return http::Request(SdkBody::empty(), http::Uri::parse(target).value());
}

TEST(EndpointApplication, RebasesTheRequestAndReplacesTheEndpointsHeaders) {
  auto r = request("/?x=1");
  r.headers_mut().append("x-a", "old");
  const Endpoint e =
      Endpoint::builder().url("https://host.test").header("x-a", "1").header("x-a", "2").header("x-b", "\tok").build();
  ASSERT_TRUE(apply_endpoint(r, e, nullptr).has_value());
  EXPECT_EQ(r.uri().as_string(), "https://host.test/?x=1");
  EXPECT_EQ(r.headers().get_all("x-a"), (std::vector<std::string_view>{"1", "2"}));

  auto prefixed = request("/op");
  const EndpointPrefix prefix{"api."};
  ASSERT_TRUE(apply_endpoint(prefixed, Endpoint::builder().url("https://host.test/base").build(), &prefix));
  EXPECT_EQ(prefixed.uri().as_string(), "https://api.host.test/base/op");

  auto bad = request("/");
  auto refused = apply_endpoint(bad, Endpoint::builder().url("https://h").header("x-c", "a\nb").build(), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_string(*refused.error()), "invalid header value");
}

TEST(EndpointApplication, AnEndpointThatCannotBeAppliedIsReportedWithoutTheRequestBody) {
  // The body of a token-service request carries the caller's token or
  // client secret; the error reaches logs and users.
  http::Request r(SdkBody::from(std::string_view("Action=AssumeRoleWithWebIdentity&WebIdentityToken=tok-3f9a1c")),
                  http::Uri::parse("/").value());
  for (std::string_view url : {"http:///no-host", "no-scheme.test"}) {
    auto refused = apply_endpoint(r, Endpoint::builder().url(std::string(url)).build(), nullptr);
    ASSERT_FALSE(refused.has_value()) << url;
    const std::string text = display_string(*refused.error());
    EXPECT_TRUE(text.starts_with("failed to apply endpoint `" + std::string(url) + "` to request `Request {")) << text;
    EXPECT_EQ(text.find("tok-3f9a1c"), std::string::npos) << text;
    EXPECT_EQ(debug_string(*refused.error()).find("tok-3f9a1c"), std::string::npos);
  }
}

TEST(EndpointApplication, RebasingOneUriOnAnother) {
  struct Case {
    std::string_view uri, endpoint, prefix, expected;
  };
  for (const Case& c : {Case{"/a/b?c=d", "https://e.test/", "", "https://e.test/a/b?c=d"},
                        Case{"/p", "https://e.test/base/", "", "https://e.test/base/p"},
                        Case{"/p", "https://e.test/?q=1", "", "https://e.test/p"},
                        Case{"/p", "https://e.test", "pre.", "https://pre.e.test/p"}}) {
    auto uri = http::ParsedUri::parse(c.uri).value();
    const EndpointPrefix prefix{std::string(c.prefix)};
    ASSERT_TRUE(rebase_uri(uri, http::ParsedUri::parse(c.endpoint).value(), c.prefix.empty() ? nullptr : &prefix))
        << c.endpoint;
    EXPECT_EQ(uri.to_string(), c.expected);
  }
  auto uri = http::ParsedUri::parse("/p").value();
  auto no_scheme = rebase_uri(uri, http::ParsedUri::parse("e.test:443").value(), nullptr);
  ASSERT_FALSE(no_scheme.has_value());
  EXPECT_EQ(no_scheme.error().kind(), InvalidEndpointError::Kind::EndpointMustHaveScheme);
  EXPECT_EQ(uri.to_string(), "/p");
}

}  // namespace
}  // namespace quillon::sdk::orchestrator
