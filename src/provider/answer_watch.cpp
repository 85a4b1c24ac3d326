#include "provider/answer_watch.hpp"

#include "log/log.hpp"
#include "support/async/notify.hpp"
#include "support/async/task.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::provider {

// The signatures' deadlines, earliest first, and the time the task sleeps
// towards (max while it has none or is sweeping).
struct AnswerWatch::Deadlines {
  struct Entry {
    Clock::time_point due;
    std::weak_ptr<Watched> watched;
    // Put off once already, for a wake the host made late.
    bool put_off = false;
    // Rung already: kept while its signature still waits, so that an alarm
    // stays armed and a wake the host makes late is seen (with nothing
    // armed, an answer read on the host's return would count the whole
    // absence against the HSM). It rings no more.
    bool rung = false;
  };
  // Into its place, earliest first; nearly always at the back, as every
  // signature waits about as long.
  void insert(Entry entry) {
    auto at = entries.end();
    while (at != entries.begin() && std::prev(at)->due > entry.due) --at;
    entries.insert(at, std::move(entry));
  }
  std::mutex mutex;
  std::deque<Entry> entries;
  // Signatures that came due while their link held bytes unread: judged
  // once its reader caught up since `ticket`, or at `until`.
  struct ReaderWait {
    Clock::time_point until;
    std::weak_ptr<Watched> watched;
    std::shared_ptr<link::ReaderCatchUp> reader;
    link::ReaderCatchUp::Ticket ticket = 0;
  };
  std::vector<ReaderWait> awaiting_reader;
  Clock::time_point armed = Clock::time_point::max();
  support::Notify wake;
  // `armed` as it was last written, read without the lock.
  std::atomic<Clock::rep> armed_at{Clock::time_point::max().time_since_epoch().count()};
  // The latest time the task was seen run later past its alarm than any
  // answer wait lasts: the host had been away (stopped or starved) until
  // then, and a request sent before it was answered partly in the host's
  // time.
  std::atomic<Clock::rep> host_back_at{Clock::time_point::min().time_since_epoch().count()};

  void arm(Clock::time_point at) {
    armed = at;
    armed_at.store(at.time_since_epoch().count(), std::memory_order_release);
  }
  void host_back(Clock::time_point now) {
    Clock::rep back = host_back_at.load(std::memory_order_acquire);
    const Clock::rep at = now.time_since_epoch().count();
    while (back < at && !host_back_at.compare_exchange_weak(back, at, std::memory_order_acq_rel)) {
    }
  }
  // Whether the host was away after `sent`, as far as `now` shows: the
  // task seen late, or late by now and not yet run.
  bool host_away_since(Clock::time_point sent, Clock::time_point now) {
    const Clock::rep armed_rep = armed_at.load(std::memory_order_acquire);
    if (armed_rep != Clock::time_point::max().time_since_epoch().count() &&
        kAnswerWatchLateWake.woken_late(Clock::time_point(Clock::duration(armed_rep)), now)) {
      host_back(now);
    }
    return sent.time_since_epoch().count() < host_back_at.load(std::memory_order_acquire);
  }
};

struct AnswerWatch::Task {
  support::AbortOnDropHandle handle;
};

