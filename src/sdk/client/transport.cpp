/*
 * Carries one HTTP request over a pooled or new connection and streams the reply body back. `call`
 * converts the request and starts `run_call`, which gathers the request body and, under the read
 * time-out, has `send_until_head` check out or open a connection and exchange the head over
 * HTTP/1.1 or HTTP/2. A detached task then reads the body into a `BodyState`, from which the
 * `StreamingBody` in the response takes its chunks. That task alone returns a connection to the
 * pool, after a complete body, so a connection serves one request at a time and is dropped after a
 * failure.
 */
#include "sdk/client/transport.hpp"

#include "log/log.hpp"
#include "sdk/body/aggregated_bytes.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/notify.hpp"
#include "support/async/race.hpp"
#include "support/secure_wipe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <malloc.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace quillon::sdk::client::detail {

namespace beast = boost::beast;
using asio::ip::tcp;
using SslStream = asio::ssl::stream<tcp::socket>;

namespace {

constexpr std::string_view kTransportTarget = "forgel_http_client::client";
constexpr std::string_view kTlsTarget = "forgel_http_client::client::tls::standard_provider::build_connector";
// Makes each await return its error code in a tuple instead of throwing, which is why the awaits
// below unpack an error code first and test it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kIdleLimit = std::chrono::seconds(90);
// The most a reply head may hold, over either protocol.
constexpr std::uint32_t kMaxReplyHeadBytes = 8 * 1024;

// One setting for the whole process, read by `allowed` for each address a name resolves to.
std::atomic<AddressPolicy> g_address_policy{AddressPolicy::Any};

// Bodies and header fields carry credentials: every buffer the transport
// allocates for them is wiped before it is freed.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  // `n` is the count that was allocated, not the count in use, so the wipe also covers spare
  // capacity and elements erased earlier. A container that grows frees its old block through here
  // too.
  void deallocate(T* p, std::size_t n) noexcept {
    support::secure_wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  // The allocator has no state, so a block from one copy may be freed by another, and moving a
  // container can hand over its block.
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

using WipedBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;
using WipedFields = beast::http::basic_fields<WipingAllocator<char>>;

// The same for the HTTP/2 session's own buffers (frames, header tables).
void* h2_malloc(size_t size, void*) {
  return std::malloc(size);
}
void h2_free(void* p, void*) {
  if (p == nullptr) return;
  // nghttp2 gives no size when it frees, so the size comes from the heap. It may be a little more
  // than was asked for, and all of it belongs to the block.
  support::secure_wipe(p, malloc_usable_size(p));
  std::free(p);
}
void* h2_calloc(size_t n, size_t size, void*) {
  return std::calloc(n, size);
}
// `std::realloc` may move a block and release the old one with its contents intact. Allocating,
// copying and freeing through `h2_free` makes sure the old copy is wiped.
void* h2_realloc(void* p, size_t size, void* user) {
  if (p == nullptr) return h2_malloc(size, user);
  void* grown = std::malloc(size);
  // The old block stays untouched and owned by the caller, as the contract of `realloc` demands on
  // failure.
  if (grown == nullptr) return nullptr;
  // Copies the smaller of the two sizes. A block with 104 usable bytes that grows to 200 copies
  // 104, and one that shrinks to 50 copies 50.
  std::memcpy(grown, p, std::min(size, malloc_usable_size(p)));
  h2_free(p, user);
  return grown;
}
nghttp2_mem kWipingMem{nullptr, &h2_malloc, &h2_free, &h2_calloc, &h2_realloc};

template <class T>
using Result = std::expected<T, BoxError>;

BoxError io_error(const boost::system::error_code& ec, std::string_view what,
                  std::optional<CertificateRefusal> refusal = std::nullopt) {
  return box_error(IoError(std::error_code(ec.value(), std::system_category()), std::string(what) + ": " + ec.message(),
                           std::move(refusal)));
}

// Verification results that mean no trusted root issued the chain.
bool untrusted_issuer(long verify) {
  switch (verify) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return true;
    default: return false;
  }
}

BoxError transport(TransportError::Kind kind, BoxError source = nullptr, std::string detail = {}) {
  return box_error(TransportError(kind, std::move(source), std::move(detail)));
}

// A read or write failure on an established connection, as the transport
// reports it.
BoxError connection_error(const boost::system::error_code& ec, std::string_view what) {
  namespace http = beast::http;
  // Four ways of saying that the peer closed too early: before a reply, within one, at the plain
  // socket, or on TLS without its closing message. As `IncompleteMessage` they become transient
  // errors in `classify_transport`.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
      ec == asio::ssl::error::stream_truncated) {
    return transport(TransportError::Kind::IncompleteMessage, nullptr, std::string(what));
  }
  if (ec == asio::error::operation_aborted) return transport(TransportError::Kind::Canceled);
  // Any other error of the HTTP parser's category is a malformed or oversized reply. This test
  // must follow the one above, because `end_of_stream` and `partial_message` belong to the same
  // category.
  if (ec.category() == make_error_code(http::error::end_of_stream).category() || ec == asio::error::message_size) {
    return transport(TransportError::Kind::Parse, nullptr, ec.message());
  }
  return transport(TransportError::Kind::Io, io_error(ec, what));
}

// --- native roots ---------------------------------------------------------------

struct NativeRoots {
  std::string path;
  // Kept as encoded bytes and not as parsed certificates, because `build_tls_config` parses them
  // again within the library context of each configuration.
  std::vector<std::string> der;
};

const NativeRoots& native_roots() {
  // Runs once per process, so a later change to the environment variable or to the file has no
  // effect.
  static const NativeRoots roots = [] {
    NativeRoots out;
    std::vector<std::string> errors;
    const char* env = std::getenv(X509_get_default_cert_file_env());
    // An empty variable counts as unset and gives the library's default path.
    const std::string path = env != nullptr && *env != '\0' ? env : X509_get_default_cert_file();
    out.path = path;
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) {
      errors.push_back("could not open " + path);
    } else {
      // Stops at the first null, which means the end of the file or a block that cannot be read;
      // certificates read before it are kept.
      while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int len = i2d_X509(cert, &der);
        if (len > 0) out.der.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
        // `i2d_X509` allocated this buffer because `der` was null on entry, so it must be freed
        // with the library's own function.
        OPENSSL_free(der);
        X509_free(cert);
      }
      BIO_free(bio);
    }
    // Reaching the end of the PEM file itself leaves an entry in the thread's OpenSSL error queue.
    // A stale entry could make a later TLS call on this thread look failed.
    ERR_clear_error();
    if (!errors.empty()) log::warn(kTlsTarget, "native root CA certificate loading errors: {}", debug_string(errors));
    if (out.der.empty()) log::warn(kTlsTarget, "no native root CA certificates found!");
    return out;
  }();
  return roots;
}

