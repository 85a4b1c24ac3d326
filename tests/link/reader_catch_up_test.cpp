// The reader's word that it has caught up with what its link held unread, as
// the two keepers that wait on one link (its reply deadlines and its HSM's
// answer watch) see it, over the orders in which their waits, the bytes'
// arrival and reading, and the reader's looks can come.

#include "link/reader_catch_up.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace quillon::link {
namespace {

// A stream whose unread bytes the test sets, counting how often it is asked.
class HeldBytes final : public ByteStream {
 public:
  asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t>) override {
    co_return std::unexpected(IoError{});
  }
  asio::awaitable<WriteOutcome> write_all(std::span<const std::uint8_t>) override { co_return WriteOutcome{}; }
  void close() override {}
  bool holds_unread_arrivals() override {
    ++asked;
    return unread;
  }

  bool unread = false;
  int asked = 0;
};

TEST(ReaderCatchUp, ALookCountsForTheWaitsTakenBeforeItOnlyAndOnlyOnceTheBytesAreRead) {
  // Steps: 'u' bytes arrive, 'r' the reader reads them all, 'a' and 'b' a
  // keeper waits (as something of its comes due), 'l' the reader, with
  // nothing in hand, looks.
  struct Case {
    const char* steps;
    bool a_caught_up;
    std::optional<bool> b_caught_up;  // none: b took no ticket (nothing unread)
    int told;                         // how often the keepers were told
    int looked_at_link;               // the reader's looks that asked the stream
  };
  const Case cases[] = {
      {"ual", false, std::nullopt, 0, 1},
      {"uarl", true, std::nullopt, 1, 1},
      // A look before the second wait's ticket says nothing of it.
      {"uarlub", true, false, 1, 1},
      {"uarlubrl", true, true, 2, 2},
      // One look answers every wait taken before it.
      {"uaubrl", true, true, 1, 1},
      // Caught up, the reader asks the stream no more.
      {"uarlll", true, std::nullopt, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    auto stream = std::make_shared<HeldBytes>();
    std::atomic<int> told{0};
    ReaderCatchUp catch_up(stream, support::Notify(), [&told] { ++told; });
    std::optional<ReaderCatchUp::Ticket> a;
    std::optional<ReaderCatchUp::Ticket> b;
    int looked = 0;
    for (const char step : std::string(c.steps)) {
      switch (step) {
        case 'u': stream->unread = true; break;
        case 'r': stream->unread = false; break;
        case 'a': a = catch_up.await_reader(); break;
        case 'b': b = catch_up.await_reader(); break;
        case 'l': {
          const int before = stream->asked;
          catch_up.tell_if_caught_up(*stream);
          looked += stream->asked - before;
          break;
        }
      }
    }
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(catch_up.caught_up(*a), c.a_caught_up);
    EXPECT_EQ(b.has_value(), c.b_caught_up.has_value());
    if (b && c.b_caught_up) {
      EXPECT_EQ(catch_up.caught_up(*b), *c.b_caught_up);
    }
    EXPECT_EQ(told.load(), c.told);
    EXPECT_EQ(looked, c.looked_at_link);
  }
}

// Nothing unread: no wait, so the reader never asks the stream; nor once
// the link has gone.
TEST(ReaderCatchUp, NothingUnreadOrALinkGoneTakesNoWait) {
  auto stream = std::make_shared<HeldBytes>();
  ReaderCatchUp catch_up(stream, support::Notify());
  EXPECT_FALSE(catch_up.await_reader().has_value());
  const int asked = stream->asked;
  catch_up.tell_if_caught_up(*stream);
  EXPECT_EQ(stream->asked, asked);
  EXPECT_FALSE(catch_up.awaited());
  stream->unread = true;
  stream.reset();
  EXPECT_FALSE(catch_up.await_reader().has_value());
}

}  // namespace
}  // namespace quillon::link
