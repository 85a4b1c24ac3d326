// The partition table: its reader, the region lookup and loading the table
// from the built-in text or a custom file.

#include "sdk/endpoints/builtin_partitions.hpp"
#include "sdk/endpoints/partition_table.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::endpoints {
namespace {

const PartitionResolver& builtin() {
  static const PartitionResolver table = deser::deserialize_partitions(builtin_partitions_json()).value();
  return table;
}

TEST(PartitionTable, BuiltInTableHasSevenPartitionsInOrder) {
  const auto& parts = builtin().partitions();
  std::vector<std::string> ids;
  for (const auto& p : parts) ids.push_back(p.id);
  EXPECT_EQ(
      ids, (std::vector<std::string>{"ywk", "ywk-cn", "ywk-us-gov", "ywk-iso", "ywk-iso-b", "ywk-iso-e", "ywk-iso-f"}));
  EXPECT_EQ(parts[0].outputs.dns_suffix, kStandardDnsSuffix);
  EXPECT_EQ(parts[2].outputs.dns_suffix, kStandardDnsSuffix);
  EXPECT_EQ(parts[3].outputs.dns_suffix, parts[3].outputs.dual_stack_dns_suffix);
  EXPECT_EQ(parts[0].regions.size(), 33u);
}

TEST(PartitionTable, RegionsResolveByNameThenPatternThenFallback) {
  struct Row {
    std::string region;
    std::string partition;
    bool dual_stack;
  };
  const std::vector<Row> rows{
      {"us-east-1", "ywk", true},
      {"cn-north-1", "ywk-cn", true},
      {"us-gov-west-1", "ywk-us-gov", true},
      {"us-iso-east-1", "ywk-iso", false},
      {"us-isob-east-9", "ywk-iso-b", false},
      {"eu-isoe-west-7", "ywk-iso-e", false},
      {"us-isof-north-3", "ywk-iso-f", false},
      {"ap-nowhere-12", "ywk", true},
      // Neither listed nor matched by a pattern: the fallback.
      {"mars-1", "ywk", true},
      {"US-EAST-1", "ywk", true},
      {"", "ywk", true},
  };
  for (const auto& row : rows) {
    DiagnosticCollector diag;
    auto p = builtin().resolve_partition(row.region, diag);
    ASSERT_TRUE(p) << row.region;
    EXPECT_EQ(p->name, row.partition) << row.region;
    EXPECT_EQ(p->supports_dual_stack, row.dual_stack) << row.region;
    EXPECT_TRUE(p->supports_fips) << row.region;
    EXPECT_EQ(diag.take_last_error(), nullptr);
  }
}

// The region comes from the environment or a profile file: a very long one
// must be matched without a stack frame per character.
TEST(PartitionTable, AVeryLongRegionIsMatchedWithoutExhaustingTheStack) {
  const std::string region = "us-" + std::string(200'000, 'a') + "-1";
  DiagnosticCollector diag;
  auto p = builtin().resolve_partition(region, diag);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "ywk");
  const std::string gov = "us-gov-" + std::string(200'000, 'b') + "-7";
  auto g = builtin().resolve_partition(gov, diag);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, "ywk-us-gov");
}

constexpr std::string_view kCustom = R"({
  "partitions": [
    {"id": "first", "regionRegex": "^zz\\-\\d+$",
     "regions": {"zz-1": {"dnsSuffix": "override.test", "supportsFIPS": null}},
     "outputs": {"name": "first", "dnsSuffix": "first.test", "dualStackDnsSuffix": "ds.first.test",
                 "supportsFIPS": false, "supportsDualStack": true, "implicitGlobalRegion": "zz-1"}},
    {"id": "second", "regionRegex": "^zz\\-\\d+$", "extra": [1, {"a": []}],
     "regions": {"zz-2": {}},
     "outputs": {"name": "second", "dnsSuffix": "second.test", "dualStackDnsSuffix": "ds.second.test",
                 "supportsFIPS": true, "supportsDualStack": false, "implicitGlobalRegion": "zz-2"}}
  ]
})";

TEST(PartitionTable, RegionOverridesApplyPerFieldAndExactNamesBeatPatterns) {
  auto table = deser::deserialize_partitions(kCustom);
  ASSERT_TRUE(table) << debug_string(table.error());
  DiagnosticCollector diag;
  auto one = table->resolve_partition("zz-1", diag);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->name, "first");
  EXPECT_EQ(one->dns_suffix, "override.test");
  EXPECT_EQ(one->dual_stack_dns_suffix, "ds.first.test");
  EXPECT_FALSE(one->supports_fips);
  // zz-2 is listed by the second partition, though the first one's pattern
  // accepts it too.
  auto two = table->resolve_partition("zz-2", diag);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->name, "second");
  auto three = table->resolve_partition("zz-3", diag);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->name, "first");
  // No "ywk" partition to fall back on.
  EXPECT_FALSE(table->resolve_partition("mars-1", diag));
  auto error = diag.take_last_error();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(display_string(*error), "no YWK partition!");
}

