// The link's reading hand-over over a real TLS connection: host threads that
// wait for their replies through `block_on_here` read the link themselves,
// beside the reader task, keep-alives on the runtime, the peer's close, the
// link's end and a fork. The test plays the HSM with blocking calls on its
// own thread, answering in the order it chooses.

#include "link/dispatcher.hpp"
#include "link/late_wake.hpp"
#include "link/tls_stream.hpp"
#include "support/async/host_loop.hpp"
#include "support/async/oneshot.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/race.hpp"
#include "support/async/task.hpp"
#include "support/fork_descriptors.hpp"
#include "tests/link/descriptors_run_out.hpp"
#include "tests/link/e2e_peer.hpp"
#include "tests/link/host_threads.hpp"
#include "tests/link/loopback_listener.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/run_async.hpp"
#include "tests/link/test_pki.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace quillon::link {
namespace {

using namespace std::chrono_literals;
using quillon::testing::DescriptorsRunOut;
using quillon::testing::eventually;
using quillon::testing::ManualClock;
using quillon::testing::sleeps_in_poll;
using quillon::testing::sleeps_on_futex;
using quillon::testing::TestRuntime;
using Outcome = std::expected<wire::HsmResponse, DispatcherError>;

constexpr std::uint8_t kEcho = 0x20;

// The descriptors of this process of one anonymous kind ("eventfd",
// "eventpoll"), in order.
std::vector<int> open_anonymous(const std::string& kind) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (!link_ec && target.native() == "anon_inode:[" + kind + "]") found.push_back(std::stoi(entry.path().filename()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

wire::HsmRequest hand_over_request(std::uint8_t mark) {
  wire::korv_msg_fixed header{};
  header.msg_type = kEcho;
  return wire::HsmRequest::create(header, {}, {mark}, wire::BodySecrecy::Plain).value();
}

// A reply with an id no request of the link has, as the HSM's own messages
// and answers to requests given up come: nobody waits for it.
std::vector<std::uint8_t> reply_nobody_waits_for(std::uint8_t mark) {
  wire::korv_msg_fixed header{};
  header.msg_type = kEcho;
  header.inconnid = 0x7777'0000;
  header.in_len = 1;
  auto bytes = header.to_bytes();
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  out.push_back(mark);
  return out;
}

// A reply echoing the request's id and its one byte of payload.
std::vector<std::uint8_t> hand_over_reply(const std::vector<std::uint8_t>& request) {
  wire::korv_msg_fixed header = wire::korv_msg_fixed::from_slice(request).value();
  header.in_len = 1;
  auto bytes = header.to_bytes();
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  out.push_back(request.back());
  return out;
}

// The HSM's end: a listener, then one accepted TLS connection driven with
// blocking calls.
class BlockingTlsPeer {
 public:
  BlockingTlsPeer() {
    const quillon::testing::LoopbackListener listening = quillon::testing::open_loopback_listener();
    listener_ = listening.fd;
    port_ = listening.port;
    quillon::testing::LeafOptions leaf;
    leaf.common_name = "hsm";
    context_ = SSL_CTX_new(TLS_server_method());
    if (!quillon::testing::use_issued_identity(context_, quillon::testing::TestCa().issue(leaf))) {
      throw std::runtime_error("peer identity");
    }
  }
  ~BlockingTlsPeer() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    SSL_CTX_free(context_);
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  BlockingTlsPeer(const BlockingTlsPeer&) = delete;
  BlockingTlsPeer& operator=(const BlockingTlsPeer&) = delete;

  std::uint16_t port() const { return port_; }
  bool accept() {
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, connection_);
    return SSL_accept(ssl_) == 1;
  }
  // The next request the link wrote, whole.
  std::vector<std::uint8_t> next_request() {
    std::vector<std::uint8_t> packet(wire::korv_msg_fixed::kSize);
    read_exactly(packet.data(), packet.size());
    const std::size_t rest = wire::korv_msg_fixed::from_slice(packet).value().in_len;
    packet.resize(packet.size() + rest);
    read_exactly(packet.data() + wire::korv_msg_fixed::kSize, rest);
    return packet;
  }
  void send(const std::vector<std::uint8_t>& bytes) {
    if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0) throw std::runtime_error("peer write");
  }
  // The TLS session's end alone: its close_notify, the connection left open.
  void close_tls_only() { SSL_shutdown(ssl_); }
  // A session ticket, as an HSM sends after its handshake: a record that
  // carries no data, which the link's TLS session takes in and reads nothing
  // from.
  void send_session_ticket() {
    if (SSL_new_session_ticket(ssl_) != 1 || SSL_do_handshake(ssl_) != 1) throw std::runtime_error("peer ticket");
  }
  // A TLS record of `bytes`, or the close_notify, sealed and not sent: where
  // one write to the socket ends is the test's to choose (`send_raw`).
  std::vector<std::uint8_t> seal(const std::vector<std::uint8_t>& bytes) {
    return sealed([&] { return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0; });
  }
  std::vector<std::uint8_t> seal_close() {
    return sealed([&] { return SSL_shutdown(ssl_) >= 0; });
  }
  // One write to the socket.
  void send_raw(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("peer raw write");
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }
  // The TLS session's end and the connection's.
  void close() {
    SSL_shutdown(ssl_);
    ::close(connection_);
    connection_ = -1;
  }

 private:
  // What `write` had the session write, taken from a memory BIO put in place
  // of the socket for the call.
  template <class Write>
  std::vector<std::uint8_t> sealed(Write write) {
    BIO* records = BIO_new(BIO_s_mem());
    BIO* transport = SSL_get_wbio(ssl_);
    if (records == nullptr || transport == nullptr || BIO_up_ref(transport) != 1) throw std::runtime_error("peer seal");
    SSL_set0_wbio(ssl_, records);
    const bool wrote = write();
    char* data = nullptr;
    const long size = BIO_get_mem_data(records, &data);
    std::vector<std::uint8_t> out(data, data + (size > 0 ? size : 0));
    SSL_set0_wbio(ssl_, transport);
    if (!wrote || out.empty()) throw std::runtime_error("peer seal");
    return out;
  }

  void read_exactly(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
      const int n = SSL_read(ssl_, out, static_cast<int>(size));
      if (n <= 0) throw std::runtime_error("peer read");
      out += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

// The link's TLS stream as its dispatcher uses it, seen from the test: how
// many leaders hold its descriptors now, and, when asked, a close of the
// stream that lands as the next host to lead takes them (given the role on
// an open stream, it finds the stream closed), with the stream's strand kept
// busy from then until `release` (so that nothing of the runtime's, the
// watch's end or the reader task, runs in between). And the reader made to
// stand still where a stopped or starved host leaves it: a host's read that
// stops its thread as it begins, or the reader task's next read held back
// before it waits on the socket (its strand left free), until `resume_reads`.
class WatchedStream final : public ByteStream, public HostReadableStream {
 public:
  explicit WatchedStream(std::shared_ptr<detail::TlsByteStream> inner) : inner_(std::move(inner)) {}
  ~WatchedStream() override { release(); }
  WatchedStream(const WatchedStream&) = delete;
  WatchedStream& operator=(const WatchedStream&) = delete;

  asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> buffer) override {
    if (hold_task_read_.exchange(false)) {
      paused_.set_value();
      co_await task_read_gate_.notified();
    }
    auto got = co_await inner_->read_some(buffer);
    co_return got;
  }
  asio::awaitable<WriteOutcome> write_all(std::span<const std::uint8_t> bytes) override {
    return inner_->write_all(bytes);
  }
  std::optional<WriteNow> write_now(std::span<const std::uint8_t> bytes) override { return inner_->write_now(bytes); }
  void close() override { inner_->close(); }
  std::optional<support::TaskStrand> strand() const override { return inner_->strand(); }
  HostReadableStream* host_readable() override { return this; }
  bool holds_bytes() override { return inner_->holds_bytes(); }
  bool holds_unread_arrivals() override {
    const bool unread = inner_->holds_unread_arrivals();
    std::function<void()> reader;
    if (unread) {
      std::lock_guard lock(read_at_look_mutex_);
      reader = std::exchange(read_at_look_, {});
    }
    if (reader) reader();
    return unread;
  }
  void on_read_wait(std::function<void()> about_to_wait) override { inner_->on_read_wait(std::move(about_to_wait)); }

  bool prepare_host_reading(std::function<void(bool fired)> watch_ended) override {
    return inner_->prepare_host_reading(std::move(watch_ended));
  }
  HostWaitSet hold_for_host() override {
    if (close_at_next_hold_.exchange(false)) {
      inner_->close();
      // Queued behind the close on the strand: once it runs, the close has.
      std::promise<void> started;
      asio::post(*inner_->strand(), [&started, released = released_.get_future()]() mutable {
        started.set_value();
        released.wait();
      });
      started.get_future().wait();
      closed_under_a_host_.set_value();
    }
    const HostWaitSet held = inner_->hold_for_host();
    if (held.set >= 0) ++holding_;
    return held;
  }
  void let_go_descriptor() override {
    --holding_;
    inner_->let_go_descriptor();
  }
  std::expected<ReadNow, IoError> read_now(std::span<std::uint8_t> buffer, bool readable) override {
    if (host_reads_to_pause_.load() > 0 && host_reads_to_pause_.fetch_sub(1) == 1) {
      paused_.set_value();
      host_read_gate_.wait();
    }
    return inner_->read_now(buffer, readable);
  }
  bool leave_reactor() override { return inner_->leave_reactor(); }
  void arm_watch() override { inner_->arm_watch(); }
  void place_watch(const std::atomic<bool>& out) override { inner_->place_watch(out); }

  int holding() const { return holding_.load(); }
  // The next host to take the descriptors finds the stream closed; the
  // future is ready once it has been closed so.
  std::future<void> close_at_next_hold() {
    close_at_next_hold_ = true;
    return closed_under_a_host_.get_future();
  }
  void release() {
    if (!released_set_.exchange(true)) released_.set_value();
  }
  // The `nth` read a host makes from now on stops its thread as it begins;
  // the future is ready once it has.
  std::future<void> pause_host_read(int nth) {
    host_reads_to_pause_ = nth;
    return paused_.get_future();
  }
  // The reader task's next read waits before it starts; the future is ready
  // once it does.
  std::future<void> hold_task_read() {
    hold_task_read_ = true;
    return paused_.get_future();
  }
  void resume_reads() {
    if (!resumed_.exchange(true)) host_read_resume_.set_value();
    task_read_gate_.notify_one();
  }
  // The next look that finds bytes unread runs `reader` before it answers
  // so: what a reader on another thread does in between.
  void read_at_next_unread_look(std::function<void()> reader) {
    std::lock_guard lock(read_at_look_mutex_);
    read_at_look_ = std::move(reader);
  }

 private:
  std::shared_ptr<detail::TlsByteStream> inner_;
  std::promise<void> paused_;
  std::atomic<int> host_reads_to_pause_{0};
  std::promise<void> host_read_resume_;
  std::shared_future<void> host_read_gate_ = host_read_resume_.get_future().share();
  std::atomic<bool> resumed_{false};
  std::atomic<bool> hold_task_read_{false};
  support::Notify task_read_gate_;
  std::atomic<int> holding_{0};
  std::atomic<bool> close_at_next_hold_{false};
  std::promise<void> closed_under_a_host_;
  std::promise<void> released_;
  std::atomic<bool> released_set_{false};
  std::mutex read_at_look_mutex_;
  std::function<void()> read_at_look_;
};

std::string error_of(const Outcome& outcome) {
  return outcome ? "no error" : outcome.error().to_string();
}

std::uint8_t mark_of(const Outcome& outcome) {
  return outcome ? outcome->payload().back() : 0;
}

// The link's TLS stream with only what a stream must have: its reads wait,
// and hosts have nothing to read it with.
class WaitingOnlyStream final : public ByteStream {
 public:
  explicit WaitingOnlyStream(std::shared_ptr<detail::TlsByteStream> inner) : inner_(std::move(inner)) {}

  asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> buffer) override {
    return inner_->read_some(buffer);
  }
  asio::awaitable<WriteOutcome> write_all(std::span<const std::uint8_t> bytes) override {
    return inner_->write_all(bytes);
  }
  void close() override { inner_->close(); }
  std::optional<support::TaskStrand> strand() const override { return inner_->strand(); }
  bool holds_bytes() override { return inner_->holds_bytes(); }

 private:
  std::shared_ptr<detail::TlsByteStream> inner_;
};

// A host thread waiting for one exchange through its own loop, as the
// engine's callers do.
struct HostWaiter {
  std::promise<pid_t> tid;
  std::shared_future<pid_t> seen = tid.get_future().share();
  std::future<std::pair<Outcome, support::HostLoopCounts>> done;
};

// How the test's link is made.
struct Making {
  // The link is used by one host exchange before the test.
  bool first_exchange = true;
  // The dispatcher runs over a `WatchedStream` (`watched`), or over a
  // `WaitingOnlyStream`.
  bool watched = false;
  bool waiting_only = false;
  // The process has this many descriptors left as the first host comes to
  // the link, which makes what hosts read with then.
  std::optional<int> spare_descriptors;
};

class ReadingHandOverTest : public ::testing::Test {
 protected:
  explicit ReadingHandOverTest(Making making = {}) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    stream = std::make_shared<detail::TlsByteStream>(runtime.executor(), asio::ssl::context(context));
    auto accepted = std::async(std::launch::async, [this] { return peer.accept(); });
    runtime.run([](std::shared_ptr<detail::TlsByteStream> s, std::uint16_t port) -> asio::awaitable<void> {
      boost::system::error_code error;
      s->open_socket(asio::ip::tcp::v4(), error);
      co_await s->stream().lowest_layer().async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                                        asio::use_awaitable);
      s->stream().lowest_layer().set_option(asio::ip::tcp::no_delay(true));
      co_await s->stream().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    }(stream, peer.port()));
    if (!accepted.get()) throw std::runtime_error("peer handshake");
    auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
    out_of_band_rx.emplace(std::move(rx));
    std::shared_ptr<ByteStream> under = stream;
    if (making.watched) under = watched = std::make_shared<WatchedStream>(stream);
    if (making.waiting_only) under = std::make_shared<WaitingOnlyStream>(stream);
    dispatcher = std::make_unique<Dispatcher>(runtime.executor(), under, std::move(tx), reconnect, 2s, clock);
    if (making.spare_descriptors) {
      // The first host is this thread, its loop given its own wake-up
      // before: made then, it would count among what the link made.
      if (!quillon::testing::give_host_loop_its_wake_up(runtime.context())) throw std::runtime_error("host loop");
      const std::size_t before = open_anonymous("eventpoll").size() + open_anonymous("eventfd").size();
      std::optional<Outcome> first;
      {
        const DescriptorsRunOut run_out(*making.spare_descriptors);
        auto answered = std::async(std::launch::async, [this] { answer_next(); });
        auto sent = support::block_on_here(runtime.context(), dispatcher->send(hand_over_request(0), 60s));
        answered.get();
        if (sent) first.emplace(std::move(*sent));
      }
      made_for_hosts = open_anonymous("eventpoll").size() + open_anonymous("eventfd").size() - before;
      if (!first || !*first) throw std::runtime_error("first exchange");
    }
    if (!making.first_exchange) return;
    // The first host exchange on a link is read by the reader task, which
    // then leaves the link to the hosts.
    auto first = host_send(0);
    answer_next();
    if (!first->done.get().first) throw std::runtime_error("first exchange");
  }
  ~ReadingHandOverTest() override {
    if (watched) {
      watched->release();
      watched->resume_reads();
    }
    dispatcher.reset();
  }

  // One exchange from a thread of its own, which reads its link itself when
  // it may; its loop's counts are those it made for this exchange.
  std::unique_ptr<HostWaiter> host_send(std::uint8_t mark) {
    auto waiter = std::make_unique<HostWaiter>();
    waiter->done = std::async(std::launch::async, [this, mark, tid = &waiter->tid] {
      tid->set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
      const support::HostLoopCounts before = support::host_loop_counts_of_this_thread();
      auto result = support::block_on_here(runtime.context(), dispatcher->send(hand_over_request(mark), 60s));
      support::HostLoopCounts counts = support::host_loop_counts_of_this_thread();
      counts.reads_led -= before.reads_led;
      counts.from_other_threads -= before.from_other_threads;
      if (!result) return std::pair(Outcome(std::unexpected(DispatcherError::ReaderClosed{})), counts);
      return std::pair(std::move(*result), counts);
    });
    return waiter;
  }
  support::JoinHandle<Outcome> runtime_send(std::uint8_t mark, std::chrono::nanoseconds timeout = 60s) {
    return support::create_child_task_on_cluster(runtime.executor(),
                                                 dispatcher->send(hand_over_request(mark), timeout));
  }
  Outcome joined(support::JoinHandle<Outcome>& exchange) {
    auto outcome = runtime.run(exchange.join());
    if (!outcome) return std::unexpected(DispatcherError::ReaderClosed{});
    return std::move(*outcome);
  }
  // Answers one request at once.
  void answer_next() { peer.send(hand_over_reply(peer.next_request())); }
  // Two host exchanges, answered in one write that holds one TLS record for
  // each reply: both come back with their own.
  void expect_both_replies_of_one_write() {
    auto first = host_send(1);
    auto second = host_send(2);
    const std::vector<std::uint8_t> asked_first = peer.next_request();
    const std::vector<std::uint8_t> asked_second = peer.next_request();
    std::vector<std::uint8_t> both = peer.seal(hand_over_reply(asked_first));
    const std::vector<std::uint8_t> behind = peer.seal(hand_over_reply(asked_second));
    both.insert(both.end(), behind.begin(), behind.end());
    peer.send_raw(both);
    for (auto* waiter : {first.get(), second.get()}) {
      const bool answered = waiter->done.wait_for(60s) == std::future_status::ready;
      if (!answered) dispatcher.reset();
      ASSERT_TRUE(answered) << "a reply of the two was left unread";
    }
    EXPECT_EQ(mark_of(first->done.get().first), 1);
    EXPECT_EQ(mark_of(second->done.get().first), 2);
  }
  // Until `waiter` leads its link, asleep in its poll.
  static bool leads(HostWaiter& waiter) {
    const pid_t tid = waiter.seen.get();
    return eventually([tid] { return sleeps_in_poll(tid); });
  }
  static bool parks(HostWaiter& waiter) {
    const pid_t tid = waiter.seen.get();
    return eventually([tid] { return sleeps_on_futex(tid); });
  }
  // The next packet nobody waited for, as it comes (at most a minute).
  std::optional<wire::HsmResponse> out_of_band_within_a_minute() {
    return runtime.run(
        [](support::UnboundedReceiver<wire::HsmResponse>* rx) -> asio::awaitable<std::optional<wire::HsmResponse>> {
          auto received = support::with_deadline(rx->recv(), std::chrono::steady_clock::now() + 60s);
          std::optional<std::optional<wire::HsmResponse>> packet = co_await std::move(received);
          if (!packet) co_return std::nullopt;
          co_return std::move(*packet);
        }(&*out_of_band_rx));
  }

  TestRuntime runtime;
  BlockingTlsPeer peer;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<detail::TlsByteStream> stream;
  std::shared_ptr<WatchedStream> watched;
  // The descriptors the link made for hosts to read it with, when the test
  // made it short of descriptors.
  std::size_t made_for_hosts = 0;
  support::Notify reconnect;
  std::optional<support::UnboundedReceiver<wire::HsmResponse>> out_of_band_rx;
  std::unique_ptr<Dispatcher> dispatcher;
};

