#include "provider/load_balancer.hpp"

#include "log/log.hpp"
#include "provider/answer_watch.hpp"
#include "support/async/asio_alias.hpp"
#include "support/system_random.hpp"

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <ranges>
#include <span>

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
  thread_local std::mt19937_64 generator{support::system_random_u64()};
  return generator;
}

// A candidate's health and metrics are read together, once, at once, and
// weighed from that reading. One list serves the reading, the set-aside, the
// weighing and the shuffle; a cluster's few HSMs fit in it without an
// allocation (every signature's choice makes one).
struct BalancedCandidate {
  std::shared_ptr<HsmConnection> connection;
  HsmConnection::Standing standing;
  std::uint64_t pending_requests;
  std::uint64_t weight = 0;
  bool slow = false;
};
using BalancedCandidates = boost::container::small_vector<BalancedCandidate, kFewCandidates>;
using SlowReadings = boost::container::small_vector<SlowReading, kFewCandidates>;

// The candidates still connected, their results older than the window
// expired first when `expire`.
BalancedCandidates read_candidates(std::vector<std::shared_ptr<HsmConnection>>& candidates,
                                   const LoadBalancerSettings& settings, MonotonicInstant now, bool expire) {
  BalancedCandidates pending;
  pending.reserve(candidates.size());
  for (auto& candidate : candidates) {
    auto standing = candidate->standing_now();
    if (!standing) continue;  // gone since it was listed
    const auto& metrics = standing->metrics;
    if (expire) {
      auto cutoff = instant_before(now, settings.data_freshness_window);
      if (!cutoff) {
        log::warn(kLoadBalancerTarget,
                  "The data freshness window was set to before the min time, falling back to default value {}",
                  window_text(DefaultLoadBalancer::kDefaultFreshnessWindow));
        cutoff = instant_before(now, DefaultLoadBalancer::kDefaultFreshnessWindow);
      }
      if (cutoff) {
        log::trace(kLoadBalancerTarget, "Expiring operation metrics before time: Instant {{ nanos: {} }}",
                   cutoff->time_since_epoch().count());
        metrics->expire_operation_metrics(*cutoff);
      }
    }
    const std::uint64_t count = metrics->pending_requests();
    pending.push_back(BalancedCandidate{std::move(candidate), std::move(*standing), count, 0});
  }
  return pending;
}

// An HSM that answers, but several times slower than the fastest one here,
// holds each caller it is given for its whole late round trip: it is set
// aside while the others answer, and gets a request of the trickle now and
// then, so that it is seen to recover. Its weight is not touched: it is only
// left out of the choice, as a suspected HSM is.
SlowReadings slow_readings(const BalancedCandidates& pending) {
  SlowReadings readings(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const BalancedCandidate& candidate = pending[i];
    SlowReading& reading = readings[i];
    reading.answering = candidate.standing.healthy && !candidate.standing.suspected;
    if (!reading.answering) continue;
    const auto& watch = *candidate.connection->answer_watch();
    // The mark first: set, it was published after the answers it clears.
    reading.set_aside = watch.set_aside_as_slow();
    reading.recent = watch.recent_answers();
    reading.on_trial = !reading.set_aside && watch.taken_back() && reading.recent.count < kRecentAnswers;
    reading.serving_since = watch.serving_since().time_since_epoch();
    // What it owes tells whether it answers promptly now, which an HSM set
    // aside is judged against, and its own take-back or trial.
    const auto since = watch.owed_since();
    if (!reading.set_aside && !since) continue;
    const auto now = watch.clock().now();
    if (reading.set_aside) reading.set_aside_for = now - watch.set_aside_at();
    if (since) reading.owed_for = now - *since;
  }
  // Whether one set aside answered while another's answer was late (the
  // swap of judge_slow) needs when their latest answers came.
  if (std::ranges::none_of(readings, [](const SlowReading& reading) { return reading.set_aside; })) return readings;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    SlowReading& reading = readings[i];
    if (reading.recent.count == 0) continue;
    const auto& watch = *pending[i].connection->answer_watch();
    reading.recent.latest_age = watch.clock().now() - watch.latest_answer_at();
  }
  return readings;
}

// The answers since it was set aside that brought a swapped HSM back: the
// latest ones within the limit, up to `quick_answers`.
std::span<const std::chrono::nanoseconds> prompt_tail(const RecentAnswers& recent, std::chrono::nanoseconds limit,
                                                      std::size_t most) {
  const auto latest = recent.latest(most);
  std::size_t from = latest.size();
  while (from > 0 && latest[from - 1] <= limit) --from;
  return latest.subspan(from);
}

