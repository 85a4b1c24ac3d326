#include "link/tls_stream.hpp"

#include "log/log.hpp"
#include "support/async/cluster_context_executor.hpp"
#include "support/async/task.hpp"
#include "support/fork_descriptors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

namespace quillon::link::detail {

// The strand is made over the runtime's executor, not over the creating
// task's strand: the tasks that later share it must not queue behind that one.
TlsByteStream::TlsByteStream(const asio::any_io_executor& executor, asio::ssl::context context)
    : strand_(support::make_task_strand(executor)), context_(std::move(context)), session_(strand_, context_) {}

TlsByteStream::~TlsByteStream() {
  forget_socket_for_fork();
  if (watch_fd_ >= 0) {
    // Closed by the watch's own destructor, after this.
    support::fork_descriptors::remove(watch_fd_);
    note_descriptor_closing(session_.owner(), watch_fd_);
  }
  close_host_set();
}

namespace {
// Adds the socket to `set` as an exclusive waiter: of the sets that hold it
// so, an arrival wakes the first that has a thread asleep in it, and only
// those before it. A kernel without exclusive waiters wakes every set: hosts
// then cost the runtime a wake-up per reply, but every byte is still read.
bool add_socket(int set, int socket) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;
  event.data.fd = socket;
  if (::epoll_ctl(set, EPOLL_CTL_ADD, socket, &event) == 0) return true;
  event.events = EPOLLIN;
  return ::epoll_ctl(set, EPOLL_CTL_ADD, socket, &event) == 0;
}
}  // namespace

bool TlsByteStream::prepare_host_reading(std::function<void(bool fired)> watch_ended) {
  std::lock_guard lock(session_mutex_);
  if (closed()) return false;
  if (host_set_ >= 0) return true;
  const int socket = session_.descriptor();
  const std::uint64_t owner = session_.owner();
  const int host_set = ::epoll_create1(EPOLL_CLOEXEC);
  if (host_set < 0) return false;
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int watch = ::epoll_create1(EPOLL_CLOEXEC);
  for (const int made : {host_set, wake, watch}) note_descriptor_opened(owner, made);
  const auto close_made = [&] {
    for (const int made : {host_set, wake, watch}) {
      if (made < 0) continue;
      note_descriptor_closing(owner, made);
      ::close(made);
    }
  };
  if (wake < 0 || watch < 0) {
    close_made();
    return false;
  }
  epoll_event wake_event{};
  wake_event.events = EPOLLIN;
  wake_event.data.fd = wake;
  // The host's set first: the order of the sets on the socket is the order
  // in which an arrival looks for a sleeper.
  boost::system::error_code error;
  note_descriptor_use(owner, socket, DescriptorUse::SetChange);
  if (!add_socket(host_set, socket) || ::epoll_ctl(host_set, EPOLL_CTL_ADD, wake, &wake_event) != 0 ||
      !add_socket(watch, socket)) {
    close_made();
    return false;
  }
  watch_.emplace(strand_);
  watch_->assign(watch, error);
  if (error) {
    close_made();
    watch_.reset();
    return false;
  }
  // Named to the fork handlers, which close a forked child's copies.
  {
    std::lock_guard holds(hold_mutex_);
    host_set_ = host_set;
    host_wake_ = wake;
  }
  watch_fd_ = watch;
  support::fork_descriptors::add(host_set_);
  support::fork_descriptors::add(host_wake_);
  support::fork_descriptors::add(watch_fd_);
  watch_ended_ = std::move(watch_ended);
  return true;
}

void TlsByteStream::arm_watch() {
  std::lock_guard lock(session_mutex_);
  if (!watch_ || !watch_->is_open()) {
    // Closed with the stream: told as a wait the close ended would be, so
    // that the role does not count on a watch that never ends.
    if (watch_) asio::post(strand_, [ended = watch_ended_] { ended(false); });
    return;
  }
  // Asio re-arms the set in the reactor for the wait, and the kernel looks at
  // it then: bytes already there end the wait at once.
  note_descriptor_use(session_.owner(), watch_fd_, DescriptorUse::Wait);
  watch_->async_wait(asio::posix::descriptor_base::wait_read,
                     [ended = watch_ended_](boost::system::error_code waited) { ended(!waited); });
}

