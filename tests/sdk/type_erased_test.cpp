// Type-erased values and errors: identity, rendering, copying and taking the
// value back out.

#include "sdk/types/type_erased.hpp"

#include "sdk/types/config_bag.hpp"
#include "tests/sdk/test_items.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillon::sdk {
namespace {

using testing::Region;

// Checks that a box or error keeps the identity, text and ownership of what was put into it. The
// small types ahead of the first test are payloads whose rendering, source chain or instance count
// the tests look for from outside. A test wraps one with make or make_with_clone, reads it through
// its debug text or a typed pointer, and takes it out with downcast, which consumes the box. The
// last test instead reads one frozen layer from several threads.
struct StaticParams {
  void debug(Formatter& f) const { f.write("StaticAuthSchemeOptionResolverParams"); }
};

// A setting that holds a box of the actual parameters.
struct AuthParams {
  using Storer = StoreReplace<AuthParams>;
  TypeErasedBox inner;
  void debug(Formatter& f) const { f.debug_tuple("AuthSchemeOptionResolverParams").field(inner).finish(); }
};

// Counts live instances, so a test sees every release.
struct Counted {
  // Declaring the copy constructor leaves the type without an implicit move constructor, so moving
  // a Counted runs the copy constructor and is counted too. Each destructor call thus has an
  // increment to match it.
  static inline int live = 0;
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  ~Counted() { --live; }
  void debug(Formatter& f) const { f.write("Counted"); }
};

class InnerError final : public Error {
 public:
  void display(Formatter& f) const override { f.write("root cause"); }
  void debug(Formatter& f) const override { f.write("InnerError"); }
};

class OuterError final : public Error {
 public:
  void display(Formatter& f) const override { f.write("operation failed"); }
  void debug(Formatter& f) const override { f.write("OuterError { .. }"); }
  // Points into this object, so the source is valid only while the outer error lives.
  const Error* source() const override { return &inner_; }

