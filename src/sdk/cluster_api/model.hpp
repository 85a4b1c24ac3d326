#pragma once
// The DescribeClusters answer: clusters with their HSMs, certificates,
// backup settings, tags and subnet mapping. Every member may be absent
// except an HSM's id and a tag's key and value. Enumerations keep a value
// they do not know verbatim.

#include "crypto/api/wipe.hpp"
#include "sdk/types/date_time.hpp"
#include "sdk/types/error_metadata.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::sdk::quillonv2 {

// A wire text the client does not know, kept as sent.
struct UnknownVariantValue {
  std::string value;
  friend bool operator==(const UnknownVariantValue&, const UnknownVariantValue&) = default;
  void debug(Formatter& f) const { f.debug_tuple("UnknownVariantValue").field(value).finish(); }
};

// A closed set of wire texts plus `Unknown`. `Traits::rows` lists (wire
// text, case name) in the order of `Traits::Case`.
template <class Traits>
class WireEnum {
 public:
  using Case = typename Traits::Case;
  WireEnum(Case c) : value_(c) {}  // NOLINT: a case converts implicitly
  // Exact, case-sensitive; anything else is `Unknown`.
  static WireEnum from(std::string_view text) {
    for (std::size_t i = 0; i < Traits::rows.size(); ++i) {
      if (Traits::rows[i].first == text) return WireEnum(static_cast<Case>(i));
    }
    return WireEnum(UnknownVariantValue{std::string(text)});
  }
  std::optional<Case> known() const noexcept {
    if (const Case* c = std::get_if<Case>(&value_)) return *c;
    return std::nullopt;
  }
  bool is(Case c) const noexcept { return known() == c; }
  std::string_view as_str() const noexcept {
    if (const Case* c = std::get_if<Case>(&value_)) return Traits::rows[static_cast<std::size_t>(*c)].first;
    return std::get<UnknownVariantValue>(value_).value;
  }
  friend bool operator==(const WireEnum&, const WireEnum&) = default;
  void debug(Formatter& f) const {
    if (const Case* c = std::get_if<Case>(&value_)) {
      f.write(Traits::rows[static_cast<std::size_t>(*c)].second);
    } else {
      f.debug_tuple("Unknown").field(std::get<UnknownVariantValue>(value_)).finish();
    }
  }

 private:
  explicit WireEnum(UnknownVariantValue v) : value_(std::move(v)) {}
  std::variant<Case, UnknownVariantValue> value_;
};

using WireRow = std::pair<std::string_view, std::string_view>;

struct ClusterStateTraits {
  enum class Case {
    Active,
    CreateInProgress,
    Degraded,
    Deleted,
    DeleteInProgress,
    Initialized,
    InitializeInProgress,
    ModifyInProgress,
    RollbackInProgress,
    Uninitialized,
    UpdateInProgress
  };
  static constexpr std::array<WireRow, 11> rows{{{"ACTIVE", "Active"},
                                                 {"CREATE_IN_PROGRESS", "CreateInProgress"},
                                                 {"DEGRADED", "Degraded"},
                                                 {"DELETED", "Deleted"},
                                                 {"DELETE_IN_PROGRESS", "DeleteInProgress"},
                                                 {"INITIALIZED", "Initialized"},
                                                 {"INITIALIZE_IN_PROGRESS", "InitializeInProgress"},
                                                 {"MODIFY_IN_PROGRESS", "ModifyInProgress"},
                                                 {"ROLLBACK_IN_PROGRESS", "RollbackInProgress"},
                                                 {"UNINITIALIZED", "Uninitialized"},
                                                 {"UPDATE_IN_PROGRESS", "UpdateInProgress"}}};
};
struct HsmStateTraits {
  enum class Case { Active, CreateInProgress, Degraded, Deleted, DeleteInProgress };
  static constexpr std::array<WireRow, 5> rows{{{"ACTIVE", "Active"},
                                                {"CREATE_IN_PROGRESS", "CreateInProgress"},
                                                {"DEGRADED", "Degraded"},
                                                {"DELETED", "Deleted"},
                                                {"DELETE_IN_PROGRESS", "DeleteInProgress"}}};
};
struct NetworkTypeTraits {
  enum class Case { Dualstack, Ipv4 };
  static constexpr std::array<WireRow, 2> rows{{{"DUALSTACK", "Dualstack"}, {"IPV4", "Ipv4"}}};
};
struct ClusterModeTraits {
  enum class Case { Fips, NonFips };
  static constexpr std::array<WireRow, 2> rows{{{"FIPS", "Fips"}, {"NON_FIPS", "NonFips"}}};
};
struct BackupPolicyTraits {
  enum class Case { Default };
  static constexpr std::array<WireRow, 1> rows{{{"DEFAULT", "Default"}}};
};
struct BackupRetentionTypeTraits {
  enum class Case { Days };
  static constexpr std::array<WireRow, 1> rows{{{"DAYS", "Days"}}};
};