// What the set-aside line says its limit was set by.
std::string limit_source(const SlowJudgement& judgement, const SlowVerdict& verdict) {
  if (verdict.swapped) {
    return fmt::format("an HSM set aside, which serves in its place, answered in {}ms",
                       balancer_milliseconds(*judgement.swap_answer));
  }
  return fmt::format("the fastest HSM's {}ms", balancer_milliseconds(*judgement.fastest));
}

// Tells the watches what the judgement changed, and leaves the slow ones out:
// the take-backs first, so that a choice made meanwhile never finds an HSM
// set aside in the place of one not yet back.
void apply_set_aside(BalancedCandidates& pending, std::span<const SlowReading> readings, const SlowJudgement& judgement,
                     const LoadBalancerSettings& settings) {
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i].slow = judgement.verdicts[i].slow;
  for (const SlowChange change : {SlowChange::TakeBack, SlowChange::SetAside}) {
    for (std::size_t i = 0; i < pending.size(); ++i) {
      BalancedCandidate& candidate = pending[i];
      const SlowReading& reading = readings[i];
      const SlowVerdict& verdict = judgement.verdicts[i];
      if (verdict.change != change) continue;
      auto& watch = *candidate.connection->answer_watch();
      const bool set_aside = change == SlowChange::SetAside;
      // Another choice may have made the same change meanwhile: it said so.
      if (!watch.mark_slow(set_aside, watch.clock().now())) continue;
      if (!set_aside) {
        // The answers that brought it back, and the slowest of them.
        const auto quick = verdict.swapped
                               ? prompt_tail(reading.recent, judgement.swap_limit, settings.slow.quick_answers)
                               : reading.recent.latest(settings.slow.quick_answers);
        watch.restart_answer_wait(quick);
        std::chrono::nanoseconds slowest{0};
        for (const auto took : quick) slowest = std::max(slowest, took);
        if (verdict.swapped) {
          log::info(kLoadBalancerTarget,
                    "HSM {} answered in {}ms: it is no longer set aside as slow (before its hold of {}ms: the HSMs "
                    "that would serve instead answer later than {}ms)",
                    candidate.connection->to_string(), balancer_milliseconds(slowest),
                    balancer_milliseconds(settings.slow.hold), balancer_milliseconds(judgement.swap_limit));
        } else {
          log::info(kLoadBalancerTarget, "HSM {} answered in {}ms: it is no longer set aside as slow",
                    candidate.connection->to_string(), balancer_milliseconds(slowest));
        }
        continue;
      }
      const auto limit = verdict.swapped ? judgement.swap_limit : judgement.limit;
      if (reading.on_trial) {
        // Whichever is later: its slowest answer since, or what it owes.
        std::chrono::nanoseconds slowest{0};
        for (std::size_t k = 0; k < reading.recent.count; ++k) {
          if (reading.recent.sent[k] >= verdict.asked_from) slowest = std::max(slowest, reading.recent.took[k]);
        }
        const bool owed = verdict.owes_late && (verdict.late == 0 || *reading.owed_for > slowest);
        log::info(kLoadBalancerTarget,
                  "HSM {} is set aside as slow: taken back, it {} {}ms, more than {}ms ({}); it gets one request "
                  "every {}ms, raced with another HSM, until {} in a row come within that",
                  candidate.connection->to_string(), owed ? "has left a request unanswered for" : "answered in",
                  balancer_milliseconds(owed ? *reading.owed_for : slowest), balancer_milliseconds(limit),
                  limit_source(judgement, verdict), balancer_milliseconds(settings.slow_trickle_every),
                  settings.slow.quick_answers);
        continue;
      }
      log::info(kLoadBalancerTarget,
                "HSM {} is set aside as slow: {} of its last {} answers took more than {}ms ({}), {} and {} earlier "
                "in the last {}ms more than {}ms, {} and {} more than {}ms; it gets one request every {}ms, raced "
                "with another HSM, until {} in a row come within that",
                candidate.connection->to_string(), verdict.late, verdict.answers, balancer_milliseconds(limit),
                limit_source(judgement, verdict), verdict.very_late, verdict.earlier_very_late,
                balancer_milliseconds(settings.slow.memory), balancer_milliseconds(2 * limit), verdict.far_late,
                verdict.earlier_far_late, balancer_milliseconds(4 * limit),
                balancer_milliseconds(settings.slow_trickle_every), settings.slow.quick_answers);
    }
  }
}