// True when the notifier holds a wake-up (consumed), waited for at most a
// minute.
bool notified_within_a_minute(TestRuntime& runtime, support::Notify notify) {
  return runtime.run([](support::Notify n) -> asio::awaitable<bool> {
    auto woken = support::with_deadline(
        [](support::Notify m) -> asio::awaitable<bool> {
          co_await m.notified();
          co_return true;
        }(n),
        std::chrono::steady_clock::now() + 60s);
    const std::optional<bool> wake = co_await std::move(woken);
    co_return wake.has_value();
  }(std::move(notify)));
}

TEST_F(ReadingHandOverTest, AHostThreadReadsItsOwnReplyAndNoOtherThreadWakesIt) {
  for (std::uint8_t mark : {1, 2}) {
    auto waiter = host_send(mark);
    const std::vector<std::uint8_t> request = peer.next_request();
    // A reply that comes before the host sleeps on the socket is the task's
    // to read (every byte is read when it arrives): answered once it sleeps.
    ASSERT_TRUE(leads(*waiter));
    peer.send(hand_over_reply(request));
    auto [outcome, counts] = waiter->done.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(mark_of(outcome), mark);
    EXPECT_GE(counts.reads_led, 1u);
    EXPECT_EQ(counts.from_other_threads, 0u) << "the reply came through another thread";
  }
}

