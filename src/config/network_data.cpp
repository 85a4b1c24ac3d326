/*
 * Parses proxy addresses and answers which host and port to use for an HSM. Both lookups go
 * through one search of the map, where the translation type decides what a missing host means. An
 * entry may override the host, the port, both or neither, and whatever it leaves out falls back to
 * the caller's value. The same hostname rules serve proxy hosts and HSM addresses, though only the
 * latter may also be IPv6.
 */
#include "config/network_data.hpp"

#include "error/variant_error_bodies.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace quillon::config {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Decimal 0 to 65535, optionally preceded by "+", nothing else.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too big for unsigned fails through ec, while 65536 converts and fails the range
  // check. Port 0 is accepted.
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string_view translation_type_name(TranslationType type) {
  switch (type) {
    case TranslationType::Passthrough: return "passthrough";
    case TranslationType::Strict: return "strict";
    case TranslationType::Loose: return "loose";
  }
  return "passthrough";
}

std::expected<TranslationType, NetworkDataError> translation_type_from_str(std::string_view text) {
  for (auto type : {TranslationType::Passthrough, TranslationType::Strict, TranslationType::Loose}) {
    if (text == translation_type_name(type)) return type;
  }
  return std::unexpected(NetworkDataError::InvalidProxyTypeProvided{std::string(text)});
}

bool is_valid_hostname(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t label_start = 0;
  // The loop runs one step past the text so that the last label is checked like one ended by a
  // dot. In "a.b" the labels close at 1 and 3. A trailing dot leaves an empty last label and is
  // refused.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') {
      if (!is_ascii_alnum(text[i]) && text[i] != '-') return false;
      continue;
    }
    std::string_view label = text.substr(label_start, i - label_start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    label_start = i + 1;
  }
  return true;
}

std::expected<NetworkAddress, NetworkDataError> NetworkAddress::from_string(std::string_view text) {
  if (text.empty()) return std::unexpected(NetworkDataError::AddressNotCorrectlyFormatted{std::string()});
  auto colon = text.find(':');
  // A second colon is refused outright, so an IPv6 address can't be given as a proxy.
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
    return std::unexpected(NetworkDataError::AddressNotCorrectlyFormatted{std::string(text)});
  }
  // Without a colon the whole text is the host. "proxy:" sets only the host, ":8080" only the
  // port, and ":" alone gives an address that overrides nothing.
  std::string_view host = text.substr(0, colon);
  NetworkAddress address;
  if (!host.empty()) {
    if (!is_valid_hostname(host)) return std::unexpected(NetworkDataError::InvalidHostnameProvided{std::string(host)});
    address.hostname = std::string(host);
  }
  if (colon != std::string_view::npos) {
    std::string_view port = text.substr(colon + 1);
    if (!port.empty()) {
      auto parsed = parse_port(port);
      if (!parsed) return std::unexpected(NetworkDataError::InvalidPortProvided{std::string(port)});
      address.port = *parsed;
    }
  }
  return address;
}

NetworkData::NetworkData(TranslationType type, std::optional<Map> map)
    : map_(map ? std::move(*map) : Map()), type_(type) {}

// A null entry means the caller's own value stands: for Passthrough, and for a host that Loose
// doesn't find. Strict turns that miss into an error. The pointer leads into the map, so it must
// not outlive this object.
std::expected<const NetworkAddress*, NetworkDataError> NetworkData::entry_for(std::string_view hostname) const {
  if (type_ == TranslationType::Passthrough) return nullptr;
  auto it = map_.find(std::string(hostname));
  if (it != map_.end()) return &it->second;
  if (type_ == TranslationType::Strict) {
    return std::unexpected(NetworkDataError::AddressNotFoundInMap{std::string(hostname)});
  }
  return nullptr;
}

std::expected<std::string, NetworkDataError> NetworkData::lookup_hostname(std::string_view hostname) const {
  auto entry = entry_for(hostname);
  if (!entry) return std::unexpected(entry.error());
  // An entry that gives only a port leaves the hostname unchanged.
  if (*entry && (*entry)->hostname) return *(*entry)->hostname;
  return std::string(hostname);
}

std::expected<std::uint16_t, NetworkDataError> NetworkData::lookup_port(std::string_view hostname,
                                                                        std::uint16_t port) const {
  auto entry = entry_for(hostname);
  if (!entry) return std::unexpected(entry.error());
  if (*entry && (*entry)->port) return *(*entry)->port;
  return port;
}

std::expected<ValidHsmAddress, InvalidHsmAddressError> ValidHsmAddress::try_from(std::string_view text) {
  if (is_valid_hostname(text)) return ValidHsmAddress(std::string(text));
  // inet_pton accepts exactly the standard IPv6 text forms: "::" compression
  // and a trailing dotted IPv4 part, but no brackets, zone index or port.
  std::string copy(text);
  unsigned char buffer[16];
  // The C string ends at the first NUL, so without this check "::1" followed by a NUL and more
  // text would pass as "::1". The address bytes are not used; the text is kept as written.
  if (copy.find('\0') == std::string::npos && inet_pton(AF_INET6, copy.c_str(), buffer) == 1) {
    return ValidHsmAddress(std::move(copy));
  }
  return std::unexpected(InvalidHsmAddressError());
}

}  // namespace quillon::config

// The compiled bodies of the error types declared in the header.
#include "config/network_data.gen.inc"