namespace {

asio::awaitable<void> keep_answer_deadlines(std::shared_ptr<AnswerWatch::Deadlines> deadlines,
                                            std::shared_ptr<const link::LinkClock> clock) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::unique_ptr<link::LinkClock::Alarm> alarm;
  using Clock = AnswerWatch::Clock;
  auto alarm_at = Clock::time_point::max();
  std::vector<std::shared_ptr<AnswerWatch::Watched>> due;
  // Those put off for their link's reader and judged now.
  std::vector<std::shared_ptr<AnswerWatch::Watched>> read;
  // Entries to put back in their place: those put off, and those rung
  // whose signature still waits.
  std::vector<AnswerWatch::Deadlines::Entry> again;
  for (;;) {
    auto next = Clock::time_point::max();
    // Set when this wake puts anything off, for its one line.
    std::optional<std::pair<Clock::time_point, Clock::time_point>> put_off_at;
    {
      std::lock_guard lock(deadlines->mutex);
      const auto now = clock->now();
      // Woken later past its alarm than any answer wait lasts, the host was
      // away: what came due is put off once (link/late_wake.hpp), for the
      // readers to take the answers that arrived; a signature still
      // unanswered then is overdue. Each signature is put off once.
      const bool woken_late = alarm_at != Clock::time_point::max() && kAnswerWatchLateWake.woken_late(alarm_at, now);
      auto& entries = deadlines->entries;
      while (!entries.empty()) {
        auto& front = entries.front();
        if (front.due > now) {
          // Gone meanwhile: no reason to wake for it.
          if (front.watched.expired()) {
            entries.pop_front();
            continue;
          }
          next = front.due;
          break;
        }
        const auto rearmed_at = now + kAnswerWatchLateWake.threshold();
        if (front.rung) {
          if (!front.watched.expired()) again.push_back({rearmed_at, std::move(front.watched), true, true});
        } else if (woken_late && !front.put_off && !front.watched.expired()) {
          again.push_back({kAnswerWatchLateWake.put_off_until(now), std::move(front.watched), true});
          put_off_at.emplace(alarm_at, now);
        } else if (auto watched = front.watched.lock()) {
          again.push_back({rearmed_at, watched, true, true});
          due.push_back(std::move(watched));
        }
        entries.pop_front();
      }
      for (auto& entry : again) {
        next = std::min(next, entry.due);
        deadlines->insert(std::move(entry));
      }
      again.clear();
      auto& waits = deadlines->awaiting_reader;
      for (auto wait = waits.begin(); wait != waits.end();) {
        if (now < wait->until && !wait->reader->caught_up(wait->ticket) && !wait->watched.expired()) {
          next = std::min(next, wait->until);
          ++wait;
          continue;
        }
        if (auto watched = wait->watched.lock()) read.push_back(std::move(watched));
        wait = waits.erase(wait);
      }
      if (woken_late) deadlines->host_back(now);
      deadlines->arm(next);
    }
    if (put_off_at) {
      kAnswerWatchLateWake.tell_put_off(put_off_at->first, put_off_at->second, kAnswerWatchTarget,
                                        "the signatures' answer deadlines that came due");
    }
    // Outside the lock: asking a link takes its session's lock and a system
    // call, and what it calls may watch another signature.
    bool put_off_for_reader = false;
    for (auto& watched : due) {
      if (std::shared_ptr<link::ReaderCatchUp> reader = watched->link_reader()) {
        if (const auto ticket = reader->await_reader()) {
          const auto until = clock->now() + link::kReaderCatchUpGrace;
          std::lock_guard lock(deadlines->mutex);
          deadlines->awaiting_reader.push_back({until, watched, std::move(reader), *ticket});
          next = std::min(next, until);
          if (until < deadlines->armed) deadlines->arm(until);
          put_off_for_reader = true;
          continue;
        }
      }
      watched->overdue();
    }
    due.clear();
    if (put_off_for_reader) {
      log::debug(kAnswerWatchTarget,
                 "Bytes the link received wait unread as signatures' answer waits end: those due put off {} ms for "
                 "its reader",
                 std::chrono::duration_cast<std::chrono::milliseconds>(link::kReaderCatchUpGrace).count());
    }
    for (auto& watched : read) watched->overdue_once_read(watched);
    read.clear();
    if (next == Clock::time_point::max()) {
      alarm.reset();
      alarm_at = next;
    } else if (next != alarm_at) {
      alarm = clock->alarm_at(executor, next, [deadlines] { deadlines->wake.notify_one(); });
      alarm_at = next;
    }
    co_await deadlines->wake.notified();
  }
}

}  // namespace

void AnswerPeers::join(const AnswerWatch& watch) {
  std::lock_guard lock(mutex_);
  watches_.push_back(&watch);
}

void AnswerPeers::leave(const AnswerWatch& watch) {
  // Under the lock: a peer that is reading this watch's answers ends first.
  std::lock_guard lock(mutex_);
  std::erase(watches_, &watch);
}

bool AnswerPeers::outran(const AnswerWatch& self, Clock::time_point sent, Clock::time_point came_by) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(
      watches_, [&](const AnswerWatch* watch) { return watch != &self && watch->answered_between(sent, came_by); });
}