TEST_F(ReadingHandOverTest, RepliesInReverseOrderReachTwoHostWaitersAndARuntimeWaiterOnceEach) {
  auto leader = host_send(1);
  const std::vector<std::uint8_t> leader_request = peer.next_request();
  ASSERT_TRUE(leads(*leader));
  auto second = host_send(2);
  const std::vector<std::uint8_t> second_request = peer.next_request();
  auto on_runtime = runtime_send(3);
  const std::vector<std::uint8_t> runtime_request = peer.next_request();
  // The runtime waiter's and the second host's replies in one stream chunk,
  // then the leader's own.
  std::vector<std::uint8_t> chunk = hand_over_reply(runtime_request);
  const std::vector<std::uint8_t> second_reply = hand_over_reply(second_request);
  chunk.insert(chunk.end(), second_reply.begin(), second_reply.end());
  peer.send(chunk);
  EXPECT_EQ(mark_of(joined(on_runtime)), 3);
  auto [second_outcome, second_counts] = second->done.get();
  EXPECT_EQ(mark_of(second_outcome), 2);
  EXPECT_EQ(second_counts.reads_led, 0u);
  peer.send(hand_over_reply(leader_request));
  auto [leader_outcome, leader_counts] = leader->done.get();
  EXPECT_EQ(mark_of(leader_outcome), 1);
  EXPECT_GE(leader_counts.reads_led, 1u);
  EXPECT_EQ(leader_counts.from_other_threads, 0u);
  // Each was delivered once: nothing is left over for the out-of-band way.
  EXPECT_FALSE(out_of_band_rx->try_recv().has_value());
}

TEST_F(ReadingHandOverTest, AKeepAliveWhileNobodyReadsIsReadOnTheRuntimeAndTheHostsLeadAgainAfterIt) {
  auto keep_alive = runtime_send(2);
  answer_next();
  EXPECT_EQ(mark_of(joined(keep_alive)), 2);
  auto next = host_send(3);
  const std::vector<std::uint8_t> request = peer.next_request();
  // Answered once the host sleeps on the socket: a reply that came before it
  // got there is the task's to read, as every byte is read when it arrives.
  const bool led = leads(*next);
  peer.send(hand_over_reply(request));
  auto [outcome, counts] = next->done.get();
  EXPECT_TRUE(led) << "the reader task kept the link after the keep-alive";
  EXPECT_EQ(mark_of(outcome), 3);
  EXPECT_GE(counts.reads_led, 1u);
  EXPECT_EQ(counts.from_other_threads, 0u);
}

// One exchange on this thread's loop, which is kept busy until the reply has
// come through the reader task (or, had it come before the exchange waited,
// until the exchange has it): the function doing so is queued before the
// exchange starts, so the loop runs it before it could lead.
asio::awaitable<Outcome> exchange_on_a_busy_loop(Dispatcher* link, std::shared_ptr<bool> answered) {
  const std::uint64_t before = support::host_loop_counts_of_this_thread().from_other_threads;
  const asio::any_io_executor loop = co_await asio::this_coro::executor;
  asio::post(loop, [before, answered] {
    (void)eventually(
        [&] { return *answered || support::host_loop_counts_of_this_thread().from_other_threads > before; });
  });
  Outcome outcome = co_await link->send(hand_over_request(1), 60s);
  *answered = true;
  co_return outcome;
}

