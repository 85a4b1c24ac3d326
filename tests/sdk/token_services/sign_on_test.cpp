// The sign-on clients: the JSON error metadata both share, the portal's and
// the OIDC service's error dispatch, their bodies and answers, their
// endpoint rules, and both operations against the web fake's services.

#include "fake/sign_on.hpp"

#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/endpoints/builtin_partitions.hpp"
#include "sdk/sign_on/sign_on.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillon::sdk {
namespace {

http::Headers headers_with(std::vector<std::pair<std::string, std::string>> pairs) {
  http::Headers h;
  for (auto& [k, v] : pairs) h.insert(k, v);
  return h;
}

// Goes through write_err instead of display_string. The tests use it for failure messages and to
// look for a field name that the outermost error's text may lack.
std::string chain_of(const Error& e) {
  std::string out;
  Formatter f(out);
  write_err(f, e);
  return out;
}

// The rows fix the precedence. The header beats the document, and a code is cut to what lies after
// '#' and before ':', so "ns#ResourceNotFoundException" gives "ResourceNotFoundException". Of
// "message" and a later "Message" the later one stands. A code that is a number is passed over
// without an error, and a key spelled with an escape is not recognised as "code". An array or an
// empty body is accepted and adds nothing.
TEST(SignOnErrorMetadata, CodeAndMessageFromHeaderAndDocument) {
  struct Case {
    std::string body;
    std::optional<std::string> header;
    // None and an empty string differ: the header ":rest" has nothing before the colon and yields
    // a code that is present but empty.
    std::optional<std::string> code;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"__type":"ns#ResourceNotFoundException","message":"m"})", std::nullopt, "ResourceNotFoundException", "m"},
      {R"({"code":"A","__type":"B"})", std::nullopt, "A", std::nullopt},
      {R"({"code":"A"})", "UnauthorizedException:http://x", "UnauthorizedException", std::nullopt},
      {R"({})", ":rest", "", std::nullopt},
      {R"({"code":5,"errorMessage":"e"})", std::nullopt, std::nullopt, "e"},
      {R"({"message":"a","Message":"b"})", std::nullopt, std::nullopt, "b"},
      {R"({"co\u0064e":"X"})", std::nullopt, std::nullopt, std::nullopt},
      {R"([1,2])", "InvalidRequestException", "InvalidRequestException", std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto h = c.header ? headers_with({{"x-oxqn-errortype", *c.header}}) : http::Headers();
    auto b = sign_on::parse_error_metadata(c.body, h);
    ASSERT_TRUE(b.has_value()) << c.body;
    ErrorMetadata meta = b->build();
    EXPECT_EQ(meta.code(), c.code) << c.body;
    EXPECT_EQ(meta.message(), c.message) << c.body;
  }
  // A header code does not rescue a body that is not one complete JSON document: a second document
  // after the first, markup and a cut-off object all fail.
  for (std::string bad : {R"({"a":1} {})", "<html>", R"({"a":1,)"}) {
    EXPECT_FALSE(sign_on::parse_error_metadata(bad, headers_with({{"x-oxqn-errortype", "X"}})).has_value()) << bad;
  }
}

