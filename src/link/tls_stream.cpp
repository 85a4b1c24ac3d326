#include "link/tls_stream.hpp"

#include "error/inner_error.hpp"
#include "support/async/cluster_context_executor.hpp"
#include "support/async/task.hpp"
#include "support/fork_descriptors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

namespace quillon::link::detail {

// The session's own BIO: reads receive straight from the socket into the TLS
// library's buffer, writes collect the records for `send_pending`.
struct TlsSessionBio {
  static TlsSession* session_of(BIO* bio) { return static_cast<TlsSession*>(BIO_get_data(bio)); }

  static int write(BIO* bio, const char* bytes, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    session_of(bio)->append_output(bytes, size);
    *written = size;
    return 1;
  }

  static int read(BIO* bio, char* out, std::size_t size, std::size_t* received) {
    BIO_clear_retry_flags(bio);
    *received = 0;
    const int got = session_of(bio)->receive(out, size, received);
    if (got < 0) BIO_set_retry_read(bio);
    return got > 0 ? 1 : 0;
  }

  static long control(BIO*, int command, long, void*) {
    // The end of the stream is not reported to the TLS library: the session
    // maps it itself, as Asio's TLS stream did, which never showed the TLS
    // library the transport's end.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static int create(BIO* bio) {
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
  }

  static const BIO_METHOD* method() {
    // Made once and kept for the life of the process.
    static const BIO_METHOD* const made = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "link socket");
      if (m == nullptr) return static_cast<BIO_METHOD*>(nullptr);
      if (BIO_meth_set_write_ex(m, write) != 1 || BIO_meth_set_read_ex(m, read) != 1 ||
          BIO_meth_set_ctrl(m, control) != 1 || BIO_meth_set_create(m, create) != 1) {
        BIO_meth_free(m);
        return static_cast<BIO_METHOD*>(nullptr);
      }
      return m;
    }();
    return made;
  }
};

namespace {
[[noreturn]] void throw_session_failure(const char* what) {
  const boost::system::error_code error(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
  ERR_clear_error();
  throw boost::system::system_error(error, what);
}
}  // namespace

// The session keeps its TLS read and write buffers between records:
// released after each record, as the TLS library does by default, they
// would cost two large allocations and frees per request and reply. The
// memory kept is two record buffers per link. It reads ahead: one receive
// takes every record the socket holds, and the records left over are read
// from the session's buffer without a system call.
TlsSession::TlsSession(const support::TaskStrand& strand, asio::ssl::context& context) : socket_(strand) {
  ssl_ = SSL_new(context.native_handle());
  if (ssl_ == nullptr) throw_session_failure("TLS session");
  const BIO_METHOD* method = TlsSessionBio::method();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl_);
    throw_session_failure("TLS session transport");
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  SSL_set_read_ahead(ssl_, 1);
  SSL_set_connect_state(ssl_);
}

TlsSession::~TlsSession() {
  SSL_free(ssl_);  // frees the BIO
  if (!in_reactor_ && raw_fd_ >= 0) ::close(raw_fd_);
}

bool TlsSession::leave_reactor() {
  if (!in_reactor_) return true;
  if (!socket_.is_open()) return false;
  boost::system::error_code error;
  const asio::ip::tcp protocol = socket_.local_endpoint(error).protocol();
  if (error) return false;
  const int descriptor = socket_.release(error);
  if (error) return false;
  protocol_ = protocol;
  raw_fd_ = descriptor;
  in_reactor_ = false;
  return true;
}

void TlsSession::join_reactor() {
  if (in_reactor_ || raw_fd_ < 0) return;
  boost::system::error_code error;
  socket_.assign(protocol_, raw_fd_, error);
  // Kept out when the reactor refuses it: reads from a host still work, and
  // a wait fails on the closed socket, which ends the link.
  if (error) return;
  raw_fd_ = -1;
  in_reactor_ = true;
}

void TlsSession::close_descriptor() {
  // Not under a send made with the session's lock let go.
  std::lock_guard sending(send_mutex_);
  boost::system::error_code ignored;
  if (in_reactor_) {
    socket_.close(ignored);
    return;
  }
  if (raw_fd_ >= 0) ::close(raw_fd_);
  raw_fd_ = -1;
  in_reactor_ = true;
}

int TlsSession::receive(char* out, std::size_t size, std::size_t* received) {
  read_blocked_ = false;
  if (end_of_stream_ || receive_errno_ != 0) return 0;
  // Empty at the last receive, and the reactor has not said otherwise since:
  // asking the kernel again would only cost a system call.
  if (drained_) {
    read_blocked_ = true;
    return -1;
  }
  for (;;) {
    const ssize_t got = ::recv(descriptor(), out, size, MSG_DONTWAIT);
    if (got > 0) {
      // Short of the room given: the socket held no more.
      if (static_cast<std::size_t>(got) < size) drained_ = true;
      *received = static_cast<std::size_t>(got);
      return 1;
    }
    if (got == 0) {
      end_of_stream_ = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ++empty_receives_;
      drained_ = true;
      read_blocked_ = true;
      return -1;
    }
    receive_errno_ = errno;
    return 0;
  }
}

