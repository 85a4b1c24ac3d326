/*
 * Runs a listening server on a loopback port with its own io thread and answers HTTP/1.1 or HTTP/2
 * with scripted replies and faults. accept_loop spawns serve for each connection; serve picks the
 * protocol after the optional TLS handshake, and both protocol handlers take a Reply from
 * next_reply, record the request and then act out the fault. Callers on other threads share the
 * reply queue, recordings and counters with it under mutex_, while sockets and stalls_ belong to
 * the io thread. The server is constructed first, then run, and its destructor stops the loop
 * before joining.
 */
#include "fake/web_fake.hpp"

#include "fake/certs.hpp"
#include "log/log.hpp"
#include "support/async/asio_alias.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quillon::webfake {

namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr std::string_view kWebFakeTarget = "quillon::webfake";
// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so a disconnect is handled by an ordinary check.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string reason(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Statuses not listed share a placeholder: a 401 goes out as "HTTP/1.1 401 Status". Clients
    // are meant to go by the number.
    default: return "Status";
  }
}

// The head of an HTTP/1.1 reply with the given body length.
std::string h1_head(const Reply& r, std::size_t announced, bool close) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
  // The length is a parameter, not taken from the body, so that a fault can announce more than it
  // sends.
  head += "content-length: " + std::to_string(announced) + "\r\n";
  if (close) head += "connection: close\r\n";
  return head + "\r\n";
}

void reset(tcp::socket& socket) {
  boost::system::error_code ignored;
  // Lingering with a timeout of zero makes close drop the connection with a TCP reset instead of
  // an orderly end, which is what the peer of a crashed server would see.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace

// Compares names without regard to case and returns the first match, or null when there is none.
// The pointer refers into headers and lasts only as long as that vector is unchanged.
const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(),
                                              [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return &v;
    }
  }
  return nullptr;
}

