// The token service client: the form bodies it sends, the XML answers and
// error documents it reads, its endpoint rules over the built-in partitions,
// and both operations against the web fake's token service.

#include "fake/token_service.hpp"

#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/endpoints/builtin_partitions.hpp"
#include "sdk/zorv/zorv.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::zorv {
namespace {

http::Headers token_service_headers_with(std::vector<std::pair<std::string, std::string>> pairs) {
  http::Headers h;
  for (auto& [k, v] : pairs) h.insert(k, v);
  return h;
}

TEST(TokenServiceForm, MembersAreWrittenInTableOrderAndEncoded) {
  AssumeRoleInput in;
  in.tags = std::vector<Tag>{{"k1", "x2"}};
  in.duration_seconds = 900;
  in.policy_arns = std::vector<PolicyDescriptorType>{};
  in.role_session_name = "s 1";
  in.role_arn = "r:1/x";
  EXPECT_EQ(ser_assume_role_input(in).view(),
            "Action=AssumeRole&Version=2011-06-15&RoleArn=r%3A1%2Fx&RoleSessionName=s%201&PolicyArns=&"
            "DurationSeconds=900&Tags.member.1.Key=k1&Tags.member.1.Value=x2");

  EXPECT_EQ(ser_assume_role_input({}).view(), "Action=AssumeRole&Version=2011-06-15");

  AssumeRoleWithWebIdentityInput web;
  web.policy_arns = std::vector<PolicyDescriptorType>{{std::nullopt}, {"x"}};
  web.web_identity_token = support::SecretString(std::string("t~+*\xc3\xa9"));
  web.duration_seconds = -1;
  EXPECT_EQ(ser_assume_role_with_web_identity_input(web).view(),
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&WebIdentityToken=t~%2B%2A%C3%A9&"
            "PolicyArns.member.2.arn=x&DurationSeconds=-1");
}

TEST(TokenServiceForm, DebugFormsHideTheSecrets) {
  AssumeRoleWithWebIdentityInput web;
  EXPECT_NE(debug_string(web).find("web_identity_token: \"*** Sensitive Data Redacted ***\""), std::string::npos);
  web.web_identity_token = support::SecretString(std::string("very-secret-jwt"));
  EXPECT_EQ(debug_string(web).find("very-secret-jwt"), std::string::npos);

  auto out = de_assume_role_http_response(
      200, {},
      "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AK</AccessKeyId><SecretAccessKey>SK-secret"
      "</SecretAccessKey><SessionToken>ST-secret</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration>"
      "</Credentials></AssumeRoleResult></AssumeRoleResponse>");
  ASSERT_TRUE(out.has_value());
  const std::string shown = debug_string(*out);
  EXPECT_EQ(shown.find("SK-secret"), std::string::npos);
  EXPECT_EQ(shown.find("ST-secret"), std::string::npos);
  EXPECT_NE(shown.find("*** Sensitive Data Redacted ***"), std::string::npos);
}

TEST(TokenServiceAnswer, ReadsEveryMemberAndTheRequestId) {
  const auto headers = token_service_headers_with({{"x-oxqn-requestid", "rid-1"}, {"x-oxq-request-id", "rid-2"}});
  auto out = de_assume_role_http_response(
      200, headers,
      "<z:AssumeRoleResponse xmlns:z=\"u\"><z:AssumeRoleResult>"
      "<Unknown><Deep><Credentials/></Deep></Unknown>"
      "<Credentials><AccessKeyId>AK</AccessKeyId><SecretAccessKey>SK</SecretAccessKey><SessionToken>ST"
      "</SessionToken><Expiration>2030-01-01T02:00:00+02:00</Expiration></Credentials>"
      "<AssumedRoleUser><AssumedRoleId>id</AssumedRoleId></AssumedRoleUser>"
      "<PackedPolicySize>-5</PackedPolicySize><SourceIdentity>a</SourceIdentity><SourceIdentity>b</SourceIdentity>"
      "</z:AssumeRoleResult></z:AssumeRoleResponse>");
  ASSERT_TRUE(out.has_value()) << display_string(out.error());
  ASSERT_TRUE(out->credentials.has_value());
  EXPECT_EQ(out->credentials->access_key_id, "AK");
  EXPECT_EQ(out->credentials->secret_access_key.inner_secret(), "SK");
  EXPECT_EQ(out->credentials->session_token.inner_secret(), "ST");
  EXPECT_EQ(out->credentials->expiration.secs(), 1893456000);
  ASSERT_TRUE(out->assumed_role_user.has_value());
  EXPECT_EQ(out->assumed_role_user->assumed_role_id, "id");
  EXPECT_EQ(out->assumed_role_user->arn, "");
  EXPECT_EQ(out->packed_policy_size, -5);
  EXPECT_EQ(out->source_identity, "b");
  EXPECT_EQ(out->request_id, "rid-1");
}

TEST(TokenServiceAnswer, BrokenAnswersAreUnhandledWithoutMetadata) {
  const std::string creds_head = "<AssumeRoleResponse><AssumeRoleResult><Credentials>";
  const std::string tail = "</Credentials></AssumeRoleResult></AssumeRoleResponse>";
  struct Case {
    std::string body;
    std::string source;
  } cases[] = {
      {"", "no root element"},
      {"<Other/>", "invalid root, expected AssumeRoleResponse got "},
      {"<AssumeRoleResponse/>", "expected AssumeRoleResult tag"},
      {"<AssumeRoleResponse><X/><AssumeRoleResult/></AssumeRoleResponse>",
       "invalid result, expected AssumeRoleResult got "},
      {"<AssumeRoleResponse><AssumeRoleResult><PackedPolicySize>1.5</PackedPolicySize></AssumeRoleResult>"
       "</AssumeRoleResponse>",
       "expected (integer: `com.orvaneywk.zorv#nonNegativeIntegerType`)"},
      {"<AssumeRoleResponse><AssumeRoleResult><PackedPolicySize>2147483648</PackedPolicySize></AssumeRoleResult>"
       "</AssumeRoleResponse>",
       "expected (integer: `com.orvaneywk.zorv#nonNegativeIntegerType`)"},
      {creds_head + "<Expiration>2030-01-01</Expiration>" + tail,
       "expected (timestamp: `com.orvaneywk.zorv#dateType`)"},
      // A reply that leaves out a credential field is refused rather than
      // read as an empty secret or a credential expired in 1970.
      {creds_head + "<AccessKeyId>A</AccessKeyId><SecretAccessKey>S</SecretAccessKey>" + tail, "missing field: "},
  };
  for (const auto& c : cases) {
    auto out = de_assume_role_http_response(200, token_service_headers_with({{"x-oxqn-requestid", "rid"}}), c.body);
    ASSERT_FALSE(out.has_value()) << c.body;
    EXPECT_EQ(display_string(out.error()), "unhandled error") << c.body;
    ASSERT_NE(out.error().source(), nullptr);
    std::string chain;
    Formatter f(chain);
    write_err(f, *out.error().source());
    EXPECT_NE(chain.find(c.source), std::string::npos) << chain;
    EXPECT_FALSE(out.error().meta().extra("ywk_request_id").has_value());
  }
}

std::string error_doc(const std::string& code, const std::string& message) {
  return "<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code><Message>" + message +
         "</Message></Error></ErrorResponse>";
}

TEST(TokenServiceErrors, CodesSelectTheOperationsExceptions) {
  const auto headers = token_service_headers_with({{"x-oxqn-requestid", "rid-9"}});
  struct Case {
    std::string body;
    std::string assume_role;
    std::string web_identity;
  } cases[] = {
      {error_doc("ExpiredTokenException", "old"), "ExpiredTokenException: old", "ExpiredTokenException: old"},
      {error_doc("IDPRejectedClaim", "no"), "unhandled error (IDPRejectedClaim)",
       "IdpRejectedClaimException [IDPRejectedClaimException]: no"},
      {error_doc("IDPCommunicationError", "down"), "unhandled error (IDPCommunicationError)",
       "IdpCommunicationErrorException [IDPCommunicationErrorException]: down"},
      {error_doc("MalformedPolicyDocument", "bad"), "MalformedPolicyDocumentException: bad",
       "MalformedPolicyDocumentException: bad"},
      {error_doc("malformedpolicydocument", "bad"), "unhandled error (malformedpolicydocument)",
       "unhandled error (malformedpolicydocument)"},
      {"<ErrorResponse><Error><Message>m</Message></Error></ErrorResponse>", "unhandled error", "unhandled error"},
      {"", "unhandled error", "unhandled error"},
      // Metadata reads any root; the exception reader needs ErrorResponse.
      {"<Wrong><Error><Code>ExpiredTokenException</Code></Error></Wrong>", "unhandled error", "unhandled error"},
      // The lower-case member wins over the metadata's message.
      {"<ErrorResponse><Error><Code>RegionDisabledException</Code><Message>M</Message><message>m</message>"
       "</Error></ErrorResponse>",
       "RegionDisabledException: m", "RegionDisabledException: m"},
  };
  for (const auto& c : cases) {
    auto a = de_assume_role_http_error(400, headers, c.body);
    auto w = de_assume_role_with_web_identity_http_error(400, headers, c.body);
    ASSERT_FALSE(a.has_value());
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(display_string(a.error()), c.assume_role) << c.body;
    EXPECT_EQ(display_string(w.error()), c.web_identity) << c.body;
  }
  auto expired = de_assume_role_http_error(400, headers, error_doc("ExpiredTokenException", "old"));
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().meta().extra("ywk_request_id"), "rid-9");
  EXPECT_EQ(expired.error().meta().code(), "ExpiredTokenException");
  EXPECT_FALSE(expired.error().retryable_error_kind().has_value());
  auto idp = de_assume_role_with_web_identity_http_error(400, headers, error_doc("IDPCommunicationError", "down"));
  ASSERT_FALSE(idp.has_value());
  EXPECT_EQ(idp.error().retryable_error_kind(), retry::ErrorKind::ServerError);
  EXPECT_EQ(debug_string(expired.error()).rfind("ExpiredTokenException(ExpiredTokenException { message: Some(", 0), 0u);
}

