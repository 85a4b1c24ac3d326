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
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <tuple>

namespace quillon::link::detail {

// The strand is made over the runtime's executor, not over the creating
// task's strand: the tasks that later share it must not queue behind that one.
//
// A link's session keeps its TLS read and write buffers between records:
// released after each record, as the TLS engine asks by default, they would
// cost two large allocations and frees per request and reply. The memory kept
// is two record buffers per link.
TlsByteStream::TlsByteStream(const asio::any_io_executor& executor, asio::ssl::context context)
    : strand_(support::make_task_strand(executor)), context_(std::move(context)), stream_(strand_, context_) {
  SSL_clear_mode(stream_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
}

TlsByteStream::~TlsByteStream() {
  forget_socket_for_fork();
}

void TlsByteStream::open_socket(const asio::ip::tcp& protocol, boost::system::error_code& error) {
  auto& socket = stream_.lowest_layer();
  forget_socket_for_fork();
  boost::system::error_code ignored;
  if (socket.is_open()) socket.close(ignored);
  socket.open(protocol, error);
  if (!error) register_socket_for_fork();
}

void TlsByteStream::register_socket_for_fork() {
  if (registered_fd_ >= 0 || !stream_.lowest_layer().is_open()) return;
  registered_fd_ = stream_.lowest_layer().native_handle();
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

asio::awaitable<std::expected<std::size_t, IoError>> TlsByteStream::read_some(std::span<std::uint8_t> buffer) {
  auto self = shared_from_this();
  const auto into = asio::buffer(buffer.data(), buffer.size());
  boost::system::error_code error;
  std::size_t n = 0;
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  if (caller_on_strand(caller)) {
    // A deferred operation is awaited without a coroutine frame of its own.
    auto read = stream_.async_read_some(into, asio::as_tuple(asio::deferred));
    std::tie(error, n) = co_await std::move(read);
  } else {
    co_await asio::post(asio::bind_executor(strand_, asio::use_awaitable));
    auto cancellation = co_await cancellation_on_strand();
    std::tie(error, n) = co_await stream_.async_read_some(
        into, asio::bind_cancellation_slot(cancellation->slot(),
                                           asio::bind_executor(strand_, asio::as_tuple(asio::use_awaitable))));
  }
  if (error) co_return std::unexpected(io_error_from(error));
  co_return n;
}

asio::awaitable<WriteOutcome> TlsByteStream::write_all(std::span<const std::uint8_t> bytes) {
  auto self = shared_from_this();
  const auto from = asio::buffer(bytes.data(), bytes.size());
  boost::system::error_code error;
  std::size_t n = 0;
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  if (caller_on_strand(caller)) {
    auto write = asio::async_write(stream_, from, asio::as_tuple(asio::deferred));
    std::tie(error, n) = co_await std::move(write);
  } else {
    co_await asio::post(asio::bind_executor(strand_, asio::use_awaitable));
    auto cancellation = co_await cancellation_on_strand();
    std::tie(error, n) = co_await asio::async_write(
        stream_, from,
        asio::bind_cancellation_slot(cancellation->slot(),
                                     asio::bind_executor(strand_, asio::as_tuple(asio::use_awaitable))));
  }
  if (error) co_return WriteOutcome{n, io_error_from(error)};
  if (n < bytes.size())
    co_return WriteOutcome{n, IoError{IoErrorKind::WriteZero, std::nullopt, "failed to write whole buffer"}};
  co_return WriteOutcome{n, std::nullopt};
}

void TlsByteStream::close() {
  asio::post(strand_, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->forget_socket_for_fork();
    self->stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    self->stream_.lowest_layer().close(ignored);
  });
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
