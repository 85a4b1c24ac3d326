#pragma once
// The fields of the configuration document's records other than the options
// (those are option_keys.hpp's), each written once: its key and the member
// that holds it. The rows stand in declaration order, which is the order the
// keys are written in and the positions of the array form, so a row's place is
// part of the file format. The member's type chooses how the value is read and
// written (config/reader.cpp, config/writer.cpp) and whether the key is
// required: every member but a `std::optional` one is. An absent optional
// field is left out when written, unless its row says it is written as null.
//
// A new key of these records is its member in the record's struct and its row
// here; a type no row has yet is a branch of `read_value` in config/reader.cpp
// and of `to_json_value` in config/writer.cpp.

#include "config/logging.hpp"
#include "config/network_data.hpp"
#include "config/options.hpp"
#include "config/quillon_config.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::config {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

// How an absent optional field is written.
enum class WhenAbsent { LeftOut, WrittenAsNull };

template <class Record, class Member>
struct RecordField {
  using MemberType = Member;
  std::string_view key;
  Member Record::*member;
  WhenAbsent when_absent = WhenAbsent::LeftOut;

  static constexpr bool kRequired = !kIsOptional<Member>;
};

template <class Record, class Member>
constexpr RecordField<Record, Member> field(std::string_view key, Member Record::*member,
                                            WhenAbsent when_absent = WhenAbsent::LeftOut) {
  return {key, member, when_absent};
}

// A record's rows: `name` as the reader's errors print it ("struct
// HsmDetails"), `fields` in declaration order and, where the array form may
// be shorter than the record, `min_elements`.
template <class Record>
struct RecordRows;

template <>
struct RecordRows<RetryDetails> {
  static constexpr std::string_view name = "RetryDetails";
  static constexpr auto fields = std::tuple{field("mode", &RetryDetails::mode)};
};

template <>
struct RecordRows<Retries> {
  static constexpr std::string_view name = "Retries";
  static constexpr auto fields = std::tuple{field("default", &Retries::default_details, WhenAbsent::WrittenAsNull)};
};

template <>
struct RecordRows<HsmDetails> {
  static constexpr std::string_view name = "HsmDetails";
  static constexpr auto fields = std::tuple{
      field("hostname", &HsmDetails::hostname),
      field("port", &HsmDetails::port),
      field("enable", &HsmDetails::enable),
  };
};

template <>
struct RecordRows<ProxyEntry> {
  static constexpr std::string_view name = "ProxyEntry";
  static constexpr auto fields = std::tuple{
      field("hsm_hostname", &ProxyEntry::hsm_hostname),
      field("proxy_hostname", &ProxyEntry::proxy_hostname),
  };
};

template <>
struct RecordRows<ProxyHostnames> {
  static constexpr std::string_view name = "ProxyHostnames";
  static constexpr auto fields = std::tuple{
      field("proxy_type", &ProxyHostnames::proxy_type),
      field("proxy_map", &ProxyHostnames::proxy_map),
  };
};

template <>
struct RecordRows<OldNetworkData> {
  static constexpr std::string_view name = "OldNetworkData";
  static constexpr auto fields = std::tuple{
      field("translation_type", &OldNetworkData::translation_type),
      field("address_map", &OldNetworkData::address_map),
  };
};

template <>
struct RecordRows<ClusterDetails> {
  static constexpr std::string_view name = "ClusterDetails";
  static constexpr auto fields = std::tuple{
      field("client_cert_path", &ClusterDetails::client_cert_path),
      field("ca_cert_path", &ClusterDetails::ca_cert_path),
      field("client_key_path", &ClusterDetails::client_key_path),
      field("client_cert_hsm_tls_path", &ClusterDetails::client_cert_hsm_tls_path),
      field("client_key_hsm_tls_path", &ClusterDetails::client_key_hsm_tls_path),
      field("hsm_ca_file", &ClusterDetails::hsm_ca_file),
      field("cluster_id", &ClusterDetails::cluster_id),
      field("servers", &ClusterDetails::servers),
      field("options", &ClusterDetails::options),
      field("retries", &ClusterDetails::retries),
      field("network_data", &ClusterDetails::network_data),
      field("proxy_hostnames", &ClusterDetails::proxy_hostnames),
  };
};