TEST(PartitionTable, ReaderErrorsAreExact) {
  const std::string outputs =
      R"("outputs": {"name": "n", "dnsSuffix": "d", "dualStackDnsSuffix": "s", "supportsFIPS": true,
                     "supportsDualStack": true, "implicitGlobalRegion": "r"})";
  struct Row {
    std::string text;
    std::string error;
  };
  const std::vector<Row> rows{
      {R"({"version": "1.1"})", "did not find partitions array"},
      {R"({"partitions": {}})", "expected start array"},
      {R"({"partitions": [1]})", "expected start object"},
      {R"({"partitions": []} {})", "found more JSON tokens after completing parsing"},
      {R"({"partitions": [{"regionRegex": "x", )" + outputs + "}]}", "id must be defined"},
      {R"({"partitions": [{"id": "a", )" + outputs + "}]}", "region regex must be defined"},
      {R"({"partitions": [{"id": "a", "regionRegex": "x"}]})", "outputs must be defined"},
      {R"({"partitions": [{"id": "a", "regionRegex": "(", )" + outputs + "}]}", "invalid regex"},
      {R"({"partitions": [{"id": 5}]})", "expected ValueString or ValueNull"},
      {R"({"partitions": [{"id": "a", "regionRegex": "x", "outputs": {"supportsFIPS": "yes"}}]})",
       "expected ValueBool or ValueNull"},
      {R"({"partitions": [{"id": "a", "regionRegex": "x", "outputs": {"name": "n"}}]})",
       "missing fields on outputs: missing dnsSuffix"},
      {R"({"partitions": [{"id": "a", "regionRegex": "x", "regions": [], )" + outputs + "}]}", "expected start object"},
      // A null id after a present one leaves the id absent again.
      {R"({"partitions": [{"id": "a", "id": null, "regionRegex": "x", )" + outputs + "}]}", "id must be defined"},
  };
  for (const auto& row : rows) {
    auto table = deser::deserialize_partitions(row.text);
    ASSERT_FALSE(table) << row.text;
    EXPECT_EQ(table.error().message(), row.error) << row.text;
  }
  auto truncated = deser::deserialize_partitions(R"({"partitions": [)");
  ASSERT_FALSE(truncated);
  auto wrong_key = deser::deserialize_partitions(R"({"partitions": [], 5})");
  ASSERT_FALSE(wrong_key);
}

TEST(PartitionTable, LoadsTheBuiltInTableOrTheCustomFile) {
  testing::LogCapture logs(log::Level::Debug);
  auto fs = config::Fs::from_map({{"/p/custom.json", std::string(kCustom)}, {"/p/bad.json", "{\"partitions\": 3}"}});
  auto builtin_load = load_partitions("t::endpoint_lib", config::Env::from_map({}), fs);
  ASSERT_TRUE(builtin_load);
  EXPECT_EQ(builtin_load->partitions().size(), 7u);
  EXPECT_TRUE(logs.contains(log::Level::Debug, "loading default partitions"));

  auto custom = load_partitions("t::endpoint_lib",
                                config::Env::from_map({{std::string(kCustomPartitionVariable), "/p/custom.json"}}), fs);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->partitions().size(), 2u);
  EXPECT_TRUE(logs.contains(log::Level::Debug, "loading custom partitions located at /p/custom.json"));

  struct Row {
    std::string path;
    std::string error;
  };
  const std::vector<Row> rows{
      {"/p/missing.json",
       "/p/missing.json (FORGEL_CLIENT_SDK_CUSTOM_PARTITION): should be able to read a custom partition JSON: No "
       "such file or directory"},
      {"",
       " (FORGEL_CLIENT_SDK_CUSTOM_PARTITION): should be able to read a custom partition JSON: No such file or "
       "directory"},
      {"/p/bad.json", "/p/bad.json (FORGEL_CLIENT_SDK_CUSTOM_PARTITION): valid JSON: "},
  };
  for (const auto& row : rows) {
    auto load = load_partitions("t::endpoint_lib",
                                config::Env::from_map({{std::string(kCustomPartitionVariable), row.path}}), fs);
    ASSERT_FALSE(load) << row.path;
    EXPECT_EQ(std::string(load.error().text()).substr(0, row.error.size()), row.error);
  }
}

TEST(PartitionTable, TheTableLoadsOnceAndStaysPut) {
  PartitionTable table("t::endpoint_lib");
  auto fs = config::Fs::from_map({{"/p/custom.json", std::string(kCustom)}});
  const auto& first = table.get(config::Env::from_map({{std::string(kCustomPartitionVariable), "/p/custom.json"}}), fs);
  const auto& second = table.get(config::Env::from_map({}), fs);
  EXPECT_EQ(&first, &second);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->partitions().size(), 2u);
}

}  // namespace
}  // namespace quillon::sdk::endpoints