// The status is 500 in each row, so the exception is chosen by the code alone. The match is
// case-sensitive: "unauthorizedexception" stays unhandled and is shown in parentheses. The array
// body passes the metadata step, as the test above shows, but cannot be read as an exception, so
// even a known code ends as a plain "unhandled error".
TEST(SignOnErrors, PortalCodesSelectItsFourExceptions) {
  const auto rid = std::pair<std::string, std::string>{"x-oxqn-requestid", "rid-7"};
  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // "unhandled error ()" means an empty code was found, "unhandled error" that none is reported.
    std::string display;
    bool request_id;
  } cases[] = {
      {R"({"__type":"ns#ResourceNotFoundException","message":"gone"})", {rid}, "ResourceNotFoundException: gone", true},
      {R"({"Message":"slow"})",
       {rid, {"x-oxqn-errortype", "TooManyRequestsException"}},
       "TooManyRequestsException: slow",
       true},
      {"", {{"x-oxqn-errortype", "UnauthorizedException"}}, "UnauthorizedException", false},
      {R"({"message":null,"errorMessage":"x"})",
       {{"x-oxqn-errortype", "InvalidRequestException"}},
       "InvalidRequestException: x",
       false},
      {R"({"code":"unauthorizedexception"})", {rid}, "unhandled error (unauthorizedexception)", true},
      {"", {{"x-oxqn-errortype", ":link"}}, "unhandled error ()", false},
      {R"({"message":"no code"})", {rid}, "unhandled error", false},
      {R"(["array"])", {{"x-oxqn-errortype", "UnauthorizedException"}}, "unhandled error", false},
      {"<html/>", {{"x-oxqn-errortype", "UnauthorizedException"}}, "unhandled error", false},
  };
  for (const auto& c : cases) {
    auto e = pell::de_get_role_credentials_http_error(500, headers_with(c.headers), c.body);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(display_string(e.error()), c.display) << c.body;
    // The request id is kept on unhandled errors too, as the rows that send rid without a known
    // code show.
    EXPECT_EQ(e.error().meta().extra("ywk_request_id").has_value(), c.request_id) << c.body;
    EXPECT_NE(e.error().source(), nullptr);
  }
  auto unauthorized =
      pell::de_get_role_credentials_http_error(401, headers_with({{"x-oxqn-errortype", "UnauthorizedException"}}), "");
  ASSERT_FALSE(unauthorized.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows
  // "meta: " is left open.
  EXPECT_EQ(debug_string(unauthorized.error())
                .rfind("UnauthorizedException(UnauthorizedException { message: None, meta: ", 0),
            0u);
  // TooManyRequests is retried as throttling by the error-code classifier,
  // not by the modelled-retry one.
  auto busy = pell::de_get_role_credentials_http_error(
      429, headers_with({{"x-oxqn-errortype", "TooManyRequestsException"}}), "");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), "TooManyRequestsException");
  EXPECT_FALSE(busy.error().retryable_error_kind().has_value());
}

// The OAuth fields are read from the body. A repeated key takes its last value, so "a" followed by
// null ends as none. A number in "error" makes the body unreadable and the result unhandled, while
// unknown keys are skipped however deeply they nest. "error_description" does not serve as the
// message: the first row displays the bare exception name.
TEST(SignOnErrors, OidcExceptionsCarryTheOAuthFields) {
  struct Case {
    std::string body;
    std::string code;
    std::string display;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"error":"invalid_grant","error_description":"d"})", "InvalidGrantException", "InvalidGrantException",
       "invalid_grant"},
      {R"({"message":"lower"})", "SlowDownException", "SlowDownException: lower", std::nullopt},
      {R"({"message":"lower","Message":"upper"})", "ExpiredTokenException", "ExpiredTokenException: upper",
       std::nullopt},
      {R"({"error":"a","error":null})", "AccessDeniedException", "AccessDeniedException", std::nullopt},
      {R"({"error":5})", "InvalidGrantException", "unhandled error", std::nullopt},
      {R"({"x":{"y":[1,{"z":2}]},"error":"after"})", "InvalidClientException", "InvalidClientException", "after"},
      {"", "UnsupportedGrantTypeException", "UnsupportedGrantTypeException", std::nullopt},
      {"{}", "invalidgrantexception", "unhandled error (invalidgrantexception)", std::nullopt},
  };
  for (const auto& c : cases) {
    // A client error and a server error status must give the same result, since the code alone
    // decides.
    for (int status : {400, 500}) {
      // The header becomes for example "ns#SlowDownException:x", so each row also checks that the
      // prefix and the suffix are cut off.
      auto e = pelloidc::de_create_token_http_error(
          static_cast<std::uint16_t>(status), headers_with({{"x-oxqn-errortype", "ns#" + c.code + ":x"}}), c.body);
      ASSERT_FALSE(e.has_value());
      EXPECT_EQ(display_string(e.error()), c.display) << c.body;
      // Null for the unhandled rows, which have no OAuth fields to compare; the display text above
      // covers them.
      if (const auto* m = e.error().as_modeled()) {
        EXPECT_EQ(m->error(), c.error) << c.body;
      }
    }
  }
  auto e = pelloidc::de_create_token_http_error(400, headers_with({{"x-oxqn-errortype", "InvalidGrantException"}}),
                                                R"({"error":"g","error_description":"d"})");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(debug_string(e.error()).rfind("InvalidGrantException(InvalidGrantException { error: Some(\"g\"), "
                                          "error_description: Some(\"d\"), message: None, meta: ",
                                          0),
            0u);
}