TEST(TokenServiceEndpoint, RulesOverTheBuiltInPartitions) {
  auto table = endpoints::deser::deserialize_partitions(endpoints::builtin_partitions_json());
  ASSERT_TRUE(table.has_value());
  const std::string std_suffix(endpoints::kStandardDnsSuffix);
  struct Case {
    Params params;
    std::string url_or_error;
    std::optional<std::string> signing_region;
  } cases[] = {
      {{"eu-west-1", false, false, std::nullopt, false}, "https://zorv.eu-west-1." + std_suffix, std::nullopt},
      {{"eu-west-1", false, false, std::nullopt, true}, "https://zorv." + std_suffix, "us-east-1"},
      {{"eu-south-1", false, false, std::nullopt, true}, "https://zorv.eu-south-1." + std_suffix, "eu-south-1"},
      {{"us-east-1", false, true, std::nullopt, true}, "https://zorv-fips.us-east-1." + std_suffix, std::nullopt},
      {{"ywk-global", false, false, std::nullopt, false}, "https://zorv." + std_suffix, "us-east-1"},
      {{"us-gov-west-1", false, true, std::nullopt, false}, "https://zorv.us-gov-west-1." + std_suffix, std::nullopt},
      {{std::nullopt, false, false, "https://localhost:1", false}, "https://localhost:1", std::nullopt},
      {{"eu-west-1", true, true, "https://localhost:1", false},
       "Invalid Configuration: FIPS and custom endpoint are not supported",
       std::nullopt},
      {{"us-iso-east-1", true, false, std::nullopt, false},
       "DualStack is enabled but this partition does not support DualStack",
       std::nullopt},
      {{"us-iso-east-1", true, true, std::nullopt, false},
       "FIPS and DualStack are enabled, but this partition does not support one or both",
       std::nullopt},
      {{std::nullopt, false, false, std::nullopt, false}, "Invalid Configuration: Missing Region", std::nullopt},
      {{"US-EAST-1", false, false, std::nullopt, true},
       "Invalid Configuration: the region must be one or more of a-z, 0-9 and -",
       std::nullopt},
      {{"x.evil.test/", false, false, std::nullopt, false},
       "Invalid Configuration: the region must be one or more of a-z, 0-9 and -",
       std::nullopt},
      {{std::nullopt, false, false, "file:///etc/passwd", false},
       "Invalid Configuration: the endpoint URL must be an http or https URL with a host",
       std::nullopt},
  };
  for (const auto& c : cases) {
    endpoints::DiagnosticCollector diag;
    auto r = resolve_endpoint(c.params, diag, *table);
    if (!r) {
      EXPECT_EQ(display_string(r.error()), c.url_or_error) << debug_string(c.params);
      continue;
    }
    EXPECT_EQ(r->url(), c.url_or_error) << debug_string(c.params);
    const Document* schemes = r->property("authSchemes");
    EXPECT_EQ(schemes != nullptr, c.signing_region.has_value()) << debug_string(c.params);
    if (schemes != nullptr && c.signing_region) {
      EXPECT_NE(debug_string(*schemes).find("\"" + *c.signing_region + "\""), std::string::npos);
    }
  }
}

