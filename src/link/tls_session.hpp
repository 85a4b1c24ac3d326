#pragma once
// A link's client TLS session on its TCP socket, driven one non-blocking step
// at a time. Internal to the link's sources (it exposes Asio's socket and the
// TLS library's session); the stream that drives it is tls_stream.hpp's.
//
// The session reads and writes the socket itself, through a BIO of its own,
// with the reactor only telling it when the socket is readable or writable.
// A receive is made only when the reactor has said the socket is readable, or
// when the last receive filled all the room it was given: a receive that
// found the socket empty (or came up short of its room) means the next one
// waits for the reactor instead of asking the kernel first. Sealed records
// wait in the session until they are sent, all of one write in one send.

#include "link/descriptor_check.hpp"
#include "link/dispatcher_error.hpp"
#include "link/lock_rank.hpp"
#include "link/session_bytes.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/task_strand.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <mutex>
#include <span>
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

// A transport error code in the terms the dispatcher classifies.
IoError io_error_from(const boost::system::error_code& error);

// "Error { code: …, category: …, message: … }", with the peer-certificate
// verification result when that is what failed.
std::string handshake_error_debug(const boost::system::error_code& error, TlsSession& stream);
// The same failure in a few words for the operator: the certificate check's
// verdict when it refused the HSM's certificate, else the TLS library's
// message.
std::string handshake_failure_reason(const boost::system::error_code& error, TlsSession& stream);
// Whether the failed handshake's certificate check refused the HSM's
// certificate (untrusted, expired, another name).
bool server_certificate_refused(TlsSession& stream);

// Sends `server_name` for SNI (unless it is an address literal) and makes the
// handshake check the server certificate against it.
bool expect_server_name(TlsSession& stream, const std::string& server_name);
}  // namespace quillon::link::detail
