// The streaming task's contract with its caller, the input checks the
// gathering steps share, the padding removal and the software digest stream
// with its adapter. No HSM here: the steps are the test's own.

#include "provider/operations/stream_task.hpp"

#include "core/stream_channel.hpp"
#include "provider/operations/digest_stream.hpp"
#include "provider/operations/input_limits.hpp"
#include "support/async/asio_alias.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/link/run_async.hpp"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <expected>
#include <future>
#include <string>
#include <vector>

namespace quillon::provider::operations {
namespace {

using quillon::testing::LogCapture;
using quillon::testing::TestRuntime;
using Item = std::expected<std::string, std::string>;

// What the test's steps share; its end is an event the test can wait on.
struct Probe {
  // Holds every input in the order the update step saw it, including those it refused.
  std::vector<std::string> seen;
  int finals = 0;
  std::promise<void> released;
  // Runs when the last shared pointer goes, which in these tests means that the task has let go of
  // its steps. A test waiting on the future therefore knows that the task is done with them.
  ~Probe() { released.set_value(); }
};

// The parameters are taken by value because a coroutine keeps its own copies of them. References
// could dangle once the calling lambda has returned.
asio::awaitable<Item> echo_update(std::shared_ptr<Probe> probe, std::string item) {
  probe->seen.push_back(item);
  // A refused item has already been recorded, so it still counts in the number that the final step
  // reports.
  if (item == "bad") co_return std::unexpected("refused " + item);
  co_return "update " + item;
}

asio::awaitable<Item> count_final(std::shared_ptr<Probe> probe) {
  ++probe->finals;
  co_return "final " + std::to_string(probe->seen.size());
}

// The caller's side of a running task: where to send, where to receive, and a future that becomes
// ready when the probe is destroyed.
struct Operation {
  core::StreamSender<std::string> input;
  core::StreamReceiver<Item> output;
  std::future<void> released;
};

Operation start(TestRuntime& runtime, std::shared_ptr<Probe> probe) {
  auto [in_tx, in_rx] = core::make_stream_channel<std::string>();
  auto [out_tx, out_rx] = core::make_stream_channel<Item>();
  // A promise gives out its future only once, so each probe can start one operation. The future
  // does not keep the probe alive, so waiting on it cannot delay the release.
  std::future<void> released = probe->released.get_future();
  // Both steps hold the probe. The copy in this function goes when it returns, so if the caller
  // moved its own pointer in, the task is the only owner left.
  set_up_async_loop_task(
      runtime.executor(), std::move(in_rx), std::move(out_tx),
      [probe](std::string item) { return echo_update(probe, std::move(item)); },
      [probe] { return count_final(probe); });
  return {std::move(in_tx), std::move(out_rx), std::move(released)};
}

// Reads until recv gives nothing, which marks the end of the stream. It returns only if the task
// ends, so the input has to be closed or the task stopped first.
std::vector<Item> drain(TestRuntime& runtime, core::StreamReceiver<Item>& output) {
  // The receiver is passed as an argument and not captured, because a coroutine lambda does not
  // store its captures in its own frame. The pointer stays good since run waits for the result.
  return runtime.run([](core::StreamReceiver<Item>* out) -> asio::awaitable<std::vector<Item>> {
    std::vector<Item> items;
    for (;;) {
      auto item = co_await out->recv();
      if (!item) co_return items;
      items.push_back(std::move(*item));
    }
  }(&output));
}

TEST(StreamTask, AnswersEveryInputInOrderThenTheFinalItemThenEnds) {
  LogCapture capture;
  TestRuntime runtime(2);
  struct Case {
    std::vector<std::string> inputs;
    std::vector<Item> expected;
  };
  // With no input the final step still runs and reports 0. In the last case "bad" gives an error
  // item between two normal ones, and the final count is 3 because the refused item was seen too.
  const std::vector<Case> cases{
      {{}, {Item("final 0")}},
      {{"a", "b", "c"}, {Item("update a"), Item("update b"), Item("update c"), Item("final 3")}},
      // A failed update is that item's answer; the loop goes on.
      {{"a", "bad", "c"}, {Item("update a"), Item(std::unexpected("refused bad")), Item("update c"), Item("final 3")}},
  };
  for (const auto& c : cases) {
    // One capture serves all the cases, so it is emptied to keep the counts below to a single
    // operation.
    capture.clear();
    auto operation = start(runtime, std::make_shared<Probe>());
    // send gives back something only when the channel is closed, so an empty result means that the
    // input was accepted.
    for (const auto& input : c.inputs) EXPECT_FALSE(operation.input.send(input));
    operation.input.close();
    EXPECT_EQ(drain(runtime, operation.output), c.expected);
    // Waiting for the release makes sure the task has finished before its log lines are counted.
    operation.released.wait();
    EXPECT_EQ(capture.count("Message received, going to call update closure"), c.inputs.size());
    EXPECT_EQ(capture.count("No message anymore, going to call final closure"), 1u);
  }
}

TEST(StreamTask, ANeverClosedInputGetsNoItemAndKeepsTheStateUntilItCloses) {
  TestRuntime runtime(2);
  auto probe = std::make_shared<Probe>();
  std::weak_ptr<Probe> watched = probe;
  // The probe is moved in and only a weak pointer is kept, so whether it has expired depends on
  // the task alone.
  auto operation = start(runtime, std::move(probe));
  operation.input.send("a");
  auto first = runtime.run(operation.output.recv());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Item("update a"));
  // The input is still open, so nothing may follow the answer to "a", neither an end nor a final
  // item.
  EXPECT_FALSE(operation.output.try_recv());
  EXPECT_FALSE(watched.expired());
  // Closing the input is what brings on the final step, which has seen one item.
  operation.input.close();
  EXPECT_EQ(drain(runtime, operation.output), std::vector<Item>{Item("final 1")});
  operation.released.wait();
}

TEST(StreamTask, ADroppedOutputEndsTheTaskAtTheNextDeliveryWithoutTheFinalStep) {
  LogCapture capture;
  TestRuntime runtime(2);
  auto probe = std::make_shared<Probe>();
  auto operation = start(runtime, std::move(probe));
  operation.input.send("a");
  // Receiving the first answer shows that the task is running and able to deliver before its
  // output is dropped.
  ASSERT_TRUE(runtime.run(operation.output.recv()));
  { auto dropped = std::move(operation.output); }
  // The task does not react to the drop by itself. It finds out when it tries to deliver the
  // answer to this input.
  operation.input.send("b");
  // The task lets go of its state only after it gave up on delivering "b".
  operation.released.wait();
  EXPECT_TRUE(capture.contains(log::Level::Warn, "UX000: Unable to process update: channel closed"));
  EXPECT_EQ(capture.count("No message anymore, going to call final closure"), 0u);
  EXPECT_TRUE(operation.input.send("c")) << "the input is closed once the task is gone";
}

TEST(StreamTask, AnAbandonedOperationStillRunsItsFinalStepOnceAndReleasesEverything) {
  LogCapture capture;
  TestRuntime runtime(2);
  auto probe = std::make_shared<Probe>();
  std::weak_ptr<Probe> watched = probe;
  {
    auto operation = start(runtime, std::move(probe));
    // The future is taken out first, because the rest of the operation is destroyed on the next
    // line and the test still has to wait on it.
    auto released = std::move(operation.released);
    { auto gone = std::move(operation); }
    released.wait();
  }
  // The wait above has ended, so the probe is being destroyed or gone, and no strong reference to
  // it can remain.
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(capture.count("No message anymore, going to call final closure"), 1u);
  // The closed input leads to the final step as usual. Its item then has nowhere to go, which is
  // logged and not treated as a failure of the test.
  EXPECT_TRUE(capture.contains(log::Level::Warn, "UX000: Unable to finalize operation: channel closed"));
}

// --- input checks --------------------------------------------------------------

TEST(InputLimits, TheLimitItselfPassesOneByteMoreIsRefusedAndLogged) {
  LogCapture capture;
  struct Case {
    std::size_t length, limit;
    bool passes;
  };
  // The limit is inclusive, so 64 of 64 passes and 65 does not. A limit of zero still lets empty
  // data through.
  for (const Case& c : std::vector<Case>{{64, 64, true}, {65, 64, false}, {0, 0, true}, {1, 0, false}}) {
    auto checked = ensure_data_size_doesnt_exceed_limit(c.length, c.limit);
    ASSERT_EQ(checked.has_value(), c.passes) << c.length << " of " << c.limit;
    if (!c.passes) {
      EXPECT_EQ(checked.error(), core::CommonDataError(core::CommonDataError::DataLenRange));
      EXPECT_TRUE(
          capture.contains(log::Level::Error,
                           fmt::format("Data length {} for operation is larger than expected {}", c.length, c.limit)));
    }
  }
  // The signature check follows the same rule but has its own error type and log text, so callers
  // can tell the two apart.
  auto signature = ensure_signature_size_doesnt_exceed_limit(17, 16);
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error(), core::SignatureError(core::SignatureError::SignatureLenRange));
  EXPECT_TRUE(capture.contains(log::Level::Error, "Signature length 17 for this operation is larger than expected 16"));
}

