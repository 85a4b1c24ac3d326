#pragma once
// Replication of a new key. A persistent key is inserted, as the masked
// object captured when it was created, into every usable HSM that lacks it;
// every HSM that then holds it is told in its key cache which nodes hold it,
// and the key records those nodes. A session key stays on its HSM: it is
// tracked with its session, and its HSM is told the key operation is done.
// Replication never fails its caller; what it could not do shows in the
// key's recorded nodes and in the log.

#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/server_key_cache.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace quillon::provider {

inline constexpr std::string_view kReplicationTarget = "quillon_provider::qv1::session::key_management::synchronizer";

class SynchronizeKey {
 public:
  virtual ~SynchronizeKey() = default;
  virtual boost::asio::awaitable<void> try_synchronize_key_to_cluster(HsmKey key, std::uint8_t mgmt_opcode) = 0;
  // Both keys side by side, each as a generated key.
  virtual boost::asio::awaitable<void> try_synchronize_key_pair_to_cluster(HsmKey first, HsmKey second);
};

class ProviderKeySynchronizer final : public SynchronizeKey {
 public:
  explicit ProviderKeySynchronizer(std::weak_ptr<KeySession> session, std::shared_ptr<UpdateServerKeyCache> cache =
                                                                          std::make_shared<UpdateServerKeyCacheImpl>())
      : session_(std::move(session)), cache_(std::move(cache)) {}

  boost::asio::awaitable<void> try_synchronize_key_to_cluster(HsmKey key, std::uint8_t mgmt_opcode) override;

 private:
  std::weak_ptr<KeySession> session_;
  std::shared_ptr<UpdateServerKeyCache> cache_;
};

}  // namespace quillon::provider
