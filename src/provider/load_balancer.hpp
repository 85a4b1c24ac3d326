#pragma once
// Choosing the connection for a request that may go to any HSM: results
// older than the freshness window stop counting, every candidate is weighed
// (few of the cluster's pending requests and a high recent success ratio
// weigh most) and one of the heaviest is taken at random.

#include "provider/hsm_connection.hpp"
#include "provider/recent_answers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/container/small_vector.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kLoadBalancerTarget = "quillon_provider::qv1::connection::load_balancer";
inline constexpr std::string_view kWeightingTarget = "quillon_provider::qv1::connection::weighting";

class GetConnectionWeight {
 public:
  virtual ~GetConnectionWeight() = default;
  virtual std::string debug_string() const = 0;
  virtual boost::asio::awaitable<std::uint64_t> get_connection_weight(std::shared_ptr<HsmConnection> connection,
                                                                      std::uint64_t total_pending_requests,
                                                                      std::uint64_t pending_requests) const = 0;
};

class NonOperationSpecificLB {
 public:
  virtual ~NonOperationSpecificLB() = default;
  virtual std::string debug_string() const = 0;
  // One of the candidates, or none when none can be weighed.
  virtual boost::asio::awaitable<std::shared_ptr<HsmConnection>> get_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) const = 0;
  // The same choice made at once from the candidates' readings taken at once
  // (HsmConnection::standing_now), for the routes that wait for nothing;
  // none from a balancer that cannot choose so, whose callers then await
  // `get_connection`.
  virtual std::shared_ptr<HsmConnection> choose_now(std::vector<std::shared_ptr<HsmConnection>>& candidates) const {
    (void)candidates;
    return nullptr;
  }
};

class DefaultWeightProvider final : public GetConnectionWeight {
 public:
  static constexpr std::uint64_t kMaxWeightFactor = 100;
  static constexpr std::uint64_t kMinWeightFactor = 0;

  // DefaultWeightProvider { max_weight_factor: 100, min_weight_factor: 0 }
  std::string debug_string() const override;
  boost::asio::awaitable<std::uint64_t> get_connection_weight(std::shared_ptr<HsmConnection> connection,
                                                              std::uint64_t total_pending_requests,
                                                              std::uint64_t pending_requests) const override;
  // The same weight from a standing already read.
  std::uint64_t weigh(const HsmConnection& connection, const HsmConnection::Standing& standing,
                      std::uint64_t total_pending_requests, std::uint64_t pending_requests) const;
};

// Whole seconds since the machine booted.
std::uint64_t system_uptime_seconds();

// What the set-aside of slow HSMs reads of one candidate, once per choice.
struct SlowReading {
  // Healthy and not suspected: one that does not answer now is judged when
  // it answers again.
  bool answering = false;
  bool set_aside = false;
  // Its latest answers; while it is set aside, only those since.
  RecentAnswers recent{};
  // How long it has been set aside, while it is.
  std::chrono::nanoseconds set_aside_for{0};
  // Taken back, and its recent answers not yet all given since: its first
  // late answer, or answer owed past the limit, sets it aside again.
  bool on_trial = false;
  // How long the oldest request it owes an answer to has waited for it.
  std::optional<std::chrono::nanoseconds> owed_for{};
  // Since when it serves (when it was last taken back; the least time, as
  // it has served all along), on the watches' clock since its epoch.
  std::chrono::nanoseconds serving_since = std::chrono::nanoseconds::min();
};

enum class SlowChange { None, SetAside, TakeBack };

// How many candidates a choice holds without allocating: a cluster's HSMs.
inline constexpr std::size_t kFewCandidates = 4;

struct SlowVerdict {
  // Left out of this choice (but for a request of its trickle).
  bool slow = false;
  // What its watch should be told.
  SlowChange change = SlowChange::None;
  // How many of its recent answers were weighed: those asked for from
  // `asked_from` on, while an HSM that answers promptly now served.
  unsigned answers = 0;
  std::chrono::nanoseconds asked_from = std::chrono::nanoseconds::min();
  // How many of those were past the limit, of those past twice the limit,
  // and of those past 4 times the limit.
  unsigned late = 0;
  unsigned very_late = 0;
  unsigned far_late = 0;
  // How many of its long answers before the recent ones, within the rule's
  // memory, were past twice the limit, and of those past 4 times.
  unsigned earlier_very_late = 0;
  unsigned earlier_far_late = 0;
  // The same within twice the memory, for the host's share.
  unsigned remembered_very_late = 0;
  unsigned remembered_far_late = 0;
  // It owes an answer past the limit.
  bool owes_late = false;
  // Its change is a swap (`SlowJudgement::swap_limit`): taken back before its
  // hold, or set aside in the place of one so taken back.
  bool swapped = false;
  // Set aside and prompt at its latest answer, but that answer came before
  // the late ones of those that would serve instead: a request of its
  // trickle is due now, whose answer shows whether it is prompt while they
  // are late.
  bool probe = false;