TEST(PaddingRemoval, AcceptsWellFormedPkcs7AndRefusesEveryMalformedTail) {
  using Bytes = std::vector<std::uint8_t>;
  using K = core::CommonDataErrorKind;
  struct Case {
    Bytes plaintext;
    std::size_t block;
    // No value here means that the plaintext must be refused, with the error given in the next
    // field.
    std::optional<Bytes> kept;
    K refused = K::DataInvalid;
  };
  // The last byte n must lie between 1 and the block size, and the last n bytes must all equal n.
  // A tail of 17 with block 16 is DataInvalid although the data is shorter than 17, so the range
  // is checked before the length. 5 on three bytes is in range for block 8 but too long for the
  // data, hence DataLenRange. Sixteen bytes of 16 are all padding and leave nothing.
  const std::vector<Case> cases{
      {Bytes(16, 16), 16, Bytes{}},
      {{0x41, 0x42, 2, 2}, 16, Bytes{0x41, 0x42}},
      {{0x41, 1}, 8, Bytes{0x41}},
      {{0x41, 17}, 16, std::nullopt, K::DataInvalid},
      {{0x41, 0}, 16, std::nullopt, K::DataInvalid},
      {{1, 2, 5}, 8, std::nullopt, K::DataLenRange},
      {{0x41, 3, 3, 2}, 16, std::nullopt, K::DataInvalid},
      {{9, 3, 3, 3}, 16, Bytes{9}},
      {{}, 16, std::nullopt, K::DataLenRange},
  };
  for (const auto& c : cases) {
    auto result = get_plaintext_with_padding_removed(c.plaintext, c.block);
    if (c.kept) {
      ASSERT_TRUE(result) << result.error().debug_string();
      EXPECT_EQ(*result, *c.kept);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), core::CommonDataError(c.refused));
    }
  }
  // Created after the table has run, so the messages looked for below can only come from the two
  // calls that follow.
  LogCapture capture;
  EXPECT_FALSE(get_plaintext_with_padding_removed({1, 17}, 16));
  EXPECT_TRUE(capture.contains(log::Level::Error, "Found padding length greater than 16 bytes: 17"));
  EXPECT_FALSE(get_plaintext_with_padding_removed({}, 16));
  EXPECT_TRUE(capture.contains(log::Level::Error, "Expected plaintext in final to be non-empty"));
}

