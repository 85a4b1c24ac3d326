/*
 * Turns a cluster's configured proxy mapping into a NetworkData table. The mapping may come from
 * either of two fields: both at once is an error, and neither gives a default NetworkData. The
 * fields hold their entries in different shapes, so each passes its own pair of accessors to one
 * shared template that parses the addresses and fills the map.
 */
#include "config/config_utils.hpp"

#include "log/log.hpp"

#include <fmt/format.h>

namespace quillon::config::config_utils {
namespace {

constexpr std::string_view kConfigUtilsTarget = "quillon_config::config_utils";

template <class Entries, class HostOf, class AddressOf>
std::expected<NetworkData, std::string> build_table(TranslationType type, const Entries& entries, HostOf host_of,
                                                    AddressOf address_of) {
  // Passthrough never consults the map, so its entries are not even parsed.
  if (type == TranslationType::Passthrough) return NetworkData();
  NetworkData::Map map;
  for (const auto& entry : entries) {
    // The first address that does not parse ends the build with its error text, so a partly filled
    // map is never returned.
    auto address = NetworkAddress::from_string(address_of(entry));
    if (!address) return std::unexpected(address.error().to_string());
    map.insert_or_assign(host_of(entry), std::move(*address));  // a repeated host keeps the later entry
  }
  return NetworkData(type, std::move(map));
}

}  // namespace

std::expected<NetworkData, std::string> get_network_data_from_proxies(const ClusterDetails& details) {
  if (details.network_data && details.proxy_hostnames) {
    return std::unexpected(fmt::format("The fields {} and {} can not be present together in configuration.",
                                       "network_data", "proxy_hostnames"));
  }
  if (details.proxy_hostnames) {
    const auto& proxies = *details.proxy_hostnames;
    return build_table(
        proxies.proxy_type, proxies.proxy_map, [](const ProxyEntry& e) { return e.hsm_hostname; },
        [](const ProxyEntry& e) { return e.proxy_hostname; });
  }
  if (details.network_data) {
    log::info(kConfigUtilsTarget,
              "The field network_data is deprecated. Please use {} to provide proxy hostnames mapping information.",
              "proxy_hostnames");
    const auto& old = *details.network_data;
    // The older field carries its type as text, so an unknown name is refused here, before its
    // addresses are looked at.
    auto type = translation_type_from_str(old.translation_type);
    if (!type) return std::unexpected(type.error().to_string());
    return build_table(
        *type, old.address_map, [](const auto& e) { return e.first; }, [](const auto& e) { return e.second; });
  }
  return NetworkData();
}

}  // namespace quillon::config::config_utils
