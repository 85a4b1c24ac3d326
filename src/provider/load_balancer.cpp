#include "provider/load_balancer.hpp"

#include "log/log.hpp"
#include "provider/answer_watch.hpp"
#include "support/async/asio_alias.hpp"

#include <sys/sysinfo.h>

#include <algorithm>
#include <limits>
#include <random>

namespace quillon::provider {
namespace {

// Windows are whole seconds outside tests.
std::string window_text(std::chrono::nanoseconds window) {
  if (window % std::chrono::seconds(1) == std::chrono::nanoseconds(0)) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) + "s";
  }
  return std::to_string(window.count()) + "ns";
}

// `now - window`, or nothing when the clock cannot go back that far.
std::optional<MonotonicInstant> instant_before(MonotonicInstant now, std::chrono::nanoseconds window) {
  using Duration = MonotonicInstant::duration;
  const auto back = std::chrono::duration_cast<Duration>(window);
  if (now.time_since_epoch() < Duration::min() + back) return std::nullopt;
  return now - back;
}

std::int64_t balancer_milliseconds(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

std::uint64_t system_uptime_seconds() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0 || info.uptime < 0) return 0;
  return static_cast<std::uint64_t>(info.uptime);
}

std::string DefaultWeightProvider::debug_string() const {
  return "DefaultWeightProvider { max_weight_factor: " + std::to_string(kMaxWeightFactor) +
         ", min_weight_factor: " + std::to_string(kMinWeightFactor) + " }";
}

asio::awaitable<std::uint64_t> DefaultWeightProvider::get_connection_weight(std::shared_ptr<HsmConnection> connection,
                                                                            std::uint64_t total_pending_requests,
                                                                            std::uint64_t pending_requests) const {
  // Without a live connection it is not healthy either, which weighs least.
  auto standing = co_await connection->standing();
  co_return weigh(*connection, standing ? *standing : HsmConnection::Standing{}, total_pending_requests,
                  pending_requests);
}

std::uint64_t DefaultWeightProvider::weigh(const HsmConnection& connection, const HsmConnection::Standing& standing,
                                           std::uint64_t total_pending_requests, std::uint64_t pending_requests) const {
  log::trace(kWeightingTarget, "total_pending_requests:pending_requests {}:{}", total_pending_requests,
             pending_requests);
  if (!standing.healthy) return kMinWeightFactor;
  if (log::enabled(log::Level::Trace, kWeightingTarget))
    log::trace(kWeightingTarget, "Weighting connection: {}", connection.to_string());
  // A count above the total stops at 0; the product wraps as unsigned
  // arithmetic does.
  const std::uint64_t pending_factor =
      total_pending_requests == 0 ? kMaxWeightFactor
                                  : (total_pending_requests - std::min(pending_requests, total_pending_requests)) *
                                        kMaxWeightFactor / total_pending_requests;
  log::trace(kWeightingTarget, "Pending requests weight-factor: {}", pending_factor);
  const std::uint64_t success_count = standing.metrics->success_count();
  log::trace(kWeightingTarget, "success_count {}", success_count);
  const std::uint64_t error_count = standing.metrics->error_count();
  log::trace(kWeightingTarget, "error_count {}", error_count);
  const std::uint64_t ratio_factor = success_count + error_count == 0
                                         ? kMaxWeightFactor
                                         : success_count * kMaxWeightFactor / (success_count + error_count);
  log::trace(kWeightingTarget, "Success ratio weight-factor: {}", ratio_factor);
  return pending_factor + ratio_factor;
}

DefaultLoadBalancer::DefaultLoadBalancer(LoadBalancerSettings settings) : settings_(std::move(settings)) {}

std::string DefaultLoadBalancer::debug_string() const {
  return "DefaultLoadBalancer { data_freshness_window: " + window_text(settings_.data_freshness_window) +
         ", weight_provider: " + weight_provider_.debug_string() + " }";
}

asio::awaitable<std::shared_ptr<HsmConnection>> DefaultLoadBalancer::get_connection(
    std::vector<std::shared_ptr<HsmConnection>> candidates) const {
  co_return choose_now(candidates);
}

