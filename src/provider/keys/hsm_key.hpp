#pragma once
// `HsmKey`: the client's object for one key on the HSMs of the cluster.
//
// A persistent key (a token object) carries one handle, valid on every HSM
// that holds it, and the node ids of the HSMs it is known to be on; that set
// only grows. An ephemeral key (a session object) lives on one HSM and keeps
// a weak link to that HSM's connection until it is detached. Bit 17 of a
// handle tells the two apart.
//
// `HsmKey` is a shared handle: copies denote the same key object, so a node
// added or a link detached through one copy shows through every copy. Keys
// compare and hash by handle alone, whatever their kind.

#include "core/error_cases.hpp"
#include "core/key.hpp"
#include "error/inner_error.hpp"
#include "provider/object_handle.hpp"
#include "support/async/async_rw_lock.hpp"
#include "support/secret_vec.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon::provider {

class HsmConnection;
class PublicHalfBinding;

inline constexpr std::string_view kKeyTarget = "quillon_provider::qv1::object::key";

using HandleBytes = std::array<std::uint8_t, 8>;
HandleBytes handle_to_bytes(std::uint64_t handle);
std::uint64_t handle_from_bytes(const HandleBytes& bytes);
// "262154(0x0004000A)": decimal, then upper-case hex of at least eight digits.
std::string handle_with_hex(std::uint64_t handle);

// The masked form of a key as its HSM gave it right after creation: what
// the other HSMs of the cluster accept back. Kept in locked, wiped memory.
using CloningObject = support::SecretVec;

class PersistentHsmKey {
 public:
  PersistentHsmKey(std::uint64_t handle, std::set<std::uint32_t> nodes, std::optional<CloningObject> cloning_object,
                   std::shared_ptr<PublicHalfBinding> binding = nullptr);

  std::uint64_t handle() const { return handle_from_bytes(hsm_handle_); }
  const HandleBytes& hsm_handle() const { return hsm_handle_; }
  const std::optional<CloningObject>& cloning_object() const { return cloning_object_; }

  // Adds every id; ids already present stay once.
  void update_available_nodes(std::vector<std::uint32_t> node_ids);
  bool has_node(std::uint32_t node_id) const;
  std::size_t node_count() const;
  // In ascending order.
  std::vector<std::uint32_t> available_nodes() const;
  // "{1: (), 3: ()}".
  std::string available_nodes_debug() const;
  // PersistentHsmKey { hsm_handle: [...], available_nodes: {...} }
  std::string debug_string() const;

  // Set for a key bound to a public half (key_binding.hpp): it is routed to,
  // and counted on, only the HSMs its binding saw match, whatever
  // `available_nodes` holds. Never changed once made.
  const std::shared_ptr<PublicHalfBinding>& binding() const { return binding_; }

  // What this client knows of a key it made itself (a creation, a persisting),
  // set once by its replication before the key is handed out. Another
  // process may make a key under the same handle on an HSM that lacks this
  // one: so an HSM is only ever counted a holder of a made key when it gives
  // this key's hash (none read: only the HSMs replication saw take the key
  // hold it).
  struct MadeKey {
    std::optional<std::vector<std::uint8_t>> hash;
  };
  void set_made(MadeKey made);
  // None for a key found by its handle or reference.
  std::optional<MadeKey> made() const;

 private:
  HandleBytes hsm_handle_;
  mutable std::shared_mutex nodes_mutex_;
  std::set<std::uint32_t> available_nodes_;
  std::optional<MadeKey> made_;  // under nodes_mutex_
  std::optional<CloningObject> cloning_object_;
  std::shared_ptr<PublicHalfBinding> binding_;
};

class EphemeralHsmKey {
 public:
  EphemeralHsmKey(std::uint64_t handle, std::weak_ptr<HsmConnection> connection,
                  std::optional<CloningObject> cloning_object);

  std::uint64_t handle() const { return handle_from_bytes(hsm_handle_); }
  const HandleBytes& hsm_handle() const { return hsm_handle_; }
  const std::optional<CloningObject>& cloning_object() const { return cloning_object_; }