void TlsSession::append_output(const char* bytes, std::size_t size) {
  out_.insert(out_.end(), bytes, bytes + size);
}

void TlsSession::queue_sealed() {
  if (out_.empty()) return;
  if (sending_begin_ == sending_.size()) {
    sending_.clear();
    sending_begin_ = 0;
    sending_.swap(out_);
    return;
  }
  // Behind the rest of a send the socket had no room for: rare.
  sending_.insert(sending_.end(), out_.begin(), out_.end());
  out_.clear();
}

TlsFlush TlsSession::send_queued(int descriptor, boost::system::error_code& error) {
  while (sending_begin_ < sending_.size()) {
    const ssize_t sent = ::send(descriptor, sending_.data() + sending_begin_, sending_.size() - sending_begin_,
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      sending_begin_ += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TlsFlush::Blocked;
    error = boost::system::error_code(errno, boost::system::system_category());
    return TlsFlush::Failed;
  }
  sending_.clear();
  sending_begin_ = 0;
  return TlsFlush::Sent;
}

TlsFlush TlsSession::send_pending(boost::system::error_code& error) {
  std::lock_guard sending(send_mutex_);
  queue_sealed();
  return send_queued(descriptor(), error);
}

TlsSession::TakenRecords TlsSession::take_records() {
  TakenRecords taken(*this, descriptor());
  queue_sealed();
  return taken;
}

TlsFlush TlsSession::TakenRecords::send(boost::system::error_code& error) {
  return session_->send_queued(descriptor_, error);
}

boost::system::error_code TlsSession::watch_reads_only() {
  boost::system::error_code error;
  const asio::ip::tcp protocol = socket_.local_endpoint(error).protocol();
  if (error) return error;
  const int descriptor = socket_.release(error);
  if (error) return error;
  socket_.assign(protocol, descriptor, error);
  if (error) ::close(descriptor);
  return error;
}

SessionBytes TlsSession::bytes() const {
  return SessionBytes{drained_, end_of_stream_ || receive_errno_ != 0, SSL_has_pending(ssl_) != 0,
                      (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0};
}

// The TLS library's error queue is not cleared before each call: the session
// tells a blocked read from its own BIO's flag and the session's state, not
// from the queue, and empties the queue only when a call failed.
TlsStep TlsSession::outcome_of(int result, boost::system::error_code& error) {
  if (result > 0) return TlsStep::Done;
  const bool blocked = read_blocked_;
  read_blocked_ = false;
  if (end_of_stream_) {
    // A TLS stream ends with the peer's close_notify; a transport that ends
    // without one was cut short.
    error = (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0 ? boost::system::error_code(asio::error::eof)
                                                                  : asio::ssl::error::stream_truncated;
    ERR_clear_error();
    return TlsStep::Failed;
  }
  if (receive_errno_ != 0) {
    error = boost::system::error_code(receive_errno_, boost::system::system_category());
    ERR_clear_error();
    return TlsStep::Failed;
  }
  if (blocked && SSL_want_read(ssl_)) return TlsStep::WantRead;
  if (SSL_want_write(ssl_)) return TlsStep::WantWrite;
  if (SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN) {
    error = asio::error::eof;
  } else if (const unsigned long code = ERR_get_error(); code != 0) {
    error = boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category());
  } else {
    error = asio::ssl::error::unspecified_system_error;
  }
  ERR_clear_error();
  return TlsStep::Failed;
}

TlsStep TlsSession::handshake_step(boost::system::error_code& error) {
  return outcome_of(SSL_do_handshake(ssl_), error);
}

TlsStep TlsSession::read(std::span<std::uint8_t> buffer, std::size_t& read, boost::system::error_code& error) {
  read = 0;
  const int result = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &read);
  return outcome_of(result, error);
}

TlsStep TlsSession::write(std::span<const std::uint8_t> bytes, std::size_t& written, boost::system::error_code& error) {
  written = 0;
  const int result = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
  return outcome_of(result, error);
}

// The strand is made over the runtime's executor, not over the creating
// task's strand: the tasks that later share it must not queue behind that one.
TlsByteStream::TlsByteStream(const asio::any_io_executor& executor, asio::ssl::context context)
    : strand_(support::make_task_strand(executor)), context_(std::move(context)), session_(strand_, context_) {}

TlsByteStream::~TlsByteStream() {
  forget_socket_for_fork();
  if (watch_fd_ >= 0) support::fork_descriptors::remove(watch_fd_);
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
  if (closing_ || !session_.is_open()) return false;
  if (host_set_ >= 0) return true;
  const int socket = session_.descriptor();
  const int host_set = ::epoll_create1(EPOLL_CLOEXEC);
  if (host_set < 0) return false;
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int watch = ::epoll_create1(EPOLL_CLOEXEC);
  const auto close_made = [&] {
    ::close(host_set);
    if (wake >= 0) ::close(wake);
    if (watch >= 0) ::close(watch);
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
  watch_->async_wait(asio::posix::descriptor_base::wait_read,
                     [ended = watch_ended_](boost::system::error_code waited) { ended(!waited); });
}

void TlsByteStream::open_socket(const asio::ip::tcp& protocol, boost::system::error_code& error) {
  auto& socket = session_.lowest_layer();
  forget_socket_for_fork();
  boost::system::error_code ignored;
  if (socket.is_open()) socket.close(ignored);
  socket.open(protocol, error);
  if (!error) register_socket_for_fork();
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
        session_.lowest_layer().async_wait(waited, std::move(handler));
      },
      token, type);
}

