#pragma once
// What the session operation tests share: a cluster host that is both the
// sessions' and the keys' provider connection, with options and features a
// test sets, and a key object no HSM knows of.

#include "config/options.hpp"
#include "provider/connection_selection.hpp"
#include "provider/load_balancer.hpp"
#include "tests/provider/foreign_key.hpp"
#include "tests/provider/key_store_fixture.hpp"

#include <chrono>
#include <memory>
#include <unordered_set>
#include <vector>

namespace quillon::provider::testing {

// A cluster host that is both the sessions' and the keys' provider
// connection, with the options and features a test sets.
class OperationsHost final : public SessionHost, public KeyHost {
 public:
  OperationsHost(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<LastLoginRecord> record, StateUpdater updater,
                 KeyOperationOptions initial_options = KeyOperationOptions::of(config::Options{}, false))
      : options(initial_options), pool_(std::move(pool)), record_(std::move(record)), updater_(std::move(updater)) {
    registry_.settings.disable_key_availability_check = true;
  }
  asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() override {
    return get_usable_hsm_connections(pool_, selection);
  }
  asio::awaitable<std::shared_ptr<HsmConnection>> get_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override {
    if (balancer) co_return co_await balancer->get_connection(std::move(candidates));
    co_return candidates.empty() ? nullptr : candidates.front();
  }
  asio::awaitable<std::shared_ptr<HsmConnection>> choose_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override {
    return get_hsm_connection(std::move(candidates));
  }
  // Keys are made where the tests expect them: the first candidate.
  std::shared_ptr<HsmConnection> choose_creating_connection(
      const std::vector<std::shared_ptr<HsmConnection>>& candidates, ChoiceFor /*scope*/) override {
    return candidates.empty() ? nullptr : candidates.front();
  }
  void hurry_connects() override { pool_->signal_waiting_caller(); }
  KeyRegistry& key_registry() override { return registry_; }
  std::vector<std::shared_ptr<HsmConnection>> usable_connections_now() override {
    return pool_->healthy_connections_now();
  }
  std::shared_ptr<HsmConnection> choose_hsm_connection_now(
      std::vector<std::shared_ptr<HsmConnection>>& candidates) override {
    if (balancer) return balancer->choose_now(candidates);
    return candidates.empty() ? nullptr : candidates.front();
  }
  std::unordered_set<core::Feature> allowed_features() const override { return features; }
  std::unique_ptr<link::Retry> retry_strategy() const override { return nullptr; }
  std::shared_ptr<LastLoginRecord> last_login_record() const override { return record_; }
  StateUpdater state_updater() const override { return updater_; }
  asio::awaitable<void> remove_provider_session(std::shared_ptr<TavrinSession>) override { co_return; }
  KeyOperationOptions key_operation_options() const override { return options; }

  KeyOperationOptions options;
  std::unordered_set<core::Feature> features;
  // No retry by default: none usable is none.
  ConnectionSelectionSettings selection{.retries = 0};
  // The cluster's own choice instead of the first candidate.
  std::shared_ptr<const NonOperationSpecificLB> balancer;

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<LastLoginRecord> record_;
  StateUpdater updater_;
  KeyRegistry registry_;
};

// What the cipher tests run with: triple-DES retries follow each other at once.
inline SessionHost::KeyOperationOptions options_without_retry_pause() {
  auto options = SessionHost::KeyOperationOptions::of(config::Options{}, false);
  options.triple_des_retry_pause = std::chrono::milliseconds(0);
  return options;
}

}  // namespace quillon::provider::testing
