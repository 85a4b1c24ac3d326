#pragma once
// How long one HSM may leave a signature unanswered, and what it left so.
//
// A signature waits for its HSM's answer for the answer wait, an estimate
// from the reply times this HSM's signatures have shown: the smoothed reply
// time plus four times its smoothed deviation (weights 1/8 and 1/4, the
// estimate a retransmission timer keeps), held between the floor and the
// ceiling below. Past it, the signature is overdue: the HSM is suspected of
// having gone silent (the balancer gives it no new work while another HSM can
// take it) until its overdue signatures end, answered or failed, and a
// signature that another HSM can make is sent there as well. The keep-alive's
// verdict, seconds later, stays what ends the connection.
//
// One task per HSM keeps the signatures' deadlines (it sleeps until the
// earliest and only wakes early for an earlier one), so a signature costs no
// timer of its own. The time is the settings' clock
// (`HsmConnectionTimings::answer_clock`): tests move it by hand.
//
// A signature that comes due while the HSM's link holds bytes it received
// and has not read is not judged yet: its answer may be among them, come in
// time, its reader not run since (a host stopped or starved a moment). It is
// put off once, by the link's grace (link/reader_catch_up.hpp), and judged as
// soon as the reader says it has caught up, or at the grace's end; judged on
// the signature's own executor, behind the answer the reader handed it. A
// link with nothing unread adds nothing to the wait.
//
// An HSM that answers, but late, is what the answer wait cannot see: each
// of its signatures holds its caller for the whole late round trip, and with
// one signature in flight per caller the balancer's pending counts do not
// tell it from the others. The watch keeps its latest answers' times, so that
// the balancer can set it aside as slow (`LoadBalancerSettings`); while it is
// set aside, only the answers given since count. It also keeps the requests
// the HSM owes an answer to: an answer that has not come yet is late as soon
// as it is past the limit, which a take-back must see before the answer comes.

#include "link/late_wake.hpp"
#include "link/link_clock.hpp"
#include "link/reader_catch_up.hpp"
#include "provider/recent_answers.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace quillon::support {
class Notify;
}

namespace quillon::provider {

inline constexpr std::string_view kAnswerWatchTarget = "quillon_provider::qv1::hsm_connection::answer_watch";

// No answer wait is shorter: a healthy HSM's signature takes a few
// milliseconds, and a loaded host delays some replies by tens of them, which
// must not send a signature twice.
inline constexpr std::chrono::milliseconds kAnswerWaitFloor{100};
// Nor longer: a signature held by a silent HSM waits at most this before it
// goes elsewhere. It is also the wait before the HSM's first reply time is
// known, and the most one reply time counts for (a reply from an HSM that
// was silent for seconds must not keep the wait there).
inline constexpr std::chrono::milliseconds kAnswerWaitCeiling{500};
// The watch's task woken later past its alarm than the ceiling, the host
// was away: what came due is put off once, by the floor (the rule and why
// these figures: link/late_wake.hpp).
inline constexpr link::LateWake kAnswerWatchLateWake{kAnswerWaitCeiling, kAnswerWaitFloor};

class AnswerWatch;

// The answer watches of one pool's connections, an HSM's each. A long answer
// tells of its HSM only when the host ran while it was awaited: a host
// stopped or starved in spells too short for the late wake to see holds every
// reply that comes within one, so that each HSM's answers across it look long
// at once, and a lateness the slow rule's memory kept would outlast the
// spells. Another HSM that outran it shows that the host was reading: it
// answered a request sent later, and its answer came by the long one's half
// time. (Answers read side by side as the host runs again, as they came in
// its absence, outrun none: the long one came with them.)
//
// They also tell the signatures that found no other HSM to go to when one
// may take them: a signature past its answer wait whose look for another
// holder found none (every other holder suspected, or not connected, for a
// moment) looks again at the next change that may have made one able to
// (a suspicion ended, a connect ended), instead of waiting for its silent
// HSM's verdict. The signature reads the count of changes before its look,
// and asks to be woken when the look found none: a change that came during
// the look wakes it at once.
class AnswerPeers {
 public:
  using Clock = link::LinkClock::Clock;

