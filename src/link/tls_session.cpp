#include "link/tls_session.hpp"

#include "error/inner_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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
  if (!in_reactor_ && raw_fd_ >= 0) {
    note_descriptor_closing(owner_, raw_fd_);
    ::close(raw_fd_);
  } else if (socket_.is_open()) {
    // Closed by the socket's own destructor, after this.
    note_descriptor_closing(owner_, socket_.native_handle());
  }
}

bool TlsSession::leave_reactor() {
  if (!in_reactor_) return true;
  if (!socket_.is_open()) return false;
  note_descriptor_use(owner_, socket_.native_handle(), DescriptorUse::SetChange);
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
  note_descriptor_use(owner_, raw_fd_, DescriptorUse::SetChange);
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
    if (socket_.is_open()) note_descriptor_closing(owner_, socket_.native_handle());
    socket_.close(ignored);
    return;
  }
  if (raw_fd_ >= 0) {
    note_descriptor_closing(owner_, raw_fd_);
    ::close(raw_fd_);
  }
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
  const int socket = descriptor();
  note_descriptor_use(owner_, socket, DescriptorUse::Receive);
  for (;;) {
    const ssize_t got = ::recv(socket, out, size, MSG_DONTWAIT);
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
  if (sending_begin_ < sending_.size()) note_descriptor_use(owner_, descriptor, DescriptorUse::Send);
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
  note_descriptor_use(owner_, socket_.native_handle(), DescriptorUse::SetChange);
  const int descriptor = socket_.release(error);
  if (error) return error;
  socket_.assign(protocol, descriptor, error);
  if (error) {
    note_descriptor_closing(owner_, descriptor);
    ::close(descriptor);
  }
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

std::string handshake_error_debug(const boost::system::error_code& error, TlsSession& stream) {
  std::string out = fmt::format("Error {{ code: {}, category: {}, message: {}", error.value(), error.category().name(),
                                core::debug_quote(error.message()));
  long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) {
    out += fmt::format(", verify_result: {}", core::debug_quote(X509_verify_cert_error_string(verify)));
  }
  return out + " }";
}

std::string handshake_failure_reason(const boost::system::error_code& error, TlsSession& stream) {
  const long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) {
    return std::string("the HSM's certificate was refused: ") + X509_verify_cert_error_string(verify);
  }
  return error.message();
}

bool server_certificate_refused(TlsSession& stream) {
  return SSL_get_verify_result(stream.native_handle()) != X509_V_OK;
}

bool expect_server_name(TlsSession& stream, const std::string& server_name) {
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
