// Sending a request any HSM can serve: how often it is sent, what the caller
// gets back, and what a retried failure leaves behind, against simulated HSMs
// that answer busy as often as a test says.

#include "provider/dispatch_retry.hpp"

#include "core/random_generation_error.hpp"
#include "link/link_tasks.hpp"
#include "provider/hsm_connection_metrics.hpp"
#include "tests/provider/session_fixture.hpp"
#include "wire/crypto/mac_random.hpp"

namespace quillon::provider::testing {
namespace {

using RandomError = core::generate_random::RandomGenerationError;
using namespace std::chrono_literals;

constexpr std::uint16_t kRandomOpcode = 5;

class DispatchRetryTest : public SessionTest {
 protected:
  // A session copies the cluster's strategy when it is opened.
  void use_retry(std::shared_ptr<const link::Retry> retry) {
    host->retry = std::move(retry);
    session = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadWrite);
  }
  // One random-number request, which counts the requests built.
  asio::awaitable<DispatchResult<RandomError>> sending() {
    auto generate = [this](std::shared_ptr<HsmConnection> connection)
        -> asio::awaitable<std::expected<wire::HsmRequest, RandomError>> {
      ++built;
      auto handle = co_await connection->get_hsm_cryptographic_session_handle();
      if (!handle) co_return std::unexpected(map_common_errors<RandomError>(std::move(handle.error())));
      auto request = wire::generate_random::create_generate_random_request(*handle, 16);
      if (!request) co_return std::unexpected(RandomError(RandomError::Internal{core::box_error(request.error())}));
      co_return std::move(*request);
    };
    return send_to_any_connection_crypto_session<RandomError>(session, RequestKind::Repeatable, std::move(generate));
  }
  DispatchResult<RandomError> send() { return runtime.run(sending()); }
  std::size_t random_requests() {
    return requests(0, kRandomOpcode) + requests(1, kRandomOpcode) + requests(2, kRandomOpcode);
  }
  std::size_t errors() {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      auto metrics = runtime.run(connection_of(i)->metrics());
      if (metrics) total += (*metrics)->error_count();
    }
    return total;
  }
  std::size_t throttled() {
    return hsm(0).throttling().throttled() + hsm(1).throttling().throttled() + hsm(2).throttling().throttled();
  }
  std::size_t logged(std::string_view prefix) {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(prefix); }));
  }

  std::atomic<int> built{0};
};

TEST_F(DispatchRetryTest, BusyHsmsGetTheRequestAsOftenAsTheStrategySays) {
  struct Case {
    const char* name;
    std::optional<unsigned> retries;  // none: no strategy
    std::size_t busy;                 // replies answered busy
    std::size_t sent;
    bool throttled_reply;  // the caller gets the last busy reply
  };
  const std::vector<Case> cases = {
      {"no strategy: one attempt", std::nullopt, 1, 1, true},
      {"busy once, then served", 2u, 1, 2, false},
      {"busy throughout: the third reply", 2u, 5, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_retry(c.retries ? std::make_shared<CountedRetry>(*c.retries) : nullptr);
    // The balancer's pick is the same HSM every time; whichever it is, it
    // is busy as often as the case says.
    for (std::size_t i = 0; i < 3; ++i) {
      hsm(i).throttling().clear();
      hsm(i).throttling().throttle(simulator::Match::command(kRandomOpcode), c.busy);
    }
    const auto busy_before = throttled();
    const auto errors_before = errors();
    built = 0;
    capture.clear();

    auto result = send();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(static_cast<std::size_t>(built), c.sent);
    EXPECT_EQ(throttled() - busy_before, std::min(c.busy, c.sent));
    EXPECT_NE(result->second, nullptr);
    EXPECT_EQ(result->first.header().status == 187u, c.throttled_reply);
    // A retried failure counts against its HSM.
    EXPECT_EQ(errors() - errors_before, c.sent - 1);
    EXPECT_EQ(logged("Throttling request on "), c.sent - 1);
    if (!c.retries) {
      EXPECT_EQ(logged("Determining if response should be retried"), 0u);
    }
  }
}

TEST_F(DispatchRetryTest, OnlyBusyAndLostHsmsAreRetried) {
  use_retry(std::make_shared<CountedRetry>(2));
  for (std::size_t i = 0; i < 3; ++i) {
    sim->hsm(i).faults().add({simulator::Match::command(kRandomOpcode), simulator::fault::Status{168}, 1});
  }
  // Whatever the caller makes of the refusal, it was sent once.
  send();
  EXPECT_EQ(built, 1);
  EXPECT_EQ(logged("Request will not be retried due to"), 1u);
  EXPECT_EQ(logged("Throttling request on "), 0u);
}

TEST_F(DispatchRetryTest, TheAttemptNumberStopsAt255) {
  use_retry(std::make_shared<CountedRetry>(1000));
  for (std::size_t i = 0; i < 3; ++i) hsm(i).throttling().throttle(simulator::Match::command(kRandomOpcode), 1000);
  auto result = send();
  ASSERT_TRUE(result);
  EXPECT_EQ(built, 255);
  EXPECT_EQ(logged("Max retry #255 reached. Will not retry further."), 1u);
}

TEST_F(DispatchRetryTest, WithoutAUsableHsmNothingIsBuilt) {
  for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().close_on(simulator::Match::any());
  for (std::size_t i = 0; i < 3; ++i) runtime.run(connection_of(i)->to_disconnected(StateUpdater{}));
  auto result = send();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<RandomError::Device>());
  EXPECT_EQ(built, 0);
}