bool is_ip_literal(std::string_view host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace

// --- TLS configuration ---------------------------------------------------------------

struct TlsConfig {
  // The `asio` context takes ownership of `ctx` and frees it, so the caller must not.
  explicit TlsConfig(SSL_CTX* ctx) : context(std::in_place, ctx) {}
  explicit TlsConfig(std::string why) : unavailable(std::move(why)) {}
  // Absent when the current flavour has no crypto library context to run on:
  // its "https" connects then fail with `unavailable` instead of running on
  // OpenSSL's own algorithms.
  std::optional<asio::ssl::context> context;
  std::string unavailable;
  // The file the trusted roots came from; empty when the client was given
  // roots of its own.
  std::string roots_file;
};

// Builds the settings that the connections of a connector share. A current flavour without a
// library context gets a configuration with a reason and no `SSL_CTX`; this is not a fault here,
// and `connect` reports the reason for "https" while "http" still works.
std::shared_ptr<const TlsConfig> build_tls_config(const TlsContext& tls, Flavour flavour) {
  OSSL_LIB_CTX* lib = flavour == Flavour::Current ? tls.lib_ctx : nullptr;
  if (flavour == Flavour::Current && lib == nullptr) {
    return std::make_shared<TlsConfig>("TLS cannot run without our crypto library's context: " +
                                       (tls.unavailable.empty() ? std::string("none was given") : tls.unavailable));
  }
  SSL_CTX* ctx = SSL_CTX_new_ex(lib, nullptr, TLS_client_method());
  if (ctx == nullptr) internal_fault("the TLS configuration is in error: no client context");
  auto config = std::make_shared<TlsConfig>(ctx);
  // Only the seven preferred suites, in order: two for TLS 1.3, five
  // AEAD suites for TLS 1.2 (no CBC, and ChaCha20 only with RSA).
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256") != 1 ||
      SSL_CTX_set_cipher_list(ctx,
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305") != 1) {
    internal_fault("the TLS configuration is in error: versions or suites refused");
  }
  // The hybrid group is offered only where the crypto context has it; a
  // context without it falls back to the classic groups.
  const bool hybrid =
      flavour == Flavour::Current && SSL_CTX_set1_groups_list(ctx, "x25519:secp256r1:secp384r1:X25519MLKEM768") == 1;
  // The legacy flavour gets here without having tried the hybrid group, a current one after the
  // library refused the list. The refusal left an entry in the error queue, which must go before
  // the next TLS call.
  if (!hybrid) {
    ERR_clear_error();
    if (flavour == Flavour::Current)
      log::debug(kTlsTarget, "the crypto context offers no X25519MLKEM768; classic groups only");
    if (SSL_CTX_set1_groups_list(ctx, "x25519:secp256r1:secp384r1") != 1)
      internal_fault("the TLS configuration is in error: groups refused");
  }
  // The ALPN wire format: each name follows its length, 2 for "h2" and 8 for "http/1.1". The
  // client's preferred protocol comes first.
  static constexpr unsigned char kAlpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  // This call returns 0 on success, the reverse of the `SSL_CTX` setters above.
  if (SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn) != 0)
    internal_fault("the TLS configuration is in error: ALPN refused");
  // The default mode of a client context lets a handshake finish although the chain was refused;
  // with this mode the handshake fails.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (tls.native_roots) {
    config->roots_file = native_roots().path;
    for (const std::string& der : native_roots().der) {
      // Creating the object in `lib` ties the certificate to that library context, so its key and
      // signature work uses the algorithms found there.
      X509* cert = X509_new_ex(lib, nullptr);
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      // On a parse failure `d2i_X509` frees the object and sets `cert` to null, so the `X509_free`
      // below is correct either way. The store takes a reference of its own, and a certificate
      // that cannot be added is skipped.
      if (cert != nullptr && d2i_X509(&cert, &p, static_cast<long>(der.size())) != nullptr)
        X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    ERR_clear_error();
  }
  return config;
}

// --- connections and the pool --------------------------------------------------------

struct BodyState {
  // Guards the fields that the connection's reader task and the thread polling the body both use.
  std::mutex mutex;
  std::deque<Bytes> chunks;
  BoxError error;
  bool done = false;
  // The callback of the latest poll that found nothing, used for one wake-up and then cleared.
  std::function<void()> wake;
  // Set in `exchange_head` before the reader task starts and before the response body exists, so
  // that write needs no lock.
  std::optional<std::uint64_t> length;

  void push(Bytes chunk) {
    finish_with([&] { chunks.push_back(std::move(chunk)); });
  }
  void fail(BoxError e) {
    finish_with([&] { error = std::move(e); });
  }
  void end() {
    finish_with([&] { done = true; });
  }

 private:
  template <class F>
  void finish_with(F&& change) {
    // The callback is taken out under the lock but called after its release: it may lead straight
    // to another `poll_data`, which locks the same mutex and would deadlock.
    std::function<void()> w;
    {
      std::lock_guard lock(mutex);
      change();
      w = std::move(wake);
      wake = nullptr;
    }
    if (w) w();
  }
};