TEST(CreateToken, BodyAndAnswer) {
  pelloidc::CreateTokenInput in;
  // Unset fields are left out rather than written as null.
  EXPECT_EQ(pelloidc::ser_create_token_input(in).view(), "{}");
  // The fields are set in a different order from the expected text below: the serializer's order
  // is fixed and does not follow the assignments.
  in.refresh_token = support::SecretString(std::string("r\"t"));
  in.grant_type = "refresh_token";
  in.client_secret = support::SecretString(std::string("s"));
  in.client_id = "c";
  // An empty list is not the same as an unset one: it is written as "scope":[].
  in.scope = std::vector<std::string>{};
  EXPECT_EQ(pelloidc::ser_create_token_input(in).view(),
            R"({"clientId":"c","clientSecret":"s","grantType":"refresh_token","refreshToken":"r\"t","scope":[]})");
  const std::string shown = debug_string(in);
  // Debug output would show the token r"t with its quote escaped, so the search is for the escaped
  // form; the raw form would miss a leak.
  EXPECT_EQ(shown.find("r\\\"t"), std::string::npos);
  EXPECT_NE(shown.find("client_id: Some(\"c\")"), std::string::npos);

  // expiresIn must be a whole number within 32 signed bits. 3600.0 is accepted and 1.5 refused;
  // 2147483648 and -2147483649 each lie one step outside the range. A missing or null value reads
  // as 0, and a negative one is kept. Text, even "Infinity", is refused, and so is anything after
  // the document.
  struct Case {
    std::string body;
    std::optional<std::int32_t> expires_in;  // none: the answer is refused
  } cases[] = {
      {"", 0},
      {R"({"expiresIn":3600.0})", 3600},
      {R"({"expiresIn":-1})", -1},
      {R"({"expiresIn":null})", 0},
      {R"({"expiresIn":1.5})", std::nullopt},
      {R"({"expiresIn":2147483648})", std::nullopt},
      {R"({"expiresIn":-2147483649})", std::nullopt},
      {R"({"expiresIn":"Infinity"})", std::nullopt},
      {R"({"expiresIn":5} {})", std::nullopt},
      {R"({"AccessToken":"x","other":{"a":[1]},"expiresIn":7})", 7},
  };
  for (const auto& c : cases) {
    auto out = pelloidc::de_create_token_http_response(200, {}, c.body);
    EXPECT_EQ(out.has_value(), c.expires_in.has_value()) << c.body;
    if (out && c.expires_in) {
      EXPECT_EQ(out->expires_in, *c.expires_in) << c.body;
      // No row supplies an access token. The last one spells the key "AccessToken", which does not
      // match because keys are case-sensitive.
      EXPECT_FALSE(out->access_token.has_value()) << c.body;
    }
    if (!out) {
      EXPECT_EQ(display_string(out.error()), "unhandled error");
    }
  }
  // The request id is taken from the response headers, here under "x-oxq-request-id"; the error
  // tests above send it as "x-oxqn-requestid".
  auto out = pelloidc::de_create_token_http_response(
      200, headers_with({{"x-oxq-request-id", "r2"}}),
      R"({"accessToken":"at","tokenType":"Bearer","refreshToken":"rt","idToken":"it","expiresIn":60})");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->access_token->inner_secret(), "at");
  EXPECT_EQ(out->refresh_token->inner_secret(), "rt");
  EXPECT_EQ(out->request_id, "r2");
  // Searched with its quotes, because the bare letters "at" also occur in the word "Data" of the
  // redaction text.
  EXPECT_EQ(debug_string(*out).find("\"at\""), std::string::npos);
}

