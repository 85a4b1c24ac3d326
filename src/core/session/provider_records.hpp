#pragma once
// The records and errors that `records.hpp` only names, at the size their
// operations need today: the session must spell every operation's result to
// refuse it. The code that fills each one in (key attributes, masked objects,
// quorum, trust anchors, key export) extends it here.

#include "core/attribute.hpp"
#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/key_derivation_params.hpp"
#include "core/session/async.hpp"
#include "core/user.hpp"
#include "core/user_credential.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

namespace quillon::core {

// One attribute of a key as the cluster sees it: the value first seen, and
// whether fewer HSMs returned exactly it than answered.
struct ClusterAttribute {
  ReadAttribute attribute;
  bool is_inconsistent = false;
};

// A cluster user as one HSM exported it: opaque bytes, sealed for the
// cluster, that the HSMs of the same cluster take back in.
struct UserObject {
  // The user as the cluster listing showed it.
  User user;
  Bytes masked_object;
  // The user's id on the HSM it came from.
  std::uint32_t user_id = 0;
  friend bool operator==(const UserObject&, const UserObject&) = default;
};

// An issued quorum token as the cluster lists it: the entries the HSMs
// report for one owner, key and service, merged.
struct Token {
  // A token of a key service: how often the least reporting HSM node
  // reported it.
  struct KeyDetails {
    std::uint64_t key_handle = 0;
    std::uint32_t min_node_reports = 0;
    friend bool operator==(const KeyDetails&, const KeyDetails&) = default;
  };
  // A token of any other service.
  struct ServiceDetails {
    // Distinct approvers; absent when the HSMs named different approvers.
    std::optional<std::size_t> approvals;
    // Absent when the HSMs' time-outs cannot be reconciled.
    std::optional<std::chrono::seconds> timeout;
    std::uint16_t info_value = 0;
    bool info_value_differs = false;
    // Not every HSM asked reported the token exactly once.
    bool partial = false;
    friend bool operator==(const ServiceDetails&, const ServiceDetails&) = default;
  };

  std::string username;
  // The service number for the five services a user generates tokens for;
  // any other service by its name without the "SERVICE_" prefix.
  std::variant<std::uint8_t, std::string> service;
  std::variant<KeyDetails, ServiceDetails> details;
  friend bool operator==(const Token&, const Token&) = default;
};

// The two token time-outs an HSM reports, in its order.
struct TokenTimeouts {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// One token time-out to set: only the whole seconds of `duration` count;
// `first` chooses the first time-out, otherwise the second is set.
struct TokenTimeoutSetting {
  std::chrono::nanoseconds duration{0};
  bool first = true;
};

// The quorum M values of the cluster's services; `cluster` is absent when the
// cluster does not offer trust-anchor configuration.
struct QuorumValues {
  std::uint8_t user_management = 0;
  std::uint8_t misc_co = 0;
  std::optional<std::uint8_t> cluster;
};

// A quorum public key to register, as PEM text.
struct QuorumPublicKey {
  Bytes pem;
};

// A quorum token its owner signed to prove the key being registered: the
// token, a second byte string registration does not read, and the signature.
struct SignedQuorumToken {
  Bytes token;
  Bytes unused;
  Bytes signature;
};

// A new M value for a quorum service.
struct QuorumValueSetting {
  std::uint8_t service = 0;
  std::uint8_t m_value = 0;
};

// The cluster-wide view of one trust-anchor slot.
struct MtlsTrustAnchor {
  std::optional<std::string> certificate;
  std::optional<std::uint32_t> version;
  std::uint32_t slot_id = 0;
  bool partial_coverage = false;
  friend bool operator==(const MtlsTrustAnchor&, const MtlsTrustAnchor&) = default;
};

// How the caller names a trust anchor to deregister: by its certificate
// text or by its slot.
struct TrustAnchorInputData {
  std::variant<std::string, std::uint32_t> value;
};

// One policy's state across the cluster.
enum class ClusterPolicyKind : std::uint8_t { MtlsEnforce, ManagementLogging, CryptographyLogging, Undefined };
enum class PolicyState : std::uint8_t { Off = 0, On = 1, Inconsistent = 2 };
struct ClusterPolicy {
  ClusterPolicyKind kind = ClusterPolicyKind::Undefined;
  PolicyState state = PolicyState::Off;
  friend bool operator==(const ClusterPolicy&, const ClusterPolicy&) = default;
};

// The point to multiply by a private key held on the HSMs.
struct EcPointMultiplyParams {
  EcdhPublicKey point;
};

enum class RawKeyFormat : std::uint8_t { Symmetric = 0, Asymmetric = 1 };

// The kind of a key's private material; absent when clear-key export is off
// or the HSM refused the trial wrap.
struct RawPrivateKey {
  std::optional<RawKeyFormat> format;
};

// ---------------------------------------------------------------------------

namespace cases {
struct NotLoggedIn {
  static constexpr ErrorCase row{"NotLoggedIn", "A user must be logged in to perform this operation", false, false};
};
struct EphemeralKey {
  static constexpr ErrorCase row{"EphemeralKey", "An ephemeral key cannot be masked", false, false};
};
struct InvalidMaskedObjectLength {
  static constexpr ErrorCase row{"InvalidMaskedObjectLength", "The masked object has an invalid length", false, false};
};
}  // namespace cases

}  // namespace quillon::core

// The error types, from their table.
#include "core/session/provider_records.gen.hpp"