namespace {

// A response body fed by the connection's reader task.
class StreamingBody final : public http::LegacyBody {
 public:
  StreamingBody(std::shared_ptr<BodyState> state, Flavour flavour) : state_(std::move(state)), flavour_(flavour) {}
  // Queued chunks go out before an error or the end is reported, so bytes that arrived ahead of a
  // failure still reach the reader. The error is copied and stays set, so a later poll gets it
  // again.
  http::Poll<http::DataResult> poll_data(http::Context& cx) override {
    std::lock_guard lock(state_->mutex);
    if (!state_->chunks.empty()) {
      Bytes b = std::move(state_->chunks.front());
      state_->chunks.pop_front();
      return http::DataResult(std::move(b));
    }
    if (state_->error) return http::DataResult(std::unexpected(box_error(downcast_error(state_->error, flavour_))));
    if (state_->done) return http::DataResult();
    // Stored under the same lock as the checks above. A chunk pushed between the check and this
    // line would otherwise find no callback, and the reader would sleep on.
    state_->wake = [cx] { cx.wake(); };
    return http::Pending{};
  }
  http::Poll<http::TrailersResult> poll_trailers(http::Context&) override { return http::TrailersResult(); }
  bool is_end_stream() const override {
    std::lock_guard lock(state_->mutex);
    // Stays false after a failure, so a caller that checks here first still polls and receives the
    // error.
    return state_->done && state_->chunks.empty();
  }
  http::SizeHint size_hint() const override {
    std::lock_guard lock(state_->mutex);
    return state_->length ? http::SizeHint::exact(*state_->length) : http::SizeHint{};
  }

 private:
  std::shared_ptr<BodyState> state_;
  Flavour flavour_;
};

// The session of one HTTP/2 connection together with the single request now on it. The nghttp2
// callbacks receive a pointer to this object, so it must not move while the session lives; `Conn`
// holds it through a `unique_ptr`.
struct H2State {
  nghttp2_session* session = nullptr;
  std::int32_t stream_id = -1;
  std::optional<std::uint16_t> status;
  http::LibHeaderMap<http::Generation::Current> headers;
  bool head_done = false;
  bool stream_closed = false;
  std::uint32_t close_code = 0;
  bool goaway = false;
  std::uint32_t goaway_code = 0;
  std::int32_t goaway_last_id = 0;
  // Kept here because nghttp2 does not take the body when the request is submitted: it pulls
  // pieces through `h2_read_body` while `h2_pump` sends.
  Bytes request_body;
  std::size_t sent = 0;
  std::shared_ptr<BodyState> body;
  // Body chunks that arrived in the same read as the head, before `h2_body` has set `body`; they
  // are handed over there in order.
  std::vector<std::string> early_data;
  // Bytes of the reply head's fields so far, and whether they outgrew it.
  std::size_t head_bytes = 0;
  bool head_too_large = false;

  ~H2State() {
    if (session != nullptr) nghttp2_session_del(session);
  }
};

}  // namespace

// One connection, with its socket in exactly one of `plain` and `tls` once `connect` has returned
// it. The read buffer and the parser live here because the head and the body of a reply are read
// by different coroutines.
struct Conn {
  std::string key;
  std::unique_ptr<tcp::socket> plain;
  std::unique_ptr<SslStream> tls;
  bool h2 = false;
  std::optional<SocketAddr> local;
  std::optional<SocketAddr> remote;
  // Atomic because the poison function may set it from another thread while a request is running.
  // The request goes on, and the pool then refuses the connection.
  std::atomic<bool> poisoned{false};
  SystemTime idle_since{};
  WipedBuffer buffer;
  std::unique_ptr<beast::http::response_parser<beast::http::buffer_body, WipingAllocator<char>>> parser;
  std::unique_ptr<H2State> h2s;

  tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }
};

class Pool {
 public:
  // Takes the most recently returned connection first, as the one most likely to be still open.
  // Poisoned entries and those idle for over 90 seconds are dropped on the way: 100 seconds is too
  // old, exactly 90 is accepted. Age is judged only here, not by a timer.
  std::shared_ptr<Conn> checkout(const std::string& key, SystemTime now) {
    std::lock_guard lock(mutex_);
    auto& list = idle_[key];
    while (!list.empty()) {
      auto conn = std::move(list.back());
      list.pop_back();
      if (conn->poisoned.load() || now - conn->idle_since > kIdleLimit) continue;
      return conn;
    }
    return nullptr;
  }
  void checkin(std::shared_ptr<Conn> conn, SystemTime now) {
    // A connection poisoned during its request is not stored; it closes when the last reference
    // goes.
    if (conn->poisoned.load()) return;
    conn->idle_since = now;
    std::lock_guard lock(mutex_);
    idle_[conn->key].push_back(std::move(conn));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::shared_ptr<Conn>>> idle_;
};

std::shared_ptr<Pool> new_pool() {
  return std::make_shared<Pool>();
}

namespace {

// What a request's capture slot records: the connection it went out on.
struct CaptureState {
  std::mutex mutex;
  bool recorded = false;
  // Weak, so that a caller holding the metadata does not keep the connection open. The addresses
  // are copied and remain readable after it has closed.
  std::weak_ptr<Conn> conn;
  std::optional<SocketAddr> local;
  std::optional<SocketAddr> remote;

