#pragma once
// How a connection's out-of-band task reaches the cluster's connection pool
// without owning it: through a `ClusterMessageReceiver` (the pool's handler
// record, one copy per live connection), which hands cluster information to
// the pool and, while the pool exists, a view of it.

#include "core/error_cases.hpp"
#include "provider/cluster_info.hpp"
#include "provider/persistent_key_mitigation_tracker.hpp"
#include "wire/commands/error_cases.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

// The error types, from their table.
#include "provider/cluster_message_receiver.gen.hpp"

namespace quillon::provider {

// What a connection's out-of-band task uses of the cluster's pool.
class ConnectionPoolView {
 public:
  virtual ~ConnectionPoolView() = default;
  // Absent when the tracker no longer exists.
  virtual std::shared_ptr<PersistentKeyMitigationTracker> get_persistent_key_handle_mitigation_tracker_arc() const = 0;
};

class ClusterMessageReceiver {
 public:
  virtual ~ClusterMessageReceiver() = default;
  virtual std::string debug_string() const = 0;
  // Applies the cluster information to the pool; fails when the pool is gone.
  virtual boost::asio::awaitable<std::expected<void, HandleClusterInfoMessageError>> handle_cluster_info_message(
      ClusterInfo info) = 0;
  // The pool, while it exists.
  virtual boost::asio::awaitable<std::expected<std::shared_ptr<ConnectionPoolView>, GetConnectionPoolError>>
  get_connection_pool_arc() = 0;
  // The copy a new live connection hands to its out-of-band task.
  virtual std::unique_ptr<ClusterMessageReceiver> boxed_clone() const = 0;
};

}  // namespace quillon::provider