TEST(GetRoleCredentials, RequestRules) {
  pell::GetRoleCredentialsInput in;
  in.role_name = "r é/x";
  in.account_id = "1-._~";
  auto req = pell::ser_get_role_credentials(in);
  ASSERT_TRUE(req.has_value());
  // The role name is percent-encoded byte by byte as UTF-8: the space becomes %20, é becomes
  // %C3%A9 and the slash %2F. The characters - . _ ~ are unreserved and stay as they are.
  EXPECT_EQ(req->uri().as_string(), "/federation/credentials?role_name=r%20%C3%A9%2Fx&account_id=1-._~");
  EXPECT_EQ(req->method().as_str(), "GET");
  // A missing token is no error at this level: the request is built without the header.
  EXPECT_FALSE(req->headers().get("x-oxq-pell_bearer_token").has_value());

  // An empty token still produces the header, with an empty value, unlike an unset one.
  in.access_token = support::SecretString(std::string());
  req = pell::ser_get_role_credentials(in);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->headers().get("x-oxq-pell_bearer_token"), "");

  // A line break is not allowed in a header value, so building the request fails. The error must
  // name the field and show the redaction text, and the part of the token after the break must not
  // appear in it.
  in.access_token = support::SecretString(std::string("tok\nsecret"));
  req = pell::ser_get_role_credentials(in);
  ASSERT_FALSE(req.has_value());
  const std::string text = chain_of(*req.error());
  EXPECT_NE(text.find("access_token"), std::string::npos);
  EXPECT_NE(text.find("*** Sensitive Data Redacted ***"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);

  // Both ids are required, and an empty string counts as missing. With both empty the error names
  // role_name, so the role is checked first.
  struct Missing {
    std::optional<std::string> role;
    std::optional<std::string> account;
    std::string field;
  } missing[] = {{"", "", "role_name"},
                 {std::nullopt, "1", "role_name"},
                 {"r", std::nullopt, "account_id"},
                 {"r", "", "account_id"}};
  for (const auto& m : missing) {
    pell::GetRoleCredentialsInput bad;
    bad.role_name = m.role;
    bad.account_id = m.account;
    auto r = pell::ser_get_role_credentials(bad);
    ASSERT_FALSE(r.has_value());
    // A prefix test: the message has to begin with the name of the offending field.
    EXPECT_EQ(display_string(*r.error()).rfind(m.field, 0), 0u) << display_string(*r.error());
  }
}

// Null or absent roleCredentials is an accepted answer without credentials, while an object gives
// credentials even if its fields are null. The expiration is a whole 64-bit number: 12.0 reads as
// 12, 1.5 is refused, and 9223372036854775808 is one above the largest value.
TEST(GetRoleCredentials, Answers) {
  struct Case {
    std::string body;
    bool ok;
    bool has_credentials;
    std::int64_t expiration;
  } cases[] = {
      {"", true, false, 0},
      {R"({"roleCredentials":null})", true, false, 0},
      {R"({"roleCredentials":{"expiration":12.0}})", true, true, 12},
      {R"({"roleCredentials":{"expiration":null,"x":[{}]}})", true, true, 0},
      {R"({"roleCredentials":{"expiration":1.5}})", false, false, 0},
      {R"({"roleCredentials":{"expiration":9223372036854775808}})", false, false, 0},
      {R"({"roleCredentials":5})", false, false, 0},
      {R"({"roleCredentials":{}} 1)", false, false, 0},
  };
  for (const auto& c : cases) {
    auto out = pell::de_get_role_credentials_http_response(200, {}, c.body);
    ASSERT_EQ(out.has_value(), c.ok) << c.body;
    // A refused answer holds no output, so there is nothing more to compare.
    if (!out) continue;
    EXPECT_EQ(out->role_credentials.has_value(), c.has_credentials) << c.body;
    if (out->role_credentials) {
      EXPECT_EQ(out->role_credentials->expiration, c.expiration) << c.body;
    }
  }
  // The session token appears twice; the later null wins and clears "T", while the other fields
  // keep their values.
  auto out = pell::de_get_role_credentials_http_response(
      200, {},
      R"({"roleCredentials":{"accessKeyId":"A","secretAccessKey":"S","sessionToken":"T","sessionToken":null}})");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->role_credentials->secret_access_key->inner_secret(), "S");
  EXPECT_FALSE(out->role_credentials->session_token.has_value());
  // Debug output hides the credentials as one block, so not even the access key id is shown.
  EXPECT_EQ(debug_string(*out),
            "GetRoleCredentialsOutput { role_credentials: \"*** Sensitive Data Redacted ***\", "
            "_request_id: None }");
}