std::shared_ptr<HsmConnection> DefaultLoadBalancer::choose_now(
    std::vector<std::shared_ptr<HsmConnection>>& candidates) const {
  if (candidates.empty()) {
    log::debug(kLoadBalancerTarget, "No connections to choose from during balancing");
    return nullptr;
  }
  const MonotonicInstant now = settings_.now();
  const auto window_seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(settings_.data_freshness_window).count());
  // A machine that has not been up for a whole window has nothing that old.
  bool expire = up_for_a_window_.load(std::memory_order_relaxed);
  if (!expire && settings_.uptime_seconds() > window_seconds) {
    expire = true;
    up_for_a_window_.store(true, std::memory_order_relaxed);
  }

  // A candidate's health and metrics are read together, once, at once, and
  // weighed from that reading.
  // One list serves the reading, the weighing and the shuffle.
  struct Candidate {
    std::shared_ptr<HsmConnection> connection;
    HsmConnection::Standing standing;
    std::uint64_t pending_requests;
    std::uint64_t weight = 0;
    bool slow = false;
  };
  std::vector<Candidate> pending;
  pending.reserve(candidates.size());
  for (auto& candidate : candidates) {
    auto standing = candidate->standing_now();
    if (!standing) continue;  // gone since it was listed
    const auto& metrics = standing->metrics;
    if (expire) {
      auto cutoff = instant_before(now, settings_.data_freshness_window);
      if (!cutoff) {
        log::warn(kLoadBalancerTarget,
                  "The data freshness window was set to before the min time, falling back to default value {}",
                  window_text(kDefaultFreshnessWindow));
        cutoff = instant_before(now, kDefaultFreshnessWindow);
      }
      if (cutoff) {
        log::trace(kLoadBalancerTarget, "Expiring operation metrics before time: Instant {{ nanos: {} }}",
                   cutoff->time_since_epoch().count());
        metrics->expire_operation_metrics(*cutoff);
      }
    }
    const std::uint64_t count = metrics->pending_requests();
    pending.push_back(Candidate{std::move(candidate), std::move(*standing), count, 0});
  }
  candidates.clear();
  // An HSM that left a signature unanswered past its wait gets no new work
  // while another can take it; its pending requests still count in the total.
  const bool any_answering =
      std::any_of(pending.begin(), pending.end(), [](const Candidate& c) { return !c.standing.suspected; });

  // An HSM that answers, but several times slower than the fastest one here,
  // holds each caller it is given for its whole late round trip: it is set
  // aside while the others answer, and gets a request of the trickle now and
  // then, so that it is seen to recover. Its weight is not touched: it is
  // only left out of the choice, as a suspected HSM is.
  // The fastest is one not set aside: an HSM set aside is judged against the
  // others, never against itself (alone, or with the others silent, it would
  // be within any factor of its own answers).
  std::optional<std::chrono::nanoseconds> fastest;
  for (const auto& candidate : pending) {
    if (!candidate.standing.healthy || candidate.standing.suspected) continue;
    const auto& watch = *candidate.connection->answer_watch();
    if (watch.set_aside_as_slow()) continue;
    const auto recent = watch.recent_answers();
    if (recent && (!fastest || recent->quickest < *fastest)) fastest = recent->quickest;
  }
  if (fastest) {
    const auto limit = std::max(settings_.slow_floor, *fastest * settings_.slow_factor);
    for (auto& candidate : pending) {
      // One that does not answer now is judged when it answers again.
      if (!candidate.standing.healthy || candidate.standing.suspected) continue;
      auto& watch = *candidate.connection->answer_watch();
      if (watch.set_aside_as_slow()) {
        // Taken back only on an answer within the limit that came while it
        // was set aside: the answers that set it aside, or a limit that moved
        // with the candidates of one choice, bring nothing back.
        const auto answered = watch.quickest_while_set_aside();
        candidate.slow = !answered || *answered > limit;
        if (candidate.slow || !watch.mark_slow(false, watch.clock().now())) continue;
        log::info(kLoadBalancerTarget, "HSM {} answered in {}ms: it is no longer set aside as slow",
                  candidate.connection->to_string(), balancer_milliseconds(*answered));
        continue;
      }
      const auto recent = watch.recent_answers();
      candidate.slow = recent && recent->count >= kRecentAnswers && recent->quickest > limit;
      if (!candidate.slow || !watch.mark_slow(true, watch.clock().now())) continue;
      log::info(kLoadBalancerTarget,
                "HSM {} is set aside as slow: its last {} answers took {}ms or more, the fastest HSM's {}ms; it "
                "gets one request every {}ms until it answers faster",
                candidate.connection->to_string(), kRecentAnswers, balancer_milliseconds(recent->quickest),
                balancer_milliseconds(*fastest), balancer_milliseconds(settings_.slow_trickle_every));
    }
    for (auto& candidate : pending) {
      if (!candidate.slow) continue;
      auto& watch = *candidate.connection->answer_watch();
      if (watch.take_trickle(watch.clock().now(), settings_.slow_trickle_every)) {
        log::debug(kLoadBalancerTarget, "Best connection: {}, set aside as slow, for a request of its trickle",
                   candidate.connection->to_string());
        return std::move(candidate.connection);
      }
    }
  }

  std::uint64_t total_pending_requests = 0;
  for (const auto& candidate : pending) total_pending_requests += candidate.pending_requests;
  log::trace(kLoadBalancerTarget, "Total pending requests: {}", total_pending_requests);

  for (auto& candidate : pending) {
    candidate.weight = weight_provider_.weigh(*candidate.connection, candidate.standing, total_pending_requests,
                                              candidate.pending_requests);
    if (log::enabled(log::Level::Trace, kLoadBalancerTarget)) {
      log::trace(kLoadBalancerTarget, "Connection {} has weight {}", candidate.connection->debug_string(),
                 candidate.weight);
    }
  }

  // The shuffle alone breaks ties: the scan keeps the last of the heaviest.
  std::shuffle(pending.begin(), pending.end(), thread_generator());
  std::shared_ptr<HsmConnection> best;
  std::uint64_t best_weight = 0;
  for (auto& candidate : pending) {
    if (any_answering && candidate.standing.suspected) {
      if (log::enabled(log::Level::Debug, kLoadBalancerTarget))
        log::debug(kLoadBalancerTarget, "Skipping {}: it left a signature unanswered",
                   candidate.connection->to_string());
      continue;
    }
    // The fastest HSM is never slow, so another remains.
    if (candidate.slow) {
      if (log::enabled(log::Level::Debug, kLoadBalancerTarget))
        log::debug(kLoadBalancerTarget, "Skipping {}: it is set aside as slow", candidate.connection->to_string());
      continue;
    }
    if (!best || candidate.weight >= best_weight) {
      best = std::move(candidate.connection);
      best_weight = candidate.weight;
    }
  }
  pending.clear();
  if (!best) {
    log::debug(kLoadBalancerTarget, "Best connection: none selected");
    return nullptr;
  }
  if (log::enabled(log::Level::Debug, kLoadBalancerTarget))
    log::debug(kLoadBalancerTarget, "Best connection: {}", best->to_string());
  return best;
}

}  // namespace quillon::provider
