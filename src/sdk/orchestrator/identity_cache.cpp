/*
 * Serves identities either straight from the resolver or through a lazy cache split into
 * partitions. A lazy lookup picks the expiring cache of the resolver's partition, returns its
 * value while that is fresh, and otherwise runs a load that races the resolver against a sleep.
 * Validation must have found a time source and a sleep implementation before the first lookup. The
 * partition map is guarded by its own lock, which is held only to find or add an entry and never
 * across a load.
 */
#include "sdk/orchestrator/identity_cache.hpp"

#include "log/log.hpp"
#include "sdk/orchestrator/log_forms.hpp"
#include "sdk/orchestrator/race.hpp"
#include "sdk/orchestrator/standard_retry.hpp"
#include "sdk/types/date_time.hpp"
#include "sdk/types/fault.hpp"
#include "support/async/asio_alias.hpp"

#include <shared_mutex>

namespace quillon::sdk::orchestrator {

namespace {

constexpr std::string_view kIdentityCacheTarget = "forgel_runtime::client::identity::cache::lazy";

std::chrono::nanoseconds span(Duration d) {
  return d.to_chrono();
}

// An expiry comes from outside and may lie at either end of the clock's
// range, where the signed difference of two time points overflows; the
// unsigned one of a later and an earlier point cannot.
Duration since(SystemTime later, SystemTime earlier) {
  // Equal or reversed points give zero instead of wrapping to a huge value. For points at 5 ns and
  // -3 ns the casts give 5 and 2^64 - 3, and the unsigned difference wraps round to the right
  // answer, 8.
  if (later <= earlier) return Duration();
  const auto ticks = [](SystemTime t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  return Duration::from_nanos(ticks(later) - ticks(earlier));
}

using Loaded = std::pair<Identity, SystemTime>;

// Passes the resolver's own future through, so no load timeout is applied here and neither clock
// nor sleep is used.
class NoCache final : public ResolveCachedIdentity {
 public:
  void debug(Formatter& f) const override { f.write("NoCache"); }
  IdentityFuture resolve_cached_identity(const SharedIdentityResolver& resolver, const RuntimeComponents& rc,
                                         const ConfigBag& cfg) const override {
    return resolver.resolve_identity(rc, cfg);
  }
};

constexpr std::string_view kNoTimeSource =
    "Lazy identity caching requires a time source to be configured. Set a time source using the `time_source` method "
    "on config. If this isn't possible, then disable identity caching by calling the `identity_cache` method on "
    "config with `IdentityCache::no_cache()`";
constexpr std::string_view kNoSleep =
    "Lazy identity caching requires an async sleep implementation to be configured. Set a sleep impl using the "
    "`sleep_impl` method on config. If this isn't possible, then disable identity caching by calling the "
    "`identity_cache` method on config with `IdentityCache::no_cache()`";

// A template because the same two checks run on the components builder and on the finished
// components. The time source is checked first, so when both are absent only that error is
// reported.
template <class C>
VoidResult validate_lazy(const C& components) {
  if (!components.time_source()) return std::unexpected(box_error(TextError(CowStr(kNoTimeSource))));
  if (!components.sleep_impl()) return std::unexpected(box_error(TextError(CowStr(kNoSleep))));
  return {};
}

class LazyCache final : public ResolveCachedIdentity {
 public:
  LazyCache(Duration load_timeout, Duration buffer_time, std::function<double()> jitter, Duration default_expiration)
      : partitions_(std::make_shared<Partitions>()),
        load_timeout_(load_timeout),
        buffer_time_(buffer_time),
        jitter_(std::move(jitter)),
        default_expiration_(default_expiration) {}

  void debug(Formatter& f) const override {
    f.debug_struct("LazyCache")
        .field("partitions", std::string_view("CachePartitions { .. }"))
        .field("load_timeout", load_timeout_)
        .field("buffer_time", buffer_time_)
        .field("buffer_time_jitter_fraction", std::string_view("Fn"))
        .field("default_expiration", default_expiration_)
        .finish();
  }
  VoidResult validate_base_client_config(const RuntimeComponentsBuilder& b, const ConfigBag&) const override {
    return validate_lazy(b);
  }
  VoidResult validate_final_config(const RuntimeComponents& rc, const ConfigBag&) const override {
    return validate_lazy(rc);
  }

  // Does the synchronous part of a lookup: reads the clock once, starts the deadline and picks the
  // partition's cache. The rest happens in `resolve`, which gets copies of the settings and so
  // does not refer back to this object.
  IdentityFuture resolve_cached_identity(const SharedIdentityResolver& resolver, const RuntimeComponents& rc,
                                         const ConfigBag& cfg) const override {
    auto time = rc.time_source();
    auto sleep = rc.sleep_impl();
    // Reached without a clock or a sleep only if validation was skipped, hence a fault and not an
    // error result.
    if (!time || !sleep) internal_fault("validated");
    const SystemTime now = time->now();
    // The load deadline starts with this call, not with a load.
    Sleep deadline = sleep->sleep(load_timeout_);
    const auto partition = resolver.cache_partition();
    Cache cache = cache_for(partition.value());
    return IdentityFuture::boxed(resolve(std::move(cache), *time, resolver, &rc, &cfg, now, std::move(deadline),
                                         Settings{load_timeout_, buffer_time_, jitter_, default_expiration_},
                                         partition.value()));
  }

 private:
  using Cache = ExpiringCache<Identity, BoxError>;
  struct Settings {
    Duration load_timeout;
    Duration buffer_time;
    std::function<double()> jitter;
    Duration default_expiration;
  };
  // A `Cache` copy shares its lock and cell with the one in the map, so a copy taken out under the
  // mutex stays connected to the partition after the mutex is released.
  struct Partitions {
    std::shared_mutex mutex;
    std::map<std::uint64_t, Cache> map;
  };

  Cache cache_for(std::uint64_t partition) const {
    {
      std::shared_lock read(partitions_->mutex);
      if (auto it = partitions_->map.find(partition); it != partitions_->map.end()) return it->second;
    }
    // Another caller may have added the partition between the two locks. `try_emplace` then keeps
    // that entry and drops the new one, so both callers end up with the same cache.
    std::unique_lock write(partitions_->mutex);
    return partitions_->map.try_emplace(partition, Cache(buffer_time_)).first->second;
  }

  // The components and the bag outlive the attempt that awaits this.
  static asio::awaitable<std::expected<Identity, BoxError>> resolve(Cache cache, SharedTimeSource time,
                                                                    SharedIdentityResolver resolver,
                                                                    const RuntimeComponents* rc, const ConfigBag* cfg,
                                                                    SystemTime now, Sleep deadline, Settings settings,
                                                                    std::uint64_t partition) {
    std::optional<Identity> hit = co_await cache.yield_or_clear_if_expired(now);
    if (hit) {
      log::debug(kIdentityCacheTarget, "loaded identity from cache buffer_time={} cached_expiration={} now={}",
                 dbg(settings.buffer_time), dbg(hit->expiration().has_value()), DateTime::from(now).to_string());
      co_return std::move(*hit);
    }
    const SystemTime start = time.now();
    // The sleep sits in a shared optional so that the load can move it out and leave a mark that
    // it has been used.
    auto shared_deadline = std::make_shared<std::optional<Sleep>>(std::move(deadline));
    // The reference captures hold because this coroutine stays suspended in `get_or_load` while
    // the load runs.
    auto load = [&, shared_deadline]() -> asio::awaitable<std::expected<Loaded, BoxError>> {
      return load_identity(resolver, rc, cfg, std::move(shared_deadline), settings, time, now, start, partition);
    };
    // If another caller filled the cell after the check above, that value is returned and this
    // loader does not run.
    std::expected<Identity, BoxError> result = co_await cache.get_or_load(load);
    log::debug(kIdentityCacheTarget, "loaded identity");
    co_return result;
  }

  // Runs the resolver against the deadline and returns the identity with the expiry the cache is
  // to keep, which is the identity's own expiry, or the default one, plus a jitter. A timeout or a
  // resolver error is returned as an error, without an expiry.
  static asio::awaitable<std::expected<Loaded, BoxError>> load_identity(
      SharedIdentityResolver resolver, const RuntimeComponents* rc, const ConfigBag* cfg,
      std::shared_ptr<std::optional<Sleep>> deadline, Settings settings, SharedTimeSource time, SystemTime now,
      SystemTime start, std::uint64_t partition) {
    log::trace(kIdentityCacheTarget, "-> lazy_load_identity");
    // The optional is emptied just below, so a second load within the same lookup would stop here.
    if (!*deadline) internal_fault("one load per call");
    Sleep sleep = std::move(**deadline);
    deadline->reset();
    IdentityFuture pending = resolver.resolve_identity(*rc, *cfg);
    std::optional<std::expected<Identity, BoxError>> raced =
        co_await race(IdentityFuture::wait(std::move(pending)), std::move(sleep));
    // An empty race result means the sleep finished first.
    if (!raced) co_return std::unexpected(box_error(IdentityTimedOutError(settings.load_timeout)));
    if (!*raced) co_return std::unexpected(std::move(raced->error()));
    Identity identity = std::move(**raced);
    // The default lifetime counts from the start of the lookup, not from the end of the load: with
    // 15 minutes and a load of 4 seconds, about 14 minutes 56 seconds remain.
    const SystemTime expiration = identity.expiration().value_or(
        now + std::chrono::duration_cast<SystemTime::duration>(span(settings.default_expiration)));
    // The jitter is a fraction of the buffer time: 0.25 of a 10 s buffer gives 2.5 s.
    const double fraction = settings.jitter();
    const auto jitter = std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::duration<double>(fraction * static_cast<double>(settings.buffer_time.secs()) +
                                      fraction * settings.buffer_time.subsec_nanos() / 1e9));
    const SystemTime current = time.now();
    log::debug(kIdentityCacheTarget,
               "identity cache miss occurred; added new identity (took {}) new_expiration={} valid_for={} partition={}",
               dbg(since(current, start)), DateTime::from(expiration).to_string(), dbg(since(expiration, current)),
               partition);
    // The jitter moves the stored expiry later, which shortens the effective buffer: with a 10 s
    // buffer and 2.5 s of jitter the identity is dropped 7.5 s before it really expires. A
    // fraction above 1 would keep it past its expiry. Comparing against the maximum less the
    // jitter avoids overflow when the expiry lies near the end of the clock's range.
    const SystemTime kept = expiration > SystemTime::max() - jitter ? SystemTime::max() : expiration + jitter;
    co_return Loaded{std::move(identity), kept};
  }

  std::shared_ptr<Partitions> partitions_;
  Duration load_timeout_;
  Duration buffer_time_;
  std::function<double()> jitter_;
  Duration default_expiration_;
};

}  // namespace

// The boundary counts as expired: with an expiry of 12:00:00 and a 10 s buffer, 11:59:49 is still
// fresh and 11:59:50 is not.
bool expired(SystemTime expiry, Duration buffer_time, SystemTime now) {
  return expiry <= now || since(expiry, now) <= buffer_time;
}

namespace detail {
// The delta shows as zero when the item was dropped within its buffer, before the expiry itself.
void log_expired_item(SystemTime expiry, SystemTime now) {
  log::debug(kIdentityCacheTarget, "An item existed but it expired. expiry={} delta={}",
             DateTime::from(expiry).to_string(), dbg(since(now, expiry)));
}
}  // namespace detail

void IdentityTimedOutError::display(Formatter& f) const {
  f.write("identity resolver timed out after ");
  load_timeout_.debug(f);
}

SharedIdentityCache IdentityCache::no_cache() {
  return SharedIdentityCache::make(NoCache{});
}

// Unset values become a 5 s load timeout, a 10 s buffer and 900 s of default expiration, which is
// exactly the 15 minutes the check below still accepts.
SharedIdentityCache LazyCacheBuilder::build() && {
  const Duration default_expiration = default_expiration_.value_or(Duration::from_secs(900));
  if (default_expiration < Duration::from_secs(15 * 60))
    internal_fault("default_expiration must be at least 15 minutes");
  std::function<double()> jitter = jitter_ ? std::move(jitter_) : [] { return fast_random_fraction() * 0.5; };
  return SharedIdentityCache::make(LazyCache(load_timeout_.value_or(Duration::from_secs(5)),
                                             buffer_time_.value_or(Duration::from_secs(10)), std::move(jitter),
                                             default_expiration));
}

}  // namespace quillon::sdk::orchestrator