// The first slow candidate whose trickle request is due, which takes it; a
// probe's is due a quarter of the limit after its last one, so that choices
// made side by side send one while the answer it owes is awaited.
std::shared_ptr<HsmConnection> take_trickle_request(BalancedCandidates& pending, const SlowJudgement& judgement,
                                                    std::chrono::nanoseconds every) {
  for (std::size_t i = 0; i < pending.size(); ++i) {
    BalancedCandidate& candidate = pending[i];
    if (!candidate.slow) continue;
    auto& watch = *candidate.connection->answer_watch();
    const auto period = judgement.verdicts[i].probe ? judgement.swap_limit / 4 : every;
    if (watch.take_trickle(watch.clock().now(), period)) {
      log::debug(kLoadBalancerTarget, "Best connection: {}, set aside as slow, for a request of its trickle",
                 candidate.connection->to_string());
      return std::move(candidate.connection);
    }
  }
  return nullptr;
}

// One of the heaviest candidates that may be given work, at random.
std::shared_ptr<HsmConnection> pick_heaviest(BalancedCandidates& pending,
                                             const DefaultWeightProvider& weight_provider) {
  // An HSM that left a signature unanswered past its wait gets no new work
  // while another can take it; its pending requests still count in the total.
  const bool any_answering =
      std::any_of(pending.begin(), pending.end(), [](const BalancedCandidate& c) { return !c.standing.suspected; });

  std::uint64_t total_pending_requests = 0;
  for (const auto& candidate : pending) total_pending_requests += candidate.pending_requests;
  log::trace(kLoadBalancerTarget, "Total pending requests: {}", total_pending_requests);

  for (auto& candidate : pending) {
    candidate.weight = weight_provider.weigh(*candidate.connection, candidate.standing, total_pending_requests,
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

}  // namespace

std::uint64_t system_uptime_seconds() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0 || info.uptime < 0) return 0;
  return static_cast<std::uint64_t>(info.uptime);
}

namespace {

// How late the recent answers were against `limit`, and the long ones
// before them within the rule's memory; of those asked for from `asked_from`
// on.
void count_late_answers(const RecentAnswers& recent, std::chrono::nanoseconds limit, const SlowRule& rule,
                        SlowVerdict& verdict, std::chrono::nanoseconds asked_from = std::chrono::nanoseconds::min()) {
  const auto very = 2 * limit;
  const auto far = 4 * limit;
  verdict.asked_from = asked_from;
  for (std::size_t i = 0; i < recent.count; ++i) {
    if (recent.sent[i] < asked_from) continue;
    ++verdict.answers;
    verdict.late += recent.took[i] > limit ? 1 : 0;
    verdict.very_late += recent.took[i] > very ? 1 : 0;
    verdict.far_late += recent.took[i] > far ? 1 : 0;
  }
  for (std::size_t i = 0; i < recent.long_count; ++i) {
    const LongAnswer& answer = recent.earlier_long[i];
    if (answer.age > 2 * rule.memory || answer.sent < asked_from) continue;
    verdict.remembered_very_late += answer.took > very ? 1 : 0;
    verdict.remembered_far_late += answer.took > far ? 1 : 0;
    if (answer.age > rule.memory) continue;
    verdict.earlier_very_late += answer.took > very ? 1 : 0;
    verdict.earlier_far_late += answer.took > far ? 1 : 0;
  }
}

}  // namespace