config::SdkConfig token_service_shared_config(const webfake::WebFake& fake, bool with_credentials) {
  config::SdkConfigBuilder b = config::SdkConfig::builder();
  b.region(config::Region("us-east-1"))
      .endpoint_url(fake.base_url())
      .behavior_version(BehaviorVersion::V2025_01_17)
      .insert_origin("endpoint_url", config::Origin::shared_programmatic());
  if (with_credentials)
    b.credentials_provider(config::SharedCredentialsProvider::make(
        config::Credentials("AKIDCALLER", "caller-secret", std::nullopt, std::nullopt, "test")));
  return b.build();
}

class TokenServiceFake : public ::testing::Test {
 protected:
  void SetUp() override {
    client::set_address_policy(client::AddressPolicy::LoopbackOnly);
    fake_ = webfake::WebFake::start();
    host_ = fake_->base_url().substr(fake_->base_url().find("//") + 2);
  }
  webfake::TokenServiceOptions options() const {
    webfake::TokenServiceOptions o;
    o.signature = {{{"AKIDCALLER", "caller-secret"}}, "us-east-1", "zorv", host_};
    return o;
  }
  std::unique_ptr<webfake::WebFake> fake_;
  std::string host_;
  fixture::Loop loop_;
};

TEST_F(TokenServiceFake, AssumeRoleIsSignedAndReadsTheCredentials) {
  fake_->set_responder(webfake::token_service(options()));
  auto client = Client::create(token_service_shared_config(*fake_, true));
  ASSERT_TRUE(client.has_value()) << display_string(*client.error());
  auto out = loop_
                 .spawn(client->assume_role()
                            .role_arn("arn:fake:role/r")
                            .set_external_id("ext")
                            .role_session_name("session-1")
                            .send())
                 .get();
  ASSERT_TRUE(out.has_value()) << display_string(out.error());
  ASSERT_TRUE(out->credentials.has_value());
  EXPECT_EQ(out->credentials->access_key_id, "ASIAFAKE");
  EXPECT_EQ(out->credentials->secret_access_key.inner_secret(), "fake-secret-access-key");
  EXPECT_EQ(out->assumed_role_user->arn, "arn:fake:role/r/session-1");
  EXPECT_EQ(out->request_id, "fake-request-id");
  const auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].header("authorization"), nullptr);
  EXPECT_EQ(*seen[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].body,
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Afake%3Arole%2Fr&RoleSessionName=session-1&"
            "ExternalId=ext");
}