void TlsByteStream::place_watch(const std::atomic<bool>& out) {
  int refused = 0;
  {
    std::lock_guard lock(session_mutex_);
    if (closed() || watch_fd_ < 0) return;
    const bool take_out = out.load();
    if (take_out == watch_out_) return;
    const int socket = session_.descriptor();
    note_descriptor_use(session_.owner(), watch_fd_, DescriptorUse::SetChange);
    note_descriptor_use(session_.owner(), socket, DescriptorUse::SetChange);
    if (take_out) {
      // Left in when the kernel refuses: arrivals then wake the runtime,
      // which costs wake-ups, not bytes.
      epoll_event unused{};
      if (::epoll_ctl(watch_fd_, EPOLL_CTL_DEL, socket, &unused) == 0) watch_out_ = true;
      return;
    }
    // Behind the host's set again: the kernel adds a socket at the end of
    // its exclusive waiters, and lists it in the set at once when it is
    // readable.
    if (add_socket(watch_fd_, socket)) {
      watch_out_ = false;
      return;
    }
    refused = errno;
  }
  // Nothing would see what arrives while nobody reads: the link ends, its
  // waiters fail, and it is made again.
  log::error("quillon_provider_common::dispatcher::reader",
             "The link's socket could not be watched again (error {}); the link is closed.", refused);
  close();
}

void TlsByteStream::open_socket(const asio::ip::tcp& protocol, boost::system::error_code& error) {
  auto& socket = session_.lowest_layer();
  forget_socket_for_fork();
  boost::system::error_code ignored;
  if (socket.is_open()) {
    note_descriptor_closing(session_.owner(), socket.native_handle());
    socket.close(ignored);
  }
  socket.open(protocol, error);
  if (error) return;
  session_.socket_opened();
  register_socket_for_fork();
}

void TlsByteStream::register_socket_for_fork() {
  if (registered_fd_ >= 0 || !session_.lowest_layer().is_open()) return;
  registered_fd_ = session_.lowest_layer().native_handle();
  support::fork_descriptors::add(registered_fd_);
}

void TlsByteStream::forget_socket_for_fork() {
  if (registered_fd_ < 0) return;
  support::fork_descriptors::remove(registered_fd_);
  registered_fd_ = -1;
}

bool TlsByteStream::caller_on_strand(const asio::any_io_executor& caller) const {
  const asio::any_io_executor* ex = &caller;
  if (const auto* wrapped = ex->target<support::ClusterContextExecutor>()) ex = &wrapped->inner();
  const auto* strand = ex->target<support::TaskStrand>();
  return strand != nullptr && *strand == strand_ && strand_.running_in_this_thread();
}

// Asio's socket must not be cancelled on one thread while another closes it.
asio::awaitable<std::shared_ptr<asio::cancellation_signal>> TlsByteStream::cancellation_on_strand() {
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state caller = co_await asio::this_coro::cancellation_state;
  // Cleared when the coroutine's next operation completes.
  if (asio::cancellation_slot slot = caller.slot(); slot.is_connected()) {
    slot.assign([self = shared_from_this(), weak = std::weak_ptr(signal)](asio::cancellation_type type) {
      asio::post(self->strand_, [self, weak, type] {
        if (auto on_strand = weak.lock()) on_strand->emit(type);
      });
    });
  }
  co_return signal;
}

template <class Token>
auto TlsByteStream::start_wait(asio::socket_base::wait_type type, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [this](auto handler, asio::socket_base::wait_type waited) {
        std::lock_guard lock(session_mutex_);
        if (!closing_) session_.join_reactor();
        note_descriptor_use(session_.owner(), session_.descriptor(), DescriptorUse::Wait);
        session_.lowest_layer().async_wait(waited, std::move(handler));
      },
      token, type);
}