namespace {

// Whether an HSM answers promptly now: its latest answer came within the
// limit and it owes none past it. Only against such an HSM is another one
// late: a lateness that every HSM shows at once is the host's (a loaded or
// starved host holds every reply it has not read yet), and an HSM whose
// latest answers are from before the host slowed, while its requests since
// wait unread, is no measure of how long the others take.
bool latest_answer_within(const SlowReading& reading, std::chrono::nanoseconds limit) {
  if (reading.recent.count == 0 || reading.recent.took[reading.recent.count - 1] > limit) return false;
  return !reading.owed_for || *reading.owed_for <= limit;
}

// The least typical recent answer among the readings `counted` admits: the
// fastest HSM's.
template <class Counted>
std::optional<std::chrono::nanoseconds> fastest_of(std::span<const SlowReading> readings, Counted counted) {
  std::optional<std::chrono::nanoseconds> fastest;
  for (const SlowReading& reading : readings) {
    if (!counted(reading)) continue;
    const auto typical = reading.recent.typical();
    if (typical && (!fastest || *typical < *fastest)) fastest = typical;
  }
  return fastest;
}

// Its counts against `limit`, of the answers asked for from `asked_from` on,
// and whether it owes an answer past it, into a fresh `verdict`.
void weigh_answers(const SlowReading& reading, std::chrono::nanoseconds limit, const SlowRule& rule,
                   SlowVerdict& verdict, std::chrono::nanoseconds asked_from = std::chrono::nanoseconds::min()) {
  verdict = SlowVerdict{};
  count_late_answers(reading.recent, limit, rule, verdict, asked_from);
  verdict.owes_late = reading.owed_for && *reading.owed_for > limit;
}

// Whether `reading` is slow against `limit` by the rule, as if the HSMs
// it is weighed against answered within it: on trial, late once or owing
// past it; else its lateness against it `late_answers` or more, once it has
// that many answers. Its counts against the limit go into `verdict`.
bool slow_against(const SlowReading& reading, std::chrono::nanoseconds limit, const SlowRule& rule,
                  SlowVerdict& verdict) {
  weigh_answers(reading, limit, rule, verdict);
  if (reading.on_trial) return verdict.late > 0 || verdict.owes_late;
  return reading.recent.count >= rule.late_answers && verdict.lateness() >= rule.late_answers;
}

// Whether `prompt`'s latest answer was asked for and came while a late
// request of `slow` was awaited: its latest answer, past the limit, or the
// request it owes past 4 times the limit. The host then ran and read an
// answer at once while the other's was late; an answer from before that
// lateness tells nothing of now. A host stopped or starved now and then
// holds requests past the limit, seldom past 4 times it: an answer that
// late is still awaited when one asked for within it comes just after it.
bool answered_while_late(const SlowReading& prompt, const SlowReading& slow, std::chrono::nanoseconds limit) {
  const auto sent_ago = prompt.recent.latest_age + prompt.recent.took[prompt.recent.count - 1];
  if (slow.owed_for && *slow.owed_for > 4 * limit && sent_ago <= *slow.owed_for) return true;
  if (slow.recent.count == 0) return false;
  const auto latest = slow.recent.took[slow.recent.count - 1];
  if (latest <= limit || sent_ago > slow.recent.latest_age + latest) return false;
  const auto came_by = latest > 4 * limit ? sent_ago : prompt.recent.latest_age;
  return came_by >= slow.recent.latest_age;
}

// How many of the latest answers came within `limit`, one after another.
std::size_t prompt_run(const RecentAnswers& recent, std::chrono::nanoseconds limit) {
  std::size_t run = 0;
  while (run < recent.count && recent.took[recent.count - 1 - run] <= limit) ++run;
  return run;
}

// An HSM set aside that answers promptly again, while every candidate that
// would serve instead answers late against it: the load would stay on the
// slow ones until its hold is over (the rule sets aside only against an HSM
// that is not set aside itself). Once its recent answers, all
// `kRecentAnswers` given since it was set aside, came within the limit its
// latest answer gives (twice what its take-back asks, as its hold is not
// over), the latest of them asked for
// and given while a late request of theirs was awaited, it is taken back at
// once, and those of the
// others that are slow against it by the rule, and were so seen late, are
// set aside in its place (or, set aside already, left out). Until then, a
// request of its trickle is due whenever it owes none (at most one every
// quarter of the limit), so that it shows within a few round trips, at no
// caller's cost, whether it is prompt while they are late; a late answer of
// its own ends that until its next trickle. A host stalled or starved for
// all delays its answers as well as theirs, and one answer in a burst is no
// measure of it: so a host that makes every HSM late in turn swaps none.
// None is swapped while any candidate that serves answers promptly against
// it: then the rule's own judgement stands.
void swap_slow_for_prompt(std::span<const SlowReading> readings, const SlowRule& rule, SlowJudgement& judgement) {
  // The one set aside whose latest answer was the quickest.
  std::optional<std::size_t> quickest;
  auto latest = [&](std::size_t i) { return readings[i].recent.took[readings[i].recent.count - 1]; };
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const SlowReading& reading = readings[i];
    if (!reading.answering || !reading.set_aside || reading.recent.count == 0) continue;
    if (!quickest || latest(i) < latest(*quickest)) quickest = i;
  }
  if (!quickest) return;
  const SlowReading& measure = readings[*quickest];
  const auto limit = std::max(rule.floor, latest(*quickest) * rule.factor);
  // It may owe past the limit: then it answers promptly no more.
  if (!latest_answer_within(measure, limit)) return;
  auto prompt_aside = [&](const SlowReading& reading) {
    return reading.answering && reading.set_aside && latest_answer_within(reading, limit);
  };
  boost::container::small_vector<SlowVerdict, kFewCandidates> against(readings.size());
  boost::container::small_vector<bool, kFewCandidates> slow(readings.size(), false);
  bool any_slow = false;
  bool any_seen_late = false;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const SlowReading& reading = readings[i];
    // Left out of this choice already, or prompt and set aside itself.
    if (!reading.answering || judgement.verdicts[i].slow || prompt_aside(reading)) continue;
    if (latest_answer_within(reading, limit)) return;
    if (!slow_against(reading, limit, rule, against[i])) continue;
    any_slow = true;
    slow[i] = answered_while_late(measure, reading, limit);
    any_seen_late = any_seen_late || slow[i];
  }
  if (!any_slow) return;
  judgement.swap_answer = latest(*quickest);
  judgement.swap_limit = limit;
  auto ready = [&](const SlowReading& reading) {
    return prompt_aside(reading) && prompt_run(reading.recent, limit) >= kRecentAnswers;
  };
  if (!any_seen_late || !ready(measure)) {
    judgement.verdicts[*quickest].probe = judgement.verdicts[*quickest].slow && !measure.owed_for;
    return;
  }
  for (std::size_t i = 0; i < readings.size(); ++i) {
    SlowVerdict& verdict = judgement.verdicts[i];
    if (ready(readings[i])) {
      verdict.slow = false;
      if (verdict.change != SlowChange::TakeBack) {
        verdict.change = SlowChange::TakeBack;
        verdict.swapped = true;
      }
    } else if (slow[i]) {
      const bool aside_already = readings[i].set_aside;
      verdict = against[i];
      verdict.slow = true;
      if (!aside_already) {
        verdict.change = SlowChange::SetAside;
        verdict.swapped = true;
      }
    }
  }
}