  void record(const std::shared_ptr<Conn>& c) {
    std::lock_guard lock(mutex);
    recorded = true;
    conn = c;
    local = c->local;
    remote = c->remote;
  }
};

std::optional<ConnectionMetadata> extract_forgel_connection(const std::shared_ptr<CaptureState>& capture) {
  std::lock_guard lock(capture->mutex);
  // Until a connection has been found or opened there is nothing to describe, as for a call whose
  // connect failed.
  if (!capture->recorded) return std::nullopt;
  ConnectionMetadataBuilder b;
  // The closure takes the capture's mutex itself, so it must not be run while this function still
  // holds the lock.
  b = std::move(b).proxied(false).poison_fn([capture] {
    std::lock_guard inner(capture->mutex);
    if (auto c = capture->conn.lock()) {
      c->poisoned.store(true);
    } else {
      log::trace(kTransportTarget, "no connection existed to poison");
    }
  });
  if (capture->local) b = std::move(b).local_addr(*capture->local);
  if (capture->remote) b = std::move(b).remote_addr(*capture->remote);
  return std::move(b).build();
}

// The scheme is part of the key so that a request for "http" cannot be given a TLS connection to
// the same authority, or the reverse.
std::string pool_key(const http::ParsedUri& uri) {
  return uri.scheme + "://" + uri.authority;
}

// Races `op` against a sleep of the given duration.
template <class T>
asio::awaitable<Result<T>> with_timeout(asio::awaitable<Result<T>> op, std::optional<Duration> duration,
                                        const SharedAsyncSleep& sleep, std::string_view kind) {
  if (!duration) {
    Result<T> direct = co_await std::move(op);
    co_return direct;
  }
  Sleep timer = sleep.sleep(*duration);  // counts from here
  asio::awaitable<std::optional<Result<T>>> race =
      support::unless_first(std::move(op), std::move(timer).into_awaitable());
  std::optional<Result<T>> done = co_await std::move(race);
  // An empty optional means that the sleep ended first. The result of `op` is passed on otherwise,
  // errors included.
  if (done) co_return std::move(*done);
  co_return std::unexpected(box_error(HttpTimeoutError(kind, *duration)));
}

SocketAddr to_addr(const tcp::endpoint& ep) {
  return SocketAddr{ep.address().to_string(), ep.port()};
}

bool allowed(const tcp::endpoint& ep) {
  if (g_address_policy.load() == AddressPolicy::Any) return true;
  const auto a = ep.address();
  return a.is_v4() && (a.to_v4().to_uint() >> 24) == 127;
}

// Resolves, connects and, for "https", shakes hands, and returns a connection that is not yet in
// the pool. Failures are wrapped in `Connect`, which `downcast_error` relies on to tell them from
// errors on an established connection.
asio::awaitable<Result<std::shared_ptr<Conn>>> connect(std::shared_ptr<const ConnectorCore> core, http::ParsedUri uri) {
  auto ex = co_await asio::this_coro::executor;
  const std::string host(uri.host());
  const auto port = uri.port_or_default();
  if (!port)
    co_return std::unexpected(transport(TransportError::Kind::Connect, box_error(TextError("no port for scheme"))));
  // Checked before the name lookup, so a client that cannot run TLS sends nothing to the network
  // for an "https" request.
  if (uri.scheme == "https" && !core->tls->context) {
    co_return std::unexpected(transport(TransportError::Kind::Connect, box_error(TextError(core->tls->unavailable))));
  }
  tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(*port), kTuple);
  if (rec) co_return std::unexpected(transport(TransportError::Kind::Connect, io_error(rec, "dns error")));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& r : results) {
    // One address outside the range refuses the whole name. `async_connect` tries the endpoints in
    // turn, so a mixed list could otherwise still reach the outside one.
    if (!allowed(r.endpoint())) {
      co_return std::unexpected(transport(
          TransportError::Kind::Connect,
          box_error(IoError(std::make_error_code(std::errc::permission_denied),
                            "refused to connect to " + r.endpoint().address().to_string() + ": outside 127.0.0.0/8"))));
    }
    endpoints.push_back(r.endpoint());
  }
  auto conn = std::make_shared<Conn>();
  conn->key = pool_key(uri);
  conn->plain = std::make_unique<tcp::socket>(ex);
  auto [cec, ep] = co_await asio::async_connect(*conn->plain, endpoints, kTuple);
  if (cec) co_return std::unexpected(transport(TransportError::Kind::Connect, io_error(cec, "tcp connect error")));
  boost::system::error_code ignored;
  // Sends small writes at once instead of holding them back to be merged. A failure costs only
  // speed and is ignored.
  conn->plain->set_option(tcp::no_delay(true), ignored);
  conn->remote = to_addr(ep);
  if (auto local = conn->plain->local_endpoint(ignored); !ignored) conn->local = to_addr(local);