// The rows also fix the order of the rules. A custom endpoint is used as given and needs no
// region, but is refused with FIPS, and that refusal comes first when dual-stack is set too.
// Without region or endpoint the missing region is reported before either flag matters. An unknown
// region such as mars-1 gets the standard suffix. FIPS leaves the host unchanged in us-gov-west-1
// but adds "-fips" in us-iso-east-1. A region with other characters is refused, so "/../x" cannot
// reach the URL.
TEST(SignOnEndpoint, PortalAndOidcRules) {
  auto table = endpoints::deser::deserialize_partitions(endpoints::builtin_partitions_json());
  ASSERT_TRUE(table.has_value());
  const std::string std_suffix(endpoints::kStandardDnsSuffix);
  struct Case {
    // In the order of the rows: region, dual-stack, FIPS, custom endpoint.
    service::Params params;
    std::string portal;
    std::string oidc;
  } cases[] = {
      {{"eu-west-1", false, false, std::nullopt},
       "https://portal.pell.eu-west-1." + std_suffix,
       "https://oidc.eu-west-1." + std_suffix},
      {{"us-gov-west-1", false, true, std::nullopt},
       "https://portal.pell.us-gov-west-1." + std_suffix,
       "https://oidc.us-gov-west-1." + std_suffix},
      {{"mars-1", false, false, std::nullopt},
       "https://portal.pell.mars-1." + std_suffix,
       "https://oidc.mars-1." + std_suffix},
      {{std::nullopt, false, false, "http://localhost:9"}, "http://localhost:9", "http://localhost:9"},
      {{"eu-west-1", true, true, "http://localhost:9"},
       "Invalid Configuration: FIPS and custom endpoint are not supported",
       "Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{std::nullopt, true, true, std::nullopt},
       "Invalid Configuration: Missing Region",
       "Invalid Configuration: Missing Region"},
      {{"us-iso-east-1", true, false, std::nullopt},
       "DualStack is enabled but this partition does not support DualStack",
       "DualStack is enabled but this partition does not support DualStack"},
      {{"us-iso-east-1", false, true, std::nullopt},
       "https://portal.pell-fips.us-iso-east-1.iso.ywkcloud.net",
       "https://oidc-fips.us-iso-east-1.iso.ywkcloud.net"},
      {{"eu-west-1/../x", false, false, std::nullopt},
       "Invalid Configuration: the region must be one or more of a-z, 0-9 and -",
       "Invalid Configuration: the region must be one or more of a-z, 0-9 and -"},
  };
  for (const auto& c : cases) {
    endpoints::DiagnosticCollector diag;
    auto p = pell::resolve_endpoint(c.params, diag, *table);
    auto o = pelloidc::resolve_endpoint(c.params, diag, *table);
    // One string stands for either outcome, the URL on success and the error's text on failure, so
    // a row needs no flag to tell them apart.
    EXPECT_EQ(p ? std::string(p->url()) : display_string(p.error()), c.portal) << debug_string(c.params);
    EXPECT_EQ(o ? std::string(o->url()) : display_string(o.error()), c.oidc) << debug_string(c.params);
  }
}

// The custom endpoint decides where requests go; the region is set but does not choose the host.
// Each client is given a config of its own from here, all pointing at the same fake.
config::SdkConfig shared_config(const webfake::WebFake& fake) {
  config::SdkConfigBuilder b = config::SdkConfig::builder();
  b.region(config::Region("eu-west-1"))
      .endpoint_url(fake.base_url())
      .behavior_version(BehaviorVersion::V2025_01_17)
      .insert_origin("endpoint_url", config::Origin::shared_programmatic());
  return b.build();
}

class SignOnFake : public ::testing::Test {
 protected:
  void SetUp() override {
    client::set_address_policy(client::AddressPolicy::LoopbackOnly);
    fake_ = webfake::WebFake::start();
  }
  std::unique_ptr<webfake::WebFake> fake_;
  // Declared after the fake so that it is destroyed first: its thread is joined while the fake
  // still exists.
  fixture::Loop loop_;
};