  // What it is judged by: each answer past the limit counts once, each past
  // twice the limit twice, each past 4 times the limit 4 times.
  unsigned lateness() const { return late + very_late + 2 * far_late + 2 * earlier_very_late + 2 * earlier_far_late; }
  // What it tells of the host's share: its lateness with its long answers
  // remembered twice as long, so that long answers every HSM gave at about
  // the same time (a host slow for all) are not held against the one whose
  // came last, the others' just past the memory.
  unsigned share() const {
    return late + very_late + 2 * far_late + 2 * remembered_very_late + 2 * remembered_far_late;
  }
};

// The rule the set-aside judges by (`LoadBalancerSettings` says it whole).
struct SlowRule {
  std::uint32_t factor = 4;
  // Twice it is `kLongAnswer`, which the watches remember beyond the recent
  // answers.
  std::chrono::nanoseconds floor = std::chrono::milliseconds(50);
  unsigned late_answers = 4;
  std::chrono::nanoseconds memory = std::chrono::seconds(2);
  std::chrono::nanoseconds hold = std::chrono::seconds(6);
  std::size_t quick_answers = 4;
};

struct SlowJudgement {
  // The least typical recent answer of the candidates that answer and are
  // not set aside (of those set aside, when every one is); without one nobody
  // is judged.
  std::optional<std::chrono::nanoseconds> fastest{};
  std::chrono::nanoseconds limit{0};
  // The least share (`SlowVerdict::share`) among those candidates that have
  // answered `late_answers` times or more (none on trial): the host's own
  // share of the lateness.
  unsigned fewest_late = 0;
  // That share is `late_answers` or more: every HSM is late at once, and
  // none is set aside.
  bool host_late = false;
  // Every candidate that answers is set aside: the fastest is the fastest of
  // them by their answers since, and only take-backs are decided.
  bool among_set_aside = false;
  // Set when HSMs set aside are taken back before their hold because every
  // candidate that would serve instead is slow against them: the quickest
  // latest answer of those set aside, and the limit it gives, which the
  // swapped verdicts' counts are against.
  std::optional<std::chrono::nanoseconds> swap_answer{};
  std::chrono::nanoseconds swap_limit{0};
  // One for each reading, in its order.
  boost::container::small_vector<SlowVerdict, kFewCandidates> verdicts;
};

// The set-aside's decisions from the readings alone; the balancer applies
// them to the watches.
SlowJudgement judge_slow(std::span<const SlowReading> readings, const SlowRule& rule);

