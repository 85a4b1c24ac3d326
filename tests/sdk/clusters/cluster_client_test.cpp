// Building the cluster client from the shared configuration, its plugin
// list, and the DescribeClusters request it serializes.

#include "sdk/cluster_api/operation.hpp"
#include "sdk/endpoints/settings.hpp"
#include "tests/sdk/clusters/cluster_fake.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::quillonv2 {
namespace {

config::SdkConfig shared(std::optional<std::string> region = std::nullopt) {
  auto b = config::SdkConfig::builder();
  b.behavior_version(BehaviorVersion::V2025_01_17);
  if (region) b.region(config::Region(*region));
  return b.build();
}

TEST(ClusterClient, TheRegionNamesTheRetryPartitionAndTheSigningRegion) {
  Config none = Builder::from(shared()).build();
  EXPECT_EQ(service::retry_partition_name(none), "quillonv2");
  EXPECT_EQ(none.frozen().layer().load<config::SigningRegion>(), nullptr);
  EXPECT_EQ(none.frozen().layer().load<config::SigningName>()->value, "quillon");
  EXPECT_EQ(none.frozen().layer().name(), "ywk_sdk_quillonv2::config::Config");

  Builder b = Builder::from(shared());
  b.set_region("eu-west-1");
  Config regional = std::move(b).build();
  EXPECT_EQ(service::retry_partition_name(regional), "quillonv2-eu-west-1");
  ASSERT_NE(regional.frozen().layer().load<config::SigningRegion>(), nullptr);
  EXPECT_EQ(regional.frozen().layer().load<config::SigningRegion>()->value, "eu-west-1");

  // A region cleared after it was copied counts as none.
  Builder cleared = Builder::from(shared("us-east-2"));
  cleared.set_region(std::nullopt);
  EXPECT_EQ(service::retry_partition_name(std::move(cleared).build()), "quillonv2");
}

TEST(ClusterClient, AServiceSettingBeatsAnEndpointFromTheEnvironmentButNotOneFromCode) {
  auto loader = std::make_shared<const config::EnvServiceConfig>(
      config::Env::from_map({{"YWK_ENDPOINT_URL_QUILLONV2", "https://service.test"}}), config::EnvConfigSections());
  auto from = [&](config::Origin origin) {
    auto b = config::SdkConfig::builder();
    b.endpoint_url("https://shared.test").service_config(loader).insert_origin("endpoint_url", origin);
    const Builder built = Builder::from(b.build());
    const auto* url = built.layer().load<endpoints::EndpointUrl>();
    return url != nullptr ? url->value : std::string("none");
  };
  EXPECT_EQ(from(config::Origin::shared_programmatic()), "https://shared.test");
  EXPECT_EQ(from(config::Origin::programmatic(config::OriginKind::Service)), "https://shared.test");
  EXPECT_EQ(from(config::Origin::environment_variable(config::OriginKind::Shared)), "https://service.test");
  EXPECT_EQ(from(config::Origin::unknown()), "https://service.test");

  auto b = config::SdkConfig::builder();
  b.endpoint_url("https://shared.test");
  Builder cleared = Builder::from(b.build());
  cleared.set_endpoint_url(std::nullopt);
  EXPECT_EQ(cleared.layer().load<endpoints::EndpointUrl>(), nullptr);
}

TEST(ClusterClient, ConstructionNeedsABehaviourVersion) {
  auto b = config::SdkConfig::builder();
  auto client = Client::from_conf(Builder::from(b.build()).build());
  ASSERT_FALSE(client);
  const std::string text = display_string(*client.error());
  EXPECT_TRUE(text.starts_with(
      "Invalid client configuration: A behavior major version must be set when sending a request or constructing a "
      "client. You must set it during client construction"))
      << text;
}

TEST(ClusterClient, PluginsStandInOrderAndCredentialsBecomeTheSigningIdentity) {
  EXPECT_FALSE(Builder::from(shared()).components().has_identity_resolvers());
  auto with = config::SdkConfig::builder();
  with.behavior_version(BehaviorVersion::V2025_01_17)
      .credentials_provider(config::SharedCredentialsProvider::make(testkit::FixedCredentials("id", "secret")));
  EXPECT_TRUE(Builder::from(with.build()).components().has_identity_resolvers());

  auto client = Client::from_conf(Builder::from(shared("eu-west-1")).build());
  ASSERT_TRUE(client) << display_string(*client.error());
  const auto& plugins = client->runtime_plugins().client_plugins();
  long service = -1;
  long own_config = -1;
  long no_auth = -1;
  for (long i = 0; i < static_cast<long>(plugins.size()); ++i) {
    const std::string form = debug_string(plugins[i]);
    if (form.starts_with("ServiceRuntimePlugin")) service = i;
    if (form.starts_with("NoAuthRuntimePlugin")) no_auth = i;
    if (auto layer = plugins[i].config(); layer && layer->layer().load<config::SigningName>() != nullptr) {
      own_config = i;
      EXPECT_EQ(plugins[i].order(), Order::Overrides);
    }
  }
  ASSERT_GE(service, 0);
  ASSERT_GE(own_config, 0);
  ASSERT_GE(no_auth, 0);
  // The service plugin (Defaults) goes before the configuration's plugin and
  // the no-auth plugin (Overrides), though it was added after the first.
  EXPECT_EQ(plugins[service].order(), Order::Defaults);
  EXPECT_LT(service, own_config);
  EXPECT_LT(own_config, no_auth);
}

TEST(ClusterClient, AnOverrideSignsForItsOwnRegionOnly) {
  Builder client_builder = Builder::from(shared("eu-west-1"));
  const Config conf = std::move(client_builder).build();
  Builder over;
  over.set_region("ap-south-2");
  const service::ConfigOverrideRuntimePlugin plugin(std::move(over), conf.frozen(), conf.runtime_components());
  ASSERT_TRUE(plugin.config());
  EXPECT_EQ(plugin.config()->layer().load<config::SigningRegion>()->value, "ap-south-2");
  EXPECT_EQ(conf.frozen().layer().load<config::SigningRegion>()->value, "eu-west-1");
  EXPECT_EQ(plugin.order(), Order::Overrides);
}

TEST(ClusterClient, TheRequestIsCompactJsonWithDefaultHeaders) {
  struct Row {
    DescribeClustersInput input;
    std::string body;
  };
  const std::vector<Row> rows{
      {{}, "{}"},
      {{Filters{}, {}, {}}, R"({"Filters":{}})"},
      {{Filters{{"clusterIds", {}}}, {}, {}}, R"({"Filters":{"clusterIds":[]}})"},
      {{Filters{{"clusterIds", {"c-1", "c-\"2"}}, {"states", {"ACTIVE"}}}, "tok", -1},
       R"({"Filters":{"clusterIds":["c-1","c-\"2"],"states":["ACTIVE"]},"NextToken":"tok","MaxResults":-1})"},
      {{{}, {}, 25}, R"({"MaxResults":25})"},
  };
  for (const auto& row : rows) {
    auto request = serialize_describe_clusters_request(row.input, {});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body().bytes(), row.body);
    EXPECT_EQ(request->headers().get("content-length"), std::to_string(row.body.size()));
    EXPECT_EQ(request->headers().get("content-type"), "application/x-oxq-json-1.1");
    EXPECT_EQ(request->headers().get("x-oxq-target"), "TesselApiService.DescribeClusters");
    EXPECT_EQ(request->method().as_str(), "POST");
  }
  // Bytes, not characters.
  auto wide = serialize_describe_clusters_request({Filters{{"clusterIds", {"\xc3\xa9"}}}, {}, {}}, {});
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->headers().get("content-length"), "33");

  HeaderSerializationSettings omit;
  omit.omit_default_content_type = true;
  auto bare = serialize_describe_clusters_request({}, omit);
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->headers().contains("content-type"));
  EXPECT_TRUE(bare->headers().contains("content-length"));

  http::Request preset(SdkBody::from(std::string_view("{}")), http::Uri::parse("/").value(), http::Method::post());
  preset.headers_mut().insert("content-type", "text/plain");
  HeaderSerializationSettings{}.set_default_header(preset, "content-type", "application/x-oxq-json-1.1");
  EXPECT_EQ(preset.headers().get("content-type"), "text/plain");
}

}  // namespace
}  // namespace quillon::sdk::quillonv2