namespace {
// Counts a wait of the stream from before it starts until its coroutine has
// resumed (or was destroyed): the socket never leaves the reactor under it.
class CountedWait {
 public:
  CountedWait(StreamSessionMutex& mutex, int& count) : mutex_(mutex), count_(count) {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  ~CountedWait() {
    std::lock_guard lock(mutex_);
    --count_;
  }
  CountedWait(const CountedWait&) = delete;
  CountedWait& operator=(const CountedWait&) = delete;

 private:
  StreamSessionMutex& mutex_;
  int& count_;
};
}  // namespace

asio::awaitable<boost::system::error_code> TlsByteStream::wait(asio::socket_base::wait_type type,
                                                               asio::cancellation_signal* forwarded) {
  const CountedWait counted(session_mutex_, waits_pending_);
  if (forwarded == nullptr) {
    // A deferred operation is awaited without a coroutine frame of its own.
    auto ready = start_wait(type, asio::as_tuple(asio::deferred));
    auto [error] = co_await std::move(ready);
    co_return error;
  }
  auto [error] = co_await start_wait(
      type, asio::bind_cancellation_slot(forwarded->slot(),
                                         asio::bind_executor(strand_, asio::as_tuple(asio::use_awaitable))));
  co_return error;
}

// Each step of the stream's operations looks at the stream under the session
// lock before it touches the session: an operation whose wait ended as the
// link closed the stream (the wait's end already on its way when the close
// came) ends as the close ends the others, with the cancellation code, and
// never reaches the descriptor, which is closed by then or about to be.
TlsStep TlsByteStream::read_step(std::span<std::uint8_t> buffer, std::size_t& read, boost::system::error_code& error,
                                 bool readable) {
  std::lock_guard lock(session_mutex_);
  if (closed()) {
    error = asio::error::operation_aborted;
    return TlsStep::Failed;
  }
  if (readable) session_.readable();
  const TlsStep step = session_.read(buffer, read, error);
  // What the TLS library had to answer while reading (a key update, a
  // renegotiation) goes out when the socket takes it at once, else with the
  // next write.
  if (step == TlsStep::Done && session_.has_pending_output()) (void)session_.send_pending(error);
  return step;
}

TlsStep TlsByteStream::write_step(std::span<const std::uint8_t> bytes, std::size_t& written,
                                  boost::system::error_code& error) {
  std::lock_guard lock(session_mutex_);
  if (closed()) {
    error = asio::error::operation_aborted;
    return TlsStep::Failed;
  }
  return session_.write(bytes, written, error);
}

TlsFlush TlsByteStream::send_step(boost::system::error_code& error) {
  std::lock_guard lock(session_mutex_);
  if (closed()) {
    error = asio::error::operation_aborted;
    return TlsFlush::Failed;
  }
  return session_.send_pending(error);
}

asio::awaitable<boost::system::error_code> TlsByteStream::flush(asio::cancellation_signal* forwarded) {
  for (;;) {
    boost::system::error_code error;
    const TlsFlush flushed = send_step(error);
    if (flushed == TlsFlush::Sent) co_return boost::system::error_code{};
    if (flushed == TlsFlush::Failed) co_return error;
    error = co_await wait(asio::socket_base::wait_write, forwarded);
    if (error) co_return error;
  }
}

asio::awaitable<std::expected<std::size_t, IoError>> TlsByteStream::read_some(std::span<std::uint8_t> buffer) {
  auto self = shared_from_this();
  std::shared_ptr<asio::cancellation_signal> forwarded;
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  if (!caller_on_strand(caller)) {
    co_await asio::post(asio::bind_executor(strand_, asio::use_awaitable));
    forwarded = co_await cancellation_on_strand();
  }
  bool open = false;
  bool wait_first = false;
  {
    std::lock_guard lock(session_mutex_);
    open = !closed();
    wait_first = session_.must_wait_to_read();
  }
  if (!open) co_return std::unexpected(io_error_from(asio::error::operation_aborted));
  if (buffer.empty()) co_return 0;
  // A read that found too little waits for the reactor before it tries
  // again, whatever part of a record the session holds.
  for (;;) {
    if (wait_first) {
      boost::system::error_code waited;
      if (forwarded == nullptr) {
        // Inline, not through `wait`: the reader's every reply passes here.
        const CountedWait counted(session_mutex_, waits_pending_);
        auto ready = start_wait(asio::socket_base::wait_read, asio::as_tuple(asio::deferred));
        std::tie(waited) = co_await std::move(ready);
      } else {
        waited = co_await wait(asio::socket_base::wait_read, forwarded.get());
      }
      if (waited) co_return std::unexpected(io_error_from(waited));
    }
    boost::system::error_code error;
    std::size_t n = 0;
    const TlsStep step = read_step(buffer, n, error, wait_first);
    if (step == TlsStep::Done) co_return n;
    if (step == TlsStep::Failed) co_return std::unexpected(io_error_from(error));
    if (step == TlsStep::WantWrite) {
      error = co_await flush(forwarded.get());
      if (error) co_return std::unexpected(io_error_from(error));
    }
    // WantRead: the last receive left the socket empty.
    wait_first = step == TlsStep::WantRead;
  }
}

asio::awaitable<WriteOutcome> TlsByteStream::write_all(std::span<const std::uint8_t> bytes) {
  auto self = shared_from_this();
  std::shared_ptr<asio::cancellation_signal> forwarded;
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  if (!caller_on_strand(caller)) {
    co_await asio::post(asio::bind_executor(strand_, asio::use_awaitable));
    forwarded = co_await cancellation_on_strand();
  }
  bool open = false;
  {
    std::lock_guard lock(session_mutex_);
    open = !closed();
  }
  if (!open) co_return WriteOutcome{0, io_error_from(asio::error::operation_aborted)};
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    boost::system::error_code error;
    std::size_t n = 0;
    const TlsStep step = write_step(bytes.subspan(taken), n, error);
    if (step == TlsStep::Failed) co_return WriteOutcome{taken, io_error_from(error)};
    taken += n;
    if (step == TlsStep::Done && n == 0) {
      co_return WriteOutcome{taken, IoError{IoErrorKind::WriteZero, std::nullopt, "failed to write whole buffer"}};
    }
    if (step == TlsStep::WantWrite || step == TlsStep::WantRead) {
      // The session's records first; then, for a handshake the peer started,
      // what it answers.
      error = co_await flush(forwarded.get());
      if (!error && step == TlsStep::WantRead) {
        error = co_await wait(asio::socket_base::wait_read, forwarded.get());
        if (!error) {
          std::lock_guard lock(session_mutex_);
          if (!closed()) session_.readable();
        }
      }
      if (error) co_return WriteOutcome{taken, io_error_from(error)};
    }
  }
  // Every record of the write in one send, made now: when the socket has room
  // nothing is left for the reactor to complete. That send is tried here, so
  // that only a socket without room costs a flush step (its frame and its
  // resumption); the step then waits first, as its own loop would.
  boost::system::error_code error;
  const TlsFlush flushed = send_step(error);
  if (flushed == TlsFlush::Failed) co_return WriteOutcome{taken, io_error_from(error)};
  if (flushed == TlsFlush::Blocked) {
    error = co_await wait(asio::socket_base::wait_write, forwarded.get());
    if (!error) error = co_await flush(forwarded.get());
    if (error) co_return WriteOutcome{taken, io_error_from(error)};
  }
  co_return WriteOutcome{taken, std::nullopt};
}