struct LoadBalancerSettings {
  std::chrono::nanoseconds data_freshness_window = std::chrono::seconds(120);
  std::function<std::uint64_t()> uptime_seconds = system_uptime_seconds;
  std::function<MonotonicInstant()> now = [] { return std::chrono::steady_clock::now(); };
  // When an HSM is set aside as slow. An answer is late when it took longer
  // than `slow.factor` times the typical recent answer (the lower median) of
  // the fastest HSM it is weighed against and longer than `slow.floor`, which
  // the delays of a loaded host do not reach (a healthy HSM answers in
  // milliseconds). An
  // HSM's lateness counts each of its last `kRecentAnswers` answers past that
  // limit once, past twice the limit twice and past 4 times the limit 4
  // times, and each long answer before them, while it is no older than
  // `slow.memory`, as much when it was past twice the limit. It is set aside
  // when its lateness is `slow.late_answers` more than the least of the HSMs
  // it is weighed against, once it has answered that many times: 4 late
  // answers of its last 8, 2 past twice the limit or 1 past 4 times. Each
  // process judges on its own, and every answer past twice the limit (the
  // answer wait's floor) before the set-aside holds a caller for the answer
  // wait at least, so the later the answers the fewer it takes; an HSM late
  // on every other answer holds a caller as surely as one late on all, and one
  // late in spells, whose answers on time between push the late ones out of
  // its last 8, is still caught by the memory. A loaded host, which makes
  // every HSM late now and then and far late seldom, sets none aside: three
  // late answers more than the others', or one past twice the limit, are not
  // enough; nor is any lateness while no other HSM answers promptly now or
  // while the least late is as late as the rule sets one aside for (a
  // lateness every HSM shows at once is the host's), and one choice never sets
  // aside every HSM that answers. While others answer, a slow HSM gets one request every
  // `slow_trickle_every` (on its answer clock), sent to an HSM in good
  // standing as well (operations/signature_send.hpp), so that it is seen to
  // recover at no caller's cost. It is taken back once it has been set aside
  // for `slow.hold`, its last `slow.quick_answers` answers, all given since,
  // came within the limit, and no request it was given waits for its answer
  // past the limit (an answer owed is late from the moment it passes the
  // limit, as the hedge counts it: the trickle's request the HSM still holds
  // in a slow spell keeps it out). The fastest it is weighed against is
  // never an HSM set aside, unless every HSM that answers is: then two or
  // more are judged against the fastest of them, and none is left out
  // meanwhile. So the rule alone never sets aside the only HSM serving,
  // however slow, while the one set aside is prompt again: that one is taken
  // back before its hold once its last `kRecentAnswers` answers, all given
  // since it was set aside, came within the limit its latest answer gives,
  // it owes none past it, the
  // latest was asked for and given while a late answer of theirs was awaited
  // (or a request they owe past 4 times the limit; against an answer past 4
  // times the limit, asked for then),
  // and every candidate that would serve instead answers late against that
  // limit; those of them slow against it by the rule (on trial, one late
  // answer or request owed) are set aside in its place, so that the load
  // never stays on a slow HSM while a prompt one waits out its hold
  // (`SlowVerdict::swapped`). While any candidate that serves answers
  // promptly against it, nothing is swapped. A host stalled or starved for
  // all delays its answers too, and an answer from before their lateness
  // tells nothing of now: until it has shown so, a request of its trickle is
  // due whenever it owes none (`SlowVerdict::probe`, at most once a quarter
  // of that limit), raced as every one is, so that no caller waits for it.
  // Until the HSMs not set aside have an answer to judge by (one just taken
  // back), those set aside stay out. Nothing else brings one back, and an HSM
  // slow on and off in
  // short spells is not set aside and taken back with each. Taken
  // back, it is on trial until its last `kRecentAnswers` answers were all
  // given since: its first answer past the limit, or request owed past it,
  // sets it aside again at the next choice that reads it, without waiting for
  // a count of answers, as one that took it back in a gap of a slow spell
  // must. A suspected HSM is read by no choice: one whose request outlived
  // its answer wait (a lone caller's, which no other choice reads meanwhile)
  // is set aside once that answer has come. The take-back also starts its
  // answer wait anew from the answers that brought it back.
  SlowRule slow{};
  std::chrono::nanoseconds slow_trickle_every = std::chrono::seconds(2);
};

class DefaultLoadBalancer final : public NonOperationSpecificLB {
 public:
  static constexpr std::chrono::nanoseconds kDefaultFreshnessWindow = std::chrono::seconds(120);

  DefaultLoadBalancer() : DefaultLoadBalancer(LoadBalancerSettings{}) {}
  // Tests choose the window and the clocks.
  explicit DefaultLoadBalancer(LoadBalancerSettings settings);

  // DefaultLoadBalancer { data_freshness_window: 120s, weight_provider: DefaultWeightProvider { … } }
  std::string debug_string() const override;
  boost::asio::awaitable<std::shared_ptr<HsmConnection>> get_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) const override;
  std::shared_ptr<HsmConnection> choose_now(std::vector<std::shared_ptr<HsmConnection>>& candidates) const override;

 private:
  // Whether results older than the window are expired at this choice.
  bool expires_stale_results() const;

  LoadBalancerSettings settings_;
  DefaultWeightProvider weight_provider_;
  // Set once the machine has been up for a whole window, which it then stays:
  // every later pick skips asking the system again.
  mutable std::atomic<bool> up_for_a_window_{false};
};

}  // namespace quillon::provider