  // Each watch joins for its life.
  void join(const AnswerWatch& watch);
  void leave(const AnswerWatch& watch);
  // Whether a watch other than `self` saw an answer to a request sent at
  // `sent` or later come by `came_by`.
  bool outran(const AnswerWatch& self, Clock::time_point sent, Clock::time_point came_by) const;

  // How many changes that may have let an HSM of the pool take work have
  // come so far.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  // `wake` is notified once, at the first change after the `seen`th (at
  // once when one came since), and then forgotten.
  void wake_at_change(std::weak_ptr<support::Notify> wake, std::uint64_t seen);
  // An HSM of the pool may take work it could not: every signature waiting
  // for one is woken. Called after the change is published.
  void changed();

 private:
  mutable std::mutex mutex_;
  std::vector<const AnswerWatch*> watches_;

  // Written under `waiting_mutex_`, read without it.
  std::atomic<std::uint64_t> changes_{0};
  std::mutex waiting_mutex_;
  std::vector<std::weak_ptr<support::Notify>> waiting_;
};

class AnswerWatch {
 public:
  using Clock = link::LinkClock::Clock;

  // What the watch tells that its deadline came.
  class Watched {
   public:
    virtual ~Watched() = default;
    virtual void overdue() = 0;
    // The link its answer comes on, asked as the deadline comes (none: the
    // deadline is judged at once).
    virtual std::shared_ptr<link::ReaderCatchUp> link_reader() { return nullptr; }
    // The deadline came while its link held bytes unread, and the link's
    // reader has caught up with them (or did not within the grace): told
    // where the answer the reader handed on, when it was one, is taken
    // first. `self` is this one, kept for the call.
    virtual void overdue_once_read(std::shared_ptr<Watched> self) {
      (void)self;
      overdue();
    }
  };

  // One request the HSM owes an answer to, from its sending until it is
  // settled. It lives in the request's own state, so that owing costs no
  // allocation; destroyed owing (a send whose task was dropped before it
  // ended), it settles itself, and the watch it is owed on must outlive it.
  class Owed {
   public:
    Owed() = default;
    ~Owed();
    Owed(const Owed&) = delete;
    Owed& operator=(const Owed&) = delete;

   private:
    friend class AnswerWatch;
    // Set while it is owed; only its owner settles or destroys it.
    AnswerWatch* watch_ = nullptr;
    // Under the watch's owed lock: the neighbours in the list, oldest first.
    Owed* older_ = nullptr;
    Owed* newer_ = nullptr;
    Clock::time_point since_{};
  };

  // With `peers`, a long answer is remembered only when another HSM of
  // them outran it; without, every one is.
  explicit AnswerWatch(std::shared_ptr<const link::LinkClock> clock, std::shared_ptr<AnswerPeers> peers = nullptr);
  ~AnswerWatch();
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  const link::LinkClock& clock() const { return *clock_; }

  // The wait before a signature is overdue (the ceiling until a reply time
  // was recorded).
  std::chrono::nanoseconds answer_wait() const;
  // One signature's reply time: the answer wait counts it up to the
  // ceiling, the recent and the long answers as it was (a long one only when
  // another HSM outran it, with peers).
  void record_reply_time(std::chrono::nanoseconds took);

  // The latest answers (at most `kRecentAnswers`), oldest first, and the
  // latest long ones before them with their age on the watch's clock, read
  // without a lock: one recorded meanwhile may be read with the others'
  // older times, or out of its place. Their `latest_age` is left 0.
  RecentAnswers recent_answers() const;
  // Whether, of the answers it keeps as witnesses (one every
  // `kWitnessEvery` at most, the latest `kWitnesses`), one was to a request
  // sent at `sent` or later and came by `came_by`; read without a lock.
  bool answered_between(Clock::time_point sent, Clock::time_point came_by) const;
  // When the latest answer came (the clock's epoch before any).
  Clock::time_point latest_answer_at() const {
    return Clock::time_point(Clock::duration(latest_at_.load(std::memory_order_relaxed)));
  }