TEST_F(TokenServiceFake, WebIdentityGoesOutUnsignedWithoutCredentials) {
  fake_->set_responder(webfake::token_service(options()));
  auto client = Client::create(token_service_shared_config(*fake_, false));
  ASSERT_TRUE(client.has_value());
  auto out = loop_
                 .spawn(client->assume_role_with_web_identity()
                            .role_arn("arn:fake:role/w")
                            .role_session_name("web")
                            .web_identity_token("jwt-token-value")
                            .send())
                 .get();
  ASSERT_TRUE(out.has_value()) << display_string(out.error());
  EXPECT_EQ(out->subject_from_web_identity_token, "subject-1");
  EXPECT_EQ(out->audience, "fake-audience");
  EXPECT_EQ(fake_->requests().at(0).header("authorization"), nullptr);
}

TEST_F(TokenServiceFake, ModelledErrorsComeBackAsServiceErrors) {
  struct Case {
    std::string code;
    std::string display;
  } cases[] = {
      {"ExpiredTokenException", "ExpiredTokenException: from the fake"},
      {"InvalidIdentityToken", "InvalidIdentityTokenException: from the fake"},
      {"PackedPolicyTooLarge", "PackedPolicyTooLargeException: from the fake"},
      {"RegionDisabledException", "RegionDisabledException: from the fake"},
      {"IDPRejectedClaim", "IdpRejectedClaimException [IDPRejectedClaimException]: from the fake"},
      {"MalformedPolicyDocument", "MalformedPolicyDocumentException: from the fake"},
  };
  auto client = Client::create(token_service_shared_config(*fake_, false));
  ASSERT_TRUE(client.has_value());
  for (const auto& c : cases) {
    auto o = options();
    o.error = std::make_pair(c.code, "from the fake");
    fake_->set_responder(webfake::token_service(o));
    auto out = loop_
                   .spawn(client->assume_role_with_web_identity()
                              .role_arn("arn:fake:role/w")
                              .role_session_name("web")
                              .web_identity_token("jwt")
                              .send())
                   .get();
    ASSERT_FALSE(out.has_value()) << c.code;
    const auto* service_error = out.error().as_service_error();
    ASSERT_NE(service_error, nullptr) << c.code;
    EXPECT_EQ(display_string(*service_error), c.display);
    EXPECT_EQ(service_error->meta().extra("ywk_request_id"), "fake-request-id");
  }
}