template <>
struct RecordRows<QuillonCluster> {
  static constexpr std::string_view name = "QuillonCluster";
  static constexpr auto fields = std::tuple{
      field("type", &QuillonCluster::type),
      field("cluster", &QuillonCluster::cluster),
  };
};

template <>
struct RecordRows<QuillonConfig> {
  static constexpr std::string_view name = "QuillonConfig";
  static constexpr auto fields = std::tuple{
      field("clusters", &QuillonConfig::clusters),
      field("options", &QuillonConfig::options),
      field("logging", &QuillonConfig::logging),
  };
  // In the array form the logging position may be left out.
  static constexpr std::size_t min_elements = 2;
};

template <class Record>
concept RowRecord = requires {
  RecordRows<Record>::fields;
};

template <RowRecord Record>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(RecordRows<Record>::fields)>>;

// The shortest array form: the whole record unless its rows say otherwise.
template <RowRecord Record>
consteval std::size_t min_elements() {
  if constexpr (requires { RecordRows<Record>::min_elements; }) {
    return RecordRows<Record>::min_elements;
  } else {
    return kFieldCount<Record>;
  }
}

template <class Rows, class Visit, std::size_t... I>
constexpr auto visit_row_at(const Rows& rows, std::size_t index, Visit& visit, std::index_sequence<I...>) {
  decltype(visit(std::get<0>(rows))) result{};
  (void)((I == index && (result = visit(std::get<I>(rows)), true)) || ...);
  return result;
}

// Calls `visit` with the row at `index` of `rows` (below their count) and
// returns what it returns.
template <class Rows, class Visit>
constexpr auto visit_row(const Rows& rows, std::size_t index, Visit&& visit) {
  return visit_row_at(rows, index, visit, std::make_index_sequence<std::tuple_size_v<Rows>>{});
}

// The keys of `rows`, in their order.
template <class Rows>
constexpr auto row_keys(const Rows& rows) {
  return std::apply([](const auto&... row) { return std::array<std::string_view, sizeof...(row)>{row.key...}; }, rows);
}

// The logging section's two forms, told apart by its "log_type": per form
// that tag, its fields in order (the array form gives them after the tag)
// and how many of them, from the first, must be given. Read leniently
// (config/logging.cpp): a form that does not make sense drops the section.
template <class Details>
struct LogRows;

template <>
struct LogRows<TermLogDetails> {
  static constexpr std::string_view tag = "term";
  static constexpr auto fields = std::tuple{field("log_level", &TermLogDetails::log_level)};
  static constexpr std::size_t required_fields = 0;
};

template <>
struct LogRows<FileLogDetails> {
  static constexpr std::string_view tag = "file";
  static constexpr auto fields = std::tuple{
      field("log_file", &FileLogDetails::log_file),
      field("log_level", &FileLogDetails::log_level),
      field("log_interval", &FileLogDetails::log_interval),
  };
  static constexpr std::size_t required_fields = 1;
};

namespace record_fields_detail {

template <class A, class B>
constexpr bool same_field(const A& a, const B& b) {
  if (a.key == b.key) return true;
  if constexpr (std::is_same_v<A, B>) return a.member == b.member;
  return false;
}

// Each key and each member once: every row is the same field as itself
// only. The readers assert it of every record and form they read.
template <class Rows>
consteval bool rows_are_distinct(const Rows& rows) {
  bool distinct = true;
  std::apply(
      [&](const auto&... row) {
        (
            [&](const auto& one) {
              const int matches =
                  std::apply([&](const auto&... other) { return (int{same_field(one, other)} + ...); }, rows);
              if (matches != 1) distinct = false;
            }(row),
            ...);
      },
      rows);
  return distinct;
}

}  // namespace record_fields_detail

}  // namespace quillon::config