  // The live connection the key is linked to; none once detached or when
  // that connection is gone. Read under the key's lock.
  static boost::asio::awaitable<std::shared_ptr<HsmConnection>> linked_connection(std::shared_ptr<EphemeralHsmKey> key);
  // A copy of the link itself: none once detached; a link whose connection
  // is gone still shows as a link (routing tells the two apart).
  static boost::asio::awaitable<std::optional<std::weak_ptr<HsmConnection>>> connection_link(
      std::shared_ptr<EphemeralHsmKey> key);
  // Takes the link out when it points to a live connection to the same HSM
  // (address and port) as `connection`, and returns it; otherwise changes
  // nothing and returns none.
  static boost::asio::awaitable<std::optional<std::weak_ptr<HsmConnection>>> cleanup_hsm_connection_if_present(
      std::shared_ptr<EphemeralHsmKey> key, std::shared_ptr<HsmConnection> connection);

  // EphemeralHsmKey { hsm_handle: [...], hsm_connection: RwLock { .. } }
  std::string debug_string() const;

 private:
  HandleBytes hsm_handle_;
  support::AsyncRwLock lock_;
  std::optional<std::weak_ptr<HsmConnection>> hsm_connection_;  // under lock_
  std::optional<CloningObject> cloning_object_;
};

class HsmKey final : public core::HashableBy<HsmKey, core::Key> {
 public:
  using Value = std::variant<std::shared_ptr<EphemeralHsmKey>, std::shared_ptr<PersistentHsmKey>>;

  explicit HsmKey(std::shared_ptr<EphemeralHsmKey> key) : value_(std::move(key)) {}
  explicit HsmKey(std::shared_ptr<PersistentHsmKey> key) : value_(std::move(key)) {}

  bool is_ephemeral() const { return value_.index() == 0; }
  bool is_persistent() const { return value_.index() == 1; }
  const std::shared_ptr<EphemeralHsmKey>* ephemeral() const { return std::get_if<0>(&value_); }
  const std::shared_ptr<PersistentHsmKey>* persistent() const { return std::get_if<1>(&value_); }
  const Value& value() const { return value_; }
  std::uint64_t handle() const;

  // Persistent(PersistentHsmKey { ... }) or Ephemeral(EphemeralHsmKey { ... }).
  std::string debug_string() const override;
  // The 8 big-endian handle bytes, borrowed from the key object.
  std::span<const std::uint8_t> key_reference() const override;
  std::unique_ptr<core::Key> clone_box() const override { return std::make_unique<HsmKey>(*this); }

  friend bool operator==(const HsmKey& a, const HsmKey& b) { return a.handle() == b.handle(); }
  void hash_value(core::DynHasher& hasher) const { hasher.write_u64(handle()); }

 private:
  Value value_;
};

// The key of a session operation's argument, when it is one of ours.
const HsmKey* as_hsm_key(const core::Key& key);

// ---------------------------------------------------------------------------

// Cases written by hand (their text or answers are computed).
namespace hsm_key_builder_error_cases {
struct HsmConnectionDisconnected : core::BoxedInner {
  static constexpr core::ErrorCase row{"HsmConnectionDisconnected", "HsmConnection has disconnected. Reason: {}", false,
                                       false};
  std::string text() const { return core::format_error_text(row.text, inner().to_string()); }
};
}  // namespace hsm_key_builder_error_cases

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/keys/hsm_key.gen.hpp"

namespace quillon::provider {

// Turns a handle an HSM returned into a key object.
struct HsmKeyBuilder {
  std::optional<std::uint64_t> key_handle;
  std::optional<CloningObject> cloning_object;
  std::optional<std::weak_ptr<HsmConnection>> connection;

  HsmKeyBuilder& hsm_connection(std::weak_ptr<HsmConnection> link) {
    connection = std::move(link);
    return *this;
  }
  // Persistent for a handle without bit 17, else ephemeral (which needs a
  // connection link; whether its connection still exists is not checked).
  static boost::asio::awaitable<std::expected<HsmKey, HsmKeyBuilderError>> build(HsmKeyBuilder builder);
};

// Never fail. A persistent key starts on the node of the connection it came
// from, when that connection still exists and knows its node id.
boost::asio::awaitable<std::shared_ptr<PersistentHsmKey>> create_persistent_hsm_key(
    std::uint64_t handle, std::optional<std::weak_ptr<HsmConnection>> connection,
    std::optional<CloningObject> cloning_object);
std::shared_ptr<EphemeralHsmKey> create_ephemeral_hsm_key(std::uint64_t handle, std::weak_ptr<HsmConnection> connection,
                                                          std::optional<CloningObject> cloning_object);

}  // namespace quillon::provider
