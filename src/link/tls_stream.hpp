#pragma once
// The production byte stream of a link: TLS over TCP. Internal to the link's
// sources (it exposes Asio's TLS stream).
//
// One TLS session must never be driven from two threads at once, so every
// operation on the stream runs on the stream's own strand. The link's reader
// and writer tasks are spawned on that strand too: their calls then start
// there at once, and their stops are emitted there, so a stop never races
// `close`. A caller on another executor is moved onto the strand first, and
// its stop is passed on through the strand.

#include "link/byte_stream.hpp"
#include "link/dispatcher_error.hpp"
#include "support/async/asio_alias.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>

namespace quillon::link::detail {

class TlsByteStream final : public ByteStream, public std::enable_shared_from_this<TlsByteStream> {
 public:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

  TlsByteStream(const asio::any_io_executor& executor, asio::ssl::context context);
  ~TlsByteStream() override;
  TlsByteStream(const TlsByteStream&) = delete;
  TlsByteStream& operator=(const TlsByteStream&) = delete;

  Stream& stream() { return stream_; }

  asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<WriteOutcome> write_all(std::span<const std::uint8_t> bytes) override;
  void close() override;
  std::optional<support::TaskStrand> strand() const override { return strand_; }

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
  // Before the socket is closed, so the set never names a reused number.
  void forget_socket_for_fork();

  support::TaskStrand strand_;
  asio::ssl::context context_;
  Stream stream_;
  int registered_fd_ = -1;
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
