/*
 * Finds the handler for each request to one simulated HSM and runs it on the shared device state.
 * The constructor lets each command group enter its handlers in two tables, one by message type
 * and one by opcode. Requests then pass the throttle and the planned refusals before a handler is
 * looked up. One mutex guards the tables and the state, and it is held when a handler starts.
 */
#include "simulator/base/device.hpp"

#include "log/log.hpp"
#include "simulator/base/message_types.hpp"
#include "simulator/handlers/cluster_info.hpp"
#include "simulator/handlers/extension.hpp"
#include "simulator/handlers/handshake.hpp"
#include "simulator/handlers/hsm_info.hpp"
#include "simulator/handlers/keep_alive.hpp"
#include "simulator/handlers/one_way.hpp"
#include "simulator/handlers/session_setup.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/partition/partition.hpp"
#include "simulator/quorum/quorum.hpp"
#include "simulator/users/users.hpp"

namespace quillon::simulator {
namespace {
constexpr std::string_view kDeviceTarget = "quillon_hsm_simulator::device";
}

// The identity is stored before the command groups register, so the state already carries it when
// they run. A later registration for the same type or opcode replaces an earlier one, which makes
// the order of these calls matter if two groups claim the same number.
Device::Device(DeviceIdentity identity) {
  state_.identity = std::move(identity);
  handlers::register_handshake(*this);
  handlers::register_keep_alive(*this);
  handlers::register_cluster_info(*this);
  handlers::register_extension(*this);
  handlers::register_hsm_info(*this);
  handlers::register_one_way(*this);
  handlers::register_session_setup(*this);
  objects::register_objects(*this);
  users::register_users(*this);
  quorum::register_quorum(*this);
  partition::register_partition(*this);
}

void Device::on_message(std::uint8_t msg_type, Handler handler) {
  std::lock_guard lock(mutex_);
  by_type_[msg_type] = std::move(handler);
}

void Device::on_opcode(std::uint16_t opcode, Handler handler) {
  std::lock_guard lock(mutex_);
  by_opcode_[opcode] = std::move(handler);
}

// Returns a copy, so the caller can use it after the lock is gone. An opcode without a handler
// gives an empty Handler, which must be tested before it is called.
Handler Device::opcode_handler(std::uint16_t opcode) {
  std::lock_guard lock(mutex_);
  auto found = by_opcode_.find(opcode);
  return found == by_opcode_.end() ? Handler{} : found->second;
}

void Device::takes_long_on_message(std::uint8_t msg_type) {
  std::lock_guard lock(mutex_);
  long_types_.insert(msg_type);
}

void Device::takes_long_on_opcode(std::uint16_t opcode) {
  std::lock_guard lock(mutex_);
  long_opcodes_.insert(opcode);
}

// Follows the same precedence as handle: a type with a handler is judged by its type alone, even
// if its opcode is marked long. A mark without a registered handler counts for nothing, since such
// a request is only refused.
bool Device::may_take_long(const Header& h) {
  std::lock_guard lock(mutex_);
  if (by_type_.contains(h.msg_type)) return long_types_.contains(h.msg_type);
  return h.opcode != 0 && by_opcode_.contains(h.opcode) && long_opcodes_.contains(h.opcode);
}

std::optional<Packet> Device::handle(const Packet& request) {
  // Throttle and refusals are asked before the device lock is taken, so these answers do not wait
  // for a running handler. A request answered as busy does not use up a planned refusal.
  if (throttle_.take(request.header)) return make_reply(request, status::kBusy);
  if (auto refused = refusals_.take(request.header)) return make_reply(request, *refused);
  std::unique_lock lock(mutex_);
  const Header& h = request.header;
  // A copy: a handler may let the lock go (without_device_lock), and the
  // tables change under it.
  Handler handler;
  // The message type wins over the opcode. Opcode 0 stands for no opcode and is not looked up as a
  // match.
  if (auto it = by_type_.find(h.msg_type); it != by_type_.end()) {
    handler = it->second;
  } else if (auto op = by_opcode_.find(h.opcode); h.opcode != 0 && op != by_opcode_.end()) {
    handler = op->second;
  }
  if (handler) {
    state_.held_lock = &lock;
    // Clears the pointer on return and on a throw alike. It is declared after the lock and so
    // destroyed before it, which keeps held_lock from pointing at a dead lock object.
    struct Unheld {
      DeviceState& state;
      ~Unheld() { state.held_lock = nullptr; }
    } unheld{state_};
    // A handler that throws on odd input must not take the HSM down.
    try {
      return handler(state_, request);
    } catch (const std::exception& e) {
      log::error(kDeviceTarget, "HSM {}: handler for message type {} opcode {} failed: {}", state_.identity.index,
                 h.msg_type, h.opcode, e.what());
      return make_reply(request, status::kInvalidInput);
    }
  }
  log::warn(kDeviceTarget, "HSM {}: no handler for message type {} opcode {}; answering RET_INVALID_COMMAND",
            state_.identity.index, h.msg_type, h.opcode);
  return make_reply(request, status::kInvalidCommand);
}

}  // namespace quillon::simulator
