// The link's TLS stream against an OpenSSL server at the far end of a
// loopback connection, which this thread drives by hand: the server's bytes go
// onto the socket only when the test writes them, and the stream's io_context
// runs on this thread in between (its ready work only, the reactor polled
// without waiting), so what the stream finds on its socket at each step is
// fixed, and an operation still pending after a settle is waiting for bytes.

#include "link/tls_stream.hpp"

#include "tests/link/e2e_peer.hpp"
#include "tests/link/loopback_listener.hpp"
#include "tests/link/test_pki.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillon::link::detail {
namespace {

using testing::Issued;

// An OpenSSL TLS server on memory buffers over one accepted TCP connection.
class HandDrivenServer {
 public:
  explicit HandDrivenServer(const Issued& identity) {
    const quillon::testing::LoopbackListener listening = quillon::testing::open_loopback_listener();
    listener_ = listening.fd;
    port_ = listening.port;

    context_ = SSL_CTX_new(TLS_server_method());
    if (!quillon::testing::use_issued_identity(context_, identity)) throw std::runtime_error("server identity");
    ssl_ = SSL_new(context_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~HandDrivenServer() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  HandDrivenServer(const HandDrivenServer&) = delete;
  HandDrivenServer& operator=(const HandDrivenServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Small writes go out at once: with Nagle's algorithm a piece written
  // behind an unacknowledged one would wait for the client's delayed
  // acknowledgement.
  void accept() {
    connection_ = ::accept(listener_, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }

  // Until the client's bytes arrive, at most `limit`.
  void wait_readable(std::chrono::milliseconds limit) {
    pollfd entry{connection_, POLLIN, 0};
    (void)::poll(&entry, 1, static_cast<int>(limit.count()));
  }
  // What the client sent so far, into the server's read buffer.
  void receive() {
    std::uint8_t chunk[16384];
    for (;;) {
      const ssize_t n = ::recv(connection_, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n <= 0) return;
      BIO_write(in_, chunk, static_cast<int>(n));
    }
  }
  // One handshake step on what was received; true once the server is done.
  bool step_handshake() {
    receive();
    const bool done = SSL_do_handshake(ssl_) == 1;
    ERR_clear_error();
    return done;
  }
  // The bytes the server has sealed and not yet put on the socket.
  std::vector<std::uint8_t> take_sealed() {
    std::vector<std::uint8_t> bytes(BIO_ctrl_pending(out_));
    if (!bytes.empty()) BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
  std::vector<std::uint8_t> seal(const std::string& plaintext) {
    SSL_write(ssl_, plaintext.data(), static_cast<int>(plaintext.size()));
    return take_sealed();
  }
  void put(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("server send");
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }
  // Everything the client's records carried so far.
  std::string read_plaintext() {
    receive();
    std::string text;
    char chunk[16384];
    int n = 0;
    while ((n = SSL_read(ssl_, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<std::size_t>(n));
    ERR_clear_error();
    return text;
  }
  // Waits for `size` bytes of plaintext, at most a minute.
  std::string read_plaintext_of(std::size_t size) {
    std::string text;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (text.size() < size && std::chrono::steady_clock::now() < limit) {
      wait_readable(std::chrono::milliseconds(100));
      text += read_plaintext();
    }
    return text;
  }
  void close_notify() { SSL_shutdown(ssl_); }
  void close_socket() {
    ::close(connection_);
    connection_ = -1;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

// The events every epoll instance of this process watches `descriptor` for,
// from /proc (one entry per instance that has it).
std::vector<unsigned> epoll_events_of(int descriptor) {
  std::vector<unsigned> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored).string() != "anon_inode:[eventpoll]") continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      unsigned target = 0;
      unsigned events = 0;
      if (std::sscanf(line.c_str(), "tfd: %u events: %x", &target, &events) == 2 &&
          target == static_cast<unsigned>(descriptor)) {
        found.push_back(events);
      }
    }
  }
  return found;
}

template <class T>
struct Pending {
  std::optional<T> result;
};

quillon::testing::LeafOptions server_leaf() {
  quillon::testing::LeafOptions options;
  options.common_name = "hsm";
  return options;
}

// The stream connected to a server of its own, and this thread's io_context.
class HandDrivenLink {
 public:
  HandDrivenLink() : server_(quillon::testing::TestCa().issue(server_leaf())) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    stream_ = std::make_shared<TlsByteStream>(io_.get_executor(), asio::ssl::context(context));
    // Connected through the reactor on a socket the stream opened, as the
    // link connects.
    boost::system::error_code opened;
    stream_->open_socket(asio::ip::tcp::v4(), opened);
    if (opened) throw std::runtime_error("socket");
    std::optional<boost::system::error_code> connected;
    stream_->stream().lowest_layer().async_connect(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server_.port()),
        [&](boost::system::error_code error) { connected = error; });
    server_.accept();
    if (!run_until([&] { return connected.has_value(); }) || *connected) throw std::runtime_error("connect");
    stream_->stream().lowest_layer().set_option(asio::ip::tcp::no_delay(true));
  }

  HandDrivenServer& server() { return server_; }
  TlsByteStream& stream() { return *stream_; }
  asio::io_context& io() { return io_; }

  // Runs the stream's ready work, the reactor polled without waiting.
  void settle() {
    io_.restart();
    io_.poll();
  }
  // Runs the stream's work, waiting for its events, until `done` holds (at
  // most a minute: the loopback may hand bytes over a little later than the
  // send that wrote them).
  template <class Done>
  bool run_until(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      io_.restart();
      io_.run_one_for(std::chrono::seconds(1));
    }
    return done();
  }

  // Both sides through the handshake, and the server's tickets on the socket.
  void handshake() {
    std::optional<boost::system::error_code> client;
    stream_->stream().async_handshake(asio::ssl::stream_base::client,
                                      [&](boost::system::error_code error) { client = error; });
    bool server_done = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!(client && server_done) && std::chrono::steady_clock::now() < limit) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(10));
      server_.wait_readable(std::chrono::milliseconds(10));
      server_done = server_.step_handshake();
      server_.put(server_.take_sealed());
    }
    ASSERT_TRUE(client.has_value() && server_done);
    ASSERT_FALSE(*client) << client->message();
  }

