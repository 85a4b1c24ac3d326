#pragma once
// What a transport knows about the connection a request went out on, and the
// way to tell it not to reuse that connection. The poisoning interceptor
// attaches a `CaptureForgelConnection` slot to the request; the transport
// fills it with a loader; after a transient failure the interceptor loads
// the metadata and poisons the connection.

#include "sdk/types/cow_str.hpp"
#include "sdk/types/debug.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillon::sdk {

struct SocketAddr {
  std::string ip;
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
  // "1.2.3.4:5" or "[::1]:5".
  void debug(Formatter& f) const;
};

class ConnectionMetadata {
 public:
  using PoisonFn = std::shared_ptr<const std::function<void()>>;

  ConnectionMetadata(bool is_proxied, std::optional<SocketAddr> remote, std::optional<SocketAddr> local,
                     PoisonFn poison)
      : is_proxied_(is_proxied),
        remote_addr_(std::move(remote)),
        local_addr_(std::move(local)),
        poison_fn_(std::move(poison)) {}

  bool is_proxied() const noexcept { return is_proxied_; }
  const std::optional<SocketAddr>& remote_addr() const noexcept { return remote_addr_; }
  const std::optional<SocketAddr>& local_addr() const noexcept { return local_addr_; }
  // Logs at info level, then marks the connection so its pool closes it.
  void poison() const;

  void debug(Formatter& f) const;

 private:
  bool is_proxied_;
  std::optional<SocketAddr> remote_addr_;
  std::optional<SocketAddr> local_addr_;
  PoisonFn poison_fn_;
};

class ConnectionMetadataBuilder {
 public:
  ConnectionMetadataBuilder proxied(bool value) && {
    is_proxied_ = value;
    return std::move(*this);
  }
  ConnectionMetadataBuilder remote_addr(SocketAddr addr) && {
    remote_addr_ = std::move(addr);
    return std::move(*this);
  }
  ConnectionMetadataBuilder local_addr(SocketAddr addr) && {
    local_addr_ = std::move(addr);
    return std::move(*this);
  }
  ConnectionMetadataBuilder poison_fn(std::function<void()> fn) && {
    poison_fn_ = std::make_shared<const std::function<void()>>(std::move(fn));
    return std::move(*this);
  }
  // The proxied flag and the poison callback are required: a transport that
  // leaves one out stops the program.
  ConnectionMetadata build() &&;

 private:
  std::optional<bool> is_proxied_;
  std::optional<SocketAddr> remote_addr_;
  std::optional<SocketAddr> local_addr_;
  ConnectionMetadata::PoisonFn poison_fn_;
};

// A shared slot for the loader of one attempt's connection metadata.
class CaptureForgelConnection {
 public:
  using Loader = std::function<std::optional<ConnectionMetadata>()>;

  CaptureForgelConnection() : slot_(std::make_shared<Slot>()) {}
  static CaptureForgelConnection create() { return {}; }

  void set_connection_retriever(Loader loader) const;
  // Runs the loader under the slot's lock; nothing (and a debug event) when
  // no loader was set.
  std::optional<ConnectionMetadata> get() const;

  void debug(Formatter& f) const { f.write("CaptureForgelConnection"); }

 private:
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<const Loader> loader;
  };
  std::shared_ptr<Slot> slot_;
};

// The transport's name and version, for the user agent: "http#name-version".
struct ConnectorMetadata {
  CowStr name;
  std::optional<CowStr> version;
  std::string to_string() const;
};

}  // namespace quillon::sdk
