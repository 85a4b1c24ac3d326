#pragma once
// Keys on three simulated HSMs: a key host over the pool's usable
// connections (no waiting for a repair: none usable is none), a session on
// it, and helpers that make keys on one HSM with the client's own requests.

#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_host.hpp"
#include "simulator/objects/objects.hpp"
#include "tests/provider/session_fixture.hpp"
#include "wire/key_mgmt/key_generation.hpp"

#include <algorithm>
#include <atomic>

namespace quillon::provider::testing {

class PoolKeyHost final : public KeyHost {
 public:
  PoolKeyHost(std::shared_ptr<ConnectionPool> pool, KeySettings settings,
              std::shared_ptr<PersistentKeyMitigationTracker> mitigations)
      : pool_(std::move(pool)), registry_(settings, std::move(mitigations)) {}
  asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() override {
    return get_usable_hsm_connections(pool_, ConnectionSelectionSettings{.retries = 0});
  }
  // The first candidate: the tests choose which HSMs hold a key, not which
  // one the balancer picks.
  asio::awaitable<std::shared_ptr<HsmConnection>> choose_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override;
  // The first candidate too: keys are made where the tests expect them.
  std::shared_ptr<HsmConnection> choose_creating_connection(
      const std::vector<std::shared_ptr<HsmConnection>>& candidates, ChoiceFor /*scope*/) override {
    return candidates.empty() ? nullptr : candidates.front();
  }
  KeyRegistry& key_registry() override { return registry_; }
  // The pool's connections are the cluster's HSMs, owed the copies of keys
  // that missed them, once a test says so (`owe_copies`).
  std::vector<std::shared_ptr<HsmConnection>> member_connections_now() override {
    return owe_copies_ ? pool_->connections_now() : std::vector<std::shared_ptr<HsmConnection>>{};
  }
  void owe_copies() { owe_copies_ = true; }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  KeyRegistry registry_;
  bool owe_copies_ = false;
};

class KeyTest : public SessionTest {
 protected:
  void SetUp() override;

  static std::vector<core::Attribute> aes_template(bool token);

  // An AES key made on HSM `index` alone, put into its store as its
  // generation would, under a handle no other HSM of the cluster uses: each
  // simulated HSM counts its own handles from the same start, and the key
  // layer tells keys apart by handle (a session key's tracker, a persistent
  // key's holders).
  std::uint64_t generate_aes(std::size_t index, bool persistent = true);
  // A persistent AES key of `fill` bytes under `handle` on HSM `index`, in
  // place of any there: keys of one fill have one hash (`generate_aes`'s are
  // all of 0x5A).
  void put_key(std::size_t index, std::uint64_t handle, std::uint8_t fill);

  // The creation road's steps for a persistent AES key its step makes on HSM
  // `index` as `generate_aes` does, the handle noted in `made`.
  template <class E>
  KeyCreation<E> aes_creation_on(std::size_t index, std::uint64_t& made) {
    KeyCreation<E> creation;
    creation.mgmt_opcode = 0;
    creation.create = [this, index,
                       &made](std::shared_ptr<KeySession>) -> asio::awaitable<std::expected<CreatedKey, E>> {
      made = generate_aes(index, true);
      co_return CreatedKey{made, connection_of(index)};
    };
    return creation;
  }

  // Whether HSM `index` holds a live (not tombstoned) key under `handle`.
  bool holds(std::size_t index, std::uint64_t handle);
  std::vector<simulator::objects::KeyCacheEntry> key_cache(std::size_t index);

  // A key's short reference: its handle as 8 big-endian bytes.
  static std::vector<std::uint8_t> ref(std::uint64_t handle);

  std::uint32_t node_of(std::size_t index) { return static_cast<std::uint32_t>(index + 1); }

  KeySettings key_settings;
  std::shared_ptr<PoolKeyHost> key_host;
  std::shared_ptr<KeySession> keys;
  std::vector<std::size_t> order;  // simulator index of each connection, in pool order

 private:
  void store_aes(std::size_t index, std::uint64_t handle, std::uint8_t fill, bool token, bool replace);
  // Above what the simulated HSMs hand out themselves.
  std::atomic<std::uint64_t> next_persistent_handle_{0x1000};
  std::atomic<std::uint64_t> next_session_handle_{0x1000};
};

}  // namespace quillon::provider::testing