  // The HSM owes an answer to a request sent at `sent`, until `settle`,
  // which its answer, its failure (a lost link's included) and its withdrawal
  // each call; settling one that owes nothing does nothing.
  void owe(Owed& owed, Clock::time_point sent);
  // A request still owed went to the HSM only at `sent`, later than it was
  // owed from: it is owed from then (a request settled already stays so).
  void owe_from(Owed& owed, Clock::time_point sent);
  void settle(Owed& owed);
  // When the oldest request it still owes an answer to was sent.
  std::optional<Clock::time_point> owed_since() const;

  // Whether the balancer has set the HSM aside as slow.
  bool set_aside_as_slow() const { return slow_.load(std::memory_order_acquire); }
  // Sets it aside (or takes it back); true when that changed anything.
  // Setting it aside starts the wait for its first trickle at `now`. Either
  // change forgets the recent and the long answers: only those that come
  // while it is set aside can bring it back, and only those after it was
  // taken back can set it aside again.
  bool mark_slow(bool slow, Clock::time_point now);
  // Whether it was taken back since it was last set aside (the balancer
  // judges it on trial until its recent answers are all given since).
  bool taken_back() const { return taken_back_.load(std::memory_order_acquire); }
  // Starts the answer wait's estimate anew from these reply times (the
  // answers that brought it back): the late ones before them, which the
  // estimate still weighs, would hold a caller the longest wait for an
  // answer that is late again.
  void restart_answer_wait(std::span<const std::chrono::nanoseconds> took);
  // Since when it serves: when it was last taken back (the clock's least
  // time before, as it has served all along).
  Clock::time_point serving_since() const {
    return Clock::time_point(Clock::duration(serving_since_.load(std::memory_order_acquire)));
  }
  // When it was last set aside.
  Clock::time_point set_aside_at() const {
    return Clock::time_point(Clock::duration(set_aside_at_.load(std::memory_order_acquire)));
  }
  // Whether a request of the trickle is due at `now` (a period after the
  // last one); true hands it to the caller, once.
  bool take_trickle(Clock::time_point now, std::chrono::nanoseconds every);

  // Calls `watched->overdue()` once `due` has come, unless `watched` is gone
  // by then; the first call starts the watch's task on the runtime behind
  // `executor`.
  void watch(const boost::asio::any_io_executor& executor, Clock::time_point due, std::weak_ptr<Watched> watched);

  // Said by a link of the HSM whose reader caught up with what it held
  // unread (link/reader_catch_up.hpp): a signature put off for it is judged.
  void reader_caught_up();

  // Whether the host was away (stopped, or starved past the ceiling: the
  // watch's task was run that late) after a request sent at `sent`, as far as
  // the task has shown: the request then waited partly for the host.
  bool host_away_since(Clock::time_point sent) const;