// --- software digest ----------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;
using DigestItem = std::expected<std::optional<Bytes>, core::digest::DigestError>;

// The expected values come from OpenSSL's one-shot digest, independent of how the stream cuts its
// input.
Bytes oracle_digest(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
  out.resize(length);
  return out;
}

// All chunks are sent and the input is closed before anything is read, so the channel has to hold
// them until the task takes them.
std::vector<DigestItem> digest_items(TestRuntime& runtime, core::DigestMechanism mechanism,
                                     const std::vector<Bytes>& chunks) {
  auto streams = start_digest_stream(runtime.executor(), mechanism);
  for (const auto& chunk : chunks) streams.input.send(chunk);
  streams.input.close();
  return runtime.run([](core::DigestStreams* s) -> asio::awaitable<std::vector<DigestItem>> {
    std::vector<DigestItem> items;
    for (;;) {
      auto item = co_await s->output.recv();
      if (!item) co_return items;
      items.push_back(std::move(*item));
    }
  }(&streams));
}

TEST(DigestStream, EachChunkGivesAnEmptyItemAndTheEndGivesTheDigest) {
  TestRuntime runtime(2);
  const Bytes abc{'a', 'b', 'c'};
  struct Case {
    core::DigestMechanism mechanism;
    const EVP_MD* md;
    std::vector<Bytes> chunks;
    Bytes message;
  };
  // "abc" is sent whole, byte by byte and after an empty chunk. The way it is cut must not change
  // the digest, and an empty chunk still gets an item of its own.
  const std::vector<Case> cases{
      {core::DigestMechanism::DigestSha256, EVP_sha256(), {}, {}},
      {core::DigestMechanism::DigestSha256, EVP_sha256(), {abc}, abc},
      {core::DigestMechanism::DigestSha256, EVP_sha256(), {{'a'}, {'b'}, {'c'}}, abc},
      {core::DigestMechanism::DigestSha1, EVP_sha1(), {abc}, abc},
      {core::DigestMechanism::DigestSha224, EVP_sha224(), {abc, abc}, {'a', 'b', 'c', 'a', 'b', 'c'}},
      {core::DigestMechanism::DigestSha384, EVP_sha384(), {abc}, abc},
      {core::DigestMechanism::DigestSha512, EVP_sha512(), {{}, abc}, abc},
  };
  for (const auto& c : cases) {
    auto items = digest_items(runtime, c.mechanism, c.chunks);
    ASSERT_EQ(items.size(), c.chunks.size() + 1);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      ASSERT_TRUE(items[i]);
      // The item is a success that holds no bytes, which is different from an error and from the
      // end of the stream.
      EXPECT_FALSE(items[i].value());
    }
    ASSERT_TRUE(items.back() && items.back().value());
    EXPECT_EQ(*items.back().value(), oracle_digest(c.md, c.message));
    EXPECT_EQ((*items.back().value()).size(), digest_length(c.mechanism));
  }
}

