#pragma once
// One connected cluster: opens sessions, exposes its configuration and
// answers device queries. Sessions keep only a weak link to it.

#include "core/open_session_error.hpp"
#include "core/quorum_approval.hpp"
#include "core/session/async.hpp"
#include "core/session/records.hpp"
#include "core/session/session.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quillon::core {

class SessionCreation {
 public:
  virtual ~SessionCreation() = default;
  virtual AsyncResult<SharedSession, OpenSessionError> open_session(SessionType session_type) = 0;
};

class Configuration {
 public:
  virtual ~Configuration() = default;
  // The configuration record the connection was built from.
  virtual const config::ClusterDetails& configuration() const = 0;
};

// The debug form of a connection, for log lines.
class DebugForm {
 public:
  virtual ~DebugForm() = default;
  virtual std::string debug_string() const = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // At least one HSM connection of the cluster is usable.
  virtual Async<bool> is_device_present() = 0;
  // True when the key-availability check is switched off, otherwise when more
  // than one HSM connection is usable.
  virtual Async<bool> key_availability_reachable() = 0;
  virtual AsyncResult<DeviceInfo, DeviceInfoError> get_device_info() = 0;
  virtual AsyncResult<std::vector<DeviceInfo>, DeviceInfoError> get_all_device_info() = 0;
  virtual AsyncResult<Bytes, DeviceInfoError> get_supported_operation_types() = 0;
};

// The four interfaces in their order: session creation, configuration, the
// debug form, device queries.
class Connection : public virtual SessionCreation,
                   public virtual Configuration,
                   public virtual DebugForm,
                   public virtual Device {};

using SharedConnection = std::shared_ptr<Connection>;

}  // namespace quillon::core