// A link no exchange has used yet.
class FreshLinkTest : public ReadingHandOverTest {
 protected:
  FreshLinkTest()
      : ReadingHandOverTest(Making{
            .first_exchange = false, .watched = false, .waiting_only = false, .spare_descriptors = std::nullopt}) {}
};

TEST_F(FreshLinkTest, AHostExchangeWhoseReplyCameBeforeItCouldLeadStillLeavesTheLinkToTheHosts) {
  // A runtime waiter keeps the reader task reading throughout the host's
  // exchange.
  auto on_runtime = runtime_send(9);
  const std::vector<std::uint8_t> runtime_request = peer.next_request();
  auto first = std::async(std::launch::async, [this] {
    auto result = support::block_on_here(runtime.context(),
                                         exchange_on_a_busy_loop(dispatcher.get(), std::make_shared<bool>(false)));
    if (!result) return Outcome(std::unexpected(DispatcherError::ReaderClosed{}));
    return std::move(*result);
  });
  answer_next();
  EXPECT_EQ(mark_of(first.get()), 1);
  peer.send(hand_over_reply(runtime_request));
  EXPECT_EQ(mark_of(joined(on_runtime)), 9);

  auto next = host_send(2);
  const std::vector<std::uint8_t> request = peer.next_request();
  const bool led = leads(*next);
  peer.send(hand_over_reply(request));
  auto [outcome, counts] = next->done.get();
  EXPECT_TRUE(led) << "the reader task kept the link after an exchange of a host that never led";
  EXPECT_EQ(mark_of(outcome), 2);
  EXPECT_GE(counts.reads_led, 1u);
}

// Hosts that come to a fresh link at once: the first makes what hosts read
// with, and the others, arriving while it does, wait for it and use what it
// made. Each thread's own loop wake-up is an eventfd, so the sets made are
// counted: the host's set and the watch, once.
TEST_F(FreshLinkTest, HostsComingAtOnceToAFreshLinkMakeWhatTheyReadWithOnce) {
  constexpr int kHosts = 4;
  const std::size_t sets_before = open_anonymous("eventpoll").size();
  std::latch together(kHosts);
  std::vector<std::future<Outcome>> sent;
  for (int i = 0; i < kHosts; ++i) {
    sent.push_back(std::async(std::launch::async, [this, &together, mark = static_cast<std::uint8_t>(i + 1)] {
      together.arrive_and_wait();
      auto result = support::block_on_here(runtime.context(), dispatcher->send(hand_over_request(mark), 60s));
      if (!result) return Outcome(std::unexpected(DispatcherError::ReaderClosed{}));
      return std::move(*result);
    }));
  }
  for (int i = 0; i < kHosts; ++i) answer_next();
  std::vector<std::uint8_t> marks;
  for (auto& one : sent) marks.push_back(mark_of(one.get()));
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(open_anonymous("eventpoll").size() - sets_before, 2u) << "what hosts read with was made more than once";
  // And hosts read the link with it.
  auto next = host_send(5);
  const std::vector<std::uint8_t> request = peer.next_request();
  const bool led = leads(*next);
  peer.send(hand_over_reply(request));
  EXPECT_TRUE(led) << "no host leads the link its hosts set up";
  EXPECT_EQ(mark_of(next->done.get().first), 5);
}

// The peer's failure while a host leads: its close, or a reply cut off in the
// middle of its payload.
enum class PeerFailure { Close, PayloadCutOff };

class PeerFailureWhileAHostLeads : public ReadingHandOverTest, public ::testing::WithParamInterface<PeerFailure> {};

TEST_P(PeerFailureWhileAHostLeads, FailsEveryWaiterOnceAndAsksForAReconnect) {
  auto leader = host_send(1);
  const std::vector<std::uint8_t> leader_request = peer.next_request();
  ASSERT_TRUE(leads(*leader));
  auto on_runtime = runtime_send(2);
  (void)peer.next_request();
  const bool cut_off = GetParam() == PeerFailure::PayloadCutOff;
  if (cut_off) {
    // Its header and a part of its payload, and no more: the reader task
    // reads on under the payload's deadline.
    std::vector<std::uint8_t> part = hand_over_reply(leader_request);
    wire::korv_msg_fixed header = wire::korv_msg_fixed::from_slice(part).value();
    header.in_len = 10;
    const auto bytes = header.to_bytes();
    std::copy(bytes.begin(), bytes.end(), part.begin());
    peer.send(part);
    ASSERT_TRUE(clock->wait_for_alarm_due_by(clock->now() + 2s));
    clock->advance(2s);
  } else {
    peer.close();
  }
  const std::string expected = cut_off ? "Timeout trying to read payload of the request"
                                       : "Dispatcher is disconnected. Error: \"HSM actively closed the connection.\"";
  EXPECT_EQ(error_of(joined(on_runtime)), expected);
  EXPECT_EQ(error_of(leader->done.get().first), expected);
  EXPECT_TRUE(notified_within_a_minute(runtime, reconnect));
  EXPECT_FALSE(dispatcher->reader_healthy());
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerFailureWhileAHostLeads,
                         ::testing::Values(PeerFailure::Close, PeerFailure::PayloadCutOff),
                         [](const ::testing::TestParamInfo<PeerFailure>& param_info) {
                           return param_info.param == PeerFailure::Close ? "Close" : "PayloadCutOff";
                         });

// The leader's own reply with part of the parked host's reply's record behind
// it, in one segment: the leader's operation returns at once, the rest not
// come yet, and the role goes to the reader task, which reads the rest when
// it comes. A leader that slept on with its work, or let the role go with
// nobody to finish the record (the parked host would lead and read it),
// fails it.
TEST_F(ReadingHandOverTest, ALeadersReplyWithPartOfAnotherRecordBehindItReturnsAtOnceAndTheTaskReadsTheRest) {
  auto leader = host_send(1);
  const std::vector<std::uint8_t> for_leader = peer.next_request();
  ASSERT_TRUE(leads(*leader));
  auto parked = host_send(2);
  const std::vector<std::uint8_t> for_parked = peer.next_request();
  ASSERT_TRUE(parks(*parked));
  std::vector<std::uint8_t> segment = peer.seal(hand_over_reply(for_leader));
  const std::vector<std::uint8_t> second = peer.seal(hand_over_reply(for_parked));
  const std::size_t cut = second.size() / 2;
  segment.insert(segment.end(), second.begin(), second.begin() + static_cast<std::ptrdiff_t>(cut));
  peer.send_raw(segment);
  const bool back_before_the_rest = leader->done.wait_for(60s) == std::future_status::ready;
  peer.send_raw(std::span<const std::uint8_t>(second).subspan(cut));
  EXPECT_TRUE(back_before_the_rest) << "the leader waited for the rest of another reply's record";
  auto [led, led_counts] = leader->done.get();
  auto [waited, waited_counts] = parked->done.get();
  ASSERT_TRUE(led.has_value()) << led.error().to_string();
  ASSERT_TRUE(waited.has_value()) << waited.error().to_string();
  EXPECT_EQ(mark_of(led), 1);
  EXPECT_EQ(mark_of(waited), 2);
  EXPECT_GE(led_counts.reads_led, 1u);
  EXPECT_EQ(waited_counts.reads_led, 0u) << "the parked host read the rest itself: the task did not take the role";
  EXPECT_GE(waited_counts.from_other_threads, 1u);
}

// A leader reads its reply and the peer's close_notify behind it in one
// read: it routes the reply, then asks for the reconnect the close calls for
// (the task it hands the role to only fails the waiters).
TEST_F(ReadingHandOverTest, ALeaderThatReadsTheCloseBehindItsReplyAsksForTheReconnect) {
  auto leader = host_send(1);
  const std::vector<std::uint8_t> request = peer.next_request();
  ASSERT_TRUE(leads(*leader));
  std::vector<std::uint8_t> segment = peer.seal(hand_over_reply(request));
  const std::vector<std::uint8_t> close = peer.seal_close();
  segment.insert(segment.end(), close.begin(), close.end());
  peer.send_raw(segment);
  auto [outcome, counts] = leader->done.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(mark_of(outcome), 1);
  EXPECT_GE(counts.reads_led, 1u) << "the reply was not the leader's to read";
  EXPECT_TRUE(notified_within_a_minute(runtime, reconnect)) << "the close behind the reply asked for no reconnect";
  EXPECT_FALSE(dispatcher->reader_healthy());
}