  // Whether a signature is overdue and has not ended.
  bool suspected() const { return overdue_.load(std::memory_order_acquire) != 0; }
  // A signature became overdue; true when it made the HSM suspected.
  bool begin_overdue() { return overdue_.fetch_add(1, std::memory_order_acq_rel) == 0; }
  // An overdue signature ended; true when it was the last one, which the
  // peers are told (the HSM gets signatures again).
  bool end_overdue();
  // A connect of its HSM ended, whatever its outcome, after its state was
  // set: the peers are told (the HSM may be usable again).
  void connect_ended();
  // The pool's watches (none without a pool).
  const std::shared_ptr<AnswerPeers>& peers() const { return peers_; }
  // One more signature this HSM left unanswered went to another; the total.
  std::uint64_t count_sent_elsewhere() { return sent_elsewhere_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // Defined in the source: the deadlines its task keeps.
  struct Deadlines;

 private:
  struct Task;

  // One reply time into the estimate, under `times_mutex_`.
  void fold_into_estimate(std::int64_t sample);
  // Into and out of the list of requests owed, under `owed_mutex_`.
  void link_owed(Owed& owed, Clock::time_point sent);
  void unlink_owed(Owed& owed);

  std::shared_ptr<const link::LinkClock> clock_;
  std::shared_ptr<Deadlines> deadlines_;
  std::shared_ptr<AnswerPeers> peers_;

  // The estimate, in nanoseconds; none before the first reply.
  mutable std::mutex times_mutex_;
  std::optional<std::int64_t> smoothed_;
  std::int64_t deviation_ = 0;

  // The recent answers' times in nanoseconds, a ring written under
  // `times_mutex_` and read without it.
  std::array<std::atomic<std::int64_t>, kRecentAnswers> recent_{};
  // When each of them was asked for (since the clock's epoch), slot by slot.
  std::array<std::atomic<Clock::rep>, kRecentAnswers> recent_sent_{};
  // Answers the peers ask about a long answer of theirs: the latest of the
  // recent ones span a few milliseconds under load, and a long answer's half
  // time lies far further back. One answer every `kWitnessEvery`, the latest
  // `kWitnesses`, reach 0.64 s back, so that a long answer of up to about
  // 1.28 s can find its witness; a longer one is never remembered (its
  // signature went elsewhere long before, and it still counts among the
  // recent answers).
  static constexpr std::size_t kWitnesses = 32;
  static constexpr std::chrono::milliseconds kWitnessEvery{20};
  struct Witness {
    std::atomic<Clock::rep> sent{0};
    std::atomic<Clock::rep> came{0};
  };
  std::array<Witness, kWitnesses> witnesses_{};
  std::atomic<std::size_t> witness_next_{0};
  std::atomic<Clock::rep> witness_at_{std::numeric_limits<Clock::rep>::min()};
  std::atomic<std::size_t> recent_count_{0};
  std::atomic<std::size_t> recent_next_{0};  // the next one written, which is the oldest once full
  // Every answer's number, counted since the HSM was last set aside.
  std::atomic<std::uint64_t> answered_{0};
  // When the latest answer came (since the clock's epoch).
  std::atomic<Clock::rep> latest_at_{0};
  // The latest long answers: their times, when they came (since the clock's
  // epoch) and their numbers; a ring as the recent ones are.
  struct LongSlot {
    std::atomic<std::int64_t> took{0};
    std::atomic<Clock::rep> at{0};
    std::atomic<std::uint64_t> number{0};
  };
  std::array<LongSlot, kLongAnswers> long_{};
  std::atomic<std::size_t> long_count_{0};
  std::atomic<std::size_t> long_next_{0};
  std::atomic<bool> slow_{false};
  std::atomic<bool> taken_back_{false};
  std::atomic<Clock::rep> set_aside_at_{0};
  std::atomic<Clock::rep> serving_since_{std::numeric_limits<Clock::rep>::min()};
  // The time since the clock's epoch of the trickle's last request.
  std::atomic<Clock::rep> trickle_at_{0};

  // The requests owed an answer, oldest first, and when the oldest was sent
  // (since the clock's epoch; `kOwesNothing` when none), written under the
  // lock and read without it.
  static constexpr Clock::rep kOwesNothing = std::numeric_limits<Clock::rep>::max();
  std::mutex owed_mutex_;
  Owed* oldest_owed_ = nullptr;
  Owed* newest_owed_ = nullptr;
  std::atomic<Clock::rep> owed_since_{kOwesNothing};

  std::atomic<std::uint32_t> overdue_{0};
  std::atomic<std::uint64_t> sent_elsewhere_{0};

  std::mutex task_mutex_;
  std::unique_ptr<Task> task_;  // started by the first watch
};

}  // namespace quillon::provider