  if (uri.scheme == "https") {
    auto& ctx = const_cast<asio::ssl::context&>(*core->tls->context);
    conn->tls = std::make_unique<SslStream>(std::move(*conn->plain), ctx);
    // The socket now lives inside the TLS stream; the moved-from one goes so that `plain` is set
    // only for clear connections.
    conn->plain.reset();
    // An address literal is matched against the certificate's IP entries and sends no server name,
    // which TLS defines for host names only. A host name is set twice: once to be sent to the
    // server, once to be compared with the certificate.
    SSL* ssl = conn->tls->native_handle();
    // The peer is checked against the name the URI gives; a name the checks
    // cannot take would leave only the chain checked, so it fails here.
    const bool named =
        !host.empty() && (is_ip_literal(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                                              : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                                                    SSL_set1_host(ssl, host.c_str()) == 1);
    if (!named) {
      ERR_clear_error();
      co_return std::unexpected(
          transport(TransportError::Kind::Connect,
                    box_error(IoError(std::make_error_code(std::errc::invalid_argument),
                                      "tls handshake error (the host name \"" + host + "\" cannot be checked)"))));
    }
    auto [hec] = co_await conn->tls->async_handshake(asio::ssl::stream_base::client, kTuple);
    if (hec) {
      std::string what = "tls handshake error";
      // Tells a refused certificate from other handshake failures. For an expired one the text
      // becomes "tls handshake error (certificate has expired)" followed by the stream's own
      // message; with `X509_V_OK` no refusal is attached.
      const long verify = SSL_get_verify_result(ssl);
      std::optional<CertificateRefusal> refusal;
      if (verify != X509_V_OK) {
        refusal = CertificateRefusal{host, untrusted_issuer(verify), X509_verify_cert_error_string(verify),
                                     core->tls->roots_file};
        what += " (" + refusal->reason + ")";
      }
      ERR_clear_error();
      co_return std::unexpected(transport(TransportError::Kind::Connect, io_error(hec, what, std::move(refusal))));
    }
    const unsigned char* proto = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(ssl, &proto, &len);
    // A server that selected nothing leaves `len` at 0; the empty view differs from "h2", and the
    // connection speaks HTTP/1.1.
    conn->h2 = std::string_view(reinterpret_cast<const char*>(proto), len) == "h2";
  }
  co_return conn;
}

struct Head {
  std::uint16_t status = 200;
  http::LibHeaderMap<http::Generation::Current> headers;
  std::optional<std::uint64_t> length;
};

// --- HTTP/1.1 --------------------------------------------------------------------------

template <class Stream>
asio::awaitable<Result<Head>> h1_head(Stream& stream, Conn& conn, http::LibRequest<http::Generation::Current>& req,
                                      Bytes body) {
  namespace bh = beast::http;
  bh::request<bh::span_body<const char>, WipedFields> out;
  out.version(11);
  out.method_string(std::string(req.method.as_str()));
  out.target(req.uri.path_and_query.empty() ? "/" : req.uri.path_and_query);
  bool has_host = false;
  for (const auto& [name, value] : req.headers.fields) {
    // The comparison is exact, so it finds the field only under its lower-case name. `insert`
    // keeps repeated fields where `set` would replace them.
    has_host = has_host || name == "host";
    out.insert(name, value.bytes);
  }
  if (!has_host) out.set(bh::field::host, req.uri.authority);
  const bool head_request = req.method.as_str() == "HEAD";
  // The span does not own the bytes. `body` is a by-value parameter of the coroutine, so it lives
  // until the write has finished.
  out.body() = bh::span_body<const char>::value_type(reinterpret_cast<const char*>(body.data()), body.size());
  // Sets the content-length field. An empty POST or PUT states a length of 0, so the server does
  // not have to guess whether a body follows; an empty GET carries no such field from here.
  if (!body.empty() || req.method.as_str() == "POST" || req.method.as_str() == "PUT") out.prepare_payload();
  auto [wec, wn] = co_await bh::async_write(stream, out, kTuple);
  if (wec) co_return std::unexpected(connection_error(wec, "error writing a body to connection"));

  // Interim (1xx) replies come before the final one and have no body: a
  // reply taken for the final one would leave the real reply on the
  // connection for whichever request uses it next.
  for (;;) {
    // A parser handles one message, so each interim reply and the final one get their own. It is
    // stored in the connection because `h1_body` continues with the one that read the final head.
    conn.parser = std::make_unique<bh::response_parser<bh::buffer_body, WipingAllocator<char>>>();
    // The parser's default limit would cut off large downloads; the body is passed on in pieces,
    // so its total size is left open.
    conn.parser->body_limit(boost::none);
    conn.parser->header_limit(kMaxReplyHeadBytes);
    // A reply to HEAD may state a content-length without sending a body. Without this the parser
    // would wait for bytes that do not come.
    if (head_request) conn.parser->skip(true);
    // Bytes read beyond the head stay in `conn.buffer`, where the next turn of this loop or
    // `h1_body` picks them up.
    auto [rec, rn] = co_await bh::async_read_header(stream, conn.buffer, *conn.parser, kTuple);
    if (rec) co_return std::unexpected(connection_error(rec, "connection closed before message completed"));
    const unsigned status = conn.parser->get().result_int();
    if (status < 100 || status >= 200) break;
  }
  Head head;
  const auto& msg = conn.parser->get();
  head.status = static_cast<std::uint16_t>(msg.result_int());
  for (const auto& f : msg)
    head.headers.fields.emplace_back(std::string(f.name_string()),
                                     http::LibHeaderValue<http::Generation::Current>{std::string(f.value()), false});
  if (auto len = conn.parser->content_length()) head.length = *len;
  co_return head;
}

// Runs as a detached task and reports only through `state`. `stream` refers into `*conn`, so the
// shared pointer parameter is what keeps it valid across the awaits.
template <class Stream>
asio::awaitable<void> h1_body(Stream& stream, std::shared_ptr<Conn> conn, std::shared_ptr<BodyState> state,
                              std::shared_ptr<const ConnectorCore> core) {
  namespace bh = beast::http;
  auto& parser = *conn->parser;
  std::vector<char, WipingAllocator<char>> chunk(16384);
  while (!parser.is_done()) {
    // The parser writes straight into `chunk` and must be given its full room again before each
    // read.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    auto [ec, n] = co_await bh::async_read(stream, conn->buffer, parser, kTuple);
    // Means only that `chunk` is full while the body goes on, so it is not a failure.
    if (ec == bh::error::need_buffer) ec = {};
    // The parser lowers `size` to the room left: with 384 of the 16384 bytes left over, 16000 were
    // received. They are pushed before the error is looked at, so the last bytes ahead of a
    // failure are delivered.
    const std::size_t got = chunk.size() - parser.get().body().size;
    if (got > 0) state->push(Bytes::copy_from(std::string_view(chunk.data(), got)));
    if (ec) {
      state->fail(connection_error(ec, "error reading a body from connection"));
      co_return;
    }
  }
  // Bytes past the reply's end were sent before any next request: they
  // cannot be its reply, and a connection that has them cannot be trusted
  // to frame one.
  const bool keep = parser.keep_alive() && conn->buffer.size() == 0;
  // `keep` had to be worked out before this line, as `parser` refers to the object destroyed here.
  conn->parser.reset();
  state->end();
  if (keep) core->pool->checkin(std::move(conn), core->time_source.now());
}

// --- HTTP/2 ------------------------------------------------------------------------------

int h2_on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                 const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto* s = static_cast<H2State*>(user);
  // Trailers (after the head) are not read.
  if (frame->hd.stream_id != s->stream_id || frame->hd.type != NGHTTP2_HEADERS || s->head_done) return 0;
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  // The status field opens each block of reply fields, so the count starts afresh and interim
  // replies do not use up the allowance of the final one. A status of 200 counts 10 bytes: 7 for
  // the name and 3 for the value.
  if (n == ":status") s->head_bytes = 0;
  // The same bound as the HTTP/1.1 parser's: a server cannot make the head
  // grow without end. The stream is reset.
  s->head_bytes += namelen + valuelen;
  if (s->head_bytes > kMaxReplyHeadBytes) {
    s->head_too_large = true;
    // This code makes nghttp2 reset the one stream while the session lives on. `h2_head` then
    // finds the stream closed and uses the flag to report the true cause.
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":status") {
    s->status = static_cast<std::uint16_t>(std::atoi(v.c_str()));
    // Drops the fields of an earlier interim reply, so that only those of the final reply remain.
    s->headers.fields.clear();
  } else if (!n.starts_with(':')) {
    s->headers.fields.emplace_back(std::string(n),
                                   http::LibHeaderValue<http::Generation::Current>{std::move(v), false});
  }
  return 0;
}

int h2_on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<H2State*>(user);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    // A server may send a second GOAWAY with a lower last stream, so the newest values replace the
    // older ones.
    s->goaway = true;
    s->goaway_code = frame->goaway.error_code;
    s->goaway_last_id = frame->goaway.last_stream_id;
  } else if (frame->hd.type == NGHTTP2_HEADERS && frame->hd.stream_id == s->stream_id && s->status &&
             *s->status >= 200) {
    // Set only once the whole block has arrived with a final status. After a 103 it stays false,
    // and the 200 that follows completes the head.
    s->head_done = true;
  }
  return 0;
}

