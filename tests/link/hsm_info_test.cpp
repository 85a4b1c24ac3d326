#include "link/hsm_info.hpp"

#include "config/network_data.hpp"
#include "support/async/asio_alias.hpp"
#include "tests/link/run_async.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

namespace quillon::link {
namespace {

using quillon::testing::run_on_fresh_context;

TEST(HsmInfo, IdentityIsAddressTextAndPortOnly) {
  HsmInfo a("10.0.0.1", 2223, std::nullopt, std::nullopt, true);
  HsmInfo same_other_ids("10.0.0.1", 2223, 5, 6, false);
  HsmInfo other_port("10.0.0.1", 2224, std::nullopt, std::nullopt, true);
  HsmInfo other_case("HSM.example", 2223, std::nullopt, std::nullopt, true);
  HsmInfo lower_case("hsm.example", 2223, std::nullopt, std::nullopt, true);
  EXPECT_EQ(a, same_other_ids);
  EXPECT_EQ(std::hash<HsmInfo>{}(a), std::hash<HsmInfo>{}(same_other_ids));
  EXPECT_FALSE(a == other_port);
  EXPECT_FALSE(other_case == lower_case);

  std::unordered_set<HsmInfo> set{a};
  EXPECT_FALSE(set.insert(same_other_ids).second);
  EXPECT_TRUE(set.begin()->enabled());  // the first one stays
  EXPECT_TRUE(set.insert(other_port).second);
}

TEST(HsmInfo, DebugFormShowsQuotedAddressAndPort) {
  EXPECT_EQ(HsmInfo("h\"1", 7, 1, 2, false).debug_string(), "HSM { IP: \"h\\\"1\", Port: 7 }");
  auto valid = config::ValidHsmAddress::try_from("hsm.example");
  ASSERT_TRUE(valid.has_value());
  EXPECT_EQ(HsmInfo(*valid, 1, std::nullopt, std::nullopt, true).address(), "hsm.example");
}

TEST(HsmInfo, CopiesShareTheIdCells) {
  HsmInfo configured("10.0.0.1", 2223, std::nullopt, std::nullopt, true);
  HsmInfo copy = configured;
  auto result = run_on_fresh_context(
      [&]() -> asio::awaitable<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> {
        EXPECT_EQ(co_await configured.node_id(), std::nullopt);
        co_await copy.update_node_id(42);
        co_await copy.update_zone_id(3);
        co_return std::pair{co_await configured.node_id(), co_await configured.zone_id()};
      }());
  EXPECT_EQ(result.first, 42u);
  EXPECT_EQ(result.second, 3u);
}

TEST(HsmInfo, JsonOnlyOnceTheNodeIdIsKnown) {
  HsmInfo unknown("h", 100, std::nullopt, std::nullopt, false);
  HsmInfo known("h", 100, std::nullopt, 7, false);
  auto unknown_json = run_on_fresh_context(unknown.to_json());
  auto known_json = run_on_fresh_context(known.to_json());
  EXPECT_FALSE(unknown_json.has_value());
  ASSERT_TRUE(known_json.has_value());
  EXPECT_EQ(known_json->dump(), R"({"enabled":"no","hostname":"h","node_id":7,"port":100})");
}

}  // namespace
}  // namespace quillon::link