TEST_F(TokenServiceFake, AssumeRoleWithoutCredentialsFailsBeforeSending) {
  fake_->set_responder(webfake::token_service(options()));
  auto client = Client::create(token_service_shared_config(*fake_, false));
  ASSERT_TRUE(client.has_value());
  auto out = loop_.spawn(client->assume_role().role_arn("arn:fake:role/r").send()).get();
  ASSERT_FALSE(out.has_value());
  std::string chain;
  Formatter f(chain);
  write_err(f, out.error());
  EXPECT_NE(chain.find("\"sigv4\" wasn't a valid option because there was no identity resolver for it"),
            std::string::npos)
      << chain;
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(TokenServiceFake, AnOverrideSignsOneCallForItsRegionAndEachAnswerLogsItsRequestId) {
  testing::LogCapture logs(log::Level::Debug);
  auto client = Client::create(token_service_shared_config(*fake_, true));
  ASSERT_TRUE(client.has_value());
  auto elsewhere = options();
  elsewhere.signature.region = "eu-central-1";
  fake_->set_responder(webfake::token_service(elsewhere));
  service::ClientConfigBuilder over(kConstants);
  over.set_region("eu-central-1");
  auto moved = loop_
                   .spawn(client->assume_role()
                              .role_arn("arn:fake:role/r")
                              .role_session_name("s")
                              .config_override(std::move(over))
                              .send())
                   .get();
  ASSERT_TRUE(moved.has_value()) << display_string(moved.error());

  // The client itself still signs for its own region.
  fake_->set_responder(webfake::token_service(options()));
  auto home = loop_.spawn(client->assume_role().role_arn("arn:fake:role/r").role_session_name("s").send()).get();
  ASSERT_TRUE(home.has_value()) << display_string(home.error());
  const auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].header("authorization")->find("/eu-central-1/zorv/"), std::string::npos);
  EXPECT_NE(seen[1].header("authorization")->find("/us-east-1/zorv/"), std::string::npos);
  ASSERT_EQ(client->handle().conf.region(), "us-east-1");

  std::size_t logged = 0;
  for (const auto& e : logs.events()) {
    if (e.target == "ywk_sdk_zorv::operation::assume_role") {
      EXPECT_EQ(e.message, R"(request_id=Some("fake-request-id"))");
      ++logged;
    }
  }
  EXPECT_EQ(logged, 2u);
}