// The listening socket is open once the constructor returns, so the port is known and clients can
// already connect; they wait in the backlog until run starts accepting.
class Server final : public WebFake, public std::enable_shared_from_this<Server> {
 public:
  explicit Server(Options options)
      : options_(std::move(options)), acceptor_(io_), ssl_(asio::ssl::context::tls_server) {
    if (options_.tls) {
      const ServerIdentity id = issue_server_identity(options_.dns_names, options_.ip_addresses);
      ssl_.use_certificate_chain(asio::buffer(id.cert_pem));
      ssl_.use_private_key(asio::buffer(id.key_pem), asio::ssl::context::pem);
      SSL_CTX_set_min_proto_version(ssl_.native_handle(), TLS1_2_VERSION);
      for (const auto& p : options_.alpn) {
        // The wire form puts a length byte before each name: "h2" and "http/1.1" become 3 + 9 = 12
        // bytes. A name must therefore be 1 to 255 bytes long.
        alpn_wire_.push_back(static_cast<char>(p.size()));
        alpn_wire_ += p;
      }
      // The callback gets this as its argument, so the Server must stay at its address while ssl_
      // is in use.
      SSL_CTX_set_alpn_select_cb(ssl_.native_handle(), &Server::select_alpn, this);
    }
    // Port 0 lets the system choose a free port, which is read back below; parallel servers then
    // do not collide.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  }

  void run() {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Server() override {
    // Stopping first makes io_.run return even with connections open; joining without it could
    // wait forever. The suspended connection tasks are destroyed later, together with io_.
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const override { return port_; }
  std::string base_url() const override {
    return std::string(options_.tls ? "https" : "http") + "://localhost:" + std::to_string(port_);
  }
  const std::string& ca_pem() const override { return test_ca_pem(); }

  void push_reply(Reply reply) override {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  void set_default_reply(Reply reply) override {
    std::lock_guard lock(mutex_);
    default_reply_ = std::move(reply);
  }
  void set_responder(Responder responder) override {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }
  void release_stalls() override {
    // Posted because stalls_ has no lock and is touched on the io thread alone. Closing a socket
    // only queues the completion of its pending read, so no connection task changes the map during
    // this loop.
    asio::post(io_, [this] {
      for (auto& [id, close] : stalls_) close();
      stalls_.clear();
    });
  }

  std::vector<RecordedRequest> requests() const override {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool wait_for_requests(std::size_t count) const override {
    std::unique_lock lock(mutex_);
    // The count is a total since the start, not an increase, as recordings are not cleared. The
    // result is false if it is not reached within a minute.
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return requests_.size() >= count; });
  }
  std::size_t connections_accepted() const override {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::size_t connections_closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  bool wait_for_closed(std::size_t count) const override {
    std::unique_lock lock(mutex_);
    // Shares changed_ with wait_for_requests, so a wake-up may concern the other count; the
    // predicate decides.
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return closed_ >= count; });
  }

 private:
  static int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                         unsigned int inlen, void* arg) {
    auto* self = static_cast<Server*>(arg);
    unsigned char* selected = nullptr;
    // The server's list is passed first, so its order of preference wins over the client's.
    if (SSL_select_next_proto(&selected, outlen, reinterpret_cast<const unsigned char*>(self->alpn_wire_.data()),
                              static_cast<unsigned int>(self->alpn_wire_.size()), in,
                              inlen) != OPENSSL_NPN_NEGOTIATED) {
      // Without a common protocol the handshake goes on with no ALPN result, and serve then falls
      // back to HTTP/1.1.
      return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
  }

  // Picks the reply in a fixed order: the queue first, then the responder, then the default reply.
  // A queued reply is used up by one request, and a responder that returns nothing passes the
  // request on to the default.
  Reply next_reply(const RecordedRequest& request) {
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      if (!replies_.empty()) {
        Reply r = std::move(replies_.front());
        replies_.pop_front();
        return r;
      }
      // The responder is copied out and called without the lock, so it may itself call methods
      // such as push_reply; calling it under mutex_ would deadlock there.
      responder = responder_;
    }
    if (responder) {
      if (auto r = responder(request)) return std::move(*r);
    }
    std::lock_guard lock(mutex_);
    return default_reply_;
  }

  // Called after next_reply has chosen the answer, so once wait_for_requests reports a request,
  // later changes to the replies no longer affect it.
  void record(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
  }

  void connection_ended() {
    std::lock_guard lock(mutex_);
    ++closed_;
    changed_.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      std::uint64_t id = 0;
      {
        std::lock_guard lock(mutex_);
        // The running count doubles as the connection id, so ids start at 1 and are not reused.
        id = ++accepted_;
      }
      asio::co_spawn(io_, serve(std::move(socket), id), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, std::uint64_t id) {
    socket.set_option(tcp::no_delay(true));
    if (!options_.tls) {
      // The protocol handlers take the stream they talk through and the TCP socket beneath it,
      // because faults act on the socket. Without TLS both are the same object.
      co_await serve_h1(socket, socket, id, "");
    } else {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), ssl_);
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
      if (!ec) {
        const unsigned char* proto = nullptr;
        unsigned int len = 0;
        SSL_get0_alpn_selected(stream.native_handle(), &proto, &len);
        const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
        const std::string server_name = sni != nullptr ? sni : "";
        // Without a negotiated protocol len is 0, the view is empty and the connection is served
        // as HTTP/1.1.
        if (std::string_view(reinterpret_cast<const char*>(proto), len) == "h2") {
          co_await serve_h2(stream, stream.next_layer(), id, server_name);
        } else {
          co_await serve_h1(stream, stream.next_layer(), id, server_name);
        }
      }
    }
    // The armed closure refers to a socket that ends with this task, so it has to go before
    // release_stalls can run again. A failed handshake also reaches this point and counts as a
    // closed connection.
    stalls_.erase(id);
    connection_ended();
  }

  // Lets `release_stalls` close this connection.
  void arm_stall(tcp::socket& socket, std::uint64_t id) {
    stalls_[id] = [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    };
  }

  // Waits until the connection is closed by `release_stalls` or the peer.
  // The stall is armed before the request is recorded: a test that saw the
  // request, or the head written after it, may release at once, and a release
  // that found nothing armed would leave the connection stalled for good.
  template <class Stream>
  asio::awaitable<void> stall(Stream& stream) {
    char sink[256];
    for (;;) {
      // Whatever the client still sends is thrown away. Reading, rather than just waiting, is what
      // lets the task notice a close from either side.
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
      if (ec) break;
    }
  }