 private:
  InnerError inner_;
};

TEST(TypeErasedBox, RendersWithItsCloneSupport) {
  auto plain = TypeErasedBox::make(Region{"us-east-1"});
  EXPECT_EQ(debug_string(plain), R"(TypeErasedBox[!Clone]:Region("us-east-1"))");
  EXPECT_FALSE(plain.try_clone().has_value());

  auto cloneable = TypeErasedBox::make_with_clone(Region{"eu-west-1"});
  EXPECT_EQ(debug_string(cloneable), R"(TypeErasedBox[Clone]:Region("eu-west-1"))");
  auto copy = cloneable.try_clone();
  ASSERT_TRUE(copy.has_value());
  copy->downcast_mut<Region>()->name = "changed";
  EXPECT_EQ(cloneable.downcast_ref<Region>()->name, "eu-west-1");
  // The copy keeps its clone support, and a second copy takes the value as it is now, "changed",
  // not as first stored.
  auto copy_of_copy = copy->try_clone();
  ASSERT_TRUE(copy_of_copy.has_value());
  EXPECT_EQ(debug_string(*copy_of_copy), R"(TypeErasedBox[Clone]:Region("changed"))");

  EXPECT_EQ(debug_string(TypeErasedBox::make(EmptyValue{})), "TypeErasedBox[!Clone]:()");
  EXPECT_EQ(debug_string(TypeErasedBox::make(std::string("path"))), R"(TypeErasedBox[!Clone]:"path")");
}

TEST(TypeErasedBox, SettingsRenderInsideTheirStoredForm) {
  auto set = TypeErasedBox::make_with_clone(Value<Region>::set(Region{"us-west-2"}));
  EXPECT_EQ(debug_string(set), R"(TypeErasedBox[Clone]:Set(Region("us-west-2")))");
  auto unset = TypeErasedBox::make_with_clone(Value<Region>::explicitly_unset(Region::type_name));
  EXPECT_EQ(debug_string(unset), R"(TypeErasedBox[Clone]:ExplicitlyUnset("ywk_types::region::Region"))");

  auto nested = TypeErasedBox::make(Value<AuthParams>::set(AuthParams{TypeErasedBox::make(StaticParams{})}));
  EXPECT_EQ(debug_string(nested),
            "TypeErasedBox[!Clone]:Set(AuthSchemeOptionResolverParams(TypeErasedBox[!Clone]:"
            "StaticAuthSchemeOptionResolverParams))");
  EXPECT_EQ(debug_string(set, true), "TypeErasedBox[Clone]:Set(\n    Region(\n        \"us-west-2\",\n    ),\n)");
}

TEST(TypeErasedBox, DowncastGivesTheValueOrTheSameBoxBack) {
  auto box = TypeErasedBox::make_with_clone(Value<Region>::set(Region{"r"}));
  // A setting's identity is that of its stored form, not of the item.
  auto wrong = std::move(box).downcast<Region>();
  ASSERT_FALSE(wrong.has_value());
  // A failed downcast returns the box as its error, so the value is not lost and can be asked for
  // again as the right type.
  TypeErasedBox back = std::move(wrong.error());
  EXPECT_EQ(debug_string(back), R"(TypeErasedBox[Clone]:Set(Region("r")))");
  EXPECT_EQ(back.downcast_ref<Region>(), nullptr);
  auto right = std::move(back).downcast<Value<Region>>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ((*right)->get()->name, "r");
  EXPECT_NE(type_id_of<Region>(), type_id_of<Value<Region>>());
  EXPECT_EQ(type_id_of<Region>(), type_id_of<Region>());
}

TEST(TypeErasedBox, ReleasesItsValueExactlyOnce) {
  {
    auto box = TypeErasedBox::make_with_clone(Counted{});
    auto copy = box.try_clone();
    // One instance sits in each box; the temporary passed to make_with_clone is already destroyed.
    EXPECT_EQ(Counted::live, 2);
    TypeErasedBox moved = std::move(box);
    auto taken = std::move(moved).downcast<Counted>();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(Counted::live, 2);
  }
  // A leak would leave the count above zero, and a double release would take it below.
  EXPECT_EQ(Counted::live, 0);
}

TEST(TypeErasedError, KeepsTheInnerTextAndSourceChain) {
  auto boxed = TypeErasedError::make(OuterError{});
  EXPECT_EQ(display_string(boxed), "operation failed");
  EXPECT_EQ(debug_string(boxed), "TypeErasedError:OuterError { .. }");
  ASSERT_NE(boxed.source(), nullptr);
  EXPECT_EQ(display_string(*boxed.source()), "root cause");
  EXPECT_EQ(boxed.source()->source(), nullptr);
  EXPECT_EQ(DisplayErrorContext(boxed).to_string(), "operation failed: root cause (TypeErasedError:OuterError { .. })");

  // Only the boxed type itself matches: InnerError is in the source chain, yet asking for it
  // fails.
  auto wrong = std::move(boxed).downcast<InnerError>();
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(display_string(wrong.error()), "operation failed");
  auto right = std::move(wrong.error()).downcast<OuterError>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(display_string(**right), "operation failed");
}

TEST(TypeErasedBox, FrozenBoxesAreReadFromManyThreadsAtOnce) {
  Layer layer("shared");
  layer.store_put(Region{"ap-south-1"});
  FrozenLayer frozen(std::move(layer));
  std::vector<std::thread> readers;
  // Sized before the threads start, so the vector never reallocates and each thread writes just
  // its own element without a lock.
  std::vector<std::string> seen(4);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The references stay
    // valid because the threads are joined before those locals end.
    readers.emplace_back([&, i] {
      ConfigBag bag;
      bag.push_shared_layer(frozen);
      // Eleven characters cut the debug text down to the word FrozenLayer.
      for (int n = 0; n < 1000; ++n) seen[i] = bag.load<Region>()->name + debug_string(frozen).substr(0, 11);
    });
  }
  for (auto& t : readers) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "ap-south-1FrozenLayer");
}

}  // namespace
}  // namespace quillon::sdk
