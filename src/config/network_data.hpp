#pragma once
// Where the client really connects for each configured HSM: the translation
// table built from "proxy_hostnames" (or the older "network_data"), and the
// checks applied to host names and addresses.

#include "error/inner_error.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillon::config {

enum class TranslationType { Passthrough, Strict, Loose };

std::string_view translation_type_name(TranslationType type);

}  // namespace quillon::config

// The error types, from their table.
#include "config/network_data.gen.hpp"

namespace quillon::config {

std::expected<TranslationType, NetworkDataError> translation_type_from_str(std::string_view text);

struct NetworkAddress {
  std::optional<std::string> hostname;
  std::optional<std::uint16_t> port;

  // "host", "host:port", ":port", "host:" or ":"; IPv6 literals are refused.
  static std::expected<NetworkAddress, NetworkDataError> from_string(std::string_view text);

  friend bool operator==(const NetworkAddress&, const NetworkAddress&) = default;
};

struct ProxyEntry {
  std::string hsm_hostname;
  std::string proxy_hostname;
  friend bool operator==(const ProxyEntry&, const ProxyEntry&) = default;
};

struct ProxyHostnames {
  TranslationType proxy_type = TranslationType::Passthrough;
  std::vector<ProxyEntry> proxy_map;
  friend bool operator==(const ProxyHostnames&, const ProxyHostnames&) = default;
};

// The deprecated form; its translation type is only checked when the engine
// builds its table from it.
struct OldNetworkData {
  std::string translation_type;
  std::map<std::string, std::string> address_map;
  friend bool operator==(const OldNetworkData&, const OldNetworkData&) = default;
};

class NetworkData {
 public:
  using Map = std::unordered_map<std::string, NetworkAddress>;

  // Empty map, passthrough.
  NetworkData() = default;
  NetworkData(TranslationType type, std::optional<Map> map);

  TranslationType translation_type() const { return type_; }
  const Map& translation_map() const { return map_; }

  // Both lookups are keyed by the host name as configured.
  std::expected<std::string, NetworkDataError> lookup_hostname(std::string_view hostname) const;
  std::expected<std::uint16_t, NetworkDataError> lookup_port(std::string_view hostname, std::uint16_t port) const;

 private:
  // The entry that applies to `hostname`, or null when the name is passed
  // through unchanged; an error when strict translation does not know it.
  std::expected<const NetworkAddress*, NetworkDataError> entry_for(std::string_view hostname) const;

  Map map_;
  TranslationType type_ = TranslationType::Passthrough;
};

class InvalidHsmAddressError final : public core::QuillonInnerError {
 public:
  std::string to_string() const override { return "Hostname does not conform to IETF RFC 1123."; }
  std::string debug_string() const override { return "InvalidHsmAddressError"; }
  bool error_cause() const override { return false; }
  bool retryable() const override { return false; }
};

// An HSM host name that is a valid DNS host name (dotted IPv4 included) or an
// IPv6 address in its standard text forms.
class ValidHsmAddress {
 public:
  static std::expected<ValidHsmAddress, InvalidHsmAddressError> try_from(std::string_view text);
  const std::string& to_string() const { return text_; }
  friend bool operator==(const ValidHsmAddress&, const ValidHsmAddress&) = default;

 private:
  explicit ValidHsmAddress(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Letters, digits, "-" and "."; labels of 1 to 63 characters that neither
// start nor end with "-"; 1 to 253 characters in all.
bool is_valid_hostname(std::string_view text);

}  // namespace quillon::config
