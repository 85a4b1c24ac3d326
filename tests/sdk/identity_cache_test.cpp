// The lazy identity cache on the manual clock: one load for concurrent
// misses, no caching of failures, the load deadline, expiry with its buffer,
// one partition per resolver, and the validation texts.

#include "sdk/orchestrator/identity_cache.hpp"

#include "tests/sdk/orchestrator_support.hpp"
#include "tests/sdk/test_components.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quillon::sdk::orchestrator {
namespace {

using namespace testkit;

// The switchboard that a test and its resolver share through one shared_ptr: the test sets the
// switches before starting a load and reads calls afterwards. The counter is atomic because the
// test polls it while the load runs elsewhere.
struct Gate {
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  std::optional<Duration> expires_in;
  std::optional<SystemTime> expires_at;
  support::Notify release;
  bool hold = false;
};

// Counts its calls; optionally waits for the gate and fails.
class GatedResolver final : public ResolveIdentity {
 public:
  GatedResolver(std::shared_ptr<Gate> g, ManualClock clock) : g_(std::move(g)), clock_(std::move(clock)) {}
  void debug(Formatter& f) const override { f.write("GatedResolver"); }
  IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    // The clock is read when the resolver is called, so a relative lifetime counts from that
    // moment even if the load then waits at the gate.
    return IdentityFuture::boxed(run(g_, clock_.now()));
  }

 private:
  // Static, with its arguments by value, so the coroutine frame holds its own reference to the
  // gate and does not depend on the resolver object staying alive.
  static boost::asio::awaitable<std::expected<Identity, BoxError>> run(std::shared_ptr<Gate> g, SystemTime now) {
    // The running number becomes the identity's data, which tells a test which load produced it.
    // Counting comes before the wait, so a test can see that a held load has begun.
    const int n = ++g->calls;
    if (g->hold) {
      support::Notify release = g->release;
      co_await release.notified();
    }
    if (g->fail) co_return std::unexpected(box_error(TextError(CowStr("refused"))));
    std::optional<SystemTime> expiry;
    if (g->expires_in) expiry = now + std::chrono::duration_cast<SystemTime::duration>(g->expires_in->to_chrono());
    // An absolute expiry replaces a relative one when both are set; with neither, the identity
    // carries no expiry.
    if (g->expires_at) expiry = g->expires_at;
    co_return Identity(n, expiry);
  }
  std::shared_ptr<Gate> g_;
  ManualClock clock_;
};

// Deadlines and expiries both run on clock_, so time passes when a test calls advance(). The loop
// is declared last and is therefore destroyed first, while the cache and components it uses still
// exist.
class IdentityCacheTest : public ::testing::Test {
 protected:
  IdentityCacheTest() {
    RuntimeComponentsBuilder b = fixture::complete("t");
    b.set_sleep_impl(clock_.sleep_impl()).set_time_source(clock_.time_source());
    rc_ = std::make_shared<RuntimeComponents>(std::move(b).build().value());
  }
  // Everything is taken by value: the parameters live in the coroutine frame, which keeps the
  // references handed to the cache valid across the await.
  static boost::asio::awaitable<std::expected<Identity, BoxError>> resolve(SharedIdentityCache cache,
                                                                           SharedIdentityResolver resolver,
                                                                           std::shared_ptr<RuntimeComponents> rc,
                                                                           std::shared_ptr<ConfigBag> cfg) {
    IdentityFuture f = cache->resolve_cached_identity(resolver, *rc, *cfg);
    auto r = co_await IdentityFuture::wait(std::move(f));
    co_return r;
  }
  std::future<std::expected<Identity, BoxError>> start(const SharedIdentityResolver& resolver) {
    return loop_.spawn(resolve(cache_, resolver, rc_, cfg_));
  }
  // Each call wraps a new resolver, and the cache treats each as a separate partition. A test that
  // expects a cache hit must keep one handle and pass it again.
  SharedIdentityResolver resolver(std::shared_ptr<Gate> g) {
    return SharedIdentityResolver::make(GatedResolver(std::move(g), clock_));
  }

  ManualClock clock_;
  std::shared_ptr<RuntimeComponents> rc_;
  std::shared_ptr<ConfigBag> cfg_ = std::make_shared<ConfigBag>();
  // Zero jitter makes the reload moment exact, so the tests can check both sides of it.
  SharedIdentityCache cache_ = IdentityCache::lazy().buffer_time_jitter_fraction([] { return 0.0; }).build();
  Loop loop_;
};

TEST_F(IdentityCacheTest, ConcurrentMissesShareOneLoad) {
  auto gate = std::make_shared<Gate>();
  gate->hold = true;
  const auto r = resolver(gate);
  auto first = start(r);
  auto second = start(r);
  while (gate->calls == 0) std::this_thread::yield();
  // One wake-up is enough for one load. A second load would stay parked at the gate, as the clock
  // never moves here to time it out.
  gate->release.notify_one();
  EXPECT_EQ(*first.get().value().data<int>(), 1);
  EXPECT_EQ(*second.get().value().data<int>(), 1);
  EXPECT_EQ(gate->calls, 1);
}

