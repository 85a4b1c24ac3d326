// What the end-to-end session keeps of the replies it judged as the link
// received them: one verdict for each reply still on its way to its waiter,
// and nothing once the waiter has given up on it, however many came. The
// link is a real dispatcher over a stream the test plays; its callers run on
// a context of their own that only the test drives, so a reply can reach a
// waiter that gives up before it resumes.

#include "link/dispatcher.hpp"
#include "link/e2e/e2e_connection.hpp"
#include "support/async/asio_alias.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/run_async.hpp"
#include "tests/link/scripted_stream.hpp"
#include "wire/byte_order.hpp"
#include "wire/commands/e2e_framing.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillon::link::e2e {
namespace {

using namespace std::chrono_literals;
using VerdictOutcome = std::expected<wire::HsmResponse, DispatcherError>;

// More than any fixed number of verdicts a session could keep aside.
constexpr std::size_t kVerdictRequests = 300;
constexpr std::uint64_t kNobodysId = 0x7fffffff;
constexpr std::uint8_t kVerdictMsgType = 0x20;

// A session with a real window and real verdicts; no record is opened here,
// so its keys do not matter.
TavrinE2eConnection verdict_test_session() {
  const std::vector<std::uint8_t> zeros(2 * (16 + 4), 0);
  auto keys = SessionKeys::from_key_block(AeadCipher::Aes128Gcm, zeros);
  auto stream = TlsStream::client(*keys);
  return TavrinE2eConnection(OutOfOrderTlsStream(std::move(*stream)), 0x12a);
}

std::vector<std::uint8_t> verdict_reply_bytes(std::uint64_t id, std::uint8_t e2e_msg,
                                              std::vector<std::uint8_t> payload) {
  wire::korv_msg_fixed header{};
  header.msg_type = kVerdictMsgType;
  header.e2e_msg = e2e_msg;
  header.inconnid = id;
  header.in_len = static_cast<std::uint16_t>(payload.size());
  const auto bytes = header.to_bytes();
  // Built at its final size: growing it by insert trips GCC 12's bounds
  // warning at -O3.
  std::vector<std::uint8_t> out(bytes.size() + payload.size());
  std::copy(bytes.begin(), bytes.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
  return out;
}

// How the exchanges ended.
struct VerdictTally {
  std::size_t stopped = 0;
  std::size_t answered = 0;
  std::size_t timed_out = 0;
};

asio::awaitable<void> tally_exchange(asio::awaitable<VerdictOutcome> exchange, VerdictTally* tally) {
  auto outcome = co_await std::move(exchange);
  if (outcome) {
    ++tally->answered;
  } else if (outcome.error().is<DispatcherError::ResponseReceiveTimeout>()) {
    ++tally->timed_out;
  }
}

class ReplyVerdictsTest : public ::testing::Test {
 protected:
  ReplyVerdictsTest() {
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band.emplace(std::move(rx));
    dispatcher = std::make_unique<Dispatcher>(runtime.executor(), stream, std::move(tx), reconnect, 2s, clock);
    dispatcher->strategy().set_reply_receipt(session.reply_receipt());
  }
  ~ReplyVerdictsTest() override { dispatcher.reset(); }

  // Starts the exchanges on the callers' context and returns once each has
  // queued its request and waits; `record`: sealed records, as the session
  // sends, or plain requests.
  void start_all(bool record, std::chrono::nanoseconds timeout) {
    for (std::size_t i = 0; i < kVerdictRequests; ++i) {
      wire::korv_msg_fixed header{};
      header.msg_type = kVerdictMsgType;
      header.e2e_msg = record ? wire::e2e_channel::kE2eMessage : 0;
      auto request = wire::HsmRequest::create(header, {}, {1, 2, 3}, wire::BodySecrecy::Plain).value();
      signals.push_back(std::make_unique<asio::cancellation_signal>());
      asio::co_spawn(callers, tally_exchange(dispatcher->send(std::move(request), timeout), &tally),
                     asio::bind_cancellation_slot(signals.back()->slot(), [this](std::exception_ptr thrown) {
                       if (thrown) ++tally.stopped;
                     }));
    }
    callers.poll();
    for (std::size_t i = 0; i < kVerdictRequests; ++i) {
      ids.push_back(runtime.run([&]() -> asio::awaitable<std::uint64_t> {
        auto written = co_await stream->next_written();
        co_return wire::korv_msg_fixed::from_slice(*written).value().inconnid;
      }()));
    }
  }

  // The HSM answers every request with a record, in the order of the
  // numbers they carry, then sends a packet nobody waits for: once that is
  // out of band, the link has handed every answer on.
  void answer_all() {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t id : ids) {
      std::vector<std::uint8_t> record(16, 0x5a);
      wire::put_be64(record, 8, ++sequence_number);
      const auto reply = verdict_reply_bytes(id, wire::e2e_channel::kE2eMessage, std::move(record));
      bytes.insert(bytes.end(), reply.begin(), reply.end());
    }
    const auto marker = verdict_reply_bytes(kNobodysId, 0, {});
    bytes.insert(bytes.end(), marker.begin(), marker.end());
    stream->feed(std::move(bytes));
    runtime.run([&]() -> asio::awaitable<void> {
      for (;;) {
        auto packet = co_await out_of_band->recv();
        if (!packet || packet->header().inconnid == kNobodysId) co_return;
      }
    }());
  }

  quillon::testing::TestRuntime runtime;
  std::shared_ptr<quillon::testing::ManualClock> clock = std::make_shared<quillon::testing::ManualClock>();
  std::shared_ptr<quillon::testing::ScriptedStream> stream = std::make_shared<quillon::testing::ScriptedStream>();
  support::Notify reconnect;
  std::optional<support::UnboundedReceiver<wire::HsmResponse>> out_of_band;
  TavrinE2eConnection session = verdict_test_session();
  asio::io_context callers;
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  std::vector<std::uint64_t> ids;
  std::uint64_t sequence_number = 0;
  VerdictTally tally;
  std::unique_ptr<Dispatcher> dispatcher;
};

// The callers give up (their own time-out asks each exchange to stop) as the
// answers come: the stop and the answer are both on their way to each waiter
// when it resumes, and it ends stopped, its answer unopened.
TEST_F(ReplyVerdictsTest, AnswersWhoseWaitersGaveUpAsTheyCameLeaveNothingBehind) {
  start_all(true, 60s);
  for (const auto& signal : signals) signal->emit(asio::cancellation_type::terminal);
  answer_all();
  EXPECT_EQ(session.verdicts_waiting(), kVerdictRequests) << "each answer was judged as it arrived";
  callers.run();
  EXPECT_EQ(tally.stopped, kVerdictRequests);
  EXPECT_EQ(session.verdicts_waiting(), 0u);
}

// The link's own time-out ended every request first: the late answers find no
// waiter, go out of band and are never judged.
TEST_F(ReplyVerdictsTest, LateAnswersToTimedOutRequestsLeaveNothingBehind) {
  start_all(true, 1s);
  clock->advance(1s);
  callers.run();
  ASSERT_EQ(tally.timed_out, kVerdictRequests);
  answer_all();
  EXPECT_EQ(session.verdicts_waiting(), 0u);
}

// An HSM at fault answers plain requests with records: their waiters take
// them, but nothing opens a plain request's reply as a record.
TEST_F(ReplyVerdictsTest, RecordsAnsweringPlainRequestsLeaveNothingBehind) {
  start_all(false, 60s);
  answer_all();
  callers.run();
  EXPECT_EQ(tally.answered, kVerdictRequests);
  EXPECT_EQ(session.verdicts_waiting(), 0u);
}

}  // namespace
}  // namespace quillon::link::e2e
