// Writing the configuration document: declaration order, absent optional
// keys left out (except Retries' "default"), enumerations by name; the keys
// and their order are the rows' (option_keys.hpp, record_fields.hpp).

#include "config/option_keys.hpp"
#include "config/quillon_config.hpp"
#include "config/record_fields.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillon::config {
namespace {

using Json = nlohmann::ordered_json;
using Written = std::expected<Json, ConfigWriteError>;

// Being a plain function, this overload wins over the template below for string maps. An absent
// map leaves no key, while a present but empty one is written as {}.
void put_option(Json& object, std::string_view key, const std::optional<std::map<std::string, std::string>>& value) {
  if (!value) return;
  Json mapping = Json::object();
  for (const auto& [name, text] : *value) mapping[name] = text;
  object[std::string(key)] = std::move(mapping);
}

// The test is on presence, not on the value, so an option set to false or 0 is still written.
template <class T>
void put_option(Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

// An option record by its table's rows, in their order.
template <class Record, std::size_t N>
Json options_to_json(const Record& record, const std::array<OptionKey<Record>, N>& rows) {
  Json j = Json::object();
  // The ordered JSON object keeps keys as they were inserted, so the table's row order becomes the
  // output order.
  for (const auto& row : rows) {
    // Each row holds its member pointer in a variant, as the members differ in type; the visit
    // lets that type pick the put_option overload.
    std::visit([&](auto member) { put_option(j, row.key, record.*member); }, row.member);
  }
  return j;
}

// Declared ahead because to_json_value calls both of these and they come back to it through
// put_fields, which is how nested records are written.
template <RowRecord Record>
Written record_to_json(const Record& record);
Written log_to_json(const LogDetails& details);

// One value, written by its type; only a path that is not UTF-8 fails.
template <class T>
Written to_json_value(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint16_t>) {
    return Json(value);
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    Json mapping = Json::object();
    for (const auto& [name, text] : value) mapping[name] = text;
    return mapping;
  } else if constexpr (std::is_same_v<T, RetryMode>) {
    return Json(retry_mode_name(value));
  } else if constexpr (std::is_same_v<T, TranslationType>) {
    return Json(translation_type_name(value));
  } else if constexpr (kIsVector<T>) {
    Json elements = Json::array();
    for (const auto& element : value) {
      auto one = to_json_value(element);
      // The first element that fails ends the list, and its error is passed up unchanged.
      if (!one) return one;
      elements.push_back(std::move(*one));
    }
    return elements;
  } else if constexpr (std::is_same_v<T, Options>) {
    return options_to_json(value, kOptionKeys);
  } else if constexpr (std::is_same_v<T, GlobalOptions>) {
    return options_to_json(value, kGlobalOptionKeys);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    Json path = value.string();
    // Storing a string in a JSON value does not check its encoding; only dumping does. The trial
    // dump makes a bad path fail here with its own message, whereas other bad strings surface in
    // the final dump.
    try {
      (void)path.dump();  // the JSON writer refuses text that is not UTF-8
    } catch (const nlohmann::json::exception&) {
      return std::unexpected(ConfigWriteError{"path contains invalid UTF-8 characters"});
    }
    return path;
  } else if constexpr (std::is_same_v<T, LogLevel>) {
    return Json(logging::serialize_log_level(value));
  } else if constexpr (std::is_same_v<T, LogInterval>) {
    return Json(logging::serialize_log_interval(value));
  } else if constexpr (std::is_same_v<T, LogDetails>) {
    return log_to_json(value);
  } else {
    // A type with no branch above must have RecordRows, or the RowRecord constraint stops the
    // build here.
    return record_to_json(value);
  }
}

// Puts `rows`' fields of `record` into `j`, in their order: a required field
// always, an optional one when present (or as null, where its row says so).
template <class Record, class Rows>
std::expected<void, ConfigWriteError> put_fields(Json& j, const Record& record, const Rows& rows) {
  // `put` returns only whether to go on, so the error itself leaves the fold through this
  // variable.
  std::optional<ConfigWriteError> failure;
  auto put = [&](const auto& row) {
    const auto& value = record.*row.member;
    Written written;
    if constexpr (kIsOptional<std::remove_cvref_t<decltype(value)>>) {
      if (!value) {
        if (row.when_absent == WhenAbsent::WrittenAsNull) j[std::string(row.key)] = nullptr;
        // An absent field counts as success, so the fold carries on with the next row.
        return true;
      }
      written = to_json_value(*value);
    } else {
      written = to_json_value(value);
    }
    if (!written) {
      failure = std::move(written.error());
      return false;
    }
    j[std::string(row.key)] = std::move(*written);
    return true;
  };
  // The && fold runs the rows left to right and stops at the first failure. `j` then holds only
  // the earlier fields, so callers must drop it on error.
  std::apply([&](const auto&... row) { (void)(put(row) && ...); }, rows);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

template <RowRecord Record>
Written record_to_json(const Record& record) {
  Json j = Json::object();
  if (auto put = put_fields(j, record, RecordRows<Record>::fields); !put) return std::unexpected(put.error());
  return j;
}

// The logging section: its form's tag, then the form's fields.
Written log_to_json(const LogDetails& details) {
  return std::visit(
      [](const auto& form) -> Written {
        using Details = std::remove_cvref_t<decltype(form)>;
        Json j = Json::object();
        // The tag goes in before the fields, so "log_type" is the section's first key.
        j["log_type"] = LogRows<Details>::tag;
        if (auto put = put_fields(j, form, LogRows<Details>::fields); !put) return std::unexpected(put.error());
        return j;
      },
      details);
}

// An indent of -1 gives a single line without spacing; 0 or more puts each member on its own line.
std::expected<std::string, ConfigWriteError> dump(const Json& j, int indent) {
  try {
    return j.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    // Only text that is not UTF-8 gets here.
    return std::unexpected(ConfigWriteError{e.what()});
  }
}

// Goes through to_json_value, not record_to_json, because Options, GlobalOptions and LogDetails
// have no RecordRows and need their own branches.
template <class Record>
std::expected<std::string, ConfigWriteError> compact(const Record& record) {
  auto j = to_json_value(record);
  if (!j) return std::unexpected(j.error());
  return dump(*j, -1);
}

}  // namespace

// Builds the same tree as write_compact does for a whole configuration, so the two differ only in
// whitespace.
std::expected<std::string, ConfigWriteError> write_pretty(const QuillonConfig& config) {
  auto j = record_to_json(config);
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
// With every option absent the result is {}, not an empty string or null.
std::expected<std::string, ConfigWriteError> write_compact(const Options& o) {
  return compact(o);
}
std::expected<std::string, ConfigWriteError> write_compact(const GlobalOptions& o) {
  return compact(o);
}
// When no default is set this gives {"default":null}, since that row asks for null.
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
  return compact(l);
}

}  // namespace quillon::config
