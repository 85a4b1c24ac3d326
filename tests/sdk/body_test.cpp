// Message bodies: once-readable bytes, streams, taken bodies, replay through
// the rebuild function, the two body interfaces and their adapter, header
// conversions, collected bodies and event-stream messages.

#include "sdk/body/aggregated_bytes.hpp"
#include "sdk/body/byte_stream_error.hpp"
#include "sdk/body/event_stream.hpp"
#include "sdk/body/sdk_body.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace quillon::sdk {
namespace {

using http::Context;

// What one poll of a body gave, in a compact form: "pending", "end",
// "data:<bytes>", "trailers:<debug>" or "error:<display text>".
std::string describe(http::Poll<http::DataResult> poll) {
  // std::get throws when the poll holds its other alternative, so pending has to be ruled out
  // before the result is taken out. The overloads below depend on the same order.
  if (http::is_pending(poll)) return "pending";
  auto& r = std::get<http::DataResult>(poll);
  // The result has two layers. An empty outer layer means the body is over, and an inner layer
  // without a value means that reading failed. DataResult() therefore reads as "end", while a
  // result built from std::unexpected reads as "error:" plus the text of the boxed error.
  if (!r) return "end";
  if (!*r) return "error:" + display_string(*r->error());
  return "data:" + std::string((*r).value().view());
}

std::string describe(http::Poll<http::FrameResult> poll) {
  if (http::is_pending(poll)) return "pending";
  auto& r = std::get<http::FrameResult>(poll);
  if (!r) return "end";
  if (!*r) return "error:" + display_string(*r->error());
  // The data case is tested first because whatever is left is rendered as trailers without a
  // further check.
  if ((*r).value().is_data()) return "data:" + std::string((*r).value().data_ref()->view());
  return "trailers:" + debug_string(*(*r).value().trailers_ref());
}

// The layers are the other way round here: the error is the outer one and absence the inner one.
// So failure is tested first, and a successful answer without trailers becomes "none" rather than
// "end".
std::string describe(http::Poll<http::TrailersResult> poll) {
  if (http::is_pending(poll)) return "pending";
  auto& r = std::get<http::TrailersResult>(poll);
  if (!r) return "error:" + display_string(*r.error());
  if (!*r) return "none";
  return "trailers:" + debug_string(**r);
}

// Reads the data of a body to its end.
std::vector<std::string> drain(SdkBody& body) {
  Context cx;
  std::vector<std::string> out;
  // The limit of ten polls keeps a body that never ends from hanging the test. A "pending" answer
  // does not stop the loop; it is recorded and the body is polled again at once. The body is taken
  // by reference, so a second call carries on where the first one stopped.
  for (int i = 0; i < 10; ++i) {
    out.push_back(describe(body.poll_next(cx)));
    if (out.back() == "end" || out.back().starts_with("error")) break;
  }
  return out;
}

using Strings = std::vector<std::string>;

// The names differ in case and the two x-sum values are not adjacent, so a conversion that lost a
// repeat or compared case would show. Rendered after conversion, both values stand together at the
// place of the first: x-sum 1, x-sum 2, x-other o. EXPECT is used because the ASSERT macros cannot
// return from a function that yields a value.
http::LegacyHeaderMap legacy_trailers() {
  http::LegacyHeaderMap map;
  EXPECT_TRUE(map.append("X-Sum", "1").has_value());
  EXPECT_TRUE(map.append("x-other", "o").has_value());
  EXPECT_TRUE(map.append("x-sum", "2").has_value());
  return map;
}

// A legacy-interface stream that answers from a script, then its trailers.
class ScriptedBody final : public http::LegacyBody {
 public:
  explicit ScriptedBody(std::deque<std::string> chunks, bool pending_first = false, std::uint64_t size = 0)
      : chunks_(std::move(chunks)), pending_(pending_first), size_(size) {}
  http::Poll<http::DataResult> poll_data(Context& cx) override {
    // The exchange clears the flag while reading it, so at most the first poll is pending. The
    // waker is called before Pending is returned, which tells the poller that another poll is
    // worthwhile.
    if (std::exchange(pending_, false)) {
      cx.wake();
      return http::Pending{};
    }
    if (chunks_.empty()) return http::DataResult();
    // The text is moved out before pop_front destroys the element that held it.
    std::string next = std::move(chunks_.front());
    chunks_.pop_front();
    // A chunk of "!" stands for a failed read. It has already been removed from the queue, so a
    // later poll would go on with the chunk after it.
    if (next == "!") return http::DataResult(std::unexpected(box_error(TextError("stream broke"))));
    return http::DataResult(Bytes(std::move(next)));
  }
  // The trailers are built anew on each call and do not depend on whether the data has been read.
  http::Poll<http::TrailersResult> poll_trailers(Context&) override { return http::TrailersResult(legacy_trailers()); }
  bool is_end_stream() const override { return chunks_.empty(); }
  // Zero means that no exact size was given: the hint is then at least 3 bytes with no upper
  // bound, whatever the script holds. An exact size of zero cannot be expressed this way.
  http::SizeHint size_hint() const override { return size_ ? http::SizeHint::exact(size_) : http::SizeHint{3, {}}; }

