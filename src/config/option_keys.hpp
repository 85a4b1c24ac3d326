#pragma once
// The option keys of the configuration document, each written once: its key,
// the member that holds it, its type (the member's: it chooses how the reader
// and the writer take the value) and what the engine takes when the key is
// absent. The rows stand in declaration order, which is the order the keys are
// written in and the positions of the array form, so a row's place is part of
// the file format: a new key goes at the end, and an array form of the old
// length is then one position short (every position is required).
//
// A new key is a member in options.hpp, its row here and the code that reads
// it (docs/architecture.md, "Where a change goes").

#include "config/options.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon::config {

// The engine takes no fixed value for an absent key: the absence has a
// meaning of its own (no file is read, no mapping applies), the cluster
// decides it, or the engine does not read the key.
struct NoDefault {
  friend constexpr bool operator==(NoDefault, NoDefault) = default;
};

template <class Record>
struct OptionKey {
  using RecordType = Record;
  // The types a key may have; the reader and the writer each take every one.
  using Member =
      std::variant<std::optional<std::string> Record::*, std::optional<bool> Record::*,
                   std::optional<std::uint64_t> Record::*, std::optional<std::map<std::string, std::string>> Record::*>;
  using Default = std::variant<NoDefault, bool, std::uint64_t>;

  std::string_view key;
  Member member;
  Default absent;
};

// A cluster's "options".
inline constexpr auto kOptionKeys = std::to_array<OptionKey<Options>>({
    {"cluster_info_file", &Options::cluster_info_file, NoDefault{}},
    {"disable_key_availability_check", &Options::disable_key_availability_check, false},
    {"validate_key_at_init", &Options::validate_key_at_init, true},
    {"use_static_object_handle", &Options::use_static_object_handle, false},
    {"client_execution_timeout_in_seconds", &Options::client_execution_timeout_in_seconds, std::uint64_t{20}},
    {"check_key_availability_at_creation", &Options::check_key_availability_at_creation, false},
    {"triple_des_key_reuse", &Options::triple_des_key_reuse, false},
    {"ecdh_without_kdf", &Options::ecdh_without_kdf, false},
    {"clear_key_extraction", &Options::clear_key_extraction, false},
    {"certificate_storage", &Options::certificate_storage, false},
    {"sdk3_compatibility_mode", &Options::sdk3_compatibility_mode, NoDefault{}},  // the engine does not read it
    {"disable_basic_constraints_validation", &Options::disable_basic_constraints_validation, false},
    // Absent: what the cluster's allowed features say.
    {"enable_ecdsa_with_weak_hash", &Options::enable_ecdsa_with_weak_hash, NoDefault{}},
    {"ecdh_digest_kdf", &Options::ecdh_digest_kdf, false},
    {"pkcs_aes_key_wrap_mapping", &Options::pkcs_aes_key_wrap_mapping, NoDefault{}},
});

// The document's client-wide "options".
inline constexpr auto kGlobalOptionKeys = std::to_array<OptionKey<GlobalOptions>>({
    {"validate_cluster_connection_at_init", &GlobalOptions::validate_cluster_connection_at_init, true},
});

// The key of a cluster option's member, where the key's name is wanted in
// text; a member without a row does not compile.
template <class T>
consteval std::string_view option_key(std::optional<T> Options::*member) {
  for (const auto& row : kOptionKeys) {
    if (row.member == OptionKey<Options>::Member(member)) return row.key;
  }
  throw "a member without a row in kOptionKeys";
}

// What the engine takes for a cluster option with a fixed default: the
// file's value, else the row's default; a member whose row has none does not
// compile.
template <auto Member, class T = typename std::remove_reference_t<decltype(Options{}.*Member)>::value_type>
constexpr T option_value(const Options& options) {
  constexpr auto absent = [] {
    for (const auto& row : kOptionKeys) {
      if (row.member == OptionKey<Options>::Member(Member)) return row.absent;
    }
    throw "a member without a row in kOptionKeys";
  }();
  static_assert(std::holds_alternative<T>(absent), "the key has no fixed default");
  return (options.*Member).value_or(std::get<T>(absent));
}

namespace option_keys_detail {

template <class Record, std::size_t N>
consteval bool rows_are_sound(const std::array<OptionKey<Record>, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (rows[i].key == rows[j].key || rows[i].member == rows[j].member) return false;
    }
    // A fixed default has the key's own type.
    const bool fits = std::visit(
        [&](auto member) {
          using Value = typename std::remove_reference_t<decltype(std::declval<Record>().*member)>::value_type;
          if (std::holds_alternative<NoDefault>(rows[i].absent)) return true;
          if constexpr (std::is_same_v<Value, bool>) return std::holds_alternative<bool>(rows[i].absent);
          if constexpr (std::is_same_v<Value, std::uint64_t>)
            return std::holds_alternative<std::uint64_t>(rows[i].absent);
          return false;
        },
        rows[i].member);
    if (!fits) return false;
  }
  return true;
}

static_assert(rows_are_sound(kOptionKeys), "each option key and member once, each default of its key's type");
static_assert(rows_are_sound(kGlobalOptionKeys), "each option key and member once, each default of its key's type");

}  // namespace option_keys_detail

}  // namespace quillon::config