// A packet the leader reads fails to route (nothing takes the HSM's own
// packets any more): the link is down, and the leader hands the role to the
// reader task, which fails every waiter at once. Their deadlines run on the
// test's clock, which never moves: nothing else would end them.
TEST_F(ReadingHandOverTest, ALeaderOnALinkAPacketFailingToRouteTookDownHandsTheRoleToTheTaskAndEveryWaiterFails) {
  auto leader = host_send(1);
  (void)peer.next_request();
  ASSERT_TRUE(leads(*leader));
  auto parked = host_send(2);
  (void)peer.next_request();
  ASSERT_TRUE(parks(*parked));
  out_of_band_rx.reset();
  peer.send(reply_nobody_waits_for(9));
  const bool leader_failed = leader->done.wait_for(60s) == std::future_status::ready;
  const bool parked_failed = parked->done.wait_for(60s) == std::future_status::ready;
  // Else the link's end frees them, so that the case fails instead of hanging.
  if (!leader_failed || !parked_failed) dispatcher.reset();
  ASSERT_TRUE(leader_failed) << "the leader read on, on a link that is down";
  ASSERT_TRUE(parked_failed) << "the parked host was not failed";
  const std::string expected = "Dispatcher strategy disconnected. Error: Dispatcher Strategy is disconnected.";
  EXPECT_EQ(error_of(leader->done.get().first), expected);
  EXPECT_EQ(error_of(parked->done.get().first), expected);
  EXPECT_FALSE(dispatcher->reader_healthy());
}

TEST_F(ReadingHandOverTest, TheLinksEndWakesAHostAsleepInItsPollOnALinkThatNeverAnswers) {
  auto leader = host_send(1);
  (void)peer.next_request();
  ASSERT_TRUE(leads(*leader));
  dispatcher.reset();
  EXPECT_EQ(error_of(leader->done.get().first), "Dispatcher is disconnected. Error: \"Reader was dropped.\"");
}

TEST_F(ReadingHandOverTest, ACloseWhileNobodyReadsIsNoticedAtOnceAndTheNextRequestIsNotSentIntoIt) {
  peer.close();
  EXPECT_TRUE(notified_within_a_minute(runtime, reconnect));
  EXPECT_FALSE(dispatcher->reader_healthy());
  auto next = host_send(2);
  EXPECT_EQ(error_of(next->done.get().first),
            "Dispatcher is disconnected. Error: \"Send Failed. Dispatcher is now disconnected.\"");
}

TEST_F(ReadingHandOverTest, AForkWhileAHostLeadsLeavesTheChildFreeAndTheLeaderReading) {
  auto leader = host_send(1);
  const std::vector<std::uint8_t> leader_request = peer.next_request();
  ASSERT_TRUE(leads(*leader));
  const std::vector<int> eventfds_at_fork = open_anonymous("eventfd");
  const std::vector<int> epoll_sets_at_fork = open_anonymous("eventpoll");
  // As the engine's fork handlers do around the fork.
  support::fork_descriptors::lock_for_fork();
  const pid_t child = ::fork();
  if (child != 0) support::fork_descriptors::unlock_in_parent();
  ASSERT_GE(child, 0);
  if (child == 0) {
    support::fork_descriptors::close_all_in_child();
    // The leader sleeps on the link's eventfd, and its loop has one of its
    // own: both are the parent's alone, and the child closes its copies with
    // the links' descriptors (exit code 2 when either is still open).
    const std::vector<int> left = open_anonymous("eventfd");
    if (left.size() + 2 > eventfds_at_fork.size()) ::_exit(2);
    // The link's two epoll sets on its socket (the host's and the watch's)
    // go with it (exit code 3 when either is still open).
    if (open_anonymous("eventpoll").size() + 2 > epoll_sets_at_fork.size()) ::_exit(3);
    // The child's only thread runs an operation of its own on a loop of its
    // own, never looking at the parent's link.
    support::start_host_loops_anew_in_child();
    asio::io_context fresh;
    auto ran = support::block_on_here(fresh, []() -> asio::awaitable<int> { co_return 7; }());
    ::_exit(ran && *ran == 7 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: an eventfd of the leader's was left open in the child; 3: the link's epoll sets";
  peer.send(hand_over_reply(leader_request));
  auto [outcome, counts] = leader->done.get();
  EXPECT_EQ(mark_of(outcome), 1);
  EXPECT_GE(counts.reads_led, 1u);
}

// What the descriptor `fd` of this process is ("socket:[…]"), or "" when it
// is not open.
std::string descriptor_target(int fd) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : target.native();
}

// A leader lets go of the stream's descriptors when it lets the role go: a
// closed link, which a host led, closes its socket, its two epoll sets and
// its wake-up, and none is left open for a leader that is gone.
TEST_F(ReadingHandOverTest, AClosedLinkThatAHostLedClosesItsSocketItsSetsAndItsWakeUp) {
  auto waiter = host_send(1);
  const std::vector<std::uint8_t> request = peer.next_request();
  ASSERT_TRUE(leads(*waiter));
  peer.send(hand_over_reply(request));
  auto [outcome, counts] = waiter->done.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_GE(counts.reads_led, 1u);
  const int socket = stream->stream().descriptor();
  const std::string socket_target = descriptor_target(socket);
  ASSERT_NE(socket_target.find("socket:"), std::string::npos);
  const std::size_t sets = open_anonymous("eventpoll").size();
  const std::size_t wake_ups = open_anonymous("eventfd").size();
  dispatcher.reset();
  stream->close();
  EXPECT_TRUE(eventually([&] {
    return descriptor_target(socket) != socket_target && open_anonymous("eventpoll").size() + 2 == sets &&
           open_anonymous("eventfd").size() + 1 == wake_ups;
  })) << "the closed link kept descriptors open: "
      << open_anonymous("eventpoll").size() << " epoll sets of " << sets << ", " << open_anonymous("eventfd").size()
      << " eventfds of " << wake_ups;
}

// Whatever the HSM sends reaches a reader as it arrives, on a link that hosts
// have used and left: a packet of its own, an answer to a request given up,
// the end of its TLS session with the connection left open.
TEST_F(ReadingHandOverTest, APacketTheHsmSendsOnItsOwnIsReadAsItArrives) {
  peer.send(reply_nobody_waits_for(5));
  const std::optional<wire::HsmResponse> packet = out_of_band_within_a_minute();
  ASSERT_TRUE(packet.has_value()) << "nobody read it";
  EXPECT_EQ(packet->payload().back(), 5);
}

TEST_F(ReadingHandOverTest, AnAnswerToARequestGivenUpIsReadAsItArrives) {
  auto waiter = host_send(1);
  const std::vector<std::uint8_t> request = peer.next_request();
  ASSERT_TRUE(leads(*waiter));
  ASSERT_TRUE(clock->wait_for_alarm_due_by(clock->now() + 60s));
  clock->advance(60s);
  const Outcome given_up = waiter->done.get().first;
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error().to_string(), DispatcherError(DispatcherError::ResponseReceiveTimeout{}).to_string());
  peer.send(hand_over_reply(request));
  const std::optional<wire::HsmResponse> late = out_of_band_within_a_minute();
  ASSERT_TRUE(late.has_value()) << "nobody read the late answer";
  EXPECT_EQ(late->payload().back(), 1);
}

TEST_F(ReadingHandOverTest, TheEndOfTheTlsSessionWithTheConnectionLeftOpenIsNoticedAtOnce) {
  peer.close_tls_only();
  EXPECT_TRUE(notified_within_a_minute(runtime, reconnect));
  EXPECT_FALSE(dispatcher->reader_healthy());
}