void AnswerPeers::wake_at_change(std::weak_ptr<support::Notify> wake, std::uint64_t seen) {
  {
    std::lock_guard lock(waiting_mutex_);
    if (changes_.load(std::memory_order_relaxed) == seen) {
      // Those whose signature has ended meanwhile go first: nothing else
      // takes them out while no change comes.
      std::erase_if(waiting_, [](const std::weak_ptr<support::Notify>& one) { return one.expired(); });
      waiting_.push_back(std::move(wake));
      return;
    }
  }
  if (auto woken = wake.lock()) woken->notify_one();
}

void AnswerPeers::changed() {
  std::vector<std::weak_ptr<support::Notify>> woken;
  {
    std::lock_guard lock(waiting_mutex_);
    changes_.fetch_add(1, std::memory_order_acq_rel);
    woken.swap(waiting_);
  }
  // Outside the lock: a signature woken here may ask again at once.
  for (auto& one : woken) {
    if (auto wake = one.lock()) wake->notify_one();
  }
}

AnswerWatch::AnswerWatch(std::shared_ptr<const link::LinkClock> clock, std::shared_ptr<AnswerPeers> peers)
    : clock_(clock ? std::move(clock) : link::steady_link_clock()),
      deadlines_(std::make_shared<Deadlines>()),
      peers_(std::move(peers)) {
  if (peers_) peers_->join(*this);
}

AnswerWatch::~AnswerWatch() {
  if (peers_) peers_->leave(*this);
}

std::chrono::nanoseconds AnswerWatch::answer_wait() const {
  std::int64_t wait = 0;
  {
    std::lock_guard lock(times_mutex_);
    if (!smoothed_) return kAnswerWaitCeiling;
    wait = *smoothed_ + 4 * deviation_;
  }
  return std::clamp(std::chrono::nanoseconds(wait), std::chrono::nanoseconds(kAnswerWaitFloor),
                    std::chrono::nanoseconds(kAnswerWaitCeiling));
}

void AnswerWatch::record_reply_time(std::chrono::nanoseconds took) {
  // Read before the lock: the clock may be a test's, with a lock of its own.
  const Clock::time_point now = clock_->now();
  // Answered while the host was away, or read only when it came back: how
  // long it took tells of the host, not of the HSM.
  if (deadlines_->host_away_since(now - took, now)) return;
  // The answer as it came for the set-aside, which compares it with limits
  // of its own and names it in its lines; the estimate alone stops at the
  // ceiling.
  const std::int64_t answer = std::max(took, std::chrono::nanoseconds::zero()).count();
  const std::int64_t sample = std::min(answer, std::chrono::nanoseconds(kAnswerWaitCeiling).count());
  // Long, it is remembered only when the host was seen reading meanwhile
  // (AnswerPeers).
  const bool long_answer = took > kLongAnswer && (!peers_ || peers_->outran(*this, now - took, now - took / 2));
  const Clock::rep came = now.time_since_epoch().count();
  const Clock::rep at = long_answer ? came : 0;
  std::lock_guard lock(times_mutex_);
  latest_at_.store(came, std::memory_order_relaxed);
  const std::uint64_t number = answered_.load(std::memory_order_relaxed) + 1;
  if (long_answer) {
    const std::size_t slot = long_next_.load(std::memory_order_relaxed);
    long_[slot].took.store(answer, std::memory_order_relaxed);
    long_[slot].at.store(at, std::memory_order_relaxed);
    long_[slot].number.store(number, std::memory_order_relaxed);
    long_next_.store((slot + 1) % kLongAnswers, std::memory_order_relaxed);
    long_count_.store(std::min(long_count_.load(std::memory_order_relaxed) + 1, kLongAnswers),
                      std::memory_order_release);
  }
  const std::size_t next = recent_next_.load(std::memory_order_relaxed);
  recent_[next].store(answer, std::memory_order_relaxed);
  const Clock::rep sent = (now - took).time_since_epoch().count();
  recent_sent_[next].store(sent, std::memory_order_relaxed);
  if (const Clock::rep last = witness_at_.load(std::memory_order_relaxed);
      last == std::numeric_limits<Clock::rep>::min() || came - last >= Clock::duration(kWitnessEvery).count()) {
    const std::size_t slot = witness_next_.load(std::memory_order_relaxed);
    witnesses_[slot].sent.store(sent, std::memory_order_relaxed);
    witnesses_[slot].came.store(came, std::memory_order_relaxed);
    witness_next_.store((slot + 1) % kWitnesses, std::memory_order_relaxed);
    witness_at_.store(came, std::memory_order_relaxed);
  }
  recent_next_.store((next + 1) % kRecentAnswers, std::memory_order_relaxed);
  const std::size_t count = recent_count_.load(std::memory_order_relaxed);
  answered_.store(number, std::memory_order_relaxed);
  recent_count_.store(std::min(count + 1, kRecentAnswers), std::memory_order_release);
  fold_into_estimate(sample);
}

