#pragma once
// One client link to a simulated HSM: the server side of an outer TLS session.
// Everything of a link runs on the strand of its socket: the reader (TLS
// handshake, then one packet after another), the writer (one queue of
// outgoing bytes, so replies never interleave), and the timers of delayed
// replies; but for the device's work of its requests, which runs in turns of
// the HSM's threads (hsm_threads.hpp), one request of the link at a time and
// in the order they came: a request whose handler may take long (the device
// marks it) in a turn away from the strand, so that the reader reads on
// meanwhile, any other on the strand as it is read. A keep-alive
// is the front's: answered as it is read, even while a request of the same
// link is in the device, as a real HSM's network front answers it. Faults
// are applied between the device and the writer.

#include "simulator/asio.hpp"
#include "simulator/base/faults.hpp"
#include "simulator/base/packet.hpp"
#include "simulator/e2e/channel.hpp"

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillon::simulator {

class Device;
class HsmThreads;
class RequestLog;
class Trace;

// What a link needs of the HSM it belongs to; owned by the simulator and
// outliving every link.
struct HsmContext {
  std::size_t index;
  Device& device;
  FaultPlan& faults;
  RequestLog& requests;
  // Requests that came on a link after the HSM's close_notify went out on it.
  RequestLog& requests_after_close;
  Trace* trace;
  e2e::InnerTlsServer* inner_tls;  // the HSM's end-to-end server
  HsmThreads* threads;             // the turns in the device
};

class Link : public std::enable_shared_from_this<Link> {
 public:
  // `id` numbers the links of one HSM from 1 in the order they were accepted.
  Link(tcp::socket socket, std::shared_ptr<asio::ssl::context> tls, HsmContext& hsm, std::size_t id);

  void start();
  // Thread-safe: drops the link (pending replies are discarded).
  void close();
  // Thread-safe: sends a message that answers no request; `close_behind`:
  // the HSM's close_notify behind it in the same segment (shape::CloseBehind).
  void send_unsolicited(Packet message, bool close_behind = false);
  // Thread-safe: whether the link has carried a request matching `match`.
  bool served(const Match& match) const;
  // Thread-safe: sends the replies held back by a Hold fault, in `order`.
  void release_held(ReplyOrder order);
  bool is_open() const { return open_; }

 private:
  // Packets written in a shape of faults.hpp: each sealed as records of its
  // own, written straight to the socket.
  struct Shaped {
    std::vector<std::vector<std::uint8_t>> packets;
    bool close_notify = false;
    // Cut inside records over segments this far apart (shape::Split).
    std::optional<Duration> split;
  };
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    std::size_t split;  // bytes after `split` wait for `stall` (header-then-stall)
    Duration stall;
    bool close_after = false;      // the link ends once these bytes are out
    std::optional<Shaped> shaped;  // in place of `bytes`
  };
  // Shaped packets as the TLS session seals them, and where each record ends.
  struct Sealed {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> record_ends;
  };

  asio::awaitable<void> run();
  asio::awaitable<void> write_loop();
  asio::awaitable<void> send_later(Outgoing outgoing, Duration delay);
  asio::awaitable<bool> wait_unless_closed(Duration delay);
  // Notes the request among those the link carried, and hands it to the
  // front or to the queue for the device.
  void on_request(Packet request);
  // The next request of the queue to the device, unless one is there.
  void next_to_device();
  // The device's reply to `request` (nothing when the device failed).
  std::optional<Packet> device_reply(const Packet& request);
  // Closes the link when the decision is a fault's close (true).
  bool closed_by(const Packet& request, const FaultDecision& decision);
  // Whether the decision answers with a fault's status instead of the device.
  static bool status_fault(const FaultDecision& decision);
  // Sends `reply` to `request` as `decision` shapes it (none: no reply);
  // `releases` is `releases_` as the decision was taken.
  void answer(const Packet& request, const FaultDecision& decision, std::optional<Packet> reply, std::size_t releases);
  // Applies the reply's shape; false when the reply waits for others.
  bool shape(Outgoing& outgoing, const ReplyShape& shape);
  Sealed seal(const Shaped& shaped);
  // False when the link ended before every segment was written.
  asio::awaitable<bool> write_shaped(const Shaped& shaped);
  void enqueue(Outgoing outgoing);
  void begin_close();
  void close_socket();

  std::shared_ptr<asio::ssl::context> tls_;  // must outlive the stream
  TlsStream stream_;
  HsmContext& hsm_;
  std::size_t id_;
  e2e::E2eChannel e2e_;
  std::deque<Outgoing> queue_;
  // Requests read that wait for the device, in the order they came, and
  // whether one is in the device now.
  std::deque<Packet> to_device_;
  bool in_device_ = false;
  std::vector<Outgoing> held_;
  // How many releases of the held replies the link has run. A reply a hold
  // was decided for but that was still in the device when a release came
  // goes out as it is made: the release is for every reply held so far, and
  // a test that cleared the hold and released has none left held.
  std::size_t releases_ = 0;
  // Replies of a shape::Together waiting for the rest of their group.
  std::vector<std::vector<std::uint8_t>> together_;
  std::size_t together_count_ = 0;
  // The link's close_notify went out with a shape: nothing more is sent.
  bool quiet_ = false;
  // The HSM's close_notify is being written or was written: a request read
  // from now on was sent into the closed session.
  std::atomic<bool> session_closed_{false};
  // The message types and opcodes of the requests the link carried.
  mutable std::mutex served_mutex_;
  std::vector<Header> served_;
  asio::steady_timer wake_writer_;
  asio::steady_timer closed_signal_;  // never expires; cancelled on close
  bool closing_ = false;
  bool writer_running_ = false;
  std::atomic<bool> open_{true};
};

}  // namespace quillon::simulator