// Once the process's exit is marked no host thread reads (the exit may be
// freeing the TLS library): the reply is read on the runtime. The mark is for
// good, so the case runs in a process of its own.
TEST_F(ReadingHandOverTest, AReplyAfterTheProcesssExitMarkIsRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        support::note_process_exit();
        auto waiter = host_send(2);
        answer_next();
        if (waiter->done.wait_for(60s) != std::future_status::ready) std::_Exit(3);
        std::_Exit(mark_of(waiter->done.get().first) == 2 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A host poked to lead that leaves without leading (its loop had its reply
// by then) pokes the next host that found the role held, which then reads its
// own reply.
TEST_F(ReadingHandOverTest, AHostPokedToLeadThatLeavesWithoutLeadingPassesTheRoleOn) {
  auto leader = host_send(1);
  const std::vector<std::uint8_t> leader_request = peer.next_request();
  ASSERT_TRUE(leads(*leader));
  std::promise<asio::any_io_executor> first_loop;
  std::promise<pid_t> first_tid;
  auto first = std::async(std::launch::async, [&] {
    first_tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    auto result = support::block_on_here(
        runtime.context(), [](Dispatcher* link, std::promise<asio::any_io_executor>* loop) -> asio::awaitable<Outcome> {
          loop->set_value(co_await asio::this_coro::executor);
          Outcome outcome = co_await link->send(hand_over_request(2), 60s);
          co_return outcome;
        }(dispatcher.get(), &first_loop));
    if (!result) return Outcome(std::unexpected(DispatcherError::ReaderClosed{}));
    return std::move(*result);
  });
  const std::vector<std::uint8_t> first_request = peer.next_request();
  const pid_t first_thread = first_tid.get_future().get();
  ASSERT_TRUE(eventually([first_thread] { return sleeps_on_futex(first_thread); }));
  auto second = host_send(3);
  const std::vector<std::uint8_t> second_request = peer.next_request();
  ASSERT_TRUE(parks(*second));
  // The first host's loop is kept busy until the leader is done: the leader
  // hands it its reply and pokes it to lead as it lets go, and the first
  // then finds its reply and leaves.
  asio::post(first_loop.get_future().get(), [&leader] {
    (void)eventually([&leader] { return leader->done.wait_for(0s) == std::future_status::ready; });
  });
  std::vector<std::uint8_t> chunk = hand_over_reply(first_request);
  const std::vector<std::uint8_t> leader_reply = hand_over_reply(leader_request);
  chunk.insert(chunk.end(), leader_reply.begin(), leader_reply.end());
  peer.send(chunk);
  EXPECT_EQ(mark_of(first.get()), 2);
  EXPECT_EQ(mark_of(leader->done.get().first), 1);
  const bool second_led = leads(*second);
  peer.send(hand_over_reply(second_request));
  auto [second_outcome, second_counts] = second->done.get();
  EXPECT_TRUE(second_led) << "the second host was never poked to lead";
  EXPECT_EQ(mark_of(second_outcome), 3);
  EXPECT_GE(second_counts.reads_led, 1u);
  EXPECT_EQ(second_counts.from_other_threads, 0u) << "the second host's reply came through another thread";
}

// Many host threads on one link, each making operations of two exchanges,
// every request answered as it comes: every operation ends, whatever the
// order in which the hosts hand the reading role on.
class ManyHostsOnOneLink : public ReadingHandOverTest, public ::testing::WithParamInterface<int> {};

TEST_P(ManyHostsOnOneLink, EveryOperationEnds) {
  const int threads = GetParam();
  constexpr int kOperations = 100;
  const int requests = threads * kOperations * 2;
  auto answering = std::async(std::launch::async, [this, requests] {
    try {
      for (int i = 0; i < requests; ++i) answer_next();
    } catch (const std::exception&) {
      // The link ended under it (the test failed and dropped it).
    }
  });
  std::vector<std::future<int>> hosts;
  for (int t = 0; t < threads; ++t) {
    hosts.push_back(std::async(std::launch::async, [this, t] {
      int ended = 0;
      for (int op = 0; op < kOperations; ++op) {
        auto result =
            support::block_on_here(runtime.context(), [](Dispatcher* link, std::uint8_t mark) -> asio::awaitable<bool> {
              Outcome first = co_await link->send(hand_over_request(mark), 60s);
              if (mark_of(first) != mark) co_return false;
              Outcome second = co_await link->send(hand_over_request(static_cast<std::uint8_t>(mark + 1)), 60s);
              co_return mark_of(second) == mark + 1;
            }(dispatcher.get(), static_cast<std::uint8_t>(2 * (t % 100) + 1)));
        if (result && *result) ++ended;
      }
      return ended;
    }));
  }
  // Bounded: a link left unread fails the case instead of holding the run.
  const auto limit = std::chrono::steady_clock::now() + 120s;
  int ended = 0;
  bool stuck = false;
  for (auto& host : hosts) {
    if (host.wait_until(limit) != std::future_status::ready) {
      stuck = true;
      break;
    }
    ended += host.get();
  }
  if (stuck) dispatcher.reset();
  EXPECT_FALSE(stuck) << "a host thread waited past the limit with every request answered";
  EXPECT_EQ(ended, stuck ? ended : threads * kOperations);
  for (auto& host : hosts) {
    if (host.valid()) (void)host.get();
  }
  if (stuck) stream->close();
  answering.get();
}

INSTANTIATE_TEST_SUITE_P(Threads, ManyHostsOnOneLink, ::testing::Values(8, 16, 32));

// A packet the leading host hands to the reader task in pieces (its header
// and a part of its payload read): the payload's deadline counts from the
// host's read of the header, not from the task's coming to read on, which
// may come late (its strand busy, here until the whole deadline has passed).
TEST_F(ReadingHandOverTest, APayloadHandedOverInPiecesIsDueByItsDeadlineFromTheHostsReadOfItsHeader) {
  auto leader = host_send(1);
  const std::vector<std::uint8_t> request = peer.next_request();
  ASSERT_TRUE(leads(*leader));
  std::promise<void> release;
  asio::post(*stream->strand(), [released = release.get_future()]() mutable { released.wait(); });
  std::vector<std::uint8_t> part = hand_over_reply(request);
  wire::korv_msg_fixed header = wire::korv_msg_fixed::from_slice(part).value();
  header.in_len = 10;
  const auto bytes = header.to_bytes();
  std::copy(bytes.begin(), bytes.end(), part.begin());
  peer.send(part);
  // The host has read the header and handed the packet on, and waits behind
  // the task.
  ASSERT_TRUE(parks(*leader));
  clock->advance(2s);
  release.set_value();
  if (leader->done.wait_for(60s) != std::future_status::ready) {
    dispatcher.reset();  // ends the host's wait
    FAIL() << "the payload's deadline was counted from the task's read";
  }
  EXPECT_EQ(error_of(leader->done.get().first), "Timeout trying to read payload of the request");
}

// A link whose dispatcher runs over a `WatchedStream`.
class WatchedLinkTest : public ReadingHandOverTest {
 protected:
  WatchedLinkTest()
      : ReadingHandOverTest(Making{
            .first_exchange = true, .watched = true, .waiting_only = false, .spare_descriptors = std::nullopt}) {}
};

// A host given the role finds the stream closed as it comes to hold its
// descriptors: it hands the role to the reader task, which meets the close
// and fails every waiter, and sleeps on its loop until then. Had it let the
// role go to nobody, it would take it again at once and again, on the
// closed stream, until the runtime told it otherwise (here it is kept from
// doing so).
TEST_F(WatchedLinkTest, AHostGivenTheRoleOnAStreamClosedUnderItHandsTheRoleToTheTask) {
  std::future<void> closed = watched->close_at_next_hold();
  auto waiter = host_send(1);
  (void)peer.next_request();
  ASSERT_EQ(closed.wait_for(60s), std::future_status::ready) << "no host took the role";
  const bool parked = parks(*waiter);
  watched->release();
  EXPECT_TRUE(parked) << "the host kept the role on the closed stream instead of handing it to the task";
  EXPECT_EQ(error_of(waiter->done.get().first),
            "Dispatcher is disconnected. Error: \"Failed to read packet.. Internal Error: Operation canceled\"");
  EXPECT_EQ(watched->holding(), 0);
}

// A leader reads and routes its own reply: its caller resumes on its loop
// once the lead has returned, the stream's descriptors let go, never inside
// the link's read loop (where it would run on while this thread still holds
// the role, and another exchange of its would be led from inside the last).
TEST_F(WatchedLinkTest, ALeadersOwnReplyResumesItsCallerOnlyOnceTheReadLoopHasReturned) {
  struct Resumed {
    Outcome outcome;
    int holding = -1;
    std::uint64_t reads_led = 0;
  };
  std::promise<pid_t> tid;
  auto done = std::async(std::launch::async, [this, &tid] {
    tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    const std::uint64_t before = support::host_loop_counts_of_this_thread().reads_led;
    auto resumed = support::block_on_here(runtime.context(),
                                          [](Dispatcher* link, WatchedStream* seen) -> asio::awaitable<Resumed> {
                                            Outcome outcome = co_await link->send(hand_over_request(1), 60s);
                                            co_return Resumed{std::move(outcome), seen->holding()};
                                          }(dispatcher.get(), watched.get()));
    if (!resumed) return Resumed{std::unexpected(DispatcherError::ReaderClosed{})};
    resumed->reads_led = support::host_loop_counts_of_this_thread().reads_led - before;
    return std::move(*resumed);
  });
  const std::vector<std::uint8_t> request = peer.next_request();
  const pid_t thread = tid.get_future().get();
  ASSERT_TRUE(eventually([thread] { return sleeps_in_poll(thread); }));
  peer.send(hand_over_reply(request));
  const Resumed resumed = done.get();
  EXPECT_EQ(mark_of(resumed.outcome), 1);
  EXPECT_GE(resumed.reads_led, 1u) << "the reply was not the leader's to read";
  EXPECT_EQ(resumed.holding, 0) << "the caller resumed inside the read loop, the descriptors still held";
}

// Until the link's reply deadlines have judged what came due: failed it
// (the map holds fewer than `waiting` entries), or put it off (an alarm due
// within the grace).
bool deadlines_judged(const Dispatcher& link, const ManualClock& clock, std::size_t waiting) {
  return eventually([&] {
    return const_cast<Dispatcher&>(link).response_map().size() < waiting ||
           clock.wait_for_alarm_due_by(clock.now() + kReplyDeadlinesLateWake.grace(), 0s);
  });
}

// A keep-alive's reply came at once, in time, while the host leading the
// link had its thread stopped (a process stopped or starved of processor
// time), and the link's reply deadline comes before that thread runs again:
// with the reply still in the socket, or already taken in by the TLS session
// (the record behind a packet the leader read before it stopped). A reply
// that arrived is no timeout: what is due is put off until the leader has
// read it.
class StoppedLeader : public WatchedLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StoppedLeader, AReplyThatCameWhileTheLeaderWasStoppedIsReadBeforeItsDeadlineIsJudged) {
  const bool in_session = GetParam();
  auto leader = host_send(1);
  const std::vector<std::uint8_t> leader_request = peer.next_request();
  ASSERT_TRUE(leads(*leader));
  auto keep_alive = runtime_send(2, 2s);
  const std::vector<std::uint8_t> keep_alive_request = peer.next_request();
  std::future<void> stopped = watched->pause_host_read(in_session ? 2 : 1);
  if (in_session) {
    // One write, one record each: the leader's first read takes both in and
    // routes the first, a packet nobody waits for.
    std::vector<std::uint8_t> both = peer.seal(reply_nobody_waits_for(9));
    const std::vector<std::uint8_t> behind = peer.seal(hand_over_reply(keep_alive_request));
    both.insert(both.end(), behind.begin(), behind.end());
    peer.send_raw(both);
  } else {
    peer.send(hand_over_reply(keep_alive_request));
  }
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the leader did not come to read";
  if (in_session) {
    EXPECT_TRUE(stream->holds_bytes()) << "the reply was not left in the TLS session";
  }
  clock->advance(2s);
  ASSERT_TRUE(deadlines_judged(*dispatcher, *clock, 2));
  EXPECT_EQ(dispatcher->response_map().size(), 2u) << "the keep-alive was failed with its reply in the link";
  watched->resume_reads();
  const Outcome answered = joined(keep_alive);
  EXPECT_EQ(mark_of(answered), 2) << error_of(answered);
  peer.send(hand_over_reply(leader_request));
  EXPECT_EQ(mark_of(leader->done.get().first), 1);
  if (in_session) {
    EXPECT_TRUE(out_of_band_within_a_minute().has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(WhereTheReplyWaits, StoppedLeader, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& where) {
                           return where.param ? "InTheTlsSession" : "InTheSocket";
                         });

// The same with the reader task: a keep-alive while nobody reads, its reply
// in the socket before the task's read began (the task's host stopped or
// starved, its strand, on which the deadlines run too, free). The sweep runs
// at the deadline, or late by less than the late wake's threshold (a loaded
// host): the reader's grace counts from the sweep, not from the deadline,
// which a sweep that late has passed by more than the grace.
class ReaderTaskHeld : public WatchedLinkTest, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(ReaderTaskHeld, AReplyThatCameBeforeItReadIsReadBeforeItsDeadlineIsJudged) {
  const std::chrono::milliseconds sweep_late = GetParam();
  ASSERT_LT(sweep_late, kReplyDeadlinesLateWake.threshold());
  std::future<void> held = watched->hold_task_read();
  auto keep_alive = runtime_send(2, 2s);
  answer_next();
  ASSERT_EQ(held.wait_for(60s), std::future_status::ready) << "the task did not come to read";
  ASSERT_TRUE(eventually([this] { return stream->holds_unread_arrivals(); }));
  clock->advance(2s + sweep_late);
  ASSERT_TRUE(deadlines_judged(*dispatcher, *clock, 1));
  EXPECT_EQ(dispatcher->response_map().size(), 1u) << "the keep-alive was failed with its reply in the socket";
  watched->resume_reads();
  const Outcome answered = joined(keep_alive);
  EXPECT_EQ(mark_of(answered), 2) << error_of(answered);
}

INSTANTIATE_TEST_SUITE_P(SweepLate, ReaderTaskHeld, ::testing::Values(0ms, 300ms, 450ms),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& late) {
                           return late.param == 0ms ? std::string("OnTime")
                                                    : "By" + std::to_string(late.param.count()) + "ms";
                         });

// Bytes that answer no request wait unread as a request's deadline comes due
// (a packet nobody waits for, or a record the TLS session takes in and reads
// nothing from, as the HSM's session tickets), their reader not run since
// they came: the reader task, or a host leading the link whose thread stopped
// as it began to read them. Once the reader has read them and finds nothing
// more, the request still unanswered has timed out, at its deadline: what
// came due is put off for the reader, not for the whole grace, which the
// test's clock never reaches.
class BytesOfNoReplyUnread : public WatchedLinkTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {
 protected:
  // The exchange's outcome once it ends, waited for at most a minute.
  std::optional<Outcome> joined_within_a_minute(support::JoinHandle<Outcome>& exchange) {
    return runtime.run([](support::JoinHandle<Outcome>* joining) -> asio::awaitable<std::optional<Outcome>> {
      auto joined = support::with_deadline(joining->join(), std::chrono::steady_clock::now() + 60s);
      auto outcome = co_await std::move(joined);
      if (!outcome) co_return std::nullopt;
      if (!*outcome) co_return Outcome(std::unexpected(DispatcherError::ReaderClosed{}));
      co_return std::move(**outcome);
    }(&exchange));
  }
};

TEST_P(BytesOfNoReplyUnread, TheDueRequestTimesOutAtItsDeadlineOnceTheReaderHasReadThem) {
  const auto [by_leader, ticket] = GetParam();
  std::unique_ptr<HostWaiter> leader;
  std::vector<std::uint8_t> leader_request;
  std::future<void> stopped;
  if (by_leader) {
    leader = host_send(1);
    leader_request = peer.next_request();
    ASSERT_TRUE(leads(*leader));
    stopped = watched->pause_host_read(1);
  } else {
    stopped = watched->hold_task_read();
  }
  auto due = runtime_send(2, 2s);
  (void)peer.next_request();  // never answered
  if (!by_leader) {
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the task did not come to read";
  }
  if (ticket) {
    peer.send_session_ticket();
  } else {
    peer.send(reply_nobody_waits_for(9));
  }
  if (by_leader) {
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the leader did not come to read";
  }
  ASSERT_TRUE(eventually([this] { return stream->holds_unread_arrivals(); }));
  const std::size_t waiting = by_leader ? 2 : 1;
  clock->advance(2s);
  ASSERT_TRUE(deadlines_judged(*dispatcher, *clock, waiting));
  EXPECT_EQ(dispatcher->response_map().size(), waiting) << "what came due was judged with bytes unread in the link";
  watched->resume_reads();
  const std::optional<Outcome> timed_out = joined_within_a_minute(due);
  EXPECT_TRUE(timed_out.has_value()) << "the due request was not judged once the reader had read what waited";
  if (timed_out) {
    EXPECT_EQ(error_of(*timed_out), "Timeout trying to receive response from server");
  }
  if (!ticket) {
    const std::optional<wire::HsmResponse> stray = out_of_band_within_a_minute();
    EXPECT_TRUE(stray.has_value() && stray->payload().back() == 9) << "the packet nobody waits for was not read";
  }
  if (by_leader) {
    peer.send(hand_over_reply(leader_request));
    EXPECT_EQ(mark_of(leader->done.get().first), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(ReaderAndBytes, BytesOfNoReplyUnread, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& shape) {
                           return std::string(std::get<0>(shape.param) ? "StoppedLeader" : "ReaderTask") +
                                  (std::get<1>(shape.param) ? "SessionTicket" : "PacketForNobody");
                         });

// Bytes that answer no request wait unread as a request comes due, and the
// leader whose thread stopped as it began to read them runs again just as
// the sweep has found them there: it reads them all and finds nothing more
// before the sweep takes its ticket. Its look came before the ticket, so it
// says nothing of it, and it looks again only once more bytes come. The
// sweep, looking once more behind its ticket, finds nothing unread and
// judges at once: the request has timed out, at its deadline, and waits out
// no grace that the test's clock would have to reach.
TEST_F(WatchedLinkTest, ALeaderThatReadsTheBytesJustBeforeTheSweepsTicketLeavesNothingPutOff) {
  auto leader = host_send(1);
  // A case that fails before the leader has its reply ends its wait.
  const struct EndsTheLeadersWait {
    std::unique_ptr<Dispatcher>& link;
    HostWaiter& leader;
    ~EndsTheLeadersWait() {
      if (leader.done.valid() && leader.done.wait_for(0s) != std::future_status::ready) link.reset();
    }
  } ends_the_leaders_wait{dispatcher, *leader};
  const std::vector<std::uint8_t> leader_request = peer.next_request();
  ASSERT_TRUE(leads(*leader));
  std::future<void> stopped = watched->pause_host_read(1);
  auto due = runtime_send(2, 2s);
  (void)peer.next_request();  // never answered
  peer.send(reply_nobody_waits_for(9));
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the leader did not come to read";
  ASSERT_TRUE(eventually([this] { return stream->holds_unread_arrivals(); }));
  const pid_t leader_thread = leader->seen.get();
  std::atomic<bool> read_between{false};
  watched->read_at_next_unread_look([&] {
    watched->resume_reads();
    // Everything read and routed, and the leader asleep again, its look made.
    read_between = eventually([&] { return !stream->holds_unread_arrivals() && sleeps_in_poll(leader_thread); });
  });
  clock->advance(2s);
  ASSERT_TRUE(deadlines_judged(*dispatcher, *clock, 2));
  EXPECT_TRUE(read_between.load()) << "the leader did not read the bytes as the sweep looked";
  ASSERT_EQ(dispatcher->response_map().size(), 1u) << "what came due was put off with nothing left unread";
  const Outcome timed_out = joined(due);
  EXPECT_EQ(error_of(timed_out), "Timeout trying to receive response from server");
  const std::optional<wire::HsmResponse> stray = out_of_band_within_a_minute();
  EXPECT_TRUE(stray.has_value() && stray->payload().back() == 9) << "the packet nobody waits for was not read";
  peer.send(hand_over_reply(leader_request));
  EXPECT_EQ(mark_of(leader->done.get().first), 1);
}

// The process has run out of descriptors as the first host comes to the
// link: the host's wait set, its wake-up or the watch cannot be made (none,
// one or two of them made before), and what was made is closed again. Hosts
// then never read the link: the reader task reads for them, every exchange
// answered, none led.
class HostReadingNotSetUp : public ReadingHandOverTest, public ::testing::WithParamInterface<int> {
 protected:
  HostReadingNotSetUp()
      : ReadingHandOverTest(Making{
            .first_exchange = false, .watched = false, .waiting_only = false, .spare_descriptors = GetParam()}) {}
};

TEST_P(HostReadingNotSetUp, EveryHostExchangeIsReadByTheTaskAndNothingMadeIsLeftOpen) {
  EXPECT_EQ(made_for_hosts, 0u) << "what the failed set-up made was left open";
  // With descriptors to spare again: the link is made for hosts once only.
  // The second exchange is the one hosts would lead on a link they can read.
  for (const std::uint8_t mark : {1, 2}) {
    auto waiter = host_send(mark);
    answer_next();
    const bool answered = waiter->done.wait_for(60s) == std::future_status::ready;
    // Else the link's end frees the host, so that the case fails instead of
    // hanging.
    if (!answered) dispatcher.reset();
    ASSERT_TRUE(answered) << "nobody read the reply of exchange " << int{mark};
    auto [outcome, counts] = waiter->done.get();
    EXPECT_EQ(mark_of(outcome), mark) << error_of(outcome);
    EXPECT_EQ(counts.reads_led, 0u) << "a host read a link hosts cannot read";
  }
}

// Both replies in one write, one TLS record each: the task's read takes the
// first, and the second waits in the TLS session behind a packet that leaves
// the buffer empty. The task reads it behind the packet it routes with the
// stream's read that never waits, which a link has whether or not hosts read
// it.
TEST_P(HostReadingNotSetUp, TwoRepliesInOneWriteAreBothRead) {
  expect_both_replies_of_one_write();
}

// Between exchanges nobody waits on the link and hosts cannot read it: the
// task reads it still, so a packet the HSM sends on its own reaches its
// reader as it arrives, and the HSM's close is noticed at once (the next
// request refused unsent), not when the next request comes.
TEST_P(HostReadingNotSetUp, WhatTheHsmSendsBetweenExchangesIsReadAsItArrives) {
  auto waiter = host_send(1);
  answer_next();
  ASSERT_EQ(mark_of(waiter->done.get().first), 1);
  peer.send(reply_nobody_waits_for(5));
  const std::optional<wire::HsmResponse> packet = out_of_band_within_a_minute();
  ASSERT_TRUE(packet.has_value()) << "nobody read the HSM's own packet between exchanges";
  EXPECT_EQ(packet->payload().back(), 5);
  peer.close();
  EXPECT_TRUE(notified_within_a_minute(runtime, reconnect)) << "nobody read the HSM's close between exchanges";
  EXPECT_FALSE(dispatcher->reader_healthy());
  auto next = host_send(2);
  EXPECT_EQ(error_of(next->done.get().first),
            "Dispatcher is disconnected. Error: \"Send Failed. Dispatcher is now disconnected.\"");
}

// A stream whose reads all wait: the task leaves the second record to its
// next read, which takes it from the TLS session without waiting.
class WaitingOnlyLink : public ReadingHandOverTest {
 protected:
  WaitingOnlyLink()
      : ReadingHandOverTest(Making{
            .first_exchange = false, .watched = false, .waiting_only = true, .spare_descriptors = std::nullopt}) {}
};

TEST_F(WaitingOnlyLink, TwoRepliesInOneWriteAreBothRead) {
  expect_both_replies_of_one_write();
}

INSTANTIATE_TEST_SUITE_P(SpareDescriptors, HostReadingNotSetUp, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace quillon::link
