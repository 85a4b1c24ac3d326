#include "sdk/cluster_api/model.hpp"

namespace quillon::sdk::quillonv2 {
namespace {

struct MappingForm {
  const std::optional<SubnetMapping>& map;
  void debug(Formatter& f) const {
    if (!map) {
      f.write("None");
      return;
    }
    auto t = f.debug_tuple("Some");
    struct Inner {
      const SubnetMapping& m;
      void debug(Formatter& f) const {
        auto d = f.debug_map();
        for (const auto& [k, v] : m) d.entry(k, v);
        d.finish();
      }
    };
    t.field(Inner{*map}).finish();
  }
};

}  // namespace

void Hsm::debug(Formatter& f) const {
  f.debug_struct("Hsm")
      .field("availability_zone", availability_zone)
      .field("cluster_id", cluster_id)
      .field("subnet_id", subnet_id)
      .field("tevo_id", tevo_id)
      .field("tevo_ip", tevo_ip)
      .field("tevo_ipv6", tevo_ipv6)
      .field("hsm_id", hsm_id)
      .field("hsm_type", hsm_type)
      .field("state", state)
      .field("state_message", state_message)
      .finish();
}

void Certificates::debug(Formatter& f) const {
  f.debug_struct("Certificates")
      .field("cluster_csr", cluster_csr)
      .field("hsm_certificate", hsm_certificate)
      .field("ywk_hardware_certificate", ywk_hardware_certificate)
      .field("manufacturer_hardware_certificate", manufacturer_hardware_certificate)
      .field("cluster_certificate", cluster_certificate)
      .finish();
}

void BackupRetentionPolicy::debug(Formatter& f) const {
  f.debug_struct("BackupRetentionPolicy").field("type", type).field("value", value).finish();
}

void Tag::debug(Formatter& f) const {
  f.debug_struct("Tag").field("key", key).field("value", value).finish();
}

void Cluster::debug(Formatter& f) const {
  f.debug_struct("Cluster")
      .field("backup_policy", backup_policy)
      .field("backup_retention_policy", backup_retention_policy)
      .field("cluster_id", cluster_id)
      .field("create_timestamp", create_timestamp)
      .field("hsms", hsms)
      .field("hsm_type", hsm_type)
      .field("hsm_type_rollback_expiration", hsm_type_rollback_expiration)
      .field("pre_co_password", pre_co_password)
      .field("security_group", security_group)
      .field("source_backup_id", source_backup_id)
      .field("state", state)
      .field("state_message", state_message)
      .field("subnet_mapping", MappingForm{subnet_mapping})
      .field("vpc_id", vpc_id)
      .field("network_type", network_type)
      .field("certificates", certificates)
      .field("tag_list", tag_list)
      .field("mode", mode)
      .finish();
}

void DescribeClustersOutput::debug(Formatter& f) const {
  f.debug_struct("DescribeClustersOutput")
      .field("clusters", clusters)
      .field("next_token", next_token)
      .field("_request_id", _request_id)
      .finish();
}

std::expected<Hsm, BuildError> HsmBuilder::build() && {
  if (!hsm_id_) {
    return std::unexpected(
        BuildError::missing_field("hsm_id", "hsm_id was not specified but it is required when building Hsm"));
  }
  Hsm out = std::move(rest_);
  out.hsm_id = std::move(*hsm_id_);
  return out;
}

std::expected<Tag, BuildError> TagBuilder::build() && {
  if (!key_) {
    return std::unexpected(
        BuildError::missing_field("key", "key was not specified but it is required when building Tag"));
  }
  if (!value_) {
    return std::unexpected(
        BuildError::missing_field("value", "value was not specified but it is required when building Tag"));
  }
  return Tag{std::move(*key_), std::move(*value_)};
}

}  // namespace quillon::sdk::quillonv2
