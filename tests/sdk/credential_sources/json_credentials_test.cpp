// The credentials document of the credential endpoints: what counts as
// credentials, what as a coded error, and what fails to parse.

#include "sdk/credential_sources/json_credentials.hpp"

#include "sdk/types/date_time.hpp"
#include "support/gcc_access_warnings.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::json_credentials {
namespace {

std::string chain_of(const Error& e) {
  std::string out;
  Formatter f(out);
  write_err(f, e);
  return out;
}

constexpr std::string_view kCreds =
    R"("AccessKeyId":"AKID","SecretAccessKey":"secret","Token":"tok","Expiration":"2030-01-02T03:04:05Z")";

// GCC 12 misreads the strings joined here as copies past their objects (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::string doc(std::string_view before, std::string_view after = "") {
  return "{" + std::string(before) + std::string(kCreds) + std::string(after) + "}";
}
QUILLON_GCC_ACCESS_WARNINGS_ON

TEST(JsonCredentials, CredentialsAndCodedErrors) {
  struct Case {
    std::string body;
    // Either the expected token, or the expected (code, message).
    std::optional<std::string> token;
    std::optional<std::pair<std::string, std::string>> coded;
  } cases[] = {
      {doc(""), "tok", {}},
      {doc(R"("Code":"Success",)"), "tok", {}},
      {doc(R"("Code":null,)"), "tok", {}},
      {doc(R"("Code":5,)"), "tok", {}},
      {doc("", R"(,"Token":"later")"), "later", {}},
      {doc("", R"(,"Token":7)"), "tok", {}},
      {doc(R"("Extra":{"a":[1,{"b":[]}],"c":"d"},)"), "tok", {}},
      {R"({"accesskeyid":"A","SECRETACCESSKEY":"s","token":"t","expiration":"2030-01-02T03:04:05Z"})", "t", {}},
      {doc(R"("Message":"ignored",)"), "tok", {}},
      {doc(R"("Code":"success",)"), {}, std::pair<std::string, std::string>{"success", "no message"}},
      {doc(R"("Code":"Failure","Message":"denied",)"), {}, std::pair<std::string, std::string>{"Failure", "denied"}},
      {R"({"Code":"Succ\u0065ss"})", {}, std::pair<std::string, std::string>{"Success", "no message"}},
      {std::string("{") + std::string(kCreds) + "}  \n", "tok", {}},
  };
  for (const auto& c : cases) {
    auto r = parse_json_credentials(c.body);
    ASSERT_TRUE(r.has_value()) << c.body << ": " << chain_of(r.error());
    if (c.token) {
      auto* creds = std::get_if<RefreshableCredentials>(&*r);
      ASSERT_NE(creds, nullptr) << c.body;
      EXPECT_EQ(creds->session_token.inner_secret(), *c.token) << c.body;
      EXPECT_EQ(DateTime::from(creds->expiration).secs(), 1893553445) << c.body;
    } else {
      auto* coded = std::get_if<CodedError>(&*r);
      ASSERT_NE(coded, nullptr) << c.body;
      EXPECT_EQ(coded->code, c.coded->first);
      EXPECT_EQ(coded->message, c.coded->second);
    }
  }
}

TEST(JsonCredentials, FailuresNameTheirCause) {
  using K = InvalidJsonCredentials::Kind;
  struct Case {
    std::string body;
    K kind;
    std::string display_prefix;
  } cases[] = {
      {"{}", K::MissingField, "Expected field `AccessKeyId` in response but it was missing"},
      {"", K::JsonError, "invalid JSON in response: expected a JSON document starting with `{`"},
      {"[1]", K::JsonError, "invalid JSON in response: expected a JSON document starting with `{`"},
      {R"({"AccessKeyId":1,"SecretAccessKey":"s"})", K::MissingField, "Expected field `AccessKeyId`"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t"})", K::MissingField, "Expected field `Expiration`"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05+01:00"})",
       K::InvalidField, "Invalid field in response: `Expiration`. "},
      {doc("") + "{}", K::Other, "found more JSON tokens after completing parsing"},
      {doc("") + "x", K::Other, "found more JSON tokens after completing parsing"},
      {R"({"AccessKeyId":"a")", K::JsonError, "invalid JSON in response: "},
      {R"({"AccessKeyId":"\q"})", K::JsonError, "invalid JSON in response: "},
      {R"({"Token":"\ud800x"})", K::JsonError, "invalid JSON in response: "},
  };
  for (const auto& c : cases) {
    auto r = parse_json_credentials(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().kind(), c.kind) << c.body << ": " << display_string(r.error());
    EXPECT_EQ(display_string(r.error()).rfind(c.display_prefix, 0), 0u) << c.body << ": " << display_string(r.error());
  }
}

TEST(JsonCredentials, TheWalkerHandsEachTopLevelMemberOnceAndPassesHandlerErrorsThrough) {
  std::vector<std::string> seen;
  auto r = json_parse_loop(R"({"a":{"x":1},"b\u0021":[2],"c":"3"})", [&](std::string_view name, const json::Token& t) {
    seen.push_back(std::string(name) + ":" + std::to_string(static_cast<int>(t.kind())));
    return std::expected<void, InvalidJsonCredentials>();
  });
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].substr(0, 3), "b!:");

  auto refused = json_parse_loop(R"({"a":1,"b":2})", [](std::string_view name, const json::Token&) {
    if (name == "b")
      return std::expected<void, InvalidJsonCredentials>(std::unexpected(InvalidJsonCredentials::other("mine")));
    return std::expected<void, InvalidJsonCredentials>();
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_string(refused.error()), "mine");
}

TEST(JsonCredentials, DebugFormsHideSecrets) {
  auto r = parse_json_credentials(doc(""));
  ASSERT_TRUE(r.has_value());
  const std::string shown = debug_string(std::get<RefreshableCredentials>(*r));
  EXPECT_EQ(shown.find("\"secret\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\"tok\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("AKID"), std::string::npos) << shown;
}

}  // namespace
}  // namespace quillon::sdk::json_credentials