 private:
  std::deque<std::string> chunks_;
  bool pending_;
  std::uint64_t size_;
};

// A current-interface stream: data frames, then a trailers frame.
class FrameBody final : public http::Body {
 public:
  http::Poll<http::FrameResult> poll_frame(Context&) override {
    // The step advances on every poll, the pending one included, so polling again after Pending
    // moves on to "cd". No waker is called here, so a caller must poll again by itself.
    switch (step_++) {
      case 0: return http::FrameResult(http::Frame::data(Bytes::copy_from("ab")));
      case 1: return http::Pending{};
      case 2: return http::FrameResult(http::Frame::data(Bytes::copy_from("cd")));
      case 3: return http::FrameResult(http::Frame::trailers(http::convert_headers_0x_1x(legacy_trailers())));
      default: return http::FrameResult();
    }
  }
  // Equal bounds count as an exact size; 4 is the length of "ab" and "cd" together, without the
  // trailers.
  http::SizeHint size_hint() const override { return http::SizeHint{4, 4}; }

 private:
  int step_ = 0;
};

TEST(SdkBody, AnEmptyBufferEndsAtOnce) {
  SdkBody body = SdkBody::from(Bytes());
  EXPECT_TRUE(body.is_end_stream());
  EXPECT_EQ(body.size_hint(), http::SizeHint::exact(0));
  EXPECT_EQ(body.content_length(), 0u);
  EXPECT_EQ(drain(body), Strings{"end"});
  SdkBody empty = SdkBody::empty();
  EXPECT_TRUE(empty.is_retryable());
  auto copy = empty.try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(drain(*copy), Strings{"end"});
  EXPECT_EQ(debug_string(empty), "SdkBody { inner: Once(None), retryable: true }");
}

TEST(SdkBody, InMemoryBytesAreDeliveredOnceAndReplayedFromCopies) {
  SdkBody body = SdkBody::from(std::string("hello"));
  EXPECT_EQ(debug_string(body), R"(SdkBody { inner: Once(Some(b"hello")), retryable: true })");
  EXPECT_FALSE(body.is_end_stream());
  EXPECT_EQ(body.size_hint(), http::SizeHint::exact(5));
  auto before = body.try_clone();
  EXPECT_EQ(drain(body), (Strings{"data:hello", "end"}));
  EXPECT_EQ(drain(body), Strings{"end"});
  EXPECT_EQ(body.content_length(), 0u);
  EXPECT_TRUE(body.is_end_stream());
  // Reading uses up the deliverable data but not the replay source: content_length has dropped to
  // 0, yet bytes() still gives the whole payload, and a copy made now starts from the beginning.
  EXPECT_EQ(body.bytes(), "hello");
  auto after = body.try_clone();
  ASSERT_TRUE(before && after);
  EXPECT_EQ(drain(*before), (Strings{"data:hello", "end"}));
  EXPECT_EQ(drain(*after), (Strings{"data:hello", "end"}));
  EXPECT_EQ(SdkBody::from(std::string_view("borrowed")).content_length(), 8u);
}

TEST(SdkBody, TakenBodiesReportErrorsAndStreamsCannotBeCopied) {
  SdkBody taken = SdkBody::taken();
  Context cx;
  EXPECT_EQ(describe(taken.poll_next(cx)), "error:A `Taken` body should never be polled");
  EXPECT_EQ(describe(taken.poll_next_trailers(cx)), "error:A `Taken` body should never be polled for trailers");
  // A taken body claims to be at its end with length 0, although polling it gives an error instead
  // of an end. Code that checks is_end_stream first does not meet that error.
  EXPECT_TRUE(taken.is_end_stream());
  EXPECT_EQ(taken.content_length(), 0u);
  EXPECT_FALSE(taken.try_clone().has_value());
  EXPECT_EQ(debug_string(taken), "SdkBody { inner: Taken, retryable: false }");

  SdkBody stream = SdkBody::from_body(std::make_unique<ScriptedBody>(std::deque<std::string>{"a", "!"}));
  EXPECT_FALSE(stream.try_clone().has_value());
  EXPECT_EQ(stream.content_length(), std::nullopt);  // the hint is not exact
  EXPECT_EQ(stream.size_hint(), (http::SizeHint{3, std::nullopt}));
  EXPECT_EQ(stream.bytes(), std::nullopt);
  EXPECT_EQ(drain(stream), (Strings{"data:a", "error:stream broke"}));
  EXPECT_EQ(debug_string(stream), "SdkBody { inner: BoxBody, retryable: false }");
  // The script is empty but the hint says 9, which shows that the length is taken from the hint
  // and not from the chunks.
  EXPECT_EQ(SdkBody::from_body(std::make_unique<ScriptedBody>(std::deque<std::string>{}, false, 9)).content_length(),
            9u);
}

TEST(SdkBody, WrappingKeepsReplayAndThePayload) {
  int wraps = 0;
  auto pass_through = [&](SdkBody b) {
    ++wraps;
    return b;
  };
  // The wrapper runs once here and once more inside try_clone, so a copy is wrapped like the first
  // body. Reading either of them does not run it again, hence the count of 2.
  SdkBody wrapped = SdkBody::from(std::string("12345")).map_preserve_contents(pass_through);
  EXPECT_TRUE(wrapped.is_retryable());
  EXPECT_EQ(wrapped.bytes(), "12345");
  EXPECT_EQ(drain(wrapped), (Strings{"data:12345", "end"}));
  auto copy = wrapped.try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(drain(*copy), (Strings{"data:12345", "end"}));
  EXPECT_EQ(wraps, 2);  // the first body and the copy

  // Wrapping does not make a stream replayable: there is nothing to rebuild it from, so it still
  // refuses to be copied.
  SdkBody stream = SdkBody::from_body(std::make_unique<ScriptedBody>(std::deque<std::string>{"x"}))
                       .map_preserve_contents(pass_through);
  EXPECT_FALSE(stream.try_clone().has_value());
  EXPECT_EQ(drain(stream), (Strings{"data:x", "end"}));
}

TEST(SdkBody, RetryableBodiesComeFromTheFactoryEachTime) {
  int made = 0;
  // The factory runs once at construction and once for each copy, not when the body is read. It
  // captures the counter by reference, so the counter must outlive the body.
  SdkBody body = SdkBody::retryable([&] {
    ++made;
    return SdkBody::from(std::string("payload"));
  });
  EXPECT_EQ(made, 1);
  EXPECT_EQ(drain(body), (Strings{"data:payload", "end"}));
  auto again = body.try_clone();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(made, 2);
  EXPECT_EQ(drain(*again), (Strings{"data:payload", "end"}));
}

TEST(SdkBody, FramesCarryDataThenTrailersWithEveryValueInOrder) {
  Context cx;
  SdkBody once = SdkBody::from(std::string("abc"));
  EXPECT_EQ(describe(once.poll_frame(cx)), "data:abc");
  EXPECT_EQ(describe(once.poll_frame(cx)), "end");

  int wakes = 0;
  Context counting([&] { ++wakes; });
  SdkBody stream = SdkBody::from_body(std::make_unique<ScriptedBody>(std::deque<std::string>{"1", "2"}, true));
  EXPECT_EQ(describe(stream.poll_frame(counting)), "pending");
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(describe(stream.poll_frame(counting)), "data:1");
  EXPECT_EQ(describe(stream.poll_frame(counting)), "data:2");
  // The script is used up after two chunks, so this poll goes on to the trailers of the legacy
  // body and delivers them as a frame in place of an end.
  EXPECT_EQ(describe(stream.poll_frame(counting)), R"(trailers:{"x-sum": "1", "x-sum": "2", "x-other": "o"})");
}

TEST(SdkBody, TheLegacyAdapterKeepsTrailersForOneQuery) {
  Context cx;
  Http1toHttp04 adapter(std::make_unique<FrameBody>());
  EXPECT_EQ(adapter.size_hint(), http::SizeHint::exact(4));
  // The adapter learns of trailers only by meeting their frame while data is polled, so asking
  // before that gives "none". The fourth data poll meets the frame, keeps it and reports the end;
  // the next trailers query hands it over, and the one after finds nothing.
  EXPECT_EQ(describe(adapter.poll_trailers(cx)), "none");
  EXPECT_EQ(describe(adapter.poll_data(cx)), "data:ab");
  EXPECT_EQ(describe(adapter.poll_data(cx)), "pending");
  EXPECT_EQ(describe(adapter.poll_data(cx)), "data:cd");
  EXPECT_EQ(describe(adapter.poll_data(cx)), "end");
  EXPECT_EQ(describe(adapter.poll_trailers(cx)), R"(trailers:{"x-sum": "1", "x-sum": "2", "x-other": "o"})");
  EXPECT_EQ(describe(adapter.poll_trailers(cx)), "none");
}

TEST(HeaderMaps, ConversionKeepsRepeatedNamesAndCapacity) {
  http::LegacyHeaderMap legacy = http::LegacyHeaderMap::with_capacity(8);
  ASSERT_TRUE(legacy.append("A", "1").has_value());
  ASSERT_TRUE(legacy.append("b", "2").has_value());
  ASSERT_TRUE(legacy.append("a", "3\tx").has_value());
  http::HeaderMap current = http::convert_headers_0x_1x(legacy);
  EXPECT_EQ(current.size(), 3u);
  EXPECT_EQ(current.capacity(), 8u);
  // "A" and "a" are one name, and its values stay in the order they were appended. A tab inside a
  // value is accepted, unlike the newline and the 0x7f byte below.
  EXPECT_EQ(current.get_all("a"), (std::vector<std::string_view>{"1", "3\tx"}));
  EXPECT_EQ(http::convert_headers_1x_0x(current), legacy);
  EXPECT_FALSE(legacy.append("bad name", "v").has_value());
  EXPECT_FALSE(legacy.append("", "v").has_value());
  EXPECT_FALSE(legacy.append("n", "line\nbreak").has_value());
  EXPECT_FALSE(legacy.append("n", "\x7f").has_value());
  // The four refused appends left the map as it was, with its three entries.
  EXPECT_EQ(legacy.size(), 3u);
}

TEST(AggregatedBytes, JoinsSegmentsAndSharesASingleOne) {
  AggregatedBytes two;
  two.push(Bytes::copy_from("ab"));
  two.push(Bytes::copy_from("cd"));
  EXPECT_EQ(two.remaining(), 4u);
  EXPECT_EQ(std::move(two).into_bytes().view(), "abcd");

  const Bytes only = Bytes::copy_from("whole");
  AggregatedBytes one;
  one.push(only);
  // The empty segment must not count as a second one, or the result would be joined into new
  // storage instead of sharing that of the only real segment.
  one.push(Bytes());
  EXPECT_TRUE(std::move(one).into_bytes().shares_storage_with(only));
  EXPECT_TRUE(AggregatedBytes().into_bytes().empty());
}

TEST(ByteStreamErrors, TextsAndSources) {
  using byte_stream::error::Error;
  EXPECT_EQ(display_string(Error::offset_larger_than_file_size()),
            "offset must be less than or equal to file size but was greater than");
  EXPECT_EQ(display_string(Error::length_larger_than_file_size_minus_read_offset()),
            "`Length::Exact` was larger than file size minus read offset");
  const Error io = Error::io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  // The display text names just the kind of failure; the system's message is reached through
  // source(). DisplayErrorContext below walks that chain, joins the texts with colons and adds the
  // debug form in parentheses.
  EXPECT_EQ(display_string(io), "IO error");
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(display_string(*io.source()), "No such file or directory");
  const Error streaming = Error::streaming_error(box_error(TextError("reset")));
  EXPECT_EQ(DisplayErrorContext(streaming).to_string(),
            R"(streaming error: reset (Error { kind: StreamingError("reset") }))");
  EXPECT_EQ(debug_string(Error::offset_larger_than_file_size()), "Error { kind: OffsetLargerThanFileSize }");
  EXPECT_EQ(Error::offset_larger_than_file_size().source(), nullptr);
}

TEST(EventStream, HeadersKeepTheirOrderAndRepeats) {
  auto message = event_stream::Message(Bytes::copy_from("payload"))
                     .add_header({":date", DateTime::from_secs(1)})
                     .add_header({":chunk-signature", Bytes::copy_from("\x01\x02")})
                     .add_header({":date", DateTime::from_secs(2)});
  ASSERT_EQ(message.headers().size(), 3u);
  EXPECT_EQ(message.headers()[0].name, ":date");
  EXPECT_EQ(message.headers()[2].name, ":date");
  // The value at index 2 proves that the second date was added beside the first and did not
  // replace it.
  EXPECT_EQ(std::get<DateTime>(message.headers()[2].value), DateTime::from_secs(2));
  EXPECT_EQ(message.payload().view(), "payload");
}

TEST(Bytes, SlicesShareStorageAndRenderEscaped) {
  const Bytes all(std::string("a\"b\x01\xff\n"));
  // This takes the three bytes from offset 1: the quote, the b and the 0x01 byte.
  const Bytes part = all.slice(1, 3);
  EXPECT_TRUE(part.shares_storage_with(all));
  EXPECT_EQ(part.view(), "\"b\x01");
  EXPECT_EQ(debug_string(all), R"(b"a\"b\x01\xff\n")");
  EXPECT_EQ(Bytes(std::vector<std::uint8_t>{0x61, 0x62}).view(), "ab");
}

}  // namespace
}  // namespace quillon::sdk