int h2_on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len, void* user) {
  auto* s = static_cast<H2State*>(user);
  if (stream_id != s->stream_id) return 0;
  // nghttp2's buffer is valid only during this callback, so the bytes are copied.
  std::string chunk(reinterpret_cast<const char*>(data), len);
  if (s->body) {
    s->body->push(Bytes(std::move(chunk)));
  } else {
    s->early_data.push_back(std::move(chunk));
  }
  return 0;
}

int h2_on_close(nghttp2_session*, int32_t stream_id, uint32_t code, void* user) {
  auto* s = static_cast<H2State*>(user);
  if (stream_id == s->stream_id) {
    s->stream_closed = true;
    s->close_code = code;
  }
  return 0;
}

ssize_t h2_read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags, nghttp2_data_source*,
                     void* user) {
  auto* s = static_cast<H2State*>(user);
  // A 40000-byte body asked for in pieces of 16384 goes out as 16384, 16384 and 7232 bytes. The
  // end flag is set in the same call as the last piece, so no empty frame has to follow.
  const std::size_t n = std::min(length, s->request_body.size() - s->sent);
  std::copy_n(s->request_body.data() + s->sent, n, buf);
  s->sent += n;
  if (s->sent == s->request_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

void h2_open(Conn& conn) {
  conn.h2s = std::make_unique<H2State>();
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &h2_on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &h2_on_frame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &h2_on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &h2_on_close);
  nghttp2_session_client_new3(&conn.h2s->session, cbs, conn.h2s.get(), nullptr, &kWipingMem);
  // The session has taken its own copy of the callback table, so this one can go at once.
  nghttp2_session_callbacks_del(cbs);
  // A client's first frame must be SETTINGS, even an empty one that accepts the defaults. It is
  // only queued here; the first `h2_pump` sends it ahead of the request.
  nghttp2_submit_settings(conn.h2s->session, NGHTTP2_FLAG_NONE, nullptr, 0);
}

// The stream's failure when it ended without the part asked for.
BoxError h2_stream_error(const H2State& s) {
  // The server did not process streams above the last one it named. With a last stream of 5,
  // stream 7 fails as GOAWAY, which counts as an I/O error, while stream 5 is reported as a reset
  // with its own close code.
  if (s.goaway && s.stream_id > s.goaway_last_id) {
    return transport(TransportError::Kind::Http2, box_error(Http2Error(true, s.goaway_code)));
  }
  return transport(TransportError::Kind::Http2, box_error(Http2Error(false, s.close_code)));
}

// Sends what the session has and reads until `done` holds.
template <class Stream, class Done>
asio::awaitable<Result<bool>> h2_pump(Stream& stream, H2State& s, Done done) {
  // Both hold frames in the clear (bodies, header blocks): wiped when freed.
  std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> in(16384);
  // Each turn sends, tests and then reads. Testing after the send lets acknowledgements and window
  // updates queued by the last read go out before the pump returns.
  for (;;) {
    std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> out;
    for (;;) {
      const uint8_t* data = nullptr;
      // Returns one piece at a time, valid only until the next call, and 0 when nothing is left.
      // The pieces are gathered in `out` for a single write.
      const ssize_t n = nghttp2_session_mem_send(s.session, &data);
      if (n < 0)
        co_return std::unexpected(
            transport(TransportError::Kind::Http2, nullptr, nghttp2_strerror(static_cast<int>(n))));
      if (n == 0) break;
      out.insert(out.end(), data, data + n);
    }
    if (!out.empty()) {
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), kTuple);
      if (wec) co_return std::unexpected(connection_error(wec, "error writing to connection"));
    }
    if (done()) co_return true;
    // The server will not answer this stream, so waiting for `done` could last for ever. The false
    // result lets the caller report the GOAWAY.
    if (s.goaway && s.stream_id > s.goaway_last_id) co_return false;
    // The session is over in both directions, and a further read could not bring the stream any
    // closer to `done`.
    if (nghttp2_session_want_read(s.session) == 0 && nghttp2_session_want_write(s.session) == 0) {
      co_return std::unexpected(transport(TransportError::Kind::ChannelClosed));
    }
    auto [rec, rn] = co_await stream.async_read_some(asio::buffer(in), kTuple);
    if (rec) co_return std::unexpected(connection_error(rec, "connection error"));
    // Runs the `h2_on_` callbacks on the bytes just read; they change `s`, which `done` looks at
    // in the next turn.
    if (nghttp2_session_mem_recv(s.session, in.data(), rn) < 0) {
      co_return std::unexpected(transport(TransportError::Kind::Http2, box_error(Http2Error(false, 1))));
    }
  }
}