TEST(TokenServiceClient, NoBehaviourVersionIsAnError) {
  auto client = Client::create(config::SdkConfig::builder().build());
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(display_string(*client.error()).rfind("Invalid client configuration: A behavior major version", 0), 0u);
}

}  // namespace
}  // namespace quillon::sdk::zorv

namespace quillon::sdk::service {
namespace {

struct FixedServiceConfig final : config::LoadServiceConfig {
  void debug(Formatter& f) const override { f.write("FixedServiceConfig"); }
  std::optional<std::string> load_config(const config::ServiceSettingKey& key) const override {
    if (key.service_id == "zorv" && key.profile_key == "endpoint_url" && key.env == "YWK_ENDPOINT_URL") {
      return "https://service-specific.example";
    }
    return std::nullopt;
  }
};

TEST(ServiceClientConfig, RegionSigningRegionRetryPartitionAndEndpointOrigin) {
  struct Case {
    std::optional<std::string> region;
    config::Origin origin;
    std::string partition;
    std::optional<std::string> signing_region;
    std::string endpoint;
  } cases[] = {
      {"eu-west-1", config::Origin::shared_programmatic(), "zorv-eu-west-1", "eu-west-1", "https://shared.example"},
      {std::nullopt, config::Origin::environment_variable(config::OriginKind::Shared), "zorv", std::nullopt,
       "https://service-specific.example"},
      {"us-east-1", config::Origin::profile_file(config::OriginKind::Shared), "zorv-us-east-1", "us-east-1",
       "https://service-specific.example"},
  };
  for (const auto& c : cases) {
    config::SdkConfigBuilder b = config::SdkConfig::builder();
    if (c.region) b.region(config::Region(*c.region));
    b.endpoint_url("https://shared.example")
        .insert_origin("endpoint_url", c.origin)
        .service_config(std::make_shared<const FixedServiceConfig>())
        .behavior_version(BehaviorVersion::V2025_01_17);
    ClientConfig conf = ClientConfigBuilder::from(b.build(), zorv::kConstants).build();
    EXPECT_EQ(retry_partition_name(conf), c.partition);
    const Layer& layer = conf.frozen().layer();
    EXPECT_EQ(layer.name(), "ywk_sdk_zorv::config::Config");
    const config::SigningRegion* signing = layer.load<config::SigningRegion>();
    EXPECT_EQ(signing ? std::optional<std::string>(signing->value) : std::nullopt, c.signing_region);
    ASSERT_NE(layer.load<config::SigningName>(), nullptr);
    EXPECT_EQ(layer.load<config::SigningName>()->value, "zorv");
    ASSERT_NE(layer.load<endpoints::EndpointUrl>(), nullptr);
    EXPECT_EQ(layer.load<endpoints::EndpointUrl>()->value, c.endpoint);
    // Absent switches are stored explicitly unset, so no lower layer shows through.
    EXPECT_EQ(layer.load<endpoints::UseFips>(), nullptr);
  }
  const std::string shown =
      debug_string(ClientConfigBuilder::from(config::SdkConfig::builder().build(), zorv::kConstants).build());
  EXPECT_EQ(shown.rfind("Config { config: ", 0), 0u);
  EXPECT_NE(shown.find(", cloneable: "), std::string::npos);
  EXPECT_NE(shown.find(", runtime_components: "), std::string::npos);
  EXPECT_NE(shown.find(", runtime_plugins: "), std::string::npos);
  EXPECT_NE(shown.find(", behavior_version: None }"), std::string::npos);
}

}  // namespace
}  // namespace quillon::sdk::service
