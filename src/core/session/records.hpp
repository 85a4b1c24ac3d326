#pragma once
// Records that only the session interfaces carry. Those whose fields belong to
// the provider subsystems that fill them are declared here and defined with
// those subsystems; the interfaces need only their names. Those no subsystem
// has defined yet stand in provider_records.hpp.

#include "core/policy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::config {
struct ClusterDetails;
}

namespace quillon::core {

// Defined with the cluster connection layer.
struct DeviceInfo;
class DeviceInfoError;
// Defined with key search and key-level operations.
struct ClusterAttribute;
// Defined with login and user management.
struct User;
struct UserObject;
struct SessionInfo;
// Defined with quorum, trust anchors and policy.
struct Token;
struct QuorumPublicKey;
struct SignedQuorumToken;
struct QuorumValues;
struct QuorumValueSetting;
struct TokenTimeouts;
struct TokenTimeoutSetting;
struct MtlsTrustAnchor;
struct ClusterPolicy;
struct TrustAnchorInputData;
// Defined with key generation, import and wrapping.
struct EcPointMultiplyParams;
struct EcPoint;
class ExtractMaskedKeyError;
class ExtractMaskedUserError;
class InsertMaskedKeyError;
class PrivateKeyExportError;
struct RawPrivateKey;
class RawKeyExportFormatError;

// A user of a key and whether not every HSM asked reported it.
struct KeyUser {
  std::string username;
  bool partial = false;
  friend bool operator==(const KeyUser&, const KeyUser&) = default;
};

// A quorum value of a key and whether every HSM holding the key agreed on it.
struct KeyQuorumValue {
  std::uint8_t value = 0;
  bool agreed = false;
  friend bool operator==(const KeyQuorumValue&, const KeyQuorumValue&) = default;
};

// One key's information folded over the cluster's HSMs.
struct ClusterKeyInfo {
  std::vector<std::pair<std::uint32_t, bool>> entries;
  std::vector<KeyUser> owners;
  std::vector<KeyUser> shared_users;
  std::optional<KeyQuorumValue> manage_key_quorum_value;
  std::optional<KeyQuorumValue> use_key_quorum_value;
  // For a persistent key whether every HSM asked holds it; nothing for an
  // ephemeral key.
  std::optional<bool> on_every_hsm;
  friend bool operator==(const ClusterKeyInfo&, const ClusterKeyInfo&) = default;
};

// What a certificate signing request is made from: the subject's
// distinguished name as text.
struct GenerateCSRInputParameters {
  std::string subject;
};

// A certificate signing request in DER.
struct CertificateSigningRequest {
  std::vector<std::uint8_t> der;
};

// A policy with its setting, folded over the cluster's HSMs.
struct PolicySetting {
  Policy policy = Policy::Undefined;
  bool enabled = false;
  friend bool operator==(const PolicySetting&, const PolicySetting&) = default;
};

}  // namespace quillon::core
