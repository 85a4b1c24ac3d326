#pragma once
// `HsmInfo` names one HSM of a cluster: address text and port (its identity),
// whether it is enabled, and two cells for the node id and zone id the HSM
// reports once a connection is made. Copies share the cells, so every holder
// sees an id stored later.

#include "error/inner_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillon::link {

class HsmInfo {
 public:
  HsmInfo(std::string address, std::uint16_t port, std::optional<std::uint32_t> zone_id,
          std::optional<std::uint32_t> node_id, bool enabled);
  // Any address with a text form (`to_string()`), such as a validated address.
  template <class Address>
  requires requires(const Address& a) {
    { a.to_string() } -> std::convertible_to<std::string>;
  }
  HsmInfo(const Address& address, std::uint16_t port, std::optional<std::uint32_t> zone_id,
          std::optional<std::uint32_t> node_id, bool enabled)
      : HsmInfo(std::string(address.to_string()), port, zone_id, node_id, enabled) {}

  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  bool enabled() const { return enabled_; }

  // Read and written under the cell's asynchronous lock.
  boost::asio::awaitable<std::optional<std::uint32_t>> node_id() const;
  boost::asio::awaitable<std::optional<std::uint32_t>> zone_id() const;
  boost::asio::awaitable<void> update_node_id(std::uint32_t id) const;
  boost::asio::awaitable<void> update_zone_id(std::uint32_t id) const;

  // {"enabled": "yes"|"no", "hostname", "node_id", "port"}; absent while the
  // node id is unknown.
  boost::asio::awaitable<std::optional<nlohmann::json>> to_json() const;

  // HSM { IP: "<address>", Port: <port> }
  std::string debug_string() const;

  // Address text and port only.
  friend bool operator==(const HsmInfo& a, const HsmInfo& b) { return a.port_ == b.port_ && a.address_ == b.address_; }

  struct IdCell;

 private:
  std::string address_;
  std::uint16_t port_;
  std::shared_ptr<IdCell> zone_id_;
  std::shared_ptr<IdCell> node_id_;
  bool enabled_;
};

// The failure to make a record of a received cluster-information entry.
class HsmInfoCreationError final : public core::QuillonInnerError {
 public:
  explicit HsmInfoCreationError(std::string message) : message_(std::move(message)) {}
  std::string to_string() const override { return message_; }
  std::string debug_string() const override { return "HsmInfoCreationError(" + core::debug_quote(message_) + ")"; }
  bool error_cause() const override { return true; }
  bool retryable() const override { return false; }

 private:
  std::string message_;
};

}  // namespace quillon::link

template <>
struct std::hash<quillon::link::HsmInfo> {
  std::size_t operator()(const quillon::link::HsmInfo& info) const noexcept {
    std::size_t h = std::hash<std::string>{}(info.address());
    return h ^ (std::hash<std::uint16_t>{}(info.port()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