using ClusterState = WireEnum<ClusterStateTraits>;
using HsmState = WireEnum<HsmStateTraits>;
using NetworkType = WireEnum<NetworkTypeTraits>;
using ClusterMode = WireEnum<ClusterModeTraits>;
using BackupPolicy = WireEnum<BackupPolicyTraits>;
using BackupRetentionType = WireEnum<BackupRetentionTypeTraits>;

// Text that is a secret: held in a buffer that is wiped when released
// (never in a string's inline storage), and redacted in debug forms.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.view() == b.view(); }
  void debug(Formatter& f) const { f.write("\"*** Sensitive Data Redacted ***\""); }

 private:
  crypto::SecretBytes bytes_;
};

struct Hsm {
  std::optional<std::string> availability_zone;
  std::optional<std::string> cluster_id;
  std::optional<std::string> subnet_id;
  std::optional<std::string> tevo_id;
  std::optional<std::string> tevo_ip;
  std::optional<std::string> tevo_ipv6;
  std::string hsm_id;
  std::optional<std::string> hsm_type;
  std::optional<HsmState> state;
  std::optional<std::string> state_message;
  friend bool operator==(const Hsm&, const Hsm&) = default;
  void debug(Formatter& f) const;
};

struct Certificates {
  std::optional<std::string> cluster_csr;
  std::optional<std::string> hsm_certificate;
  std::optional<std::string> ywk_hardware_certificate;
  std::optional<std::string> manufacturer_hardware_certificate;
  std::optional<std::string> cluster_certificate;
  friend bool operator==(const Certificates&, const Certificates&) = default;
  void debug(Formatter& f) const;
};

struct BackupRetentionPolicy {
  std::optional<BackupRetentionType> type;
  std::optional<std::string> value;
  friend bool operator==(const BackupRetentionPolicy&, const BackupRetentionPolicy&) = default;
  void debug(Formatter& f) const;
};

struct Tag {
  std::string key;
  std::string value;
  friend bool operator==(const Tag&, const Tag&) = default;
  void debug(Formatter& f) const;
};

using SubnetMapping = std::unordered_map<std::string, std::string>;

struct Cluster {
  std::optional<BackupPolicy> backup_policy;
  std::optional<BackupRetentionPolicy> backup_retention_policy;
  std::optional<std::string> cluster_id;
  std::optional<DateTime> create_timestamp;
  std::optional<std::vector<Hsm>> hsms;
  std::optional<std::string> hsm_type;
  std::optional<DateTime> hsm_type_rollback_expiration;
  // The pre-crypto-officer password of a new cluster: a secret.
  std::optional<SecretText> pre_co_password;
  std::optional<std::string> security_group;
  std::optional<std::string> source_backup_id;
  std::optional<ClusterState> state;
  std::optional<std::string> state_message;
  std::optional<SubnetMapping> subnet_mapping;
  std::optional<std::string> vpc_id;
  std::optional<NetworkType> network_type;
  std::optional<Certificates> certificates;
  std::optional<std::vector<Tag>> tag_list;
  std::optional<ClusterMode> mode;
  friend bool operator==(const Cluster&, const Cluster&) = default;
  void debug(Formatter& f) const;
};

struct DescribeClustersOutput {
  std::optional<std::vector<Cluster>> clusters;
  std::optional<std::string> next_token;
  std::optional<std::string> _request_id;
  friend bool operator==(const DescribeClustersOutput&, const DescribeClustersOutput&) = default;
  void debug(Formatter& f) const;
};

// Builders of the two records with required members; the others are
// plain aggregates built member by member.
class HsmBuilder {
 public:
  HsmBuilder& set_hsm_id(std::optional<std::string> v) {
    hsm_id_ = std::move(v);
    return *this;
  }
  // Every other member, as the reader fills it.
  Hsm& rest() noexcept { return rest_; }
  std::expected<Hsm, BuildError> build() &&;

 private:
  std::optional<std::string> hsm_id_;
  Hsm rest_;
};

class TagBuilder {
 public:
  TagBuilder& set_key(std::optional<std::string> v) {
    key_ = std::move(v);
    return *this;
  }
  TagBuilder& set_value(std::optional<std::string> v) {
    value_ = std::move(v);
    return *this;
  }
  std::expected<Tag, BuildError> build() &&;

 private:
  std::optional<std::string> key_;
  std::optional<std::string> value_;
};

}  // namespace quillon::sdk::quillonv2