std::optional<WriteNow> TlsByteStream::write_now(std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(session_mutex_);
  if (closed()) return WriteNow{0, false, io_error_from(asio::error::operation_aborted)};
  WriteNow outcome;
  boost::system::error_code error;
  while (outcome.taken < bytes.size()) {
    std::size_t n = 0;
    const TlsStep step = session_.write(bytes.subspan(outcome.taken), n, error);
    if (step == TlsStep::Failed) {
      outcome.error = io_error_from(error);
      return outcome;
    }
    outcome.taken += n;
    if (step == TlsStep::Done && n == 0) {
      outcome.error = IoError{IoErrorKind::WriteZero, std::nullopt, "failed to write whole buffer"};
      return outcome;
    }
    // A handshake the peer started needs its answer read: a wait's work.
    if (step == TlsStep::WantRead) return outcome;
    if (step == TlsStep::WantWrite) {
      const TlsFlush flushed = session_.send_pending(error);
      if (flushed == TlsFlush::Failed) {
        outcome.error = io_error_from(error);
        return outcome;
      }
      if (flushed == TlsFlush::Blocked) return outcome;
    }
  }
  // Every record of the write in one send, made with the session's lock
  // let go: a leader's receive does not wait for it.
  TlsSession::TakenRecords records = session_.take_records();
  lock.unlock();
  switch (records.send(error)) {
    case TlsFlush::Sent: outcome.done = true; break;
    case TlsFlush::Blocked: break;
    case TlsFlush::Failed: outcome.error = io_error_from(error); break;
  }
  return outcome;
}