void AnswerWatch::fold_into_estimate(std::int64_t sample) {
  if (!smoothed_) {
    smoothed_ = sample;
    deviation_ = sample / 2;
    return;
  }
  const std::int64_t off = *smoothed_ > sample ? *smoothed_ - sample : sample - *smoothed_;
  deviation_ += (off - deviation_) / 4;
  *smoothed_ += (sample - *smoothed_) / 8;
}

void AnswerWatch::reader_caught_up() {
  deadlines_->wake.notify_one();
}

bool AnswerWatch::host_away_since(Clock::time_point sent) const {
  return deadlines_->host_away_since(sent, clock_->now());
}

RecentAnswers AnswerWatch::recent_answers() const {
  RecentAnswers recent;
  recent.count = recent_count_.load(std::memory_order_acquire);
  const std::size_t next = recent_next_.load(std::memory_order_relaxed);
  // Until the ring is full its oldest is the first slot.
  const std::size_t oldest = recent.count < kRecentAnswers ? 0 : next;
  for (std::size_t i = 0; i < recent.count; ++i) {
    const std::size_t slot = (oldest + i) % kRecentAnswers;
    recent.took[i] = std::chrono::nanoseconds(recent_[slot].load(std::memory_order_relaxed));
    recent.sent[i] = Clock::duration(recent_sent_[slot].load(std::memory_order_relaxed));
  }
  const std::size_t long_count = long_count_.load(std::memory_order_acquire);
  if (long_count == 0) return recent;
  const std::uint64_t answered = answered_.load(std::memory_order_relaxed);
  const std::size_t long_oldest = long_count < kLongAnswers ? 0 : long_next_.load(std::memory_order_relaxed);
  const Clock::rep now = clock_->now().time_since_epoch().count();
  for (std::size_t i = 0; i < long_count; ++i) {
    const LongSlot& slot = long_[(long_oldest + i) % kLongAnswers];
    // One among the recent answers is read there.
    if (slot.number.load(std::memory_order_relaxed) + recent.count > answered) continue;
    const std::chrono::nanoseconds took(slot.took.load(std::memory_order_relaxed));
    const Clock::rep at = slot.at.load(std::memory_order_relaxed);
    recent.earlier_long[recent.long_count++] =
        LongAnswer{.took = took, .age = Clock::duration(now - at), .sent = Clock::duration(at) - took};
  }
  return recent;
}

bool AnswerWatch::answered_between(Clock::time_point sent, Clock::time_point came_by) const {
  const Clock::rep from = sent.time_since_epoch().count();
  const Clock::rep by = came_by.time_since_epoch().count();
  return std::ranges::any_of(witnesses_, [&](const Witness& witness) {
    const Clock::rep came = witness.came.load(std::memory_order_relaxed);
    return came != 0 && came <= by && witness.sent.load(std::memory_order_relaxed) >= from;
  });
}

void AnswerWatch::restart_answer_wait(std::span<const std::chrono::nanoseconds> took) {
  std::lock_guard lock(times_mutex_);
  smoothed_.reset();
  deviation_ = 0;
  for (const auto one : took) {
    fold_into_estimate(
        std::clamp(one, std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(kAnswerWaitCeiling)).count());
  }
}

AnswerWatch::Owed::~Owed() {
  if (watch_ != nullptr) watch_->settle(*this);
}

void AnswerWatch::link_owed(Owed& owed, Clock::time_point sent) {
  owed.watch_ = this;
  owed.since_ = sent;
  // Nearly always the newest: requests are sent about in the order their
  // times were read.
  Owed* older = newest_owed_;
  while (older != nullptr && older->since_ > sent) older = older->older_;
  Owed* newer = older != nullptr ? older->newer_ : oldest_owed_;
  owed.older_ = older;
  owed.newer_ = newer;
  (older != nullptr ? older->newer_ : oldest_owed_) = &owed;
  (newer != nullptr ? newer->older_ : newest_owed_) = &owed;
  owed_since_.store(oldest_owed_->since_.time_since_epoch().count(), std::memory_order_release);
}