// Since when an HSM that answers promptly now, other than `judged`, serves:
// the earliest of them.
std::chrono::nanoseconds measured_from(std::span<const SlowReading> readings, std::size_t judged,
                                       std::chrono::nanoseconds limit) {
  auto from = std::chrono::nanoseconds::max();
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const SlowReading& reading = readings[i];
    if (i == judged || !reading.answering || reading.set_aside || !latest_answer_within(reading, limit)) continue;
    from = std::min(from, reading.serving_since);
  }
  return from;
}

}  // namespace

SlowJudgement judge_slow(std::span<const SlowReading> readings, const SlowRule& rule) {
  SlowJudgement judgement;
  judgement.verdicts.resize(readings.size());
  // The fastest is one not set aside: an HSM set aside is judged against the
  // others, never against itself (alone, or with the others silent, it would
  // be within any factor of its own answers).
  auto weighed = [](const SlowReading& reading) { return reading.answering && !reading.set_aside; };
  judgement.fastest = fastest_of(readings, weighed);
  if (!judgement.fastest && std::ranges::any_of(readings, weighed)) {
    // Those not set aside have no answer yet (one just taken back, a new
    // link): they take the work, and those set aside stay out until there
    // is an answer to judge them against.
    for (std::size_t i = 0; i < readings.size(); ++i) {
      judgement.verdicts[i].slow = readings[i].answering && readings[i].set_aside;
    }
    return judgement;
  }
  if (!judgement.fastest) {
    // Every HSM that answers is set aside (the host was slow for all of
    // them, or each was set aside by a choice that still saw another): two
    // or more of them are judged against the fastest of them by their
    // answers since, so that the state recovers by itself once they are
    // prompt again. One alone stays as it is.
    auto aside = [](const SlowReading& reading) { return reading.answering && reading.set_aside; };
    if (std::ranges::count_if(readings, aside) < 2) return judgement;
    judgement.fastest = fastest_of(readings, aside);
    if (!judgement.fastest) return judgement;
    judgement.among_set_aside = true;
  }
  judgement.limit = std::max(rule.floor, *judgement.fastest * rule.factor);
  std::optional<unsigned> fewest;
  std::size_t prompt = 0;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const SlowReading& reading = readings[i];
    if (!reading.answering) continue;
    SlowVerdict& verdict = judgement.verdicts[i];
    weigh_answers(reading, judgement.limit, rule, verdict);
    if (!weighed(reading)) continue;
    if (latest_answer_within(reading, judgement.limit)) ++prompt;
    // One on trial has answered only since it was taken back, a span the
    // others' answers may not cover: it is no measure of the host's share.
    if (reading.recent.count < rule.late_answers || reading.on_trial) continue;
    if (!fewest || verdict.share() < *fewest) fewest = verdict.share();
  }
  judgement.fewest_late = fewest.value_or(0);
  // The least late HSM is as late as the rule sets one aside for: the
  // lateness is every HSM's at once, the host's, and sets none aside.
  judgement.host_late = fewest && *fewest >= rule.late_answers;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const SlowReading& reading = readings[i];
    SlowVerdict& verdict = judgement.verdicts[i];
    if (!reading.answering) continue;
    if (reading.set_aside) {
      // Taken back only once it has been set aside a while, its latest
      // answers since, enough of them, all came within the limit, and it owes
      // none past the limit: the answers that set it aside, one quick answer
      // between late ones, a limit that moved with the candidates of one
      // choice, or quick answers while another request waits bring nothing
      // back.
      const auto quick = reading.recent.latest(rule.quick_answers);
      const bool back = reading.set_aside_for >= rule.hold && quick.size() == rule.quick_answers &&
                        std::ranges::all_of(quick, [&](auto took) { return took <= judgement.limit; }) &&
                        !verdict.owes_late;
      // Among HSMs all set aside, none is left out: another must take the
      // work.
      verdict.slow = !back && !judgement.among_set_aside;
      if (back) verdict.change = SlowChange::TakeBack;
      continue;
    }
    // Late only against another HSM that answers promptly now, and while
    // not every HSM is late.
    const bool prompt_elsewhere = prompt > (latest_answer_within(reading, judgement.limit) ? 1u : 0u);
    if (!prompt_elsewhere || judgement.host_late) continue;
    // And only by what it was asked while one of those served: before, it
    // may have carried alone the work of HSMs set aside or away (a queue of
    // its own), or the host may have been slow for all, and nothing that
    // answers promptly now measured it.
    if (const auto from = measured_from(readings, i, judgement.limit); from > std::chrono::nanoseconds::min()) {
      weigh_answers(reading, judgement.limit, rule, verdict, from);
    }
    if (reading.on_trial) {
      // Every recent answer was given since it was taken back.
      verdict.slow = verdict.late > 0 || verdict.owes_late;
      if (verdict.slow) verdict.change = SlowChange::SetAside;
      continue;
    }
    // Too few answers tell nothing yet: a new link's first ones may be slow.
    verdict.slow =
        reading.recent.count >= rule.late_answers && verdict.lateness() >= judgement.fewest_late + rule.late_answers;
    if (verdict.slow) verdict.change = SlowChange::SetAside;
  }
  swap_slow_for_prompt(readings, rule, judgement);
  // One choice never leaves every HSM that answers set aside: were they all
  // late at once, the lateness is the host's.
  const bool one_remains = std::ranges::any_of(std::views::iota(std::size_t{0}, readings.size()), [&](std::size_t i) {
    const SlowVerdict& verdict = judgement.verdicts[i];
    return readings[i].answering && verdict.change != SlowChange::SetAside &&
           (!readings[i].set_aside || verdict.change == SlowChange::TakeBack);
  });
  if (!one_remains) {
    for (SlowVerdict& verdict : judgement.verdicts) {
      if (verdict.change != SlowChange::SetAside) continue;
      verdict.change = SlowChange::None;
      verdict.slow = false;
    }
  }
  return judgement;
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
  auto pending = read_candidates(candidates, settings_, now, expires_stale_results());
  candidates.clear();

  // The watches are read once and told what was decided after: the judgement
  // itself changes nothing.
  const SlowReadings held = slow_readings(pending);
  const std::span<const SlowReading> readings(held.data(), held.size());
  const auto judgement = judge_slow(readings, settings_.slow);
  apply_set_aside(pending, readings, judgement, settings_);
  if (auto trickle = take_trickle_request(pending, judgement, settings_.slow_trickle_every)) return trickle;
  return pick_heaviest(pending, weight_provider_);
}

bool DefaultLoadBalancer::expires_stale_results() const {
  if (up_for_a_window_.load(std::memory_order_relaxed)) return true;
  const auto window_seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(settings_.data_freshness_window).count());
  // A machine that has not been up for a whole window has nothing that old.
  if (settings_.uptime_seconds() <= window_seconds) return false;
  up_for_a_window_.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace quillon::provider