  template <class T>
  std::shared_ptr<Pending<T>> start(asio::awaitable<T> operation, bool on_strand = true) {
    auto pending = std::make_shared<Pending<T>>();
    auto done = [pending](std::exception_ptr failure, T value) {
      if (failure) std::rethrow_exception(failure);
      pending->result = std::move(value);
    };
    if (on_strand) {
      asio::co_spawn(*stream_->strand(), std::move(operation), std::move(done));
    } else {
      asio::co_spawn(io_.get_executor(), std::move(operation), std::move(done));
    }
    return pending;
  }
  std::shared_ptr<Pending<std::expected<std::size_t, IoError>>> start_read(bool on_strand = true) {
    return start(stream_->read_some(buffer_), on_strand);
  }
  std::string text_of(const std::expected<std::size_t, IoError>& read) const {
    return read ? std::string(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(*read)) : "";
  }
  void write(const std::string& text) {
    auto written =
        start(stream_->write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    settle();
    ASSERT_TRUE(written->result.has_value()) << "the write completes within its call";
    ASSERT_FALSE(written->result->error.has_value()) << written->result->error->description;
    EXPECT_EQ(written->result->written, text.size());
  }

 private:
  asio::io_context io_;
  HandDrivenServer server_;
  std::shared_ptr<TlsByteStream> stream_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
};

// Request and reply in turn, the read started before the reply is sent, as
// the link's reader does: no receive ever finds the socket empty, since a
// read waits for the reactor whenever the last receive came up short.
TEST(TlsByteStream, RepliesAreReadOnlyWhenTheSocketIsReadable) {
  HandDrivenLink link;
  link.handshake();
  for (int round = 0; round < 20; ++round) {
    const bool on_strand = round % 4 != 3;  // some from a caller on another executor
    auto read = link.start_read(on_strand);
    link.settle();
    ASSERT_FALSE(read->result.has_value()) << "nothing was sent yet";
    const std::string request = "request " + std::to_string(round);
    link.write(request);
    EXPECT_EQ(link.server().read_plaintext_of(request.size()), request);
    const std::string reply = std::string(100 + round * 50, 'r') + std::to_string(round);
    link.server().put(link.server().seal(reply));
    ASSERT_TRUE(link.run_until([&] { return read->result.has_value(); }));
    ASSERT_TRUE(read->result->has_value()) << read->result->error().description;
    EXPECT_EQ(link.text_of(*read->result), reply);
  }
  EXPECT_EQ(link.stream().stream().empty_receives(), 0u);
  // Nor does a wait for the next reply wake the reactor because the socket
  // can be written: the socket is watched for readability alone, although
  // its connect asked for writability.
  const auto events = epoll_events_of(link.stream().stream().lowest_layer().native_handle());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0] & EPOLLOUT, 0u) << std::hex << events[0];
  EXPECT_NE(events[0] & EPOLLIN, 0u) << std::hex << events[0];
}

