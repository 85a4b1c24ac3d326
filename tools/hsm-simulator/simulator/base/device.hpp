#pragma once
// The device core of one simulated HSM: a request packet in, a reply packet
// (or nothing, for one-way messages) out. Transport-free, so provider tests
// can drive it in-process; the TLS transport feeds it decoded packets.
//
// Requests are routed by message type first (server messages such as the
// handshake and keep-alive have their own type), then by opcode (vendor
// commands share a few types and differ by opcode); anything else is answered
// with RET_INVALID_COMMAND, which the client classifies as a bad-argument
// failure rather than a fault of the HSM.

#include "simulator/base/device_state.hpp"
#include "simulator/base/packet.hpp"
#include "simulator/base/refusals.hpp"
#include "simulator/base/throttle.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace quillon::simulator {

// Returns the reply, or nothing when the message gets no reply.
using Handler = std::function<std::optional<Packet>(DeviceState&, const Packet&)>;

class Device {
 public:
  explicit Device(DeviceIdentity identity);

  // Thread-safe: links of one HSM may run on different threads.
  std::optional<Packet> handle(const Packet& request);

  void on_message(std::uint8_t msg_type, Handler handler);
  // Requests it matches are answered busy before any handler sees them.
  ThrottlePlan& throttling() { return throttle_; }
  // Requests it matches are answered with its status; it also counts them.
  RefusalPlan& refusals() { return refusals_; }
  void on_opcode(std::uint16_t opcode, Handler handler);
  // The handler registered for `opcode`, empty when none is; lets a later
  // registration fall back to the one it replaces.
  Handler opcode_handler(std::uint16_t opcode);
  // Marks the requests of a message type or opcode as ones whose handler may
  // let the device go for long work (without_device_lock): the link hands
  // each to a turn of the HSM's threads and reads on meanwhile, where any
  // other request is served on the thread that read it. A mark outlasts the
  // handler: one registered in its place, as a test's that wraps it, keeps it.
  void takes_long_on_message(std::uint8_t msg_type);
  void takes_long_on_opcode(std::uint16_t opcode);
  // Thread-safe: whether the handler `handle` routes the header to is marked.
  bool may_take_long(const Header& header);

  // Runs `fn` on the device state under the device lock (for tests and for
  // the simulator's own set-up, e.g. the cluster view).
  template <class Fn>
  auto with_state(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(state_);
  }

 private:
  std::mutex mutex_;
  DeviceState state_;
  ThrottlePlan throttle_;
  RefusalPlan refusals_;
  std::map<std::uint8_t, Handler> by_type_;
  std::map<std::uint16_t, Handler> by_opcode_;
  std::set<std::uint8_t> long_types_;
  std::set<std::uint16_t> long_opcodes_;
};

}  // namespace quillon::simulator