TEST_F(IdentityCacheTest, AFailedLoadIsNotCachedAndAResolverPastItsDeadlineTimesOut) {
  auto gate = std::make_shared<Gate>();
  gate->fail = true;
  const auto r = resolver(gate);
  auto refused = start(r).get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_string(*refused.error()), "refused");
  gate->fail = false;
  // The refused call was number 1, so a 2 shows that the resolver was asked again.
  EXPECT_EQ(*start(r).get().value().data<int>(), 2);

  // The first resolver now has a cached identity, so a fresh one is needed to force another load.
  auto slow = std::make_shared<Gate>();
  slow->hold = true;
  auto pending = start(resolver(slow));
  // The deadline's sleep must be registered before the clock moves; advancing earlier would set
  // the deadline from the later time and leave it pending.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(Duration::from_secs(5));
  auto timed_out = pending.get();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(display_string(*timed_out.error()), "identity resolver timed out after 5s");
  slow->release.notify_one();
}

TEST_F(IdentityCacheTest, AnIdentityIsReusedUntilItsExpiryLessTheBuffer) {
  auto gate = std::make_shared<Gate>();
  gate->expires_in = Duration::from_secs(30);
  const auto r = resolver(gate);
  EXPECT_EQ(*start(r).get().value().data<int>(), 1);
  clock_.advance(Duration::from_secs(19));
  // At 19 s the identity has 11 s left, one more than the 10 s buffer, so it is still served.
  EXPECT_EQ(*start(r).get().value().data<int>(), 1);
  clock_.advance(Duration::from_secs(1));  // 10 s before expiry
  EXPECT_EQ(*start(r).get().value().data<int>(), 2);

  auto short_lived = std::make_shared<Gate>();
  short_lived->expires_in = Duration::from_secs(8);  // inside the buffer at once
  const auto s = resolver(short_lived);
  // An expiry 8 s away less the 10 s buffer already lies 2 s in the past: the caller gets the
  // identity, but the next request loads again.
  start(s).get();
  start(s).get();
  EXPECT_EQ(short_lived->calls, 2);
}

// An expiry comes from outside (a credential document, a process's output)
// and may lie at either end of the clock's range; neither the buffer taken
// off it nor the jitter added to it may overflow.
TEST_F(IdentityCacheTest, ExpiriesAtTheEndsOfTheClocksRange) {
  // The full jitter fraction replaces the fixture's zero, so that the addition near the top of the
  // range really takes place.
  cache_ = IdentityCache::lazy().buffer_time_jitter_fraction([] { return 1.0; }).build();

  auto far = std::make_shared<Gate>();
  far->expires_at = SystemTime::max() - std::chrono::seconds(1);
  const auto f = resolver(far);
  start(f).get();
  start(f).get();
  EXPECT_EQ(far->calls, 1);

  auto past = std::make_shared<Gate>();
  // Taking 10 s off this value would pass the lower end; a wrapped result would look far in the
  // future and the second request would wrongly hit the cache.
  past->expires_at = SystemTime::min() + std::chrono::seconds(1);
  const auto p = resolver(past);
  start(p).get();
  start(p).get();
  EXPECT_EQ(past->calls, 2);

  const SystemTime now = clock_.now();
  EXPECT_TRUE(expired(SystemTime::min(), Duration::from_secs(10), now));
  // The boundary counts as expired: with exactly 10 s left the answer is true, with 11 s it is
  // false.
  EXPECT_TRUE(expired(now + std::chrono::seconds(10), Duration::from_secs(10), now));
  EXPECT_FALSE(expired(now + std::chrono::seconds(11), Duration::from_secs(10), now));
  EXPECT_FALSE(expired(SystemTime::max(), Duration::from_secs(10), now));
}

// Both resolvers use the same gate and the clock stands still, so neither a different source nor
// expiry explains the second load; the separate partitions do.
TEST_F(IdentityCacheTest, TwoResolversNeverShareAnIdentity) {
  auto gate = std::make_shared<Gate>();
  start(resolver(gate)).get();
  start(resolver(gate)).get();
  EXPECT_EQ(gate->calls, 2);
}

TEST_F(IdentityCacheTest, ValidationNamesTheMissingTimeSourceFirst) {
  // This builder lacks both components, so its error shows which check comes first; the next one
  // has a time source and gets as far as the sleep check.
  RuntimeComponentsBuilder none = fixture::complete("t");
  RuntimeComponentsBuilder time_only = fixture::complete("t");
  time_only.set_time_source(clock_.time_source());
  ConfigBag cfg;
  auto no_time = cache_->validate_base_client_config(none, cfg);
  ASSERT_FALSE(no_time.has_value());
  const std::string time_text = display_string(*no_time.error());
  auto no_sleep = cache_->validate_base_client_config(time_only, cfg);
  ASSERT_FALSE(no_sleep.has_value());
  const std::string sleep_text = display_string(*no_sleep.error());
  EXPECT_TRUE(time_text.starts_with("Lazy identity caching requires a time source to be configured."));
  EXPECT_TRUE(sleep_text.starts_with("Lazy identity caching requires an async sleep implementation to be configured."));
  EXPECT_TRUE(cache_->validate_final_config(*rc_, cfg).has_value());
}

}  // namespace
}  // namespace quillon::sdk::orchestrator
