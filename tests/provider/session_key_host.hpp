#pragma once
// A cluster as both a session and its keys see it (one pool, one login, the
// first candidate chosen), and a key object of some other provider: what the
// tests that drive key operations through `TavrinSession` stand on.

#include "config/options.hpp"
#include "provider/keys/key_host.hpp"
#include "tests/provider/foreign_key.hpp"
#include "tests/provider/key_store_fixture.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillon::provider::testing {

class SessionKeyHost final : public SessionHost, public KeyHost {
 public:
  SessionKeyHost(
      std::shared_ptr<ConnectionPool> pool, const std::shared_ptr<ClusterStateUpdater>& updater, KeySettings settings,
      std::shared_ptr<PersistentKeyMitigationTracker> mitigations = std::make_shared<PersistentKeyMitigationTracker>())
      : pool_(std::move(pool)),
        updater_(updater),
        record_(updater->last_login_credential()),
        registry_(settings, std::move(mitigations)) {}

  asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() override {
    return get_usable_hsm_connections(pool_, ConnectionSelectionSettings{.retries = 0});
  }
  asio::awaitable<std::shared_ptr<HsmConnection>> get_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override {
    co_return chosen(candidates);
  }
  asio::awaitable<std::shared_ptr<HsmConnection>> choose_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override {
    co_return chosen(candidates);
  }
  // Keys are made on the same choice (none: the first), unless a test asks
  // for the cluster's own order.
  std::shared_ptr<HsmConnection> choose_creating_connection(
      const std::vector<std::shared_ptr<HsmConnection>>& candidates, ChoiceFor scope) override {
    if (creating_in_cluster_order) return KeyHost::choose_creating_connection(candidates, scope);
    return chosen(candidates);
  }
  std::unordered_set<core::Feature> allowed_features() const override { return features; }
  KeyOperationOptions key_operation_options() const override { return options; }
  std::unique_ptr<link::Retry> retry_strategy() const override { return retry ? retry->boxed_clone() : nullptr; }
  std::shared_ptr<LastLoginRecord> last_login_record() const override { return record_; }
  StateUpdater state_updater() const override { return updater_; }
  asio::awaitable<void> remove_provider_session(std::shared_ptr<TavrinSession>) override { co_return; }
  KeyRegistry& key_registry() override { return registry_; }
  // The pool's connections are the cluster's HSMs, owed the copies of keys
  // that missed them, once a test says so; else the usable ones.
  std::vector<std::shared_ptr<HsmConnection>> member_connections_now() override {
    return owe_copies ? pool_->connections_now() : KeyHost::member_connections_now();
  }

  // What a test lets the cluster and its configuration allow.
  std::unordered_set<core::Feature> features;
  KeyOperationOptions options = KeyOperationOptions::of(config::Options{}, false);
  // Copied by every session when it is opened (none: one attempt).
  std::shared_ptr<const link::Retry> retry;
  // A test's own choice among the candidates (none: the first).
  std::function<std::shared_ptr<HsmConnection>(const std::vector<std::shared_ptr<HsmConnection>>&)> choose;
  bool creating_in_cluster_order = false;
  bool owe_copies = false;

 private:
  std::shared_ptr<HsmConnection> chosen(const std::vector<std::shared_ptr<HsmConnection>>& candidates) const {
    if (candidates.empty()) return nullptr;
    return choose ? choose(candidates) : candidates.front();
  }

  std::shared_ptr<ConnectionPool> pool_;
  StateUpdater updater_;
  std::shared_ptr<LastLoginRecord> record_;
  KeyRegistry registry_;
};

}  // namespace quillon::provider::testing
