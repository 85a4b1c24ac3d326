// Secrets of the token service and sign-on clients are wiped before their
// memory is given back: the web-identity token and its form body, the
// client secret and refresh token and their JSON body, the tokens and
// credentials read from answers, and a bearer or session token held in a
// request header. Every freed heap block is searched for the secret.

#include "sdk/sign_on/sign_on.hpp"
#include "sdk/zorv/zorv.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <gtest/gtest.h>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::sdk {
namespace {

using testing::FreedBlockScan;

constexpr std::string_view kSecret = "WIPE-MARKER-7f3a9c1e5b2d";

std::string secret_text(std::string_view before = "", std::string_view after = "") {
  std::string s;
  s.reserve(before.size() + kSecret.size() + after.size());
  s.append(before).append(kSecret).append(after);
  return s;
}

// A response body in a wiped buffer, as the transport hands it over.
Bytes wiped_body(std::string_view before, std::string_view after) {
  return Bytes(secret_text(before, after));
}

TEST(SecretWipe, RequestBodiesAndInputs) {
  FreedBlockScan scan(kSecret);
  {
    zorv::AssumeRoleWithWebIdentityInput in;
    in.role_arn = "arn:fake:role/w";
    in.web_identity_token = support::SecretString(secret_text());
    Bytes body = zorv::ser_assume_role_with_web_identity_input(in);
    EXPECT_NE(body.view().find(kSecret), std::string_view::npos);
  }
  {
    pelloidc::CreateTokenInput in;
    in.client_id = "client";
    in.client_secret = support::SecretString(secret_text("s-"));
    in.refresh_token = support::SecretString(secret_text("r-", "\"quoted\""));
    Bytes body = pelloidc::ser_create_token_input(in);
    EXPECT_NE(body.view().find(kSecret), std::string_view::npos);
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(SecretWipe, AnswersThatCarryCredentials) {
  FreedBlockScan scan(kSecret);
  {
    Bytes body =
        wiped_body("<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AK</AccessKeyId><SecretAccessKey>",
                   "</SecretAccessKey><SessionToken>token</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration>"
                   "</Credentials></AssumeRoleResult></AssumeRoleResponse>");
    auto out = zorv::de_assume_role_http_response(200, {}, body.view());
    ASSERT_TRUE(out.has_value());
    auto copy = out;  // copies of the output hold their own wiped secrets
    EXPECT_EQ(copy.value().credentials->secret_access_key.inner_secret(), kSecret);
  }
  {
    // Escaped characters make the reader unescape into a text of its own.
    Bytes body =
        wiped_body("<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AK</AccessKeyId><SecretAccessKey>",
                   "&amp;k</SecretAccessKey><SessionToken>t</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration>"
                   "</Credentials></AssumeRoleResult></AssumeRoleResponse>");
    auto out = zorv::de_assume_role_http_response(200, {}, body.view());
    ASSERT_TRUE(out.has_value());
    const std::string_view key = out->credentials->secret_access_key.inner_secret();
    EXPECT_TRUE(key.starts_with(kSecret) && key.substr(kSecret.size()) == "&k");
  }
  {
    Bytes body = wiped_body(R"({"accessToken":")", R"(","refreshToken":"r","expiresIn":5})");
    auto out = pelloidc::de_create_token_http_response(200, {}, body.view());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->access_token->inner_secret(), kSecret);
  }
  {
    Bytes body = wiped_body(R"({"roleCredentials":{"accessKeyId":"A","secretAccessKey":")", R"("}})");
    auto out = pell::de_get_role_credentials_http_response(200, {}, body.view());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->role_credentials->secret_access_key->inner_secret(), kSecret);
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(SecretWipe, TokensInRequestHeaders) {
  FreedBlockScan scan(kSecret);
  {
    pell::GetRoleCredentialsInput in;
    in.role_name = "role";
    in.account_id = "1";
    in.access_token = support::SecretString(secret_text());
    auto request = pell::ser_get_role_credentials(in);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->headers().get("x-oxq-pell_bearer_token"), kSecret);
    EXPECT_EQ(debug_string(request->headers()).find(kSecret), std::string::npos);
  }
  {
    // The session token the signer adds is a sensitive header too.
    http::Headers headers;
    auto value = http::header_value(secret_text());
    ASSERT_TRUE(value.has_value());
    headers.insert("x-oxq-security-token", std::move(*value).sensitive());
    http::Headers copy = headers;
    EXPECT_EQ(copy.get("x-oxq-security-token"), kSecret);
  }
  EXPECT_EQ(scan.found(), 0);
}

}  // namespace
}  // namespace quillon::sdk