// Sends the request as a new stream and pumps until the reply head is complete or the stream has
// ended. The state of the previous request must be cleared first, because the session and its
// `H2State` are reused.
template <class Stream>
asio::awaitable<Result<Head>> h2_head(Stream& stream, Conn& conn, http::LibRequest<http::Generation::Current>& req,
                                      Bytes body) {
  // The session is opened by the first request on the connection and kept for later ones, since
  // stream numbers and header tables carry on from request to request.
  if (!conn.h2s) h2_open(conn);
  H2State& s = *conn.h2s;
  // Clears what belongs to one request. The GOAWAY fields are left alone, as they describe the
  // whole connection.
  s.status.reset();
  s.headers.fields.clear();
  s.head_done = s.stream_closed = false;
  s.close_code = 0;
  s.body.reset();
  s.early_data.clear();
  s.head_bytes = 0;
  s.head_too_large = false;
  s.request_body = std::move(body);
  s.sent = 0;

  // HTTP/2 requires these fields ahead of the ordinary ones. The entries of `nva` only point into
  // these strings and the request's headers, which must stay alive until the submit call has
  // copied them.
  std::vector<std::pair<std::string, std::string>> pseudo = {
      {":method", std::string(req.method.as_str())},
      {":scheme", req.uri.scheme},
      {":authority", req.uri.authority},
      {":path", req.uri.path_and_query.empty() ? "/" : req.uri.path_and_query}};
  std::vector<nghttp2_nv> nva;
  auto nv = [](const std::string& n, const std::string& v, bool sensitive) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                      static_cast<uint8_t>(sensitive ? NGHTTP2_NV_FLAG_NO_INDEX : NGHTTP2_NV_FLAG_NONE)};
  };
  for (const auto& [n, v] : pseudo) nva.push_back(nv(n, v, false));
  // Connection-specific fields do not exist in HTTP/2.
  for (const auto& [n, v] : req.headers.fields) {
    // The host is already sent as ":authority"; the other fields in this test describe a single
    // HTTP/1.1 connection.
    if (n == "host" || n == "connection" || n == "keep-alive" || n == "transfer-encoding" || n == "upgrade") continue;
    nva.push_back(nv(n, v.bytes, v.sensitive));
  }
  nghttp2_data_provider provider{};
  provider.read_callback = &h2_read_body;
  // Without a body no provider is passed, and the header frame itself ends the stream.
  s.stream_id = nghttp2_submit_request(s.session, nullptr, nva.data(), nva.size(),
                                       s.request_body.empty() ? nullptr : &provider, nullptr);
  if (s.stream_id < 0)
    co_return std::unexpected(transport(TransportError::Kind::User, nullptr, nghttp2_strerror(s.stream_id)));

  auto head_or_close = [&] { return s.head_done || s.stream_closed; };
  auto pumped = co_await h2_pump(stream, s, head_or_close);
  if (!pumped) co_return std::unexpected(std::move(pumped.error()));
  // Comes before the general test below, which would report this client's own reset as one from
  // the stream.
  if (s.head_too_large)
    co_return std::unexpected(transport(TransportError::Kind::Parse, nullptr, "header fields too large"));
  // Reached when the stream closed without a final head, or when the pump gave up after a GOAWAY.
  if (!s.head_done) co_return std::unexpected(h2_stream_error(s));
  Head head;
  head.status = *s.status;
  head.headers = std::move(s.headers);
  for (const auto& [n, v] : head.headers.fields) {
    if (n == "content-length") head.length = std::strtoull(v.bytes.c_str(), nullptr, 10);
  }
  co_return head;
}

template <class Stream>
asio::awaitable<void> h2_body(Stream& stream, std::shared_ptr<Conn> conn, std::shared_ptr<BodyState> state,
                              std::shared_ptr<const ConnectorCore> core) {
  H2State& s = *conn->h2s;
  // No await separates this line from the loop below, so no callback can push a later chunk ahead
  // of the early ones.
  s.body = state;
  for (auto& early : s.early_data) state->push(Bytes(std::move(early)));
  s.early_data.clear();
  // A short reply may have closed the stream already during `h2_head`; the pump then sends what is
  // queued and returns without reading.
  auto closed = [&] { return s.stream_closed; };
  auto pumped = co_await h2_pump(stream, s, closed);
  s.body.reset();
  if (!pumped) {
    state->fail(std::move(pumped.error()));
    co_return;
  }
  // Without this test a body cut short by a GOAWAY or a reset would look like a complete one.
  if (!*pumped || s.close_code != 0) {
    state->fail(h2_stream_error(s));
    co_return;
  }
  state->end();
  // After a GOAWAY the server takes no new streams, so the connection is dropped even though this
  // body arrived whole.
  if (!s.goaway) core->pool->checkin(std::move(conn), core->time_source.now());
}

// --- one call ------------------------------------------------------------------------------

asio::awaitable<Result<Head>> exchange_head(std::shared_ptr<const ConnectorCore> core, std::shared_ptr<Conn> conn,
                                            http::LibRequest<http::Generation::Current>& req, Bytes body,
                                            std::shared_ptr<BodyState> state) {
  auto ex = co_await asio::this_coro::executor;
  Result<Head> head;
  // Each await is bound to its own statement (no await inside ?:).
  if (conn->tls && conn->h2) {
    head = co_await h2_head(*conn->tls, *conn, req, std::move(body));
  } else if (conn->tls) {
    head = co_await h1_head(*conn->tls, *conn, req, std::move(body));
  } else {
    head = co_await h1_head(*conn->plain, *conn, req, std::move(body));
  }
  if (!head) co_return head;
  // Must happen before the reader task is started, as from then on `state` is shared.
  state->length = head->length;
  // The body is read by a task of its own; the connection goes back to the
  // pool when the body has been read to its end.
  if (conn->tls) {
    // Refers into the heap object that `conn` points to. The task receives its own copy of `conn`,
    // so the stream outlives this coroutine.
    SslStream& s = *conn->tls;
    if (conn->h2) {
      asio::co_spawn(ex, h2_body(s, conn, state, core), asio::detached);
    } else {
      asio::co_spawn(ex, h1_body(s, conn, state, core), asio::detached);
    }
  } else {
    tcp::socket& s = *conn->plain;
    asio::co_spawn(ex, h1_body(s, conn, state, core), asio::detached);
  }
  co_return head;
}

// Gets a connection and exchanges the head. The connection is not returned to the pool here: if
// the exchange fails, the last reference goes and it closes.
asio::awaitable<Result<Head>> send_until_head(std::shared_ptr<const ConnectorCore> core,
                                              http::LibRequest<http::Generation::Current>& req, Bytes body,
                                              std::shared_ptr<CaptureState> capture, std::shared_ptr<BodyState> state) {
  std::shared_ptr<Conn> conn = core->pool->checkout(pool_key(req.uri), core->time_source.now());
  if (!conn) {
    asio::awaitable<Result<std::shared_ptr<Conn>>> connecting = connect(core, req.uri);
    auto connected = co_await with_timeout(std::move(connecting), core->connect_timeout, core->sleep, "HTTP connect");
    if (!connected) {
      BoxError e = std::move(connected.error());
      // Wraps a connect time-out like the other connect failures. The time-out stays in the chain,
      // where `downcast_error` finds it first.
      if (dynamic_cast<const HttpTimeoutError*>(e.get()) != nullptr)
        e = transport(TransportError::Kind::Connect, std::move(e));
      co_return std::unexpected(std::move(e));
    }
    conn = std::move(*connected);
  }
  // Recorded before the exchange, so that the caller can poison the connection even when the
  // exchange fails.
  capture->record(conn);
  Result<Head> head = co_await exchange_head(core, conn, req, std::move(body), state);
  co_return head;
}

