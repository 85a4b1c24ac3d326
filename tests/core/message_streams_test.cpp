/*
 * Exercises both ends of a message stream pair on a local io_context. make_message_streams returns
 * the caller's side (streams) and the worker's side (task): data sent on input arrives at
 * task.input, and statuses sent on task.output arrive at output, where collect_signature joins
 * their parts. The tests queue values first and then run the receiving coroutine to its end, so
 * one thread is enough.
 */
#include "core/message_streams.hpp"

#include "support/async/asio_alias.hpp"
#include "tests/common/log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace quillon::core {
namespace {

struct TestStreamError {
  std::string why;
};

using SignStreams = MessageStreams<ByteVec, SignStatus<ByteVec>, TestStreamError>;

// Answers 256 for a final call and 0 otherwise, and reports its own destruction through the flag,
// which must therefore outlive the object.
class FixedLength final : public GetExpectedOutputLength<TestStreamError> {
 public:
  explicit FixedLength(bool* destroyed) : destroyed_(destroyed) {}
  ~FixedLength() override { *destroyed_ = true; }
  std::string debug_string() const override { return "FixedLength"; }
  asio::awaitable<std::expected<std::size_t, TestStreamError>> get_expected_output_length(std::size_t,
                                                                                          bool is_final) override {
    co_return is_final ? 256u : 0u;
  }

 private:
  bool* destroyed_;
};

// Runs the coroutine to completion and returns its result, or rethrows its exception from get().
// Whatever the work waits for must already be queued, since nothing else feeds it.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> work) {
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  // run() leaves the context stopped when work runs out; without restart() a second call on the
  // same io would not run its coroutine and get() would block.
  io.restart();
  return future.get();
}

TEST(MessageStreams, StreamsDropsTheCalculatorAndKeepsTheEndsConnected) {
  asio::io_context io;
  bool destroyed = false;
  auto [streams, task] =
      make_message_streams<ByteVec, SignStatus<ByteVec>, TestStreamError>(std::make_unique<FixedLength>(&destroyed));
  EXPECT_EQ(run(io, streams.calculator->get_expected_output_length(32, true)).value(), 256u);
  // Consumes the object: the calculator is destroyed and its pointer left null, while the two ends
  // moved out stay connected to task.
  auto [input, output] = std::move(streams).streams();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(streams.calculator, nullptr);

  input.send(ByteVec{1, 2, 3});
  // Ends the receive loop below, which would otherwise wait for a second value and keep run() from
  // returning.
  input.close();
  auto got = run(io, [](StreamReceiver<ByteVec>& rx) -> asio::awaitable<std::vector<ByteVec>> {
    std::vector<ByteVec> all;
    while (auto v = co_await rx.recv()) all.push_back(std::move(*v));
    co_return all;
  }(task.input));
  EXPECT_EQ(got, (std::vector<ByteVec>{{1, 2, 3}}));
  EXPECT_FALSE(task.output.send(SignStatus<ByteVec>::complete()));  // nothing handed back
  auto status = run(io, output.recv());
  // Two layers are checked: whether a status arrived at all, and whether it holds a SignStatus
  // rather than a stream error.
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE((*status).value().is_complete());
}

TEST(CollectSignature, ConcatenatesPartsInArrivalOrder) {
  asio::io_context io;
  auto [streams, task] = make_message_streams<ByteVec, SignStatus<ByteVec>, TestStreamError>(nullptr);
  // A status without a part adds nothing, so the five bytes come from {1, 2} and {3, 4, 5}.
  task.output.send(SignStatus<ByteVec>::in_progress());
  task.output.send(SignStatus<ByteVec>::in_progress(ByteVec{1, 2}));
  task.output.send(SignStatus<ByteVec>::in_progress(ByteVec{3, 4, 5}));
  task.output.send(SignStatus<ByteVec>::complete());
  auto result = run(io, collect_signature(streams.output));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (ByteVec{1, 2, 3, 4, 5}));
}

TEST(CollectSignature, ErrorsAndEarlyEndsAreFailures) {
  asio::io_context io;
  {
    auto [streams, task] = make_message_streams<ByteVec, SignStatus<ByteVec>, TestStreamError>(nullptr);
    // This byte is dropped: once an error arrives, the result holds the error alone.
    task.output.send(SignStatus<ByteVec>::in_progress(ByteVec{1}));
    task.output.send(std::unexpected(TestStreamError{"bad key"}));
    auto result = run(io, collect_signature(streams.output));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(std::get<TestStreamError>(result.error()).why, "bad key");
  }
  {
    auto [streams, task] = make_message_streams<ByteVec, SignStatus<ByteVec>, TestStreamError>(nullptr);
    task.output.send(SignStatus<ByteVec>::in_progress(ByteVec{1, 2}));
    task.output.close();  // the task ended without Complete
    auto result = run(io, collect_signature(streams.output));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(std::get<SignStreamEnd>(result.error()), SignStreamEnd::ChannelClosed);
  }
}

TEST(GetExpectedOutputLength, VerifiedLengthWithoutSupportGivesNothing) {
  testing::LogCapture logs;
  asio::io_context io;
  bool destroyed = false;
  FixedLength calculator(&destroyed);
  // FixedLength does not override the verified call, so the inherited body runs; it gives no
  // length and logs a single Error event.
  auto result = run(io, calculator.get_expected_output_length_verified(true));
  EXPECT_FALSE(result.has_value());
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_EQ(logs.events()[0].level, log::Level::Error);
}

}  // namespace
}  // namespace quillon::core