TEST(DigestAdapter, FeedsTheStreamAndTakesTheDigestOnce) {
  TestRuntime runtime(2);
  using E = DigestOperationError;
  auto holder = make_digest_holder(start_digest_stream(runtime.executor(), core::DigestMechanism::DigestSha256));
  EXPECT_TRUE(runtime.run(do_digest_update_operation(holder, {'a', 'b'})));
  EXPECT_TRUE(runtime.run(do_digest_update_operation(holder, {'c'})));
  auto digest = runtime.run(do_digest_final_operation(holder));
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, oracle_digest(EVP_sha256(), {'a', 'b', 'c'}));
  // The first final step used up the streams, so a second one and a late update both find the
  // holder uninitialized.
  auto again = runtime.run(do_digest_final_operation(holder));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<E::NotInitialized>());
  auto late = runtime.run(do_digest_update_operation(holder, {'d'}));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is<E::NotInitialized>());
}

TEST(DigestAdapter, ATaskThatEndedEarlyIsReportedFromTheAdaptersSide) {
  TestRuntime runtime(2);
  using E = DigestOperationError;
  // Nobody reads the input any more: the send fails.
  {
    auto [in_tx, in_rx] = core::make_stream_channel<Bytes>();
    auto [out_tx, out_rx] = core::make_stream_channel<DigestItem>();
    { auto gone = std::move(in_rx); }
    // Only the reading end of the input is gone. The output is still open, so the error can come
    // from nothing but the failed send.
    auto holder = make_digest_holder(core::DigestStreams{std::move(in_tx), std::move(out_rx)});
    auto result = runtime.run(do_digest_update_operation(holder, {'a'}));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<E::OutputStreamDrop>());
  }
  // The input is taken but the output ends without an item.
  {
    auto [in_tx, in_rx] = core::make_stream_channel<Bytes>();
    auto [out_tx, out_rx] = core::make_stream_channel<DigestItem>();
    { auto gone = std::move(out_tx); }
    auto holder = make_digest_holder(core::DigestStreams{std::move(in_tx), std::move(out_rx)});
    auto update = runtime.run(do_digest_update_operation(holder, {'a'}));
    ASSERT_FALSE(update);
    // The error is named from the adapter's point of view: the stream it reads its answers from
    // has ended, and that is its input.
    EXPECT_TRUE(update.error().is<E::InputStreamDrop>());
    // The final step reports the same drop and not NotInitialized, so a failed update leaves the
    // streams in the holder.
    auto final_result = runtime.run(do_digest_final_operation(holder));
    ASSERT_FALSE(final_result);
    EXPECT_TRUE(final_result.error().is<E::InputStreamDrop>());
  }
  // An item with bytes during an update, and one without at the end.
  {
    auto [in_tx, in_rx] = core::make_stream_channel<Bytes>();
    auto [out_tx, out_rx] = core::make_stream_channel<DigestItem>();
    // Both answers are queued before the adapter asks. The update takes the first, which wrongly
    // holds bytes, and the final step takes the second, which wrongly holds none.
    out_tx.send(std::optional<Bytes>(Bytes{1}));
    out_tx.send(std::optional<Bytes>());
    auto holder = make_digest_holder(core::DigestStreams{std::move(in_tx), std::move(out_rx)});
    auto update = runtime.run(do_digest_update_operation(holder, {'a'}));
    EXPECT_TRUE(!update && update.error().is<E::DigestedDataReceivedDuringUpdate>());
    auto final_result = runtime.run(do_digest_final_operation(holder));
    EXPECT_TRUE(!final_result && final_result.error().is<E::DigestedDataRetrievalFailure>());
  }
}

