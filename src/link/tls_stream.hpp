#pragma once
// The production byte stream of a link: TLS over TCP, its session
// (link/tls_session.hpp) driven one step at a time. Internal to the link's
// sources (it exposes Asio's socket and the TLS library's session).
//
// A write goes to the socket within the call that makes it, all records of it
// in one send, so nothing waits in the reactor for a send that had room.
//
// One TLS session must never be driven from two threads at once: every step
// of it (a read, a write, a send of its records) is taken under the
// session's lock, held for that one non-blocking step and never across a
// wait, so a host thread reading the stream itself (`HostReadableStream`)
// never makes the writer queue behind its sleep. A write from the calling
// thread (`write_now`) sends its records with that lock let go, under the
// send lock (`TlsSession::TakenRecords`), so a leader's receive does not
// wait for the send. The stream's operations
// still run on the stream's own strand, and the link's reader and writer tasks
// are spawned on it: their calls then start there at once, and their stops are
// emitted there, so a stop never races `close`. A caller on another executor
// is moved onto the strand first, and its stop is passed on through the
// strand.
//
// While a host thread reads, the socket may be out of the runtime's reactor
// (`leave_reactor`); any wait of the stream's puts it back first. A close
// then shuts the socket down at once and leaves closing the descriptor (and
// the host's wait set) to the last thread that holds it, so no wait ever
// watches a reused number. The host's half of the stream is in
// tls_stream_host.cpp.

#include "link/byte_stream.hpp"
#include "link/lock_rank.hpp"
#include "link/tls_session.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/task_strand.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace quillon::link::detail {

class TlsByteStream final : public ByteStream,
                            public HostReadableStream,
                            public std::enable_shared_from_this<TlsByteStream> {
 public:
  using Stream = TlsSession;

  TlsByteStream(const asio::any_io_executor& executor, asio::ssl::context context);
  ~TlsByteStream() override;
  TlsByteStream(const TlsByteStream&) = delete;
  TlsByteStream& operator=(const TlsByteStream&) = delete;

  Stream& stream() { return session_; }

  asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<WriteOutcome> write_all(std::span<const std::uint8_t> bytes) override;
  std::optional<WriteNow> write_now(std::span<const std::uint8_t> bytes) override;
  void close() override;
  std::optional<support::TaskStrand> strand() const override { return strand_; }
  HostReadableStream* host_readable() override { return this; }

  bool prepare_host_reading(std::function<void(bool fired)> watch_ended) override;
  HostWaitSet hold_for_host() override;
  void let_go_descriptor() override;
  std::expected<ReadNow, IoError> read_now(std::span<std::uint8_t> buffer, bool readable) override;
  bool holds_bytes() override;
  bool holds_unread_arrivals() override;
  void on_read_wait(std::function<void()> about_to_wait) override { about_to_wait_ = std::move(about_to_wait); }
  bool leave_reactor() override;
  void arm_watch() override;
  void place_watch(const std::atomic<bool>& out) override;

  // Opens the socket for one connect, closing one opened before, and names
  // it to the fork handlers, which close a forked child's copy of it
  // (support/fork_descriptors.hpp). Named before it connects: the child's
  // copy of a socket whose connect was under way at the fork would become a
  // connection to the HSM once the parent's connect completes.
  void open_socket(const asio::ip::tcp& protocol, boost::system::error_code& error);

 private:
  // A signal, emitted on the stream's strand, that passes on the calling
  // coroutine's cancellation until its next operation completes.
  asio::awaitable<std::shared_ptr<asio::cancellation_signal>> cancellation_on_strand();
  // Whether a coroutine on `caller` is a task of the stream's strand.
  bool caller_on_strand(const asio::any_io_executor& caller) const;
  void register_socket_for_fork();
  // Waits on the strand until the socket is ready for `type`; `forwarded`
  // carries the stop of a caller from another executor.
  asio::awaitable<boost::system::error_code> wait(asio::socket_base::wait_type type,
                                                  asio::cancellation_signal* forwarded);
  // Sends every pending record, waiting for room as needed.
  asio::awaitable<boost::system::error_code> flush(asio::cancellation_signal* forwarded);
  // Before the socket is closed, so the set never names a reused number.
  void forget_socket_for_fork();
  // Under the session lock: starts a wait of the socket in the reactor,
  // putting the socket back into it first when it was out.
  template <class Token>
  auto start_wait(asio::socket_base::wait_type type, Token&& token);
  void close_descriptors();
  void close_host_set();
  // Under the session lock: the link closed the stream (or its socket is
  // gone). Nothing touches the descriptor then.
  bool closed() const { return closing_ || !session_.is_open(); }
  // The session lock for one step of the stream's own, held while the stream
  // is open. Once the link closed it, the lock comes back let go, with the
  // cancellation code in `error`: the step fails as the close ends the
  // others and reaches no descriptor.
  std::unique_lock<StreamSessionMutex> lock_open(boost::system::error_code& error);
  // One step each, under the session lock, failing with the cancellation
  // code on a closed stream.
  TlsStep read_step(std::span<std::uint8_t> buffer, std::size_t& read, boost::system::error_code& error, bool readable);
  TlsStep write_step(std::span<const std::uint8_t> bytes, std::size_t& written, boost::system::error_code& error);
  TlsFlush send_step(boost::system::error_code& error);

  support::TaskStrand strand_;
  asio::ssl::context context_;
  TlsSession session_;
  int registered_fd_ = -1;
  std::function<void()> about_to_wait_;
  // Guards the session's state, the socket's place in the reactor and the
  // two sets below. Taken with no lock of the reading role's held (the
  // role's mutex is never held across a call into the stream).
  StreamSessionMutex session_mutex_;
  int waits_pending_ = 0;
  bool closing_ = false;
  // The hosts holding the descriptors, and whether the stream was closed
  // (after which none may hold them, and the last to let go closes them).
  // Taken under the session lock or alone, never the other way round.
  StreamHoldMutex hold_mutex_;
  int host_holds_ = 0;
  bool holds_closed_ = false;
  // Two epoll sets hold the socket, each as an exclusive waiter on it, the
  // host's first: an arrival wakes the host asleep in `host_set_` and goes no
  // further; with no host asleep there it reaches `watch_`, whose descriptor
  // waits in the reactor, so bytes that come while nobody reads wake the
  // runtime, and bytes a host waits for wake nobody else. `host_set_` also
  // holds, for its life, the link's own wake-up (`host_wake_`): the host
  // that leads sleeps there and its loop's wakers write it, so no change of
  // leader touches the set.
  int host_set_ = -1;
  int host_wake_ = -1;
  std::optional<asio::posix::stream_descriptor> watch_;
  int watch_fd_ = -1;
  // The socket is out of the watch's set (`place_watch`).
  bool watch_out_ = false;
  std::function<void(bool)> watch_ended_;
};

}  // namespace quillon::link::detail
