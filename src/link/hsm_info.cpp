/*
 * Keeps the node id and zone id in shared cells, each behind its own asynchronous lock, while
 * address, port and the enabled flag are plain members of each copy. The getters, the updates and
 * the JSON form reach a cell only through two small coroutines that hold its lock for one read or
 * write.
 */
#include "link/hsm_info.hpp"

#include "support/async/async_rw_lock.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillon::link {

struct HsmInfo::IdCell {
  explicit IdCell(std::optional<std::uint32_t> v) : value(v) {}
  support::AsyncRwLock lock;
  std::optional<std::uint32_t> value;
};

namespace {
// Takes the pointer by value: the coroutine frame then keeps the cell alive while it waits for the
// lock, even if the HsmInfo is gone.
asio::awaitable<std::optional<std::uint32_t>> read_cell(std::shared_ptr<HsmInfo::IdCell> cell) {
  auto guard = co_await cell->lock.read();
  co_return cell->value;
}
asio::awaitable<void> write_cell(std::shared_ptr<HsmInfo::IdCell> cell, std::uint32_t id) {
  auto guard = co_await cell->lock.write();
  cell->value = id;
}
}  // namespace

// Makes new cells: two objects built apart from the same address and port compare equal yet share
// no ids.
HsmInfo::HsmInfo(std::string address, std::uint16_t port, std::optional<std::uint32_t> zone_id,
                 std::optional<std::uint32_t> node_id, bool enabled)
    : address_(std::move(address)),
      port_(port),
      zone_id_(std::make_shared<IdCell>(zone_id)),
      node_id_(std::make_shared<IdCell>(node_id)),
      enabled_(enabled) {}

asio::awaitable<std::optional<std::uint32_t>> HsmInfo::node_id() const {
  return read_cell(node_id_);
}
asio::awaitable<std::optional<std::uint32_t>> HsmInfo::zone_id() const {
  return read_cell(zone_id_);
}
asio::awaitable<void> HsmInfo::update_node_id(std::uint32_t id) const {
  return write_cell(node_id_, id);
}
asio::awaitable<void> HsmInfo::update_zone_id(std::uint32_t id) const {
  return write_cell(zone_id_, id);
}

// Unlike the id getters, this coroutine reads members after its await, so the object must outlive
// it.
asio::awaitable<std::optional<nlohmann::json>> HsmInfo::to_json() const {
  std::optional<std::uint32_t> node = co_await read_cell(node_id_);
  if (!node) co_return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  object["hostname"] = address_;
  object["port"] = port_;
  object["node_id"] = *node;
  object["enabled"] = enabled_ ? "yes" : "no";
  co_return object;
}

std::string HsmInfo::debug_string() const {
  return fmt::format("HSM {{ IP: {}, Port: {} }}", core::debug_quote(address_), port_);
}

}  // namespace quillon::link