  asio::awaitable<void> delay(const Reply& r) {
    // No timer is started for a zero delay, so such replies go out without an extra turn of the io
    // loop.
    if (r.delay.count() == 0) co_return;
    asio::steady_timer t(io_, r.delay);
    co_await t.async_wait(kTuple);
  }

  template <class Stream>
  asio::awaitable<void> serve_h1(Stream& stream, tcp::socket& socket, std::uint64_t id, std::string server_name) {
    // Kept outside the loop because a read may fetch the start of the next request along with this
    // one; a fresh buffer per request would lose those bytes.
    beast::flat_buffer buffer;
    for (;;) {
      beast::http::request<beast::http::string_body> req;
      auto [ec, n] = co_await beast::http::async_read(stream, buffer, req, kTuple);
      if (ec) co_return;
      RecordedRequest rec{
          std::string(req.method_string()), std::string(req.target()), "http/1.1", server_name, {}, req.body(), id};
      for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      Reply r = next_reply(rec);
      if (r.fault == Fault::StallBeforeHead || r.fault == Fault::StallAfterHead) arm_stall(socket, id);
      record(std::move(rec));
      co_await delay(r);
      switch (r.fault) {
        case Fault::StallBeforeHead: co_await stall(stream); co_return;
        case Fault::ResetConnection:
        case Fault::GoAway:
        // GOAWAY and a refused stream exist only in HTTP/2, so here they take the form of a
        // connection reset.
        case Fault::RefusedStream: reset(socket); co_return;
        case Fault::StallAfterHead: {
          // Announces the full body length and sends none of it, which leaves the client waiting
          // for the body.
          const std::string head = h1_head(r, r.body.size(), false);
          auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(head), kTuple);
          if (wec) co_return;
          co_await stall(stream);
          co_return;
        }
        case Fault::TruncateBody: {
          // A body of 10 bytes is announced as 26, so the close that follows arrives while the
          // client still expects 16 more.
          const std::string out = h1_head(r, r.body.size() + 16, false) + r.body;
          co_await asio::async_write(stream, asio::buffer(out), kTuple);
          boost::system::error_code ignored;
          socket.shutdown(tcp::socket::shutdown_both, ignored);
          socket.close(ignored);
          co_return;
        }
        case Fault::CloseAfterReply:
        case Fault::None: {
          // The connection ends when the fault asks for it or the client did not want keep-alive.
          // Otherwise the loop goes on to read the next request from the same connection.
          const bool close = r.fault == Fault::CloseAfterReply || !req.keep_alive();
          const std::string out = h1_head(r, r.body.size(), close) + r.body;
          auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), kTuple);
          if (wec || close) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            co_return;
          }
        }
      }
    }
  }

  // --- HTTP/2 ----------------------------------------------------------------

  struct H2Stream {
    // State of one request, from its first header until on_close erases it. The reply lives here
    // because nghttp2 fetches the body through read_body after answer_h2 has returned; sent marks
    // how far it has got. deferred_forever keeps the stream from being finished, for the faults
    // that must never deliver a complete body.
    RecordedRequest request;
    Reply reply;
    std::size_t sent = 0;
    bool deferred_forever = false;
  };

  struct H2Conn {
    Server* server = nullptr;
    nghttp2_session* session = nullptr;
    std::map<std::int32_t, H2Stream> streams;
    // Streams whose request is complete, in order of arrival. on_frame fills the queue during
    // nghttp2_session_mem_recv, and serve_h2 empties it afterwards through answer_h2.
    std::deque<std::int32_t> ready;
    std::uint64_t id = 0;
    std::string server_name;
    // Asks serve_h2 to reset the connection, but only after the output already produced has been
    // written.
    bool close_after_flush = false;
  };

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    // Trailers also arrive as HEADERS frames, but in another category, so they do not start a new
    // entry.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      auto& s = c->streams[frame->hd.stream_id];
      s.request.protocol = "h2";
      s.request.connection_id = c->id;
      s.request.server_name = c->server_name;
    }
    return 0;
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    auto it = c->streams.find(frame->hd.stream_id);
    if (it == c->streams.end()) return 0;
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      it->second.request.method = v;
    } else if (n == ":path") {
      // The other pseudo-headers, :scheme and :authority, are dropped. A recorded HTTP/2 request
      // may thus have no host header, the case for which SignatureCheck carries a host.
      it->second.request.target = v;
    } else if (!n.starts_with(':')) {
      it->second.request.headers.emplace_back(std::move(n), std::move(v));
    }
    return 0;
  }
  static int on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    auto it = c->streams.find(stream_id);
    if (it != c->streams.end()) it->second.request.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    // A request is complete when the client ends its side of the stream: on the HEADERS frame for
    // one without a body, otherwise usually on the last DATA frame.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && c->streams.count(frame->hd.stream_id) != 0) {
      c->ready.push_back(frame->hd.stream_id);
    }
    return 0;
  }
  static int on_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    static_cast<H2Conn*>(user)->streams.erase(stream_id);
    return 0;
  }
  static ssize_t read_body(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source*, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    auto it = c->streams.find(stream_id);
    // This error makes nghttp2 reset the one stream and keeps the session alive.
    if (it == c->streams.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    H2Stream& s = it->second;
    // nghttp2 offers at most length bytes of room at a time, so a long body takes several calls,
    // each resuming at sent.
    const std::size_t n = std::min(length, s.reply.body.size() - s.sent);
    std::copy_n(s.reply.body.data() + s.sent, n, buf);
    s.sent += n;
    if (s.sent == s.reply.body.size()) {
      // The end-of-stream flag is withheld for both faults. An empty body, as in StallAfterHead,
      // defers at once, and since nothing resumes the stream it stays open. A truncated body hands
      // over its last bytes and then asks for the connection to be reset.
      if (s.deferred_forever) {
        if (n == 0) return NGHTTP2_ERR_DEFERRED;
        if (s.reply.fault == Fault::TruncateBody) c->close_after_flush = true;
        return static_cast<ssize_t>(n);
      }
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(n);
  }

  void answer_h2(H2Conn& c, std::int32_t stream_id) {
    auto it = c.streams.find(stream_id);
    // The client may have cancelled the stream while it was queued; returning here leaves the
    // scripted replies untouched for the next request.
    if (it == c.streams.end()) return;
    H2Stream& s = it->second;
    s.reply = next_reply(s.request);
    record(s.request);
    switch (s.reply.fault) {
      // Nothing is submitted, so this stream stays silent while others on the connection are still
      // served.
      case Fault::StallBeforeHead: return;
      case Fault::ResetConnection: c.close_after_flush = true; return;
      case Fault::GoAway:
        // A last stream id of 0 tells the client that none of its requests was processed.
        nghttp2_submit_goaway(c.session, NGHTTP2_FLAG_NONE, 0, NGHTTP2_NO_ERROR, nullptr, 0);
        c.close_after_flush = true;
        return;
      case Fault::RefusedStream:
        // Only this stream is refused; the connection stays open for more requests.
        nghttp2_submit_rst_stream(c.session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_REFUSED_STREAM);
        return;
      // Clearing the body leaves read_body nothing to send, and the announced length of 32 set
      // below keeps the client waiting for it.
      case Fault::StallAfterHead: s.reply.body.clear(); [[fallthrough]];
      case Fault::TruncateBody: s.deferred_forever = true; break;
      case Fault::CloseAfterReply: c.close_after_flush = true; break;
      case Fault::None: break;
    }
    std::vector<std::string> storage;
    storage.push_back(std::to_string(s.reply.status));
    std::size_t announced = s.reply.body.size() + (s.reply.fault == Fault::TruncateBody ? 16 : 0);
    if (s.reply.fault == Fault::StallAfterHead) announced = 32;
    storage.push_back(std::to_string(announced));
    std::vector<nghttp2_nv> nva;
    // The entries only point at their strings. That is enough because nghttp2 copies names and
    // values on submit when no flag is given, so storage need not outlive this call.
    auto nv = [](const std::string& n, const std::string& v) {
      return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                        NGHTTP2_NV_FLAG_NONE};
    };
    static const std::string kStatus = ":status", kLength = "content-length";
    // The pointers into storage are taken after its last push_back, since growth would move the
    // strings. :status goes first because HTTP/2 requires pseudo-headers before ordinary ones.
    nva.push_back(nv(kStatus, storage[0]));
    for (const auto& [n, v] : s.reply.headers) nva.push_back(nv(n, v));
    nva.push_back(nv(kLength, storage[1]));
    nghttp2_data_provider provider{};
    provider.read_callback = &Server::read_body;
    // Also used for an empty body: read_body then reports the end of the stream on its first call.
    nghttp2_submit_response(c.session, stream_id, nva.data(), nva.size(), &provider);
  }

  template <class Stream>
  asio::awaitable<void> serve_h2(Stream& stream, tcp::socket& socket, std::uint64_t id, std::string server_name) {
    // Handed to nghttp2 as the user pointer, so it must outlive the session. It is declared before
    // the guard, which is therefore destroyed first.
    H2Conn conn;
    conn.server = this;
    conn.id = id;
    conn.server_name = server_name;
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &Server::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &Server::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Server::on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Server::on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Server::on_close);
    nghttp2_session_server_new(&conn.session, cbs, &conn);
    nghttp2_session_callbacks_del(cbs);
    // Freed also when the server stops while this task waits.
    struct SessionGuard {
      nghttp2_session* s;
      ~SessionGuard() { nghttp2_session_del(s); }
    } guard{conn.session};
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // The server's side of an HTTP/2 connection has to open with a SETTINGS frame; this queues it
    // for the first pass of the loop.
    nghttp2_submit_settings(conn.session, NGHTTP2_FLAG_NONE, settings, 1);
    // Armed for the whole connection, as any later stream may stall. release_stalls therefore
    // closes every open HTTP/2 connection, stalled or not.
    arm_stall(socket, id);

    std::string out;
    std::array<std::uint8_t, 16384> in{};
    for (;;) {
      // Each pass answers the complete requests, collects and writes all pending output, and only
      // then waits for input. Waiting earlier could leave a reply unsent while the client waits
      // for it.
      while (!conn.ready.empty()) {
        const auto sid = conn.ready.front();
        conn.ready.pop_front();
        answer_h2(conn, sid);
      }
      for (;;) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(conn.session, &data);
        if (n <= 0) break;
        // The bytes are copied because the pointer from nghttp2 is valid only until the next send
        // call.
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (!out.empty()) {
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), kTuple);
        out.clear();
        if (wec) break;
      }
      // Checked after the write, so a GOAWAY or a partial body has been handed to the socket
      // before the reset.
      if (conn.close_after_flush) {
        reset(socket);
        break;
      }
      // When the session wants neither to read nor to write, it is over, and another read would
      // wait for nothing.
      if (nghttp2_session_want_read(conn.session) == 0 && nghttp2_session_want_write(conn.session) == 0) break;
      auto [rec, rn] = co_await stream.async_read_some(asio::buffer(in), kTuple);
      if (rec) break;
      // Feeding the input runs the callbacks above, which fill conn.ready for the next pass. A
      // negative result is a fatal session error.
      if (nghttp2_session_mem_recv(conn.session, in.data(), rn) < 0) break;
    }
  }

  Options options_;
  // Declared before acceptor_, which is constructed from it; members are initialised in the order
  // of declaration.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::ssl::context ssl_;
  std::string alpn_wire_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::map<std::uint64_t, std::function<void()>> stalls_;  // io thread only

  // Guards the members from replies_ down to closed_, which the io thread and the callers' threads
  // both use. changed_ is signalled when a request is recorded or a connection ends.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Reply> replies_;
  Reply default_reply_;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
  std::size_t accepted_ = 0;
  std::size_t closed_ = 0;
};

// Returns with the port already listening and the io thread started, so a client may connect at
// once. Destroying the returned object shuts the server down.
std::unique_ptr<WebFake> WebFake::start(Options options) {
  auto server = std::make_unique<Server>(std::move(options));
  server->run();
  log::debug(kWebFakeTarget, "web fake listening on port {}", server->port());
  return server;
}

}  // namespace quillon::webfake
