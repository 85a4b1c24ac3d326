#pragma once
// Per-cluster and client-wide option records of the configuration document.
// The model keeps every key as written; what an absent key means is decided
// by the code that reads the option. Each member has its row, key and place
// in the file in option_keys.hpp: a member without one is neither read nor
// written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quillon::config {

struct Options {
  std::optional<std::string> cluster_info_file;
  std::optional<bool> disable_key_availability_check;
  std::optional<bool> validate_key_at_init;
  std::optional<bool> use_static_object_handle;
  std::optional<std::uint64_t> client_execution_timeout_in_seconds;
  std::optional<bool> check_key_availability_at_creation;
  std::optional<bool> triple_des_key_reuse;
  std::optional<bool> ecdh_without_kdf;
  std::optional<bool> clear_key_extraction;
  std::optional<bool> certificate_storage;
  std::optional<bool> sdk3_compatibility_mode;
  std::optional<bool> disable_basic_constraints_validation;
  std::optional<bool> enable_ecdsa_with_weak_hash;
  std::optional<bool> ecdh_digest_kdf;
  std::optional<std::map<std::string, std::string>> pkcs_aes_key_wrap_mapping;

  friend bool operator==(const Options&, const Options&) = default;
};

struct GlobalOptions {
  std::optional<bool> validate_cluster_connection_at_init;

  friend bool operator==(const GlobalOptions&, const GlobalOptions&) = default;
};

}  // namespace quillon::config
