// The cluster API's endpoint rules over the built-in and a custom partition
// table, the resolver wrappers, and the interceptor that fills the
// parameters.

#include "sdk/cluster_api/endpoint.hpp"
#include "sdk/endpoints/builtin_partitions.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::quillonv2 {
namespace {

const endpoints::PartitionResolver& builtin() {
  static const endpoints::PartitionResolver table =
      endpoints::deser::deserialize_partitions(endpoints::builtin_partitions_json()).value();
  return table;
}

std::string resolve(const Params& params, const endpoints::PartitionResolver& table = builtin()) {
  endpoints::DiagnosticCollector diag;
  auto e = internals::resolve_endpoint(params, diag, table);
  if (!e) return "error: " + display_string(e.error());
  return std::string(e->url());
}

TEST(ClusterEndpointRules, RegionSwitchesAndOverridesPickTheHost) {
  const std::string std_suffix(endpoints::kStandardDnsSuffix);
  struct Row {
    Params params;
    std::string result;
  };
  const std::vector<Row> rows{
      {{"us-east-1", false, false, {}}, "https://quillonv2.us-east-1." + std_suffix},
      {{"us-east-1", false, true, {}}, "https://quillonv2-fips.us-east-1.ywkservices.net"},
      {{"us-east-1", true, false, {}}, "https://quillonv2.us-east-1.api.ywkservices.net"},
      {{"us-east-1", true, true, {}}, "https://quillonv2-fips.us-east-1.api.ywkservices.net"},
      {{"cn-north-1", false, false, {}}, "https://quillonv2.cn-north-1.ywkservices.net.cn"},
      {{"us-gov-west-1", false, true, {}}, "https://quillonv2-fips.us-gov-west-1.ywkservices.net"},
      {{"us-iso-east-1", true, false, {}}, "error: DualStack is enabled but this partition does not support DualStack"},
      {{"us-iso-east-1", true, true, {}},
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {{"us-iso-east-1", false, true, {}}, "https://quillonv2-fips.us-iso-east-1.iso.ywkcloud.net"},
      {{"us-iso-east-1", false, false, {}}, "https://quillonv2.us-iso-east-1.iso.ywkcloud.net"},
      {{"mars-1", false, false, {}}, "https://quillonv2.mars-1." + std_suffix},
      {{{}, false, false, "https://override.test:8443/base"}, "https://override.test:8443/base"},
      {{{}, true, true, "https://override.test"},
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{{}, true, false, "https://override.test"},
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {{{}, false, false, {}}, "error: Invalid Configuration: Missing Region"},
  };
  for (const auto& row : rows) EXPECT_EQ(resolve(row.params), row.result) << debug_string(row.params);
}

// An override names the host the signed request goes to, so it must be an
// http or https URL with a host, as for the sign-on clients; the region is
// then unused.
TEST(ClusterEndpointRules, AnOverrideIsTakenOnlyAsAnHttpOrHttpsUrlWithAHost) {
  const std::string refused = "error: Invalid Configuration: the endpoint URL must be an http or https URL with a host";
  for (std::string endpoint : {"not even a url", "ftp://override.test", "https://", "override.test:443", ""}) {
    EXPECT_EQ(resolve({"us-east-1", false, false, endpoint}), refused) << endpoint;
    EXPECT_EQ(resolve({{}, false, false, endpoint}), refused) << endpoint;
  }
  for (std::string endpoint : {"https://override.test", "http://127.0.0.1:8080/base", "https://[::1]:8443"}) {
    EXPECT_EQ(resolve({"attacker.test/", false, false, endpoint}), endpoint);
  }
}

// The region becomes a host label, so only a label's characters pass: a
// region such as "attacker.test/" would otherwise send the request, signed,
// to another host. Every switch is refused alike; an override names the host
// itself and leaves the region unused.
TEST(ClusterEndpointRules, OnlyAHostLabelIsTakenAsTheRegion) {
  const std::string refused = "error: Invalid Configuration: the region must be one or more of a-z, 0-9 and -";
  const std::string std_suffix(endpoints::kStandardDnsSuffix);
  const std::pair<bool, bool> kSwitches[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (std::string region : {"attacker.test/", "attacker.test", "us-east-1.attacker.test", "eu-west-1/../x",
                             "user@attacker.test", "", "US-EAST-1", "Mixed-Case", "us east 1", "us-east-1:443",
                             "us-east-1\n", "us-east-1?x=", "us_east_1", "r\xc3\xa9gion"}) {
    for (const auto& [dual_stack, fips] : kSwitches) {
      EXPECT_EQ(resolve({region, dual_stack, fips, {}}), refused) << region << dual_stack << fips;
    }
  }
  const struct {
    std::string region;
    std::string url;
  } good[] = {
      {"us-east-1", "https://quillonv2.us-east-1." + std_suffix},
      {"mars-1", "https://quillonv2.mars-1." + std_suffix},
      {"a", "https://quillonv2.a." + std_suffix},
      {"0-9", "https://quillonv2.0-9." + std_suffix},
  };
  for (const auto& row : good) EXPECT_EQ(resolve({row.region, false, false, {}}), row.url) << row.region;
  EXPECT_EQ(resolve({"attacker.test/", false, false, "https://override.test"}), "https://override.test");
}

TEST(ClusterEndpointRules, ACustomTableChangesSuffixesButNotTheStandardHosts) {
  auto table = endpoints::deser::deserialize_partitions(R"({"partitions": [
    {"id": "ywk", "regionRegex": "^us\\-\\w+\\-\\d+$",
     "outputs": {"name": "ywk", "dnsSuffix": "custom.test", "dualStackDnsSuffix": "ds.custom.test",
                 "supportsFIPS": true, "supportsDualStack": true, "implicitGlobalRegion": "us-east-1"}},
    {"id": "other", "regionRegex": "^zz\\-\\w+\\-\\d+$",
     "outputs": {"name": "other", "dnsSuffix": "other.test", "dualStackDnsSuffix": "ds.other.test",
                 "supportsFIPS": false, "supportsDualStack": true, "implicitGlobalRegion": "zz-a-1"}}]})");
  ASSERT_TRUE(table);
  EXPECT_EQ(resolve({"us-east-1", false, false, {}}, *table),
            "https://quillonv2.us-east-1." + std::string(endpoints::kStandardDnsSuffix));
  EXPECT_EQ(resolve({"us-east-1", false, true, {}}, *table), "https://quillonv2-fips.us-east-1.custom.test");
  EXPECT_EQ(resolve({"zz-a-1", false, false, {}}, *table), "https://quillonv2.zz-a-1.other.test");
  EXPECT_EQ(resolve({"zz-a-1", false, true, {}}, *table),
            "error: FIPS is enabled but this partition does not support FIPS");

  auto no_ywk = endpoints::deser::deserialize_partitions(R"({"partitions": [
    {"id": "other", "regionRegex": "^zz$",
     "outputs": {"name": "other", "dnsSuffix": "o", "dualStackDnsSuffix": "o", "supportsFIPS": false,
                 "supportsDualStack": false, "implicitGlobalRegion": "zz"}}]})");
  ASSERT_TRUE(no_ywk);
  // Through the default resolver, the lookup's report becomes the cause.
  const DefaultResolver resolver = make_default_resolver(*no_ywk);
  auto future = resolver.resolve_endpoint(Params{"mars-1", false, false, {}});
  ASSERT_TRUE(future.is_ready());
  auto result = future.take_ready();
  ASSERT_FALSE(result);
  const Error& error = *result.error();
  EXPECT_EQ(display_string(error),
            "No rules matched these parameters. This is a bug. Params { region: Some(\"mars-1\"), use_dual_stack: "
            "false, use_fips: false, endpoint: None }");
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(display_string(*error.source()), "no YWK partition!");
}

TEST(ClusterEndpointRules, TheWrapperNeedsThisClientsParameters) {
  const DowncastParams wrapper(std::make_shared<const DefaultResolver>(make_default_resolver(builtin())));
  struct OtherParams {
    int x = 0;
    void debug(Formatter& f) const { f.write("OtherParams"); }
  };
  auto other = wrapper.resolve_endpoint(EndpointResolverParams{TypeErasedBox::make<OtherParams>({})}).take_ready();
  ASSERT_FALSE(other);
  EXPECT_EQ(display_string(*other.error()), "params of expected type was not present");
  auto ours =
      wrapper.resolve_endpoint(EndpointResolverParams{TypeErasedBox::make<Params>({"eu-west-1", false, false, {}})})
          .take_ready();
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->url(), "https://quillonv2.eu-west-1." + std::string(endpoints::kStandardDnsSuffix));
}

}  // namespace
}  // namespace quillon::sdk::quillonv2
