#pragma once
// The production byte stream of a link: TLS over TCP. Internal to the link's
// sources (it exposes Asio's socket and the TLS library's session).
//
// The TLS session reads and writes the socket itself, through a BIO of its
// own, with the reactor only telling it when the socket is readable or
// writable. A receive is made only when the reactor has said the socket is
// readable, or when the last receive filled all the room it was given: a
// receive that found the socket empty (or came up short of its room) means
// the next one waits for the reactor instead of asking the kernel first. A
// write goes to the socket within the call that makes it, all records of it in
// one send, so nothing waits in the reactor for a send that had room.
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
// watches a reused number.

#include "link/byte_stream.hpp"
#include "link/descriptor_check.hpp"
#include "link/dispatcher_error.hpp"
#include "link/lock_rank.hpp"
#include "link/session_bytes.hpp"
#include "support/async/asio_alias.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct ssl_st;

namespace quillon::link::detail {

// What one step of the TLS session left to do.
enum class TlsStep { Done, WantRead, WantWrite, Failed };
// What sending the session's pending records came to.
enum class TlsFlush { Sent, Blocked, Failed };

// A client TLS session on a TCP socket, driven step by step; every step is a
// non-blocking call. The waits between steps are the caller's.
class TlsSession {
 public:
  // Throws when the TLS library cannot make a session of `context`.
  TlsSession(const support::TaskStrand& strand, asio::ssl::context& context);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  asio::ip::tcp::socket& lowest_layer() { return socket_; }
  ssl_st* native_handle() { return ssl_; }

  // The client's handshake, completing with its error, as a TLS stream of
  // Asio's would: a failed certificate check, a protocol failure (both in the
  // TLS library's error category), a transport error, or
  // `asio::ssl::error::stream_truncated` when the server closed the
  // connection. Only the client's side is offered.
  template <class Token>
  auto async_handshake(asio::ssl::stream_base::handshake_type type, Token&& token) {
    return asio::async_compose<Token, void(boost::system::error_code)>(
        HandshakeOperation(this, type == asio::ssl::stream_base::client), token, socket_);
  }

  // One handshake step.
  TlsStep handshake_step(boost::system::error_code& error);
  // Application data into `buffer`: `Done` with at least one byte in `read`.
  TlsStep read(std::span<std::uint8_t> buffer, std::size_t& read, boost::system::error_code& error);
  // Application data from `bytes`: `Done` with the count taken in `written`,
  // sealed into records that wait in the session until `send_pending`.
  TlsStep write(std::span<const std::uint8_t> bytes, std::size_t& written, boost::system::error_code& error);
  // Sends the records the session holds, as far as the socket takes them.
  TlsFlush send_pending(boost::system::error_code& error);
  bool has_pending_output() const { return !out_.empty(); }

  // The records sealed so far, taken for a send made with the session's
  // lock let go: records go out in the order they were sealed, since they
  // are taken under that lock and sent under the send lock, which the
  // taker holds before it lets the session's lock go (the order of the two
  // locks: the session's, then the send's). A close of the descriptor takes
  // the send lock too, so the number stays the socket's until the send is
  // done.
  class TakenRecords {
   public:
    // Sends what was taken (and what an earlier send left), as far as the
    // socket takes it.
    TlsFlush send(boost::system::error_code& error);

   private:
    friend class TlsSession;
    TakenRecords(TlsSession& session, int descriptor)
        : session_(&session), lock_(session.send_mutex_), descriptor_(descriptor) {}
    TlsSession* session_;
    std::unique_lock<StreamSendMutex> lock_;
    int descriptor_;
  };
  // Under the session's lock.
  TakenRecords take_records();

  // What the session holds above the socket (link/session_bytes.hpp).
  SessionBytes bytes() const;
  // Whether a read must wait for the reactor before it starts: nothing
  // decrypted or received is buffered, and the last receive left the socket
  // empty. (A read that finds part of a record only waits once the TLS
  // library asked for more.)
  bool must_wait_to_read() const { return link::must_wait_to_read(bytes()); }
  // The reactor said the socket is readable: the next read receives.
  void readable() { drained_ = false; }

  // Registers the socket with the reactor afresh, for readability only. The
  // connect (and any wait for room) armed the writable event, and Asio arms
  // every event it ever armed again whenever a wait starts: each wait for a
  // reply would then wake the reactor once more, at once, since the socket
  // can be written. Called with no operation pending; a wait for room later
  // arms it again for the rest of the link's life.
  boost::system::error_code watch_reads_only();

  // Receives that found the socket empty, each a system call for nothing.
  std::uint64_t empty_receives() const { return empty_receives_; }

  // The descriptor, in the reactor or out of it; -1 once closed.
  int descriptor() { return in_reactor_ ? socket_.native_handle() : raw_fd_; }
  // The session's name in the descriptor check (link/descriptor_check.hpp),
  // for its socket and the stream's other descriptors.
  std::uint64_t owner() const { return owner_; }
  // After the socket was opened for a connect (the check follows it from
  // then on).
  void socket_opened() { note_descriptor_opened(owner_, socket_.native_handle()); }
  bool is_open() const { return in_reactor_ ? socket_.is_open() : raw_fd_ >= 0; }
  // Out of the reactor and back (an EPOLL_CTL_DEL and an EPOLL_CTL_ADD),
  // with no operation pending.
  bool leave_reactor();
  void join_reactor();
  void close_descriptor();

