// Strict typed reading of the configuration document from its JSON tree.

#include "config/json_tree.hpp"
#include "config/option_keys.hpp"
#include "config/quillon_config.hpp"
#include "config/reader_detail.hpp"

#include <array>
#include <iterator>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>

namespace quillon::config {
namespace detail {
namespace {

using Type = JsonNode::Type;

std::string describe(const JsonNode& node) {
  switch (node.type) {
    case Type::Null: return "null";
    case Type::Boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Type::Negative: return "integer `" + node.text + "`";
    case Type::Unsigned: return "integer `" + node.text + "`";
    case Type::Float: return "floating point `" + node.text + "`";
    case Type::String: return "string \"" + node.text + "\"";
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

}  // namespace

Error Reader::fail(std::string message, std::size_t offset) const {
  return std::unexpected(ConfigReadError{std::move(message) + document_.position_suffix(offset)});
}

Error Reader::invalid_type(const JsonNode& node, std::string_view expected) const {
  return fail("invalid type: " + describe(node) + ", expected " + std::string(expected), node.end);
}

Expected<std::string> Reader::string(const JsonNode& node) const {
  if (node.type != Type::String) return invalid_type(node, "a string");
  return node.text;
}

Expected<bool> Reader::boolean(const JsonNode& node) const {
  if (node.type != Type::Boolean) return invalid_type(node, "a boolean");
  return node.boolean;
}

Expected<std::uint64_t> Reader::unsigned_integer(const JsonNode& node, std::uint64_t max,
                                                 std::string_view expected) const {
  if (node.type == Type::Unsigned && node.unsigned_value <= max) return node.unsigned_value;
  if (node.type == Type::Unsigned || node.type == Type::Negative) {
    return fail("invalid value: integer `" + node.text + "`, expected " + std::string(expected), node.end);
  }
  return invalid_type(node, expected);
}

Expected<std::map<std::string, std::string>> Reader::string_map(const JsonNode& node) const {
  if (node.type != Type::Object) return invalid_type(node, "a map");
  std::map<std::string, std::string> result;
  for (const auto& member : node.members) {
    auto value = string(*member.value);
    if (!value) return std::unexpected(value.error());
    result[member.key] = std::move(*value);  // a repeated name keeps its last value
  }
  return result;
}

Expected<std::size_t> Reader::unit_variant(const JsonNode& node, std::span<const std::string_view> names,
                                           std::string_view enum_name) const {
  auto unknown = [&](const std::string& found, std::size_t offset) {
    std::string expected;
    if (names.size() == 2) {
      expected = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
      expected = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
      }
    }
    return fail("unknown variant `" + found + "`, expected " + expected, offset);
  };
  auto index_of = [&](const std::string& text) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    return std::nullopt;
  };