TEST_F(DispatchRetryTest, ACreatingRequestThatReachedNoLinkIsSentAgain) {
  // The first choice has no live connection any more by the time of the
  // send: nothing reached that HSM, so even a request that makes an object
  // goes to the next choice.
  use_retry(std::make_shared<CountedRetry>(2));
  runtime.run(connection_of(0)->to_disconnected(StateUpdater{}));
  auto gone = connection_of(0);
  auto healthy = connection_of(1);
  int chosen = 0;
  auto choose = [&]() -> asio::awaitable<ConnectionChoice> { co_return ++chosen == 1 ? gone : healthy; };
  auto generate =
      [this](
          std::shared_ptr<HsmConnection> connection) -> asio::awaitable<std::expected<wire::HsmRequest, RandomError>> {
    ++built;
    auto handle = co_await connection->get_hsm_cryptographic_session_handle();
    auto request = wire::generate_random::create_generate_random_request(handle.value_or(0), 16);
    if (!request) co_return std::unexpected(RandomError(RandomError::Internal{core::box_error(request.error())}));
    co_return std::move(*request);
  };
  auto result = runtime.run(send_to_any_connection<RandomError>(
      RequestKind::CreatesObject, dispatch::retry_strategy_of(session), choose, generate));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->second, healthy);
  EXPECT_EQ(built, 2);
  EXPECT_EQ(requests(1, kRandomOpcode), 1u);
}

// The runtime's wind-down (the engine finishing) fails a request still
// waiting on its link: the stop's, not the HSM's. It is sent nowhere again,
// counts against no HSM, and what it logs is DEBUG.
TEST_F(DispatchRetryTest, ARequestTheWindDownFailsIsNotSentAgainNorToldAsAFault) {
  use_retry(std::make_shared<CountedRetry>(2));
  for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().hold_replies(simulator::Match::command(kRandomOpcode));
  const auto errors_before = errors();
  capture.clear();
  auto dispatching = support::create_child_task_on_cluster(runtime.executor(), sending());
  ASSERT_TRUE(quillon::testing::eventually([&] { return random_requests() == 1; }));
  (void)runtime.run(
      link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."}, 0s));
  auto ended = runtime.run(dispatching.join());
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(ended->has_value());
  EXPECT_TRUE(ended->error().is<RandomError::Device>()) << ended->error().to_string();

  EXPECT_EQ(built, 1);
  EXPECT_EQ(random_requests(), 1u);
  EXPECT_EQ(errors() - errors_before, 0u);
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Operation ended by the stop. Error: HSM is disconnected"));
  for (const auto& event : capture.events()) {
    if (event.target.starts_with("quillon_hsm_simulator")) continue;
    EXPECT_LT(event.level, log::Level::Info) << event.target << ": " << event.message;
  }
}

TEST(DispatchWaitText, IsWholeMilliseconds) {
  EXPECT_EQ(dispatch::wait_text(1500ms), "1500ms");
  EXPECT_EQ(dispatch::wait_text(999'999ns), "0ms");
  EXPECT_EQ(dispatch::wait_text(1234567890ns), "1234ms");
}

}  // namespace
}  // namespace quillon::provider::testing