// The request while the transport holds it. Header values marked sensitive
// (session and bearer tokens) are wiped when it goes, whether the call ran
// to its end, failed or was dropped before it started.
struct OutgoingRequest {
  explicit OutgoingRequest(http::LibRequest<http::Generation::Current> request) : lib(std::move(request)) {}
  OutgoingRequest(OutgoingRequest&&) noexcept = default;
  // Assigning would release the header values already held without wiping them.
  OutgoingRequest& operator=(OutgoingRequest&&) = delete;
  ~OutgoingRequest() {
    for (auto& [name, value] : lib.headers.fields) {
      // Uses the capacity and not the size, so remains of a longer earlier value in the same
      // buffer are wiped too.
      if (value.sensitive) support::secure_wipe(value.bytes.data(), value.bytes.capacity());
    }
  }
  http::LibRequest<http::Generation::Current> lib;
};

// Runs the whole call up to the response head. It owns the request, which lower coroutines use by
// reference, so those must finish or be dropped before this frame ends.
asio::awaitable<std::expected<http::Response, ConnectorError>> run_call(std::shared_ptr<const ConnectorCore> core,
                                                                        OutgoingRequest outgoing,
                                                                        std::shared_ptr<CaptureState> capture) {
  http::LibRequest<http::Generation::Current>& req = outgoing.lib;
  Bytes body;
  // A body in memory is copied, and a streaming one is read to its end first. Either way the
  // transport sends a body of known length, and a stream that fails is a user error, with nothing
  // sent.
  if (auto bytes = req.body.bytes()) {
    body = Bytes::copy_from(*bytes);
  } else {
    auto collected = co_await collect_body(std::move(req.body));
    if (!collected) co_return std::unexpected(ConnectorError::user(std::move(collected.error())));
    body = std::move(*collected);
  }
  auto state = std::make_shared<BodyState>();
  asio::awaitable<Result<Head>> sending = send_until_head(core, req, std::move(body), capture, state);
  // The read limit covers connecting and sending as well as waiting for the head: with 5 seconds,
  // a connect that takes 2 leaves 3. The response body is read after this await and is not limited
  // by it.
  auto head = co_await with_timeout(std::move(sending), core->read_timeout, core->sleep, "HTTP read");
  if (!head) co_return std::unexpected(downcast_error(std::move(head.error()), core->flavour));
  http::LibResponse<http::Generation::Current> lib;
  lib.status = head->status;
  lib.headers = std::move(head->headers);
  lib.body = SdkBody::from_body(std::make_unique<StreamingBody>(state, core->flavour));
  auto response = http::Response::try_from(std::move(lib));
  if (!response) co_return std::unexpected(ConnectorError::other(box_error(std::move(response.error())), std::nullopt));
  co_return std::move(*response);
}

}  // namespace

HttpConnectorFuture call(std::shared_ptr<const ConnectorCore> core, http::Request request) {
  std::optional<CaptureForgelConnection> slot;
  // Copied before the conversion below consumes the request and its extensions.
  if (const auto* c = request.extensions().get<CaptureForgelConnection>()) slot = *c;
  const Flavour flavour = core->flavour;
  auto converted = flavour == Flavour::Current
                       ? std::move(request).try_into_h1()
                       : [&]() -> std::expected<http::LibRequest<http::Generation::Current>, http::HttpError> {
    auto h0 = std::move(request).try_into_h0();
    if (!h0) return std::unexpected(std::move(h0.error()));
    http::LibRequest<http::Generation::Current> out;
    out.method = std::move(h0->method);
    out.uri = std::move(h0->uri);
    for (auto& [n, v] : h0->headers.fields) {
      out.headers.fields.emplace_back(std::move(n),
                                      http::LibHeaderValue<http::Generation::Current>{std::move(v.bytes), v.sensitive});
      // A short text moved out stays in the string object, bar its first byte.
      if (v.sensitive) support::secure_wipe(v.bytes.data(), v.bytes.capacity());
    }
    out.body = std::move(h0->body);
    return out;
  }();
  // A request that cannot be converted gives a ready future and touches no connection. The current
  // flavour calls this a user error, the legacy one an unclassified error.
  if (!converted) {
    BoxError source = box_error(std::move(converted.error()));
    return HttpConnectorFuture::ready(std::unexpected(flavour == Flavour::Current
                                                          ? ConnectorError::user(std::move(source))
                                                          : ConnectorError::other(std::move(source), std::nullopt)));
  }
  auto capture = std::make_shared<CaptureState>();
  // The retriever and the running call share one `capture`, so the caller may ask at any time and
  // gets nothing until a connection has been recorded.
  if (slot) slot->set_connection_retriever([capture] { return extract_forgel_connection(capture); });
  OutgoingRequest outgoing(std::move(*converted));
  return HttpConnectorFuture::boxed(run_call(std::move(core), std::move(outgoing), capture));
}

}  // namespace quillon::sdk::client::detail

namespace quillon::sdk::client {

void set_address_policy(AddressPolicy policy) noexcept {
  // Looked at only while connecting, so a change applies to connections opened afterwards and not
  // to those already in a pool.
  detail::g_address_policy.store(policy);
}
AddressPolicy address_policy() noexcept {
  return detail::g_address_policy.load();
}

boost::asio::awaitable<std::expected<Bytes, BoxError>> collect_body(SdkBody body) {
  support::Notify ready;
  http::Context cx([ready]() mutable { ready.notify_one(); });
  AggregatedBytes all;
  for (;;) {
    auto polled = body.poll_data(cx);
    // Nothing has arrived yet. The waker given through `cx` only signals `ready`; the body is
    // polled again in the next turn.
    if (http::is_pending(polled)) {
      co_await ready.notified();
      continue;
    }
    auto& result = std::get<http::DataResult>(polled);
    // The result has three cases: empty at the end of the body, an error, or a chunk. An error
    // discards the chunks gathered so far, so a partial body is not returned as a whole one.
    if (!result) break;
    if (!*result) co_return std::unexpected(std::move(result->error()));
    all.push(std::move(**result));
  }
  co_return std::move(all).into_bytes();
}

}  // namespace quillon::sdk::client