  if (node.type == Type::String) {
    if (auto index = index_of(node.text)) return *index;
    return unknown(node.text, node.end);
  }
  if (node.type == Type::Object && node.members.size() == 1) {
    const auto& member = node.members.front();
    auto index = index_of(member.key);
    if (!index) return unknown(member.key, member.key_end);
    if (member.value->type != Type::Null) return invalid_type(*member.value, "unit variant");
    return *index;
  }
  return invalid_type(node, "enum " + std::string(enum_name));
}

void Reader::skip_unknown_key(std::string_view key, std::size_t key_end) const {
  if (unknown_keys_ == nullptr) return;
  std::string place;
  for (const std::string& step : place_) {
    if (!place.empty() && step.front() != '[') place += '.';
    place += step;
  }
  if (!place.empty()) place += '.';
  place += key;
  const auto [line, column] = document_.line_and_column(key_end);
  unknown_keys_->push_back(UnknownKey{std::move(place), line, column});
}

Expected<void> Reader::record(const JsonNode& node, const RecordShape& shape,
                              const std::function<Expected<void>(std::size_t, const JsonNode&)>& field) const {
  const std::size_t count = shape.fields.size();

  if (node.type == Type::Array) {
    const std::size_t found = node.elements.size();
    if (found < shape.min_elements) {
      return fail("invalid length " + std::to_string(found) + ", expected struct " + std::string(shape.name) +
                      " with " + std::to_string(count) + (count == 1 ? " element" : " elements"),
                  node.end);
    }
    if (found > count) {
      return fail("invalid length " + std::to_string(found) + ", expected fewer elements in array", node.end);
    }
    for (std::size_t i = 0; i < found; ++i) {
      const JsonNode& value = *node.elements[i];
      if (value.type == Type::Null && !shape.fields[i].required) continue;
      Step step(*this, std::string(shape.fields[i].key));
      if (auto ok = field(i, value); !ok) return ok;
    }
    return {};
  }

  if (node.type != Type::Object) return invalid_type(node, "struct " + std::string(shape.name));

  std::vector<bool> seen(count, false);
  for (const auto& member : node.members) {
    std::size_t index = count;
    for (std::size_t i = 0; i < count; ++i) {
      if (shape.fields[i].key == member.key) {
        index = i;
        break;
      }
    }
    if (index == count) {
      // Keys the record does not define are skipped.
      skip_unknown_key(member.key, member.key_end);
      continue;
    }
    if (seen[index]) return fail("duplicate field `" + member.key + "`", member.key_end);
    seen[index] = true;
    if (member.value->type == Type::Null && !shape.fields[index].required) continue;
    Step step(*this, member.key);
    if (auto ok = field(index, *member.value); !ok) return ok;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (shape.fields[i].required && !seen[i]) {
      return fail("missing field `" + std::string(shape.fields[i].key) + "`", node.end);
    }
  }
  return {};
}

}  // namespace detail

namespace {

using detail::Expected;
using detail::FieldSpec;
using detail::JsonNode;
using detail::Reader;
using detail::RecordShape;

template <class T>
Expected<void> assign(Expected<T> value, T& target) {
  if (!value) return std::unexpected(value.error());
  target = std::move(*value);
  return {};
}

template <class T>
Expected<void> assign(Expected<T> value, std::optional<T>& target) {
  if (!value) return std::unexpected(value.error());
  target = std::move(*value);
  return {};
}

template <class T, class ReadOne>
Expected<std::vector<T>> read_sequence(const Reader& reader, const JsonNode& node, ReadOne read_one) {
  if (node.type != JsonNode::Type::Array) return reader.invalid_type(node, "a sequence");
  std::vector<T> result;
  result.reserve(node.elements.size());
  for (const JsonNode* element : node.elements) {
    Reader::Step step(reader, "[" + std::to_string(result.size()) + "]");
    auto value = read_one(*element);
    if (!value) return std::unexpected(value.error());
    result.push_back(std::move(*value));
  }
  return result;
}

constexpr std::array<std::string_view, 2> kRetryModeNames{"off", "standard"};
constexpr std::array<std::string_view, 3> kTranslationTypeNames{"passthrough", "strict", "loose"};

Expected<RetryDetails> read_retry_details(const Reader& reader, const JsonNode& node) {
  static constexpr std::array<FieldSpec, 1> fields{{{"mode", true}}};
  RetryDetails details;
  auto ok = reader.record(node, RecordShape{"RetryDetails", fields, 1}, [&](std::size_t, const JsonNode& value) {
    auto index = reader.unit_variant(value, kRetryModeNames, "RetryMode");
    if (!index) return Expected<void>(std::unexpected(index.error()));
    details.mode = static_cast<RetryMode>(*index);
    return Expected<void>();
  });
  if (!ok) return std::unexpected(ok.error());
  return details;
}

Expected<Retries> read_retries(const Reader& reader, const JsonNode& node) {
  static constexpr std::array<FieldSpec, 1> fields{{{"default", false}}};
  Retries retries;
  auto ok = reader.record(node, RecordShape{"Retries", fields, 1}, [&](std::size_t, const JsonNode& value) {
    return assign(read_retry_details(reader, value), retries.default_details);
  });
  if (!ok) return std::unexpected(ok.error());
  return retries;
}

Expected<void> read_option(const Reader& reader, const JsonNode& value, std::optional<std::string>& target) {
  return assign(reader.string(value), target);
}
Expected<void> read_option(const Reader& reader, const JsonNode& value, std::optional<bool>& target) {
  return assign(reader.boolean(value), target);
}
Expected<void> read_option(const Reader& reader, const JsonNode& value, std::optional<std::uint64_t>& target) {
  return assign(reader.unsigned_integer(value, std::numeric_limits<std::uint64_t>::max(), "u64"), target);
}
Expected<void> read_option(const Reader& reader, const JsonNode& value,
                           std::optional<std::map<std::string, std::string>>& target) {
  return assign(reader.string_map(value), target);
}

template <class Record, std::size_t N>
constexpr std::array<FieldSpec, N> option_fields(const std::array<OptionKey<Record>, N>& rows) {
  std::array<FieldSpec, N> fields{};
  for (std::size_t i = 0; i < N; ++i) fields[i] = FieldSpec{rows[i].key, false};
  return fields;
}

// An option record read by its table's rows; in the array form every
// position is required.
template <const auto& Rows, class Record = typename std::remove_cvref_t<decltype(Rows)>::value_type::RecordType>
Expected<Record> read_option_record(const Reader& reader, const JsonNode& node, std::string_view name) {
  static constexpr auto fields = option_fields(Rows);
  Record record;
  auto ok = reader.record(node, RecordShape{name, fields, fields.size()}, [&](std::size_t i, const JsonNode& value) {
    return std::visit([&](auto member) { return read_option(reader, value, record.*member); }, Rows[i].member);
  });
  if (!ok) return std::unexpected(ok.error());
  return record;
}

Expected<HsmDetails> read_hsm_details(const Reader& reader, const JsonNode& node) {
  static constexpr std::array<FieldSpec, 3> fields{{{"hostname", true}, {"port", true}, {"enable", true}}};
  HsmDetails hsm;
  auto ok = reader.record(node, RecordShape{"HsmDetails", fields, 3}, [&](std::size_t i, const JsonNode& value) {
    switch (i) {
      case 0: return assign(reader.string(value), hsm.hostname);
      case 1: {
        auto port = reader.unsigned_integer(value, 65535, "u16");
        if (!port) return Expected<void>(std::unexpected(port.error()));
        hsm.port = static_cast<std::uint16_t>(*port);
        return Expected<void>();
      }
      default: return assign(reader.boolean(value), hsm.enable);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return hsm;
}

Expected<ProxyEntry> read_proxy_entry(const Reader& reader, const JsonNode& node) {
  static constexpr std::array<FieldSpec, 2> fields{{{"hsm_hostname", true}, {"proxy_hostname", true}}};
  ProxyEntry entry;
  auto ok = reader.record(node, RecordShape{"ProxyEntry", fields, 2}, [&](std::size_t i, const JsonNode& value) {
    return assign(reader.string(value), i == 0 ? entry.hsm_hostname : entry.proxy_hostname);
  });
  if (!ok) return std::unexpected(ok.error());
  return entry;
}

Expected<ProxyHostnames> read_proxy_hostnames(const Reader& reader, const JsonNode& node) {
  static constexpr std::array<FieldSpec, 2> fields{{{"proxy_type", true}, {"proxy_map", true}}};
  ProxyHostnames proxies;
  auto ok = reader.record(node, RecordShape{"ProxyHostnames", fields, 2}, [&](std::size_t i, const JsonNode& value) {
    if (i == 0) {
      auto index = reader.unit_variant(value, kTranslationTypeNames, "TranslationType");
      if (!index) return Expected<void>(std::unexpected(index.error()));
      proxies.proxy_type = static_cast<TranslationType>(*index);
      return Expected<void>();
    }
    return assign(
        read_sequence<ProxyEntry>(reader, value, [&](const JsonNode& n) { return read_proxy_entry(reader, n); }),
        proxies.proxy_map);
  });
  if (!ok) return std::unexpected(ok.error());
  return proxies;
}

Expected<OldNetworkData> read_old_network_data(const Reader& reader, const JsonNode& node) {
  static constexpr std::array<FieldSpec, 2> fields{{{"translation_type", true}, {"address_map", true}}};
  OldNetworkData data;
  auto ok = reader.record(node, RecordShape{"OldNetworkData", fields, 2}, [&](std::size_t i, const JsonNode& value) {
    if (i == 0) return assign(reader.string(value), data.translation_type);
    return assign(reader.string_map(value), data.address_map);
  });
  if (!ok) return std::unexpected(ok.error());
  return data;
}

Expected<ClusterDetails> read_cluster_details(const Reader& reader, const JsonNode& node) {
  static constexpr std::array<FieldSpec, 12> fields{{
      {"client_cert_path", false},
      {"ca_cert_path", false},
      {"client_key_path", false},
      {"client_cert_hsm_tls_path", false},
      {"client_key_hsm_tls_path", false},
      {"hsm_ca_file", true},
      {"cluster_id", false},
      {"servers", true},
      {"options", false},
      {"retries", false},
      {"network_data", false},
      {"proxy_hostnames", false},
  }};
  ClusterDetails d;
  auto ok = reader.record(node, RecordShape{"ClusterDetails", fields, 12}, [&](std::size_t i, const JsonNode& value) {
    switch (i) {
      case 0: return assign(reader.string(value), d.client_cert_path);
      case 1: return assign(reader.string(value), d.ca_cert_path);
      case 2: return assign(reader.string(value), d.client_key_path);
      case 3: return assign(reader.string(value), d.client_cert_hsm_tls_path);
      case 4: return assign(reader.string(value), d.client_key_hsm_tls_path);
      case 5: return assign(reader.string(value), d.hsm_ca_file);
      case 6: return assign(reader.string(value), d.cluster_id);
      case 7:
        return assign(
            read_sequence<HsmDetails>(reader, value, [&](const JsonNode& n) { return read_hsm_details(reader, n); }),
            d.servers);
      case 8: return assign(read_option_record<kOptionKeys>(reader, value, "Options"), d.options);
      case 9: return assign(read_retries(reader, value), d.retries);
      case 10: return assign(read_old_network_data(reader, value), d.network_data);
      default: return assign(read_proxy_hostnames(reader, value), d.proxy_hostnames);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return d;
}

Expected<QuillonCluster> read_cluster(const Reader& reader, const JsonNode& node) {
  static constexpr std::array<FieldSpec, 2> fields{{{"type", true}, {"cluster", true}}};
  QuillonCluster cluster;
  auto ok = reader.record(node, RecordShape{"QuillonCluster", fields, 2}, [&](std::size_t i, const JsonNode& value) {
    if (i == 0) return assign(reader.string(value), cluster.type);
    return assign(read_cluster_details(reader, value), cluster.cluster);
  });
  if (!ok) return std::unexpected(ok.error());
  return cluster;
}

Expected<QuillonConfig> read_root(const Reader& reader, const JsonNode& node) {
  static constexpr std::array<FieldSpec, 3> fields{{{"clusters", true}, {"options", false}, {"logging", false}}};
  QuillonConfig config;
  // In the array form the logging position may be left out.
  auto ok = reader.record(node, RecordShape{"QuillonConfig", fields, 2}, [&](std::size_t i, const JsonNode& value) {
    switch (i) {
      case 0:
        return assign(
            read_sequence<QuillonCluster>(reader, value, [&](const JsonNode& n) { return read_cluster(reader, n); }),
            config.clusters);
      case 1: return assign(read_option_record<kGlobalOptionKeys>(reader, value, "GlobalOptions"), config.options);
      default: {
        // Read leniently: a section that does not make sense is dropped, not fatal.
        std::vector<std::pair<std::string, std::size_t>> unknown;
        config.logging = detail::interpret_log_details(value, &unknown);
        for (const auto& [key, key_end] : unknown) reader.skip_unknown_key(key, key_end);
        return Expected<void>();
      }
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return config;
}

}  // namespace

std::expected<QuillonConfig, ConfigReadError> read_config(std::string_view text) {
  auto document = detail::JsonDocument::parse(std::string(text));
  if (!document) return std::unexpected(ConfigReadError{std::move(document.error())});
  Reader reader(*document);
  return read_root(reader, document->root());
}

std::expected<QuillonConfig, ConfigReadError> read_config(std::string_view text,
                                                          std::vector<UnknownKey>& unknown_keys) {
  auto document = detail::JsonDocument::parse(std::string(text));
  if (!document) return std::unexpected(ConfigReadError{std::move(document.error())});
  std::vector<UnknownKey> skipped;
  Reader reader(*document, &skipped);
  auto config = read_root(reader, document->root());
  if (config) unknown_keys = std::move(skipped);
  return config;
}

std::expected<QuillonConfig, ConfigReadError> read_config(std::istream& stream) {
  std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (stream.bad()) return std::unexpected(ConfigReadError{"I/O error while reading the configuration"});
  return read_config(std::string_view(text));
}

}  // namespace quillon::config
