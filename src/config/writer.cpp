// Writing the configuration document: declaration order, absent optional
// keys left out (except Retries' "default"), enumerations by name.

#include "config/option_keys.hpp"
#include "config/quillon_config.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace quillon::config {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
void put(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

void put_option(Json& object, std::string_view key, const std::optional<std::map<std::string, std::string>>& value) {
  if (!value) return;
  Json mapping = Json::object();
  for (const auto& [name, text] : *value) mapping[name] = text;
  object[std::string(key)] = std::move(mapping);
}

template <class T>
void put_option(Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

// An option record by its table's rows, in their order.
template <class Record, std::size_t N>
Json options_to_json(const Record& record, const std::array<OptionKey<Record>, N>& rows) {
  Json j = Json::object();
  for (const auto& row : rows) {
    std::visit([&](auto member) { put_option(j, row.key, record.*member); }, row.member);
  }
  return j;
}

Json to_json(const Options& o) {
  return options_to_json(o, kOptionKeys);
}

Json to_json(const GlobalOptions& o) {
  return options_to_json(o, kGlobalOptionKeys);
}

Json to_json(const RetryDetails& d) {
  Json j = Json::object();
  j["mode"] = retry_mode_name(d.mode);
  return j;
}

Json to_json(const Retries& r) {
  Json j = Json::object();
  j["default"] = r.default_details ? to_json(*r.default_details) : Json(nullptr);
  return j;
}

Json to_json(const HsmDetails& h) {
  Json j = Json::object();
  j["hostname"] = h.hostname;
  j["port"] = h.port;
  j["enable"] = h.enable;
  return j;
}

Json to_json(const ProxyEntry& e) {
  Json j = Json::object();
  j["hsm_hostname"] = e.hsm_hostname;
  j["proxy_hostname"] = e.proxy_hostname;
  return j;
}

Json to_json(const ProxyHostnames& p) {
  Json entries = Json::array();
  for (const auto& e : p.proxy_map) entries.push_back(to_json(e));
  Json j = Json::object();
  j["proxy_type"] = translation_type_name(p.proxy_type);
  j["proxy_map"] = std::move(entries);
  return j;
}

Json to_json(const OldNetworkData& n) {
  Json map = Json::object();
  for (const auto& [host, address] : n.address_map) map[host] = address;
  Json j = Json::object();
  j["translation_type"] = n.translation_type;
  j["address_map"] = std::move(map);
  return j;
}

Json to_json(const ClusterDetails& d) {
  Json j = Json::object();
  put(j, "client_cert_path", d.client_cert_path);
  put(j, "ca_cert_path", d.ca_cert_path);
  put(j, "client_key_path", d.client_key_path);
  put(j, "client_cert_hsm_tls_path", d.client_cert_hsm_tls_path);
  put(j, "client_key_hsm_tls_path", d.client_key_hsm_tls_path);
  j["hsm_ca_file"] = d.hsm_ca_file;
  put(j, "cluster_id", d.cluster_id);
  Json servers = Json::array();
  for (const auto& s : d.servers) servers.push_back(to_json(s));
  j["servers"] = std::move(servers);
  if (d.options) j["options"] = to_json(*d.options);
  if (d.retries) j["retries"] = to_json(*d.retries);
  if (d.network_data) j["network_data"] = to_json(*d.network_data);
  if (d.proxy_hostnames) j["proxy_hostnames"] = to_json(*d.proxy_hostnames);
  return j;
}

Json to_json(const QuillonCluster& c) {
  Json j = Json::object();
  j["type"] = c.type;
  j["cluster"] = to_json(c.cluster);
  return j;
}

std::expected<Json, ConfigWriteError> log_to_json(const LogDetails& details) {
  Json j = Json::object();
  if (const auto* term = std::get_if<TermLogDetails>(&details)) {
    j["log_type"] = "term";
    j["log_level"] = logging::serialize_log_level(term->log_level);
    return j;
  }
  const auto& file = std::get<FileLogDetails>(details);
  Json path = file.log_file.string();
  try {
    (void)path.dump();  // the JSON writer refuses text that is not UTF-8
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(ConfigWriteError{"path contains invalid UTF-8 characters"});
  }
  j["log_type"] = "file";
  j["log_file"] = std::move(path);
  j["log_level"] = logging::serialize_log_level(file.log_level);
  j["log_interval"] = logging::serialize_log_interval(file.log_interval);
  return j;
}

std::expected<Json, ConfigWriteError> to_json(const QuillonConfig& config) {
  Json j = Json::object();
  Json clusters = Json::array();
  for (const auto& c : config.clusters) clusters.push_back(to_json(c));
  j["clusters"] = std::move(clusters);
  if (config.options) j["options"] = to_json(*config.options);
  if (config.logging) {
    auto logging = log_to_json(*config.logging);
    if (!logging) return std::unexpected(logging.error());
    j["logging"] = std::move(*logging);
  }
  return j;
}

std::expected<std::string, ConfigWriteError> dump(const Json& j, int indent) {
  try {
    return j.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    // Only text that is not UTF-8 gets here.
    return std::unexpected(ConfigWriteError{e.what()});
  }
}

template <class Record>
std::expected<std::string, ConfigWriteError> compact(const Record& record) {
  if constexpr (requires { to_json(record).has_value(); }) {
    auto j = to_json(record);
    if (!j) return std::unexpected(j.error());
    return dump(*j, -1);
  } else {
    return dump(to_json(record), -1);
  }
}

}  // namespace

std::expected<std::string, ConfigWriteError> write_pretty(const QuillonConfig& config) {
  auto j = to_json(config);
  if (!j) return std::unexpected(j.error());
  return dump(*j, 2);
}

std::expected<std::string, ConfigWriteError> write_compact(const QuillonConfig& config) {
  return compact(config);
}
std::expected<std::string, ConfigWriteError> write_compact(const QuillonCluster& c) {
  return compact(c);
}
std::expected<std::string, ConfigWriteError> write_compact(const ClusterDetails& d) {
  return compact(d);
}
std::expected<std::string, ConfigWriteError> write_compact(const HsmDetails& h) {
  return compact(h);
}
std::expected<std::string, ConfigWriteError> write_compact(const Options& o) {
  return compact(o);
}
std::expected<std::string, ConfigWriteError> write_compact(const GlobalOptions& o) {
  return compact(o);
}
std::expected<std::string, ConfigWriteError> write_compact(const Retries& r) {
  return compact(r);
}
std::expected<std::string, ConfigWriteError> write_compact(const RetryDetails& d) {
  return compact(d);
}
std::expected<std::string, ConfigWriteError> write_compact(const OldNetworkData& n) {
  return compact(n);
}
std::expected<std::string, ConfigWriteError> write_compact(const ProxyHostnames& p) {
  return compact(p);
}
std::expected<std::string, ConfigWriteError> write_compact(const ProxyEntry& e) {
  return compact(e);
}
std::expected<std::string, ConfigWriteError> write_compact(const LogDetails& l) {
  auto j = log_to_json(l);
  if (!j) return std::unexpected(j.error());
  return dump(*j, -1);
}

}  // namespace quillon::config