TEST_F(SignOnFake, RefreshTheTokenThenFetchRoleCredentials) {
  fake_->set_responder(webfake::oidc_service({}));
  auto oidc = pelloidc::Client::create(shared_config(*fake_));
  ASSERT_TRUE(oidc.has_value()) << display_string(*oidc.error());
  // spawn runs the call on the loop's thread, and get() blocks the test thread until the result or
  // an exception arrives.
  auto token = loop_
                   .spawn(oidc->create_token()
                              .grant_type("refresh_token")
                              .client_id("client-1")
                              .client_secret("client-secret-1")
                              .refresh_token("refresh-token-1")
                              .send())
                   .get();
  ASSERT_TRUE(token.has_value()) << chain_of(token.error());
  EXPECT_EQ(token->access_token->inner_secret(), "new-access-token");
  EXPECT_EQ(token->refresh_token->inner_secret(), "new-refresh-token");
  EXPECT_EQ(token->expires_in, 3600);
  const auto sent = fake_->requests().at(0);
  EXPECT_EQ(
      sent.body,
      R"({"clientId":"client-1","clientSecret":"client-secret-1","grantType":"refresh_token","refreshToken":"refresh-token-1"})");
  // A null pointer means the header was not sent: the client's credentials travel in the body and
  // the request carries no authorization.
  EXPECT_EQ(sent.header("authorization"), nullptr);

  // The same fake now plays the portal. Its list of requests runs on, so index 0 above stays the
  // token request.
  fake_->set_responder(webfake::portal_service({}));
  auto portal = pell::Client::create(shared_config(*fake_));
  ASSERT_TRUE(portal.has_value());
  // The token from the first answer is passed on, so this call succeeds only if it was read
  // correctly; the portal test below shows a stale one being refused.
  auto creds = loop_
                   .spawn(portal->get_role_credentials()
                              .role_name("role-1")
                              .access_token(std::string(token->access_token->inner_secret()))
                              .account_id("123456789012")
                              .send())
                   .get();
  ASSERT_TRUE(creds.has_value()) << chain_of(creds.error());
  ASSERT_TRUE(creds->role_credentials.has_value());
  EXPECT_EQ(creds->role_credentials->access_key_id, "ASIAPORTAL");
  EXPECT_EQ(creds->role_credentials->session_token->inner_secret(), "portal-session-token");
  // 2030-01-01T00:00:00Z in milliseconds, a value too large for 32 bits.
  EXPECT_EQ(creds->role_credentials->expiration, 1893456000000);
  EXPECT_EQ(creds->request_id, "sign-on-request-id");
}

TEST_F(SignOnFake, EachModelledErrorOfTheTokenEndpoint) {
  auto oidc = pelloidc::Client::create(shared_config(*fake_));
  ASSERT_TRUE(oidc.has_value());
  // Walks the client's own table of errors, so a row added there is tested here without a change.
  for (const auto& row : pelloidc::CreateTokenOps::rows()) {
    webfake::OidcOptions o;
    // The fake is told the wire code, while the checks below use the row's name; the two are
    // separate columns of the table.
    o.error = std::make_pair(std::string(row.code), 400);
    fake_->set_responder(webfake::oidc_service(o));
    auto out = loop_.spawn(oidc->create_token().grant_type("refresh_token").send()).get();
    ASSERT_FALSE(out.has_value());
    // Null when the call failed in some other way, such as a connection error, hence the check
    // before it is used.
    const auto* e = out.error().as_service_error();
    ASSERT_NE(e, nullptr) << row.name;
    EXPECT_TRUE(e->is(row.name)) << display_string(*e);
    EXPECT_EQ(display_string(*e), std::string(row.name) + ": refused by the fake");
    EXPECT_EQ(e->as_modeled()->error(), "invalid_grant");
    EXPECT_EQ(e->meta().extra("ywk_request_id"), "sign-on-request-id");
  }
}

TEST_F(SignOnFake, EachModelledErrorOfThePortal) {
  auto portal = pell::Client::create(shared_config(*fake_));
  ASSERT_TRUE(portal.has_value());
  // Here too the client's table drives the test; the role, the account and a token the fake
  // accepts are supplied so that the configured error is what comes back.
  for (const auto& row : pell::GetRoleCredentialsOps::rows()) {
    webfake::PortalOptions o;
    o.error = std::make_pair(std::string(row.code), 400);
    fake_->set_responder(webfake::portal_service(o));
    auto out = loop_
                   .spawn(portal->get_role_credentials()
                              .role_name("role-1")
                              .account_id("1")
                              .access_token("new-access-token")
                              .send())
                   .get();
    ASSERT_FALSE(out.has_value());
    const auto* e = out.error().as_service_error();
    ASSERT_NE(e, nullptr) << row.name;
    EXPECT_EQ(display_string(*e), std::string(row.name) + ": refused by the fake");
  }
  // Default options end the forced errors, so the refusal below is the fake's own answer to the
  // token "stale".
  fake_->set_responder(webfake::portal_service({}));
  auto refused =
      loop_.spawn(portal->get_role_credentials().role_name("role-1").account_id("1").access_token("stale").send())
          .get();
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().as_service_error(), nullptr);
  EXPECT_EQ(display_string(*refused.error().as_service_error()),
            "UnauthorizedException: Session token not found or invalid");
}

