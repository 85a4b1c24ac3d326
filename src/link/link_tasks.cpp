#include "link/link_tasks.hpp"

#include "support/async/notify.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/race.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

namespace quillon::link {

namespace {

struct LiveCount {
  std::atomic<std::size_t> live{0};
  // Keeps a wake-up for the moment the count reaches zero.
  support::Notify none_left;

  // The links listed, and once the wind-down began, why every request on
  // them fails. The lock is held only to change or copy these, never across
  // a wait or a request's failure.
  std::mutex links_mutex;
  std::list<ResponseMap::Weak> links;
  std::optional<DispatcherError> wound_down;
};

// One count per execution context. Tasks hold the count itself, not the
// service, so a frame destroyed while the context is torn down still finds it.
class LinkTaskCount final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit LinkTaskCount(asio::execution_context& context) : service(context) {}
  const std::shared_ptr<LiveCount>& count() const { return count_; }

 private:
  void shutdown() override {}
  std::shared_ptr<LiveCount> count_ = std::make_shared<LiveCount>();
};

std::shared_ptr<LiveCount> count_of(const asio::any_io_executor& executor) {
  return asio::use_service<LinkTaskCount>(asio::query(executor, asio::execution::context)).count();
}

// Lives in the task's frame: the task counts until the frame is destroyed,
// however it ends.
class Membership {
 public:
  explicit Membership(std::shared_ptr<LiveCount> count) : count_(std::move(count)) { ++count_->live; }
  Membership(Membership&& other) noexcept = default;
  Membership(const Membership&) = delete;
  Membership& operator=(const Membership&) = delete;
  Membership& operator=(Membership&&) = delete;
  ~Membership() {
    if (count_ && --count_->live == 0) count_->none_left.notify_one();
  }

 private:
  std::shared_ptr<LiveCount> count_;
};

asio::awaitable<void> counted(Membership membership, asio::awaitable<void> task) {
  (void)membership;
  co_await std::move(task);
}

asio::awaitable<bool> woken(support::Notify notify) {
  co_await notify.notified();
  co_return true;
}

}  // namespace

struct detail::LiveLinkEntry {
  LiveLinkEntry(std::shared_ptr<LiveCount> of, std::list<ResponseMap::Weak>::iterator at)
      : count(std::move(of)), place(at) {}
  LiveLinkEntry(const LiveLinkEntry&) = delete;
  LiveLinkEntry& operator=(const LiveLinkEntry&) = delete;
  ~LiveLinkEntry() {
    std::lock_guard lock(count->links_mutex);
    count->links.erase(place);
  }
  std::shared_ptr<LiveCount> count;
  std::list<ResponseMap::Weak>::iterator place;
};

LiveLink::LiveLink(const asio::any_io_executor& executor, const ResponseMap& waiting) {
  std::shared_ptr<LiveCount> count = count_of(executor);
  std::optional<DispatcherError> wound_down;
  {
    std::lock_guard lock(count->links_mutex);
    wound_down = count->wound_down;
    if (!wound_down) {
      const auto place = count->links.insert(count->links.end(), waiting.weak());
      entry_ = std::make_shared<detail::LiveLinkEntry>(std::move(count), place);
    }
  }
  // Made as the runtime ends: nobody would fail what waited on it later.
  if (wound_down) ResponseMap(waiting).close_for_stop(std::move(*wound_down));
}

LiveLink::~LiveLink() = default;
LiveLink::LiveLink(LiveLink&& other) noexcept = default;
LiveLink& LiveLink::operator=(LiveLink&& other) noexcept = default;

std::size_t live_links(const asio::any_io_executor& executor) {
  const std::shared_ptr<LiveCount> count = count_of(executor);
  std::lock_guard lock(count->links_mutex);
  return count->links.size();
}

asio::awaitable<bool> wind_down_links(DispatcherError reason, std::chrono::nanoseconds limit) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Marked first: a request failed below asks, as it resumes, whether the
  // stop failed it.
  support::note_runtime_stop(executor);
  const std::shared_ptr<LiveCount> count = count_of(executor);
  std::vector<ResponseMap> waiting;
  {
    std::lock_guard lock(count->links_mutex);
    count->wound_down = reason;
    // Every map refuses before any waiter is failed: a failed request
    // resumes at once on another thread, and what it lets go must find its
    // link's map closed by the stop, not close it as the link's own end.
    for (const ResponseMap::Weak& link : count->links) {
      if (std::optional<ResponseMap> map = link.lock()) {
        map->stop_accepting();
        waiting.push_back(std::move(*map));
      }
    }
  }
  // Each request so failed resumes on its own executor, later: what it held
  // goes as it ends, a link whose last holder it was with it.
  for (ResponseMap& map : waiting) map.close_for_stop(reason);
  waiting.clear();
  co_return co_await link_tasks_ended(limit);
}

support::AbortOnDropHandle spawn_link_task(const std::shared_ptr<ByteStream>& stream,
                                           const asio::any_io_executor& executor, asio::awaitable<void> task) {
  auto wrapped = counted(Membership(count_of(executor)), std::move(task));
  if (auto strand = stream->strand()) return support::create_abort_on_drop_future(*strand, std::move(wrapped));
  return support::create_abort_on_drop_future(executor, std::move(wrapped));
}

std::size_t live_link_tasks(const asio::any_io_executor& executor) {
  return count_of(executor)->live.load();
}

asio::awaitable<bool> link_tasks_ended(std::chrono::nanoseconds limit) {
  const std::shared_ptr<LiveCount> count = count_of(co_await asio::this_coro::executor);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  for (;;) {
    if (count->live.load() == 0) {
      // Another waiter may have lost the wake-up to this one.
      count->none_left.notify_one();
      co_return true;
    }
    auto waiting = support::with_deadline(woken(count->none_left), deadline);
    const std::optional<bool> wake = co_await std::move(waiting);
    if (!wake) co_return count->live.load() == 0;
  }
}

}  // namespace quillon::link