TEST(TlsByteStream, ARecordInPiecesAndRecordsSharingASegmentAreReadWhole) {
  HandDrivenLink link;
  link.handshake();
  // One record in three pieces: each piece is taken as it comes, and the read
  // waits on until the record is whole.
  auto read = link.start_read();
  const auto sealed = link.server().seal("a reply that comes in pieces");
  const std::size_t cuts[] = {3, 20, sealed.size()};
  std::size_t sent = 0;
  for (std::size_t cut : cuts) {
    link.settle();
    ASSERT_FALSE(read->result.has_value()) << "the record is not whole before byte " << sent;
    link.server().put(std::span(sealed).subspan(sent, cut - sent));
    sent = cut;
  }
  ASSERT_TRUE(link.run_until([&] { return read->result.has_value(); }));
  ASSERT_TRUE(read->result->has_value());
  EXPECT_EQ(link.text_of(*read->result), "a reply that comes in pieces");

  // Three records in one segment: one receive, the later two read from the
  // session's buffer without waiting.
  std::vector<std::uint8_t> segment;
  for (const char* text : {"first", "second", "third"}) {
    const auto record = link.server().seal(text);
    segment.insert(segment.end(), record.begin(), record.end());
  }
  link.server().put(segment);
  for (const char* text : {"first", "second", "third"}) {
    auto next = link.start_read();
    ASSERT_TRUE(link.run_until([&] { return next->result.has_value(); }));
    ASSERT_TRUE(next->result->has_value()) << text;
    EXPECT_EQ(link.text_of(*next->result), text);
  }
  EXPECT_EQ(link.stream().stream().empty_receives(), 0u);
}