// Both clients are built to an address nothing listens on; the override of
// one call sends it to the fake, and each answer's request id is logged
// under its operation.
TEST_F(SignOnFake, AnOverrideRedirectsOneCallAndTheRequestIdIsLogged) {
  // Created before the clients and the calls, so that their debug events are captured.
  testing::LogCapture logs(log::Level::Debug);
  config::SdkConfigBuilder b = config::SdkConfig::builder();
  b.region(config::Region("eu-west-1"))
      .endpoint_url("https://127.0.0.1:1")
      .behavior_version(BehaviorVersion::V2025_01_17)
      .insert_origin("endpoint_url", config::Origin::shared_programmatic());
  const config::SdkConfig unreachable = b.build();
  // Makes a fresh override for each call from the constants of the service concerned; only the
  // endpoint is set, so the rest comes from the client.
  auto to_fake = [&](const service::ServiceConstants& constants) {
    service::ClientConfigBuilder over(constants);
    over.set_endpoint_url(fake_->base_url());
    return over;
  };

  fake_->set_responder(webfake::oidc_service({}));
  auto oidc = pelloidc::Client::create(unreachable);
  ASSERT_TRUE(oidc.has_value());
  auto token = loop_
                   .spawn(oidc->create_token()
                              .grant_type("refresh_token")
                              .client_id("client-1")
                              .client_secret("client-secret-1")
                              .refresh_token("refresh-token-1")
                              .config_override(to_fake(pelloidc::kConstants))
                              .send())
                   .get();
  ASSERT_TRUE(token.has_value()) << chain_of(token.error());

  fake_->set_responder(webfake::portal_service({}));
  auto portal = pell::Client::create(unreachable);
  ASSERT_TRUE(portal.has_value());
  auto creds = loop_
                   .spawn(portal->get_role_credentials()
                              .role_name("role-1")
                              .account_id("123456789012")
                              .access_token("new-access-token")
                              .config_override(to_fake(pell::kConstants))
                              .send())
                   .get();
  ASSERT_TRUE(creds.has_value()) << chain_of(creds.error());
  // One request per call: none was repeated.
  EXPECT_EQ(fake_->requests().size(), 2u);
  // The override must not leak into the client: its frozen configuration still holds the dead
  // address.
  EXPECT_EQ(portal->handle().conf.frozen().layer().load<endpoints::EndpointUrl>()->value, "https://127.0.0.1:1");

  for (std::string_view target :
       {"ywk_sdk_pelloidc::operation::create_token", "ywk_sdk_pell::operation::get_role_credentials"}) {
    const auto events = logs.events();
    const auto n = std::count_if(events.begin(), events.end(), [&](const testing::CapturedEvent& e) {
      // The id is logged in the debug form of an optional, hence Some("...").
      return e.target == target && e.message == R"(request_id=Some("sign-on-request-id"))";
    });
    // Exactly one event per operation: zero would mean the id was not logged under this target,
    // two that it was logged twice.
    EXPECT_EQ(n, 1) << target;
  }
}

TEST_F(SignOnFake, MissingAccountIdIsRefusedBeforeSending) {
  auto portal = pell::Client::create(shared_config(*fake_));
  ASSERT_TRUE(portal.has_value());
  auto out = loop_.spawn(portal->get_role_credentials().role_name("role-1").access_token("t").send()).get();
  ASSERT_FALSE(out.has_value());
  // The failure arises while the request is being built, so it is a construction failure and not a
  // service error, and the fake has received nothing.
  EXPECT_EQ(out.error().variant(), SdkError<pell::GetRoleCredentialsError>::Variant::ConstructionFailure);
  EXPECT_NE(chain_of(out.error()).find("account_id"), std::string::npos);
  EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
}  // namespace quillon::sdk