namespace {
// Counts a wait of the stream from before it starts until its coroutine has
// resumed (or was destroyed): the socket never leaves the reactor under it.
class CountedWait {
 public:
  CountedWait(SpinThenSleepMutex& mutex, int& count) : mutex_(mutex), count_(count) {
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
  SpinThenSleepMutex& mutex_;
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

asio::awaitable<boost::system::error_code> TlsByteStream::flush(asio::cancellation_signal* forwarded) {
  for (;;) {
    boost::system::error_code error;
    TlsFlush flushed;
    {
      std::lock_guard lock(session_mutex_);
      flushed = session_.send_pending(error);
    }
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
    open = !closing_ && session_.is_open();
    wait_first = session_.must_wait_to_read();
  }
  if (!open) co_return std::unexpected(io_error_from(asio::error::bad_descriptor));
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
    TlsStep step;
    {
      std::lock_guard lock(session_mutex_);
      if (wait_first) session_.readable();
      step = session_.read(buffer, n, error);
      // What the TLS library had to answer while reading (a key update, a
      // renegotiation) goes out when the socket takes it at once, else with
      // the next write.
      if (step == TlsStep::Done && session_.has_pending_output()) (void)session_.send_pending(error);
    }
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
    open = !closing_ && session_.is_open();
  }
  if (!open) co_return WriteOutcome{0, io_error_from(asio::error::bad_descriptor)};
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    boost::system::error_code error;
    std::size_t n = 0;
    TlsStep step;
    {
      std::lock_guard lock(session_mutex_);
      step = session_.write(bytes.subspan(taken), n, error);
    }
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
          session_.readable();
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
  TlsFlush flushed;
  {
    std::lock_guard lock(session_mutex_);
    flushed = session_.send_pending(error);
  }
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
  if (closing_ || !session_.is_open()) return WriteNow{0, false, io_error_from(asio::error::bad_descriptor)};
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
      self->watch_fd_ = -1;
      boost::system::error_code ignored;
      self->watch_->close(ignored);
    }
    // Ends a host's wait on it at once; the descriptor itself (and the
    // host's set) is closed by the last thread holding it.
    if (const int descriptor = self->session_.descriptor(); descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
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
  if (closing_ || !session_.is_open()) return std::unexpected(io_error_from(asio::error::operation_aborted));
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

IoError io_error_from(const boost::system::error_code& error) {
  if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
    return {IoErrorKind::UnexpectedEof, std::nullopt, error.message()};
  }
  if (error.category() == boost::system::system_category()) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (error.value()) {
      case ECONNRESET: kind = IoErrorKind::ConnectionReset; break;
      case ECONNABORTED: kind = IoErrorKind::ConnectionAborted; break;
      case EPIPE: kind = IoErrorKind::BrokenPipe; break;
      case ENOTCONN: kind = IoErrorKind::NotConnected; break;
      case EINTR: kind = IoErrorKind::Interrupted; break;
      case EAGAIN: kind = IoErrorKind::WouldBlock; break;
      case ETIMEDOUT: kind = IoErrorKind::TimedOut; break;
      default: break;
    }
    return {kind, error.value(), error.message()};
  }
  // A failure the TLS library reports for the protocol itself.
  return {IoErrorKind::Other, std::nullopt, error.message()};
}

std::string handshake_error_debug(const boost::system::error_code& error, TlsByteStream::Stream& stream) {
  std::string out = fmt::format("Error {{ code: {}, category: {}, message: {}", error.value(), error.category().name(),
                                core::debug_quote(error.message()));
  long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) {
    out += fmt::format(", verify_result: {}", core::debug_quote(X509_verify_cert_error_string(verify)));
  }
  return out + " }";
}

std::string handshake_failure_reason(const boost::system::error_code& error, TlsByteStream::Stream& stream) {
  const long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) {
    return std::string("the HSM's certificate was refused: ") + X509_verify_cert_error_string(verify);
  }
  return error.message();
}

bool server_certificate_refused(TlsByteStream::Stream& stream) {
  return SSL_get_verify_result(stream.native_handle()) != X509_V_OK;
}

bool expect_server_name(TlsByteStream::Stream& stream, const std::string& server_name) {
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  boost::system::error_code ec;
  asio::ip::make_address(server_name, ec);
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str()) == 1;
  return SSL_set_tlsext_host_name(ssl, server_name.c_str()) == 1 &&
         X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), server_name.size()) == 1;
}

}  // namespace quillon::link::detail
