/*
 * Turns an HSM's numeric key handle into a shared key object and keeps track of where that key can
 * be used. HsmKeyBuilder::build picks the kind from the handle: a persistent key carries a growing
 * set of node ids, an ephemeral key a weak link to one connection. HsmKey wraps either kind and
 * forwards to it. The node set and the made record share one mutex, while the ephemeral link has
 * its own awaitable lock, so it is read and cleared from coroutines.
 */
#include "provider/keys/hsm_key.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "support/async/asio_alias.hpp"

#include <fmt/format.h>

#include <mutex>

namespace quillon::provider {

// Most significant byte first: 0x0102 becomes six zero bytes, then 1, 2. The shift starts at 56,
// so the arithmetic relies on HandleBytes holding eight bytes.
HandleBytes handle_to_bytes(std::uint64_t handle) {
  HandleBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(handle >> (56 - 8 * i));
  return bytes;
}

// Inverse of handle_to_bytes: each step moves the earlier bytes up by eight bits, so 1, 2 at the
// end give 0x0102.
std::uint64_t handle_from_bytes(const HandleBytes& bytes) {
  std::uint64_t handle = 0;
  for (auto byte : bytes) handle = handle << 8 | byte;
  return handle;
}

// Eight hex digits is a minimum, not a limit: 255 gives 255(0x000000FF), and a larger handle
// prints in full.
std::string handle_with_hex(std::uint64_t handle) {
  return fmt::format("{}(0x{:08X})", handle, handle);
}

namespace {

std::string handle_debug(const HandleBytes& bytes) {
  return fmt::format("[{}]", fmt::join(bytes, ", "));
}

}  // namespace

// --- PersistentHsmKey ---------------------------------------------------------

PersistentHsmKey::PersistentHsmKey(std::uint64_t handle, std::set<std::uint32_t> nodes,
                                   std::optional<CloningObject> cloning_object,
                                   std::shared_ptr<PublicHalfBinding> binding)
    : hsm_handle_(handle_to_bytes(handle)),
      available_nodes_(std::move(nodes)),
      cloning_object_(std::move(cloning_object)),
      binding_(std::move(binding)) {}

// Merges into the set: ids already present change nothing, and ids absent from node_ids stay.
void PersistentHsmKey::update_available_nodes(std::vector<std::uint32_t> node_ids) {
  std::unique_lock lock(nodes_mutex_);
  available_nodes_.insert(node_ids.begin(), node_ids.end());
}

bool PersistentHsmKey::has_node(std::uint32_t node_id) const {
  std::shared_lock lock(nodes_mutex_);
  return available_nodes_.contains(node_id);
}

void PersistentHsmKey::set_made(MadeKey made) {
  std::unique_lock lock(nodes_mutex_);
  made_ = std::move(made);
}

std::optional<PersistentHsmKey::MadeKey> PersistentHsmKey::made() const {
  std::shared_lock lock(nodes_mutex_);
  return made_;
}

std::size_t PersistentHsmKey::node_count() const {
  std::shared_lock lock(nodes_mutex_);
  return available_nodes_.size();
}

// A copy in ascending order, taken under the lock, so callers can loop or suspend without holding
// it. It may be out of date by the time it is used.
std::vector<std::uint32_t> PersistentHsmKey::available_nodes() const {
  std::shared_lock lock(nodes_mutex_);
  return {available_nodes_.begin(), available_nodes_.end()};
}

std::string PersistentHsmKey::available_nodes_debug() const {
  std::string out = "{";
  for (auto node : available_nodes()) {
    // Only the opening brace is there before the first node, so nodes 3 and 7 give {3: (), 7: ()}
    // and an empty set gives {}.
    if (out.size() > 1) out += ", ";
    out += fmt::format("{}: ()", node);
  }
  return out + "}";
}

std::string PersistentHsmKey::debug_string() const {
  return fmt::format("PersistentHsmKey {{ hsm_handle: {}, available_nodes: {} }}", handle_debug(hsm_handle_),
                     available_nodes_debug());
}

// --- EphemeralHsmKey ----------------------------------------------------------

EphemeralHsmKey::EphemeralHsmKey(std::uint64_t handle, std::weak_ptr<HsmConnection> connection,
                                 std::optional<CloningObject> cloning_object)
    : hsm_handle_(handle_to_bytes(handle)),
      hsm_connection_(std::move(connection)),
      cloning_object_(std::move(cloning_object)) {}

// Null means either that the link was taken away or that the connection behind it is gone. The key
// is passed by value so that the coroutine keeps it alive while it waits for the lock.
asio::awaitable<std::shared_ptr<HsmConnection>> EphemeralHsmKey::linked_connection(
    std::shared_ptr<EphemeralHsmKey> key) {
  auto guard = co_await key->lock_.read();
  if (!key->hsm_connection_) co_return nullptr;
  co_return key->hsm_connection_->lock();
}

// Unlike linked_connection, this keeps the two cases apart: nullopt when the link was taken, a
// possibly expired weak pointer otherwise.
asio::awaitable<std::optional<std::weak_ptr<HsmConnection>>> EphemeralHsmKey::connection_link(
    std::shared_ptr<EphemeralHsmKey> key) {
  auto guard = co_await key->lock_.read();
  co_return key->hsm_connection_;
}

asio::awaitable<std::optional<std::weak_ptr<HsmConnection>>> EphemeralHsmKey::cleanup_hsm_connection_if_present(
    std::shared_ptr<EphemeralHsmKey> key, std::shared_ptr<HsmConnection> connection) {
  // The check and the removal happen under one write lock, so of several callers reporting the
  // same lost connection only one gets the link back; the others get nullopt.
  auto guard = co_await key->lock_.write();
  if (!key->hsm_connection_) co_return std::nullopt;
  auto linked = key->hsm_connection_->lock();
  // Connections are matched by their HSM info, not by pointer, so another connection object with
  // equal info also clears the link. An expired link is left in place.
  if (!linked || linked->hsm_info() != connection->hsm_info()) co_return std::nullopt;
  auto taken = std::move(*key->hsm_connection_);
  // Moving the value out leaves the optional engaged, so without the reset later readers would
  // still see a link.
  key->hsm_connection_.reset();
  co_return taken;
}

std::string EphemeralHsmKey::debug_string() const {
  return fmt::format("EphemeralHsmKey {{ hsm_handle: {}, hsm_connection: RwLock {{ .. }} }}",
                     handle_debug(hsm_handle_));
}

// --- HsmKey --------------------------------------------------------------------

std::uint64_t HsmKey::handle() const {
  return std::visit([](const auto& key) { return key->handle(); }, value_);
}

std::string HsmKey::debug_string() const {
  if (const auto* key = ephemeral()) return "Ephemeral(" + (*key)->debug_string() + ")";
  return "Persistent(" + (*persistent())->debug_string() + ")";
}

// The span does not own the handle bytes, so the key must outlive it.
std::span<const std::uint8_t> HsmKey::key_reference() const {
  return std::visit([](const auto& key) { return std::span<const std::uint8_t>(key->hsm_handle()); }, value_);
}

const HsmKey* as_hsm_key(const core::Key& key) {
  return key.as_any().downcast<HsmKey>();
}

// --- Building ------------------------------------------------------------------

asio::awaitable<std::shared_ptr<PersistentHsmKey>> create_persistent_hsm_key(
    std::uint64_t handle, std::optional<std::weak_ptr<HsmConnection>> connection,
    std::optional<CloningObject> cloning_object) {
  log::trace(kKeyTarget, "Creating Persistent Key.");
  std::set<std::uint32_t> nodes;
  // The locked pointer keeps the connection alive across the wait for its node id. With no link,
  // or an expired one, the key is still made, with an empty node set.
  if (auto live = connection ? connection->lock() : nullptr) {
    auto node = co_await live->get_node_id();
    if (node) {
      nodes.insert(*node);
    } else {
      log::warn(kKeyTarget, "KS001: Unable to retrieve node ID from connection {}. Skipping key sync on this node",
                live->hsm_info().debug_string());
    }
  }
  co_return std::make_shared<PersistentHsmKey>(handle, std::move(nodes), std::move(cloning_object));
}

std::shared_ptr<EphemeralHsmKey> create_ephemeral_hsm_key(std::uint64_t handle, std::weak_ptr<HsmConnection> connection,
                                                          std::optional<CloningObject> cloning_object) {
  log::trace(kKeyTarget, "Creating Ephemeral Key.");
  return std::make_shared<EphemeralHsmKey>(handle, std::move(connection), std::move(cloning_object));
}

asio::awaitable<std::expected<HsmKey, HsmKeyBuilderError>> HsmKeyBuilder::build(HsmKeyBuilder builder) {
  using E = HsmKeyBuilderError;
  if (!builder.key_handle) co_return std::unexpected(E(E::KeyHandleRequired{}));
  const std::uint64_t handle = *builder.key_handle;
  // The handle alone decides the kind. A persistent key can be built without a connection; an
  // ephemeral one is refused.
  if (!is_ephemeral_handle(handle)) {
    auto key =
        co_await create_persistent_hsm_key(handle, std::move(builder.connection), std::move(builder.cloning_object));
    co_return HsmKey(std::move(key));
  }
  // Only the presence of a link is checked. An expired one passes, and linked_connection then
  // answers null for the new key.
  if (!builder.connection) co_return std::unexpected(E(E::HsmConnectionRequired{}));
  co_return HsmKey(create_ephemeral_hsm_key(handle, std::move(*builder.connection), std::move(builder.cloning_object)));
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/keys/hsm_key.gen.inc"