// A write of many records: taken whole, sent as the socket makes room, and
// read by the server in order, while a read of the same session is pending.
TEST(TlsByteStream, AWriteOfManyRecordsGoesOutWhole) {
  HandDrivenLink link;
  link.handshake();
  auto read = link.start_read();
  std::string large(300'000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  auto written =
      link.start(link.stream().write_all(std::span(reinterpret_cast<const std::uint8_t*>(large.data()), large.size())));
  std::string received;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (received.size() < large.size() && std::chrono::steady_clock::now() < limit) {
    link.settle();
    link.server().wait_readable(std::chrono::milliseconds(10));
    received += link.server().read_plaintext();
  }
  EXPECT_TRUE(received == large) << received.size() << " of " << large.size() << " bytes";
  ASSERT_TRUE(link.run_until([&] { return written->result.has_value(); }));
  EXPECT_FALSE(written->result->error.has_value());
  EXPECT_EQ(written->result->written, large.size());
  ASSERT_FALSE(read->result.has_value());
  link.server().put(link.server().seal("done"));
  ASSERT_TRUE(link.run_until([&] { return read->result.has_value(); }));
  ASSERT_TRUE(read->result->has_value());
  EXPECT_EQ(link.text_of(*read->result), "done");
}

// Writes from the calling thread send with the session's lock let go: the
// records a send had no room for wait in the stream, and the records of the
// next write go out behind them, all read by the server in order.
TEST(TlsByteStream, RecordsASendHadNoRoomForGoFirst) {
  HandDrivenLink link;
  link.handshake();
  const int socket = link.stream().stream().lowest_layer().native_handle();
  const int small = 4096;
  ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  std::string large(2'000'000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  const std::string tail = "and the tail";
  auto bytes_of = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  const std::optional<WriteNow> first = link.stream().write_now(bytes_of(large));
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->error.has_value()) << first->error->description;
  EXPECT_EQ(first->taken, large.size()) << "sealed whole";
  ASSERT_FALSE(first->done) << "the server reads nothing yet: the socket cannot take it all";
  std::optional<WriteNow> next = link.stream().write_now(bytes_of(tail));
  ASSERT_TRUE(next.has_value());
  ASSERT_FALSE(next->error.has_value()) << next->error->description;
  EXPECT_EQ(next->taken, tail.size());
  std::string received;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (received.size() < large.size() + tail.size() && std::chrono::steady_clock::now() < limit) {
    link.server().wait_readable(std::chrono::milliseconds(10));
    received += link.server().read_plaintext();
    // What is left goes out with the next send, as the writer's next step
    // would make it.
    if (!next->done) {
      next = link.stream().write_now({});
      ASSERT_TRUE(next.has_value());
      ASSERT_FALSE(next->error.has_value()) << next->error->description;
    }
  }
  EXPECT_TRUE(next->done);
  ASSERT_EQ(received.size(), large.size() + tail.size());
  EXPECT_TRUE(received == large + tail) << "the records came out of order or were lost";
}

// What the descriptor `fd` names (its file's device and inode), or nothing
// when it is not open.
std::optional<std::pair<dev_t, ino_t>> file_of(int fd) {
  struct stat named {};
  if (::fstat(fd, &named) != 0) return std::nullopt;
  return std::pair(named.st_dev, named.st_ino);
}

// A close while hosts hold the descriptors (asleep on them, say) leaves them
// open, each still what it was, until the last of those hosts lets them go,
// and no host holds them after the close. The stream's own operations do not
// wait for the hosts: a read pending at the close ends with it, as the link's
// own cancellation, and so does one begun after it, neither reaching the
// socket.
TEST(TlsByteStream, AClosedStreamsDescriptorsCloseOnlyOnceTheLastHostLetsGo) {
  for (const int holders : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << holders << " holding host(s)");
    HandDrivenLink link;
    link.handshake();
    ASSERT_TRUE(link.stream().prepare_host_reading([](bool) {}));
    const HostReadableStream::HostWaitSet held = link.stream().hold_for_host();
    ASSERT_GE(held.set, 0);
    for (int more = 1; more < holders; ++more) ASSERT_EQ(link.stream().hold_for_host().set, held.set);
    const std::vector<int> descriptors = {link.stream().stream().descriptor(), held.set, held.wake_fd};
    std::vector<std::optional<std::pair<dev_t, ino_t>>> were;
    for (const int descriptor : descriptors) were.push_back(file_of(descriptor));
    const auto still_open = [&] {
      for (std::size_t i = 0; i < descriptors.size(); ++i) {
        if (file_of(descriptors[i]) != were[i]) return false;
      }
      return true;
    };
    const auto all_closed = [&] {
      for (std::size_t i = 0; i < descriptors.size(); ++i) {
        if (file_of(descriptors[i]).has_value()) return false;
      }
      return true;
    };
    auto pending = link.start_read();
    link.settle();
    ASSERT_FALSE(pending->result.has_value());

    link.stream().close();
    link.settle();
    ASSERT_TRUE(pending->result.has_value()) << "the pending read waited for the hosts";
    ASSERT_FALSE(pending->result->has_value());
    EXPECT_EQ(pending->result->error().os_code, ECANCELED) << pending->result->error().description;
    EXPECT_EQ(link.stream().hold_for_host().set, -1) << "held after the close";
    for (int left = holders; left > 0; --left) {
      EXPECT_TRUE(still_open()) << "closed under " << left << " holding host(s)";
      auto later = link.start_read();
      link.settle();
      ASSERT_TRUE(later->result.has_value());
      ASSERT_FALSE(later->result->has_value());
      EXPECT_EQ(later->result->error().os_code, ECANCELED) << later->result->error().description;
      link.stream().let_go_descriptor();
    }
    EXPECT_TRUE(all_closed()) << "a descriptor was left open once every host let go";
  }
}