TEST(DigestAdapter, ErrorRowsAndTheirAnswers) {
  using E = DigestOperationError;
  struct Row {
    E error;
    std::string text;
    bool cause;
  };
  // The first five errors are the adapter's own and report true as their cause. The last wraps an
  // error of the digest itself and reports false.
  const std::vector<Row> rows{
      {E(E::InputStreamDrop{}), "Digest input stream is unexpectedly dropped", true},
      {E(E::OutputStreamDrop{}), "Digest output stream is unexpectedly dropped", true},
      {E(E::DigestedDataReceivedDuringUpdate{}), "Did not expect to receive digested data during update operation",
       true},
      {E(E::DigestedDataRetrievalFailure{}), "Did not receive digested data during final operation", true},
      {E(E::NotInitialized{}), "Digest streams are not initialized for use", true},
      {E(core::digest::DigestError(core::digest::DigestError::InvalidSessionError{})),
       "Digest Failure: Invalid Session", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.to_string(), row.text);
    EXPECT_EQ(row.error.error_cause(), row.cause) << row.text;
    EXPECT_FALSE(row.error.retryable());
    EXPECT_EQ(row.error.source(), nullptr);
  }
  // The wrapped error shows its inner name in the debug form, while to_string gives the readable
  // text.
  EXPECT_EQ(rows.back().error.debug_string(), "Digest(InvalidSessionError)");
}

}  // namespace
}  // namespace quillon::provider::operations