void TlsByteStream::close() {
  asio::post(strand_, [self = shared_from_this()] {
    std::lock_guard lock(self->session_mutex_);
    self->closing_ = true;
    self->forget_socket_for_fork();
    if (self->watch_) {
      support::fork_descriptors::remove(self->watch_fd_);
      if (self->watch_fd_ >= 0) note_descriptor_closing(self->session_.owner(), self->watch_fd_);
      self->watch_fd_ = -1;
      boost::system::error_code ignored;
      self->watch_->close(ignored);
    }
    // Ends a host's wait on it at once; the descriptor itself (and the
    // host's set) is closed by the last thread holding it.
    if (const int descriptor = self->session_.descriptor(); descriptor >= 0) {
      note_descriptor_use(self->session_.owner(), descriptor, DescriptorUse::Shutdown);
      ::shutdown(descriptor, SHUT_RDWR);
    }
    bool held = false;
    {
      std::lock_guard holds(self->hold_mutex_);
      self->holds_closed_ = true;
      held = self->host_holds_ != 0;
    }
    if (!held) self->close_descriptors();
  });
}

// Under the session lock, once no host holds the descriptors.
void TlsByteStream::close_descriptors() {
  session_.close_descriptor();
  close_host_set();
}

// With no host holding the set: a host's wakers write the wake-up only
// while it sleeps there, and it waits for their writes before it lets go.
void TlsByteStream::close_host_set() {
  if (host_set_ < 0) return;
  support::fork_descriptors::remove(host_set_);
  support::fork_descriptors::remove(host_wake_);
  note_descriptor_closing(session_.owner(), host_set_);
  note_descriptor_closing(session_.owner(), host_wake_);
  ::close(host_set_);
  ::close(host_wake_);
  host_set_ = -1;
  host_wake_ = -1;
}

// Under a lock of their own, not the session's: a leader takes them as it
// starts and ends, while the writer may be sealing.
TlsByteStream::HostWaitSet TlsByteStream::hold_for_host() {
  std::lock_guard holds(hold_mutex_);
  if (holds_closed_ || host_set_ < 0) return {};
  note_descriptor_use(session_.owner(), host_set_, DescriptorUse::Hold);
  note_descriptor_use(session_.owner(), host_wake_, DescriptorUse::Hold);
  ++host_holds_;
  return {host_set_, host_wake_};
}

void TlsByteStream::let_go_descriptor() {
  bool last = false;
  {
    std::lock_guard holds(hold_mutex_);
    last = --host_holds_ == 0 && holds_closed_;
  }
  if (!last) return;
  std::lock_guard lock(session_mutex_);
  close_descriptors();
}

std::expected<HostReadableStream::ReadNow, IoError> TlsByteStream::read_now(std::span<std::uint8_t> buffer,
                                                                            bool readable) {
  std::lock_guard lock(session_mutex_);
  // Closed here: the same failure a pending read of the runtime meets.
  if (closed()) return std::unexpected(io_error_from(asio::error::operation_aborted));
  if (readable) session_.readable();
  const auto now = [this](std::size_t n) { return ReadNow{n, link::holds_bytes(session_.bytes())}; };
  for (int step_count = 0; step_count < 2; ++step_count) {
    if (session_.must_wait_to_read()) return now(0);
    boost::system::error_code error;
    std::size_t n = 0;
    const TlsStep step = session_.read(buffer, n, error);
    if (step == TlsStep::Done) {
      if (session_.has_pending_output()) (void)session_.send_pending(error);
      return now(n);
    }
    if (step == TlsStep::Failed) return std::unexpected(io_error_from(error));
    if (step == TlsStep::WantRead) return now(0);
    // The records the read had to answer go first; then the read again.
    if (session_.send_pending(error) == TlsFlush::Failed) return std::unexpected(io_error_from(error));
  }
  return now(0);
}

bool TlsByteStream::holds_bytes() {
  std::lock_guard lock(session_mutex_);
  return link::holds_bytes(session_.bytes());
}

bool TlsByteStream::leave_reactor() {
  std::lock_guard lock(session_mutex_);
  if (closing_ || waits_pending_ > 0) return false;
  return session_.leave_reactor();
}

}  // namespace quillon::link::detail