 private:
  friend struct TlsSessionBio;

  struct HandshakeOperation {
    HandshakeOperation(TlsSession* of, bool as_client) : session(of), client(as_client) {}

    TlsSession* session;
    bool client;
    bool started = false;
    bool stepped = false;
    bool waited_for_read = false;
    TlsStep step = TlsStep::WantWrite;
    boost::system::error_code outcome;

    template <class Self>
    void operator()(Self& self, boost::system::error_code error = {}) {
      if (!started) {
        started = true;
        if (!client) {
          self.complete(asio::error::operation_not_supported);
          return;
        }
        // Never completed within the call that starts it.
        asio::post(session->socket_.get_executor(), std::move(self));
        return;
      }
      if (error) {
        self.complete(error);
        return;
      }
      // A stop that came while no wait was pending (the operation posted, or
      // between a wait's end and this step) has no wait to end: it ends the
      // handshake here, or the next wait would never end.
      if (self.get_cancellation_state().cancelled() != asio::cancellation_type::none) {
        self.complete(asio::error::operation_aborted);
        return;
      }
      if (waited_for_read) {
        waited_for_read = false;
        session->readable();
      }
      for (;;) {
        if (!stepped) {
          step = session->handshake_step(outcome);
          stepped = true;
        }
        // A failed handshake's alert goes out too.
        switch (session->send_pending(error)) {
          case TlsFlush::Sent: break;
          case TlsFlush::Blocked: session->socket_.async_wait(asio::socket_base::wait_write, std::move(self)); return;
          case TlsFlush::Failed: self.complete(step == TlsStep::Failed ? outcome : error); return;
        }
        stepped = false;
        switch (step) {
          case TlsStep::Done: self.complete(session->watch_reads_only()); return;
          case TlsStep::Failed: self.complete(outcome); return;
          case TlsStep::WantWrite: continue;
          case TlsStep::WantRead:
            waited_for_read = true;
            session->socket_.async_wait(asio::socket_base::wait_read, std::move(self));
            return;
        }
      }
    }
  };

  // What a failed TLS call comes to, in the terms Asio's TLS stream used.
  TlsStep outcome_of(int result, boost::system::error_code& error);
  // The BIO's two halves.
  int receive(char* out, std::size_t size, std::size_t* received);
  void append_output(const char* bytes, std::size_t size);

  const std::uint64_t owner_ = new_descriptor_owner();
  asio::ip::tcp::socket socket_;
  ssl_st* ssl_ = nullptr;
  // Moves the sealed records behind what waits to be sent; with the send
  // lock held.
  void queue_sealed();
  TlsFlush send_queued(int descriptor, boost::system::error_code& error);

  // Records sealed and not yet taken for sending (ciphertext only), under
  // the session's lock; the two buffers trade places, so neither allocates
  // once grown.
  std::vector<std::uint8_t> out_;
  // Records taken and not yet sent, from `sending_begin_`: the send lock's.
  StreamSendMutex send_mutex_;
  std::vector<std::uint8_t> sending_;
  std::size_t sending_begin_ = 0;
  // The last receive left the socket empty; set until the reactor says
  // readable.
  bool drained_ = true;
  // The BIO asked the TLS library to retry a read within the current step.
  bool read_blocked_ = false;
  bool end_of_stream_ = false;
  int receive_errno_ = 0;
  std::uint64_t empty_receives_ = 0;
  // Out of the reactor: the descriptor released from `socket_`.
  bool in_reactor_ = true;
  int raw_fd_ = -1;
  asio::ip::tcp protocol_ = asio::ip::tcp::v4();
};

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
  // One step each, under the session lock, failing with the cancellation
  // code on a closed stream.
  TlsStep read_step(std::span<std::uint8_t> buffer, std::size_t& read, boost::system::error_code& error, bool readable);
  TlsStep write_step(std::span<const std::uint8_t> bytes, std::size_t& written, boost::system::error_code& error);
  TlsFlush send_step(boost::system::error_code& error);

  support::TaskStrand strand_;
  asio::ssl::context context_;
  TlsSession session_;
  int registered_fd_ = -1;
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

// A transport error code in the terms the dispatcher classifies.
IoError io_error_from(const boost::system::error_code& error);

// "Error { code: …, category: …, message: … }", with the peer-certificate
// verification result when that is what failed.
std::string handshake_error_debug(const boost::system::error_code& error, TlsByteStream::Stream& stream);
// The same failure in a few words for the operator: the certificate check's
// verdict when it refused the HSM's certificate, else the TLS library's
// message.
std::string handshake_failure_reason(const boost::system::error_code& error, TlsByteStream::Stream& stream);
// Whether the failed handshake's certificate check refused the HSM's
// certificate (untrusted, expired, another name).
bool server_certificate_refused(TlsByteStream::Stream& stream);

// Sends `server_name` for SNI (unless it is an address literal) and makes the
// handshake check the server certificate against it.
bool expect_server_name(TlsByteStream::Stream& stream, const std::string& server_name);

}  // namespace quillon::link::detail
