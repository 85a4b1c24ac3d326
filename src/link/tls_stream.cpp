#include "link/tls_stream.hpp"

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
#include <sys/socket.h>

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
std::unique_lock<StreamSessionMutex> TlsByteStream::lock_open(boost::system::error_code& error) {
  std::unique_lock lock(session_mutex_);
  if (!closed()) return lock;
  lock.unlock();
  error = asio::error::operation_aborted;
  return lock;
}

TlsStep TlsByteStream::read_step(std::span<std::uint8_t> buffer, std::size_t& read, boost::system::error_code& error,
                                 bool readable) {
  const auto open = lock_open(error);
  if (!open) return TlsStep::Failed;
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
  const auto open = lock_open(error);
  if (!open) return TlsStep::Failed;
  return session_.write(bytes, written, error);
}

TlsFlush TlsByteStream::send_step(boost::system::error_code& error) {
  const auto open = lock_open(error);
  if (!open) return TlsFlush::Failed;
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
  bool wait_first = false;
  boost::system::error_code closed_error;
  if (auto open = lock_open(closed_error); open) wait_first = session_.must_wait_to_read();
  if (closed_error) co_return std::unexpected(io_error_from(closed_error));
  if (buffer.empty()) co_return 0;
  // A read that found too little waits for the reactor before it tries
  // again, whatever part of a record the session holds.
  for (;;) {
    if (wait_first) {
      if (about_to_wait_) about_to_wait_();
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
  boost::system::error_code closed_error;
  (void)lock_open(closed_error);
  if (closed_error) co_return WriteOutcome{0, io_error_from(closed_error)};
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
          if (const auto open = lock_open(closed_error); open) session_.readable();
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
  boost::system::error_code error;
  std::unique_lock lock = lock_open(error);
  if (!lock) return WriteNow{0, false, io_error_from(error)};
  WriteNow outcome;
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

}  // namespace quillon::link::detail
