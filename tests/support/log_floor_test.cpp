// The facade's floor: events below it never reach the sink's own check, and
// only the installed sink can raise it.

#include "log/log.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quillon::log {
namespace {

class CountingSink : public Sink {
 public:
  bool enabled(Level, std::string_view) const override {
    ++asked;
    return true;
  }
  void write(const Event&) override {}
  mutable int asked = 0;
};

TEST(LogFloor, RefusesBelowTheInstalledSinksFloorAndResetsWithTheSink) {
  auto first = std::make_shared<CountingSink>();
  auto second = std::make_shared<CountingSink>();
  auto previous = set_sink(first);

  EXPECT_TRUE(log::enabled(Level::Trace, "t"));
  EXPECT_EQ(first->asked, 1);

  set_floor(*first, Level::Warn);
  EXPECT_FALSE(log::enabled(Level::Info, "t"));
  EXPECT_EQ(first->asked, 1);
  EXPECT_TRUE(log::enabled(Level::Warn, "t"));
  EXPECT_EQ(first->asked, 2);

  // A sink that is not installed cannot move the floor.
  set_floor(*second, Level::Error);
  EXPECT_TRUE(log::enabled(Level::Warn, "t"));

  set_sink(second);
  EXPECT_TRUE(log::enabled(Level::Trace, "t"));
  EXPECT_EQ(second->asked, 1);

  set_sink(previous);
}

}  // namespace
}  // namespace quillon::log