// An operation whose wait ended just as the link closed the stream (the
// wait's end queued on the stream's strand behind the close, as when a
// runtime thread finds the socket ready while another runs the strand) does
// not touch the socket: it is closed by then, its number free for another.
// It ends as the close ended the others. A read waiting for bytes, and a
// write waiting for room.
TEST(TlsByteStream, AnOperationWhoseWaitEndedAsTheStreamClosedLeavesTheSocketAlone) {
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "a read" : "a write");
    HandDrivenLink link;
    link.handshake();
    const int socket = link.stream().stream().descriptor();
    std::shared_ptr<Pending<std::expected<std::size_t, IoError>>> read;
    std::shared_ptr<Pending<WriteOutcome>> written;
    const std::string large(2'000'000, 'w');
    if (reading) {
      read = link.start_read();
    } else {
      const int small = 4096;
      ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
      written = link.start(
          link.stream().write_all(std::span(reinterpret_cast<const std::uint8_t*>(large.data()), large.size())));
    }
    link.settle();
    ASSERT_FALSE(read ? read->result.has_value() : written->result.has_value()) << "it waits";
    // The strand held by another thread of the stream's runtime.
    std::promise<void> holding;
    std::promise<void> release;
    asio::post(*link.stream().strand(), [&holding, released = release.get_future()]() mutable {
      holding.set_value();
      released.wait();
    });
    std::thread strand_thread([&] { link.io().run_one(); });
    holding.get_future().wait();
    link.stream().close();
    if (reading) {
      link.server().put(link.server().seal("a reply the close overtakes"));
    } else {
      link.server().wait_readable(std::chrono::milliseconds(1000));
      (void)link.server().read_plaintext();
    }
    pollfd ready{socket, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    ASSERT_EQ(::poll(&ready, 1, 60'000), 1);
    // The reactor ends the wait here, and its end waits for the strand.
    link.io().run_one();
    release.set_value();
    strand_thread.join();
    link.settle();
    if (reading) {
      ASSERT_TRUE(read->result.has_value());
      ASSERT_FALSE(read->result->has_value());
      EXPECT_EQ(read->result->error().os_code, ECANCELED) << read->result->error().description;
    } else {
      ASSERT_TRUE(written->result.has_value());
      ASSERT_TRUE(written->result->error.has_value());
      EXPECT_EQ(written->result->error->os_code, ECANCELED) << written->result->error->description;
    }
  }
}

// A handshake the server never answers ends when it is stopped: while it
// waits for the server, and when the stop comes before its first step ran.
TEST(TlsByteStream, AStoppedHandshakeEnds) {
  for (const bool before_first_step : {false, true}) {
    SCOPED_TRACE(before_first_step ? "stopped before its first step" : "stopped while waiting");
    HandDrivenLink link;
    asio::cancellation_signal stop;
    std::optional<boost::system::error_code> outcome;
    link.stream().stream().async_handshake(
        asio::ssl::stream_base::client,
        asio::bind_cancellation_slot(stop.slot(), [&](boost::system::error_code error) { outcome = error; }));
    if (!before_first_step) {
      link.settle();
      ASSERT_FALSE(outcome.has_value()) << "the server has not answered";
    }
    stop.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(link.run_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, asio::error::operation_aborted) << outcome->message();
  }
}

// How a pending read ends: the peer's end with or without its close_notify
// (the HSM closed the link), and the link closing the stream itself, which
// is its own cancellation.
TEST(TlsByteStream, APendingReadEndsWithTheStream) {
  struct Case {
    const char* name;
    bool close_notify;
    bool peer_closes;
    IoErrorKind kind;
    std::optional<int> os_code;
  };
  const Case cases[] = {
      {"peer closes without close_notify", false, true, IoErrorKind::UnexpectedEof, std::nullopt},
      {"peer closes after close_notify", true, true, IoErrorKind::UnexpectedEof, std::nullopt},
      {"the link closes the stream", false, false, IoErrorKind::Other, ECANCELED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandDrivenLink link;
    link.handshake();
    auto read = link.start_read();
    link.settle();
    ASSERT_FALSE(read->result.has_value());
    if (c.close_notify) {
      link.server().close_notify();
      link.server().put(link.server().take_sealed());
    }
    if (c.peer_closes) {
      link.server().close_socket();
    } else {
      link.stream().close();
    }
    ASSERT_TRUE(link.run_until([&] { return read->result.has_value(); }));
    ASSERT_FALSE(read->result->has_value());
    EXPECT_EQ(read->result->error().kind, c.kind) << read->result->error().description;
    EXPECT_EQ(read->result->error().os_code, c.os_code) << read->result->error().description;

    // Every later operation fails too, the same way; on a stream the link
    // closed, without reaching its socket.
    auto again = link.start_read();
    ASSERT_TRUE(link.run_until([&] { return again->result.has_value(); }));
    ASSERT_FALSE(again->result->has_value());
    EXPECT_EQ(again->result->error().os_code, c.os_code) << again->result->error().description;
    if (!c.peer_closes) {
      const std::uint8_t request[] = {1, 2, 3};
      const std::optional<WriteNow> written = link.stream().write_now(request);
      ASSERT_TRUE(written.has_value() && written->error.has_value());
      EXPECT_EQ(written->error->os_code, ECANCELED) << written->error->description;
    }
  }
}

}  // namespace
}  // namespace quillon::link::detail