void AnswerWatch::unlink_owed(Owed& owed) {
  owed.watch_ = nullptr;
  (owed.older_ != nullptr ? owed.older_->newer_ : oldest_owed_) = owed.newer_;
  (owed.newer_ != nullptr ? owed.newer_->older_ : newest_owed_) = owed.older_;
  owed.older_ = nullptr;
  owed.newer_ = nullptr;
  owed_since_.store(oldest_owed_ != nullptr ? oldest_owed_->since_.time_since_epoch().count() : kOwesNothing,
                    std::memory_order_release);
}

void AnswerWatch::owe(Owed& owed, Clock::time_point sent) {
  std::lock_guard lock(owed_mutex_);
  if (owed.watch_ != nullptr) return;
  link_owed(owed, sent);
}

void AnswerWatch::owe_from(Owed& owed, Clock::time_point sent) {
  std::lock_guard lock(owed_mutex_);
  if (owed.watch_ != this || owed.since_ >= sent) return;
  unlink_owed(owed);
  link_owed(owed, sent);
}

void AnswerWatch::settle(Owed& owed) {
  std::lock_guard lock(owed_mutex_);
  if (owed.watch_ != this) return;
  unlink_owed(owed);
}

std::optional<AnswerWatch::Clock::time_point> AnswerWatch::owed_since() const {
  const Clock::rep since = owed_since_.load(std::memory_order_acquire);
  if (since == kOwesNothing) return std::nullopt;
  return Clock::time_point(Clock::duration(since));
}

bool AnswerWatch::end_overdue() {
  if (overdue_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  if (peers_) peers_->changed();
  return true;
}

void AnswerWatch::connect_ended() {
  if (peers_) peers_->changed();
}

bool AnswerWatch::mark_slow(bool slow, Clock::time_point now) {
  // Under the lock, so that two choices that decided alike change it once,
  // and the mark is published last: whoever reads it set reads the answers
  // since and the time it was set aside.
  std::lock_guard lock(times_mutex_);
  if (slow_.load(std::memory_order_relaxed) == slow) return false;
  if (slow) {
    trickle_at_.store(now.time_since_epoch().count(), std::memory_order_release);
    set_aside_at_.store(now.time_since_epoch().count(), std::memory_order_release);
  } else {
    serving_since_.store(now.time_since_epoch().count(), std::memory_order_release);
  }
  // Either way the answers so far were judged: those that set it aside must
  // not bring it back, nor the late ones it gave while set aside set it
  // aside again the moment it is taken back.
  recent_count_.store(0, std::memory_order_release);
  recent_next_.store(0, std::memory_order_relaxed);
  long_count_.store(0, std::memory_order_release);
  long_next_.store(0, std::memory_order_relaxed);
  answered_.store(0, std::memory_order_relaxed);
  taken_back_.store(!slow, std::memory_order_release);
  slow_.store(slow, std::memory_order_release);
  return true;
}

bool AnswerWatch::take_trickle(Clock::time_point now, std::chrono::nanoseconds every) {
  Clock::rep last = trickle_at_.load(std::memory_order_acquire);
  const Clock::rep at = now.time_since_epoch().count();
  const auto period = std::chrono::duration_cast<Clock::duration>(every).count();
  // Only one of the callers that find it due takes it.
  while (at - last >= period) {
    if (trickle_at_.compare_exchange_weak(last, at, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void AnswerWatch::watch(const asio::any_io_executor& executor, Clock::time_point due, std::weak_ptr<Watched> watched) {
  {
    std::lock_guard lock(task_mutex_);
    if (!task_) {
      task_ = std::make_unique<Task>();
      task_->handle = support::create_abort_on_drop_future(executor, keep_answer_deadlines(deadlines_, clock_));
    }
  }
  bool earlier = false;
  {
    std::lock_guard lock(deadlines_->mutex);
    deadlines_->insert(Deadlines::Entry{due, std::move(watched)});
    if (due < deadlines_->armed) {
      deadlines_->arm(due);
      earlier = true;
    }
  }
  if (earlier) deadlines_->wake.notify_one();
}

}  // namespace quillon::provider
