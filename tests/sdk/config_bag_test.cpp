// The layered configuration bag: replace, append and time-out merge reads,
// explicit unsets, freezing, sharing and copying layers.

#include "sdk/types/config_bag.hpp"

#include "sdk/types/timeout_merge.hpp"
#include "tests/sdk/test_items.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::sdk {
namespace {

using testing::Region;

struct Feature {
  using Storer = StoreAppend<Feature>;
  std::string name;
  void debug(Formatter& f) const { f.debug_tuple("Feature").field(name).finish(); }
};

// Only movable: cannot go into a cloneable layer.
struct Attempts {
  using Storer = StoreReplace<Attempts>;
  std::unique_ptr<int> count;
  void debug(Formatter& f) const { f.debug_tuple("Attempts").field(*count).finish(); }
};

std::string region(const ConfigBag& bag) {
  const Region* r = bag.load<Region>();
  return r != nullptr ? r->name : "<none>";
}

std::vector<std::string> features(const ConfigBag& bag) {
  std::vector<std::string> out;
  for (const Feature& f : bag.load<Feature>()) out.push_back(f.name);
  return out;
}

FrozenLayer frozen_with(std::string_view name, auto... items) {
  Layer layer{CowStr(std::string(name))};
  (layer.store_put(std::move(items)), ...);
  return FrozenLayer(std::move(layer));
}

TEST(ConfigBag, EmptyBagReadsNothing) {
  ConfigBag bag;
  EXPECT_EQ(bag.load<Region>(), nullptr);
  EXPECT_TRUE(features(bag).empty());
  EXPECT_EQ(bag.load<MergeTimeoutConfig>(), TimeoutConfig::disabled());
  EXPECT_EQ(debug_string(bag), R"(ConfigBag { layers: [Layer { name: "interceptor_state", items: [] }] })");
}

TEST(ConfigBag, HeadThenNewestLayerWins) {
  ConfigBag bag;
  bag.push_shared_layer(frozen_with("first", Region{"one"}));
  EXPECT_EQ(region(bag), "one");
  bag.push_shared_layer(frozen_with("second", Region{"two"}));
  EXPECT_EQ(region(bag), "two");
  bag.interceptor_state().store_put(Region{"head"});
  EXPECT_EQ(region(bag), "head");
  bag.push_layer(Layer("pushed later"));  // an empty layer changes nothing
  EXPECT_EQ(region(bag), "head");
}

TEST(ConfigBag, ExplicitUnsetHidesOlderLayers) {
  ConfigBag bag;
  bag.push_shared_layer(frozen_with("defaults", Region{"old"}));
  Layer override_layer("override");
  override_layer.unset<Region>();
  bag.push_layer(std::move(override_layer));
  EXPECT_EQ(bag.load<Region>(), nullptr);
  bag.interceptor_state().store_put(Region{"again"});
  EXPECT_EQ(region(bag), "again");
}

TEST(ConfigBag, StorePutReplacesAndReleasesTheEarlierValue) {
  Layer layer("l");
  auto first = std::make_unique<int>(1);
  std::weak_ptr<int> probe;
  auto shared = std::make_shared<int>(5);
  probe = shared;
  struct Holder {
    using Storer = StoreReplace<Holder>;
    std::shared_ptr<int> p;
    void debug(Formatter& f) const { f.write("Holder"); }
  };
  layer.store_put(Holder{std::move(shared)});
  EXPECT_FALSE(probe.expired());
  layer.store_put(Holder{std::make_shared<int>(6)});
  EXPECT_TRUE(probe.expired());
  EXPECT_EQ(*layer.load<Holder>()->p, 6);
  layer.store_put(Attempts{std::move(first)});
  EXPECT_EQ(*layer.load<Attempts>()->count, 1);
}

TEST(ConfigBag, AppendReadsNewestLayerFirstAndLastAppendedFirst) {
  Layer older("older");
  older.store_append(Feature{"x1"}).store_append(Feature{"x2"});
  Layer newer("newer");
  newer.store_append(Feature{"y1"});
  ConfigBag bag;
  bag.push_layer(std::move(older));
  bag.push_layer(std::move(newer));
  EXPECT_EQ(features(bag), (std::vector<std::string>{"y1", "x2", "x1"}));

  // An unset entry in the head ends the sequence before anything.
  bag.interceptor_state().put_directly(Value<std::vector<Feature>>::explicitly_unset("Feature"));
  EXPECT_TRUE(features(bag).empty());
  // Appending over it makes a one-item list, and older layers follow again.
  bag.interceptor_state().store_append(Feature{"h"});
  EXPECT_EQ(features(bag), (std::vector<std::string>{"h", "y1", "x2", "x1"}));
}

TEST(ConfigBag, AppendStopsAtAnUnsetEntryInAMiddleLayer) {
  Layer bottom("bottom");
  bottom.store_append(Feature{"hidden"});
  Layer middle("middle");
  middle.put_directly(Value<std::vector<Feature>>::explicitly_unset("Feature"));
  ConfigBag bag;
  bag.push_layer(std::move(bottom)).push_layer(std::move(middle));
  bag.interceptor_state().store_append(Feature{"top"});
  EXPECT_EQ(features(bag), (std::vector<std::string>{"top"}));
}

TimeoutConfig timeouts(std::optional<Duration> connect, std::optional<Duration> read) {
  TimeoutConfig t;
  if (connect) t.connect_timeout = CanDisable<Duration>::set(*connect);
  if (read) t.read_timeout = CanDisable<Duration>::set(*read);
  return t;
}

TEST(ConfigBag, TimeoutMergeFillsUnsetFieldsFromOlderLayers) {
  const auto s = [](std::uint64_t n) { return Duration::from_secs(n); };
  {
    ConfigBag bag;
    bag.push_shared_layer(frozen_with("old", timeouts(s(5), s(2))));
    bag.push_shared_layer(frozen_with("new", timeouts(s(1), std::nullopt)));
    const TimeoutConfig merged = bag.load<MergeTimeoutConfig>();
    EXPECT_EQ(merged.connect_timeout, CanDisable<Duration>::set(s(1)));
    EXPECT_EQ(merged.read_timeout, CanDisable<Duration>::set(s(2)));
    EXPECT_TRUE(merged.operation_timeout.is_unset());
    EXPECT_TRUE(merged.operation_attempt_timeout.is_unset());
    // A replace read of the same entry sees the newest value alone.
    EXPECT_EQ(*bag.load<TimeoutConfig>(), timeouts(s(1), std::nullopt));
  }
  {
    // The newest value sets nothing: older values are ignored.
    TimeoutConfig newest;
    newest.read_timeout = CanDisable<Duration>::disabled();
    ConfigBag bag;
    bag.push_shared_layer(frozen_with("old", timeouts(s(5), s(2))));
    bag.interceptor_state().store_put(newest);
    EXPECT_EQ(bag.load<MergeTimeoutConfig>(), newest);
  }
  for (bool unset_is_newer : {true, false}) {
    ConfigBag bag;
    Layer unset("unset");
    unset.put_directly(Value<TimeoutConfig>::explicitly_unset("TimeoutConfig"));
    if (unset_is_newer) {
      bag.push_shared_layer(frozen_with("set", timeouts(s(1), s(1))));
      bag.push_layer(std::move(unset));
    } else {
      bag.push_layer(std::move(unset));
      bag.push_shared_layer(frozen_with("set", timeouts(s(1), s(1))));
    }
    EXPECT_EQ(bag.load<MergeTimeoutConfig>(), TimeoutConfig::disabled()) << unset_is_newer;
  }
}

TEST(ConfigBag, CloneableLayersCopyIndependently) {
  CloneableLayer original{CowStr(std::string("client config"))};
  original.store_put(Region{"r1"});
  original.store_or_unset<Region>(std::nullopt);
  EXPECT_EQ(original.load<Region>(), nullptr);
  original.store_or_unset(std::optional<Region>(Region{"r2"}));

  CloneableLayer copy = original.clone();
  copy.store_put(Region{"changed"});
  EXPECT_EQ(original.load<Region>()->name, "r2");
  EXPECT_EQ(copy.load<Region>()->name, "changed");
  EXPECT_EQ(debug_string(original),
            R"(CloneableLayer(Layer { name: "client config", items: [TypeErasedBox[Clone]:Set(Region("r2"))] }))");
  EXPECT_EQ(debug_string(original.clone()), debug_string(original));

  CloneableLayer unset("static name");
  unset.store_or_unset<Region>(std::nullopt);
  EXPECT_EQ(
      debug_string(std::move(unset).freeze()),
      R"(FrozenLayer(Layer { name: "static name", items: [TypeErasedBox[Clone]:ExplicitlyUnset("ywk_types::region::Region")] }))");
}

TEST(ConfigBag, AFrozenLayerIsSharedByBagsAndOutlivesEach) {
  FrozenLayer shared = frozen_with("client", Region{"shared"});
  std::weak_ptr<const Layer> probe = shared.shared();
  auto first = std::make_unique<ConfigBag>();
  ConfigBag second;
  first->push_shared_layer(shared);
  second.push_shared_layer(std::move(shared));
  EXPECT_EQ(region(*first), "shared");
  EXPECT_EQ(region(second), "shared");
  first.reset();
  EXPECT_EQ(region(second), "shared");
  EXPECT_EQ(debug_string(second, true),
            "ConfigBag {\n"
            "    layers: [\n"
            "        Layer {\n"
            "            name: \"interceptor_state\",\n"
            "            items: [],\n"
            "        },\n"
            "        Layer {\n"
            "            name: \"client\",\n"
            "            items: [\n"
            "                TypeErasedBox[!Clone]:Set(\n"
            "                    Region(\n"
            "                        \"shared\",\n"
            "                    ),\n"
            "                ),\n"
            "            ],\n"
            "        },\n"
            "    ],\n"
            "}");
  { ConfigBag last = std::move(second); }
  EXPECT_TRUE(probe.expired());
}

TEST(ConfigBag, SingleLayerReadsAndTheWalkOrder) {
  Layer layer("alone");
  layer.store_put(Region{"only"}).store_append(Feature{"a"}).store_append(Feature{"b"});
  EXPECT_EQ(layer.load<Region>()->name, "only");
  std::vector<std::string> names;
  for (const Feature& f : layer.load<Feature>()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));

  ConfigBag bag;
  bag.push_layer(Layer("1")).push_layer(Layer("2"));
  std::vector<std::string_view> order;
  BagIter walk = bag.layers();
  while (const Layer* l = walk.next()) order.push_back(l->name());
  EXPECT_EQ(order, (std::vector<std::string_view>{"interceptor_state", "2", "1"}));
  EXPECT_EQ(walk.next(), nullptr);
}

}  // namespace
}  // namespace quillon::sdk
