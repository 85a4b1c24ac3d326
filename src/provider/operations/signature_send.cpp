#include "provider/operations/signature_send.hpp"

#include "log/log.hpp"
#include "provider/answer_watch.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_binding.hpp"
#include "provider/keys/key_host.hpp"
#include "support/async/notify.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/task.hpp"
#include "support/zeroize_on_drop_box.hpp"
#include "wire/firmware_error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::provider::operations {

namespace {

std::int64_t whole_milliseconds(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// Whether a reply is what the request asked for, which no other attempt's
// answer could better.
bool reply_wins_race(const wire::HsmResponse& reply, RaceWinner winner) {
  const auto status = wire::from_u32_to_firmware_error(reply.header().status);
  if (winner == RaceWinner::Signature) return status.has_value();
  return !status && status.error().kind() == wire::FirmwareErrorKind::InvalidLength;
}

// Whether a failed send can bring no answer any more, while its HSM may
// sign the signature once connected again: its link was lost, or the HSM had
// been connected again before it went, so that the request, built for the
// link before, was refused unsent.
bool no_answer_can_come(const SendResult& outcome) {
  return outcome.error().is<HsmConnectionError::E2eSessionHandleMismatch>() ||
         should_retry(outcome) == RetryReason::ConnectionLost;
}

class SignatureRace;

// Where the signature stands with the HSM it was sent to first, and with the
// one it went elsewhere to: each decides whether it may go (once more)
// elsewhere.
enum class HsmStanding : std::uint8_t {
  None,     // not sent there (the hedge only: nothing went elsewhere yet)
  Awaited,  // within its answer wait, or failed in a way that is no reason to look elsewhere
  Stuck,    // past its answer wait: another holder may sign
  // The look for another holder was taken: it is under way or found one, or
  // it found none and nothing more is awaited of this send (it failed), or
  // the send had a partner from the start.
  Rerouted,
  // Past its answer wait, and the look for another holder found none (every
  // other holder suspected, or not connected, for a moment): it looks again
  // as soon as one may take it (AnswerPeers: a suspicion ended, a connect
  // ended), rather than waiting for its HSM's verdict.
  Unrelieved,
  Refused,  // it answered with a refusal: nothing is held by it and nothing more goes elsewhere
  // Its link lost within its answer wait: no answer can come from there, and it
  // goes again in this send's place to a holder of the key, its HSM among
  // them once connected again. An outage is no HSM's silence: it takes none
  // of the looks elsewhere, only time within the request's limit.
  Lost,
};

// Which send of the signature an attempt is: to its first HSM, to the HSM it
// went elsewhere to when that one was stuck, or once more when that one was
// stuck too (whose silence sends nothing further). A send again after a lost
// link keeps the role of the one it replaces.
enum class AttemptRole : std::uint8_t { First, Hedge, LastHedge };
inline constexpr std::size_t kAttemptRoles = 3;

// The latest send of one role: where it stands, the HSM it went to, and
// whether that HSM may still answer it (or refused it): not once its link
// was lost, which leaves the HSM free to be sent the signature again.
struct RoleSlot {
  HsmStanding standing = HsmStanding::None;
  std::shared_ptr<HsmConnection> sent_to;
  bool held = false;
  // It failed: nothing more comes of it, and no holder is awaited to
  // relieve it.
  bool failed = false;
};

// One send of the signature to one HSM: the watch's deadline and the task
// that awaits the answer share it. The race outlives it: the first attempt
// is part of the race, another holds it (`keeps`).
//
// Its HSM's answer is timed from when the link handed the request to its
// writer: a host thread kept from running between making the attempt and
// sending it (a starved host runs some of its threads and not others) is the
// host's lateness, not the HSM's. Until then the attempt is owed and watched
// from its making, so that one not yet sent when its wait comes is watched
// again rather than forgotten.
class SignatureAttempt final : public AnswerWatch::Watched, public wire::RequestWritten {
 public:
  SignatureAttempt(SignatureRace& race, std::shared_ptr<SignatureRace> keeps, std::shared_ptr<HsmConnection> connection,
                   AttemptRole role)
      : race_(race),
        keeps_(std::move(keeps)),
        connection_(std::move(connection)),
        watch_(connection_->answer_watch()),
        started_(watch_->clock().now()),
        role_(role) {}
  SignatureAttempt(const SignatureAttempt&) = delete;
  SignatureAttempt& operator=(const SignatureAttempt&) = delete;

  // From its sending until it ends, its HSM owes it an answer; its task
  // runs on `executor`.
  void owe(const asio::any_io_executor& executor, std::weak_ptr<SignatureAttempt> self) {
    executor_ = executor;
    self_ = std::move(self);
    watch_->owe(owed_, started_);
  }
  // On the sending thread, as the link takes the request (again, when the
  // HSM answered busy and it is sent anew): the answer is awaited from now.
  void written() noexcept override {
    const auto now = watch_->clock().now();
    written_at_.store(now.time_since_epoch().count(), std::memory_order_release);
    watch_->owe_from(owed_, now);
  }
  void overdue() override;
  // The HSM's cryptographic link, on which the signature went.
  std::shared_ptr<link::ReaderCatchUp> link_reader() override { return connection_->cryptographic_reader_now(); }
  // On the attempt's own executor, behind the answer the reader handed its
  // task, if it was one: that answer ends the attempt first.
  void overdue_once_read(std::shared_ptr<AnswerWatch::Watched> self) override {
    asio::post(executor_, [self = std::move(self)] { self->overdue(); });
  }
  void end(SendResult outcome);

  const std::shared_ptr<HsmConnection>& connection() const { return connection_; }
  const std::shared_ptr<AnswerWatch>& watch() const { return watch_; }
  AnswerWatch::Clock::time_point started() const { return started_; }
  // When the link last took the request, if it has.
  std::optional<AnswerWatch::Clock::time_point> written_at() const {
    const auto at = written_at_.load(std::memory_order_acquire);
    if (at == kNotWritten) return std::nullopt;
    return AnswerWatch::Clock::time_point(AnswerWatch::Clock::duration(at));
  }
  // Since when its HSM has had the request: the link's taking it, or its
  // making while it has not.
  AnswerWatch::Clock::time_point awaited_since() const { return written_at().value_or(started_); }

 private:
  static constexpr AnswerWatch::Clock::rep kNotWritten = std::numeric_limits<AnswerWatch::Clock::rep>::min();
  // The race's slot of this attempt's role, under the race's mutex.
  RoleSlot& race_slot() const;

  enum class Phase : std::uint8_t {
    Awaited,  // sent, within its answer wait
    Overdue,  // past its answer wait: its end ends its part in the HSM's suspicion
    // Past its answer wait, which the host's absence filled: no part in any
    // suspicion.
    OverdueForTheHost,
    Ended,  // answered or failed: its watch's deadline, should it still come, is no news
  };

  SignatureRace& race_;
  std::shared_ptr<SignatureRace> keeps_;
  std::shared_ptr<HsmConnection> connection_;
  std::shared_ptr<AnswerWatch> watch_;
  AnswerWatch::Clock::time_point started_;
  AttemptRole role_;
  asio::any_io_executor executor_;        // set before it is watched
  std::weak_ptr<SignatureAttempt> self_;  // likewise: watched again when it was written late
  std::atomic<AnswerWatch::Clock::rep> written_at_{kNotWritten};
  Phase phase_ = Phase::Awaited;  // under the race's mutex
  // After `watch_`, which it is owed on: destroyed first.
  AnswerWatch::Owed owed_;
};

// The answer the waiting signature takes once the race is decided: the
// winner, else the first refusal that came, else the first attempt's
// failure, else the other attempt's. Each attempt offers what it ended with,
// so once the first attempt has ended there is an answer to take.
class RaceAnswer {
 public:
  // Ranked: an offer is kept only above the answer held, so the first of
  // equals stays (two refusals, or the failures of the two attempts that
  // went elsewhere).
  enum class Rank : std::uint8_t { None, OtherFailure, FirstFailure, Refusal, Winner };

  bool won() const { return rank_ == Rank::Winner; }
  bool holds_refusal() const { return rank_ == Rank::Refusal; }
  // Stays once the winner is taken, for the answers that come after it.
  const std::shared_ptr<HsmConnection>& won_by() const { return won_by_; }

  void offer(Rank rank, SignatureReply reply) {
    if (rank <= rank_) {
      if (reply.outcome) support::wipe_and_free(reply.outcome->payload_mut());
      return;
    }
    if (held_ && held_->outcome) support::wipe_and_free(held_->outcome->payload_mut());
    if (rank == Rank::Winner) won_by_ = reply.connection;
    rank_ = rank;
    held_.emplace(std::move(reply));
  }

  // Once decided: a winner came, or nothing runs any more and at least the
  // first attempt has ended, having offered its answer.
  SignatureReply take() {
    SignatureReply taken = std::move(*held_);
    held_.reset();
    return taken;
  }

 private:
  Rank rank_ = Rank::None;
  std::optional<SignatureReply> held_;  // set whenever rank_ is above None, until taken
  std::shared_ptr<HsmConnection> won_by_;
};

// What the waiting signature and its attempts share.
class SignatureRace {
 public:
  SignatureRace(wire::HsmRequest request_for_first, std::shared_ptr<HsmConnection> first_connection,
                RaceWinner wins_with)
      : first(*this, nullptr, std::move(first_connection), AttemptRole::First),
        request(told_by(std::move(request_for_first), first)),
        winning(wins_with) {
    // Before anyone else sees the race.
    slot(AttemptRole::First) = RoleSlot{HsmStanding::Awaited, first.connection(), true};
  }

  // Part of the race, so that a signature costs one block for both. Made
  // before the request, which tells it of its writing; it touches nothing
  // else of the race as it is made.
  SignatureAttempt first;
  // The first HSM's request; only read once sent.
  const wire::HsmRequest request;
  const RaceWinner winning;

  std::mutex mutex;
  // Under the mutex.
  RaceAnswer answer;
  std::array<RoleSlot, kAttemptRoles> slots;
  unsigned running = 0;  // attempts started and not yet ended

  support::Notify wake;
  // The waiting signature's alone: the pool's count of changes
  // (AnswerPeers::changes) as its latest look for another holder began.
  std::uint64_t changes_seen = 0;

  RoleSlot& slot(AttemptRole role) { return slots[static_cast<std::size_t>(role)]; }
  static wire::HsmRequest told_by(wire::HsmRequest request, SignatureAttempt& attempt) {
    request.tell_when_written(&attempt);
    return request;
  }
  // Whether an HSM equivalent to `connection` may still answer the
  // signature, or refused it; under the mutex.
  bool holds(const HsmConnection& connection) const;
  // Whether the signature may still be sent again after a lost link: its
  // request's time limit, counted on the answer clock from its first send,
  // has not passed.
  bool within_limit() const {
    return first.watch()->clock().now() - first.started() < first.connection()->request_timeout();
  }
};

RoleSlot& SignatureAttempt::race_slot() const {
  return race_.slot(role_);
}

// Whether the send of `role` was taken for its HSM's silence (past its
// answer wait, and the look for another holder taken, due, or waiting for
// one) while no send of the next role went out to relieve it; under the
// race's mutex. The last role's silence sends nothing further, so it is
// never unrelieved.
bool unrelieved_silence(SignatureRace& race, AttemptRole role) {
  const HsmStanding standing = race.slot(role).standing;
  if (standing != HsmStanding::Stuck && standing != HsmStanding::Rerouted && standing != HsmStanding::Unrelieved) {
    return false;
  }
  if (role == AttemptRole::LastHedge) return false;
  const AttemptRole next = role == AttemptRole::First ? AttemptRole::Hedge : AttemptRole::LastHedge;
  return race.slot(next).standing == HsmStanding::None;
}

void SignatureAttempt::overdue() {
  const std::optional<AnswerWatch::Clock::time_point> written = written_at();
  const auto now = watch_->clock().now();
  if (!written) {
    // Not yet on the link: the host thread that made it has not run to send
    // it (its thread sends it at once otherwise, and a send that fails first
    // ends the attempt). Nothing is owed by its HSM yet, and a signature
    // sent elsewhere would wait for the same thread: it is judged again a
    // wait later, or a wait after its sending.
    log::debug(kSignatureSendTarget, "A signature for HSM {} was not yet sent {}ms after it was made",
               connection_->to_string(), whole_milliseconds(now - started_));
    if (auto self = self_.lock()) watch_->watch(executor_, now + watch_->answer_wait(), std::move(self));
    return;
  }
  if (*written > started_) {
    // Its HSM has had it for less than its answer wait: it is judged once it
    // has had it that long.
    const auto due = *written + watch_->answer_wait();
    if (now < due) {
      if (auto self = self_.lock()) watch_->watch(executor_, due, std::move(self));
      return;
    }
  }
  // Sent before the host was away (stopped, or starved), and still
  // unanswered once the late wake's put-off is over: the wait was the host's
  // as much as the HSM's, whose answer may be unread yet. The signature may
  // go elsewhere, but the HSM is not taken for silent.
  const bool hosts_time = watch_->host_away_since(*written);
  {
    std::lock_guard lock(race_.mutex);
    if (phase_ == Phase::Ended) return;
    phase_ = hosts_time ? Phase::OverdueForTheHost : Phase::Overdue;
    // The last attempt's silence sends nothing further (next_step).
    if (RoleSlot& slot = race_slot(); slot.standing == HsmStanding::Awaited) slot.standing = HsmStanding::Stuck;
  }
  if (hosts_time) {
    log::debug(kSignatureSendTarget, "HSM {} has not answered a signature sent before the host was away, {}ms ago",
               connection_->to_string(), whole_milliseconds(now - *written));
  } else if (watch_->begin_overdue()) {
    log::info(kSignatureSendTarget,
              "HSM {} has left a signature unanswered for {}ms: it gets no new signatures until it answers",
              connection_->to_string(), whole_milliseconds(now - *written));
  }
  race_.wake.notify_one();
}

void SignatureAttempt::end(SendResult outcome) {
  const auto took = watch_->clock().now() - awaited_since();
  const bool answered = outcome.has_value();
  // Any answer shows how long this HSM takes, a race's lost one included; a
  // lost link shows nothing. Recorded before the race is decided, so that
  // the caller's next choice reads it.
  if (answered) watch_->record_reply_time(took);
  // After the answer is recorded, so that a choice between reads the answer
  // or what is owed, never neither. Failed, it owes nothing either: the time
  // its link took to fail is no answer's.
  watch_->settle(owed_);
  // The failure as it came, for the line below: the outcome goes to the race
  // first, and a failure moved out of it leaves its boxed cause behind (a
  // timed-out request would be told as an empty error).
  std::optional<HsmConnectionError> failure;
  if (!answered) failure = outcome.error();
  bool was_overdue = false;
  bool refused = false;
  std::shared_ptr<HsmConnection> winner;
  {
    std::lock_guard lock(race_.mutex);
    was_overdue = phase_ == Phase::Overdue;
    phase_ = Phase::Ended;
    --race_.running;
    if (race_.answer.won()) {
      winner = race_.answer.won_by();
    } else if (outcome && reply_wins_race(*outcome, race_.winning)) {
      race_.answer.offer(RaceAnswer::Rank::Winner, SignatureReply{std::move(outcome), connection_});
    } else if (outcome) {
      // A refusal is this HSM's answer, not the cluster's while another
      // attempt may still sign; the first to come is kept for when none does.
      race_slot().standing = HsmStanding::Refused;
      refused = race_.running > 0;
      race_.answer.offer(RaceAnswer::Rank::Refusal, SignatureReply{std::move(outcome), connection_});
    } else {
      RoleSlot& slot = race_slot();
      slot.failed = true;
      if (no_answer_can_come(outcome)) {
        // Lost within its answer wait: it goes again in its own role, its
        // HSM among the candidates once connected again. One past its wait
        // was its HSM's silence first, and stays so while a send of the next
        // role relieves it: it goes elsewhere, or was relieved already, as a
        // silent HSM's send does. One that nothing relieved, the look for
        // another holder having found none (its own HSM the only one usable,
        // the others going down with it), goes again as a lost one does:
        // no answer can come from it, and nothing else was sent.
        slot.held = false;
        if (slot.standing == HsmStanding::Awaited || unrelieved_silence(race_, role_)) {
          slot.standing = HsmStanding::Lost;
        }
      }
      // Failed otherwise, it waits for no other holder: its failure is the
      // answer once nothing else runs.
      if (slot.standing == HsmStanding::Unrelieved) slot.standing = HsmStanding::Rerouted;
      race_.answer.offer(role_ == AttemptRole::First ? RaceAnswer::Rank::FirstFailure : RaceAnswer::Rank::OtherFailure,
                         SignatureReply{std::move(outcome), connection_});
    }
  }
  if (winner) {
    // Answered elsewhere first: no fault of this HSM, and nothing of its
    // answer is kept.
    if (outcome) support::wipe_and_free(outcome->payload_mut());
    log::debug(kSignatureSendTarget, "A late answer of {} to a signature that {} answered was dropped",
               connection_->to_string(), winner->to_string());
  }
  if (refused) {
    log::debug(kSignatureSendTarget, "HSM {} refused a signature that another attempt may still make",
               connection_->to_string());
  }
  if (was_overdue && watch_->end_overdue()) {
    if (answered) {
      // A request of the trickle can outlive its wait too: the HSM then stays
      // set aside, and gets only its trickle until it is taken back.
      log::info(kSignatureSendTarget, "HSM {} answered after {}ms: it gets signatures again{}",
                connection_->to_string(), whole_milliseconds(took),
                watch_->set_aside_as_slow() ? " once it is no longer set aside as slow" : "");
    } else {
      // Its link failed under it (the keep-alive gave it up, a stop): an HSM
      // so lost gets nothing until it is connected again, so the line says
      // only what became of the signature. A link the stop failed is no
      // news of the HSM's.
      log::log(support::caused_by_stop(*failure) ? log::Level::Debug : log::Level::Info, kSignatureSendTarget,
               "HSM {} did not answer the signature it had left unanswered: it failed after {}ms: {}",
               connection_->to_string(), whole_milliseconds(took), failure->to_string());
    }
  }
  // The waiting signature goes on from here when it runs beside this task.
  race_.wake.notify_one(support::Resume::Here);
}

asio::awaitable<void> run_signature_attempt(std::shared_ptr<SignatureAttempt> attempt,
                                            std::shared_ptr<const wire::HsmRequest> request) {
  // Sent again on its HSM while that HSM answers busy; going elsewhere is
  // the race's to decide.
  auto outcome = co_await attempt->connection()->send(std::move(request), {});
  attempt->end(std::move(outcome));
}

// Sends `request` (owned by the race, or by the attempt) and watches its
// answer wait, in a coroutine beside the waiting signature's.
void start_signature_attempt(const asio::any_io_executor& executor, SignatureRace& race,
                             std::shared_ptr<SignatureAttempt> attempt,
                             std::shared_ptr<const wire::HsmRequest> request) {
  {
    std::lock_guard lock(race.mutex);
    ++race.running;
  }
  const auto due = attempt->started() + attempt->watch()->answer_wait();
  attempt->owe(executor, attempt);
  attempt->watch()->watch(executor, due, attempt);
  // Spawned on the waiting signature's own executor, with nothing to join or
  // stop it by (nobody does): on a host thread the attempt runs there, with
  // no strand, task state or hand-off to a worker of its own, and its frames
  // are recycled by the thread that made them.
  asio::co_spawn(executor, run_signature_attempt(std::move(attempt), std::move(request)), asio::detached);
}

struct OtherHolder {
  std::shared_ptr<HsmConnection> connection;
  std::uint32_t session_handle = 0;
};

// Neither suspected nor set aside as slow.
bool in_good_standing(const HsmConnection& connection) {
  const AnswerWatch& watch = *connection.answer_watch();
  return !watch.suspected() && !watch.set_aside_as_slow();
}

bool same_hsm(const HsmConnection& one, const HsmConnection& other) {
  return &one == &other || one.hsm_info() == other.hsm_info();
}

bool SignatureRace::holds(const HsmConnection& connection) const {
  return std::any_of(slots.begin(), slots.end(), [&](const RoleSlot& slot) {
    return slot.held && slot.sent_to && same_hsm(*slot.sent_to, connection);
  });
}

// Leaves out of `candidates` `excluded` and the HSMs `race` may still take
// an answer from or was refused by, and those not in good standing when
// `good_standing_only`.
void drop_excluded(std::vector<std::shared_ptr<HsmConnection>>& candidates, const HsmConnection* excluded,
                   SignatureRace* race, bool good_standing_only) {
  std::unique_lock<std::mutex> lock;
  if (race != nullptr) lock = std::unique_lock(race->mutex);
  std::erase_if(candidates, [&](const std::shared_ptr<HsmConnection>& candidate) {
    return (excluded != nullptr && same_hsm(*candidate, *excluded)) || (race != nullptr && race->holds(*candidate)) ||
           (good_standing_only && !in_good_standing(*candidate));
  });
}

// The HSMs of `usable` that hold the persistent key, in their order, but for
// `excluded` and those `race` may still take an answer from or was refused by.
asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> holders_among(
    std::vector<std::shared_ptr<HsmConnection>> usable, std::shared_ptr<PersistentHsmKey> key,
    std::shared_ptr<HsmConnection> excluded, std::shared_ptr<SignatureRace> race) {
  auto candidates = co_await get_persistent_key_available_connections(std::move(usable), std::move(key));
  drop_excluded(candidates, excluded.get(), race.get(), false);
  co_return candidates;
}

// Which holders a look for one may end with.
enum class HolderWanted : std::uint8_t {
  // One that answers: a suspected pick is none. A send elsewhere, or a
  // route around a suspected HSM, is for another HSM's answer.
  Answering,
  // Neither suspected nor set aside as slow: the partner of a race.
  InGoodStanding,
  // The balancer's pick, suspected or not: a send again after a lost link
  // or an unsent refusal replaces a send that had no answer to give, and a
  // suspected HSM the balancer picks (every usable holder is) serves it as
  // it serves a fresh request, rather than the signature failing.
  Usable,
};

// One look for a holder: the one found, and the usable HSMs it looked among.
struct HolderLook {
  std::optional<OtherHolder> holder;
  std::vector<std::shared_ptr<HsmConnection>> looked_among;
};

// The balancer's pick among the usable HSMs that hold the persistent key,
// other than `excluded` and those `race` may still take an answer from (or
// was refused by), of those `wanted`, with its cryptographic session
// handle; none when there is no such HSM.
asio::awaitable<HolderLook> look_for_holder(KeyOnHsm key, std::shared_ptr<HsmConnection> excluded,
                                            std::shared_ptr<SignatureRace> race, HolderWanted wanted) {
  const bool good_standing_only = wanted == HolderWanted::InGoodStanding;
  if (!key.key_session || !key.persistent) co_return HolderLook{};
  auto host = key.key_session->provider_connection_arc();
  if (!host) co_return HolderLook{};
  auto usable = co_await (*host)->get_hsm_connections();
  HolderLook look{std::nullopt, usable};
  const auto& binding = key.persistent->binding();
  const std::uint64_t asks_before = binding ? binding->asks_ended() : 0;
  // Their standing is judged after the ask below: holders that are only set
  // aside or suspected are holders, and asking again finds none of them.
  auto candidates = co_await holders_among(usable, key.persistent, excluded, race);
  if (candidates.empty() && binding) {
    // A bound key serves on an HSM once seen to hold it over the HSM's live
    // connection: one that came back after an outage is asked now, as a
    // fresh use of the key asks it when no HSM known to hold the key is
    // usable, rather than left out while it is the only one there is. The
    // ask covers only those not serving by then and due a check, joins one
    // under way, and is none when another caller's ask ended since the
    // holders were read.
    if (binding->asks_ended() == asks_before) {
      co_await ask_due_bound_key_holders(key.persistent, usable, (*host)->key_registry().settings);
    }
    candidates = co_await holders_among(std::move(usable), key.persistent, excluded, race);
  }
  if (good_standing_only) drop_excluded(candidates, nullptr, nullptr, true);
  if (candidates.empty()) co_return look;
  auto chosen = co_await (*host)->choose_hsm_connection(std::move(candidates));
  host->reset();
  // The balancer picks a suspected HSM only when every one is (a send again
  // takes it then); the choice may have set its pick aside.
  if (!chosen || (wanted != HolderWanted::Usable && chosen->answer_watch()->suspected())) co_return look;
  if (good_standing_only && !in_good_standing(*chosen)) co_return look;
  auto session_handle = co_await chosen->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return look;
  look.holder = OtherHolder{std::move(chosen), *session_handle};
  co_return look;
}

// The holder a look finds. A send again that finds none while an HSM it
// looked among has since been lost (the HSMs going down one after another:
// the one chosen lost its session as it was chosen, the one asked for the
// key's half its link as it was asked) learns nothing of the HSMs usable
// now: it looks again, and once none is usable it waits for one as a fresh
// request does, rather than the signature failing while an HSM may come
// back. Each look again follows a loss; what it finds is sent to only within
// the request's limit (send_elsewhere).
asio::awaitable<std::optional<OtherHolder>> other_holder(KeyOnHsm key, std::shared_ptr<HsmConnection> excluded,
                                                         std::shared_ptr<SignatureRace> race,
                                                         HolderWanted wanted = HolderWanted::Answering) {
  for (;;) {
    HolderLook look = co_await look_for_holder(key, excluded, race, wanted);
    if (look.holder || wanted != HolderWanted::Usable) co_return std::move(look.holder);
    const auto lost = std::find_if(look.looked_among.begin(), look.looked_among.end(),
                                   [](const std::shared_ptr<HsmConnection>& c) { return !c->healthy_now(); });
    if (lost == look.looked_among.end()) co_return std::nullopt;
    log::debug(kSignatureSendTarget, "HSM {} was lost while a holder to send a signature again to was looked for",
               (*lost)->to_string());
  }
}

// What the waiting signature does once woken: wait, send elsewhere (a silent
// HSM's send relieved by a send of the next role), send again (a lost link's
// send replaced in its own role), or take the answer.
enum class RaceStep : std::uint8_t { Wait, SendElsewhere, SendAgain, Decided };
struct RaceNext {
  RaceStep step = RaceStep::Wait;
  AttemptRole role = AttemptRole::First;  // of the send to make
};

RaceNext next_step(SignatureRace& race, bool may_go_elsewhere) {
  std::lock_guard lock(race.mutex);
  if (race.answer.won()) return {RaceStep::Decided};
  RoleSlot& first = race.slot(AttemptRole::First);
  RoleSlot& hedge = race.slot(AttemptRole::Hedge);
  // A send that waits for a holder looks again at each wake: one may take
  // it now.
  const auto looks_elsewhere = [](const RoleSlot& slot) {
    return slot.standing == HsmStanding::Stuck || slot.standing == HsmStanding::Unrelieved;
  };
  if (may_go_elsewhere && looks_elsewhere(first)) {
    first.standing = HsmStanding::Rerouted;
    return {RaceStep::SendElsewhere, AttemptRole::Hedge};
  }
  // The HSM it went elsewhere to is silent too, and the first has neither
  // answered nor refused: once more, to an HSM not tried yet, so that two
  // silent HSMs do not hold the signature until their links are declared
  // dead.
  if (may_go_elsewhere && looks_elsewhere(hedge) && first.standing == HsmStanding::Rerouted) {
    hedge.standing = HsmStanding::Rerouted;
    return {RaceStep::SendElsewhere, AttemptRole::LastHedge};
  }
  // A refusal is an HSM's answer: nothing is sent after it. Whether the
  // request's limit allows a send again is judged once a holder is found
  // (send_elsewhere), since finding one may wait for an HSM to come back.
  if (may_go_elsewhere && !race.answer.holds_refusal()) {
    for (std::size_t i = 0; i < kAttemptRoles; ++i) {
      if (race.slots[i].standing != HsmStanding::Lost) continue;
      race.slots[i].standing = HsmStanding::Awaited;
      return {RaceStep::SendAgain, static_cast<AttemptRole>(i)};
    }
  }
  // With nothing running, only the waiting signature could start an attempt.
  return {race.running == 0 ? RaceStep::Decided : RaceStep::Wait};
}

SignatureReply take_decided(SignatureRace& race) {
  std::lock_guard lock(race.mutex);
  return race.answer.take();
}

// The role of the send that a send elsewhere of `next` relieves.
AttemptRole relieved_role(RaceNext next) {
  return next.role == AttemptRole::Hedge ? AttemptRole::First : AttemptRole::Hedge;
}

// The HSM the send of `next` takes the place of: the one it relieves, or the
// one whose link was lost.
std::shared_ptr<HsmConnection> relieved_by(SignatureRace& race, RaceNext next) {
  std::lock_guard lock(race.mutex);
  if (next.step == RaceStep::SendAgain) return race.slot(next.role).sent_to;
  return race.slot(relieved_role(next)).sent_to;
}

// Before a look for another holder: a change among the pool's HSMs from
// now on wakes the signature should the look find none.
void note_changes(SignatureRace& race) {
  if (const auto& peers = race.first.watch()->peers()) race.changes_seen = peers->changes();
}

// The look for a holder to relieve the silent send `next` was for found
// none: that send waits for one, woken at the next change that may have let
// an HSM of the pool take it (at once when one came during the look). Not
// once the race is won or that send has ended (a lost link sends it again
// instead); whether it waits.
bool await_a_holder(const std::shared_ptr<SignatureRace>& race, RaceNext next) {
  {
    std::lock_guard lock(race->mutex);
    RoleSlot& left = race->slot(relieved_role(next));
    if (race->answer.won() || left.standing != HsmStanding::Rerouted || left.failed) return false;
    left.standing = HsmStanding::Unrelieved;
  }
  if (const auto& peers = race->first.watch()->peers()) {
    peers->wake_at_change(std::shared_ptr<support::Notify>(race, &race->wake), race->changes_seen);
  }
  return true;
}

// A signature waiting for a holder: a holder whose link is waiting out its
// connect's back-off (its HSM back from an outage a moment ago) may take it
// now rather than seconds later, as the connect's end wakes the signature.
void hurry_connects(const KeyOnHsm& key) {
  if (!key.key_session) return;
  if (auto host = key.key_session->provider_connection_arc()) (*host)->hurry_connects();
}

// Sends a copy of the first HSM's request to `other` in the role of `next`,
// unless the race was won, or the HSM it would relieve refused, while it was
// being chosen (a refusal is that HSM's answer, and an HSM that answered
// holds nothing). A send again is made unless a refusal came meanwhile or
// the request's limit passed while a holder was awaited. Whether it sent.
bool send_elsewhere(const asio::any_io_executor& executor, const std::shared_ptr<SignatureRace>& race, RaceNext next,
                    OtherHolder other) {
  const bool within_limit = race->within_limit();
  std::shared_ptr<HsmConnection> left;
  {
    std::lock_guard lock(race->mutex);
    RoleSlot& slot = race->slot(next.role);
    if (race->answer.won()) return false;
    if (next.step == RaceStep::SendAgain) {
      if (race->answer.holds_refusal() || !within_limit) return false;
      left = slot.sent_to;
    } else {
      if (race->slot(AttemptRole::First).standing == HsmStanding::Refused) return false;
      if (next.role == AttemptRole::LastHedge && race->slot(AttemptRole::Hedge).standing != HsmStanding::Rerouted) {
        return false;
      }
      left = race->slot(relieved_role(next)).sent_to;
    }
    slot = RoleSlot{HsmStanding::Awaited, other.connection, true};
  }
  auto attempt = std::make_shared<SignatureAttempt>(*race, race, std::move(other.connection), next.role);
  auto copy = std::make_shared<wire::HsmRequest>(race->request);
  copy->set_session_handle(other.session_handle);
  copy->tell_when_written(attempt.get());
  if (next.step == RaceStep::SendAgain) {
    log::info(kSignatureSendTarget, "Signature whose link to {} was lost sent again to {}", left->to_string(),
              attempt->connection()->to_string());
  } else {
    const std::uint64_t total = left->answer_watch()->count_sent_elsewhere();
    log::info(kSignatureSendTarget,
              "Signature left unanswered by {} sent to {} (signatures {} left to another HSM: {})", left->to_string(),
              attempt->connection()->to_string(), left->to_string(), total);
  }
  start_signature_attempt(executor, *race, std::move(attempt), std::move(copy));
  return true;
}

void log_no_holder(SignatureRace& race, RaceNext next) {
  const std::string left = relieved_by(race, next)->to_string();
  if (next.step == RaceStep::SendAgain) {
    log::debug(kSignatureSendTarget, "No HSM to send again a signature whose link to {} was lost", left);
  } else {
    log::debug(kSignatureSendTarget, "No other HSM to send a signature that {} left unanswered", left);
  }
}

// Sends the first HSM's request, and a copy to `partner` from the start: the
// first HSM is set aside as slow, and this is a request of its trickle (or it
// was the only holder the balancer could pick). The copy stands where a
// hedge would, so that the first HSM's silence sends nothing further and the
// partner's sends it once more, to a holder not tried yet.
void start_race(const asio::any_io_executor& executor, const std::shared_ptr<SignatureRace>& race,
                OtherHolder partner) {
  // Before either attempt runs, so no lock is contended.
  {
    std::lock_guard lock(race->mutex);
    race->slot(AttemptRole::First).standing = HsmStanding::Rerouted;
    race->slot(AttemptRole::Hedge) = RoleSlot{HsmStanding::Awaited, partner.connection, true};
  }
  log::info(kSignatureSendTarget, "Signature to {}, set aside as slow, raced with {}",
            race->first.connection()->to_string(), partner.connection->to_string());
  auto partners = std::make_shared<SignatureAttempt>(*race, race, std::move(partner.connection), AttemptRole::Hedge);
  auto copy = std::make_shared<wire::HsmRequest>(race->request);
  copy->set_session_handle(partner.session_handle);
  copy->tell_when_written(partners.get());
  start_signature_attempt(executor, *race, std::shared_ptr<SignatureAttempt>(race, &race->first),
                          std::shared_ptr<const wire::HsmRequest>(race, &race->request));
  start_signature_attempt(executor, *race, std::move(partners), std::move(copy));
}

}  // namespace

asio::awaitable<SignatureReply> send_signature(KeyOnHsm key, wire::HsmRequest request, RequestKind kind,
                                               RaceWinner winner) {
  const bool may_go_elsewhere = kind == RequestKind::Repeatable && key.persistent != nullptr;
  std::shared_ptr<HsmConnection> first = key.connection;
  // One local serves the holder routed to and the one raced with, so the
  // race adds nothing to the frame.
  std::optional<OtherHolder> partner;
  if (may_go_elsewhere && first->answer_watch()->suspected()) {
    partner = co_await other_holder(key, first, nullptr);
    if (partner) {
      log::debug(kSignatureSendTarget, "Signature routed to {} instead of {}, which left one unanswered",
                 partner->connection->to_string(), first->to_string());
      first = std::move(partner->connection);
      request.set_session_handle(partner->session_handle);
      partner.reset();
    }
  } else if (may_go_elsewhere && first->answer_watch()->set_aside_as_slow()) {
    // Its answer is still wanted, to see whether it has recovered, but no
    // caller is to wait for it.
    partner = co_await other_holder(key, first, nullptr, HolderWanted::InGoodStanding);
  }
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<SignatureRace>(std::move(request), std::move(first), winner);
  // The request and the first attempt live as long as the race; the attempt
  // only reads the request.
  if (partner) {
    start_race(executor, race, std::move(*partner));
  } else {
    start_signature_attempt(executor, *race, std::shared_ptr<SignatureAttempt>(race, &race->first),
                            std::shared_ptr<const wire::HsmRequest>(race, &race->request));
  }

  // Every local here is part of the frame, which Asio recycles only while
  // small: what needs no suspension runs in the plain functions above.
  for (;;) {
    co_await race->wake.notified();
    const RaceNext next = next_step(*race, may_go_elsewhere);
    if (next.step == RaceStep::Decided) co_return take_decided(*race);
    if (next.step == RaceStep::Wait) continue;
    const bool elsewhere = next.step == RaceStep::SendElsewhere;
    const HolderWanted wanted = elsewhere ? HolderWanted::Answering : HolderWanted::Usable;
    if (elsewhere) note_changes(*race);
    auto other = co_await other_holder(key, nullptr, race, wanted);
    if (!other) {
      log_no_holder(*race, next);
      // Unless the silent send now waits for a holder, the attempts may have
      // ended meanwhile: look again.
      if (!elsewhere || !await_a_holder(race, next)) {
        race->wake.notify_one();
      } else {
        hurry_connects(key);
      }
      continue;
    }
    // Not sent: a win or a refusal that came meanwhile has woken it
    // already, a limit that passed has not.
    if (!send_elsewhere(executor, race, next, std::move(*other))) race->wake.notify_one();
  }
}

}  // namespace quillon::provider::operations
